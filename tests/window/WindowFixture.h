// The window test's fixture: the real window on the offscreen platform, its
// buttons clicked through the window system and its dialogs answered.
#pragma once

#include "ButtonStates.h"
#include "DialogAnswers.h"
#include "Fixtures.h"
#include "Unit1.h"

#include "SysUtils.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

inline const std::string ExampleLines = "05  12.345 0340 0012\r\nFF   1.500 0001 ABCD\r\n";
inline const std::string ExampleNamedLines = "05  12.345 Example name\r\nFF   1.500 0001 ABCD\r\n";
inline const std::string ExampleBodyList = "0012 0340 Example name\r\n";

inline std::string ProgramDir() {
    const std::string path = vcl::ExecutablePath();
    return path.substr(0, path.rfind('/') + 1);
}

// "00.txt", "01.txt", ..., "100.txt": two digits or more, then ".txt".
inline bool IsSectionFile(const std::string& name) {
    const std::string suffix = ".txt";
    if (name.size() < suffix.size() + 2 || !name.ends_with(suffix)) {
        return false;
    }
    const std::string stem = name.substr(0, name.size() - suffix.size());
    return std::all_of(stem.begin(), stem.end(), [](char c) { return c >= '0' && c <= '9'; });
}

inline std::vector<std::string> SectionFilesIn(const std::filesystem::path& dir) {
    std::vector<std::string> found;
    for (const std::string& name : ListDir(dir)) {
        if (IsSectionFile(name)) {
            found.push_back(name);
        }
    }
    return found;
}

inline void RemoveSectionFiles(const std::filesystem::path& dir) {
    for (const std::string& name : SectionFilesIn(dir)) {
        std::error_code ignored;
        std::filesystem::remove_all(dir / name, ignored);
    }
}

// A database that passes the tag check but whose section 0 lies outside it.
inline Bytes DamagedDatabase() {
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

    QLabel& Label() {
        auto* label = window_->findChild<QLabel*>("Label1");
        if (label == nullptr) {
            throw std::runtime_error("no label Label1");
        }
        return *label;
    }

    // The notice's whole text. The label shows it all, or elided with the
    // whole text as its tooltip.
    std::string Notice() {
        const std::string caption = Form1->Label1.Caption();
        const QLabel& label = Label();
        if (label.toolTip().isEmpty()) {
            EXPECT_EQ(label.text().toStdString(), caption);
        } else {
            EXPECT_EQ(label.toolTip().toStdString(), caption);
            EXPECT_TRUE(label.text().contains(QChar(0x2026))) << label.text().toStdString();
        }
        return caption;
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
