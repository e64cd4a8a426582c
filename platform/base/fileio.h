// Positional reads and terminal detection on C streams.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/base/status.h"

namespace plat {
// Reads up to size bytes at offset without using or moving the stream's position (the
// stream's own buffer is bypassed). *read gets the bytes read (0 at end of file).
// ERROR_INVALID_HANDLE for a null stream, else a Win32 number for the system's error.
DWORD ReadFileAt(std::FILE* file, std::uint64_t offset, void* buffer, std::uint32_t size,
                 std::uint32_t* read);

// True when the stream is open on a terminal.
bool IsTerminal(std::FILE* stream);

}  // namespace plat
