/*
 * Checks the engine's formatter, trace output, console colours and error texts. The formatter is
 * compared with the C library's swprintf where both know a conversion, and with fixed text where
 * they differ. Trace tests install a sink and a debugger handler that store what they receive in
 * global vectors. The last tests look up codes in the error name table and follow the fallback
 * from system message to table name to a fixed text.
 */
#include "tessal/base/trace.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <set>
#include <string>
#include <vector>

#include "platform/base/debug.h"
#include "tessal/base/error_names.h"

namespace {

// ---- dformat against the C library's swprintf

template <typename T>
std::wstring Swprintf(const wchar_t* format, T value) {
  // swprintf returns a negative number when the result does not fit, which yields "<error>" and
  // makes the comparison fail. Keep the expected text below 1024 characters.
  wchar_t buffer[1024];
  const int n = std::swprintf(buffer, 1024, format, value);
  return n < 0 ? std::wstring(L"<error>") : std::wstring(buffer, static_cast<std::size_t>(n));
}

TEST(Dformat, IntegersMatchSwprintf) {
  // The h and hh forms narrow the int first: 12345 is 0x3039, so %hhd prints its low byte 0x39 as
  // 57.
  const wchar_t* formats[] = {L"%d",   L"%5d", L"%-5d|", L"%05d", L"%+d",     L"% d",
                              L"%.3d", L"%i",  L"%x",    L"%X",   L"%#x",     L"%#o",
                              L"%o",   L"%u",  L"%hd",   L"%hhd", L"%-+8.4d|"};
  const int values[] = {0, 7, -7, 12345, -2147483647 - 1, 2147483647};
  for (const wchar_t* f : formats)
    for (int v : values) EXPECT_EQ(dformat(f, v), Swprintf(f, v)) << f << " " << v;
}

TEST(Dformat, SixtyFourBitIntegersMatchSwprintf) {
  const long long values[] = {0, -1, 1234567890123LL, -9223372036854775807LL - 1};
  for (long long v : values) {
    EXPECT_EQ(dformat(L"%lld", v), Swprintf(L"%lld", v));
    // %I64d is Microsoft's spelling for 64-bit integers, so the expected text is made with the
    // portable %lld.
    EXPECT_EQ(dformat(L"%I64d", v), Swprintf(L"%lld", v));
    EXPECT_EQ(dformat(L"%I64x", v), Swprintf(L"%llx", v));
    EXPECT_EQ(dformat(L"%20llu|", v), Swprintf(L"%20llu|", v));
  }
  EXPECT_EQ(dformat(L"%zu", static_cast<std::size_t>(42)),
            Swprintf(L"%zu", static_cast<std::size_t>(42)));
}

TEST(Dformat, FloatingPointMatchesSwprintf) {
  const wchar_t* formats[] = {L"%f",    L"%.2f", L"%10.4f", L"%-12.3e|", L"%e",
                              L"%E",    L"%g",   L"%G",     L"%#g",      L"%.0f",
                              L"%+.1f", L"%a",   L"%.3A",   L"%012.3f",  L"%.10g"};
  const double values[] = {0.0, 1.5, -2.25, 3.14159265358979, 1e300, -1e-300, 123456789.125};
  for (const wchar_t* f : formats)
    for (double v : values) EXPECT_EQ(dformat(f, v), Swprintf(f, v)) << f << " " << v;
}

TEST(Dformat, WidthAndPrecisionFromArguments) {
  wchar_t buffer[64];
  // Each star takes an int argument ahead of the value: 10 and 3 print 2.5 as 2.500 with five
  // leading spaces, and 6 pads 42 with four spaces on the right.
  std::swprintf(buffer, 64, L"%*.*f|%-*d|", 10, 3, 2.5, 6, 42);
  EXPECT_EQ(dformat(L"%*.*f|%-*d|", 10, 3, 2.5, 6, 42), buffer);
}

TEST(Dformat, TextConversions) {
  EXPECT_EQ(dformat(L"%d-%s", 5, L"x"), L"5-x");
  // In a wide format %s and %ls take wide text while %S and %hs take narrow text. In a narrow
  // format %s is narrow and %S wide, as the "%s=%S" case below shows. Mixing them up would read
  // the argument with the wrong character size.
  EXPECT_EQ(dformat(L"[%S|%hs|%ls]", "narrow", "h", L"wide"), L"[narrow|h|wide]");
  EXPECT_EQ(dformat(L"%c%C", L'w', 'n'), L"wn");
  EXPECT_EQ(dformat(L"%s", static_cast<const wchar_t*>(nullptr)), L"(null)");
  EXPECT_EQ(dformat(L"%.2s|%5s", L"abcdef", L"ab"), L"ab|   ab");
  EXPECT_EQ(dformat("%s=%S", "a", L"b"), "a=b");
  EXPECT_EQ(dformat(L"100%%"), L"100%");
}

TEST(Dformat, LargeValuesAreNotCut) {
  const std::wstring text = dformat(L"%f", 1e300);
  EXPECT_EQ(text, Swprintf(L"%f", 1e300));
  EXPECT_EQ(text.size(), 308u);  // 301 digits, the point and six decimals
  const std::wstring wide(5000, L'y');
  EXPECT_EQ(dformat(L"<%s>", wide.c_str()), L"<" + wide + L">");
}

TEST(Dformat, NullFormatGivesEmptyText) {
  // The cast picks the wide or the narrow overload, which a bare nullptr could not do.
  EXPECT_EQ(dformat(static_cast<const wchar_t*>(nullptr)), L"");
  EXPECT_EQ(dformat(static_cast<const char*>(nullptr)), "");
}

// ---- dprintfW / dprintfA

struct Line {
  std::wstring text;
  int level;
};
// The hooks are plain function pointers that cannot capture anything, so the received lines go
// into globals.
std::vector<Line> g_lines;
std::vector<std::wstring> g_debugger;

void Sink(const wchar_t* text, int level) {
  g_lines.push_back({text, level});
}
void Debugger(void*, const std::wstring& text) {
  g_debugger.push_back(text);
}

class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_lines.clear();
    g_debugger.clear();
    LogOutputHook.exchange(&Sink);
    plat::SetDebugHandler(&Debugger, nullptr);
  }
  // Resets the quiet flag and the debugger switches too, so a test that changes them cannot
  // silence the next one, even when an ASSERT leaves it early.
  void TearDown() override {
    LogOutputHook.exchange(nullptr);
    plat::SetDebugHandler(nullptr, nullptr);
    DebugQuiet(false);
    TslSetDebuggerOutput(true, true);
  }
};

