// The files a run reads, which it must never replace: a database, body list
// or edit file that is also one of the run's own output files (by another
// spelling, through a link or as a hard link) would be lost to the run.
#pragma once

#include "SysUtils.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

class RunInputs {
  public:
    // `what` is how the message calls it: "database", "body list", "edit
    // file". A path that names no file (standard input's "-", say) is
    // passed over: no output can be it.
    void Add(const std::string& path, std::string_view what);
    // Standard input, when it reads a file ("< FILE"), named "standard
    // input" as the loading messages name it.
    void AddStandardInput(std::string_view what);

    [[nodiscard]] bool Empty() const { return inputs_.empty(); }

    // "OUTPUT would replace the WHAT INPUT" when the file at `output` is one
    // of the inputs, both paths as given; empty when it is none of them or
    // nothing is there.
    [[nodiscard]] std::string Replaced(const std::string& output) const;

    // Replaced() of each of `names` in `folder` (which ends in a separator
    // or is empty), in their order: the first message, or empty. A name the
    // folder does not hold is no input, so the folder is listed once where
    // that can be told, rather than every name looked up.
    [[nodiscard]] std::string ReplacedIn(const std::string& folder,
                                         std::span<const std::string> names) const;

  private:
    struct Input {
        std::string Path;
        std::string What;
        vcl::FileId Id;
    };
    std::vector<Input> inputs_;
};
