/*
 * Parses table-data blocks into lookup tables between 7-bit codes and UTF-16, and keeps one shared
 * set per name for the whole process. GetCodedCharacterSet searches the locked registry first; on
 * a miss it builds the block and passes it to Create, which validates it through CBlockReader and
 * chooses table_1 or table_2 by code size. A set's own decode and encode just forward to that
 * table. Finished sets are read without a lock, so they must not change after being published; the
 * one late change, the reverse index of table_2, is guarded by a once-flag.
 */
#include "viewer/core/coded_charset.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "viewer/core/charset_tables.h"
#include "viewer/core/transcoder_error.h"

namespace {

constexpr char16_t kReplacement = 0xFFFD;
// U+FFFF is a Unicode noncharacter, so it can mark an unused cell without hiding a real character.
constexpr char16_t kEmptyCell = 0xFFFF;

struct SCode {
  std::uint8_t code;
  char16_t unit;
};

// Bounds-checked little-endian reads of a table-data block; a read past the end is a damaged
// block.
class CBlockReader {
 public:
  CBlockReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::uint8_t Byte() {
    if (pos_ >= size_) throw INVALID_CHARSET;
    return data_[pos_++];
  }
  char16_t Unit() {
    // The low byte is read in its own statement because the operands of | have no fixed evaluation
    // order; two Byte() calls in one expression could swap the bytes.
    const std::uint8_t lo = Byte();
    return static_cast<char16_t>(lo | (Byte() << 8));
  }
  std::uint32_t Word() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(Byte()) << (8 * i);
    return v;
  }
  std::u16string Utf16() {
    std::u16string s;
    for (char16_t u = Unit(); u != 0; u = Unit()) s.push_back(u);
    return s;
  }
  std::string Text() {
    std::string s;
    for (std::uint8_t b = Byte(); b != 0; b = Byte()) s.push_back(static_cast<char>(b));
    return s;
  }
  // A count of entries of `entrySize` bytes that must fit in what is left.
  std::size_t Count(std::size_t entrySize) {
    const std::uint32_t n = Word();
    // Dividing the remaining size avoids the overflow that n * entrySize could cause, and the
    // check comes before callers allocate n entries. With 10 bytes left and 3-byte entries, a
    // count of 3 passes and 4 throws.
    if (n > (size_ - pos_) / entrySize) throw INVALID_CHARSET;
    return n;
  }
  void Skip(std::size_t n) {
    // pos_ never exceeds size_, so the subtraction cannot wrap around.
    if (n > size_ - pos_) throw INVALID_CHARSET;
    pos_ += n;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

std::vector<SCode> ReadCodes(CBlockReader& reader) {
  const std::size_t n = reader.Count(3);
  std::vector<SCode> codes(n);
  for (auto& c : codes) {
    c.code = reader.Byte();
    c.unit = reader.Unit();
    // Limiting codes to 7 bits also bounds the forward array of table_1 to 128 cells.
    if (c.code > 0x7F) throw INVALID_CHARSET;
  }
  return codes;
}

}  // namespace

// Decodes by indexing an array that runs from the lowest to the highest code. Encoding searches
// the sorted reverse-only entries first, then computes the code arithmetically from one contiguous
// range.
class Coded_Character_Set::table_1 : public Coded_Character_Set::lookup_base {
 public:
  // `entries` in ascending code order, not empty.
  table_1(const std::vector<SCode>& reverse, const std::vector<SCode>& entries)
      : first_(entries.front().code),
        forward_(entries.back().code - entries.front().code + 1, kReplacement) {
    // Codes missing between the first and the last entry keep kReplacement, so decode needs no
    // separate test for gaps.
    for (const SCode& e : entries) forward_[e.code - first_] = e.unit;
    reverse_ = reverse;
    // The sort is stable, so if a unit occurs more than once, the binary search in encode finds
    // the one that came first in the block.
    std::stable_sort(reverse_.begin(), reverse_.end(),
                     [](const SCode& a, const SCode& b) { return a.unit < b.unit; });
    // With the ISO_IR_144 table, reverse codes 20, 2D, 70, 7D face entries 20 to 7F. Code 20
    // matches at the front and 21 does not, so start is 1; at the back 7F and 7D differ, so the
    // end stays at the last entry. The range then maps U+0401 to U+045F onto codes from 0x21.
    std::size_t start = 0;
    std::size_t end = entries.size() - 1;
    if (!reverse.empty()) {
      // The reverse-only entries stand in code order beside the table entries; the range
      // starts at the first table entry that differs from the reverse-only entry at the same
      // place, and ends likewise counted from the back.
      while (start < entries.size() && start < reverse.size() &&
             entries[start].code == reverse[start].code) {
        ++start;
      }
      std::size_t back = 0;
      while (back < entries.size() && back < reverse.size() &&
             entries[entries.size() - 1 - back].code == reverse[reverse.size() - 1 - back].code) {
        ++back;
      }
      // The cap keeps `end` from going below zero when all entries match from the back.
      end = entries.size() - 1 - std::min(back, entries.size() - 1);
    }
    // If the entries are all reverse-only, `start` runs past the last one and no range is set;
    // encode then relies on reverse_ alone.
    if (start < entries.size() && start <= end) {
      range_code_ = entries[start].code;
      range_low_ = entries[start].unit;
      range_high_ = entries[end].unit;
      has_range_ = true;
    }
  }

