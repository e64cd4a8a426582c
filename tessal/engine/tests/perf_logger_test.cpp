/*
 * Runs the process-wide performance logger through its interface and through the exported Tessal
 * functions, then reads the log files back and checks their lines, names and number. A test takes
 * options from the fixture, starts a log, registers its thread, sends events and ends the log
 * before it checks the final text. A check on a running log first polls the file, because a
 * separate log thread does the writing. The logger, the registered classes, the module path, the
 * client mode and the trace hook belong to the whole process, so the fixture sets up and takes
 * down what the next test would otherwise inherit.
 */
#include "tessal/engine/perf_logger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/procinfo.h"
#include "scratch_dir.h"
#include "tessal/base/helpers.h"
#include "tessal/base/trace.h"
#include "tessal/engine/class_factory.h"
#include "tessal/engine/log_thread.h"
#include "tessal/engine/system_samples.h"
#include "tessal/engine/thread_manager.h"
#include "text_pattern.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWaitMs = 10000;  // bound for waits that end as soon as the log thread acts

// Polls with a sleep of 1 ms between looks and asks once more after the last sleep, so a condition
// that comes true during that sleep still counts. The bound counts rounds, not measured time, so a
// slow condition such as rereading a file stretches the wait.
bool WaitUntil(const std::function<bool()>& done) {
  for (int waited = 0; waited < kWaitMs; ++waited) {
    if (done()) return true;
    plat::Sleep(1);
  }
  return done();
}

// A stream that keeps what it is given.
class StringStream : public CZorUnknown, public tsl::IOutputStream {
 public:
  StringStream() : CZorUnknown(L"StringStream", nullptr) {}
  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT Write(const void* bytes, std::uint32_t length, std::uint32_t) override {
    text.append(static_cast<const char*>(bytes), length);
    return S_OK;
  }
  std::string text;
};

// Holds one reference for its scope, so the stream is given back even when a failed ASSERT leaves
// the test early.
struct StreamRef {
  StreamRef() : stream(new StringStream) { stream->AddRef(); }
  ~StreamRef() { stream->Release(); }
  StringStream* stream;
};

// Keeps empty parts, so the result has one part more than there are separators: "a,,b" gives "a",
// "" and "b", and an empty text gives one empty part. The checks on field counts depend on this.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// The lines of a log file; every line must end with CR LF.
std::vector<std::string> LinesOf(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Stopping at the end of the bytes means the last CR LF adds no empty line: "a\r\n" gives one
  // line, "a\r\n\r\n" gives "a" and an empty one, and an empty file gives none.
  while (start < bytes.size()) {
    const std::size_t end = bytes.find("\r\n", start);
    EXPECT_NE(end, std::string::npos) << "unterminated line";
    if (end == std::string::npos) break;
    lines.push_back(bytes.substr(start, end - start));
    EXPECT_EQ(lines.back().find('\n'), std::string::npos);
    start = end + 2;
  }
  return lines;
}

// The event lines of one producer name, without their producer number and time stamp:
// "<code>,<text>,<value>,<last field>".
std::vector<std::string> EventsOf(const std::vector<std::string>& lines, const std::string& name,
                                  std::string* producer = nullptr) {
  // An event line has eight fields: "0", producer number, name, code, time stamp, text, value and
  // last field. Lines that do not fit are skipped without a failure, also when a comma inside a
  // text makes a ninth field, so callers should check how many events came back. With several
  // matches the producer number is that of the last one.
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    const std::vector<std::string> f = Split(line, ',');
    if (f.size() != 8 || f[0] != "0" || f[2] != name) continue;
    if (producer) *producer = f[1];
    EXPECT_TRUE(MatchesPattern(f[4], "*")) << line;
    out.push_back(f[3] + "," + f[5] + "," + f[6] + "," + f[7]);
  }
  return out;
}

// Set once a test of this process has run a log (the switches stay as the last log left them).
bool g_logsRan = false;

