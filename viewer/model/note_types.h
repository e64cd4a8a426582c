// The type names of study notes, as the server sends and stores them.
#pragma once

#include <optional>
#include <string>

// "Unknown", "Internal Note", "Note", "Preliminary Report", "Final Report", "Addendum",
// "Audio Note", "Structured Report"; none above 7.
std::optional<std::wstring> NoteTypeName(int index);
// The index of the name (any case); 0 for none or a name not in the table.
int NoteTypeFromName(const wchar_t* text);