  void decode(const std::uint8_t* bytes, char16_t& unit, std::u16string& tag) const override {
    tag.clear();
    // Bytes 0x41 and 0xC1 reach the same cell, so one table serves a set in either half of the
    // code space.
    const int code = bytes[0] & 0x7F;
    const int index = code - first_;
    unit = index >= 0 && index < static_cast<int>(forward_.size()) ? forward_[index] : kReplacement;
  }

  bool encode(char16_t unit, const std::u16string&, std::uint8_t* bytes) const override {
    auto it = std::lower_bound(reverse_.begin(), reverse_.end(), unit,
                               [](const SCode& e, char16_t u) { return e.unit < u; });
    if (it != reverse_.end() && it->unit == unit) {
      if (bytes) bytes[0] = it->code;
      return true;
    }
    if (!has_range_ || unit < range_low_ || unit > range_high_) return false;
    const int code = range_code_ + (unit - range_low_);
    const int index = code - first_;
    // The computed code counts only if it decodes back to the same unit, because the range may
    // contain exceptions. In ISO_IR_144, U+0410 gives 0x21 + 0x0F = 0x30 and passes; U+040D gives
    // 0x2D, which holds U+00AD, and is refused.
    if (code > 0x7F || index < 0 || index >= static_cast<int>(forward_.size()) ||
        forward_[index] != unit) {
      return false;
    }
    if (bytes) bytes[0] = static_cast<std::uint8_t>(code);
    return true;
  }

  int first_code() const { return first_; }

 private:
  int first_;
  std::vector<char16_t> forward_;
  std::vector<SCode> reverse_;
  bool has_range_ = false;
  int range_code_ = 0;
  char16_t range_low_ = 0;
  char16_t range_high_ = 0;
};

// Decodes through a flat array of cells from the first to the last code. The opposite direction
// uses pages of 256 codes, selected by the high byte of the unit and allocated just for high bytes
// that occur.
class Coded_Character_Set::table_2 : public Coded_Character_Set::lookup_base {
 public:
  struct SCell {
    std::uint8_t first;
    std::uint8_t second;
    char16_t unit;
  };

  // `entries` in ascending code order, not empty, second bytes within 0x20-0x7F.
  explicit table_2(const std::vector<SCell>& entries)
      : first_(entries.front().first), second_(entries.front().second) {
    const SCell& last = entries.back();
    // Rows are 96 cells wide because second bytes run from 0x20 to 0x7F. Codes 21 21 to 7E 7E need
    // 93 * 96 + 93 + 1 = 9022 cells.
    const int count = (last.first - first_) * 96 + (last.second - second_) + 1;
    cells_.assign(static_cast<std::size_t>(count), kEmptyCell);
    for (const SCell& e : entries) cells_[Index(e.first, e.second)] = e.unit;
  }

  void decode(const std::uint8_t* bytes, char16_t& unit, std::u16string& tag) const override {
    tag.clear();
    const int index = Index(bytes[0] & 0x7F, bytes[1] & 0x7F);
    unit = index >= 0 && index < static_cast<int>(cells_.size()) && cells_[index] != kEmptyCell
               ? cells_[index]
               : kReplacement;
  }

