// Environment variables. Names are case-sensitive; a name must be non-empty and hold no '='.
// Values are UTF-8 in the environment; the narrow forms take and give ANSI text.
#pragma once

#include <string>
#include <string_view>

namespace plat {

// False when the variable is not set (last error ERROR_ENVVAR_NOT_FOUND) or the name is not
// valid (ERROR_INVALID_PARAMETER); `value` is then unchanged.
bool GetEnv(std::wstring_view name, std::wstring& value);
bool GetEnv(std::string_view name, std::string& value);

// A switch is on when its value, without surrounding blanks, is "1", "y", "yes", "true" or
// "on" in any letter case.
bool EnvSwitch(std::wstring_view name);
bool EnvSwitch(std::string_view name);

// Process-wide; meant for start-up and tests. False for a name that is not valid.
bool SetEnv(std::wstring_view name, std::wstring_view value);
bool SetEnv(std::string_view name, std::string_view value);
bool UnsetEnv(std::wstring_view name);
bool UnsetEnv(std::string_view name);

}  // namespace plat
