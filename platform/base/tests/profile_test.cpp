/*
 * Drives the profile (INI) reader and writer in plat against a real file and pins down how they
 * parse, list, cut, convert and rewrite it. The fixture supplies a fresh directory and only the
 * path of test.ini, so a test starts with no file and calls Put when it wants content. Reads are
 * judged by returned text, count and last-error value. Writes are mostly judged by comparing the
 * whole file byte for byte, so a change in spacing, line ends or encoding shows up too.
 */
#include "platform/base/profile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "platform/base/files.h"
#include "platform/base/folders.h"
#include "platform/base/text.h"

namespace {

// Order and spelling matter here. dologging repeats DoLogging and [logging] repeats [LOGGING] to
// show that the first one wins, and the blanks around Path and inside [ Other ] check trimming. A
// key or section added here also changes the lists and lengths expected in ListsOfNames.
const char kSample[] =
    "orphan=before any section\r\n"
    "; a comment line\r\n"
    "[LOGGING]\r\n"
    "DoLogging = 1\r\n"
    "  Path\t=  C:\\logs\\  \r\n"
    "Quoted=\"  spaced  \"\r\n"
    "Single='x'\r\n"
    "Mismatched=\"x'\r\n"
    "OneQuote=\"\r\n"
    "Inline=value ; not a comment\r\n"
    ";Hidden=1\r\n"
    "Bare\r\n"
    "Number=42\r\n"
    "dologging=2\r\n"
    "\r\n"
    "[ Other ]\r\n"
    "Neg=-7\r\n"
    "Trail=12abc\r\n"
    "Word=abc\r\n"
    "Empty=\r\n"
    "Plus=+5\r\n"
    "Big=4294967295\r\n"
    "[logging]\r\n"
    "Second=ignored\r\n";

class Profile : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id and the test name keep test processes that run side by side apart. Leftovers
    // of an earlier process with the same id are removed before use.
    dir_ =
        plat::TempDir() / ("zor-base-profile-" + std::to_string(::getpid()) + "-" + info->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    // Only the path is set; the file itself does not exist until a test writes it.
    file_ = plat::Utf8ToWide((dir_ / "test.ini").string());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A failing ASSERT returns from Put alone, so the calling test still runs on. Bytes returns a
  // value and therefore has to use EXPECT.
  void Put(std::string_view bytes) { ASSERT_EQ(plat::WriteFileBytes(file_, bytes), ERROR_SUCCESS); }
  std::string Bytes() {
    std::string b;
    EXPECT_EQ(plat::ReadFileBytes(file_, b), ERROR_SUCCESS);
    return b;
  }
  // The default <def> occurs nowhere in kSample, so getting it back means the key was not found,
  // which an empty value would not tell.
  std::wstring Read(const wchar_t* section, const wchar_t* key, const wchar_t* def = L"<def>") {
    return plat::ReadProfileString(section, key, def, file_);
  }

  std::filesystem::path dir_;
  std::wstring file_;
};

TEST_F(Profile, ReadsValuesWithWindowsRules) {
  Put(kSample);
  struct Case {
    const wchar_t *section, *key, *value;
  } cases[] = {
      {L"LOGGING", L"DoLogging", L"1"},
      {L"logging", L"DOLOGGING", L"1"},  // first of two spellings
      {L"LOGGING", L"Path", L"C:\\logs\\"},
      {L"LOGGING", L"Quoted", L"  spaced  "},
      {L"LOGGING", L"Single", L"x"},
      {L"LOGGING", L"Mismatched", L"\"x'"},
      {L"LOGGING", L"OneQuote", L"\""},
      {L"LOGGING", L"Inline", L"value ; not a comment"},
      {L"LOGGING", L";Hidden", L"<def>"},
      {L"LOGGING", L"Bare", L"<def>"},
      {L"LOGGING", L"Second", L"<def>"},  // in the second [logging], which does not count
      {L"Other", L"Neg", L"-7"},
      {L"Other", L"Empty", L""},
      {L"Other", L"DoLogging", L"<def>"},
      {L"Missing", L"DoLogging", L"<def>"},
      {L"", L"orphan", L"<def>"},
  };
  // Quotes are dropped only as a matching pair, so "x' and a lone quote come back whole. Bare has
  // no equals sign and reads as missing, while Empty= is found and gives an empty string.
  for (const auto& c : cases)
    EXPECT_EQ(Read(c.section, c.key), c.value) << c.section << "/" << c.key;
  // A default loses its trailing blanks as well.
  EXPECT_EQ(Read(L"Missing", L"x", L"trailing   "), L"trailing");
}

TEST_F(Profile, MissingFileGivesDefaults) {
  wchar_t buf[16];
  // Cleared first, so that the code checked below must come from the read.
  plat::SetLastError(0);
  EXPECT_EQ(plat::ReadProfileString(L"S", L"K", L"dflt", buf, 16, file_), 4u);
  EXPECT_EQ(std::wstring(buf), L"dflt");
  EXPECT_EQ(plat::GetLastError(), ERROR_FILE_NOT_FOUND);
  // A null default counts as an empty one.
  EXPECT_EQ(plat::ReadProfileString(L"S", L"K", nullptr, buf, 16, file_), 0u);
  EXPECT_EQ(buf[0], L'\0');
  EXPECT_EQ(plat::ReadProfileInt(L"S", L"K", 17, file_), 17);
  EXPECT_TRUE(plat::ProfileSectionNames(file_).empty());
  // A null section asks for the list of section names; an empty list is written as two NULs, hence
  // the check of buf[1].
  EXPECT_EQ(plat::ReadProfileString(nullptr, nullptr, nullptr, buf, 16, file_), 0u);
  EXPECT_EQ(buf[0], L'\0');
  EXPECT_EQ(buf[1], L'\0');
  EXPECT_FALSE(plat::PathExists(file_));
}

TEST_F(Profile, BufferLimits) {
  Put(kSample);
  wchar_t buf[8];
  EXPECT_EQ(plat::ReadProfileString(L"LOGGING", L"Path", nullptr, buf, 8, file_), 7u);
  EXPECT_EQ(std::wstring(buf), L"C:\\logs");
  // Cutting a value is not reported through the last error.
  EXPECT_EQ(plat::GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(plat::ReadProfileString(L"LOGGING", L"Path", nullptr, buf, 1, file_), 0u);
  EXPECT_EQ(buf[0], L'\0');
  EXPECT_EQ(plat::ReadProfileString(L"X", L"Y", L"long default", buf, 5, file_), 4u);
  EXPECT_EQ(std::wstring(buf), L"long");
  EXPECT_EQ(plat::ReadProfileString(L"LOGGING", L"Path", nullptr, nullptr, 8, file_), 0u);
  EXPECT_EQ(plat::ReadProfileString(L"LOGGING", L"Path", nullptr, buf, 0, file_), 0u);
}

TEST_F(Profile, ListsOfNames) {
  Put(kSample);
  wchar_t buf[64];
  const std::uint32_t n = plat::ReadProfileString(nullptr, nullptr, nullptr, buf, 64, file_);
  // Each name ends in a NUL and one more NUL closes the list: 8 + 6 characters give n = 14, and
  // the literal's own terminator is the 15th.
  EXPECT_EQ(std::wstring(buf, n + 1), std::wstring(L"LOGGING\0Other\0", 15));
  EXPECT_EQ(buf[n], L'\0');
  // Too small: cut, ending in two NULs, size - 2 returned.
  EXPECT_EQ(plat::ReadProfileString(nullptr, nullptr, nullptr, buf, 11, file_), 9u);
  // With 11 places, LOGGING, its NUL and the O make the 9 characters counted, and two NULs fill
  // the rest.
  EXPECT_EQ(std::wstring(buf, 11), std::wstring(L"LOGGING\0O\0", 11));
  EXPECT_EQ(plat::ReadProfileString(nullptr, nullptr, nullptr, buf, 1, file_), 0u);

  EXPECT_EQ(plat::ProfileSectionNames(file_), (std::vector<std::wstring>{L"LOGGING", L"Other"}));
  // Bare is listed although reading it gives the default. The second spelling of DoLogging, the
  // comment ;Hidden and the keys of the second [logging] are left out.
  EXPECT_EQ(plat::ProfileKeyNames(L"logging", file_),
            (std::vector<std::wstring>{L"DoLogging", L"Path", L"Quoted", L"Single", L"Mismatched",
                                       L"OneQuote", L"Inline", L"Bare", L"Number"}));
  // A null key lists the keys of the section; the six names with their NULs make k = 30.
  const std::uint32_t k = plat::ReadProfileString(L"Other", nullptr, nullptr, buf, 64, file_);
  EXPECT_EQ(std::wstring(buf, k + 1), std::wstring(L"Neg\0Trail\0Word\0Empty\0Plus\0Big\0", 31));
  EXPECT_EQ(plat::ReadProfileString(L"Missing", nullptr, nullptr, buf, 64, file_), 0u);
  EXPECT_EQ(buf[0], L'\0');
  EXPECT_EQ(buf[1], L'\0');
  EXPECT_EQ(plat::GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(plat::ProfileKeyNames(L"Missing", file_).empty());
}

TEST_F(Profile, Integers) {
  Put(kSample);
  struct Case {
    const wchar_t* key;
    int value;
  } cases[] = {{L"Neg", -7}, {L"Trail", 12}, {L"Word", 0}, {L"Empty", 99},
               {L"Plus", 5}, {L"Big", -1},   {L"None", 99}};
  // The default stands in only for a missing or empty value: Word gives 0, not 99. Trail stops at
  // the first non-digit and gives 12, and Big wraps round to -1 in 32 bits.
  for (const auto& c : cases)
    EXPECT_EQ(plat::ReadProfileInt(L"Other", c.key, 99, file_), c.value) << c.key;
  EXPECT_EQ(plat::ReadProfileInt(L"LOGGING", L"Number", 0, file_), 42);
}

TEST_F(Profile, WriteCreatesFileAndSection) {
  EXPECT_EQ(plat::WriteProfileString(L"S", L"k", L"v", file_), ERROR_SUCCESS);
  EXPECT_EQ(Bytes(), "[S]\r\nk=v\r\n");
  EXPECT_EQ(plat::WriteProfileString(L"T", L"a", L"1", file_), ERROR_SUCCESS);
  // A new section is set off by a blank line, and a new file gets CRLF line ends.
  EXPECT_EQ(Bytes(), "[S]\r\nk=v\r\n\r\n[T]\r\na=1\r\n");
  EXPECT_EQ(Read(L"t", L"A"), L"1");
}

TEST_F(Profile, WritePreservesTheRestOfTheFile) {
  Put("; header comment\n[A]\nx = 1 ; keep\n\n[B]\ny=2\n");
  // The whole line is rewritten: the file's spelling x stays, the blanks around the equals sign
  // go, and so does "; keep", which was part of the value.
  EXPECT_EQ(plat::WriteProfileString(L"a", L"X", L"10", file_), ERROR_SUCCESS);
  // z must land before the blank line that closes [A], not after it.
  EXPECT_EQ(plat::WriteProfileString(L"A", L"z", L"3", file_), ERROR_SUCCESS);
  EXPECT_EQ(plat::WriteProfileString(L"B", L"w", L"4", file_), ERROR_SUCCESS);
  EXPECT_EQ(Bytes(), "; header comment\n[A]\nx=10\nz=3\n\n[B]\ny=2\nw=4\n");
  EXPECT_EQ(plat::WriteProfileString(L"A", L"x", nullptr, file_), ERROR_SUCCESS);
  EXPECT_EQ(Bytes(), "; header comment\n[A]\nz=3\n\n[B]\ny=2\nw=4\n");
  // A null key deletes the section from its header on. The blank line before [B] belongs to [A]
  // and stays.
  EXPECT_EQ(plat::WriteProfileString(L"b", nullptr, nullptr, file_), ERROR_SUCCESS);
  EXPECT_EQ(Bytes(), "; header comment\n[A]\nz=3\n\n");
  // Deleting what is not there changes nothing.
  EXPECT_EQ(plat::WriteProfileString(L"A", L"nope", nullptr, file_), ERROR_SUCCESS);
  EXPECT_EQ(plat::WriteProfileString(L"Nope", nullptr, nullptr, file_), ERROR_SUCCESS);
  EXPECT_EQ(Bytes(), "; header comment\n[A]\nz=3\n\n");
}

TEST_F(Profile, DeletingASectionRemovesEveryCopy) {
  Put("[A]\r\na=1\r\n[B]\r\nb=1\r\n[a]\r\nc=1\r\n");
  // Reads see only the first [A], so removing just that one would bring the later [a] into view.
  // With a null key the value plays no part.
  EXPECT_EQ(plat::WriteProfileString(L"A", nullptr, L"ignored", file_), ERROR_SUCCESS);
  EXPECT_EQ(Bytes(), "[B]\r\nb=1\r\n");
}

TEST_F(Profile, DeletesOnMissingFileCreateNothing) {
  // Deleting from a missing file succeeds, and must not leave an empty file behind.
  EXPECT_EQ(plat::WriteProfileString(L"A", L"k", nullptr, file_), ERROR_SUCCESS);
  EXPECT_EQ(plat::WriteProfileString(L"A", nullptr, nullptr, file_), ERROR_SUCCESS);
  EXPECT_FALSE(plat::PathExists(file_));
}

TEST_F(Profile, RejectsWritesThatWouldNotReadBack) {
  Put("[A]\r\nk=1\r\n");
  const struct {
    const wchar_t *section, *key, *value;
  } bad[] = {
      {nullptr, L"k", L"v"}, {L"A", L"k", L"1\r\n[B]"}, {L"A", L"k\nz", L"v"}, {L"A\n", L"k", L"v"},
      {L"A", L"a=b", L"v"},  {L"A", L";k", L"v"},       {L"A", L" [k", L"v"},
  };
  // Each row would change the meaning of the file: a line break could start a new section [B], a=b
  // would be split at its first equals sign, and ;k would turn into a comment.
  for (const auto& c : bad)
    EXPECT_EQ(plat::WriteProfileString(c.section, c.key, c.value, file_), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Bytes(), "[A]\r\nk=1\r\n");
  EXPECT_EQ(plat::WriteProfileString(nullptr, nullptr, nullptr, file_), ERROR_SUCCESS);
  // The same characters are fine inside a value, since only the first equals sign divides the
  // line.
  EXPECT_EQ(plat::WriteProfileString(L"A", L"k", L"a;b=c", file_), ERROR_SUCCESS);
  EXPECT_EQ(Read(L"A", L"k"), L"a;b=c");
}

TEST_F(Profile, Encodings) {
  // UTF-8 with a byte-order mark keeps it.
  Put("\xEF\xBB\xBF[S]\r\nname=caf\xC3\xA9\r\n");
  EXPECT_EQ(Read(L"S", L"name"), L"caf\xE9");
  EXPECT_EQ(plat::WriteProfileString(L"S", L"more", L"\x03A9", file_), ERROR_SUCCESS);
  EXPECT_EQ(Bytes(), "\xEF\xBB\xBF[S]\r\nname=caf\xC3\xA9\r\nmore=\xCE\xA9\r\n");

  // Windows-1252 stays Windows-1252 while the text fits in it.
  Put("[S]\r\nname=caf\xE9\r\n");
  EXPECT_EQ(Read(L"S", L"name"), L"caf\xE9");
  EXPECT_EQ(plat::WriteProfileString(L"S", L"euro", L"\x20AC", file_), ERROR_SUCCESS);
  EXPECT_EQ(Bytes(), "[S]\r\nname=caf\xE9\r\neuro=\x80\r\n");
  // ... and becomes UTF-8 as a whole when it does not.
  EXPECT_EQ(plat::WriteProfileString(L"S", L"omega", L"\x03A9", file_), ERROR_SUCCESS);
  // U+03A9 has no Windows-1252 byte, so the old text is converted along with the new: E9 becomes
  // C3 A9 and 80 becomes E2 82 AC. No byte-order mark is added.
  EXPECT_EQ(Bytes(), "[S]\r\nname=caf\xC3\xA9\r\neuro=\xE2\x82\xAC\r\nomega=\xCE\xA9\r\n");
  EXPECT_EQ(Read(L"S", L"name"), L"caf\xE9");
  EXPECT_EQ(Read(L"S", L"omega"), L"\x03A9");
}

TEST_F(Profile, FileWithoutFinalLineEnd) {
  Put("[S]\na=1");
  // The last line must be ended before b can follow it, with the LF the file already uses.
  EXPECT_EQ(plat::WriteProfileString(L"S", L"b", L"2", file_), ERROR_SUCCESS);
  EXPECT_EQ(Bytes(), "[S]\na=1\nb=2\n");
  Put("[S]\na=1");
  // Replacing the last line in place adds no line end.
  EXPECT_EQ(plat::WriteProfileString(L"S", L"a", L"3", file_), ERROR_SUCCESS);
  EXPECT_EQ(Bytes(), "[S]\na=3");
}

TEST_F(Profile, ConcurrentWritersLoseNothing) {
  // Each write has to read, change and store the whole file, so two writers that overlap without a
  // lock would drop keys. The 4 x 8 keys all differ, and any lost update leaves fewer than 32.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([this, t] {
      for (int i = 0; i < 8; ++i) {
        const std::wstring key = L"k" + std::to_wstring(t) + L"_" + std::to_wstring(i);
        EXPECT_EQ(plat::WriteProfileString(L"S", key.c_str(), L"v", file_), ERROR_SUCCESS);
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(plat::ProfileKeyNames(L"S", file_).size(), 32u);
}

TEST_F(Profile, UnreadableFileIsAnError) {
  // A directory in the file's place makes opening it for writing fail, whatever rights the test
  // runs with.
  ASSERT_EQ(plat::CreateDirectory(file_), ERROR_SUCCESS);
  EXPECT_EQ(plat::WriteProfileString(L"S", L"k", L"v", file_), ERROR_ACCESS_DENIED);
  // A read has no error result of its own and falls back to the default.
  EXPECT_EQ(Read(L"S", L"k"), L"<def>");
}

}  // namespace