  bool encode(char16_t unit, const std::u16string&, std::uint8_t* bytes) const override {
    // The index is built on the first encode, so a set used just for decoding never pays for it.
    // Threads arriving meanwhile wait until it is complete.
    std::call_once(reverse_once_, [this] { BuildReverse(); });
    const auto& page = reverse_[unit >> 8];
    if (!page) return false;
    const std::uint16_t code = (*page)[unit & 0xFF];
    // Zero can mean "not mapped" because Create rejects second bytes below 0x20, so no real code
    // is zero.
    if (code == 0) return false;
    if (bytes) {
      bytes[0] = static_cast<std::uint8_t>(code >> 8);
      bytes[1] = static_cast<std::uint8_t>(code & 0xFF);
    }
    return true;
  }

 private:
  int Index(int first, int second) const { return (first - first_) * 96 + (second - second_); }

  // Walks the cells in storage order and counts the code along with them, so the step from 0x7F to
  // 0x20 of the next row must mirror Index().
  void BuildReverse() const {
    int first = first_;
    int second = second_;
    for (char16_t unit : cells_) {
      if (unit != kEmptyCell) {
        auto& page = reverse_[unit >> 8];
        if (!page) page = std::make_unique<std::array<std::uint16_t, 256>>();
        std::uint16_t& slot = (*page)[unit & 0xFF];
        // When several codes share a unit, the lowest one is kept for encoding.
        if (slot == 0) slot = static_cast<std::uint16_t>((first << 8) | second);
      }
      if (++second > 0x7F) {
        second = 0x20;
        ++first;
      }
    }
  }

