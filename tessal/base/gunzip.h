// Decompression of one gzip member held in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Decodes the gzip member in `data` (`size` bytes) into `out`, which then holds exactly the
// decompressed bytes. The header's optional fields (extra field, file name, comment, header
// check) must lie inside the buffer, and the trailer's CRC-32 and length must match what was
// inflated. False for data that is not gzip, is damaged or ends early; `out` then holds no
// meaningful data.
bool GunzipBuffer(const void* data, std::size_t size, std::vector<std::uint8_t>& out);
