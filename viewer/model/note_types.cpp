/*
 * Maps note type names to their positions in one table and back, so the table's order defines the
 * indices.
 */
#include "viewer/model/note_types.h"

#include "platform/base/text.h"

namespace {
const wchar_t* const kNoteTypes[] = {
    L"Unknown",      L"Internal Note", L"Note",       L"Preliminary Report",
    L"Final Report", L"Addendum",      L"Audio Note", L"Structured Report"};
}  // namespace

std::optional<std::wstring> NoteTypeName(int index) {
  // This limit and the loop's 8 must follow the table's size.
  if (index < 0 || index > 7) return std::nullopt;
  return std::wstring(kNoteTypes[index]);
}

int NoteTypeFromName(const wchar_t* text) {
  if (!text) return 0;
  for (int i = 0; i < 8; ++i)
    if (plat::EqualNoCase(text, kNoteTypes[i])) return i;
  return 0;
}
