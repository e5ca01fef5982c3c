// A quick way through the JSON that the exports write: plain keys, whole
// numbers of at least 0, texts without escapes, literals, objects and
// arrays. It gives a handler the very events, with the same line count at
// each, that nlohmann::json::sax_parse gives; at anything else (an escape, a
// fraction, a minus, a syntax error) it stops and says so, and the caller
// lets nlohmann read the text again, passing over the events already given
// (ReplayJson), so that what reads and what each failure says stay
// nlohmann's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace json_scan {

// Counts the line ends that the JSON reader has passed, so that each object
// and field can be named by the line it stands on.
class CountingIterator {
  public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIterator(const char* at, std::int64_t* lines) : at_(at), lines_(lines) {}
    reference operator*() const { return *at_; }
    CountingIterator& operator++() {
        if (*at_ == '\n') {
            ++*lines_;
        }
        ++at_;
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const CountingIterator& other) const { return at_ == other.at_; }
    bool operator!=(const CountingIterator& other) const { return at_ != other.at_; }

  private:
    const char* at_;
    std::int64_t* lines_;
};

enum class Outcome {
    Done,    // the text was one value, and every event went to the handler
    Stopped, // the handler said no to an event
    Unsure,  // left to nlohmann: `events` were given so far
};

namespace detail {

inline bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The length of the well-formed UTF-8 sequence at `at`, as nlohmann's lexer
// takes it; 0 for one it refuses.
inline std::size_t Utf8Length(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) {
        return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
    };
    const auto within = [&](std::size_t i, unsigned low, unsigned high) {
        return byte(i) >= low && byte(i) <= high;
    };
    const unsigned lead = byte(at);
    if (lead >= 0xC2 && lead <= 0xDF) {
        return within(at + 1, 0x80, 0xBF) ? 2 : 0;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned high = lead == 0xED ? 0x9F : 0xBF;
        return within(at + 1, low, high) && within(at + 2, 0x80, 0xBF) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const unsigned low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
        return within(at + 1, low, high) && within(at + 2, 0x80, 0xBF) && within(at + 3, 0x80, 0xBF)
                   ? 4
                   : 0;
    }
    return 0;
}

template <class Handler> class Scanner {
  public:
    Scanner(std::string_view text, std::int64_t& lines, Handler& handler)
        : text_(text), lines_(lines), handler_(handler) {}

    Outcome Run() {
        SkipSpace();
        const Step value = Value();
        if (value != Step::Go) {
            return value == Step::Stop ? Outcome::Stopped : Outcome::Unsure;
        }
        SkipSpace();
        return at_ == text_.size() ? Outcome::Done : Outcome::Unsure;
    }

    std::size_t Events() const { return events_; }

  private:
    enum class Step { Go, Stop, Unsure };

    // One event given: whether the handler took it.
    Step Gave(bool taken) {
        ++events_;
        return taken ? Step::Go : Step::Stop;
    }

    void SkipSpace() {
        while (at_ < text_.size() && IsSpace(text_[at_])) {
            lines_ += text_[at_] == '\n';
            ++at_;
        }
    }

    // A text from its opening quote into `into`, the quotes dropped.
    bool Text(std::string& into) {
        const std::size_t start = ++at_;
        while (at_ < text_.size()) {
            const auto c = static_cast<unsigned char>(text_[at_]);
            if (c == '"') {
                into.assign(text_.substr(start, at_ - start));
                ++at_;
                return true;
            }
            if (c == '\\' || c < 0x20) {
                return false;
            }
            if (c < 0x80) {
                ++at_;
                continue;
            }
            const std::size_t length = Utf8Length(text_, at_);
            if (length == 0) {
                return false;
            }
            at_ += length;
        }
        return false;
    }

    Step Value() {
        if (at_ >= text_.size()) {
            return Step::Unsure;
        }
        const char c = text_[at_];
        if (c == '{') {
            return Object();
        }
        if (c == '[') {
            return Array();
        }
        if (c == '"') {
            if (!Text(textBuffer_)) {
                return Step::Unsure;
            }
            return Gave(handler_.string(textBuffer_));
        }
        if (c >= '0' && c <= '9') {
            return Number();
        }
        for (const auto& [word, kind] :
             {std::pair<std::string_view, int>{"null", 0}, {"true", 1}, {"false", 2}}) {
            if (text_.substr(at_, word.size()) == word) {
                at_ += word.size();
                return Gave(kind == 0 ? handler_.null() : handler_.boolean(kind == 1));
            }
        }
        return Step::Unsure;
    }

    Step Number() {
        // Up to 19 digits always fit 64 bits; nlohmann reads one character
        // past a number, so a line end right after it is counted first.
        const std::size_t start = at_;
        std::uint64_t value = 0;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
            value = value * 10 + static_cast<std::uint64_t>(text_[at_] - '0');
            ++at_;
        }
        const std::size_t digits = at_ - start;
        if (digits > 19 || (text_[start] == '0' && digits > 1)) {
            return Step::Unsure;
        }
        if (at_ < text_.size()) {
            const char next = text_[at_];
            if (next == '.' || next == 'e' || next == 'E') {
                return Step::Unsure;
            }
            if (next == '\n') {
                ++lines_;
                ++at_;
            }
        }
        return Gave(handler_.number_unsigned(value));
    }

    Step Object() {
        ++at_;
        if (const Step s = Gave(handler_.start_object(static_cast<std::size_t>(-1)));
            s != Step::Go) {
            return s;
        }
        SkipSpace();
        const auto end = [this] { return handler_.end_object(); };
        if (const auto closed = Closed('}', end)) {
            return *closed;
        }
        for (;;) {
            if (at_ >= text_.size() || text_[at_] != '"' || !Text(key_)) {
                return Step::Unsure;
            }
            if (const Step s = Gave(handler_.key(key_)); s != Step::Go) {
                return s;
            }
            SkipSpace();
            if (at_ >= text_.size() || text_[at_] != ':') {
                return Step::Unsure;
            }
            ++at_;
            SkipSpace();
            if (const Step s = Value(); s != Step::Go) {
                return s;
            }
            if (const auto after = AfterItem('}', end)) {
                return *after;
            }
        }
    }

    Step Array() {
        ++at_;
        if (const Step s = Gave(handler_.start_array(static_cast<std::size_t>(-1)));
            s != Step::Go) {
            return s;
        }
        SkipSpace();
        const auto end = [this] { return handler_.end_array(); };
        if (const auto closed = Closed(']', end)) {
            return *closed;
        }
        for (;;) {
            if (const Step s = Value(); s != Step::Go) {
                return s;
            }
            if (const auto after = AfterItem(']', end)) {
                return *after;
            }
        }
    }

    // At `close` the container ends, through `end`: that event's step;
    // none elsewhere.
    template <class End> std::optional<Step> Closed(char close, End end) {
        if (at_ < text_.size() && text_[at_] == close) {
            ++at_;
            return Gave(end());
        }
        return std::nullopt;
    }

    // After a member or an element: a comma leads to the next (none), the
    // container's `close` ends it, anything else is past the quick scan.
    template <class End> std::optional<Step> AfterItem(char close, End end) {
        SkipSpace();
        if (at_ < text_.size() && text_[at_] == ',') {
            ++at_;
            SkipSpace();
            return std::nullopt;
        }
        if (const auto closed = Closed(close, end)) {
            return closed;
        }
        return Step::Unsure;
    }

    std::string_view text_;
    std::int64_t& lines_;
    Handler& handler_;
    std::size_t at_ = 0;
    std::size_t events_ = 0;
    // Kept from value to value, so that their room is kept too.
    std::string key_;
    std::string textBuffer_;
};

