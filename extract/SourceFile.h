// The used-car database: its loading, and the reading of its section table.
#pragma once

#include "ByteReader.h"
#include "HeldFile.h"
#include "Words.h"

#include <compare>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string>
#include <variant>
#include <vector>

struct Entry {
    std::uint16_t CodeA = 0;
    std::uint16_t CodeB = 0;
    std::uint32_t Value = 0;
};

struct Section {
    std::int32_t Index = 0;
    std::int32_t Start = 0;           // S = T[k]
    std::int64_t Length = 0;          // L = T[k + 1] - S; may be zero or negative
    std::int16_t EntryAreaOffset = 0; // E, counted from S
    std::int64_t FirstEntry = 0;      // S + E
    std::int64_t EntryCount = 0;      // max(1, ceil((L - E) / 8))
};

enum class DamageKind { TableEntry, EntryAreaOffset, Entry };

struct Damage {
    std::int32_t Section = 0;
    DamageKind What = DamageKind::TableEntry;
    std::int64_t Offset = 0; // where the field that lies outside would begin
};

// "Damaged database - section K lies outside the file (WHAT at offset N)".
std::string DamageMessage(const Damage& damage);

class SectionTable;

// The sections of a table in order, each made when it is asked for.
class SectionSequence {
  public:
    // Random access, as over an array of sections; each is a value.
    class Iterator {
      public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = Section;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = Section;

        Iterator() = default;
        Iterator(const SectionTable* table, std::int32_t k) : table_(table), k_(k) {}
        Section operator*() const;
        Section operator[](difference_type n) const { return *(*this + n); }
        Iterator& operator++() { return *this += 1; }
        Iterator& operator--() { return *this -= 1; }
        Iterator operator++(int) {
            const Iterator was = *this;
            ++*this;
            return was;
        }
        Iterator operator--(int) {
            const Iterator was = *this;
            --*this;
            return was;
        }
        Iterator& operator+=(difference_type n) {
            k_ = static_cast<std::int32_t>(k_ + n);
            return *this;
        }
        Iterator& operator-=(difference_type n) { return *this += -n; }
        friend Iterator operator+(Iterator it, difference_type n) { return it += n; }
        friend Iterator operator+(difference_type n, Iterator it) { return it += n; }
        friend Iterator operator-(Iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const Iterator& a, const Iterator& b) {
            return difference_type{a.k_} - b.k_;
        }
        bool operator==(const Iterator& other) const { return k_ == other.k_; }
        auto operator<=>(const Iterator& other) const { return k_ <=> other.k_; }

      private:
        const SectionTable* table_ = nullptr;
        std::int32_t k_ = 0;
    };

    explicit SectionSequence(const SectionTable* table) : table_(table) {}
    Iterator begin() const { return {table_, 0}; }
    Iterator end() const;
    std::size_t size() const;
    Section operator[](std::size_t k) const;

  private:
    const SectionTable* table_;
};

// The sections of a database every one of whose entries lies inside its
// bytes. It only refers to the bytes, which must outlive it. A section is
// worked out again from the table whenever it is asked for, which cannot
// fail once the check has passed: so a table of millions of tiny sections
// costs no memory beside the database.
class SectionTable {
  public:
    SectionSequence Sections() const { return SectionSequence(this); }
    std::int32_t SectionCount() const { return count_; }
    Section SectionAt(std::int32_t k) const;
    std::int64_t EntryCount() const { return entries_; } // of all sections
    std::int64_t Size() const { return static_cast<std::int64_t>(bytes_.size()); }

    // The entry at `offset`, which is that of an entry of one of the
    // sections: the check has shown it to lie inside, so it is not checked
    // again. Here, so that the loops over entries can inline it.
    Entry EntryAt(std::int64_t offset) const {
        const std::uint64_t word = LoadWord(reinterpret_cast<const char*>(bytes_.data() + offset));
        return {static_cast<std::uint16_t>(word), static_cast<std::uint16_t>(word >> 16),
                static_cast<std::uint32_t>(word >> 32)};
    }

  private:
    friend class TableBuilder;
    explicit SectionTable(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::span<const std::uint8_t> bytes_;
    std::int32_t count_ = 0;
    std::int64_t entries_ = 0;
};

inline Section SectionSequence::Iterator::operator*() const {
    return table_->SectionAt(k_);
}
inline SectionSequence::Iterator SectionSequence::end() const {
    return {table_, table_->SectionCount()};
}
inline std::size_t SectionSequence::size() const {
    return static_cast<std::size_t>(table_->SectionCount());
}
inline Section SectionSequence::operator[](std::size_t k) const {
    return table_->SectionAt(static_cast<std::int32_t>(k));
}

// The outcome of the check: the first field that the reading would find
// outside the data, or the whole table.
class [[nodiscard]] CheckedTable {
  public:
    explicit CheckedTable(Damage damage) : outcome_(damage) {}
    explicit CheckedTable(SectionTable table) : outcome_(std::move(table)) {}

    // Null when the table is sound.
    const Damage* Damaged() const { return std::get_if<Damage>(&outcome_); }
    // Null when the database is damaged.
    const SectionTable* Table() const { return std::get_if<SectionTable>(&outcome_); }

  private:
    std::variant<Damage, SectionTable> outcome_;
};

// Reads and checks the whole section table of the database `bytes` before
// anything is written, so that nothing after it has a failure to report.
[[nodiscard]] CheckedTable CheckSectionTable(std::span<const std::uint8_t> bytes);

// Loads the database at `path` into `SourceData` and checks its tag.
LoadOutcome LoadSource(const std::string& path, HeldFile& SourceData);

// The tag check of LoadSource, for a database held by other means; a
// database without the tag is released.
LoadOutcome CheckSourceTag(const std::string& path, HeldFile& SourceData);
