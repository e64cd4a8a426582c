/*
 * Checks how configuration text becomes named sections of key and value entries, and how those are
 * written back out. A test feeds a loader through LoadControlFile or LoadControlStream, looks
 * entries up through the sections it returns, and compares SaveToText or saved bytes with an exact
 * expected form. Files go into a folder that the fixture creates before a test and deletes after
 * it. The constant kFixture and the function ExpectFixture form a pair used by both the load test
 * and the round-trip test, so they must change together. The last test covers the buffer-returning
 * text conversions and uses no files.
 */
#include "viewer/foundation/control_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>

#include "platform/base/tests/debug_capture.h"
#include "platform/base/debug.h"
#include "platform/base/files.h"
#include "platform/base/folders.h"
#include "platform/base/paths.h"
#include "platform/base/sysinfo.h"
#include "platform/base/text.h"
#include "platform/ipc/process.h"
#include "viewer/foundation/exceptions.h"

namespace {

// Ends in a bare ";" with no line feed. The expected texts in ExactSavedForm supply that line feed
// as their first character, so an empty loader saves as this header plus "\n".
const wchar_t* const kHeader = L"; Zor configuration file\n;";

// A folder of its own per test, removed afterwards.
class ControlFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Process id, suite name and test name together keep test runs that share a temporary folder
    // from touching the same files.
    m_dir = plat::TempDir() / ("foundation-" + std::to_string(plat::ProcessId()) + "-" +
                               info->test_suite_name() + "-" + info->name());
    // A run that was killed skips TearDown, and its process id can come round again, so leftovers
    // are removed before the folder is created.
    std::filesystem::remove_all(m_dir);
    std::filesystem::create_directories(m_dir);
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }

  // Builds a name without checking that the file exists; FailedLoads relies on this for its
  // missing file.
  std::wstring Path(const char* name) const {
    return plat::FromNativePath((m_dir / name).string());
  }

  // ASSERT_EQ leaves just this helper, not the calling test, so after a failed write the test
  // still runs on and reports follow-up failures.
  void WriteUtf8(const char* name, const std::wstring& text) const {
    ASSERT_EQ(plat::WriteFileBytes(Path(name), plat::WideToUtf8(text)), ERROR_SUCCESS);
  }
  std::string Read(const std::wstring& path) const {
    std::string bytes;
    // EXPECT is needed here because the ASSERT macros work only in functions that return void. On
    // failure the caller gets whatever bytes holds.
    EXPECT_EQ(plat::ReadFileBytes(path, bytes), ERROR_SUCCESS);
    return bytes;
  }
  // Converts a UTF-8 file with the iconv program.
  void Iconv(const char* from, const char* to, const char* encoding) const {
    plat::Process process;
    plat::ProcessStart start;
    // The tests that convert files need iconv to be installed; if it cannot be started, the
    // assertion below fails the test.
    start.program = "iconv";
    start.args = {L"-f", L"UTF-8", L"-t", plat::Utf8ToWide(encoding), L"-o", Path(to), Path(from)};
    ASSERT_EQ(process.Start(start), ERROR_SUCCESS);
    ASSERT_EQ(process.Wait(60000), WAIT_OBJECT_0);
    // Starts at 1 so that an exit code that was not filled in counts as a failure, not as success.
    DWORD code = 1;
    process.GetExitCode(&code);
    ASSERT_EQ(code, 0u);
  }

  std::filesystem::path m_dir;
};

// Packs several rules into one text: an entry before the first header, blanks around key and
// value, backslashes, characters beyond ASCII, and a second [logging] block whose entry must end
// up in [LOGGING].
const wchar_t* const kFixture =
    L"; settings of a viewer\r\n"
    L"top=level\r\n"
    L"\r\n"
    L"[LOGGING]\r\n"
    L"DoLogging = yes\r\n"
    L"  Path = C:\\Logs\\zor2 \r\n"
    L"[NATIVE_MAMMO]\r\n"
    L"MammoMode=Grüße 日本\r\n"
    L"[logging]\r\n"
    L"Level=3\r\n";

