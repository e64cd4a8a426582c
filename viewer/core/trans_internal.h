// Shared between the translation engine's sources.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ui/types.h"

class CTransEngine;

namespace trans_detail {

extern CTransEngine* g_instance;

// The program's own (English) text of an id; empty when missing.
std::wstring ProgramString(unsigned int id);
// Entry id % 16 of the library's string block under the language (FindResourceEx order);
// false when the block or the entry is missing or the entry is empty.
bool LibraryString(plat::ui::win::HMODULE library, std::uint16_t language, unsigned int id,
                   std::wstring* out);

}  // namespace trans_detail