// Gives each test a logger whose program folder is the scratch folder. TearDown also runs after a
// failed ASSERT, so a test may leave its log running and rely on it to end the log.
class PerfLoggerTest : public ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    // The log folder is placed beside this module path, which is why LogPath can expect the file
    // under the scratch folder. It has to be set before a log starts.
    TslSetModulePath(PathOf("engine.so").c_str());
    // Has to come before the logger is asked for, since no logger can be made while its class is
    // not registered.
    TslRegisterLogClasses();
    tsl::CSystemSamples::ResetDescription();
    ASSERT_EQ(TslGetProcessLogger(&logger_), S_OK);
    ASSERT_NE(logger_, nullptr);
  }
  void TearDown() override {
    // Set at the end of every test, whether or not it started a log, so the switch defaults in
    // DefaultsAndIdentity are checked just when that test is the first in the process.
    g_logsRan = true;
    // Null when SetUp failed to get the logger or when the test gave up its reference itself.
    if (logger_) {
      logger_->EndLog();
      logger_->Release();
    }
    TslReleaseProcessLogger();
    TessalRegisterClass(CLSID_PerformanceLogger, nullptr);
    TessalRegisterClass(CLSID_PerfLoggerManager, nullptr);
    TslSetModulePath(nullptr);
    TslSetClientMode(false);
    ScratchDirTest::TearDown();
  }

  // Thread events on, no sampling, short rounds, "logs\Test.log".
  static tsl::SLogOptions Options() {
    // The fixed file name makes the path predictable. A test that changes the folder, the prefix
    // or the fixed name can no longer use LogPath, LogText or LogHas and has to find its file
    // another way.
    tsl::SLogOptions o;
    o.sysPerf = false;
    o.threadEvents = true;
    o.sampleInterval = 10;
    o.fixedFileName = true;
    o.folderName = L"logs";
    o.filePrefix = L"Test";
    return o;
  }
  std::wstring LogPath() const { return PathOf("logs/Test.log"); }
  // The result of the read is not looked at, because waits call this while the log thread may not
  // have made the file yet.
  std::string LogText() const {
    std::string bytes;
    plat::ReadFileBytes(LogPath(), bytes);
    return bytes;
  }
  // Rereads the whole file at each call, so it sees what the log thread has written so far. While
  // a log runs, a missing text may just not be written yet; absence proves something after EndLog
  // or after a later event has shown up.
  bool LogHas(const std::string& part) const { return LogText().find(part) != std::string::npos; }
  // Sorted because directory order is unspecified. The order is by byte: capitals come before
  // small letters and "." before "_", so "Test.log" precedes both "old.txt" and "Test_...". A
  // folder that does not exist throws.
  std::vector<std::string> LogFiles(const std::string& folder = "logs") const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_ / folder))
      names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  // One reference owned by the fixture. A test that releases it must set it to null, or TearDown
  // would use and release it again.
  tsl::IPerformanceLogger* logger_ = nullptr;
};

TEST_F(PerfLoggerTest, DefaultsAndIdentity) {
  EXPECT_EQ(logger_->GetSampleInterval(), 1000u);
  EXPECT_EQ(logger_->GetDaysToKeep(), 30u);
  EXPECT_TRUE(logger_->IsSysPerf());
  EXPECT_FALSE(logger_->IsFixedFileName());
  EXPECT_FALSE(logger_->IsDebugToThreadLists());
  EXPECT_TRUE(logger_->UseProgramFolder());
  EXPECT_EQ(logger_->GetMaxFileSize(), 1024u * 1024u);
  EXPECT_EQ(logger_->GetFolderName(), L"log");
  EXPECT_EQ(logger_->GetFilePrefix(), L"TessalServiceLib");
  EXPECT_FALSE(TslIsLogging());
  // The process-wide switches start off, the debug level at 2 (until a log changes them).
  if (!g_logsRan) {
    EXPECT_FALSE(logger_->AreThreadEventsOn());
    EXPECT_FALSE(TslIsDebugStringOn());
    EXPECT_EQ(TslGetDebugLevel(), 2);
  }

  auto* object = static_cast<CPerformanceLogger*>(logger_);
  EXPECT_EQ(object->GetClassId(), CLSID_PerformanceLogger);
  EXPECT_EQ(object->GetClassIndex(), 26);
  EXPECT_STREQ(object->GetClassNameW(), L"<<NO_ADD>>");

  // Two managers hand out the same logger.
  void* a = nullptr;
  void* b = nullptr;
  ASSERT_EQ(
      TessalCreateInstance(CLSID_PerfLoggerManager, nullptr, 1, tsl::IID_IPerfLoggerManager, &a),
      S_OK);
  ASSERT_EQ(
      TessalCreateInstance(CLSID_PerfLoggerManager, nullptr, 1, tsl::IID_IPerfLoggerManager, &b),
      S_OK);
  auto* first = static_cast<tsl::IPerfLoggerManager*>(a);
  auto* second = static_cast<tsl::IPerfLoggerManager*>(b);
  // The managers are separate objects, yet both return the fixture's own pointer below: the logger
  // belongs to the process, not to a manager.
  EXPECT_NE(a, b);
  EXPECT_EQ(static_cast<CPerfLoggerManager*>(first)->GetClassIndex(), 27);
  tsl::IPerformanceLogger* x = nullptr;
  tsl::IPerformanceLogger* y = nullptr;
  ASSERT_EQ(first->GetLogger(&x), S_OK);
  ASSERT_EQ(second->GetLogger(&y), S_OK);
  EXPECT_EQ(x, logger_);
  EXPECT_EQ(y, logger_);
  EXPECT_EQ(first->GetLogger(nullptr), E_POINTER);
  x->Release();
  y->Release();
  // The fixture still holds its own reference, so logger_ stays usable for TearDown after both
  // managers have let go.
  EXPECT_EQ(first->ReleaseLogger(), S_OK);
  EXPECT_EQ(second->ReleaseLogger(), S_OK);  // nothing left to release
  first->Release();
  second->Release();

  // Without the classes no logger can be made.
  TessalRegisterClass(CLSID_PerformanceLogger, nullptr);
  TslReleaseProcessLogger();
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(
      TessalCreateInstance(CLSID_PerformanceLogger, nullptr, 1, tsl::IID_IPerformanceLogger, &none),
      CLASS_E_CLASSNOTAVAILABLE);
}