TEST_F(TraceTest, TraceReachesDebuggerAndSinkWithItsLevel) {
  EXPECT_EQ(dprintfW(3, L"value %d\n", 9), 0);
  ASSERT_EQ(g_lines.size(), 1u);
  EXPECT_EQ(g_lines[0].text, L"value 9\n");
  EXPECT_EQ(g_lines[0].level, 3);
  ASSERT_EQ(g_debugger.size(), 1u);
  EXPECT_EQ(g_debugger[0], L"value 9\n");
}

TEST_F(TraceTest, NarrowTraceReachesTheSinkAsWideText) {
  // The byte 0xE9 is read in the ANSI code page and reaches the sink as U+00E9. The space after it
  // also ends the hex escape in the literal.
  EXPECT_EQ(dprintfA(1, "caf\xe9 %s\n", "ok"), 0);  // ANSI e-acute
  ASSERT_EQ(g_lines.size(), 1u);
  EXPECT_EQ(g_lines[0].text, L"caf\u00e9 ok\n");
  EXPECT_EQ(g_lines[0].level, 1);
}

TEST_F(TraceTest, NullFormatAndQuietWriteNothing) {
  EXPECT_EQ(dprintfW(2, nullptr), 0);
  EXPECT_EQ(dprintfA(2, nullptr), 0);
  DebugQuiet(true);
  EXPECT_EQ(dprintfW(2, L"quiet\n"), 0);
  EXPECT_TRUE(g_lines.empty());
  EXPECT_TRUE(g_debugger.empty());
}

