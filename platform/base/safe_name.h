// Names that come from outside (a server reply, a file) turned into paths that stay inside the
// folder they are joined to.
#pragma once

#include <string>
#include <string_view>

namespace plat {

// True for a relative path that stays below the folder it is joined to: not empty, no leading
// separator ('\' or '/'), no ':' (drive or stream), no empty, "." or ".." component, no NUL
// or other control character.
bool IsContainedPath(std::wstring_view name);

// True when a component of the path is ".." (either separator), or the path holds a NUL or
// other control character: a path that may climb out of wherever it points.
bool HasParentReference(std::wstring_view path);

// One file-name component made from any text, never a separator or a special name: '%', '\',
// '/', ':', '*', '?', '"', '<', '>', '|' and control characters become "%XX" (upper-case hex
// of the code unit); a name made only of dots has every dot escaped ("%2E"). Different names
// give different results. An empty name gives an empty result.
std::wstring EscapeFileName(std::wstring_view name);

// folder joined with name when IsContainedPath(name), else an empty text.
std::wstring JoinContained(std::wstring_view folder, std::wstring_view name);

}  // namespace plat
