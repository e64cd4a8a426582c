// Scopes and kinds of the configuration resources the viewer loads from and saves to the
// server: a resource is named by its kind and owned by the whole system, a group or one user.
#pragma once

#include <string>
#include <vector>

namespace Config {

enum ResourceScope : int {
  RESOURCE_SCOPE_SYSTEM = 0,
  RESOURCE_SCOPE_PRIVATE = 1,
  RESOURCE_SCOPE_GROUP = 2,
  RESOURCE_SCOPE_UNKNOWN = 5,
};

// "System", "Private", "Group"; empty for any other code.
std::wstring ResourceScopeName(int scope);
// The scope the text names (any case); unknown otherwise.
int ResourceScopeFromName(const std::wstring& text);
// The scope the text begins with (any case; private, group, system in this order).
int ResourceScopeFromPrefix(const std::wstring& text);

struct SResourceKindRow {
  int code;
  const wchar_t* name;
};
// The 36 rows in lookup order ("lay" serves 6 and 8).
const std::vector<SResourceKindRow>& ResourceKindTable();
// The code of the first row whose name the text begins with (any case); -1 for null text or
// no match.
int ResourceKindFromName(const wchar_t* text);
// The name of the first row with the code; empty when there is none.
std::wstring ResourceKindName(int kind);

}  // namespace Config
