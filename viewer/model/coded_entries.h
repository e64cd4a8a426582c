// A coded entry and its modifiers from a series' information (JSON objects of string members)
// flattened into one backslash-terminated list that the series code splits by position.
#pragma once

#include <string>

// Empty result and false on any failure (empty code, unreadable JSON, a member that is no
// string, modifiers that are neither an object nor an array of objects).
bool FlattenCodedEntries(const std::wstring& code, const std::wstring& modifiers,
                         std::wstring& result);
