// The file behind a non-image object's path: "path'offset'length" names a range of a file,
// anything else the whole file. Only a trailing pair of decimal numbers is a range, so a file
// name holding "'" opens whole.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/status.h"

namespace tsl {

struct IFileLinkManager;
struct IFileZavazuor;

struct SRangedPath {
  std::wstring name;
  bool ranged = false;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

SRangedPath SplitRangedPath(const std::wstring& path);

// The file (or the window onto its range) with a reference, through the graph's file links.
// 87 for a range that does not lie within the file; the links' and the link's failures.
HRESULT OpenRangedFile(IFileLinkManager* links, const std::wstring& path, IFileZavazuor** out);

}  // namespace tsl
