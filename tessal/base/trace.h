// The engine's trace calls, printf-style formatting, console colours and error texts.
//
// A trace (dprintfW, dprintfA) goes, unless the quiet switch is on, to the console when
// console echo is on (standard output, only when it is a terminal), to the debugger output
// (plat::DebugOutput) when both debugger switches are on, and with its level to the log sink
// LogOutputHook when one is installed. Levels: 1 error, 2 information, 3 detail. There is no
// level filter here.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

// The process-wide log sink; null while no log is open. Set and cleared with exchange();
// every trace reads it once and calls what it read.
using LogOutputHookFn = void (*)(const wchar_t* text, int level);
extern std::atomic<LogOutputHookFn> LogOutputHook;

// printf-style formatting with the Windows conventions of plat::Format (in the wide form %s
// takes wide text, %S and %hs narrow; %I64d is 64-bit; l is 32-bit). A null format gives "".
std::wstring dformat(const wchar_t* format, ...);
std::string dformat(const char* format, ...);
std::wstring dformatV(const wchar_t* format, va_list args);
std::string dformatV(const char* format, va_list args);

// Always 0. A null format writes nothing.
int dprintfW(int level, const wchar_t* format, ...);
// The console gets the narrow text; the sink and the debugger output the ANSI text as wide.
int dprintfA(int level, const char* format, ...);

// Process-wide trace switches: quiet off, console echo on, both debugger switches on.
void DebugQuiet(bool quiet);
void TslSetConsoleEcho(bool on);
void TslSetDebuggerOutput(bool first, bool second);

// Console text colours from two-character codes: the first character selects the text
// colour, the second the background ("a0" light red on black, default "50" cyan on black).
// On a terminal the attribute is written as an ANSI escape sequence.
class CTslConsole {
 public:
  // Standard output.
  static void SetTextColor(const wchar_t* code);
  // The given stream; nothing unless it is a terminal.
  static void SetTextColor(std::FILE* console, const wchar_t* code);
  static const wchar_t* GetDefaultColor() { return L"50"; }

  // The attribute (text + 16 x background, bits blue 1, green 2, red 4, intensity 8) a code
  // sets, or -1 when it changes nothing (null, empty, one character, two equal characters).
  static int ColorAttribute(const wchar_t* code);
  // The escape sequence that shows an attribute on an ANSI terminal.
  static std::string AnsiSequence(int attribute);
};

// The text of an error code: the message for a Win32 error number this layer knows (also as
// a facility-7 HRESULT), else the code's name from the engine's error-name table, else
// "UNKNOWN ERROR".
std::wstring TslSysError(unsigned long code);
// The name of a code in the error-name table; null when it is not there.
const wchar_t* TslErrorName(std::uint32_t code);
