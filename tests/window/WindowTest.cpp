// The real window, driven in this process on the offscreen platform: the real
// buttons are clicked, the real dialogs and message boxes answered. Files go
// to this test program's own folder, as the window's output goes to its
// program's folder; the tests there never run side by side.
#include "ButtonStates.h"
#include "DialogAnswers.h"
#include "Fixtures.h"
#include "ReadOnlyDir.h"
#include "Unit1.h"

#include "SysUtils.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <ostream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const std::string ExampleLines = "05  12.345 0340 0012\r\nFF   1.500 0001 ABCD\r\n";
const std::string ExampleNamedLines = "05  12.345 Example name\r\nFF   1.500 0001 ABCD\r\n";
const std::string ExampleBodyList = "0012 0340 Example name\r\n";

std::string ProgramDir() {
    const std::string path = vcl::ExecutablePath();
    return path.substr(0, path.rfind('/') + 1);
}

// "00.txt", "01.txt", ..., "100.txt": two digits or more, then ".txt".
bool IsSectionFile(const std::string& name) {
    const std::string suffix = ".txt";
    if (name.size() < suffix.size() + 2 || !name.ends_with(suffix)) {
        return false;
    }
    const std::string stem = name.substr(0, name.size() - suffix.size());
    return std::all_of(stem.begin(), stem.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string> SectionFilesIn(const fs::path& dir) {
    std::vector<std::string> found;
    for (const std::string& name : ListDir(dir)) {
        if (IsSectionFile(name)) {
            found.push_back(name);
        }
    }
    return found;
}

void RemoveSectionFiles(const fs::path& dir) {
    for (const std::string& name : SectionFilesIn(dir)) {
        std::error_code ignored;
        fs::remove_all(dir / name, ignored);
    }
}

// A database that passes the tag check but whose section 0 lies outside it.
Bytes DamagedDatabase() {
    Bytes db = Header();
    PutI32(db, 1000);
    PutI32(db, 1008);
    return db;
}

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        exeDir_ = ProgramDir();
        ASSERT_FALSE(exeDir_.empty());
        RemoveSectionFiles(exeDir_);
        WriteFile(dataDir_.File("example.usedcar"), ExampleDatabase());
        WriteFile(dataDir_.File("body.txt"), ExampleBodyList);

        vcl::Application->CreateForm(Form1);
        ASSERT_NE(Form1, nullptr);
        Form1->Show();
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() == "Form1") {
                window_ = widget;
            }
        }
        ASSERT_NE(window_, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
    }

    void TearDown() override {
        vcl::Application->DestroyForms();
        Form1 = nullptr;
        RemoveSectionFiles(exeDir_);
    }

    QPushButton& Button(const char* name) {
        auto* button = window_->findChild<QPushButton*>(name);
        if (button == nullptr) {
            throw std::runtime_error(std::string("no button ") + name);
        }
        return *button;
    }

    // What the screen shows, read from the widgets themselves.
    ButtonStates States() {
        return {Button("Button1").isEnabled(), Button("Button2").isEnabled(),
                Button("Button3").isEnabled(), Button("Button4").isEnabled(),
                Button("Button4").text().toStdString()};
    }

    std::string Notice() {
        auto* label = window_->findChild<QLabel*>("Label1");
        return label == nullptr ? std::string("<no label>") : label->text().toStdString();
    }

    // Clicks the button and returns once its handler has run to its end,
    // every dialog of it answered by `answers`.
    // Through the window system, as a user's click comes: a disabled button or
    // one under a modal box does not get it.
    void Click(const char* name) {
        QPushButton& button = Button(name);
        QTest::mouseClick(window_->windowHandle(), Qt::LeftButton, {},
                          button.mapTo(window_, button.rect().center()));
    }

    void LoadSource(const std::string& path) {
        DialogAnswers answers;
        answers.ChooseFile(path);
        Click("Button1");
        ASSERT_TRUE(answers.AllAnswered()) << answers.Seen.size() << " dialogs seen";
        ASSERT_EQ(answers.Messages(), std::vector<std::string>{});
    }

    void LoadBodyList(const std::string& path) {
        DialogAnswers answers;
        answers.ChooseFile(path);
        Click("Button2");
        ASSERT_TRUE(answers.AllAnswered());
        ASSERT_EQ(answers.Messages(), std::vector<std::string>{});
    }

    // The one message a click should show, with the look every message has.
    std::string ClickExpectingMessage(const char* button, const std::string& chosen) {
        DialogAnswers answers;
        if (!chosen.empty()) {
            answers.ChooseFile(chosen);
        }
        answers.PressOk();
        Click(button);
        EXPECT_TRUE(answers.AllAnswered());
        const std::vector<std::string> messages = answers.Messages();
        EXPECT_EQ(messages.size(), 1u);
        return messages.empty() ? std::string() : messages.front();
    }

    // A new window, as a new start of the program makes it, that takes
    // `programDir` for its program's folder.
    void Restart(const std::string& programDir) {
        vcl::Application->DestroyForms();
        vcl::Application->CreateForm(Form1);
        Form1->ExeDir = programDir;
        Form1->Show();
        window_ = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() == "Form1" && widget->isVisible()) {
                window_ = widget;
            }
        }
        if (window_ == nullptr) {
            throw std::runtime_error("no window after a restart");
        }
    }

    std::string exeDir_;
    TempDir dataDir_;
    QWidget* window_ = nullptr;
};

