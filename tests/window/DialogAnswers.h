// Answers the window's modal dialogs from a repeating timer, in the order the
// test expects them, and records what each one showed. A dialog that comes
// when none is expected, or of the wrong kind, is recorded and closed, so a
// failing test ends instead of hanging on an open box.
#pragma once

#include <QTimer>
#include <QWidget>

#include <deque>
#include <functional>
#include <string>
#include <vector>

struct SeenDialog {
    enum class Kind { FileDialog, FolderDialog, MessageBox };
    Kind What = Kind::MessageBox;
    bool Expected = true;
    std::string Title;
    // File dialog: what its file-name box started with, its filters, the
    // selected filter, and whether it checks that the chosen file exists.
    std::string InitialName;
    std::vector<std::string> Filters;
    std::string SelectedFilter;
    bool ChecksExistence = false;
    // Folder dialog: the folder it opened in, and whether it lists folders only.
    std::string Directory;
    bool FoldersOnly = false;
    // Message box: the text as the box holds it, its format and look.
    std::string Text;
    bool PlainText = false;
    bool HasIcon = false;
    std::vector<std::string> Buttons;
    bool OkIsDefault = false;
    bool OkIsEscape = false;
    bool Centred = false; // on the screen, within a pixel or two
};

class DialogAnswers {
  public:
    DialogAnswers();
    ~DialogAnswers();
    DialogAnswers(const DialogAnswers&) = delete;
    DialogAnswers& operator=(const DialogAnswers&) = delete;

    // Type `path` into the next file dialog's name box and accept it.
    void ChooseFile(const std::string& path);
    void CancelFile();
    // Type `path` into the next folder dialog's name box and accept it.
    void ChooseFolder(const std::string& path);
    void CancelFolder();
    // Press OK in the next message box; `before` runs first, with the box up.
    void PressOk(std::function<void()> before = {});

    std::vector<SeenDialog> Seen;
    // The texts of the message boxes seen, in order.
    std::vector<std::string> Messages() const;
    bool AllAnswered() const { return pending_.empty(); }

  private:
    struct Answer {
        SeenDialog::Kind What;
        std::string Path; // empty: cancel
        std::function<void()> Before;
    };
    void Poll();

    QTimer timer_;
    std::deque<Answer> pending_;
    std::vector<QWidget*> answering_;
};
