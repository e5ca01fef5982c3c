// The forms layer on Qt 6 Widgets.
#include "Forms.h"

#include "SysUtils.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFontDatabase>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QWidget>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace vcl {

namespace {

// Texts are 8-bit in the system's code page, as the core's file names are.
QString ToQt(std::string_view text) {
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

std::string FromQt(const QString& text) {
    return text.toLocal8Bit().toStdString();
}

QRect ToQt(const TBounds& bounds) {
    return {bounds.Left, bounds.Top, bounds.Width, bounds.Height};
}

Qt::Alignment ToQt(TAlignment alignment) {
    switch (alignment) {
    case TAlignment::RightJustify:
        return Qt::AlignRight | Qt::AlignVCenter;
    case TAlignment::Center:
        return Qt::AlignHCenter | Qt::AlignVCenter;
    case TAlignment::LeftJustify:
        break;
    }
    return Qt::AlignLeft | Qt::AlignVCenter;
}

QRect CentredOnScreen(const QSize& size, const QScreen* screen) {
    if (screen == nullptr) {
        return {QPoint(0, 0), size};
    }
    return QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size, screen->availableGeometry());
}

// "All Files|*.*" becomes "All Files (*)": on Windows "*.*" lists every file,
// here it would list only names with a dot.
QStringList ToQtFilters(std::string_view filter) {
    QStringList parts = ToQt(filter).split(u'|');
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns = parts[i + 1].split(u';', Qt::SkipEmptyParts);
        for (QString& pattern : patterns) {
            pattern = pattern.trimmed();
            if (pattern == u"*.*") {
                pattern = QStringLiteral("*");
            }
        }
        filters << parts[i] + QStringLiteral(" (") + patterns.join(u' ') + u')';
    }
    return filters;
}

// Qt aborts the program when the default platform finds no display: say so
// plainly instead.
bool DisplayAvailable() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform != nullptr && *platform != '\0') {
        return true;
    }
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

class FormWindow : public QWidget {
  public:
    std::function<void()> OnCloseRequest;

  protected:
    void closeEvent(QCloseEvent* event) override {
        QWidget::closeEvent(event);
        if (event->isAccepted() && OnCloseRequest) {
            OnCloseRequest();
        }
    }
};

class CentredMessageBox : public QMessageBox {
  protected:
    // The box settles its size when shown; centre it after that.
    void showEvent(QShowEvent* event) override {
        QMessageBox::showEvent(event);
        setGeometry(CentredOnScreen(size(), QGuiApplication::primaryScreen()));
    }
};

} // namespace

// --- Application -------------------------------------------------------------

struct TApplication::Impl {
    std::string ExecutablePath;
    int Argc = 1;
    std::array<char*, 2> Argv{};
    std::unique_ptr<QApplication> App;
};

namespace {
TApplication TheApplication;
} // namespace

TApplication* const Application = &TheApplication;

TApplicationScope TApplication::Initialize() {
    if (impl_) {
        return TApplicationScope(false);
    }
    if (!DisplayAvailable()) {
        std::fputs("This program shows a window, but there is no display: DISPLAY and "
                   "WAYLAND_DISPLAY are not set.\n"
                   "Start it from a desktop session, or use tolvane-extract on the command "
                   "line.\n",
                   stderr);
        return TApplicationScope(false);
    }
    auto impl = std::make_unique<Impl>();
    impl->ExecutablePath = vcl::ExecutablePath();
    title_ = TitleFromExecutablePath(impl->ExecutablePath);
    // The program takes no command line: Qt sees only the program's name.
    impl->Argv[0] = title_.data();
    impl->App = std::make_unique<QApplication>(impl->Argc, impl->Argv.data());
    QApplication::setApplicationName(ToQt(title_));
    // Closing the main form ends the loop, not the last window to close.
    QApplication::setQuitOnLastWindowClosed(false);
    impl_ = std::move(impl);
    return TApplicationScope(true);
}

void TApplication::Run() {
    if (!impl_ || forms_.empty()) {
        return;
    }
    forms_.front()->Show();
    if (terminated_) {
        // Asked to end before the loop started: let the window appear, then end.
        QCoreApplication::processEvents();
    } else {
        QApplication::exec();
    }
    DestroyForms();
}

