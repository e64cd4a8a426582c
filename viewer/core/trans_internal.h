// Shared between the translation engine's sources.
#pragma once

#include <cstddef>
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

namespace plat::ui {
class Window;
}  // namespace plat::ui

namespace trans_detail {

// A WS_CHILD dialog template of the language library under the current language, with its
// size; null when no library, no such template or not a child template.
const void* LibraryChildTemplate(const wchar_t* name, std::size_t* size);
// Creates the template's window bound to the wrapper with the language library as the module
// for the window's own resources, sets its control id and gives its size; FALSE on failure.
plat::ui::win::BOOL CreateFromLibraryTemplate(plat::ui::Window* self, const void* data,
                                              plat::ui::Window* parent, plat::ui::win::UINT id,
                                              void* param, plat::ui::Size* size);

}  // namespace trans_detail
