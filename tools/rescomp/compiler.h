// The resource compiler: reads a resource script (the subset the system's resources use) and
// produces resources in the Windows binary layouts, a pack holding them, the C++ source that
// embeds a pack and a header of the script's named constants.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace rescomp {

// A resource type or name: an ordinal, or an upper-case name.
struct ResId {
  bool isName = false;
  std::uint16_t id = 0;
  std::u16string name;
  static ResId Ordinal(std::uint16_t v) { return ResId{false, v, {}}; }
  static ResId Named(std::u16string n) { return ResId{true, 0, std::move(n)}; }
  bool operator==(const ResId& o) const {
    return isName == o.isName && (isName ? name == o.name : id == o.id);
  }
};

struct Resource {
  ResId type;
  ResId name;
  std::uint16_t language = 0x0409;
  std::vector<std::uint8_t> data;
};

struct Options {
  std::vector<std::string> includeDirs;
  std::vector<std::pair<std::string, std::string>> defines;  // -D NAME=VALUE
  std::uint16_t language = 0x0409;                          // until a LANGUAGE statement
};

struct Output {
  std::vector<Resource> resources;
  // #define NAME <number> of the script and the headers it includes ("..."), in order.
  std::vector<std::pair<std::string, long long>> constants;
  std::vector<std::string> dependencies;  // every file read
};

// A fault in the script: "file(line): message".
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

Output Compile(const std::string& scriptPath, const Options& options);
// The same from text (file names in messages and relative paths use `path`).
Output CompileText(const std::string& text, const std::string& path, const Options& options);

// The pack: "ZRES", version 1, entry count, then per entry (sorted by type, name, language)
// type, name, language, data offset and size, each a little-endian u32 (type and name: the
// ordinal, or 0x80000000 | offset of a zero-terminated UTF-16 name); names; data aligned to 8.
std::vector<std::uint8_t> WritePack(std::vector<Resource> resources);

// C++ source holding the pack as an array. A program's pack registers itself with the window
// system at start-up; a library's pack is exported as zor_resource_pack / zor_resource_pack_size.
std::string PackSource(const std::vector<std::uint8_t>& pack, const std::string& symbol,
                       bool library);
std::string ConstantsHeader(const Output& output, const std::string& nameSpace);

}  // namespace rescomp
