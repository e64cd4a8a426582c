/*
 * Turns cache state flags into display text, testing the bits in table order.
 */
#include "viewer/views/view_slice.h"

std::wstring CacheStateNames(int flags) {
  static const struct {
    int bit;
    const wchar_t* name;
  } kNames[] = {{EICS_NAVIGATOR, L"EICS_NAVIGATOR"},
                {EICS_VISIBLE, L"EICS_VISIBLE"},
                {EICS_ACTIVE, L"EICS_ACTIVE"},
                {EICS_FOR_CINE, L"EICS_FOR_CINE"},
                {EICS_MAX_PRIORITY, L"EICS_MAX_PRIORITY"}};
  std::wstring text;
  for (const auto& n : kNames) {
    if (!(flags & n.bit)) continue;
    // Flags 3 give "\tEICS_NAVIGATOR\n\tEICS_VISIBLE"; flags 0 match no bit.
    text += text.empty() ? L"\t" : L"\n\t";
    text += n.name;
  }
  return text;
}
