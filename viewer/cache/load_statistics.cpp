/*
 * Records when loading steps happen and how many bytes the caches move, and turns both into a text
 * report at exit. Callers mark times and add counters without a lock, because both arrays are
 * atomic. Trace lines go into a ring under ringLock, and DumpTrace writes that ring to a file of
 * its own. The destructor calls WriteReport while ownerProcess still names the running process;
 * WriteReport gives that ownership up, so an earlier report is not repeated at exit unless Reset
 * claims the record again. Named progress events live apart, in one mutex-guarded list that the
 * report does not read.
 */
#include "viewer/cache/load_statistics.h"

#include <cstdarg>
#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "platform/base/clock.h"
#include "platform/base/env.h"
#include "platform/base/files.h"
#include "platform/base/format.h"
#include "platform/base/sysinfo.h"
#include "platform/base/text.h"

namespace {

// Indexed by ELoadTime, so the order must match the enum up to LT_EVENT_COUNT. A missing entry
// would still compile and leave a null pointer for WriteReport to format.
const wchar_t* const kEventNames[LT_EVENT_COUNT] = {
    L"Init instance",
    L"Start load study file",
    L"Finished load study file",
    L"Request from GUI to load images",
    L"Start sending file list to server",
    L"Finished sending list, pipe ready",
    L"First header received",
    L"First layer loaded",
    L"First layer unpacked",
    L"First layer displayed",
    L"All layers are loaded",
    L"All layers are unpacked",
    L"Exit application",
};

std::wstring TimeText(const plat::TimeParts& t) {
  return plat::Format(L"%02d:%02d %02d/%02d/%04d", t.hour, t.minute, t.day, t.month, t.year);
}

// The division is done in floating point to keep fractions: a delta of 5,000,000 at a frequency of
// 10,000,000 gives 0.5.
double Seconds(std::int64_t counterDelta) {
  return static_cast<double>(counterDelta) / static_cast<double>(plat::PerfFrequency());
}

const wchar_t* SecurityName(int security) {
  switch (security) {
    case 0: return L"unsecured";
    case 1: return L"study file via SSL";
    case 2: return L"all data via SSL";
    default: return L"Unknown";
  }
}

}  // namespace

SLoadStatistics::SLoadStatistics() {
  for (auto& c : counters) c = 0;
  for (auto& t : times) t = 0;
  std::string trace;
  traceEnabled = plat::GetEnv(std::string_view("Zor_Viewer_Trace"), trace);
  ring.resize(kRingSize);
  startCounter = plat::PerfCounter();
  startText = TimeText(plat::LocalTime());
  // WriteReport appends to its file, so the machine name and tick count on its lines help tell one
  // run from another.
  linePrefix = plat::Format(L"%s;%d;\t", plat::ComputerName().c_str(),
                            static_cast<int>(plat::TickCount()));
  Reset();
}

SLoadStatistics::~SLoadStatistics() {
  // A process whose id is not the recorded owner writes nothing. The exit time is marked first so
  // that the report includes it.
  if (ownerProcess.load() == plat::ProcessId()) {
    MarkTime(LT_EXIT_APPLICATION);
    WriteReport();
  }
}

void SLoadStatistics::Reset() {
  const std::int64_t now = plat::PerfCounter();
  framesLoaded = 0;
  for (auto& c : counters) c = 0;
  // These slots get the same value as resetTime, which is how MarkEvent recognises them as not yet
  // written. The work times from LT_UNPACK_START on are left as they are.
  for (int i = LT_INIT_INSTANCE + 1; i < LT_EVENT_COUNT; ++i) times[i] = now;
  resetTime = now;
  server.clear();
  site.clear();
  study.clear();
  media = compression = security = frameSize = pipeId = 0;
  ownerProcess = plat::ProcessId();
}

void SLoadStatistics::MarkTime(int slot) {
  // The limit is LT_COUNT, not LT_EVENT_COUNT, because the work times behind the events are valid
  // slots too.
  if (slot < 0 || slot >= LT_COUNT) return;
  times[slot] = plat::PerfCounter();
}

// With a reset at 1000 the slot holds 1000, so a firstOnly mark at 1500 is stored; another at 1800
// is dropped because 1500 is later than the reset.
void SLoadStatistics::MarkEvent(int slot, bool firstOnly) {
  if (slot < 0 || slot >= LT_COUNT) return;
  // A time not written since the last reset is at most the reset time.
  if (firstOnly && times[slot].load() > resetTime.load()) return;
  times[slot] = plat::PerfCounter();
}

void SLoadStatistics::AddCounter(int counter, std::int64_t value) {
  if (counter < 0 || counter >= LC_COUNT) return;
  counters[counter] += value;
}

void SLoadStatistics::SetParameters(int mediaKind, int compressionKind, int frame) {
  media = mediaKind;
  compression = compressionKind;
  frameSize = frame;
}

