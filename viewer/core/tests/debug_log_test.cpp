/*
 * Checks CDebugLog against real files: the fixture makes a scratch folder per test, a control file
 * there switches logging on or off, and the log's output is read back as raw bytes. Opening
 * headers hold the current time, so HeaderAt recognises them by shape and WithoutHeaders strips
 * them before text is compared. Where logging has to be on, the control file is written before the
 * log object is built, because a log settles that question once. The closing tests need no folder.
 */
#include "viewer/core/debug_log.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/base/folders.h"
#include "platform/base/paths.h"
#include "platform/base/sysinfo.h"
#include "platform/base/text.h"

namespace fs = std::filesystem;

namespace {

const std::string kStars(64, '*');

bool Digits(const std::string& s, std::size_t at) {
  return at + 2 <= s.size() && std::isdigit(static_cast<unsigned char>(s[at])) &&
         std::isdigit(static_cast<unsigned char>(s[at + 1]));
}

// Length of the header block every opening appends (CR LF line ends) when one starts at
// `at`, else 0.
std::size_t HeaderAt(const std::string& s, std::size_t at) {
  // Everything but the digits is fixed, so a complete block has one length: 75 bytes for this
  // head, 8 for the time, 6 for the date label, 8 for the date and 68 for the tail, 165 in all.
  const std::string head = "\r\n\r\n" + kStars + "\r\nTime:";
  std::size_t p = at;
  if (s.compare(p, head.size(), head) != 0) return 0;
  p += head.size();
  // Digits checks the bounds first; once it passes, p + 2 is at most s.size(), where a const
  // string yields a null character, so a text cut short is simply no header. Values are not
  // range-checked: 99:99:99 would pass.
  if (!Digits(s, p) || s[p + 2] != ':' || !Digits(s, p + 3) || s[p + 5] != ':' || !Digits(s, p + 6))
    return 0;
  p += 8;
  if (s.compare(p, 6, "\tDate:") != 0) return 0;
  p += 6;
  if (!Digits(s, p) || s[p + 2] != '/' || !Digits(s, p + 3) || s[p + 5] != '/' || !Digits(s, p + 6))
    return 0;
  p += 8;
  const std::string tail = "\r\n" + kStars + "\r\n";
  if (s.compare(p, tail.size(), tail) != 0) return 0;
  return p + tail.size() - at;
}

// The text without its header blocks, and how many there were.
std::string WithoutHeaders(const std::string& s, int* count) {
  std::string rest;
  *count = 0;
  for (std::size_t i = 0; i < s.size();) {
    if (std::size_t n = HeaderAt(s, i)) {
      ++*count;
      i += n;
    } else {
      rest += s[i++];
    }
  }
  return rest;
}

class DebugLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "-" + info->name();
    // Parameterised tests have slashes in their names, and a slash would turn the folder name into
    // a nested path: Values/DebugLogSwitch becomes Values_DebugLogSwitch.
    for (char& c : name)
      if (c == '/') c = '_';
    dir_ =
        plat::TempDir() / ("zor-viewer-debuglog-" + std::to_string(plat::ProcessId()) + "-" + name);
    // Process ids are reused, and a leftover log would be appended to and upset the header counts.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::wstring Dir() const { return plat::Utf8ToWide(dir_.string()); }
  // The stream is a temporary, closed at the end of the statement, so the log finds the whole
  // text; binary mode keeps the line ends as given.
  void Control(const std::string& text) {
    std::ofstream(dir_ / "zor2.ini", std::ios::binary) << text;
  }
  void LoggingOn() { Control("[LOGGING]\r\nDoLogging=1\r\n"); }
  std::string Read(const char* name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir_;
};

struct SwitchCase {
  const char* control;  // contents of zor2.ini; null: no file
  bool on;
};

class DebugLogSwitch : public DebugLogTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(DebugLogSwitch, DoLoggingDecides) {
  if (GetParam().control) Control(GetParam().control);
  CDebugLog log(Dir());
  log.Write(L"probe\n");
  EXPECT_EQ(log.IsActive(), GetParam().on);
  EXPECT_EQ(fs::exists(dir_ / "zor2_debug.log"), GetParam().on);
}

// The first character of the value decides: 10 and "1 please" switch logging on, while 01 does
// not, although it equals one as a number. Section and key match regardless of case, and the key
// counts in its own section only.
INSTANTIATE_TEST_SUITE_P(Values, DebugLogSwitch,
                         ::testing::Values(SwitchCase{"[LOGGING]\nDoLogging=1\n", true},
                                           SwitchCase{"[logging]\r\ndologging=1 please\r\n", true},
                                           SwitchCase{"[LOGGING]\nDoLogging=10\n", true},
                                           SwitchCase{"[LOGGING]\nDoLogging=0\n", false},
                                           SwitchCase{"[LOGGING]\nDoLogging=01\n", false},
                                           SwitchCase{"[LOGGING]\nDoLogging=yes\n", false},
                                           SwitchCase{"[LOGGING]\nDoLogging=\n", false},
                                           SwitchCase{"[LOGGING]\nOther=1\n", false},
                                           SwitchCase{"[OTHER]\nDoLogging=1\n", false},
                                           SwitchCase{nullptr, false}));

TEST_F(DebugLogTest, HeaderThenTextWithCrLf) {
  LoggingOn();
  CDebugLog log(Dir());
  log.Write(L"Command Line: zor.exe /x\n");
  log.Write(L"two\nlines");
  std::string text = Read("zor2_debug.log");
  std::size_t header = HeaderAt(text, 0);
  ASSERT_GT(header, 0u) << text;
  EXPECT_EQ(text.substr(header), "Command Line: zor.exe /x\r\ntwo\r\nlines");
}

TEST_F(DebugLogTest, EveryOpeningAppendsAHeader) {
  LoggingOn();
  // The log goes out of scope on each turn, so each turn opens the file afresh and adds a header
  // of its own.
  for (int i = 0; i < 3; ++i) {
    CDebugLog log(Dir());
    log.Write(L"start\n");
  }
  int headers = 0;
  EXPECT_EQ(WithoutHeaders(Read("zor2_debug.log"), &headers), "start\r\nstart\r\nstart\r\n");
  EXPECT_EQ(headers, 3);
  EXPECT_FALSE(fs::exists(dir_ / "zor2_debug.old"));
}

TEST_F(DebugLogTest, DecidedOncePerLog) {
  CDebugLog log(Dir());
  log.Write(L"before\n");
  LoggingOn();  // too late for this log
  log.Write(L"after\n");
  EXPECT_FALSE(log.IsActive());
  EXPECT_FALSE(fs::exists(dir_ / "zor2_debug.log"));
}

TEST_F(DebugLogTest, LogAtTheThresholdIsAppendedTo) {
  LoggingOn();
  { std::ofstream(dir_ / "zor2_debug.log", std::ios::binary); }
  // Growing the empty file sets its size without writing any content. At exactly kRotateSize the
  // log is still appended to; one byte more, as in the next test, moves it aside.
  fs::resize_file(dir_ / "zor2_debug.log", CDebugLog::kRotateSize);
  CDebugLog log(Dir());
  log.Write(L"x");
  EXPECT_FALSE(fs::exists(dir_ / "zor2_debug.old"));
  EXPECT_GT(fs::file_size(dir_ / "zor2_debug.log"), CDebugLog::kRotateSize);
}

TEST_F(DebugLogTest, LogAboveTheThresholdReplacesTheOldOne) {
  LoggingOn();
  { std::ofstream(dir_ / "zor2_debug.old", std::ios::binary) << "older"; }
  { std::ofstream(dir_ / "zor2_debug.log", std::ios::binary); }
  fs::resize_file(dir_ / "zor2_debug.log", CDebugLog::kRotateSize + 1);
  CDebugLog log(Dir());
  log.Write(L"fresh\n");
  // The size tells the files apart: the former old file had 5 bytes, so this must be the moved
  // log, with nothing of the former one kept.
  EXPECT_EQ(fs::file_size(dir_ / "zor2_debug.old"), CDebugLog::kRotateSize + 1);
  std::string text = Read("zor2_debug.log");
  // "fresh" and its CR LF make 7 bytes, so the header has to fill the rest exactly, with nothing
  // carried over from the large log.
  EXPECT_EQ(HeaderAt(text, 0), text.size() - 7);
  EXPECT_EQ(text.substr(text.size() - 7), "fresh\r\n");
}

TEST_F(DebugLogTest, FailuresLeaveTheLogOff) {
  LoggingOn();
  fs::create_directories(dir_ / "zor2_debug.log");  // cannot be opened as a file
  CDebugLog log(Dir());
  log.Write(L"lost\n");
  EXPECT_FALSE(log.IsActive());

  CDebugLog unknownFolder(L"");
  unknownFolder.Write(L"lost\n");
  EXPECT_FALSE(unknownFolder.IsActive());
}

TEST_F(DebugLogTest, WideTextIsStoredAsAnsi) {
  LoggingOn();
  CDebugLog log(Dir());
  // 0xE9 has a place in the ANSI code page and becomes one byte; 0x4E2D has none and becomes a
  // question mark.
  log.Write(std::wstring(L"caf") + wchar_t(0xE9) + wchar_t(0x4E2D));
  std::string text = Read("zor2_debug.log");
  EXPECT_EQ(text.substr(text.size() - 5), "caf\xE9?");
}

TEST_F(DebugLogTest, ConcurrentWritesStayWhole) {
  LoggingOn();
  CDebugLog log(Dir());
  // Opened ahead of the threads, so that they compete in Write alone.
  log.Open();
  const std::wstring line = std::wstring(200, L'a') + L"\n";
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) log.Write(line);
    });
  for (auto& t : threads) t.join();
  int headers = 0;
  std::string text = WithoutHeaders(Read("zor2_debug.log"), &headers);
  EXPECT_EQ(headers, 1);
  const std::string expected = std::string(200, 'a') + "\r\n";
  // 4 threads of 50 lines give 200 lines of 202 bytes, 40400 in all. With the size settled, each
  // 202-byte slot must hold one intact line; interleaved writes would put a line end in the wrong
  // place.
  ASSERT_EQ(text.size(), 200 * expected.size());
  for (std::size_t i = 0; i < text.size(); i += expected.size())
    ASSERT_EQ(text.compare(i, expected.size(), expected), 0) << i;
}