TEST_F(TraceTest, DebuggerNeedsBothSwitches) {
  // Turning off one of the two switches silences the debugger, while the log hook still receives
  // the line.
  TslSetDebuggerOutput(true, false);
  dprintfW(2, L"x");
  EXPECT_TRUE(g_debugger.empty());
  EXPECT_EQ(g_lines.size(), 1u);
}

TEST_F(TraceTest, NoSinkAfterItWasRemoved) {
  LogOutputHook.exchange(nullptr);
  dprintfW(2, L"x");
  EXPECT_TRUE(g_lines.empty());
}

// ---- console colours

TEST(ConsoleColor, AttributeOfCodes) {
  // The first character gives the text colour and the second the background, multiplied by 16.
  // "1A" is 1 + 16 * 12 = 193 and "2F" is 4 + 16 * 15 = 244. Characters after the second are
  // ignored, as in "a0zz", and -1 marks a code that is not accepted.
  const struct {
    const wchar_t* code;
    int attribute;
  } cases[] = {
      {L"a0", 12},  {L"A0", 12},  {L"50", 3},    {L"e0", 14}, {L"c0", 10}, {L"1a", 1},
      {L"1A", 193}, {L"2F", 244}, {L"90", 9},    {L"b0", 13}, {L"d0", 11}, {L"f0", 15},
      {L"20", 4},   {L"30", 5},   {L"40", 2},    {L"60", 6},  {L"70", 7},  {L"80", 8},
      {L"x1", 16},  {L"01", 16},  {L"77", -1},   {L"a", -1},  {L"", -1},   {nullptr, -1},
      {L"aa", -1},  {L"aA", 204}, {L"a0zz", 12},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CTslConsole::ColorAttribute(c.code), c.attribute) << (c.code ? c.code : L"null");
}

TEST(ConsoleColor, AnsiSequences) {
  EXPECT_STREQ(CTslConsole::GetDefaultColor(), L"50");
  // Console attributes use 1 for blue and 4 for red, the reverse of ANSI, and 8 for bright. So 12
  // = 8 + 4 is bright red, 91, and 3 = 2 + 1 is cyan, 36.
  EXPECT_EQ(CTslConsole::AnsiSequence(12), "\x1b[0;91;40m");  // light red on black
  EXPECT_EQ(CTslConsole::AnsiSequence(3), "\x1b[0;36;40m");   // cyan on black
  EXPECT_EQ(CTslConsole::AnsiSequence(14), "\x1b[0;93;40m");  // yellow
  EXPECT_EQ(CTslConsole::AnsiSequence(10), "\x1b[0;92;40m");  // light green
  // The low four bits are the text colour and the next four the background: 1 gives 34, and bright
  // white, 15, gives 107.
  EXPECT_EQ(CTslConsole::AnsiSequence(1 + 16 * 15), "\x1b[0;34;107m");
  EXPECT_EQ(CTslConsole::AnsiSequence(5 + 16 * 4), "\x1b[0;35;41m");
}

TEST(ConsoleColor, NoTerminalGetsNothing) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  CTslConsole::SetTextColor(f, L"a0");
  // A temporary file is not a terminal, and position 0 shows that no escape sequence was written
  // to it.
  EXPECT_EQ(std::ftell(f), 0);
  std::fclose(f);
  CTslConsole::SetTextColor(static_cast<std::FILE*>(nullptr), L"a0");
}

// ---- error texts