void SLoadStatistics::TraceLine(const wchar_t* format, ...) {
  if (!traceEnabled || !format) return;
  va_list args;
  va_start(args, format);
  std::wstring text = plat::FormatV(format, args);
  va_end(args);
  // Formatting and cutting happen before ringLock is taken, so the lock covers little more than
  // the slot write.
  if (text.size() > kLineChars) text.resize(kLineChars);
  std::lock_guard<std::mutex> hold(ringLock);
  SLine& line = ring[writePos];
  line.time = plat::PerfCounter();
  line.category = 0;
  line.text = std::move(text);
  writePos = (writePos + 1) % kRingSize;
  // Equal positions mean an empty ring, so the oldest line is given up when the writer catches up,
  // and at most 1023 of the 1024 slots hold lines. With readPos 0, a write into slot 1023 wraps
  // writePos to 0 and moves readPos to 1.
  if (writePos == readPos) readPos = (readPos + 1) % kRingSize;
}

std::vector<std::wstring> SLoadStatistics::TraceLines() {
  std::lock_guard<std::mutex> hold(ringLock);
  std::vector<std::wstring> out;
  for (int i = readPos; i != writePos; i = (i + 1) % kRingSize) out.push_back(ring[i].text);
  return out;
}

bool SLoadStatistics::DumpTrace(const std::wstring& path, int mask) {
  std::FILE* f = plat::OpenFile(path, L"wt");
  if (!f) return false;
  std::string head = plat::WideToUtf8(
      plat::Format(L"******************\n%s\n******************\n", startText.c_str()));
  std::fputs(head.c_str(), f);
  // Held until the function returns, so a thread adding a trace line waits while the ring is
  // written out.
  std::lock_guard<std::mutex> hold(ringLock);
  for (int i = readPos; i != writePos; i = (i + 1) % kRingSize) {
    const SLine& line = ring[i];
    // Category 0 passes every mask, and TraceLine stores no other. Elsewhere one shared bit is
    // enough: category 4 passes mask 6 but not mask 3.
    if (line.category != 0 && (line.category & mask) == 0) continue;
    std::wstring text = line.text;
    // A line break inside a text would split its entry, so it is replaced to keep one entry per
    // line.
    for (wchar_t& c : text) {
      if (c == L'\n') c = L'|';
    }
    std::string out = plat::WideToUtf8(
        plat::Format(L"%9.4f\t%s\n", Seconds(line.time - startCounter), text.c_str()));
    std::fputs(out.c_str(), f);
  }
  std::fclose(f);
  return true;
}

const wchar_t* SLoadStatistics::EventName(int slot) {
  return slot >= 0 && slot < LT_EVENT_COUNT ? kEventNames[slot] : L"";
}

const wchar_t* SLoadStatistics::MediaName(int kind) {
  switch (kind) {
    case 0: return L"Local file system";
    case 1: return L"Local archive (CD-ROM)";
    case 2: return L"Internet or Intranet";
    case 3: return L"Internet or Intranet via SSL";
    case 4: return L"HTTP pipe connector";
    case 5: return L"3D cube";
    case 6: return L"I5 Viewer adaptor";
    case 7: return L"Tessal Streaming";
    case 8: return L"Tessal Streaming via IIS";
    default: return L"Unknown";
  }
}

