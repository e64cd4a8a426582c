// Loading statistics: time stamps and byte counters of the caches, a ring of trace lines and
// the report written at exit ("Zor_Viewer_Log"), and the list of named loading events.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// Event times, in report order; then the work times.
enum ELoadTime : int {
  LT_INIT_INSTANCE = 0,
  LT_START_LOAD_STUDY_FILE,
  LT_FINISHED_LOAD_STUDY_FILE,
  LT_REQUEST_FROM_GUI,
  LT_START_SENDING_LIST,
  LT_FINISHED_SENDING_LIST,
  LT_FIRST_HEADER_RECEIVED,
  LT_FIRST_LAYER_LOADED,
  LT_FIRST_LAYER_UNPACKED,
  LT_FIRST_LAYER_DISPLAYED,
  LT_ALL_LAYERS_LOADED,
  LT_ALL_LAYERS_UNPACKED,
  LT_EXIT_APPLICATION,
  LT_EVENT_COUNT,
  LT_UNPACK_START = LT_EVENT_COUNT,
  LT_UNPACK_END,
  LT_LOADING_START,
  LT_LOADING_END,
  LT_COUNT
};

enum ELoadCounter : int {
  LC_BYTES_LOADED = 0,
  LC_BYTES_UNPACKED_IN,
  LC_BYTES_UNPACKED_OUT,
  LC_LOADS_COMPLETED,
  LC_LAYERS_PROCESSED,
  LC_PROC_THREAD_TIME,
  LC_COUNT
};

struct SLoadStatistics {
  static constexpr int kRingSize = 1024;
  static constexpr int kLineChars = 127;

  SLoadStatistics();
  // Writes the report when this process owns the record.
  ~SLoadStatistics();
  SLoadStatistics(const SLoadStatistics&) = delete;
  SLoadStatistics& operator=(const SLoadStatistics&) = delete;

  // Zeroes frames, counters and parameters; every event time after "Init instance" and the
  // reset time become now; the owner becomes this process.
  void Reset();
  void MarkTime(int slot);
  // With firstOnly the time is written only when the stored one is older than the reset.
  void MarkEvent(int slot, bool firstOnly);
  void AddCounter(int counter, std::int64_t value);
  std::int64_t GetCounter(int counter) const { return counters[counter].load(); }
  std::int64_t GetTime(int slot) const { return times[slot].load(); }
  void SetParameters(int media, int compression, int frameSize);

  // printf-style (wide conventions); kept only while the ring is enabled.
  void TraceLine(const wchar_t* format, ...);
  void EnableTrace(bool on) { traceEnabled = on; }
  // The ring's texts, oldest first.
  std::vector<std::wstring> TraceLines();
  bool DumpTrace(const std::wstring& path, int mask);
  void WriteReport();

  static const wchar_t* EventName(int slot);
  static const wchar_t* MediaName(int kind);

  struct SLine {
    std::int64_t time = 0;
    int category = 0;
    std::wstring text;
  };

  std::mutex ringLock;
  std::vector<SLine> ring;
  int writePos = 0;
  int readPos = 0;
  bool traceEnabled = false;

  std::int64_t startCounter = 0;
  std::wstring startText;  // "%H:%M %d/%m/%Y"
  std::wstring linePrefix;
  std::atomic<std::int64_t> framesLoaded{0};
  std::atomic<std::int64_t> counters[LC_COUNT];
  std::atomic<std::int64_t> times[LT_COUNT];
  std::atomic<std::int64_t> resetTime{0};
  std::wstring server, site, study;
  int media = 0, compression = 0, security = 0, frameSize = 0, pipeId = 0;
  std::atomic<std::uint32_t> ownerProcess{0};
};

// The process record (created and reset on first use) and the record made at program start.
SLoadStatistics& GetProcessStatistics();
SLoadStatistics& GetStartupStatistics();

// Named loading events: {tick, name index, kind, value}. Kinds the caches note: 3 unpack
// started, 4 unpack done, 5 all processed.
class CLoadingProgress {
 public:
  struct SEvent {
    std::uint32_t tick;
    int nameIndex;
    int kind;
    std::int64_t value;
  };

  static void AddEvent(const std::wstring& name, int kind, std::int64_t value);
  static void AddEventKind(int kind);
  static void UnpackStarted(const std::wstring& name, std::int64_t loaded) { AddEvent(name, 3, loaded); }
  static void UnpackDone(const std::wstring& name, std::int64_t loaded) { AddEvent(name, 4, loaded); }
  static void AllProcessed(const std::wstring& name) { AddEvent(name, 5, 0); }

  // Copies for inspection.
  static std::vector<SEvent> Events();
  static int NameIndex(const std::wstring& name);  // -1 when never noted
  static void ClearForTest();
};
