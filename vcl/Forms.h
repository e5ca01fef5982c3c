// The small part of the platform's forms layer that the window uses: the
// application object, a form, buttons, a label, the open-file dialog and the
// simple message box. It names no toolkit type, so that another implementation
// can sit beside Forms_qt.cpp. Positions and sizes are pixels at 96 dpi; the
// implementation scales them with the screen.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vcl {

using TNotifyEvent = std::function<void()>;

struct TBounds {
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;
};

enum class TAlignment { LeftJustify, RightJustify, Center };
enum class TFormBorderStyle { Sizeable, Dialog };
enum class TPosition { Designed, ScreenCenter };
// How a label shows a caption wider than itself: cut by its edges, or with
// "…" in place of its middle, so that both ends stay in view.
enum class TEllipsisPosition { None, Middle };

// What a form description gives for each object. Texts are 8-bit: in the
// system's code page with Qt, UTF-8 in the Windows build, whose file names
// are UTF-8 too.
struct TFormSettings {
    std::string_view Name;
    TBounds Bounds; // Width and Height are those of the client area
    std::string_view Caption;
    TFormBorderStyle BorderStyle = TFormBorderStyle::Sizeable;
    TPosition Position = TPosition::Designed;
    std::string_view FontName; // used when installed, else the system's dialog font
    int FontHeight = 0;        // negative: the characters' height in pixels
};

struct TLabelSettings {
    std::string_view Name;
    TBounds Bounds;
    std::string_view Caption;
    TAlignment Alignment = TAlignment::LeftJustify;
    bool AutoSize = true;
    // Only for a label that keeps its size: one line, never wrapped; an
    // elided caption is shown whole as the label's tooltip.
    TEllipsisPosition EllipsisPosition = TEllipsisPosition::None;
};

struct TButtonSettings {
    std::string_view Name;
    TBounds Bounds;
    std::string_view Caption;
    bool Enabled = true;
    int TabOrder = 0;
};

struct TOpenDialogSettings {
    std::string_view Name;
    std::string_view Filter; // "Description|pattern|Description|pattern"
};

struct TFolderDialogSettings {
    std::string_view Name;
};

class TForm {
  public:
    explicit TForm(const TFormSettings& settings);
    virtual ~TForm();
    TForm(const TForm&) = delete;
    TForm& operator=(const TForm&) = delete;

    // Fired by the application: OnCreate once the form is built, OnDestroy
    // before it is destroyed.
    TNotifyEvent OnCreate;
    TNotifyEvent OnDestroy;

    std::string Caption() const;
    void Show();

    struct Impl;
    Impl& Native() const { return *impl_; }

  private:
    std::unique_ptr<Impl> impl_;
};

class TButton {
  public:
    TButton(TForm& owner, const TButtonSettings& settings);
    ~TButton();
    TButton(const TButton&) = delete;
    TButton& operator=(const TButton&) = delete;

    // Both act on the button at once, before the handler that sets them ends.
    std::string Caption() const;
    void SetCaption(std::string_view caption);
    bool Enabled() const;
    void SetEnabled(bool enabled);
    // Gives the button the keyboard focus, so that Space, Enter and Tab act
    // from it.
    void SetFocus();

    TNotifyEvent OnClick;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class TLabel {
  public:
    TLabel(TForm& owner, const TLabelSettings& settings);
    ~TLabel();
    TLabel(const TLabel&) = delete;
    TLabel& operator=(const TLabel&) = delete;

    // The whole caption, however much of it the label shows.
    std::string Caption() const;
    void SetCaption(std::string_view caption);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class TOpenDialog {
  public:
    TOpenDialog(TForm& owner, const TOpenDialogSettings& settings);

    std::string Title;
    std::string FileName;
    std::string Filter;

    // Modal. True with FileName replaced by the full path of the choice, which
    // need not exist; false on Cancel, FileName left as it was.
    bool Execute();

  private:
    TForm& owner_;
};

// Asks for an existing folder.
class TFolderDialog {
  public:
    TFolderDialog(TForm& owner, const TFolderDialogSettings& settings);

    std::string Title;
    std::string Folder; // where it opens

    // Modal. True with Folder replaced by the full path of the chosen folder;
    // false on Cancel, Folder left as it was.
    bool Execute();

  private:
    TForm& owner_;
};

// Modal, one "OK" button, the application's title as caption, the text shown
// exactly as given.
void ShowMessage(std::string_view text);

// The executable's file name without its folder, cut at its first ".", every
// character after the first in lower case.
std::string TitleFromExecutablePath(std::string_view path);

class TApplicationScope;

class TApplication {
  public:
    // Starts the toolkit. The scope ends it; it is false, after a message on
    // standard error, when there is no display to show a window on.
    [[nodiscard]] TApplicationScope Initialize();

    // Builds a form, keeps it until the program ends, and fires its OnCreate.
    // The first form made is the main form.
    template <class T> void CreateForm(T*& reference) {
        auto form = std::make_unique<T>();
        reference = form.get();
        AddForm(std::move(form));
    }

    // Shows the main form and handles messages until the main form closes or
    // Terminate is called, then destroys every form.
    void Run();

    // Posts the request to end the message loop and returns at once. Made
    // before Run, it still lets the main form be shown first.
    void Terminate();
    bool Terminated() const;

    TForm* MainForm() const;

    // Destroys every form, newest first, each after its OnDestroy.
    void DestroyForms();

    std::string Title() const;
    // The icon of every window and of the task-bar button: a resource name.
    void SetIcon(std::string_view resource);
    void ShowException(const std::exception& error);

    // Runs an event handler of a control: never inside another one, and with
    // an escaping exception shown by ShowException.
    void RunHandler(const TNotifyEvent& handler);

    struct Impl;

  private:
    friend class TApplicationScope;
    void AddForm(std::unique_ptr<TForm> form);
    void Finalize();
    // The toolkit's own step once a handler has returned, while the next one
    // still cannot start.
    void AfterHandler();

    // What the application keeps alike on every toolkit; Impl holds the
    // toolkit's own part and exists only between Initialize and the end.
    std::vector<std::unique_ptr<TForm>> forms_;
    std::string title_;
    bool terminated_ = false;
    bool inHandler_ = false; // set only while the toolkit runs
    std::unique_ptr<Impl> impl_;
};

// Keeps the toolkit alive; on leaving scope the forms are destroyed, then the
// toolkit, while the program's main function still runs.
class [[nodiscard]] TApplicationScope {
  public:
    TApplicationScope() = default;
    ~TApplicationScope();
    TApplicationScope(TApplicationScope&& other) noexcept;
    TApplicationScope& operator=(TApplicationScope&&) = delete;
    TApplicationScope(const TApplicationScope&) = delete;

    explicit operator bool() const { return active_; }

  private:
    friend class TApplication;
    explicit TApplicationScope(bool active) : active_(active) {}
    bool active_ = false;
};

extern TApplication* const Application;

} // namespace vcl
