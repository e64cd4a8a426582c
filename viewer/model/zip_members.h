// The members of a zip archive (stored or deflated), as the server's "hx" replies carry them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// The members' bytes in central-directory order; none when the archive's directory, an
// entry or its data runs past the bytes, a method is neither stored nor deflated, or a member
// does not inflate to its size.
std::optional<std::vector<std::vector<std::uint8_t>>> ReadZipMembers(const std::uint8_t* data,
                                                                    std::size_t size);