// Follows one registered thread from start to end. ThreadStart writes the line with code 1 and
// ThreadEnd the one with code 2, while ThreadRegister writes no line; FixedFileRollsOver, which
// never calls ThreadStart, counts on that.
TEST_F(PerfLoggerTest, LinesOfARun) {
  const tsl::SLogOptions o = Options();
  ASSERT_EQ(logger_->StartLog(&o), S_OK);
  EXPECT_TRUE(TslIsLogging());
  EXPECT_TRUE(logger_->AreThreadEventsOn());
  EXPECT_EQ(logger_->ThreadRegister(L"MainThread"), S_OK);
  EXPECT_EQ(logger_->ThreadStart(L"MainThread"), S_OK);
  EXPECT_EQ(logger_->LogEvent(L"MainThread", 3, L"Named", 42), S_OK);
  EXPECT_EQ(logger_->LogText(L"MainThread", 3, L"Label", L"abc"), S_OK);
  EXPECT_EQ(logger_->LogEvent(L"MainThread", 4, L"Viewer Version"), S_OK);
  EXPECT_EQ(logger_->LogApplicationStart(L"MainThread", 3), S_OK);
  // The text is a count of milliseconds since 1970, logged in 100 ns units since 1601: 1000 *
  // 10000 = 10000000, added to 116444736000000000, gives the 116444736010000000 expected below.
  // The largest 64-bit number would overflow in this step and is refused with S_FALSE.
  EXPECT_EQ(logger_->LogInitiateTime(L"MainThread", 3, L"1000"), S_OK);
  EXPECT_EQ(logger_->LogInitiateTime(L"MainThread", 3, L"0"), S_OK);  // logs nothing
  EXPECT_EQ(logger_->LogInitiateTime(L"MainThread", 3, L"9223372036854775807"), S_FALSE);
  EXPECT_EQ(logger_->LogInitiateTime(L"MainThread", 3, nullptr), S_FALSE);
  EXPECT_EQ(logger_->LogText(L"MainThread", 3, L"Label", nullptr), S_FALSE);
  EXPECT_EQ(logger_->ThreadEnd(L"MainThread"), S_OK);
  // EndLog prints threads that are still registered to standard output, so the capture has to
  // surround it.
  testing::internal::CaptureStdout();
  EXPECT_EQ(logger_->EndLog(), S_OK);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // every thread deregistered
  EXPECT_FALSE(TslIsLogging());

  const std::vector<std::string> lines = LinesOf(LogText());
  std::string main, log;
  const std::vector<std::string> mine = EventsOf(lines, "MainThread", &main);
  // Seven lines from the accepted calls: start, two named values, version, application start, one
  // initiate time and the end. The zero time and the refused calls add none. With the three lines
  // of the log thread this makes the ten lines checked further down.
  ASSERT_EQ(mine.size(), 7u);
  EXPECT_EQ(mine[0], "1,Thread,0,0");
  EXPECT_EQ(mine[1], "3,Named,42,0");
  EXPECT_EQ(mine[2], "3,Label,abc,0");
  EXPECT_EQ(mine[3], "4,Viewer Version,0,0");
  EXPECT_TRUE(MatchesPattern(mine[4], "3,Application Start,*,0")) << mine[4];
  EXPECT_EQ(mine[5], "3,Initiate Time,116444736010000000,0");
  EXPECT_EQ(mine[6], "2,Thread,0,0");
  EXPECT_EQ(EventsOf(lines, "Logging Thread", &log),
            (std::vector<std::string>{"1,Thread,0,0", "3,Counter Frequency,1000000000,0",
                                      "2,Thread,0,0"}));
  EXPECT_NE(main, log);
  EXPECT_NE(main, "0");
  // Every line is one of these events; no samples, no description.
  EXPECT_EQ(lines.size(), 10u);
  // The case matters: "Logging Thread" produces the log thread's own start and end, "Logging
  // thread" the samples and the system description that are switched off here.
  EXPECT_FALSE(LogHas("Logging thread"));
  EXPECT_EQ(LogFiles(), (std::vector<std::string>{"Test.log"}));
}

