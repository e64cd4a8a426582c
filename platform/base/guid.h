// 128-bit GUIDs with the Windows field layout.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/status.h"

namespace plat {

struct Guid {
  std::uint32_t Data1 = 0;
  std::uint16_t Data2 = 0;
  std::uint16_t Data3 = 0;
  std::uint8_t Data4[8] = {};

  // Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (hexadecimal digits in either case;
  // the braces may be left out, both together). Anything else returns false and leaves
  // `out` unchanged.
  static bool Parse(std::wstring_view text, Guid& out);
  static bool Parse(std::string_view text, Guid& out);

  // The registry form: braces, upper-case digits, 38 characters.
  std::wstring ToString() const;
  std::string ToNarrowString() const;

  // The 16 bytes as Windows stores them: Data1, Data2 and Data3 little-endian, then Data4.
  void ToBytes(std::uint8_t out[16]) const;
  static Guid FromBytes(const std::uint8_t in[16]);

  bool IsNil() const;

  // Ordered field by field (Data1, Data2, Data3, then the bytes of Data4).
  friend bool operator==(const Guid&, const Guid&) = default;
  friend std::strong_ordering operator<=>(const Guid&, const Guid&) = default;
};

// A new random (version 4) GUID from the kernel's random source. E_FAIL when that source
// cannot be read; `out` is then unchanged.
HRESULT CreateGuid(Guid& out);

struct GuidHash {
  std::size_t operator()(const Guid& g) const noexcept;
};

}  // namespace plat

template <>
struct std::hash<plat::Guid> {
  std::size_t operator()(const plat::Guid& g) const noexcept { return plat::GuidHash()(g); }
};