TEST_F(WindowTest, StartsAsTheFormDescriptionLaysItOut) {
    EXPECT_EQ(window_->windowTitle().toStdString(), " Tolvane");
    EXPECT_EQ(Form1->Caption(), " Tolvane");
    EXPECT_EQ(States(), Started);
    EXPECT_EQ(Notice(), "Pick a database with Source");

    // Not resizable; caption with the close box and system menu, no
    // minimize or maximize box.
    EXPECT_EQ(window_->minimumSize(), QSize(203, 93));
    EXPECT_EQ(window_->maximumSize(), QSize(203, 93));
    const Qt::WindowFlags flags = window_->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));

    const QRect screen = window_->screen()->availableGeometry();
    EXPECT_LE((window_->geometry().center() - screen.center()).manhattanLength(), 2);

    struct Placed {
        const char* Name;
        QRect Geometry;
        const char* Caption;
    };
    for (const Placed& p : {Placed{"Button1", {16, 8, 75, 25}, "Source"},
                            Placed{"Button2", {112, 8, 75, 25}, "Bodylist"},
                            Placed{"Button3", {16, 40, 75, 25}, "Colorlist"},
                            Placed{"Button4", {112, 40, 75, 25}, "Extract"}}) {
        SCOPED_TRACE(p.Name);
        EXPECT_EQ(Button(p.Name).geometry(), p.Geometry);
        EXPECT_EQ(Button(p.Name).text().toStdString(), p.Caption);
    }
    auto* label = window_->findChild<QLabel*>("Label1");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->geometry(), QRect(0, 72, 203, 17));
    EXPECT_TRUE(label->alignment().testFlag(Qt::AlignHCenter));
    // "MS Sans Serif" is not on this system: the system's font at 11 pixels.
    EXPECT_EQ(window_->font().pixelSize(), 11);

    // Tab order: Source, Bodylist, Colorlist, Extract.
    std::vector<std::string> order;
    for (QWidget* w = Button("Button1").nextInFocusChain(); w != &Button("Button1");
         w = w->nextInFocusChain()) {
        if (qobject_cast<QPushButton*>(w) != nullptr) {
            order.push_back(w->objectName().toStdString());
        }
    }
    EXPECT_EQ(order, (std::vector<std::string>{"Button2", "Button3", "Button4"}));
}

