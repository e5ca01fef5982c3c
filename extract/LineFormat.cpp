/*
 * Names a section's file from its index, and builds single lines in a string with the extraction's
 * own line writer.
 */
#include "LineFormat.h"

std::string SectionFileName(std::int32_t k, std::string_view extension) {
    std::string name = std::to_string(k);
    if (name.size() < 2) {
        name.insert(0, 2 - name.size(), '0');
    }
    name.append(extension);
    return name;
}

void AppendLine(std::string& out, const Entry& entry, std::optional<std::string_view> name) {
    using namespace line_format;
    // The name goes through the same writer, from a copy with a block to read.
    std::string source(name ? *name : std::string_view{});
    const std::size_t length = name ? source.size() : FallbackLength;
    // PutLine reads a whole NameBlock even for a short name: 5 bytes are padded to 64, while
    // `length` stays 5.
    source.resize(std::max(source.size(), NameBlock));
    const std::size_t start = out.size();
    out.resize(start + MaxLineLength(length));
    char* end = PutLine(out.data() + start, entry, source.data(), length, name.has_value());
    out.resize(static_cast<std::size_t>(end - out.data()));
}
