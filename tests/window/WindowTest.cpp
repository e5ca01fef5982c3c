// The real window, driven in this process on the offscreen platform: the real
// buttons are clicked, the real dialogs and message boxes answered. Files go
// to this test program's own folder, as the window's output goes to its
// program's folder; the tests there never run side by side.
#include "WindowFixture.h"

#include "ReadOnlyDir.h"

#include <QScreen>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <ostream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

TEST_F(WindowTest, StartsAsTheFormDescriptionLaysItOut) {
    EXPECT_EQ(window_->windowTitle().toStdString(), " Tolvane");
    EXPECT_EQ(Form1->Caption(), " Tolvane");
    EXPECT_EQ(States(), Started);
    EXPECT_EQ(Notice(), "Pick a database with Source");

    // Not resizable; caption with the close box and system menu, no
    // minimize or maximize box.
    EXPECT_EQ(window_->minimumSize(), QSize(203, 93));
    EXPECT_EQ(window_->maximumSize(), QSize(203, 93));
    // A dialog's window type and fixed-size hint, as the window manager
    // reads them; it decides what it draws.
    const Qt::WindowFlags flags = window_->windowFlags();
    EXPECT_EQ(window_->windowType(), Qt::Dialog);
    EXPECT_TRUE(flags.testFlag(Qt::MSWindowsFixedSizeDialogHint));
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

// A notice longer than the label: the count and the folder's end are shown,
// "…" in place of the middle, on one line; the whole notice is the tooltip.
// A notice that fits afterwards is shown whole, with no tooltip.
TEST_F(WindowTest, ALongNoticeIsElidedInTheMiddleWithTheWholeTextAsItsTooltip) {
    struct Row {
        const char* Name;
        std::vector<std::string> Folders; // nested under a temporary folder
    };
    for (const Row& row :
         {Row{"plain names", {"alice", "Documents", "Used car databases", "exported in winter"}},
          Row{"names outside ASCII",
              {"Ærøskøbing", "Gebrauchtwagen-Übersicht", "日本の中古車", "エクスポート"}}}) {
        SCOPED_TRACE(row.Name);
        TempDir program;
        Restart(program.Dir() + "gone/");
        TempDir base;
        fs::path folder = base.Path();
        for (const std::string& name : row.Folders) {
            folder /= fs::u8path(name);
        }
        fs::create_directories(folder);
        LoadSource(dataDir_.File("example.usedcar"));
        {
            DialogAnswers answers;
            answers.ChooseFolder(folder.string());
            Click("Button4");
            ASSERT_TRUE(answers.AllAnswered());
        }
        ASSERT_EQ(States(), RunCompleted);

        const std::string notice = "1 file written to " + folder.string() + "/";
        EXPECT_EQ(Form1->Label1.Caption(), notice);
        const QLabel& label = Label();
        const QString shown = label.text();
        const QString whole = QString::fromStdString(notice);
        const int width = label.contentsRect().width();
        const int shownWidth = label.fontMetrics().horizontalAdvance(shown);
        ASSERT_GT(label.fontMetrics().horizontalAdvance(whole), width) << "the notice fits";
        EXPECT_LE(shownWidth, width) << shown.toStdString();
        // As much as fits, not a stub of it.
        EXPECT_GT(shownWidth, width * 3 / 4) << shown.toStdString();
        EXPECT_FALSE(label.wordWrap());
        EXPECT_TRUE(shown.startsWith(u"1 file")) << shown.toStdString();
        const QString last = QString::fromStdString(row.Folders.back()) + u'/';
        EXPECT_TRUE(shown.endsWith(last.right(4))) << shown.toStdString();
        EXPECT_EQ(shown.count(QChar(0x2026)), 1) << shown.toStdString();
        EXPECT_EQ(label.toolTip(), whole);
        // What the window looks like, for a person to look at.
        fs::create_directories(TOLVANE_TEST_OUTPUT);
        const fs::path shot = fs::path(TOLVANE_TEST_OUTPUT) /
                              (std::string("status-line-qt-") +
                               (row.Folders.front() == "alice" ? "ascii" : "non-ascii") + ".png");
        EXPECT_TRUE(window_->grab().save(QString::fromStdString(shot.string()))) << shot;

        LoadSource(dataDir_.File("example.usedcar"));
        EXPECT_EQ(label.text().toStdString(), "example.usedcar loaded");
        EXPECT_TRUE(label.toolTip().isEmpty());
        EXPECT_EQ(Notice(), "example.usedcar loaded");
    }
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

} // namespace
