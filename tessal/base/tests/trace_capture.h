// A capture of the engine's trace lines for tests: installed as the log hook while it lives.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tessal/base/trace.h"

namespace tsl_test {

// Captures the trace lines written while it lives.
class TraceCapture {
 public:
  TraceCapture() {
    std::lock_guard<std::mutex> lock(s_mutex);
    s_lines.clear();
    m_previous = LogOutputHook.exchange(&Sink);
  }
  ~TraceCapture() { LogOutputHook.exchange(m_previous); }
  static std::vector<std::pair<int, std::wstring>> Lines() {
    std::lock_guard<std::mutex> lock(s_mutex);
    return s_lines;
  }
  static std::wstring All() {
    std::wstring text;
    for (const auto& line : Lines()) text += line.second;
    return text;
  }

 private:
  static void Sink(const wchar_t* text, int level) {
    std::lock_guard<std::mutex> lock(s_mutex);
    s_lines.emplace_back(level, text);
  }
  static inline std::mutex s_mutex;
  static inline std::vector<std::pair<int, std::wstring>> s_lines;
  LogOutputHookFn m_previous;
};

}  // namespace tsl_test
