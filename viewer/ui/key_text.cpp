/*
 * Turns key strokes into text such as "Shift+Ctrl+A" and back, through one table of names indexed
 * by key code. The table is filled once, on first use, and only read afterwards; formatting looks
 * a name up by code, while parsing strips the modifiers and searches the table for the remainder.
 */
#include "viewer/ui/key_text.h"

#include <array>
#include <cwchar>
#include <cwctype>
#include <mutex>

namespace {

std::array<std::wstring, 256>& Names() {
  static std::array<std::wstring, 256> names;
  return names;
}

bool EqualNoCase(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::towupper(a[i]) != std::towupper(b[i])) return false;
  return true;
}

}  // namespace

void BuildKeyNameTable() {
  static std::once_flag once;
  // call_once lets several threads ask for names at the same time: one fills the table while the
  // others wait.
  std::call_once(once, [] {
    auto& n = Names();
    n[8] = L"BACK";
    n[9] = L"TAB";
    n[12] = L"CLEAR";
    n[13] = L"RETURN";
    n[27] = L"ESCAPE";
    const wchar_t* nav[] = {L"SPACE",  L"PRIOR",   L"NEXT",     L"END",    L"HOME",  L"LEFT",
                            L"UP",     L"RIGHT",   L"DOWN",     L"SELECT", L"PRINT", L"EXECUTE",
                            L"SNAPSHOT", L"INSERT", L"DELETE",  L"HELP"};
    // Codes 32 to 47 follow the order of this list, so SPACE is 32 and HELP is 47. Codes without
    // an entry keep an empty name.
    for (int i = 0; i < 16; ++i) n[32 + i] = nav[i];
    for (int i = 0; i < 10; ++i) n[48 + i] = std::wstring(1, static_cast<wchar_t>(L'0' + i));
    for (int i = 0; i < 26; ++i) n[65 + i] = std::wstring(1, static_cast<wchar_t>(L'A' + i));
    for (int i = 0; i < 10; ++i) n[96 + i] = L"NUMPAD" + std::to_wstring(i);
    const wchar_t* ops[] = {L"MULTIPLY", L"ADD", L"SEPARATOR", L"SUBTRACT", L"DECIMAL", L"DIVIDE"};
    for (int i = 0; i < 6; ++i) n[106 + i] = ops[i];
    for (int i = 0; i < 12; ++i) n[112 + i] = L"F" + std::to_wstring(i + 1);
  });
}

const std::wstring& KeyName(std::uint8_t code) {
  BuildKeyNameTable();
  return Names()[code];
}

std::wstring FormatKeyStroke(const SKeyStroke& stroke) {
  std::wstring text;
  if (stroke.shift) text += L"Shift+";
  if (stroke.ctrl) text += L"Ctrl+";
  if (stroke.alt) text += L"Alt+";
  return text + KeyName(stroke.keyCode);
}

// The flags are only ever set here, so the caller must clear them beforehand; a failed parse may
// already have set some. Modifiers match by exact case, key names in any case.
bool ParseKeyText(const std::wstring& text, std::uint8_t& keyCode, bool& ctrl, bool& shift,
                  bool& alt, bool& global) {
  BuildKeyNameTable();
  std::wstring rest = text;
  const std::pair<const wchar_t*, bool*> prefixes[] = {
      {L"Shift+", &shift}, {L"Ctrl+", &ctrl}, {L"Alt+", &alt}, {L"Global+", &global}};
  for (const auto& [prefix, flag] : prefixes) {
    const std::size_t at = rest.find(prefix);
    if (at == std::wstring::npos) continue;
    *flag = true;
    // "Ctrl+Shift+A" loses "Shift+" at position 5, then "Ctrl+" at 0, leaving "A", code 65.
    rest.erase(at, std::wcslen(prefix));
  }
  for (int code = 0; code < 256; ++code)
    if (EqualNoCase(rest, Names()[code])) {
      keyCode = static_cast<std::uint8_t>(code);
      return true;
    }
  return false;
}

bool SKeyStroke::Parse(const std::wstring& text, bool isGlobal) {
  std::uint8_t code = 0;
  bool c = false, s = false, a = false, g = false;
  // Parses into locals, so failure leaves the stroke unchanged. The global flag comes from the
  // argument, not from the text.
  if (!ParseKeyText(text, code, c, s, a, g)) return false;
  alt = a;
  ctrl = c;
  shift = s;
  reserved = 0;
  keyCode = code;
  global = isGlobal;
  return true;
}