TEST_F(WindowTest, EachButtonOpensTheSharedDialogWithItsTitleAndNameAndCancelChangesNothing) {
    struct Row {
        const char* Button;
        const char* Title;
        const char* Name;
    };
    for (const bool loadedFirst : {false, true}) {
        if (loadedFirst) {
            LoadSource(dataDir_.File("example.usedcar"));
        }
        const ButtonStates before = States();
        const std::string notice = Notice();
        for (const Row& row : {Row{"Button1", "Pick usedcar database", ".usedcar.in"},
                               Row{"Button2", "Pick Bodylist", "body.txt"}}) {
            SCOPED_TRACE(std::string(row.Button) + (loadedFirst ? " after a load" : ""));
            DialogAnswers answers;
            answers.CancelFile();
            Click(row.Button);
            ASSERT_TRUE(answers.AllAnswered());
            ASSERT_EQ(answers.Seen.size(), 1u) << "a cancel shows no message";
            const SeenDialog& dialog = answers.Seen.front();
            EXPECT_EQ(dialog.Title, row.Title);
            EXPECT_EQ(dialog.InitialName, row.Name);
            EXPECT_EQ(dialog.Filters, std::vector<std::string>{"All Files (*)"});
            EXPECT_EQ(dialog.SelectedFilter, "All Files (*)");
            EXPECT_FALSE(dialog.ChecksExistence);
            EXPECT_EQ(States(), before);
            EXPECT_EQ(Notice(), notice);
        }
    }
    // The database loaded before the cancels is still the one extracted.
    Click("Button4");
    EXPECT_EQ(ReadFile(exeDir_ + "00.txt"), ExampleLines);
}

TEST_F(WindowTest, SourceBodylistExtractWritesIntoTheProgramsFolderOnly) {
    // Neither the current folder nor the database's may receive the files.
    TempDir current;
    const fs::path previous = fs::current_path();
    fs::current_path(current.Path());

    LoadSource(dataDir_.File("example.usedcar"));
    EXPECT_EQ(States(), DatabaseLoaded);
    EXPECT_EQ(Notice(), "example.usedcar loaded");
    // A second good database keeps Extract enabled.
    LoadSource(dataDir_.File("example.usedcar"));
    EXPECT_EQ(States(), DatabaseLoaded);
    LoadBodyList(dataDir_.File("body.txt"));
    EXPECT_EQ(States(), DatabaseLoaded);
    EXPECT_EQ(Notice(), "Names from body.txt");

    {
        DialogAnswers none;
        Click("Button4");
        EXPECT_TRUE(none.Seen.empty()) << "a completed run shows no message";
    }
    EXPECT_EQ(States(), RunCompleted);
    EXPECT_EQ(Notice(), "1 file written");
    EXPECT_EQ(SectionFilesIn(exeDir_), std::vector<std::string>{"00.txt"});
    EXPECT_EQ(ReadFile(exeDir_ + "00.txt"), ExampleNamedLines);
    EXPECT_EQ(ListDir(current.Path()), std::vector<std::string>{});
    EXPECT_EQ(ListDir(dataDir_.Path()), (std::vector<std::string>{"body.txt", "example.usedcar"}));

    // The run released the database, not the body list: a new Source is
    // needed, and its run still has the names.
    Click("Button4");
    EXPECT_EQ(States(), RunCompleted) << "a disabled Extract cannot be pressed";
    fs::remove(exeDir_ + "00.txt");
    LoadSource(dataDir_.File("example.usedcar"));
    EXPECT_EQ(States(), DatabaseLoaded);
    Click("Button4");
    EXPECT_EQ(States(), RunCompleted);
    EXPECT_EQ(ReadFile(exeDir_ + "00.txt"), ExampleNamedLines);

    fs::current_path(previous);
}

