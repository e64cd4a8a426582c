// Key combinations as text: modifier prefixes ("Shift+", "Ctrl+", "Alt+", "Global+") followed by
// the key's name, for example Shift+Ctrl+F5.
#pragma once

#include <cstdint>
#include <string>

struct SKeyStroke {
  bool alt = false;
  bool ctrl = false;
  bool shift = false;
  std::uint8_t reserved = 0;
  std::uint8_t keyCode = 255;
  std::int32_t commandIndex = -1;
  bool global = false;

  // Takes the modifiers and the key from the text and the global flag from the argument (a
  // "Global+" in the text is dropped); false, the stroke unchanged, when the text names no key.
  bool Parse(const std::wstring& text, bool isGlobal);
};

// Fills the process's table of key names once; later calls do nothing.
void BuildKeyNameTable();
// The name of a virtual-key code; empty for codes without one.
const std::wstring& KeyName(std::uint8_t code);
// "Shift+", "Ctrl+", "Alt+" as pressed, then the key's name.
std::wstring FormatKeyStroke(const SKeyStroke& stroke);
// Each prefix's first occurrence (case-sensitive) sets its flag and is removed; the rest is
// compared without regard to case with the key names from code 0 upwards. A text of prefixes
// only names code 0.
bool ParseKeyText(const std::wstring& text, std::uint8_t& keyCode, bool& ctrl, bool& shift,
                  bool& alt, bool& global);
