/*
 * Cuts a directory reply into separate byte blocks, checking each size against the data before
 * copying.
 */
#include "viewer/model/pipe_directory.h"

namespace {

std::uint32_t ReadLe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

std::optional<std::vector<std::vector<std::uint8_t>>> SplitPipeDirectory(const std::uint8_t* data,
                                                                         std::size_t size) {
  if (!data || size < 8) return std::nullopt;
  // 64-bit, so 8 + 4 * count cannot wrap for a large count.
  const std::uint64_t header = ReadLe32(data);
  const std::uint64_t count = ReadLe32(data + 4);
  // The sizes must lie inside the header and the header inside the data.
  if (8 + 4 * count > header || header > size) return std::nullopt;
  std::vector<std::vector<std::uint8_t>> objects;
  std::uint64_t offset = header;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t length = ReadLe32(data + 8 + 4 * i);
    // offset never exceeds size, so the subtraction cannot wrap. With header 16, sizes 3 and 0 and
    // 19 bytes of data, the result is one block, bytes 16 to 18.
    if (length > size - offset) return std::nullopt;
    if (length) objects.emplace_back(data + offset, data + offset + length);
    offset += length;
  }
  return objects;
}