// Beside the program wherever it can go there; elsewhere the first Extract
// asks for a folder, starting at the database's, and later runs use it.
TEST_F(WindowTest, ExtractWritesBesideTheProgramOrIntoAFolderAskedForOnce) {
    const ReadOnlyDir readOnly;
    TempDir goneParent;
    struct Row {
        const char* Name;
        std::string ProgramDir;
        bool Asks;
    };
    std::vector<Row> rows{
        {"writable program folder", exeDir_, false},
        {"program folder gone", goneParent.Dir() + "gone/", true},
        // No file can be made there, not even by root.
        {"a folder that takes no files", "/proc/", true},
        {"/usr/bin", "/usr/bin/", true},
        {"/usr/local/bin", "/usr/local/bin/", true},
        {"/bin", "/bin/", true},
        {"/usr/games", "/usr/games/", true},
    };
    if (readOnly.Usable()) {
        rows.push_back({"read-only program folder", readOnly.Dir(), true});
    } else {
        std::fprintf(stderr, "note: no folder can be made read-only for this user here\n");
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        // A system folder is writable for root: a run that wrongly went there
        // must not leave its file behind, however the row ends.
        const std::string stray = row.ProgramDir + "00.txt";
        if (row.Asks && fs::exists(stray)) {
            ADD_FAILURE() << stray << " exists already";
            continue;
        }
        struct RemoveStray {
            std::string Path;
            ~RemoveStray() {
                std::error_code ignored;
                fs::remove(Path, ignored);
            }
        };
        const RemoveStray removeStray{row.Asks ? stray : std::string()};
        Restart(row.ProgramDir);
        TempDir chosen;
        const std::string target = row.Asks ? chosen.Dir() : row.ProgramDir;
        const std::string notice =
            row.Asks ? "1 file written to " + chosen.Dir() : "1 file written";

        for (const char* run : {"first run", "second run"}) {
            SCOPED_TRACE(run);
            RemoveSectionFiles(target);
            LoadSource(dataDir_.File("example.usedcar"));
            DialogAnswers answers;
            const bool asks = row.Asks && run == std::string("first run");
            if (asks) {
                answers.ChooseFolder(chosen.Path().string());
            }
            Click("Button4");
            EXPECT_TRUE(answers.AllAnswered());
            ASSERT_EQ(answers.Seen.size(), asks ? 1u : 0u);
            if (asks) {
                const SeenDialog& dialog = answers.Seen.front();
                EXPECT_EQ(dialog.What, SeenDialog::Kind::FolderDialog);
                EXPECT_EQ(dialog.Title, "Pick output folder");
                EXPECT_EQ(dialog.Directory, dataDir_.Path().string());
                EXPECT_TRUE(dialog.FoldersOnly);
            }
            EXPECT_EQ(States(), RunCompleted);
            EXPECT_EQ(Notice(), notice);
            EXPECT_EQ(SectionFilesIn(target), std::vector<std::string>{"00.txt"});
            EXPECT_EQ(ReadFile(target + "00.txt"), ExampleLines);
            if (row.Asks) {
                EXPECT_FALSE(fs::exists(stray));
            }
        }
        EXPECT_EQ(ListDir(dataDir_.Path()),
                  (std::vector<std::string>{"body.txt", "example.usedcar"}));
    }
    RemoveSectionFiles(exeDir_);
}

TEST_F(WindowTest, CancelledOutputFolderRunsNothingAndIsAskedAgain) {
    TempDir program;
    const std::string gone = program.Dir() + "gone/";
    Restart(gone);
    TempDir chosen;
    LoadSource(dataDir_.File("example.usedcar"));
    const ButtonStates before = States();
    ASSERT_EQ(before, DatabaseLoaded);
    const std::string notice = Notice();
    {
        DialogAnswers answers;
        answers.CancelFolder();
        Click("Button4");
        ASSERT_TRUE(answers.AllAnswered());
        EXPECT_EQ(answers.Seen.size(), 1u) << "a cancel shows no message";
    }
    EXPECT_EQ(States(), before);
    EXPECT_EQ(Notice(), notice);
    EXPECT_EQ(ListDir(program.Path()), std::vector<std::string>{});
    EXPECT_EQ(ListDir(chosen.Path()), std::vector<std::string>{});

    // Nothing was kept: the next Extract asks again, and the database is
    // still the one loaded.
    DialogAnswers answers;
    answers.ChooseFolder(chosen.Path().string());
    Click("Button4");
    ASSERT_TRUE(answers.AllAnswered());
    EXPECT_EQ(answers.Seen.size(), 1u);
    EXPECT_EQ(States(), RunCompleted);
    EXPECT_EQ(ReadFile(chosen.File("00.txt")), ExampleLines);
}

