/*
 * Copies argv into owned strings and builds a null-terminated pointer array over them.
 */
#include "Arguments.h"

namespace vcl {

ProgramArguments::ProgramArguments(int argc, char** argv) {
    for (int i = 0; i < argc; ++i) {
        words_.emplace_back(argv[i]);
    }
    // Runs after words_ is full, since growth could move the strings.
    for (const std::string& word : words_) {
        pointers_.push_back(word.c_str());
    }
    pointers_.push_back(nullptr);
}

} // namespace vcl
