// The quick JSON scan against nlohmann's own reading: for every text, the
// same events with the same arguments, each at the same line count, and
// the same verdict, whether the scan took the whole text or handed the rest
// to nlohmann.
#include "JsonScan.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

// Writes down each event with the line count it came at; says no to the
// event numbered `refuse`, as a reader that met a wrong value does.
struct Recorder {
    const std::int64_t* Lines = nullptr;
    std::size_t Refuse = static_cast<std::size_t>(-1);
    std::vector<std::string> Events;

    bool Note(const std::string& event) {
        Events.push_back(event + " @" + std::to_string(*Lines));
        return Events.size() - 1 != Refuse;
    }
    bool null() { return Note("null"); }
    bool boolean(bool v) { return Note(v ? "true" : "false"); }
    bool number_integer(std::int64_t v) { return Note("int " + std::to_string(v)); }
    bool number_unsigned(std::uint64_t v) { return Note("unsigned " + std::to_string(v)); }
    bool number_float(double, const std::string& s) { return Note("float " + s); }
    bool string(std::string& v) { return Note("string " + v); }
    bool binary(nlohmann::json::binary_t&) { return Note("binary"); }
    bool key(std::string& k) { return Note("key " + k); }
    bool start_object(std::size_t) { return Note("{"); }
    bool end_object() { return Note("}"); }
    bool start_array(std::size_t) { return Note("["); }
    bool end_array() { return Note("]"); }
    bool parse_error(std::size_t at, const std::string& token,
                     const nlohmann::detail::exception& e) {
        Note("error " + std::to_string(at) + " " + token + " " + e.what());
        return false;
    }
};

struct Reading {
    bool Read;
    std::vector<std::string> Events;
    std::int64_t Lines;
};

Reading ByNlohmann(const std::string& text, std::size_t refuse) {
    std::int64_t lines = 0;
    Recorder recorder{&lines, refuse, {}};
    const json_scan::CountingIterator first(text.data(), &lines);
    const json_scan::CountingIterator last(text.data() + text.size(), &lines);
    const bool read = nlohmann::json::sax_parse(first, last, &recorder);
    return {read, recorder.Events, lines};
}

Reading ByScan(const std::string& text, std::size_t refuse) {
    std::int64_t lines = 0;
    Recorder recorder{&lines, refuse, {}};
    const bool read = json_scan::Parse(text, lines, recorder);
    return {read, recorder.Events, lines};
}

TEST(JsonScan, GivesNlohmannsEventsAtNlohmannsLinesForEveryText) {
    const std::vector<std::string> texts = {
        // What the exports write, a document and a line.
        "{\"version\":1,\"size\":60,\"sections\":[\n{\"index\":0,\"entries\":[\n"
        "{\"index\":0,\"code_a\":18,\"value\":84082233,\"decimal\":\"12.345\",\"name\":null},\n"
        "{\"index\":1,\"name\":\"Corvan 1.6 GL\"}\n]}\n]}\n",
        "{\"section\":0,\"index\":0,\"value\":4294967295,\"decimal\":\"0.000\",\"name\":null}\r",
        // Space, literals, empty and nested containers, numbers at line ends.
        " \t{ \"a\" : [ ] , \"b\" : { } , \"c\" : [ true , false , null ] }\n\n",
        "[1,\n2\n,3\n]",
        "[0,18446744073709551615]",
        "{\"k\":7}\n",
        // UTF-8 in texts, well formed and not.
        "[\"caf\xC3\xA9\",\"\xE2\x82\xAC\",\"\xF0\x9F\x9A\x97\"]",
        "[\"\xC3\"]",
        "[\"\xED\xA0\x80\"]",
        "[\"\xC0\xAF\"]",
        // What the scan leaves to nlohmann part way.
        "{\"index\":1,\"name\":\"say \\\"hi\\\"\",\"value\":3}",
        "{\"index\":1,\"decimal\":\"12\\u002e5\"}",
        "{\"index\":-1}",
        "{\"index\":1.5,\"value\":2}",
        "{\"index\":1e3}",
        "{\"index\":01}",
        "[18446744073709551616]",
        "[123456789012345678901234]",
        "{\"a\":1,}",
        "{\"a\" 1}",
        "{\"a\":1} x",
        "{\"a\":tru}",
        "{\"a\":nulls}",
        "{\"a\":1}{\"b\":2}",
        "[1 2]",
        "{\"a\":\"line\nbreak\"}",
        "{\"a\":1",
        "\xEF\xBB\xBF{\"a\":1}",
        "",
        "   ",
        "{'a':1}",
        "{\"a\":[1,{\"b\":[2,3]},\"x\"],\"c\":\"y\"}\n{",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const Reading expected = ByNlohmann(text, static_cast<std::size_t>(-1));
        const Reading got = ByScan(text, static_cast<std::size_t>(-1));
        EXPECT_EQ(got.Read, expected.Read);
        EXPECT_EQ(got.Events, expected.Events);
        // A handler that stops at any event stops both at the same place.
        for (std::size_t refuse = 0; refuse < expected.Events.size(); ++refuse) {
            const Reading stopped = ByNlohmann(text, refuse);
            const Reading scanned = ByScan(text, refuse);
            EXPECT_EQ(scanned.Read, stopped.Read) << "refused event " << refuse;
            EXPECT_EQ(scanned.Events, stopped.Events) << "refused event " << refuse;
        }
    }
}

} // namespace
