// Reading of resource data and labels shared by the resource, icon, menu and dialog code; not
// included from outside the folder.
#pragma once

#include <cstdint>
#include <string>

namespace plat::ui::detail {

// Little-endian reads.
inline std::uint16_t Rd16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t Rd32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(Rd16(p)) | (static_cast<std::uint32_t>(Rd16(p + 2)) << 16);
}

// The mnemonic of a menu item's or a control's text: the character after the first single '&'
// ("&&" is a literal '&'), upper-cased; 0 without one (menu.cpp).
wchar_t Mnemonic(const std::wstring& text);

}  // namespace plat::ui::detail
