// The part of the forms layer that is the same on every toolkit: the
// application's title and its list of forms.
#include "Forms.h"

#include <cctype>
#include <utility>

namespace vcl {

std::string TitleFromExecutablePath(std::string_view path) {
    const std::size_t slash = path.find_last_of("/\\");
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    name = name.substr(0, name.find('.'));
    std::string title(name);
    for (std::size_t i = 1; i < title.size(); ++i) {
        title[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(title[i])));
    }
    return title;
}

void TApplication::AddForm(std::unique_ptr<TForm> form) {
    TForm& added = *form;
    forms_.push_back(std::move(form));
    if (added.OnCreate) {
        RunHandler(added.OnCreate);
    }
}

void TApplication::RunHandler(const TNotifyEvent& handler) {
    // A modal dialog of a handler runs a nested loop; a click that still gets
    // through there must not start a second handler.
    if (!handler || inHandler_) {
        return;
    }
    const bool outer = impl_ != nullptr;
    inHandler_ = outer;
    try {
        handler();
    } catch (const std::exception& error) {
        ShowException(error);
    }
    if (outer) {
        AfterHandler();
        inHandler_ = false;
    }
}

TForm* TApplication::MainForm() const {
    return forms_.empty() ? nullptr : forms_.front().get();
}

bool TApplication::Terminated() const {
    return terminated_;
}

void TApplication::DestroyForms() {
    while (!forms_.empty()) {
        std::unique_ptr<TForm> form = std::move(forms_.back());
        forms_.pop_back();
        if (form->OnDestroy) {
            RunHandler(form->OnDestroy);
        }
    }
}

std::string TApplication::Title() const {
    return impl_ ? title_ : std::string();
}

TApplicationScope::TApplicationScope(TApplicationScope&& other) noexcept
    : active_(std::exchange(other.active_, false)) {}

TApplicationScope::~TApplicationScope() {
    if (active_) {
        Application->Finalize();
    }
}

} // namespace vcl
