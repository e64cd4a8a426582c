// A file of the running process under the temporary folder, for readers that take a path.
#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/base/folders.h"
#include "platform/base/sysinfo.h"
#include "platform/base/text.h"

namespace zorfuzz {

// "<temp>/zor_fuzz_<pid>_<name>": one per process, so parallel jobs never share it.
inline std::filesystem::path ScratchPath(const std::string& name) {
  return plat::TempDir() / ("zor_fuzz_" + std::to_string(plat::ProcessId()) + "_" + name);
}

// Writes the bytes to the scratch file and returns its wide path.
inline std::wstring WriteScratch(const std::string& name, const void* data, std::size_t size) {
  const std::filesystem::path path = ScratchPath(name);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  return plat::Utf8ToWide(path.string());
}

}  // namespace zorfuzz
