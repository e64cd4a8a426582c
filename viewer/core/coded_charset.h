// Coded character sets of the ISO-IR registry: the escape sequences that designate a set and
// its code table between byte codes and UTF-16, created once per process from table-data
// blocks and shared by every transcoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Coded_Character_Set {
 public:
  enum EUse { G0_USE = 0, G1_USE = 1 };
  enum EKind { GRAPHIC_SET = 0, CONTROL_SET = 1 };

  // A code table. Codes are 7-bit: the high bit of every input byte is ignored and codes
  // are written 7-bit.
  class lookup_base {
   public:
    virtual ~lookup_base() = default;
    // Reads code-size bytes; an unmapped code gives U+FFFD. The built-in tables clear `tag`.
    virtual void decode(const std::uint8_t* bytes, char16_t& unit, std::u16string& tag) const = 0;
    // Writes the code-size bytes of `unit` to `bytes` (when not null); false when the table
    // does not hold the unit.
    virtual bool encode(char16_t unit, const std::u16string& tag, std::uint8_t* bytes) const = 0;
  };
  class table_1;  // one byte per character
  class table_2;  // two bytes per character, rows of 96 columns

  // Builds a set from a table-data block for one designation use: the sequence of the other
  // use is dropped. An empty `name` takes the block's display name. Throws
  // transcoder_exception_t INVALID_CHARSET for a damaged block and EMPTY_TABLE for a table
  // without entries.
  static std::unique_ptr<Coded_Character_Set> Create(const std::uint8_t* data, std::size_t size,
                                                     const std::string& name, int use);
  ~Coded_Character_Set();
  Coded_Character_Set(const Coded_Character_Set&) = delete;
  Coded_Character_Set& operator=(const Coded_Character_Set&) = delete;

  const std::string& name() const { return name_; }
  int code_size() const { return code_size_; }
  int kind() const { return kind_; }
  // Sequences are the bytes after ESC; empty when the set has none for that use.
  const std::string& g0_sequence() const { return g0_sequence_; }
  const std::string& g1_sequence() const { return g1_sequence_; }
  const std::vector<std::u16string>& language_tags() const { return language_tags_; }
  std::u16string first_language_tag() const;
  bool has_language_tag(const std::u16string& tag) const;  // true for an empty tag

  void decode(const std::uint8_t* bytes, char16_t& unit, std::u16string& tag) const;
  char16_t decode(const std::uint8_t* bytes) const;
  bool encode(char16_t unit, const std::u16string& tag, std::uint8_t* bytes) const;
  bool holds(char16_t unit, const std::u16string& tag = std::u16string()) const {
    return encode(unit, tag, nullptr);
  }

 private:
  Coded_Character_Set() = default;

  std::unique_ptr<lookup_base> lookup_;
  int code_size_ = 1;
  int kind_ = GRAPHIC_SET;
  std::string name_;
  std::string g0_sequence_;
  std::string g1_sequence_;
  std::vector<std::u16string> language_tags_;
};

// The process-wide set of a built-in registry name, created on first use for `use` (the first
// creation of a name decides which sequence it keeps); null for a name outside the registry.
// Never freed before the process ends. May throw transcoder_exception_t when the set's table
// cannot be built.
const Coded_Character_Set* GetCodedCharacterSet(const std::string& name, int use);