void TApplication::Terminate() {
    if (!impl_) {
        return;
    }
    terminated_ = true;
    QMetaObject::invokeMethod(
        impl_->App.get(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

void TApplication::SetIcon(std::string_view resource) {
    if (impl_) {
        QApplication::setWindowIcon(QIcon(ToQt(resource)));
    }
}

void TApplication::ShowException(const std::exception& error) {
    if (!impl_) {
        std::fprintf(stderr, "%s\n", error.what());
        return;
    }
    CentredMessageBox box;
    box.setIcon(QMessageBox::Critical);
    box.setWindowTitle(ToQt(title_));
    box.setTextFormat(Qt::PlainText);
    box.setText(ToQt(error.what()));
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

void TApplication::AfterHandler() {
    // Nothing to do here on Qt.
}

void TApplication::Finalize() {
    DestroyForms();
    // After the toolkit: Qt keeps a pointer into the title until it ends.
    impl_.reset();
    title_.clear();
    terminated_ = false;
}

// --- Form --------------------------------------------------------------------

struct TForm::Impl {
    std::unique_ptr<FormWindow> Window;
    TPosition Position = TPosition::Designed;
    std::vector<std::pair<int, QWidget*>> TabOrder;
};

TForm::TForm(const TFormSettings& settings) : impl_(std::make_unique<Impl>()) {
    impl_->Window = std::make_unique<FormWindow>();
    FormWindow& window = *impl_->Window;
    window.setObjectName(ToQt(settings.Name));
    window.setWindowTitle(ToQt(settings.Caption));
    impl_->Position = settings.Position;

    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    const QString family = ToQt(settings.FontName);
    if (!family.isEmpty() && QFontDatabase::families().contains(family, Qt::CaseInsensitive)) {
        font = QFont(family);
    }
    if (settings.FontHeight < 0) {
        font.setPixelSize(-settings.FontHeight);
    }
    window.setFont(font);

    if (settings.BorderStyle == TFormBorderStyle::Dialog) {
        // A caption with the system menu and the close box only, no resizing,
        // and a dialog's window type. Openbox keeps a minimise box whatever
        // the hints say, and draws the maximise box that lies between it and
        // the label disabled: a click on it does nothing.
        window.setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint |
                              Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                              Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
        window.setFixedSize(settings.Bounds.Width, settings.Bounds.Height);
    } else {
        window.resize(settings.Bounds.Width, settings.Bounds.Height);
    }
    window.move(settings.Bounds.Left, settings.Bounds.Top);

    window.OnCloseRequest = [this] {
        if (Application->MainForm() == this) {
            Application->Terminate();
        }
    };
}

TForm::~TForm() = default;

std::string TForm::Caption() const {
    return FromQt(impl_->Window->windowTitle());
}

void TForm::Show() {
    FormWindow& window = *impl_->Window;
    auto& order = impl_->TabOrder;
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 1; i < order.size(); ++i) {
        QWidget::setTabOrder(order[i - 1].second, order[i].second);
    }
    if (impl_->Position == TPosition::ScreenCenter) {
        const QScreen* screen = window.screen();
        // The client area, not the frame, whose size the window system adds.
        window.setGeometry(CentredOnScreen(window.size(), screen));
    }
    window.show();
}

// --- Button ------------------------------------------------------------------

struct TButton::Impl {
    QPointer<QPushButton> Widget;
    QMetaObject::Connection Clicked;
};

TButton::TButton(TForm& owner, const TButtonSettings& settings) : impl_(std::make_unique<Impl>()) {
    // Owned by the form's window, as Qt's children are.
    auto* button = new QPushButton(ToQt(settings.Caption), owner.Native().Window.get());
    button->setObjectName(ToQt(settings.Name));
    button->setGeometry(ToQt(settings.Bounds));
    button->setEnabled(settings.Enabled);
    button->setAutoDefault(false);
    impl_->Widget = button;
    impl_->Clicked = QObject::connect(button, &QPushButton::clicked, button,
                                      [this] { Application->RunHandler(OnClick); });
    owner.Native().TabOrder.emplace_back(settings.TabOrder, button);
}

TButton::~TButton() {
    QObject::disconnect(impl_->Clicked);
}

std::string TButton::Caption() const {
    return impl_->Widget ? FromQt(impl_->Widget->text()) : std::string();
}

void TButton::SetCaption(std::string_view caption) {
    if (!impl_->Widget) {
        return;
    }
    const QString text = ToQt(caption);
    if (impl_->Widget->text() != text) {
        impl_->Widget->setText(text);
        // Painted now: a long handler must show its "Doing" while it runs.
        impl_->Widget->repaint();
    }
}

bool TButton::Enabled() const {
    return impl_->Widget && impl_->Widget->isEnabled();
}

void TButton::SetEnabled(bool enabled) {
    if (impl_->Widget && impl_->Widget->isEnabled() != enabled) {
        impl_->Widget->setEnabled(enabled);
        impl_->Widget->repaint();
    }
}

void TButton::SetFocus() {
    if (impl_->Widget) {
        impl_->Widget->setFocus(Qt::OtherFocusReason);
    }
}

// --- Label -------------------------------------------------------------------

struct TLabel::Impl {
    QPointer<QLabel> Widget;
    bool AutoSize = true;
    TEllipsisPosition Ellipsis = TEllipsisPosition::None;
    QString Caption; // the whole caption; the widget may show less of it
};

TLabel::TLabel(TForm& owner, const TLabelSettings& settings) : impl_(std::make_unique<Impl>()) {
    auto* label = new QLabel(owner.Native().Window.get());
    label->setObjectName(ToQt(settings.Name));
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(ToQt(settings.Alignment));
    label->setGeometry(ToQt(settings.Bounds));
    impl_->Widget = label;
    impl_->AutoSize = settings.AutoSize;
    // A label that grows to its caption has nothing to elide.
    impl_->Ellipsis = settings.AutoSize ? TEllipsisPosition::None : settings.EllipsisPosition;
    SetCaption(settings.Caption);
}

TLabel::~TLabel() = default;

std::string TLabel::Caption() const {
    return impl_->Widget ? FromQt(impl_->Caption) : std::string();
}

void TLabel::SetCaption(std::string_view caption) {
    QLabel* label = impl_->Widget;
    if (label == nullptr) {
        return;
    }
    impl_->Caption = ToQt(caption);
    QString shown = impl_->Caption;
    if (impl_->Ellipsis == TEllipsisPosition::Middle) {
        shown = label->fontMetrics().elidedText(impl_->Caption, Qt::ElideMiddle,
                                                label->contentsRect().width());
    }
    label->setText(shown);
    // A tooltip only where the label cannot show it all.
    label->setToolTip(shown == impl_->Caption ? QString() : impl_->Caption);
    if (impl_->AutoSize) {
        label->adjustSize();
    }
    label->repaint();
}

// --- Open dialog and message box ---------------------------------------------

TOpenDialog::TOpenDialog(TForm& owner, const TOpenDialogSettings& settings)
    : Filter(settings.Filter), owner_(owner) {}

bool TOpenDialog::Execute() {
    // Qt picks the platform's native dialog where there is one, and its own
    // where the platform has none (as on the offscreen platform).
    QFileDialog dialog(owner_.Native().Window.get(), ToQt(Title));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // AnyFile: a typed name of a missing file comes back like any other.
    dialog.setFileMode(QFileDialog::AnyFile);
    const QStringList filters = ToQtFilters(Filter);
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
        dialog.selectNameFilter(filters.front());
    }
    dialog.selectFile(ToQt(FileName));
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) {
        return false;
    }
    FileName = FromQt(chosen.front());
    return true;
}

TFolderDialog::TFolderDialog(TForm& owner, const TFolderDialogSettings&) : owner_(owner) {}

bool TFolderDialog::Execute() {
    QFileDialog dialog(owner_.Native().Window.get(), ToQt(Title), ToQt(Folder));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty() || chosen.front().isEmpty()) {
        return false;
    }
    Folder = FromQt(chosen.front());
    return true;
}

void ShowMessage(std::string_view text) {
    if (QApplication::instance() == nullptr) {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
        return;
    }
    CentredMessageBox box;
    box.setIcon(QMessageBox::NoIcon);
    box.setWindowTitle(ToQt(Application->Title()));
    // Plain text: a "&" in a path is shown, and "<" starts no markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(ToQt(text));
    box.setStandardButtons(QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    box.exec();
}

} // namespace vcl