// With thread events off the calls still succeed but write nothing, and even the log thread's own
// lines are missing from the file. Null names or texts are refused with S_FALSE all the same.
TEST_F(PerfLoggerTest, NothingWithTheSwitchesOff) {
  EXPECT_EQ(logger_->DebugMessage(L"early", 1), E_FAIL);  // no log thread
  tsl::SLogOptions o = Options();
  o.threadEvents = false;
  ASSERT_EQ(logger_->StartLog(&o), S_OK);
  EXPECT_EQ(logger_->ThreadRegister(L"MainThread"), S_OK);
  EXPECT_EQ(logger_->ThreadStart(L"MainThread"), S_OK);
  EXPECT_EQ(logger_->LogEvent(L"MainThread", 3, L"Named", 1), S_OK);
  EXPECT_EQ(logger_->LogApplicationStart(L"MainThread", 3), S_OK);
  EXPECT_EQ(logger_->LogEvent(nullptr, 3, L"Named"), S_FALSE);
  EXPECT_EQ(logger_->LogEvent(L"MainThread", 3, nullptr, 1), S_FALSE);
  EXPECT_EQ(logger_->ThreadEnd(L"MainThread"), S_OK);
  EXPECT_EQ(logger_->EndLog(), S_OK);
  EXPECT_EQ(LogText(), "");
}

TEST_F(PerfLoggerTest, UnregisteredThreadsAndLateEvents) {
  const tsl::SLogOptions o = Options();
  ASSERT_EQ(logger_->StartLog(&o), S_OK);
  // This thread never calls ThreadRegister, so its event is dropped instead of being written under
  // the name it passes.
  std::thread stranger([this] { logger_->LogEvent(L"Stranger", 3, L"Lost", 1); });
  stranger.join();
  ASSERT_EQ(logger_->EndLog(), S_OK);
  const std::string after = LogText();
  EXPECT_EQ(after.find("Stranger"), std::string::npos);
  // Shows that the log was really written, without which the missing "Stranger" would prove
  // nothing.
  EXPECT_NE(after.find("Logging Thread"), std::string::npos);

  // After the end nothing more is queued.
  EXPECT_EQ(logger_->ThreadRegister(L"Late"), S_OK);
  // LogEvent reports success after the end although the event goes nowhere, whereas DebugMessage
  // fails once there is no log thread.
  EXPECT_EQ(logger_->LogEvent(L"Late", 3, L"Late", 1), S_OK);
  EXPECT_EQ(logger_->DebugMessage(L"late", 1), E_FAIL);
  EXPECT_EQ(logger_->EndLog(), S_OK);  // a second end only removes the sinks
  EXPECT_EQ(LogText(), after);
}

TEST_F(PerfLoggerTest, ThreadsNotDeregisteredAreReported) {
  const tsl::SLogOptions o = Options();
  ASSERT_EQ(logger_->StartLog(&o), S_OK);
  // Registered but never ended with ThreadEnd, which is what makes EndLog print the report.
  logger_->ThreadRegister(L"MainThread");
  testing::internal::CaptureStdout();
  logger_->EndLog();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(MatchesPattern(out, "thread * not deregistered\n")) << out;
}

TEST_F(PerfLoggerTest, HeldDebugMessages) {
  tsl::SLogOptions o = Options();
  o.debugLevel = 2;
  ASSERT_EQ(logger_->StartLog(&o), S_OK);
  EXPECT_EQ(logger_->DebugMessage(L"deep", 3), S_OK);  // above the debug level: dropped
  EXPECT_EQ(logger_->DebugMessage(L"careful", 1), S_OK);
  EXPECT_EQ(logger_->DebugMessage(L"note", 2), S_OK);
  EXPECT_EQ(logger_->DebugMessage(nullptr, 2), S_FALSE);
  // Joined before the log ends, so its message comes third. The thread is not registered, yet its
  // message is kept, unlike in the thread list mode of the next test.
  std::thread other([this] { logger_->DebugMessage(L"from elsewhere", 2); });
  other.join();
  plat::Sleep(30);  // rounds pass: held messages wait for the end
  EXPECT_FALSE(LogHas("careful"));
  ASSERT_EQ(logger_->EndLog(), S_OK);

  const std::vector<std::string> lines = LinesOf(LogText());
  // Guards the indexes below: n is unsigned, so n - 3 would wrap round with fewer than three
  // lines.
  ASSERT_GE(lines.size(), 3u);
  // The held messages are the last three lines, in the order they were sent. Level 1 puts
  // "WARNING: " in the field before the text, level 2 leaves that field empty, hence the two
  // commas in a row.
  const std::size_t n = lines.size();
  EXPECT_TRUE(MatchesPattern(lines[n - 3], "Thread,####-##-## ##:##:##:###,WARNING: ,careful"))
      << lines[n - 3];
  EXPECT_TRUE(MatchesPattern(lines[n - 2], "Thread,####-##-## ##:##:##:###,,note")) << lines[n - 2];
  EXPECT_TRUE(MatchesPattern(lines[n - 1], "Thread,####-##-## ##:##:##:###,,from elsewhere"));
  EXPECT_EQ(EventsOf(lines, "Logging Thread").back(), "2,Thread,0,0");  // written before them
  EXPECT_FALSE(LogHas("deep"));
}

