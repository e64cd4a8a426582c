/*
 * Holds the process-wide services object and log sink that the cine code reaches through free
 * functions. Each log call first checks the switch, then goes to an installed sink, and otherwise
 * to the performance logger if there is one. The pointers are atomic but own nothing, so an
 * installed object must outlive its use.
 */
#include "viewer/cine/cine_view.h"

#include <atomic>

#include "tessal/engine/perf_logger.h"
#include "viewer/cache/cache_factory.h"

namespace {

class CDefaultCineServices : public ICineAppServices {};

std::atomic<ICineAppServices*> g_services{nullptr};
std::atomic<ICineLogSink*> g_logSink{nullptr};
std::atomic<bool> g_logging{true};

}  // namespace

void SetCineAppServices(ICineAppServices* services) { g_services = services; }

ICineAppServices& GetCineAppServices() {
  static CDefaultCineServices defaults;
  // One load serves both the test and the result, so a concurrent SetCineAppServices(nullptr)
  // cannot turn the returned reference into a null one.
  ICineAppServices* services = g_services;
  return services ? *services : defaults;
}

void SetCineLogSink(ICineLogSink* sink) { g_logSink = sink; }
void SetCinePerformanceLogging(bool on) { g_logging = on; }
bool IsCinePerformanceLogging() { return g_logging; }

void CineLogText(int level, const std::wstring& name, const std::wstring& value) {
  if (!g_logging) return;
  if (ICineLogSink* sink = g_logSink) {
    sink->LogText(L"Thread", level, name, value);
    return;
  }
  if (tsl::IPerformanceLogger* logger = GetPerformanceLogger()) {
    logger->LogText(L"Thread", level, name.c_str(), value.c_str());
    // The logger is fetched anew for each entry and its reference given back here.
    logger->Release();
  }
}

void CineLogValue(int level, const std::wstring& name, std::int32_t value) {
  if (!g_logging) return;
  if (ICineLogSink* sink = g_logSink) {
    sink->LogValue(L"Thread", level, name, value);
    return;
  }
  if (tsl::IPerformanceLogger* logger = GetPerformanceLogger()) {
    logger->LogEvent(L"Thread", level, name.c_str(), value);
    logger->Release();
  }
}

void CineLogEvent(int level, const std::wstring& text) {
  if (!g_logging) return;
  if (ICineLogSink* sink = g_logSink) {
    sink->LogEvent(L"Thread", level, text);
    return;
  }
  if (tsl::IPerformanceLogger* logger = GetPerformanceLogger()) {
    logger->LogEvent(L"Thread", level, text.c_str());
    logger->Release();
  }
}

void CineLogThread(const wchar_t* name, bool start) {
  // ICineLogSink has no thread scope, so an installed sink suppresses these marks altogether.
  if (!g_logging || g_logSink) return;
  if (tsl::IPerformanceLogger* logger = GetPerformanceLogger()) {
    if (start)
      logger->ThreadStart(name);
    else
      logger->ThreadEnd(name);
    logger->Release();
  }
}