// Takes a loader filled from kFixture by whatever route. The ASSERT lines guard the pointer uses
// after them, but they return from this function only.
void ExpectFixture(CBasicConfigFileLoader& loader) {
  // The three are the no-name section holding "top", LOGGING and NATIVE_MAMMO. The later [logging]
  // header adds no fourth, since section names are compared without regard to case.
  ASSERT_EQ(loader.GetSectionCount(), 3);
  EXPECT_EQ(loader.GetSection(0)->GetName(), kNoNameSection);
  EXPECT_EQ(loader.GetSection(0)->GetData(L"top", L""), L"level");
  CBasicControlSection* logging = loader.FindSection(L"Logging");
  ASSERT_NE(logging, nullptr);
  EXPECT_EQ(logging->GetName(), L"LOGGING");
  EXPECT_TRUE(logging->GetBoolData(L"dologging"));
  EXPECT_EQ(logging->GetData(L"PATH", L""), L"C:\\Logs\\zor2");
  // Level stands under the second header, [logging], so finding it here proves that the two blocks
  // were merged.
  EXPECT_EQ(logging->GetIntData(L"level"), 3);
  ASSERT_NE(loader.FindSection(L"NATIVE_MAMMO"), nullptr);
  EXPECT_EQ(loader.FindSection(L"NATIVE_MAMMO")->GetData(L"MammoMode", L""), L"Grüße 日本");
}

TEST_F(ControlFileTest, LoadsUtf8AndUtf16LeFilesMadeByIconv) {
  WriteUtf8("source.ini", kFixture);
  const struct {
    const char* encoding;
    bool utf8;
  } cases[] = {{"UTF-8", true}, {"UTF-16LE", false}};
  // Both rounds overwrite converted.ini, and each uses a new loader, so nothing from the first
  // round can satisfy the checks of the second.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoding);
    Iconv("source.ini", "converted.ini", c.encoding);
    CBasicConfigFileLoader loader;
    ASSERT_TRUE(loader.LoadControlFile(Path("converted.ini"), false, c.utf8));
    // Loading by path also makes that path the loader's name.
    EXPECT_EQ(loader.GetName(), Path("converted.ini"));
    ExpectFixture(loader);
  }
}

// The flag alone decides how bytes are decoded; nothing is detected from the content. Read as
// UTF-8, the UTF-16 file has a zero character after each letter, so no header reads "[S]". Read as
// UTF-16, the bytes of "[S" (5B 53) fuse into the single unit 0x535B. Some entry still results, so
// the load answers true and a caller can't use that result to detect a wrong flag.
TEST_F(ControlFileTest, WrongEncodingFlagLoadsGarbageRatherThanFailing) {
  WriteUtf8("source.ini", L"[S]\na=1\n");
  Iconv("source.ini", "utf16.ini", "UTF-16LE");
  CBasicConfigFileLoader loader;
  EXPECT_TRUE(loader.LoadControlFile(Path("utf16.ini"), false, true));
  EXPECT_EQ(loader.FindSection(L"S"), nullptr);
  CBasicConfigFileLoader other;
  EXPECT_TRUE(other.LoadControlFile(Path("source.ini"), false, false));
  EXPECT_EQ(other.FindSection(L"S"), nullptr);
}