TEST_F(PerfLoggerTest, DebugMessagesInTheThreadLists) {
  tsl::SLogOptions o = Options();
  // Messages now go into the list of the registered thread that sends them and reach the file
  // while the log runs. A thread without a list loses its message, which is checked after the end,
  // when nothing more can arrive.
  o.debugToThreadLists = true;
  ASSERT_EQ(logger_->StartLog(&o), S_OK);
  logger_->ThreadRegister(L"MainThread");
  logger_->DebugMessage(L"in a round", 2);
  std::thread stranger([this] { logger_->DebugMessage(L"unregistered", 2); });
  stranger.join();
  EXPECT_TRUE(WaitUntil([this] { return LogHas(",,in a round\r\n"); }));
  logger_->ThreadEnd(L"MainThread");
  logger_->EndLog();
  EXPECT_FALSE(LogHas("unregistered"));
}

TEST_F(PerfLoggerTest, TraceOutputFlowsIntoTheLog) {
  tsl::SLogOptions o = Options();
  // Installs the logger in the trace hook, so dprintfW output arrives as debug messages and passes
  // the same level filter: 1 and 2 get through, 3 does not.
  o.debugString = true;
  ASSERT_EQ(logger_->StartLog(&o), S_OK);
  EXPECT_TRUE(TslIsDebugStringOn());
  EXPECT_NE(LogOutputHook.load(), nullptr);
  dprintfW(2, L"traced %d\n", 5);
  dprintfW(3, L"too detailed\n");
  dprintfW(1, L"an error\n");
  ASSERT_EQ(logger_->EndLog(), S_OK);
  EXPECT_EQ(LogOutputHook.load(), nullptr);
  const std::string text = LogText();
  const std::vector<std::string> lines = LinesOf(text);
  // The lines are searched rather than counted, because with forwarding on the log also holds
  // lines the test did not send, such as the one EndLog leaves.
  bool traced = false, error = false;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    // The message's own line end stays: an empty line follows.
    if (MatchesPattern(lines[i], "Thread,####-##-## ##:##:##:###,,traced 5"))
      traced = lines[i + 1].empty();
    if (MatchesPattern(lines[i], "Thread,####-##-## ##:##:##:###,WARNING: ,an error")) error = true;
  }
  EXPECT_TRUE(traced) << text;
  EXPECT_TRUE(error);
  EXPECT_EQ(text.find("too detailed"), std::string::npos);
  EXPECT_NE(text.find("CPerformanceLogger::EndLog()"), std::string::npos);

  // The first form installs the sink as well.
  ASSERT_EQ(logger_->StartLog(10, 30, false, true), S_OK);
  EXPECT_FALSE(TslIsLogging());
  EXPECT_NE(LogOutputHook.load(), nullptr);
  logger_->EndLog();
  EXPECT_EQ(LogOutputHook.load(), nullptr);
}

