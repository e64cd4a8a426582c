// The directory reply of the cache's pipe transport: several objects in one reply, as a header
// of little-endian 32-bit integers (header size, object count, one size per object) followed
// by the objects back to back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// One block per object of non-zero size, in order; none when the header or the sizes run past
// the data.
std::optional<std::vector<std::vector<std::uint8_t>>> SplitPipeDirectory(const std::uint8_t* data,
                                                                         std::size_t size);
