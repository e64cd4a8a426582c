/*
 * Pins down EscapeArgumentText and UnescapeArgumentText with tables of texts and expected results.
 * Escaping has to yield letters, digits, underscore, full stop and tilde alone, and unescaping has
 * to give back the original text. The unescaper is also fed input that the escaper does not
 * produce, down to sequences cut short, which it reports by throwing a wide string.
 */
#include "viewer/core/escaped_argument.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The first pass turns é into %u00E9, the second replaces the percent sign by its decimal code,
// giving ~37u00E9. A slash survives the first pass and becomes ~47 in the second. A tilde in the
// text goes through %u007E, so it can't be mistaken for the start of a token.
TEST(EscapedArgument, EscapesInTwoPasses) {
  struct Case {
    std::wstring text;
    std::wstring escaped;
  } cases[] = {
      {L"", L""},
      {L"Smith", L"Smith"},
      {L"\u00E9", L"~37u00E9"},
      {L"/", L"~47"},
      {L" ", L"~37u0020"},
      {L"a.b_c@d*e+f-g/h", L"a.b_c~64d~42e~43f~45g~47h"},
      {L"O'Neil, Mary", L"O~37u0027Neil~37u002C~37u0020Mary"},
      {L"~%", L"~37u007E~37u0025"},
      {L"\u5C71\u7530", L"~37u5C71~37u7530"},
      {L"\U0001F600", L"~37uD83D~37uDE00"},  // two UTF-16 units
      {std::wstring(1, L'\0'), L"~37u0000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeArgumentText(c.text), c.escaped);
    EXPECT_EQ(UnescapeArgumentText(c.escaped), c.text);
  }
}

TEST(EscapedArgument, RoundTripsAndStaysInTheSafeAlphabet) {
  const std::wstring texts[] = {
      L"~",
      L"%",
      L"  two  blanks  ",
      L"\"quoted\" 'single'",
      L"a\\b<c>d=e!f#g&h:i;j",
      L"Stra\u00DFe \u00C5ngstr\u00F6m",
      L"\u0418\u0432\u0430\u043D\u043E\u0432 \u5C71\u7530",
      L"%u0041 ~37 ~47",
      L"NCD:12345\\ACC:67890",
  };
  // The percent sign is left out because the second pass has to replace those that the first one
  // put in.
  const std::wstring allowed = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.~";
  for (const auto& text : texts) {
    const std::wstring escaped = EscapeArgumentText(text);
    EXPECT_EQ(escaped.find_first_not_of(allowed), std::wstring::npos) << escaped;
    EXPECT_EQ(UnescapeArgumentText(escaped), text);
  }
}

// Tilde tokens are resolved before percent sequences: ~37u0041 becomes %u0041 and then A. A %u
// sequence uses up four characters whatever they are, so %u41zzB takes 41zz, reads 0x41 and leaves
// B.
TEST(EscapedArgument, UnescapesSequencesAndTokens) {
  struct Case {
    std::wstring escaped;
    std::wstring text;
  } cases[] = {
      {L"plain text", L"plain text"},  // never escaped
      {L"a~32b", L"a b"},
      {L"%u00e9", L"\u00E9"},  // lower-case digits
      {L"%41%42", L"AB"},
      {L"%uZZZZ", std::wstring(1, L'\0')},  // no hexadecimal digit
      {L"%u41zzB", L"AB"},                  // digits read as far as they go
      {L"%2525", L"%25"},                   // scanning goes on after the inserted unit
      {L"~37u0041", L"A"},
      {L"~62~32~60", L"> <"},
  };
  for (const auto& c : cases) EXPECT_EQ(UnescapeArgumentText(c.escaped), c.text) << c.escaped;
}

TEST(EscapedArgument, MalformedEscapesThrowTheirText) {
  // Each text ends inside a sequence: %u needs four more characters, a plain percent sign two. The
  // message quotes the argument as passed in, with ~37 still unresolved.
  for (const std::wstring text : {L"abc%", L"%u12", L"%4", L"x~37u00"}) {
    try {
      UnescapeArgumentText(text);
      FAIL() << "accepted";
    } catch (const std::wstring& message) {
      EXPECT_EQ(message, L"unicode decode error decoding " + text);
    }
  }
}

}  // namespace