TEST_F(PerfLoggerTest, FixedFileRollsOver) {
  tsl::SLogOptions o = Options();
  // The limit is 1 KB. The 30 events must pass it exactly once, since two files are expected; more
  // events or longer texts could cause a second roll.
  o.maxFileSizeKB = 1;
  ASSERT_EQ(logger_->StartLog(&o), S_OK);
  logger_->ThreadRegister(L"MainThread");
  for (int i = 0; i < 30; ++i) logger_->LogEvent(L"MainThread", 3, L"Counter", 1000 + i);
  logger_->ThreadEnd(L"MainThread");
  ASSERT_EQ(logger_->EndLog(), S_OK);

  const std::vector<std::string> files = LogFiles();
  ASSERT_EQ(files.size(), 2u);
  // The current log keeps the fixed name and the full one is renamed with a time stamp. "Test.log"
  // sorts first, so files[1] is the older part.
  EXPECT_EQ(files[0], "Test.log");
  EXPECT_TRUE(MatchesPattern(files[1], "Test_####-##-##_##-##-##.log")) << files[1];
  std::string old, fresh;
  ASSERT_EQ(plat::ReadFileBytes(PathOf("logs/" + files[1]), old), ERROR_SUCCESS);
  fresh = LogText();
  // The line that would have taken the file past 1024 bytes starts the fresh file.
  EXPECT_LE(old.size(), 1024u);
  // Adds the length of the first fresh line and its CR LF. If the old file had 1000 bytes, that
  // line would need at least 25 to justify the roll.
  EXPECT_GT(old.size() + fresh.find("\r\n") + 2, 1024u);
  // The older part goes first, so the events stand in the order they were sent and no value may be
  // lost or doubled at the roll.
  const std::vector<std::string> all = EventsOf(LinesOf(old + fresh), "MainThread");
  ASSERT_EQ(all.size(), 31u);  // the values, then the thread's end
  for (int i = 0; i < 30; ++i) EXPECT_EQ(all[i], "3,Counter," + std::to_string(1000 + i) + ",0");
}

TEST_F(PerfLoggerTest, TimeStampedFilePerStart) {
  tsl::SLogOptions o = Options();
  o.fixedFileName = false;
  o.filePrefix = L"TessalServiceLib";
  ASSERT_EQ(logger_->StartLog(&o), S_OK);
  auto* object = static_cast<CPerformanceLogger*>(logger_);
  // The path is filled in some time after StartLog returns, so it has to be waited for.
  ASSERT_TRUE(WaitUntil([object] { return !object->GetLogFilePath().empty(); }));
  const std::wstring first = object->GetLogFilePath();
  logger_->EndLog();
  // File names carry whole seconds, so a second start within the same second would get the same
  // name. Comparing for a change, not for a larger value, also works from 59 to 0.
  const std::uint16_t second = plat::LocalTime().second;
  while (plat::LocalTime().second == second) plat::Sleep(5);
  ASSERT_EQ(logger_->StartLog(&o), S_OK);
  logger_->EndLog();
  const std::vector<std::string> files = LogFiles();
  ASSERT_EQ(files.size(), 2u);
  for (const std::string& f : files)
    EXPECT_TRUE(MatchesPattern(f, "TessalServiceLib_####-##-##_##-##-##.log")) << f;
  // The stamp runs from year to second, so sorting by name is sorting by time and files[0] belongs
  // to the first start.
  EXPECT_NE(first.find(plat::Utf8ToWide(files[0])), std::wstring::npos);
}

TEST_F(PerfLoggerTest, OldLogsAreDeletedAtTheEnd) {
  fs::create_directories(dir_ / "logs");
  // Writes the file first and then moves its time back, because writing sets the time to now.
  const auto age = [this](const std::string& name, int days) {
    const fs::path p = dir_ / "logs" / name;
    Write("logs/" + name, "x");
    fs::last_write_time(p, fs::last_write_time(p) - std::chrono::hours(24 * days));
  };
  // The ages lie on both sides of the 30 day default: 31 and 40 days go, 29 stays. The extension
  // decides regardless of case and the prefix does not matter, so "Other_prefix.LOG" goes too,
  // while the equally old "old.txt" stays.
  age("old.log", 31);
  age("Other_prefix.LOG", 40);
  age("recent.log", 29);
  age("old.txt", 31);
  const tsl::SLogOptions o = Options();
  ASSERT_EQ(logger_->StartLog(&o), S_OK);
  logger_->EndLog();
  EXPECT_EQ(LogFiles(), (std::vector<std::string>{"Test.log", "old.txt", "recent.log"}));
}

TEST_F(PerfLoggerTest, CopyOfTheLog) {
  {
    StreamRef s;
    EXPECT_EQ(logger_->WriteLog(s.stream), S_FALSE);  // no log: 1, nothing written
    EXPECT_EQ(s.stream->text, "");
    EXPECT_EQ(logger_->WriteLog(nullptr), E_POINTER);
    EXPECT_EQ(TessalWriteLog(s.stream), E_FAIL);
    EXPECT_EQ(s.stream->text, "Tessal logging is not active\n");
  }
  const tsl::SLogOptions o = Options();
  ASSERT_EQ(logger_->StartLog(&o), S_OK);
  logger_->ThreadRegister(L"MainThread");
  logger_->LogEvent(L"MainThread", 3, L"Copied", 7);
  // Waits until the event is in the file, so that the copy can contain it.
  ASSERT_TRUE(WaitUntil([this] { return LogHas("Copied"); }));
  StreamRef s;
  EXPECT_EQ(TessalWriteLog(s.stream), S_FALSE);  // the whole log was copied
  const std::string& text = s.stream->text;
  // Each line feed is replaced by "<br/>" while the carriage return stays, so a line ends in
  // "\r<br/>" in the copy.
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_NE(text.find(",Copied,7,0\r<br/>"), std::string::npos);
  const std::string banner =
      "<br/><br/>**************************************************<br/><br/>END OF LOG"
      "<br/><br/><br/>**************************************************<br/><br/>";
  ASSERT_GT(text.size(), banner.size());
  EXPECT_EQ(text.substr(text.size() - banner.size()), banner);
  logger_->ThreadEnd(L"MainThread");
}

