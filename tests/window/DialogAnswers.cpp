/*
 * Polls every 10 ms for the active modal widget and answers it in place of a user. The answers
 * queued beforehand sit in a first-in, first-out list, and only a dialog of the front entry's kind
 * uses that entry up. Each file, folder or message box is described into Seen when it is noticed,
 * before anything is typed or pressed. The answer itself runs later from a posted event, and until
 * it returns the widget stays in answering_, so later ticks skip it. A test must therefore queue
 * its answers before it opens the dialog.
 */
#include "DialogAnswers.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>

#include <algorithm>

#include <gtest/gtest.h>

namespace {

// Two answerers would race for the same dialog.
int LiveAnswerers = 0;

std::string Text(const QString& text) {
    return text.toStdString();
}

SeenDialog Describe(QFileDialog& dialog) {
    SeenDialog seen;
    const bool folder = dialog.fileMode() == QFileDialog::Directory;
    seen.What = folder ? SeenDialog::Kind::FolderDialog : SeenDialog::Kind::FileDialog;
    seen.Title = Text(dialog.windowTitle());
    // InitialName stays empty when the dialog has no child edit of this name.
    if (const auto* edit = dialog.findChild<QLineEdit*>("fileNameEdit")) {
        seen.InitialName = Text(edit->text());
    }
    for (const QString& filter : dialog.nameFilters()) {
        seen.Filters.push_back(Text(filter));
    }
    seen.SelectedFilter = Text(dialog.selectedNameFilter());
    seen.ChecksExistence = dialog.fileMode() == QFileDialog::ExistingFile ||
                           dialog.fileMode() == QFileDialog::ExistingFiles;
    if (folder) {
        seen.Directory = Text(dialog.directory().absolutePath());
        seen.FoldersOnly = dialog.testOption(QFileDialog::ShowDirsOnly);
    }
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
    // Without the null check, a box with neither an Ok button nor a default one would compare null
    // with null and count as true.
    seen.OkIsDefault = ok != nullptr && box.defaultButton() == ok;
    seen.OkIsEscape = ok != nullptr && box.escapeButton() == ok;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QPoint offset = box.geometry().center() - screen->availableGeometry().center();
        // The length is |dx| + |dy|, so an offset of (1, 1) gives 2 and passes, while (2, 1) gives
        // 3 and does not.
        seen.Centred = offset.manhattanLength() <= 2;
    }
    return seen;
}

} // namespace

DialogAnswers::DialogAnswers() {
    // The count goes up even when the check fails, so the destructor's decrement always balances
    // it.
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
    // An empty path marks a cancel, so ChooseFile with an empty string does the same.
    pending_.push_back({SeenDialog::Kind::FileDialog, {}, {}});
}

void DialogAnswers::ChooseFolder(const std::string& path) {
    pending_.push_back({SeenDialog::Kind::FolderDialog, path, {}});
}

void DialogAnswers::CancelFolder() {
    pending_.push_back({SeenDialog::Kind::FolderDialog, {}, {}});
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
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible() ||
        std::find(answering_.begin(), answering_.end(), modal) != answering_.end()) {
        return;
    }
    // The answer runs from a posted event, not from this timer's slot: Qt does
    // not fire a timer inside its own slot, and an answer may open a nested
    // loop (the `before` step, a box of the dialog's own) that needs answering.
    std::function<void()> act;
    // File dialogs and message boxes are QDialogs too, so they must be tried before the general
    // case below.
    if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
        SeenDialog seen = Describe(*dialog);
        // On a mismatch the front entry stays: with a message box answer waiting, a file dialog is
        // recorded as unexpected and rejected, and the answer still serves the next message box.
        seen.Expected = !pending_.empty() && pending_.front().What == seen.What;
        Seen.push_back(seen);
        std::string path;
        if (seen.Expected) {
            path = pending_.front().Path;
            pending_.pop_front();
        }
        // The QPointer turns null if the dialog is destroyed before the posted event runs.
        act = [dialog = QPointer<QFileDialog>(dialog), path] {
            if (!dialog) {
                return;
            }
            auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
            if (!path.empty() && edit != nullptr) {
                edit->setText(QString::fromStdString(path));
                static_cast<QDialog*>(dialog.data())->accept(); // QFileDialog hides it
            } else {
                dialog->reject();
            }
        };
    } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        SeenDialog seen = Describe(*box);
        seen.Expected = !pending_.empty() && pending_.front().What == SeenDialog::Kind::MessageBox;
        Seen.push_back(seen);
        std::function<void()> before;
        if (seen.Expected) {
            before = std::move(pending_.front().Before);
            pending_.pop_front();
        }
        act = [box = QPointer<QMessageBox>(box), before] {
            if (before) {
                before();
            }
            // Checked only after the `before` step, which may itself have destroyed the box.
            if (!box) {
                return;
            }
            if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
                ok->click();
            } else {
                box->done(0);
            }
        };
    } else if (auto* other = qobject_cast<QDialog*>(modal)) {
        // Any other dialog is rejected without an entry in Seen and without using up an answer.
        act = [other = QPointer<QDialog>(other)] {
            if (other) {
                other->reject();
            }
        };
    } else {
        return;
    }
    answering_.push_back(modal);
    // With timer_ as the context object, a call still queued is dropped when the timer is
    // destroyed.
    QMetaObject::invokeMethod(
        &timer_,
        [this, modal, act] {
            act();
            // The pointer is only compared, since the widget may be gone by now. A dialog still
            // open after its answer counts as new on the next tick.
            answering_.erase(std::remove(answering_.begin(), answering_.end(), modal),
                             answering_.end());
        },
        Qt::QueuedConnection);
}