// What the buttons looked like each time they were painted.
class PaintLog : public QObject {
  public:
    std::vector<std::string> Painted;

  protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            if (auto* button = qobject_cast<QPushButton*>(object)) {
                Painted.push_back(button->objectName().toStdString() + " " +
                                  (button->isEnabled() ? "enabled " : "disabled ") +
                                  button->text().toStdString());
            }
        }
        return false;
    }
};

// The run blocks the loop, so its state must be painted before it starts.
TEST_F(WindowTest, ExtractShowsTheExtractingStateWhileItRuns) {
    LoadSource(dataDir_.File("example.usedcar"));
    PaintLog log;
    for (const char* name : {"Button1", "Button2", "Button4"}) {
        Button(name).installEventFilter(&log);
    }
    Click("Button4");
    EXPECT_EQ(States(), RunCompleted);
    const auto painted = [&](const std::string& what) {
        return std::find(log.Painted.begin(), log.Painted.end(), what) != log.Painted.end();
    };
    EXPECT_TRUE(painted("Button1 disabled Source"));
    EXPECT_TRUE(painted("Button2 disabled Bodylist"));
    EXPECT_TRUE(painted("Button4 disabled Doing"));
}

TEST_F(WindowTest, TheWholeRoadWorksFromTheKeyboard) {
    // Keys go to the window's focus widget, as the window system sends them.
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
    Button("Button1").setFocus();
    ASSERT_EQ(window_->focusWidget(), &Button("Button1"));
    DialogAnswers answers;
    answers.ChooseFile(dataDir_.File("example.usedcar"));
    QTest::keyClick(window_->focusWidget(), Qt::Key_Space);
    ASSERT_TRUE(answers.AllAnswered());
    EXPECT_EQ(States(), DatabaseLoaded);

    // Tab from Bodylist skips the disabled Colorlist and lands on Extract.
    Button("Button2").setFocus();
    QTest::keyClick(window_->focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(window_->focusWidget(), &Button("Button4"));
    QTest::keyClick(window_->focusWidget(), Qt::Key_Space);
    EXPECT_EQ(States(), RunCompleted);
    EXPECT_EQ(ReadFile(exeDir_ + "00.txt"), ExampleLines);

    // The run took the focus from the disabled buttons; it comes back on
    // Source, where the next run starts, and the keys work from there.
    ASSERT_EQ(window_->focusWidget(), &Button("Button1"));
    // Offscreen gives the activation back only when asked.
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
    EXPECT_EQ(QApplication::focusWidget(), &Button("Button1"));
    QTest::keyClick(window_->focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(window_->focusWidget(), &Button("Button2"));
    QTest::keyClick(window_->focusWidget(), Qt::Key_Backtab);
    answers.ChooseFile(dataDir_.File("example.usedcar"));
    QTest::keyClick(window_->focusWidget(), Qt::Key_Space);
    ASSERT_TRUE(answers.AllAnswered());
    EXPECT_EQ(States(), DatabaseLoaded);
}

// Every failed load shows its message and leaves Extract enabled exactly when
// a checked database is still held.
TEST_F(WindowTest, FailedSourceShowsItsMessageAndKeepsExtractTrueToWhatIsHeld) {
    const std::string bigFile = dataDir_.File("big.usedcar");
    WriteFile(bigFile, Bytes{});
    fs::resize_file(bigFile, std::uintmax_t{1} << 31); // sparse; 2^31 fits no signed 32 bits
    WriteFile(dataDir_.File("wrong.usedcar"), std::string("UCAX\0abcdefgh", 13));

    struct Row {
        const char* Name;
        std::string Path;
        std::string Suffix;
        bool ReleasesHeld;
    };
    const std::vector<Row> rows{
        {"typed name of a missing file", dataDir_.File("missing.usedcar"), " - File Open Error",
         false},
        {"2 GiB, no 32-bit size", bigFile, " - File Seek Error", false},
        {"wrong tag", dataDir_.File("wrong.usedcar"), " - Unknown File Type", true},
    };
    for (const bool loadedFirst : {false, true}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.Name) + (loadedFirst ? ", database held" : ""));
            if (loadedFirst) {
                LoadSource(dataDir_.File("example.usedcar"));
            }
            const ButtonStates before = States();
            EXPECT_EQ(ClickExpectingMessage("Button1", row.Path), row.Path + row.Suffix);
            const bool held = loadedFirst && !row.ReleasesHeld;
            EXPECT_EQ(States(), held ? DatabaseLoaded : Started)
                << "from " << ::testing::PrintToString(before);
            EXPECT_EQ(Notice(), held ? "example.usedcar still loaded" : "No database loaded");
            if (held) {
                // What is still held is the earlier database, whole.
                Click("Button4");
                EXPECT_EQ(ReadFile(exeDir_ + "00.txt"), ExampleLines);
                RemoveSectionFiles(exeDir_);
                EXPECT_EQ(States(), RunCompleted);
            }
        }
    }
}

