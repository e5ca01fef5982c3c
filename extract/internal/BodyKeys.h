// The keys of a body list's text, found by a scan that shares its stretches
// between the build's threads: what BodyIndexBuild.cpp groups and places.
#pragma once

#include "internal/BodyIndex.h"

#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

class Crew;

namespace body_keys {

using Slot = BodyIndex::Slot;

// The keys found in one stretch of the text, in its order: as many as its
// room holds, which is reserved for a usual list, and the rest behind.
class KeyList {
  public:
    KeyList(Slot* room, std::size_t capacity) : room_(room), capacity_(capacity) {}
    explicit KeyList(std::vector<Slot> keys) : more_(std::move(keys)) {}

    void Add(const Slot& key) {
        if (size_ < capacity_) {
            room_[size_++] = key;
        } else {
            more_.push_back(key);
        }
    }
    [[nodiscard]] std::size_t Size() const { return size_ + more_.size(); }
    template <class Each> void ForEach(Each each) const {
        for (std::size_t i = 0; i < size_; ++i) {
            each(room_[i]);
        }
        for (const Slot& key : more_) {
            each(key);
        }
    }

  private:
    Slot* room_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
    std::vector<Slot> more_;
};

// A text at least this long is looked through by several threads, each a
// stretch of it, and its index built by them; below, starting them costs
// more than it saves.
inline constexpr std::size_t ParallelScanBytes = 512 * 1024;

// The keys the scan found, a list a stretch, in rooms of one block that
// leaves as much room again behind them for their records by region.
struct FoundKeys {
    std::unique_ptr<Slot[]> Block;
    std::vector<KeyList> Lists;
    std::size_t Reserved = 0; // records that the lists' rooms hold in all

    [[nodiscard]] std::size_t Count() const {
        std::size_t count = 0;
        for (const KeyList& list : Lists) {
            count += list.Size();
        }
        return count;
    }
};

// The keys of `text` and their names, on the crew's threads for a long text.
FoundKeys FindKeys(std::string_view text, Crew& crew);

} // namespace body_keys
