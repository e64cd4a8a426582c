// The built-in registry of coded character sets and their table-data blocks.
//
// Block layout (integers little-endian): the 16-byte header A9 68 61 72 73 65 74 0D 0A 1A,
// 00 01 and the 32-bit total length; the display name in UTF-16 ending with 0; the G0 and the
// G1 sequence as 8-bit text each ending with 0; the language tags as UTF-16 strings ended by
// an empty one; the 32-bit code size; then for code size 1 a 32-bit count of reverse-only
// entries (code, 16-bit unit) and a 32-bit count of table entries (code, unit), 3 bytes each,
// and for code size 2 a 32-bit count of entries (first byte, second byte, unit), 4 bytes each.
// Entries are in ascending code order; codes are 7-bit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SCharsetTableData {
  struct SEntry {
    std::uint8_t first = 0;   // the code (code size 1) or its first byte
    std::uint8_t second = 0;  // the second byte (code size 2)
    char16_t unit = 0;
  };
  std::u16string display_name;
  std::string g0_sequence;
  std::string g1_sequence;
  std::vector<std::u16string> language_tags;
  int code_size = 1;
  std::vector<SEntry> reverse_only;  // code size 1: entries used only for encoding
  std::vector<SEntry> entries;
};

std::vector<std::uint8_t> WriteCharsetTableData(const SCharsetTableData& data);

// Whether `name` is one of the registry names (DICOM_C0, ISO_IR_6, ISO_IR_100 ... ISO_IR_149).
bool IsBuiltInCodedCharacterSet(const std::string& name);

// The content of a built-in set, taken from its published repertoire through the platform's
// character-set conversion; false for a name outside the registry. A table that the platform
// cannot convert comes back without entries.
bool BuildCharsetTableData(const std::string& name, SCharsetTableData& data);

// The block of a built-in set; empty for a name outside the registry.
std::vector<std::uint8_t> BuildCharsetTableBlock(const std::string& name);