TEST_F(PerfLoggerTest, ResetTruncatesTheFile) {
  const tsl::SLogOptions o = Options();
  ASSERT_EQ(logger_->StartLog(&o), S_OK);
  logger_->ThreadRegister(L"MainThread");
  logger_->LogEvent(L"MainThread", 3, L"Before", 1);
  // Without this wait the event could still be queued at the reset and be written to the emptied
  // file afterwards.
  ASSERT_TRUE(WaitUntil([this] { return LogHas("Before"); }));
  EXPECT_EQ(logger_->ResetLogFile(), S_OK);
  logger_->LogEvent(L"MainThread", 3, L"After", 2);
  ASSERT_TRUE(WaitUntil([this] { return LogHas("After"); }));
  EXPECT_FALSE(LogHas("Before"));
  logger_->ThreadEnd(L"MainThread");
}

TEST_F(PerfLoggerTest, NoThreadOutlivesTheLogger) {
  // Taken before the first start, since both halves of the test compare with it. A thread started
  // elsewhere in the meantime would upset the counts.
  const std::uint32_t baseline = plat::ProcessThreadCount();
  ASSERT_GT(baseline, 0u);
  const tsl::SLogOptions o = Options();
  ASSERT_EQ(logger_->StartLog(&o), S_OK);
  EXPECT_EQ(plat::ProcessThreadCount(), baseline + 1);

  // A worker of the engine reports itself while the log runs.
  tsl::CThreadManager manager;
  std::atomic<bool> ran{false};
  ASSERT_NE(ZorBeginThread(
                "worker", &manager,
                [](void* flag) -> DWORD {
                  static_cast<std::atomic<bool>*>(flag)->store(true);
                  return 0;
                },
                &ran),
            nullptr);
  // The worker writes to the local flag, so it must be finished before the test goes on. It must
  // also be done before EndLog for its end line to be in the log.
  ASSERT_TRUE(manager.Close(true, kWaitMs));
  EXPECT_TRUE(ran.load());
  ASSERT_EQ(logger_->EndLog(), S_OK);
  EXPECT_TRUE(WaitUntil([&] { return plat::ProcessThreadCount() == baseline; }));
  // The worker's lines carry the name "CWorkerThread", not the "worker" given to ZorBeginThread.
  const std::vector<std::string> worker = EventsOf(LinesOf(LogText()), "CWorkerThread");
  EXPECT_EQ(worker, (std::vector<std::string>{"1,Thread,0,0", "2,Thread,0,0"}));
  EXPECT_EQ(_TessalThreadRegister(L"after"), E_FAIL);  // the hook is gone

  // Dropping the last reference without EndLog ends the thread as well.
  ASSERT_EQ(logger_->StartLog(&o), S_OK);
  EXPECT_EQ(plat::ProcessThreadCount(), baseline + 1);
  // Gives up the fixture's reference, then the process's own below, with the log still running.
  logger_->Release();
  logger_ = nullptr;
  TslReleaseProcessLogger();
  EXPECT_TRUE(WaitUntil([&] { return plat::ProcessThreadCount() == baseline; }));
  EXPECT_FALSE(TslIsLogging());
}

TEST_F(PerfLoggerTest, SystemSamplesAndDescription) {
  tsl::SLogOptions o = Options();
  o.sysPerf = true;
  ASSERT_EQ(logger_->StartLog(&o), S_OK);
  EXPECT_TRUE(
      WaitUntil([this] { return LogHas(",Operating System,") && LogHas(",Total Memory,"); }));
  logger_->EndLog();
  const std::vector<std::string> lines = LinesOf(LogText());
  int samples = 0;
  for (const std::string& line : lines) {
    const std::vector<std::string> f = Split(line, ',');
    // A sample line has seven fields and then pairs of name and value, so its length is odd: one
    // pair makes 9, two make 11. More than eight fields means there is at least one pair, which
    // f[7] needs.
    if (f.size() > 8 && f[0] == "3" && f[2] == "_Logging thread") {
      ++samples;
      EXPECT_EQ(f[3], "5");
      EXPECT_EQ(f[5], "System");
      EXPECT_EQ(f[7], "GDI Objects");
      EXPECT_EQ(f.size() % 2, 1u) << line;  // seven fields, then pairs
    }
  }
  // How many rounds fit in depends on timing, so no exact number is expected.
  EXPECT_GE(samples, 1);
  bool memory = false;
  for (const std::string& e : EventsOf(lines, "Logging thread"))
    memory = memory || MatchesPattern(e, "3,Total Memory,* MB,0");
  EXPECT_TRUE(memory);
}