// Runs each text through three outputs: SaveToText, a memory file and a file on disk. The cases
// fix that keys are sorted without regard to case (a, B, z), while sections keep the order in
// which they first appear, so a later [z] joins [Z] ahead of [A]. A kept comment without "=" gains
// one on saving, and the key "null" comes out as a bare "=".
TEST_F(ControlFileTest, ExactSavedForm) {
  const struct {
    const char* name;
    const wchar_t* text;  // loaded with LoadControlStream; null: nothing loaded
    bool keepComments;
    const wchar_t* saved;  // after the header line and "\n;"
  } cases[] = {
      {"empty loader", nullptr, false, L"\n"},
      {"no-name section first", L"a=1\n[S]\nb=2", false,
       L"\n\n[*** No name section ---]\na=1\n\n[S]\nb=2\n"},
      {"no-name section left out when empty", L"[S]\nb=2", false, L"\n\n[S]\nb=2\n"},
      {"keys in order, empty values", L"[S]\nz=\nB=2\na=1", false, L"\n\n[S]\na=1\nB=2\nz=\n"},
      {"sections in file order", L"[Z]\nk=1\n[A]\nk=2\n[z]\nj=3", false,
       L"\n\n[Z]\nj=3\nk=1\n\n[A]\nk=2\n"},
      {"kept comments", L"[S]\n; note\n;k=v", true, L"\n\n[S]\n; note=\n;k=v\n"},
      {"null key", L"[S]\nnull=5", false, L"\n\n[S]\n=\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CBasicConfigFileLoader loader;
    // An empty string could not stand in for null here, because LoadControlStream answers false
    // for empty text and the assertion would fail.
    if (c.text) {
      ASSERT_TRUE(loader.LoadControlStream(c.text, c.keepComments));
    }
    const std::wstring expected = std::wstring(kHeader) + c.saved;
    EXPECT_EQ(loader.SaveToText(), expected);

    CControlMemFile memory;
    // The second argument true selects UTF-8. Line feeds reach a file object unchanged, in
    // contrast to saving by path below.
    ASSERT_TRUE(loader.Save(&memory, true));
    EXPECT_EQ(memory.Bytes(), plat::WideToUtf8(expected));

    // By path: CR LF line ends.
    ASSERT_TRUE(loader.Save(Path("saved.ini"), true));
    std::string crlf;
    // The expected text holds no carriage returns of its own, so putting one before each line feed
    // cannot double them.
    for (char ch : plat::WideToUtf8(expected)) {
      if (ch == '\n') crlf += '\r';
      crlf += ch;
    }
    EXPECT_EQ(Read(Path("saved.ini")), crlf);
  }
}

TEST_F(ControlFileTest, SavedFilesLoadBack) {
  CBasicConfigFileLoader loader;
  // With false, comment lines are dropped. The fixture's first line therefore vanishes here, and
  // the header that Save writes vanishes again when the file is loaded back.
  ASSERT_TRUE(loader.LoadControlStream(kFixture, false));
  for (bool utf8 : {true, false}) {
    SCOPED_TRACE(utf8);
    ASSERT_TRUE(loader.Save(Path("again.ini"), utf8));
    if (!utf8) {
      const std::string bytes = Read(Path("again.ini"));
      // Without four bytes the substr check below would say little about the encoding, so the test
      // stops here.
      ASSERT_GE(bytes.size(), 4u);
      // The length 4 has to be passed, as a string built from the bare literal would end at its
      // first zero byte.
      EXPECT_EQ(bytes.substr(0, 4), std::string(";\0 \0", 4));  // UTF-16LE, no byte-order mark
      EXPECT_NE(bytes.find(std::string("\r\0\n\0", 4)), std::string::npos);
    }
    CBasicConfigFileLoader back;
    ASSERT_TRUE(back.LoadControlFile(Path("again.ini"), false, utf8));
    ExpectFixture(back);
    // Goes beyond ExpectFixture: an extra entry, a changed key spelling or a different order would
    // show up here.
    EXPECT_EQ(back.SaveToText(), loader.SaveToText());
  }
}

// The text covers lines at the edge of the format. Text after "]" is ignored, a blank line yields
// nothing, and a line that opens a bracket without closing it is an ordinary entry. A line without
// "=" becomes a key with an empty value.
TEST_F(ControlFileTest, Grammar) {
  CBasicConfigFileLoader loader;
  ASSERT_TRUE(
      loader.LoadControlStream(L"[ Two Words ]\r\n"
                               L"x=1\r\n"
                               L"[S] trailing text\n"
                               L"k=1\n"
                               L"[s]\n"
                               L"k=2\n"
                               L"; comment without equals\n"
                               L"[open bracket\n"
                               L"   \t\n"
                               L"no value\n",
                               false));
  // Counts the no-name section too, although no entry stands before the first header; the other
  // two are " Two Words " and S.
  ASSERT_EQ(loader.GetSectionCount(), 3);
  // Blanks inside the brackets belong to the section name, unlike blanks around keys, which are
  // trimmed.
  EXPECT_NE(loader.FindSection(L" Two Words "), nullptr);
  EXPECT_EQ(loader.FindSection(L"Two Words"), nullptr);
  CBasicControlSection* s = loader.FindSection(L"S");
  ASSERT_NE(s, nullptr);
  // The second block [s] reopens [S], and its k=2 replaces k=1.
  EXPECT_EQ(s->GetIntData(L"k"), 2);
  EXPECT_TRUE(s->NodeExsist(L"[open bracket"));
  EXPECT_TRUE(s->NodeExsist(L"no value"));
  EXPECT_TRUE(s->NodeIsNull(L"no value"));
  // The keys are k, "[open bracket" and "no value"; the comment line was dropped.
  EXPECT_EQ(s->GetCount(), 3);

  CBasicConfigFileLoader kept;
  // With true, the same kind of comment line is stored whole as a key, semicolon included.
  ASSERT_TRUE(kept.LoadControlStream(L"[S]\n; comment without equals\n", true));
  EXPECT_TRUE(kept.FindSection(L"S")->NodeExsist(L"; comment without equals"));
}

// Loading by path starts afresh, so section A from the first file is gone after the second.
// Loading a stream adds to what is there: A collects "a" from the first text and "c" from the
// second, hence the count of 2.
TEST_F(ControlFileTest, LoadingByPathReplacesStreamsMerge) {
  WriteUtf8("first.ini", L"[A]\na=1\n");
  WriteUtf8("second.ini", L"[B]\nb=1\n");
  CBasicConfigFileLoader loader;
  ASSERT_TRUE(loader.LoadControlFile(Path("first.ini"), false, true));
  ASSERT_TRUE(loader.LoadControlFile(Path("second.ini"), false, true));
  EXPECT_EQ(loader.FindSection(L"A"), nullptr);
  EXPECT_NE(loader.FindSection(L"B"), nullptr);

  CBasicConfigFileLoader streams;
  ASSERT_TRUE(streams.LoadControlStream(L"[A]\na=1", false));
  ASSERT_TRUE(streams.LoadControlStream(L"[B]\nb=1\n[A]\nc=2", false));
  ASSERT_NE(streams.FindSection(L"A"), nullptr);
  EXPECT_EQ(streams.FindSection(L"A")->GetCount(), 2);
  EXPECT_NE(streams.FindSection(L"B"), nullptr);
}

TEST_F(ControlFileTest, FailedLoads) {
  WriteUtf8("empty.ini", L"");
  // Headers and comments without a single entry count as a failed load, just like an empty file.
  WriteUtf8("headers.ini", L"; only\n[A]\n[B]\n");
  CBasicConfigFileLoader loader;
  EXPECT_FALSE(loader.LoadControlFile(Path("empty.ini"), false, true));
  EXPECT_FALSE(loader.LoadControlFile(Path("headers.ini"), false, true));
  EXPECT_FALSE(loader.LoadControlStream(L"", false));
  // The cast selects the overload that takes a file object. Null is answered with false.
  EXPECT_FALSE(loader.LoadControlFile(static_cast<CControlFileIO*>(nullptr), false, true));

  const std::wstring missing = Path("missing.ini");
  EXPECT_FALSE(loader.LoadControlFile(missing, false, true));
  const std::wstring error = loader.GetLastErrorText();
  // The stored error text is the system's message, a line feed, and then the path behind "file:".
  EXPECT_EQ(error, L"The system cannot find the file specified.\nfile:" + missing);
}

// A file whose reading fails with the viewer's exception.
class FailingFile : public CControlFileIO {
 public:
  // Throws with system error code 5, whose text "Access is denied." the test below looks for in
  // the log.
  bool ReadAll(std::string&) override { throw CRuntimeException(5, L"read %s", L"failing.ini"); }
  bool Write(const void*, std::size_t) override { return false; }
  std::wstring GetFilePath() const override { return L"failing.ini"; }
};

TEST_F(ControlFileTest, FailuresAreCollectedIntoAReport) {
  // Declared before the load so that it is in place when the failure gets logged.
  plat::test::DebugCapture capture;
  FailingFile file;
  CBasicConfigFileLoader loader;
  EXPECT_FALSE(loader.LoadControlFile(&file, false, true));
  // The loader catches the exception, so the caller sees just false. It puts a line naming its own
  // call in front, and the exception's own text "read failing.ini" follows, indented by two
  // blanks.
  EXPECT_NE(
      capture.Text().find(L"\nCBasicConfigFileLoader::LoadControlFile(CFile* pFile(failing.ini), "
                        L"bool ignore_comments=0) failed.\n  read failing.ini\n"),
      std::wstring::npos);
  EXPECT_NE(capture.Text().find(L"Access is denied.[5].\n"), std::wstring::npos);  // the report's log
  EXPECT_FALSE(loader.Save(&file, true));  // the write is refused
}

TEST_F(ControlFileTest, Sections) {
  CBasicConfigFileLoader loader;
  ASSERT_TRUE(loader.LoadControlStream(
      L"[Series 1]\nuid=1.2\n[Series 2]\nuid=1.3\n[Study]\nuid=9\n[series 3]\nuid=1.4", false));
  // Index 0 is the no-name section, so the four headers take indexes 1 to 4 and index 5 is the
  // first one out of range.
  EXPECT_EQ(loader.GetSectionCount(), 5);
  EXPECT_EQ(loader.GetSection(5), nullptr);
  EXPECT_EQ(loader.GetSection(-1), nullptr);
  // Selects sections by the common part of their names, ignoring case; Study at index 3 is passed
  // over.
  EXPECT_EQ(loader.IndexOfSections(L"SERIES"), (std::vector<int>{1, 2, 4}));
  EXPECT_EQ(loader.FindSections(L"series").size(), 3u);

  CBasicConfigFileLoader other;
  ASSERT_TRUE(other.LoadControlStream(
      L"[Series A]\nuid=1.4\n[Series B]\nuid=7\n[Series C]\nUID=1.2", false));
  // Pairs hold an index in loader first and an index in other second, for sections whose uid
  // values are equal. Value 1.4 joins 4 with 1, and 1.2 joins 1 with 3; 1.3 and 7 have no partner.
  // The pairs follow the order of other, and the key UID matches uid.
  EXPECT_EQ(loader.MatchSections(other, L"series", L"uid"),
            (std::vector<std::pair<int, int>>{{4, 1}, {1, 3}}));

  // A renamed section is still found under its old name until removed.
  loader.FindSection(L"Study")->Rename(L"Exam");
  EXPECT_NE(loader.FindSection(L"Study"), nullptr);
  EXPECT_EQ(loader.FindSection(L"Exam"), nullptr);
  // Removal goes by the current name, and it also clears the lookup entry that was left under the
  // old one.
  loader.RemoveSection(L"Exam");
  EXPECT_EQ(loader.FindSection(L"Study"), nullptr);
  EXPECT_EQ(loader.GetSectionCount(), 4);

  CBasicControlSection* added = loader.AddSection(L"Series 1");  // always a new one
  ASSERT_NE(added, nullptr);
  // With two sections of the same name, FindSection returns the newest while QuickAddSection
  // returns the earliest, so the two are not interchangeable.
  EXPECT_EQ(loader.FindSection(L"series 1"), added);
  EXPECT_NE(loader.QuickAddSection(L"SERIES 1"), added);  // the first in file order
  // An empty name and a null pointer are both refused with null, and the loader stays unchanged.
  EXPECT_EQ(loader.AddSection(L""), nullptr);
  EXPECT_EQ(loader.AddSection(std::unique_ptr<CControlSectionModel>()), nullptr);
  auto made = std::make_unique<CBasicControlSection>(L"Made");
  made->AddEntry(L"k", 1);
  // Ownership passes to the loader, so made must not be used afterwards; the section is reached
  // through the loader instead.
  EXPECT_NE(loader.AddSection(std::move(made)), nullptr);
  EXPECT_EQ(loader.FindSection(L"made")->GetIntData(L"k"), 1);

  auto copy = loader.Copy();
  EXPECT_EQ(copy->GetSectionCount(), loader.GetSectionCount());
  EXPECT_EQ(copy->SaveToText(), loader.SaveToText());
  // Different addresses show that the copy has section objects of its own, so changing one loader
  // leaves the other alone.
  EXPECT_NE(copy->FindSection(L"made"), loader.FindSection(L"made"));

  loader.RemoveSection(L"series 1");
  EXPECT_EQ(loader.FindSection(L"Series 1"), nullptr);  // every index entry of the name goes
  loader.Reset();
  // Reset takes the no-name section as well, hence 0 and not 1.
  EXPECT_EQ(loader.GetSectionCount(), 0);
  EXPECT_EQ(loader.GetName(), L"");
}

TEST_F(ControlFileTest, IniFile) {
  WriteUtf8("zor2.ini", L"[LOGGING]\nDoLogging=yes\nDays=7\nName=viewer\nBad=x\n");
  CIniFile ini(Path("zor2.ini"));
  ASSERT_TRUE(ini.LoadControlFile(Path("zor2.ini"), false, true));
  EXPECT_FALSE(ini.SetDefaultSection(L"MISSING"));
  // From here on, a null section argument, or none at all, means LOGGING.
  EXPECT_TRUE(ini.SetDefaultSection(L"logging"));

  bool found = false;
  EXPECT_TRUE(ini.GetBool(nullptr, L"dologging", false, true, &found));
  EXPECT_TRUE(found);
  // The fourth argument decides what a missing entry means. With true, the default is returned but
  // found becomes false; with false, as in the OTHER call below, the default counts as found.
  EXPECT_FALSE(ini.GetBool(nullptr, L"missing", false, true, &found));
  EXPECT_FALSE(found);
  EXPECT_TRUE(ini.GetBool(L"OTHER", L"missing", true, false, &found));
  EXPECT_TRUE(found);
  EXPECT_EQ(ini.GetInt(nullptr, L"days", 1), 7);
  // A value that is not a number yields the default here, whereas GetIntData of a section turns
  // such text into 0.
  EXPECT_EQ(ini.GetInt(nullptr, L"bad", 11), 11);
  EXPECT_EQ(ini.GetInt(nullptr, L"missing", 12, true, &found), 12);
  EXPECT_FALSE(found);

  std::wstring text = L"untouched";
  EXPECT_FALSE(ini.GetString(L"missing", text, L"def", true));
  // A failed GetString leaves the caller's string as it was and does not write the default into
  // it.
  EXPECT_EQ(text, L"untouched");
  EXPECT_TRUE(ini.GetString(L"missing", text, L"def"));
  EXPECT_EQ(text, L"def");
  EXPECT_TRUE(ini.GetString(L"name", text, L"def", true));
  EXPECT_EQ(text, L"viewer");

  EXPECT_TRUE(ini.SetInt(L"Days", 9));
  // The first Set call that names section NEW creates it; the later ones add to it.
  EXPECT_TRUE(ini.SetBool(L"Flag", true, L"NEW"));
  EXPECT_TRUE(ini.SetDouble(L"Ratio", 0.5, L"NEW"));
  EXPECT_TRUE(ini.SetString(L"Text", L"a b", L"NEW"));
  // Takes no path, yet the changes must land in zor2.ini, as the second CIniFile reads them from
  // there.
  ASSERT_TRUE(ini.Save());
  CIniFile back(Path("zor2.ini"));
  ASSERT_TRUE(back.LoadControlFile(Path("zor2.ini"), false, true));
  EXPECT_EQ(back.FindSection(L"LOGGING")->GetIntData(L"days"), 9);
  // True is stored as "1", not as a word, and a double gets six decimals.
  EXPECT_EQ(back.FindSection(L"NEW")->GetData(L"flag", L""), L"1");
  EXPECT_EQ(back.FindSection(L"NEW")->GetData(L"ratio", L""), L"0.500000");
  EXPECT_EQ(back.FindSection(L"NEW")->GetData(L"text", L""), L"a b");
}

TEST(ConversionTest, BuffersAndSizes) {
  std::size_t size = 99;
  EXPECT_EQ(Utf8ToWide("", 0, &size), nullptr);
  // The preset 99 shows that the size is written even when the result is null.
  EXPECT_EQ(size, 0u);
  const char utf8[] = "a\xC3\xBC\xE6\x97\xA5";  // a ü 日
  auto wide = Utf8ToWide(utf8, sizeof utf8 - 1, &size);
  ASSERT_NE(wide, nullptr);
  // Sizes are counted in bytes, not characters. The six input bytes (1 + 2 + 3) make three wide
  // characters, and the buffer is read by that length.
  EXPECT_EQ(size, 3 * sizeof(wchar_t));
  EXPECT_EQ(std::wstring(wide.get(), 3), L"a\u00FC\u65E5");
  auto bad = Utf8ToWide("\xFF", 1, &size);  // ill-formed bytes are replaced
  ASSERT_NE(bad, nullptr);
  EXPECT_EQ(bad[0], L'\uFFFD');

  // The count passed in is in characters, 3, while the size coming back is 6 bytes.
  auto back = WideToUtf8(wide.get(), 3, &size);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(std::string(back.get(), size), std::string(utf8));
  EXPECT_EQ(WideToUtf8(L"", 0, &size), nullptr);
  const wchar_t lone[] = {0xD800, 0};
  // A high surrogate without its partner makes the whole conversion fail with null, while the
  // opposite direction replaces bad input and goes on.
  EXPECT_EQ(WideToUtf8(lone, 1, &size), nullptr);

  // Byte E9 is é in the Western single-byte code pages but ill-formed as UTF-8 here, so this input
  // tells the two conversions apart.
  auto ansi = AnsiToWide("\xE9t\xE9", 3, &size);
  ASSERT_NE(ansi, nullptr);
  EXPECT_EQ(size, 3 * sizeof(wchar_t));
  EXPECT_EQ(std::wstring(ansi.get(), 3), L"\u00E9t\u00E9");
}

}  // namespace
