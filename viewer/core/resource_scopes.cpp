/*
 * Translates between the numeric scope and kind codes of configuration resources and their text
 * names. Scopes are compared with fixed words, while both kind lookups walk one shared table from
 * the top and stop at the first hit, so row order decides the result. Matching a text ignores
 * case; turning a code into a name gives the spelling stored here.
 */
#include "viewer/core/resource_scopes.h"

#include <cwctype>

namespace Config {

namespace {

// A text shorter than the prefix fails the size test, which also keeps text[i] in range.
bool StartsWithNoCase(const std::wstring& text, const wchar_t* prefix) {
  std::size_t i = 0;
  for (; prefix[i]; ++i)
    if (i >= text.size() || std::towlower(text[i]) != std::towlower(prefix[i])) return false;
  return true;
}

bool EqualsNoCase(const std::wstring& text, const wchar_t* other) {
  return StartsWithNoCase(text, other) && text.size() == std::wstring(other).size();
}

}  // namespace

std::wstring ResourceScopeName(int scope) {
  switch (scope) {
    case RESOURCE_SCOPE_SYSTEM:
      return L"System";
    case RESOURCE_SCOPE_PRIVATE:
      return L"Private";
    case RESOURCE_SCOPE_GROUP:
      return L"Group";
    default:
      return {};
  }
}

int ResourceScopeFromName(const std::wstring& text) {
  if (EqualsNoCase(text, L"Private")) return RESOURCE_SCOPE_PRIVATE;
  if (EqualsNoCase(text, L"Group")) return RESOURCE_SCOPE_GROUP;
  if (EqualsNoCase(text, L"System")) return RESOURCE_SCOPE_SYSTEM;
  return RESOURCE_SCOPE_UNKNOWN;
}

int ResourceScopeFromPrefix(const std::wstring& text) {
  if (StartsWithNoCase(text, L"Private")) return RESOURCE_SCOPE_PRIVATE;
  if (StartsWithNoCase(text, L"Group")) return RESOURCE_SCOPE_GROUP;
  if (StartsWithNoCase(text, L"System")) return RESOURCE_SCOPE_SYSTEM;
  return RESOURCE_SCOPE_UNKNOWN;
}

// Built on the first call and kept until exit, so the returned reference stays valid. The std_doc
// row must stay ahead of std: lookup by name matches prefixes, and std would otherwise take every
// std_doc text.
const std::vector<SResourceKindRow>& ResourceKindTable() {
  static const std::vector<SResourceKindRow> table = {
      {3, L"std_doc"},
      {2, L"std"},
      {6, L"lay"},
      {8, L"lay"},
      {7, L"prt"},
      {9, L"glw"},
      {10, L"gui"},
      {11, L"menu_main"},
      {12, L"menu_view"},
      {13, L"menu_sser"},
      {14, L"menu_key"},
      {16, L"tb_main"},
      {17, L"tb_mes"},
      {18, L"tb_lab"},
      {19, L"shortcut"},
      {20, L"dictionary"},
      {21, L"permissions"},
      {22, L"vovidu"},
      {23, L"def_done_but"},
      {25, L"pts"},
      {26, L"flt"},
      {27, L"psc"},
      {28, L"an_template"},
      {29, L"priors_list_conf"},
      {30, L"quenta_preset"},
      {31, L"lexicon"},
      {32, L"color_tables"},
      {33, L"pat_folder_prefs"},
      {34, L"user_preferences"},
      {35, L"halvorn_prefs"},
      {36, L"hang_prtcl"},
      {37, L"integration_config"},
      {42, L"shp_modality_pref"},
      {43, L"ZazEvConfig"},
      {44, L"userlist"},
      {45, L"PatientHistory"},
  };
  return table;
}

// Trailing text is ignored, so std_doc7 gives 3 and std7 gives 2. Code 8 is never returned because
// lay stops at the row for 6; converting 8 to a name and back therefore yields 6.
int ResourceKindFromName(const wchar_t* text) {
  if (!text) return -1;
  const std::wstring value = text;
  for (const SResourceKindRow& row : ResourceKindTable())
    if (StartsWithNoCase(value, row.name)) return row.code;
  return -1;
}

std::wstring ResourceKindName(int kind) {
  for (const SResourceKindRow& row : ResourceKindTable())
    if (row.code == kind) return row.name;
  return {};
}

}  // namespace Config
