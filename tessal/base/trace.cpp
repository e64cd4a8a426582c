/*
 * Formats trace text and hands it to up to three outputs, and also turns colour codes into
 * terminal sequences and error codes into text. A trace call checks the quiet switch, formats
 * once, then offers the same text to the console, the debugger output and the log sink in that
 * order. The switches and the sink are separate atomics that any thread may change while traces
 * run; no lock joins them. Error texts come from the Win32 messages first and then from a name
 * table indexed on first use.
 */
#include "tessal/base/trace.h"

#include <map>

#include "platform/base/debug.h"
#include "platform/base/format.h"
#include "platform/base/status.h"
#include "platform/base/text.h"
#include "platform/base/fileio.h"
#include "tessal/base/error_names.h"

std::atomic<LogOutputHookFn> LogOutputHook{nullptr};

namespace {

std::atomic<bool> g_quiet{false};
std::atomic<bool> g_consoleEcho{true};
std::atomic<bool> g_debugger1{true};
std::atomic<bool> g_debugger2{true};

// The console is standard output when it is a terminal; one write per line.
void ToConsole(const std::string& utf8) {
  // Output sent to a file or a pipe gets nothing from here; it is the sink that can still receive
  // the trace.
  if (utf8.empty() || !plat::IsTerminal(stdout)) return;
  std::fwrite(utf8.data(), 1, utf8.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

// The caller starts and ends args; it must not read from the list again after this call without a
// fresh va_start or a copy.
std::wstring dformatV(const wchar_t* format, va_list args) {
  if (!format) return std::wstring();
  return plat::FormatV(format, args);
}

std::string dformatV(const char* format, va_list args) {
  if (!format) return std::string();
  return plat::FormatV(format, args);
}

std::wstring dformat(const wchar_t* format, ...) {
  if (!format) return std::wstring();
  va_list ap;
  va_start(ap, format);
  std::wstring s = plat::FormatV(format, ap);
  va_end(ap);
  return s;
}

std::string dformat(const char* format, ...) {
  if (!format) return std::string();
  va_list ap;
  va_start(ap, format);
  std::string s = plat::FormatV(format, ap);
  va_end(ap);
  return s;
}

int dprintfW(int level, const wchar_t* format, ...) {
  // Tested before formatting, so a silenced trace does not read its arguments at all.
  if (g_quiet.load() || !format) return 0;
  va_list ap;
  va_start(ap, format);
  const std::wstring text = plat::FormatV(format, ap);
  va_end(ap);
  if (g_consoleEcho.load()) ToConsole(plat::WideToUtf8(text));
  if (g_debugger1.load() && g_debugger2.load()) plat::DebugOutput(text);
  // One load serves both the test and the call: with two, the sink could be cleared in between and
  // a null pointer called. The text lives only until this function returns, so a sink that needs
  // it later has to copy it.
  if (LogOutputHookFn sink = LogOutputHook.load()) sink(text.c_str(), level);
  return 0;
}

int dprintfA(int level, const char* format, ...) {
  if (g_quiet.load() || !format) return 0;
  va_list ap;
  va_start(ap, format);
  const std::string text = plat::FormatV(format, ap);
  va_end(ap);
  // One wide copy feeds all the outputs; the console gets it converted on to UTF-8.
  const std::wstring wide = plat::AnsiToWide(text);
  if (g_consoleEcho.load()) ToConsole(plat::WideToUtf8(wide));
  if (g_debugger1.load() && g_debugger2.load()) plat::DebugOutput(wide);
  if (LogOutputHookFn sink = LogOutputHook.load()) sink(wide.c_str(), level);
  return 0;
}

void DebugQuiet(bool quiet) {
  g_quiet.store(quiet);
}
void TslSetConsoleEcho(bool on) {
  g_consoleEcho.store(on);
}
void TslSetDebuggerOutput(bool first, bool second) {
  g_debugger1.store(first);
  g_debugger2.store(second);
}

// ---- console colours

namespace {

// Maps a code character to colour bits, not to its hexadecimal value: '5' is 3 (cyan) and 'A' is
// 12 (light red). Characters outside the lists, '0' among them, give 0, black.
int ColorValue(wchar_t c, bool lowerCaseLetters) {
  switch (c) {
    case L'1':
      return 1;
    case L'2':
      return 4;
    case L'3':
      return 5;
    case L'4':
      return 2;
    case L'5':
      return 3;
    case L'6':
      return 6;
    case L'7':
      return 7;
    case L'8':
      return 8;
    case L'9':
      return 9;
    default:
      break;
  }
  // Lower-case letters count only for the text colour; as a background 'a' falls through to 0.
  if (lowerCaseLetters && c >= L'a' && c <= L'f') c = static_cast<wchar_t>(c - L'a' + L'A');
  switch (c) {
    case L'A':
      return 12;
    case L'B':
      return 13;
    case L'C':
      return 10;
    case L'D':
      return 11;
    case L'E':
      return 14;
    case L'F':
      return 15;
    default:
      return 0;
  }
}

// Console colour bits (blue 1, green 2, red 4) to the ANSI colour number (red 1, green 2, blue 4).
int AnsiColor(int bits) {
  // Swaps the red and blue bits and keeps green: cyan 3 (blue and green) becomes 6.
  return ((bits & 4) ? 1 : 0) | ((bits & 2) ? 2 : 0) | ((bits & 1) ? 4 : 0);
}

}  // namespace

int CTslConsole::ColorAttribute(const wchar_t* code) {
  if (!code || !code[0] || !code[1] || code[0] == code[1]) return -1;
  // "a0" gives 12 + 16 x 0 = 12, and "1A" gives 1 + 16 x 12 = 193.
  return ColorValue(code[0], true) + 16 * ColorValue(code[1], false);
}

std::string CTslConsole::AnsiSequence(int attribute) {
  const int fg = attribute & 15;
  const int bg = (attribute >> 4) & 15;
  // Intensity selects the bright range instead of adding a bold code. Attribute 12 gives 90 + 1 =
  // 91 on 40; the leading 0 in the sequence first resets what an earlier one set.
  const int fgCode = ((fg & 8) ? 90 : 30) + AnsiColor(fg);
  const int bgCode = ((bg & 8) ? 100 : 40) + AnsiColor(bg);
  return "\x1b[0;" + std::to_string(fgCode) + ";" + std::to_string(bgCode) + "m";
}

void CTslConsole::SetTextColor(std::FILE* console, const wchar_t* code) {
  const int attribute = ColorAttribute(code);
  if (attribute < 0 || !plat::IsTerminal(console)) return;
  const std::string seq = AnsiSequence(attribute);
  std::fwrite(seq.data(), 1, seq.size(), console);
  std::fflush(console);
}

void CTslConsole::SetTextColor(const wchar_t* code) {
  SetTextColor(stdout, code);
}

// ---- error texts

const wchar_t* TslErrorName(std::uint32_t code) {
  // Built by the first call and only read afterwards, so later lookups need no lock.
  static const std::map<std::uint32_t, const wchar_t*> names = [] {
    std::map<std::uint32_t, const wchar_t*> m;
    for (const ZorErrorName& e : ZorErrorNameTable())
      m.emplace(e.code, e.name);  // the first of a repeated code stays
    return m;
  }();
  const auto it = names.find(code);
  return it == names.end() ? nullptr : it->second;
}

std::wstring TslSysError(unsigned long code) {
  const auto c = static_cast<std::uint32_t>(code);
  if (const wchar_t* text = ZorWin32Message(c)) return text;
  // Unwraps a facility-7 code: 0x80070005 is looked up as 5. A low half of 0 is left out, so
  // 0x80070000 does not get the message for 0. The name lookup after this uses the whole code
  // again.
  if ((c & 0xFFFF0000u) == 0x80070000u && (c & 0xFFFFu) != 0)
    if (const wchar_t* text = ZorWin32Message(c & 0xFFFFu)) return text;
  if (const wchar_t* name = TslErrorName(c)) return name;
  return L"UNKNOWN ERROR";
}
