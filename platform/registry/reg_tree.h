// Internal: the registry tree in memory, its names and string data, and its text form.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/status.h"

namespace plat::reg_detail {

using Bytes = std::vector<std::uint8_t>;

// Names compare without case: both sides folded to upper case (ASCII, Latin-1, Latin
// Extended-A, Greek and Cyrillic letters).
wchar_t Fold(wchar_t c);
bool SameName(std::wstring_view a, std::wstring_view b);
// Orders names by their folded form.
bool NameLess(std::wstring_view a, std::wstring_view b);

// String data: UTF-16LE code units; `terminate` appends a zero unit.
void AppendUtf16(std::wstring_view text, bool terminate, Bytes* out);
// The text of UTF-16LE data up to its first zero unit (an odd last byte is ignored).
std::wstring TextOfData(const Bytes& data);

struct Value {
  std::wstring name;  // empty: the key's default value
  DWORD type = 0;
  Bytes data;
};

struct Key {
  std::wstring name;
  std::vector<Value> values;                  // in the order they were first set
  std::vector<std::unique_ptr<Key>> subkeys;  // ordered by NameLess

  Key* Sub(std::wstring_view n) const;
  Key* AddSub(std::wstring_view n, bool* created);
  bool RemoveSub(std::wstring_view n);
  Value* FindValue(std::wstring_view n);
  // Returns true when the value changed.
  bool Set(std::wstring_view n, DWORD type, Bytes data);
  bool RemoveValue(std::wstring_view n);
  bool Empty() const { return values.empty() && subkeys.empty(); }
};

// Text form. A file starts with the line kHeader; then one section per key:
//   [HKEY_CURRENT_USER\Software\Maker]
//   "Name"=<data>      or @=<data> for the default value
// see README.md for the data forms and escapes.
inline constexpr std::string_view kHeader = "ZOR Registry 1";

// Appends the section of `key` and of every key below it; `path` is the key's full name
// as the sections show it ("HKEY_LOCAL_MACHINE\Software").
void WriteSections(const Key& key, const std::wstring& path, std::string* out);

struct Section {
  std::vector<std::wstring> path;  // the root name first
  std::vector<Value> values;
};

// Parses a whole text; ERROR_INVALID_DATA (with the 1-based line in *bad_line) when any
// line is malformed or the header is missing.
DWORD ParseText(std::string_view text, std::vector<Section>* out, std::size_t* bad_line);

}  // namespace plat::reg_detail