TEST_F(PerfLoggerTest, ClientModeUsesTheTemporaryFolder) {
  // The process id keeps test processes that run at the same time out of each other's folder.
  const std::string folder = "tessal-engine-" + std::to_string(plat::ProcessId()) + "-client";
  const fs::path expected = plat::TempDir() / folder / "Test.log";
  const std::wstring wideFolder = plat::Utf8ToWide(folder);
  TslSetClientMode(true);
  tsl::SLogOptions o = Options();
  o.useProgramFolder = false;
  o.folderName = wideFolder.c_str();
  ASSERT_EQ(logger_->StartLog(&o), S_OK);
  logger_->EndLog();
  EXPECT_TRUE(fs::exists(expected));
  std::error_code ignored;
  // This folder lies outside the scratch folder, so the test removes it itself. The error code
  // form does not throw if that fails.
  fs::remove_all(plat::TempDir() / folder, ignored);
  EXPECT_FALSE(fs::exists(dir_ / folder));
}

TEST_F(PerfLoggerTest, FolderThatCannotBeMade) {
  Write("file", "not a folder");
  // Puts the program folder below a plain file, so the log folder cannot be created. Starting,
  // logging and ending still return S_OK; the failure shows in the text WriteLog produces.
  TslSetModulePath(PathOf("file/engine.so").c_str());
  const tsl::SLogOptions o = Options();
  ASSERT_EQ(logger_->StartLog(&o), S_OK);
  logger_->ThreadRegister(L"MainThread");
  EXPECT_EQ(logger_->LogEvent(L"MainThread", 3, L"Nowhere", 1), S_OK);
  StreamRef s;
  EXPECT_EQ(logger_->WriteLog(s.stream), S_OK);  // nothing to copy
  EXPECT_NE(s.stream->text.find("Error openning file"), std::string::npos);
  EXPECT_EQ(logger_->EndLog(), S_OK);
}

TEST_F(PerfLoggerTest, SecondStartWhileRunning) {
  tsl::SLogOptions o = Options();
  ASSERT_EQ(logger_->StartLog(&o), S_OK);
  tsl::SLogOptions other = Options();
  other.folderName = L"elsewhere";
  EXPECT_EQ(logger_->StartLog(&other), S_OK);  // options taken, the thread stays
  EXPECT_EQ(logger_->StartLog(25, 7, false, false), S_OK);
  EXPECT_EQ(logger_->GetSampleInterval(), 25u);
  EXPECT_EQ(logger_->GetDaysToKeep(), 7u);
  logger_->EndLog();
  // The running log keeps the folder it started with, although the second set of options was
  // accepted with S_OK.
  EXPECT_TRUE(fs::exists(dir_ / "logs" / "Test.log"));
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere"));
}

TEST_F(PerfLoggerTest, ServerFunctions) {
  const tsl::SLogOptions o = Options();
  EXPECT_EQ(TessalStartLog(&o), S_OK);
  EXPECT_TRUE(TslIsLogging());
  // Unlike the logger's own StartLog, which returns S_OK on a running log, the exported functions
  // answer S_FALSE in both forms.
  EXPECT_EQ(TessalStartLog(&o), S_FALSE);
  EXPECT_EQ(TessalStartLog(10, 30, true, false), S_FALSE);
  EXPECT_EQ(TessalResetLogFile(), S_OK);
  EXPECT_EQ(TessalEndLog(), S_OK);
  EXPECT_FALSE(TslIsLogging());

  // Mind the order of the flags: true, false turns forwarding on without sampling here, while the
  // logger's own StartLog was given false, true to install the sink. This form leaves TslIsLogging
  // false.
  EXPECT_EQ(TessalStartLog(10, 30, true, false), S_OK);  // sampling off, forwarding on
  tsl::IPerformanceLogger* now = nullptr;
  ASSERT_EQ(TslGetProcessLogger(&now), S_OK);
  EXPECT_FALSE(now->IsSysPerf());
  EXPECT_TRUE(TslIsDebugStringOn());
  EXPECT_FALSE(TslIsLogging());
  now->Release();
  EXPECT_EQ(TessalEndLog(), S_OK);
}

}  // namespace