TEST_F(WindowTest, MessagesShowTheirTextAsItStandsInAPlainBox) {
    // "&" would underline the next character where mnemonics are handled,
    // and "<b>" would be markup in rich text.
    const std::string path = dataDir_.File("Tom & Jerry <b>&&</b>.usedcar");
    // Off the centre, so that a box centred on the window would not pass.
    window_->move(0, 0);
    DialogAnswers answers;
    answers.ChooseFile(path);
    answers.PressOk();
    Click("Button1");
    ASSERT_TRUE(answers.AllAnswered());
    ASSERT_EQ(answers.Seen.size(), 2u);
    const SeenDialog& box = answers.Seen[1];
    EXPECT_EQ(box.Text, path + " - File Open Error");
    EXPECT_TRUE(box.PlainText);
    EXPECT_FALSE(box.HasIcon);
    EXPECT_EQ(box.Buttons, std::vector<std::string>{"OK"});
    EXPECT_TRUE(box.OkIsDefault);
    EXPECT_TRUE(box.OkIsEscape);
    EXPECT_TRUE(box.Centred);
    // The application's title: this program's file name.
    EXPECT_EQ(box.Title, "window_tests");
    EXPECT_EQ(box.Title, vcl::Application->Title());
}

TEST_F(WindowTest, BodylistShowsItsFailuresAndNeverTouchesAButton) {
    const std::string missing = dataDir_.File("missing body.txt");
    for (const bool loadedFirst : {false, true}) {
        SCOPED_TRACE(loadedFirst ? "database held" : "started");
        if (loadedFirst) {
            LoadSource(dataDir_.File("example.usedcar"));
        }
        const ButtonStates before = States();
        EXPECT_EQ(ClickExpectingMessage("Button2", missing), missing + " - File Open Error");
        EXPECT_EQ(States(), before);
        LoadBodyList(dataDir_.File("body.txt"));
        EXPECT_EQ(States(), before);
    }
}

