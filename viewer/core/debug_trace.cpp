/*
 * Formats printf-style text and passes it on: DebugTrace to the debugger output and an installed
 * hook, ConsoleTrace to the outputs that its atomic switches allow at the time of the call.
 */
#include "viewer/core/debug_trace.h"

#include <cstdarg>
#include <cstdio>

#include "platform/base/debug.h"
#include "platform/base/text.h"
#include "viewer/core/strings.h"

void DebugTrace(const wchar_t* format, ...) {
  std::wstring text;
  if (format) {
    va_list args;
    va_start(args, format);
    text = FormatStringV(format, args);
    va_end(args);
  }
  plat::DebugOutput(text);
  // Loading the hook once keeps the null test and the call on the same pointer, even when another
  // thread changes it.
  if (auto hook = LogOutputHook.load()) hook(text.c_str(), 2);
}

int ConsoleTrace(const wchar_t* format, ...) {
  if (ConsoleTraceSwitches::suppress.load() || !format) return 0;
  va_list args;
  va_start(args, format);
  std::wstring text = FormatStringV(format, args);
  va_end(args);
  if (ConsoleTraceSwitches::toStdout.load()) {
    std::string bytes = plat::WideToUtf8(text);
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
  }
  if (ConsoleTraceSwitches::toDebugger.load()) plat::DebugOutput(text);
  return 0;
}
