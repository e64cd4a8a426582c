/*
 * Checks the conversion between key strokes and their text in both directions, using tables of
 * cases and one sequence on a single stroke object. Formatting goes from modifier flags and a
 * virtual key code to text such as "Shift+Ctrl+F5", and parsing goes back through separate output
 * values. The last test parses into the same object several times, because it checks what a new
 * parse replaces and what a failed one leaves alone.
 */
#include "viewer/ui/key_text.h"

#include <gtest/gtest.h>

namespace {

TEST(KeyText, FormatAsATable) {
  const struct {
    bool shift, ctrl, alt;
    std::uint8_t code;
    const wchar_t* text;
  } cases[] = {
      {true, true, false, 116, L"Shift+Ctrl+F5"}, {false, false, true, 99, L"Alt+NUMPAD3"},
      {false, false, false, 65, L"A"},           {false, true, false, 0, L"Ctrl+"},
      {true, true, true, 36, L"Shift+Ctrl+Alt+HOME"}, {false, false, false, 124, L""},
      {false, false, false, 8, L"BACK"},         {false, false, false, 47, L"HELP"},
      {false, false, false, 111, L"DIVIDE"},     {false, false, false, 57, L"9"},
  };
  // Modifiers come out in the fixed order Shift, Ctrl, Alt. Code 0 leaves just the prefix, as in
  // "Ctrl+", and a code without a name, such as 124, gives an empty text.
  for (const auto& c : cases) {
    SKeyStroke s;
    s.shift = c.shift;
    s.ctrl = c.ctrl;
    s.alt = c.alt;
    s.keyCode = c.code;
    EXPECT_EQ(FormatKeyStroke(s), c.text);
  }
}

TEST(KeyText, ParseAsATable) {
  const struct {
    const wchar_t* text;
    bool ok;
    std::uint8_t code;
    bool ctrl, shift, alt, global;
  } cases[] = {
      {L"ctrl+a", false, 0, false, false, false, false},
      {L"Ctrl+a", true, 65, true, false, false, false},
      {L"Alt+Shift+Global+HOME", true, 36, false, true, true, true},
      {L"Global+Shift+Alt+HOME", true, 36, false, true, true, true},
      {L"Ctrl+", true, 0, true, false, false, false},
      {L"", true, 0, false, false, false, false},
      {L"Ctrl+F13", false, 0, true, false, false, false},
      {L"Shift+Ctrl+f5", true, 116, true, true, false, false},
      {L"numpad3", true, 99, false, false, false, false},
  };
  // Modifier names must match in case, so "ctrl+a" is refused, while key names need not: "Ctrl+a"
  // gives 65. Modifiers may come in any order, and an empty text is valid with code 0.
  for (const auto& c : cases) {
    std::uint8_t code = 0;
    bool ctrl = false, shift = false, alt = false, global = false;
    EXPECT_EQ(ParseKeyText(c.text, code, ctrl, shift, alt, global), c.ok) << c.text;
    // For refused text only the return value is checked, so the other columns of those rows carry
    // no meaning.
    if (!c.ok) continue;
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(std::make_tuple(ctrl, shift, alt, global),
              std::make_tuple(c.ctrl, c.shift, c.alt, c.global))
        << c.text;
  }
}

TEST(KeyText, StrokeParseTakesGlobalFromTheArgument) {
  SKeyStroke s;
  EXPECT_EQ(s.keyCode, 255);
  EXPECT_EQ(s.commandIndex, -1);
  ASSERT_TRUE(s.Parse(L"Global+Alt+F2", false));
  EXPECT_TRUE(s.alt);
  EXPECT_FALSE(s.global);
  EXPECT_EQ(s.keyCode, 113);
  ASSERT_TRUE(s.Parse(L"Ctrl+B", true));
  EXPECT_TRUE(s.global);
  EXPECT_FALSE(s.alt);
  // The copy is the reference for the failed parse below. That parse passes false for global, yet
  // the flag stays true, which shows that a refusal writes nothing to these fields.
  const SKeyStroke before = s;
  EXPECT_FALSE(s.Parse(L"Ctrl+NOPE", false));
  EXPECT_EQ(s.keyCode, before.keyCode);
  EXPECT_TRUE(s.ctrl && s.global);
}

}  // namespace
