// The debugger output channel: one process-wide sink for diagnostic text.
//
// Without a handler the text goes to standard error (as UTF-8, unchanged) when the
// environment switch ZOR_DEBUG_OUTPUT is on (see env.h), and nowhere otherwise. Calls are
// serialised: a handler is never entered by two threads at once, and once SetDebugHandler
// returns the previous handler is no longer running. A handler may itself call DebugOutput.
#pragma once

#include <string>
#include <string_view>

namespace plat {

using DebugHandler = void (*)(void* context, const std::wstring& text);

// Installs `handler` in place of the default; null restores the default.
void SetDebugHandler(DebugHandler handler, void* context);

void DebugOutput(const std::wstring& text);
void DebugOutput(const wchar_t* text);  // null writes nothing
// ANSI text.
void DebugOutput(std::string_view text);
void DebugOutput(const char* text);  // null writes nothing

}  // namespace plat
