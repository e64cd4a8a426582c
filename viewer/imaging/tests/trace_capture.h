// Collects the trace texts written while it lives (one capture at a time).
#pragma once

#include <mutex>
#include <string>

#include "tessal/base/trace.h"

class CTraceCapture {
 public:
  CTraceCapture() {
    Text().clear();
    LogOutputHook.store(&Hook);
  }
  ~CTraceCapture() { LogOutputHook.store(nullptr); }
  std::wstring Get() {
    std::lock_guard<std::mutex> lock(Mutex());
    return Text();
  }

 private:
  static void Hook(const wchar_t* text, int) {
    std::lock_guard<std::mutex> lock(Mutex());
    Text() += text;
  }
  static std::wstring& Text() {
    static std::wstring text;
    return text;
  }
  static std::mutex& Mutex() {
    static std::mutex m;
    return m;
  }
};
