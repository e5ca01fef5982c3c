#include "DialogAnswers.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

// Two answerers would race for the same dialog.
int LiveAnswerers = 0;

std::string Text(const QString& text) {
    return text.toStdString();
}

SeenDialog Describe(QFileDialog& dialog) {
    SeenDialog seen;
    seen.What = SeenDialog::Kind::FileDialog;
    seen.Title = Text(dialog.windowTitle());
    if (const auto* edit = dialog.findChild<QLineEdit*>("fileNameEdit")) {
        seen.InitialName = Text(edit->text());
    }
    for (const QString& filter : dialog.nameFilters()) {
        seen.Filters.push_back(Text(filter));
    }
    seen.SelectedFilter = Text(dialog.selectedNameFilter());
    seen.ChecksExistence = dialog.fileMode() == QFileDialog::ExistingFile ||
                           dialog.fileMode() == QFileDialog::ExistingFiles;
    return seen;
}

SeenDialog Describe(QMessageBox& box) {
    SeenDialog seen;
    seen.What = SeenDialog::Kind::MessageBox;
    seen.Title = Text(box.windowTitle());
    seen.Text = Text(box.text());
    seen.PlainText = box.textFormat() == Qt::PlainText;
    seen.HasIcon = box.icon() != QMessageBox::NoIcon;
    for (QAbstractButton* button : box.buttons()) {
        seen.Buttons.push_back(Text(button->text()));
    }
    QAbstractButton* ok = box.button(QMessageBox::Ok);
    seen.OkIsDefault = ok != nullptr && box.defaultButton() == ok;
    seen.OkIsEscape = ok != nullptr && box.escapeButton() == ok;
    return seen;
}

} // namespace

DialogAnswers::DialogAnswers() {
    if (LiveAnswerers++ > 0) {
        ADD_FAILURE() << "another DialogAnswers is still answering";
    }
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start();
}

DialogAnswers::~DialogAnswers() {
    timer_.stop();
    --LiveAnswerers;
}

void DialogAnswers::ChooseFile(const std::string& path) {
    pending_.push_back({SeenDialog::Kind::FileDialog, path, {}});
}

void DialogAnswers::CancelFile() {
    pending_.push_back({SeenDialog::Kind::FileDialog, {}, {}});
}

void DialogAnswers::PressOk(std::function<void()> before) {
    pending_.push_back({SeenDialog::Kind::MessageBox, {}, std::move(before)});
}

std::vector<std::string> DialogAnswers::Messages() const {
    std::vector<std::string> texts;
    for (const SeenDialog& seen : Seen) {
        if (seen.What == SeenDialog::Kind::MessageBox) {
            texts.push_back(seen.Text);
        }
    }
    return texts;
}

void DialogAnswers::Poll() {
    // The `before` step may spin the loop; never answer from inside it.
    if (busy_) {
        return;
    }
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible()) {
        return;
    }
    busy_ = true;
    if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
        SeenDialog seen = Describe(*dialog);
        const bool expected =
            !pending_.empty() && pending_.front().What == SeenDialog::Kind::FileDialog;
        seen.Expected = expected;
        Seen.push_back(seen);
        auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
        if (expected && !pending_.front().Path.empty() && edit != nullptr) {
            edit->setText(QString::fromStdString(pending_.front().Path));
            static_cast<QDialog*>(dialog)->accept(); // QFileDialog hides it
        } else {
            dialog->reject();
        }
        if (expected) {
            pending_.pop_front();
        }
    } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        SeenDialog seen = Describe(*box);
        const bool expected =
            !pending_.empty() && pending_.front().What == SeenDialog::Kind::MessageBox;
        seen.Expected = expected;
        Seen.push_back(seen);
        if (expected) {
            Answer answer = std::move(pending_.front());
            pending_.pop_front();
            if (answer.Before) {
                answer.Before();
            }
        }
        if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
            ok->click();
        } else {
            box->done(0);
        }
    } else if (auto* other = qobject_cast<QDialog*>(modal)) {
        other->reject();
    }
    busy_ = false;
}