// Passes the first `skip` events over, then hands the rest on.
template <class Handler> struct Skipping {
    Handler& To;
    std::size_t Skip;

    bool Pass() { return Skip == 0 || (--Skip, false); }
    bool null() { return Pass() ? To.null() : true; }
    bool boolean(bool v) { return Pass() ? To.boolean(v) : true; }
    bool number_integer(std::int64_t v) { return Pass() ? To.number_integer(v) : true; }
    bool number_unsigned(std::uint64_t v) { return Pass() ? To.number_unsigned(v) : true; }
    bool number_float(double v, const std::string& s) {
        return Pass() ? To.number_float(v, s) : true;
    }
    bool string(std::string& v) { return Pass() ? To.string(v) : true; }
    bool binary(nlohmann::json::binary_t& v) { return Pass() ? To.binary(v) : true; }
    bool key(std::string& v) { return Pass() ? To.key(v) : true; }
    bool start_object(std::size_t n) { return Pass() ? To.start_object(n) : true; }
    bool end_object() { return Pass() ? To.end_object() : true; }
    bool start_array(std::size_t n) { return Pass() ? To.start_array(n) : true; }
    bool end_array() { return Pass() ? To.end_array() : true; }
    bool parse_error(std::size_t at, const std::string& token,
                     const nlohmann::detail::exception& e) {
        return To.parse_error(at, token, e);
    }
};

} // namespace detail

// `text` given to `handler` as sax_parse gives it, `lines` counting the line
// ends passed so far (it starts where the caller set it).
template <class Handler>
Outcome Scan(std::string_view text, std::int64_t& lines, Handler& handler, std::size_t& events) {
    detail::Scanner<Handler> scanner(text, lines, handler);
    const Outcome outcome = scanner.Run();
    events = scanner.Events();
    return outcome;
}

// After Scan was unsure: `text` read by nlohmann from its start, through
// `first` and `last` (iterators that count lines as nlohmann reads), the
// first `events` events passed over. What sax_parse returns.
template <class Handler, class Iterator>
bool Replay(Iterator first, Iterator last, Handler& handler, std::size_t events) {
    detail::Skipping<Handler> skipping{handler, events};
    return nlohmann::json::sax_parse(first, last, &skipping);
}

// `text` given to `handler` as sax_parse gives it, `lines` counting from
// where it stands: by the quick scan, and where it is unsure, by nlohmann.
template <class Handler> bool Parse(std::string_view text, std::int64_t& lines, Handler& handler) {
    const std::int64_t before = lines;
    std::size_t events = 0;
    switch (Scan(text, lines, handler, events)) {
    case Outcome::Done:
        return true;
    case Outcome::Stopped:
        return false;
    case Outcome::Unsure:
        break;
    }
    lines = before;
    const CountingIterator first(text.data(), &lines);
    const CountingIterator last(text.data() + text.size(), &lines);
    return Replay(first, last, handler, events);
}

} // namespace json_scan
