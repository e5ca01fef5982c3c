// The window's messages and failures: every failed load and run shows its
// message as it stands, and leaves the buttons as they should be.
#include "WindowFixture.h"

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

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

// A database or body list that is one of the section files the run would
// replace is refused as the command line refuses it, naming both, and the
// run ends as a failed one does, with every file as it was.
TEST_F(WindowTest, AnInputThatASectionFileWouldReplaceIsRefused) {
    for (const bool database : {true, false}) {
        SCOPED_TRACE(database ? "database" : "body list");
        TempDir folder;
        Restart(folder.Dir());
        const std::string input = folder.File("00.txt");
        if (database) {
            WriteFile(input, ExampleDatabase());
            LoadSource(input);
        } else {
            WriteFile(input, ExampleBodyList);
            LoadSource(dataDir_.File("example.usedcar"));
            LoadBodyList(input);
        }
        const std::string before = ReadFile(input);

        EXPECT_EQ(ClickExpectingMessage("Button4", ""),
                  folder.Dir() + "00.txt would replace the " +
                      (database ? "database " : "body list ") + input);
        EXPECT_EQ(States(), RunFailed);
        EXPECT_EQ(Notice(), "Extraction failed");
        EXPECT_EQ(ReadFile(input), before);
        EXPECT_EQ(ListDir(folder.Path()), std::vector<std::string>{"00.txt"});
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
