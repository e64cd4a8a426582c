// The viewer's trace calls. Texts go to the debugger output and to the process-wide log
// sink LogOutputHook (tessal/base/trace.h) when one is installed; CTslConsole colours lines.
#pragma once

#include <atomic>

#include "tessal/base/trace.h"

// printf-style (see FormatStringV); nothing is added to the text. A null format emits an
// empty text. The sink receives level 2.
void DebugTrace(const wchar_t* format, ...);

// Switches of ConsoleTrace, process-wide.
struct ConsoleTraceSwitches {
  static inline std::atomic<bool> suppress{false};
  static inline std::atomic<bool> toStdout{true};
  static inline std::atomic<bool> toDebugger{true};
};

// Writes the formatted text to standard output and to the debugger output, as the switches
// say. Returns 0.
int ConsoleTrace(const wchar_t* format, ...);