  int first_;
  int second_;
  std::vector<char16_t> cells_;
  mutable std::once_flag reverse_once_;
  mutable std::array<std::unique_ptr<std::array<std::uint16_t, 256>>, 256> reverse_;
};

Coded_Character_Set::~Coded_Character_Set() = default;

std::unique_ptr<Coded_Character_Set> Coded_Character_Set::Create(const std::uint8_t* data,
                                                                 std::size_t size,
                                                                 const std::string& name, int use) {
  static const std::uint8_t kSignature[7] = {0xA9, 0x68, 0x61, 0x72, 0x73, 0x65, 0x74};
  if (!data || size < 16 || !std::equal(kSignature, kSignature + 7, data)) throw INVALID_CHARSET;
  std::uint32_t total = 0;
  for (int i = 0; i < 4; ++i) total |= static_cast<std::uint32_t>(data[12 + i]) << (8 * i);
  if (total < 16 || total > size) throw INVALID_CHARSET;
  // The reader is bounded by the declared length, not by `size`, so bytes after the block's own
  // end are ignored.
  CBlockReader reader(data, total);
  reader.Skip(16);

  std::unique_ptr<Coded_Character_Set> set(new Coded_Character_Set());
  const std::u16string display = reader.Utf16();
  if (!name.empty()) {
    set->name_ = name;
  } else {
    // Units outside ASCII become one '?' each, so the name stays plain 8-bit text.
    for (char16_t u : display) set->name_.push_back(u < 0x80 ? static_cast<char>(u) : '?');
  }
  set->g0_sequence_ = reader.Text();
  set->g1_sequence_ = reader.Text();
  // Both sequences have to be read to keep the reader in step; the unwanted one is cleared
  // afterwards. A `use` other than G0_USE counts as G1.
  if (use == G0_USE) {
    set->g1_sequence_.clear();
  } else {
    set->g0_sequence_.clear();
  }
  for (std::u16string tag = reader.Utf16(); !tag.empty(); tag = reader.Utf16()) {
    set->language_tags_.push_back(tag);
  }

  const std::uint32_t codeSize = reader.Word();
  if (codeSize == 1) {
    const std::vector<SCode> reverse = ReadCodes(reader);
    const std::vector<SCode> entries = ReadCodes(reader);
    // Must precede the construction of the table, whose initialisers call front() and back().
    if (entries.empty()) throw EMPTY_TABLE;
    for (std::size_t i = 1; i < entries.size(); ++i) {
      // Strictly ascending order also excludes duplicates, and it makes front() and back() the
      // bounds of the table. The reverse list below may repeat a code, since several units can
      // encode to the same one.
      if (entries[i].code <= entries[i - 1].code) throw INVALID_CHARSET;
    }
    for (std::size_t i = 1; i < reverse.size(); ++i) {
      if (reverse[i].code < reverse[i - 1].code) throw INVALID_CHARSET;
    }
    set->code_size_ = 1;
    if (entries.front().code < 0x20) set->kind_ = CONTROL_SET;
    set->lookup_ = std::make_unique<table_1>(reverse, entries);
  } else if (codeSize == 2) {
    const std::size_t n = reader.Count(4);
    std::vector<table_2::SCell> cells(n);
    for (auto& c : cells) {
      c.first = reader.Byte();
      c.second = reader.Byte();
      c.unit = reader.Unit();
      if (c.first > 0x7F || c.second < 0x20 || c.second > 0x7F) throw INVALID_CHARSET;
    }
    if (cells.empty()) throw EMPTY_TABLE;
    for (std::size_t i = 1; i < cells.size(); ++i) {
      // Joining the two bytes compares by row first and then by column: 21 7E gives 0x217E, which
      // is below 0x2221 for 22 21.
      const int prev = (cells[i - 1].first << 8) | cells[i - 1].second;
      if (((cells[i].first << 8) | cells[i].second) <= prev) throw INVALID_CHARSET;
    }
    set->code_size_ = 2;
    set->lookup_ = std::make_unique<table_2>(cells);
  } else {
    throw INVALID_CHARSET;
  }
  return set;
}

std::u16string Coded_Character_Set::first_language_tag() const {
  return language_tags_.empty() ? std::u16string() : language_tags_.front();
}

bool Coded_Character_Set::has_language_tag(const std::u16string& tag) const {
  if (tag.empty()) return true;
  return std::find(language_tags_.begin(), language_tags_.end(), tag) != language_tags_.end();
}

void Coded_Character_Set::decode(const std::uint8_t* bytes, char16_t& unit,
                                 std::u16string& tag) const {
  lookup_->decode(bytes, unit, tag);
}

char16_t Coded_Character_Set::decode(const std::uint8_t* bytes) const {
  char16_t unit = kReplacement;
  std::u16string tag;
  lookup_->decode(bytes, unit, tag);
  return unit;
}

bool Coded_Character_Set::encode(char16_t unit, const std::u16string& tag,
                                 std::uint8_t* bytes) const {
  return lookup_->encode(unit, tag, bytes);
}

namespace {

// `lock` guards `sets`. Sets are added and never removed, and the vector holds pointers, so the
// address of a set stays valid when the vector grows and after the lock is released.
struct SRegistry {
  std::mutex lock;
  std::vector<std::unique_ptr<Coded_Character_Set>> sets;

  const Coded_Character_Set* Find(const std::string& name) const {
    for (auto it = sets.rbegin(); it != sets.rend(); ++it) {
      if ((*it)->name() == name) return it->get();
    }
    return nullptr;
  }
};

SRegistry& Registry() {
  static SRegistry* registry = new SRegistry();  // lives until the process ends
  return *registry;
}

}  // namespace

const Coded_Character_Set* GetCodedCharacterSet(const std::string& name, int use) {
  SRegistry& registry = Registry();
  {
    std::lock_guard<std::mutex> guard(registry.lock);
    if (const Coded_Character_Set* set = registry.Find(name)) return set;
  }
  if (!IsBuiltInCodedCharacterSet(name)) return nullptr;
  // The table is built without holding the lock, so lookups of other sets do not wait for it. If
  // Create throws, the registry is unchanged and a later call tries again.
  const std::vector<std::uint8_t> block = BuildCharsetTableBlock(name);
  std::unique_ptr<Coded_Character_Set> created =
      Coded_Character_Set::Create(block.data(), block.size(), name, use);
  std::lock_guard<std::mutex> guard(registry.lock);
  // Another thread may have added the same name in the meantime. Its set is returned and the one
  // built here is discarded, so callers share a single instance per name.
  if (const Coded_Character_Set* set = registry.Find(name)) return set;
  registry.sets.push_back(std::move(created));
  return registry.sets.back().get();
}
