// The object paths the engine hands to its parsers: a file name, or a file name, an offset and
// a length joined by "," or ";".
#pragma once

#include <cstdint>
#include <string>

namespace tsl {

// The object's file as a graph names it: a file name, or a file name, an offset and a length
// joined by "," or ";". Only a trailing pair of decimal numbers (or one number) is taken for
// the range, so a file name that itself holds "," or ";" stays whole.
struct SObjectPath {
  std::wstring name;
  bool hasRange = false;  // offset and length given
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};
// False when the path names no file (empty, or separators alone).
bool SplitObjectPath(const std::wstring& path, SObjectPath* out);

}  // namespace tsl
