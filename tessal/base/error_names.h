// The engine's table of error-code names and its Win32 message texts (used by TslSysError).
#pragma once

#include <cstdint>
#include <span>

struct ZorErrorName {
  std::uint32_t code;
  const wchar_t* name;
};

// 365 entries: S_OK, S_FALSE, E_FAIL, then the DirectShow, DirectDraw and WinINet codes in
// ascending order per family (four DirectShow codes appear twice).
std::span<const ZorErrorName> ZorErrorNameTable();

// The message text (ending in CR LF) of a Win32 error number this layer knows; null otherwise.
const wchar_t* ZorWin32Message(std::uint32_t code);