TEST(ErrorNames, TableFamilies) {
  const auto table = ZorErrorNameTable();
  // The size and the entries at fixed positions are checked, so adding or moving an entry means
  // updating these lines.
  ASSERT_EQ(table.size(), 365u);
  EXPECT_STREQ(table[0].name, L"S_OK");
  EXPECT_STREQ(table[1].name, L"S_FALSE");
  EXPECT_EQ(table[2].code, 0x80004005u);
  EXPECT_STREQ(table[2].name, L"E_FAIL");
  EXPECT_EQ(table[3].code, 0x80040200u);
  EXPECT_STREQ(table[3].name, L"VFW_E_INVALIDMEDIATYPE");
  EXPECT_STREQ(table[table.size() - 1].name, L"ERROR_INTERNET_DECODING_FAILED");
  EXPECT_EQ(table[table.size() - 1].code, 12175u);

  int dd = 0, inet = 0;
  std::set<std::uint32_t> seen;
  int repeated = 0;
  for (const ZorErrorName& e : table) {
    const std::wstring n = e.name;
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    if (n.rfind(L"DDERR_", 0) == 0) {
      ++dd;
      EXPECT_GE(e.code, 0x88760005u);
      EXPECT_LE(e.code, 0x887602BBu);
    }
    if (n.rfind(L"ERROR_", 0) == 0) {
      ++inet;
      EXPECT_GE(e.code, 12001u);
      EXPECT_LE(e.code, 12175u);
    }
    // The insert fails for a code seen before. Four repeats are expected, all between 0x80040297
    // and 0x8004029A; a duplicate outside that range fails the test.
    if (!seen.insert(e.code).second) {
      ++repeated;
      EXPECT_GE(e.code, 0x80040297u);
      EXPECT_LE(e.code, 0x8004029Au);
    }
  }
  EXPECT_EQ(repeated, 4);
  EXPECT_GT(dd, 0);
  EXPECT_GT(inet, 0);
}

TEST(ErrorNames, Lookup) {
  const struct {
    std::uint32_t code;
    const wchar_t* name;
  } cases[] = {
      {0x80040217u, L"VFW_E_CANNOT_CONNECT"},
      {0x0004022Du, L"VFW_S_DUPLICATE_NAME"},
      {0x8004022Du, L"VFW_E_DUPLICATE_NAME"},
      {0x80040314u, L"VFW_E_CODECAPI_NO_CURRENT_VALUE"},
      {0x88760005u, L"DDERR_ALREADYINITIALIZED"},
      {0x887601C2u, L"DDERR_SURFACELOST"},
      {0x887602BBu, L"DDERR_DEVICEDOESNTOWNSURFACE"},
      {12002u, L"ERROR_INTERNET_TIMEOUT"},
      {12029u, L"ERROR_INTERNET_CANNOT_CONNECT"},
      {12111u, L"ERROR_FTP_DROPPED"},
      {12137u, L"ERROR_GOPHER_ATTRIBUTE_NOT_FOUND"},
      {12152u, L"ERROR_HTTP_INVALID_SERVER_RESPONSE"},
  };
  // 0x0004022D and 0x8004022D differ only in the top bit but have different names, so a lookup has
  // to compare all 32 bits.
  for (const auto& c : cases) {
    ASSERT_NE(TslErrorName(c.code), nullptr) << std::hex << c.code;
    EXPECT_STREQ(TslErrorName(c.code), c.name);
  }
  EXPECT_EQ(TslErrorName(0x12345678u), nullptr);
}

// The system message wins over the table: 0 gives the system text although S_OK is the first table
// entry. 0x80070005 wraps Win32 error 5 and gets that error's message. System texts keep their
// line end, table names have none, and a code found in neither place gives "UNKNOWN ERROR".
TEST(TslSysError, MessageThenNameThenUnknown) {
  EXPECT_EQ(TslSysError(2), L"The system cannot find the file specified.\r\n");
  EXPECT_EQ(TslSysError(0x80070005u), L"Access is denied.\r\n");
  EXPECT_EQ(TslSysError(258), L"The wait operation timed out.\r\n");
  EXPECT_EQ(TslSysError(0), L"The operation completed successfully.\r\n");
  EXPECT_EQ(TslSysError(0x80040217u), L"VFW_E_CANNOT_CONNECT");
  EXPECT_EQ(TslSysError(0x80004005u), L"E_FAIL");
  EXPECT_EQ(TslSysError(12007), L"ERROR_INTERNET_NAME_NOT_RESOLVED");
  EXPECT_EQ(TslSysError(0x12345678u), L"UNKNOWN ERROR");
  // This wraps Win32 code 0, yet the result is not the success message.
  EXPECT_EQ(TslSysError(0x80070000u), L"UNKNOWN ERROR");
}

}  // namespace