TEST(ProcessDebugLog, LivesBesideTheProgram) {
  EXPECT_EQ(plat::NativePath(ProcessDebugLog().LogPath()),
            (plat::ProgramDir() / "zor2_debug.log").string());
  WriteDebugLog(static_cast<const wchar_t*>(nullptr));  // writes nothing, opens nothing
}

struct MaskCase {
  const wchar_t* in;
  const wchar_t* out;
};

class MaskCommandLineTest : public ::testing::TestWithParam<MaskCase> {};

TEST_P(MaskCommandLineTest, LeavesOutSecretValues) {
  EXPECT_EQ(MaskCommandLine(GetParam().in), GetParam().out);
}

// In these cases an option starting with / or - loses its = and value when its name contains
// login, password, session or security, in upper or lower case. The value runs to the next blank
// outside quotes, so an unclosed quote takes the rest of the line, while an escaped quote opens
// nothing and the word after the blank survives. Quotes around the whole argument stay, as do the
// blanks between arguments.
INSTANTIATE_TEST_SUITE_P(
    Cases, MaskCommandLineTest,
    ::testing::Values(
        MaskCase{L"", L""}, MaskCase{L"zor.exe /server=pacs 1.2.3", L"zor.exe /server=pacs 1.2.3"},
        MaskCase{L"zor.exe /login=doc:secret /server=pacs", L"zor.exe /login /server=pacs"},
        MaskCase{L"zor.exe -LOGIN=doc:secret", L"zor.exe -LOGIN"},
        MaskCase{L"a /password=pw /session=abc /security=2", L"a /password /session /security"},
        MaskCase{L"a /sessionid=abc /vqsecurity=1 /userPassword=x",
                 L"a /sessionid /vqsecurity /userPassword"},
        MaskCase{L"a /login=\"doc:two words\" /x", L"a /login /x"},
        MaskCase{L"a \"/login=doc:two words\" /x", L"a \"/login\" /x"},
        MaskCase{L"a /login=doc:sec\\\"ret more /x", L"a /login more /x"},
        MaskCase{L"a /login=doc:\"unterminated /x /y", L"a /login"},
        MaskCase{L"a /login=doc\tpw", L"a /login\tpw"},
        MaskCase{L"a /login /p=login=x", L"a /login /p=login=x"},
        MaskCase{L"  a\t\t/session=s  ", L"  a\t\t/session  "},
        MaskCase{L"a C:\\login=x\\file.lay", L"a C:\\login=x\\file.lay"}));

}  // namespace