// The trace dump and the report are independent: each needs its own variable to hold a file path.
// Ownership is cleared on each return, even when the log file cannot be opened, so the destructor
// does not try again.
void SLoadStatistics::WriteReport() {
  std::wstring value;
  if (plat::GetEnv(std::wstring_view(L"Zor_Viewer_Trace"), value) && !value.empty()) {
    DumpTrace(value, -1);
  }
  if (!plat::GetEnv(std::wstring_view(L"Zor_Viewer_Log"), value) || value.empty()) {
    ownerProcess = 0;
    return;
  }
  std::FILE* f = plat::OpenFile(value, L"at");
  ownerProcess = 0;
  if (!f) return;
  const wchar_t* p = linePrefix.c_str();
  std::wstring r = plat::Format(L"******************\n%s\t%s\n", p, startText.c_str());
  r += L"\n--- Parameters\n";
  auto text = [&](const wchar_t* label, const std::wstring& v) {
    r += plat::Format(L"%s%-20s;\t%s\n", p, label, v.c_str());
  };
  auto number = [&](const wchar_t* label, int v) {
    r += plat::Format(L"%s%-20s;\t%d\n", p, label, v);
  };
  text(L"Server", server);
  text(L"Site", site);
  text(L"Study", study);
  text(L"Media", MediaName(media));
  number(L"Compression", compression);
  text(L"Security", SecurityName(security));
  number(L"Frame size", frameSize);
  number(L"Pipe ID", pipeId);
  r += L"\n--- Events\n";
  for (int i = 0; i < LT_EVENT_COUNT; ++i) {
    r += plat::Format(L"%s%-40s;\t%9.4f\n", p, kEventNames[i], Seconds(times[i] - startCounter));
  }
  r += L"\n--- Performance\n";
  auto perf = [&](const wchar_t* label, double v) {
    r += plat::Format(L"%s%-40s;\t%.3f\n", p, label, v);
  };
  const double loaded = static_cast<double>(counters[LC_BYTES_LOADED].load());
  const double in = static_cast<double>(counters[LC_BYTES_UNPACKED_IN].load());
  const double out = static_cast<double>(counters[LC_BYTES_UNPACKED_OUT].load());
  const double loadTime = Seconds(times[LT_LOADING_END] - times[LT_LOADING_START]);
  const double unpackTime = Seconds(times[LT_UNPACK_END] - times[LT_UNPACK_START]);
  // The total runs from the earlier start to the later end, so overlapping work counts once:
  // loading from 0 to 4 s and unpacking from 1 to 6 s give 6 s, not 9.
  const std::int64_t first = std::min(times[LT_LOADING_START].load(), times[LT_UNPACK_START].load());
  const std::int64_t last = std::max(times[LT_LOADING_END].load(), times[LT_UNPACK_END].load());
  const double total = Seconds(last - first);
  perf(L"KBytes loaded", loaded / 1024);
  // 2048 bytes in 0.5 s give 4 KB/sec; equal start and end marks give 0 instead of a division by
  // zero.
  perf(L"Loading rate (KB/sec)", loadTime > 0 ? loaded / 1024 / loadTime : 0);
  perf(L"Loading thread time (sec)", loadTime);
  perf(L"KBytes unpacked (input)", in / 1024);
  perf(L"Unpack rate (KB/sec)", unpackTime > 0 ? in / 1024 / unpackTime : 0);
  perf(L"Unpack thread time (sec)", unpackTime);
  perf(L"Frames loaded", static_cast<double>(framesLoaded.load()));
  perf(L"Compression ratio (%)", in > 0 ? out / in : 0);
  perf(L"KBytes unpacked (output)", out / 1024);
  perf(L"Total load + processing time (sec)", total);
  perf(L"Effective data rate (KB/sec)", total != 0 ? out / total / 1024 : 0);
  r += L"\n\n";
  std::string bytes = plat::WideToUtf8(r);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

SLoadStatistics& GetStartupStatistics() {
  static SLoadStatistics record;
  return record;
}

namespace {
// The record made at program start.
struct SStartupRecord {
  // Runs during static initialisation, so the record's startCounter is taken then and not at the
  // first later use.
  SStartupRecord() { GetStartupStatistics(); }
} g_startupRecord;
}  // namespace

SLoadStatistics& GetProcessStatistics() {
  static SLoadStatistics record;
  return record;
}

// ---- CLoadingProgress

namespace {

// Events refer to names by index, so both members are guarded by one lock and cleared together.
struct SProgressList {
  std::mutex lock;
  std::vector<CLoadingProgress::SEvent> events;
  std::map<std::wstring, int> names;
};

SProgressList& Progress() {
  static SProgressList list;
  return list;
}

constexpr std::size_t kMaxProgressEvents = 178956969;

}  // namespace

void CLoadingProgress::AddEvent(const std::wstring& name, int kind, std::int64_t value) {
  SProgressList& p = Progress();
  std::lock_guard<std::mutex> hold(p.lock);
  // Checked before the name is entered, so a refused event leaves no new name behind.
  if (p.events.size() >= kMaxProgressEvents) throw std::length_error("list<T> too long");
  auto it = p.names.find(name);
  // A new name takes the current map size as its index: the first gets 0, the second 1, and a
  // repeated name keeps its number.
  if (it == p.names.end()) it = p.names.emplace(name, static_cast<int>(p.names.size())).first;
  p.events.push_back({plat::TickCount(), it->second, kind, value});
}

void CLoadingProgress::AddEventKind(int kind) {
  SProgressList& p = Progress();
  std::lock_guard<std::mutex> hold(p.lock);
  if (p.events.size() >= kMaxProgressEvents) throw std::length_error("list<T> too long");
  // Index -1 marks an event without a name, the same value NameIndex returns for an unknown one.
  p.events.push_back({plat::TickCount(), -1, kind, 0});
}

std::vector<CLoadingProgress::SEvent> CLoadingProgress::Events() {
  SProgressList& p = Progress();
  std::lock_guard<std::mutex> hold(p.lock);
  return p.events;
}

int CLoadingProgress::NameIndex(const std::wstring& name) {
  SProgressList& p = Progress();
  std::lock_guard<std::mutex> hold(p.lock);
  auto it = p.names.find(name);
  return it == p.names.end() ? -1 : it->second;
}

void CLoadingProgress::ClearForTest() {
  SProgressList& p = Progress();
  std::lock_guard<std::mutex> hold(p.lock);
  p.events.clear();
  p.names.clear();
}