TEST_F(WindowTest, NoOtherInputIsHandledWhileAHandlerShowsItsMessage) {
    DialogAnswers answers;
    answers.ChooseFile(dataDir_.File("missing.usedcar"));
    answers.PressOk([this] {
        // With the message box of Source's handler up, Source again, by mouse
        // and by key.
        Click("Button1");
        QTest::keyClick(&Button("Button1"), Qt::Key_Space);
    });
    Click("Button1");
    ASSERT_TRUE(answers.AllAnswered());
    // The click and key press opened no second dialog.
    EXPECT_EQ(answers.Seen.size(), 2u);
    for (const SeenDialog& seen : answers.Seen) {
        EXPECT_TRUE(seen.Expected) << seen.Title;
    }
}

// A damaged database ends its run as a completed one would; a run that fails
// while writing leaves every button disabled for good.
TEST_F(WindowTest, RunOutcomesThatAreNotCompletedShowTheirMessage) {
    struct Row {
        const char* Name;
        Bytes Database;
        std::function<void(const std::string&)> Prepare; // gets the program's folder
        std::string Message;
        ButtonStates After;
        const char* Notice;
        std::uintmax_t DiskFullPast = 0; // bytes a file may take during the run; 0: no limit
    };
    const std::vector<Row> rows{
        {"damaged database", DamagedDatabase(), [](const std::string&) {},
         "Damaged database - section 0 lies outside the file (entry area offset at offset 1000)",
         RunCompleted, "Nothing written"},
        {"file cannot be created", ExampleDatabase(),
         [](const std::string& dir) { fs::create_directory(dir + "00.txt"); },
         exeDir_ + "00.txt - File Create Error (2)", RunFailed, "Extraction failed"},
        {"disk full", ExampleDatabase(), [](const std::string&) {}, "00.txt - File Write Error (2)",
         RunFailed, "Extraction failed", 10},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        vcl::Application->DestroyForms();
        vcl::Application->CreateForm(Form1);
        Form1->Show();
        window_ = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() == "Form1" && widget->isVisible()) {
                window_ = widget;
            }
        }
        ASSERT_NE(window_, nullptr);
        RemoveSectionFiles(exeDir_);
        row.Prepare(exeDir_);
        WriteFile(dataDir_.File("row.usedcar"), row.Database);
        LoadSource(dataDir_.File("row.usedcar"));
        ASSERT_EQ(States(), DatabaseLoaded);

        std::optional<FileSizeLimit> full;
        if (row.DiskFullPast != 0) {
            full.emplace(row.DiskFullPast);
            ASSERT_TRUE(full->Set());
        }
        EXPECT_EQ(ClickExpectingMessage("Button4", ""), row.Message);
        full.reset();
        EXPECT_EQ(States(), row.After);
        EXPECT_EQ(Notice(), row.Notice);
        if (row.After == RunFailed) {
            // Final: no button leads anywhere any more.
            DialogAnswers none;
            for (const char* name : {"Button1", "Button2", "Button3", "Button4"}) {
                Click(name);
            }
            EXPECT_TRUE(none.Seen.empty());
            EXPECT_EQ(States(), RunFailed);
            for (const std::string& name : ListDir(exeDir_)) {
                EXPECT_FALSE(name.starts_with(".tolvane-")) << "a temporary file is left";
            }
        } else {
            EXPECT_EQ(SectionFilesIn(exeDir_), std::vector<std::string>{});
        }
    }
}

TEST(ApplicationTitle, IsTheExecutablesNameCutAtItsFirstDot) {
    struct Row {
        const char* Path;
        const char* Title;
    };
    for (const Row& row :
         {Row{"/opt/tolvane/bin/tolvane", "tolvane"}, Row{"C:\\Games\\TOLVANE.EXE", "Tolvane"},
          Row{"/a.b/Tool.Name.exe", "Tool"}, Row{"/x/my-Tool", "my-tool"}, Row{"plain", "plain"},
          Row{"/x/.hidden", ""}, Row{"", ""}}) {
        EXPECT_EQ(vcl::TitleFromExecutablePath(row.Path), row.Title) << row.Path;
    }
}

} // namespace
