/*
 * Sends diagnostic text to the installed handler or, without one, to standard error if the
 * environment switch allows. The overloads all end in the wide-string DebugOutput, which picks the
 * sink under the lock that SetDebugHandler takes, so handler and context are seen as a pair.
 */
#include "platform/base/debug.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/base/env.h"
#include "platform/base/text.h"

namespace plat {

namespace {

// Recursive because the handler runs with the lock held and may call DebugOutput again on its
// thread.
std::recursive_mutex& Lock() {
  static std::recursive_mutex m;
  return m;
}

DebugHandler g_handler = nullptr;
void* g_context = nullptr;

void ToStderr(const std::wstring& text) {
  const std::string bytes = WideToUtf8(text);
  const char* p = bytes.data();
  std::size_t n = bytes.size();
  while (n > 0) {
    // write may take only part of the text, so the loop goes on from there.
    const ssize_t w = ::write(STDERR_FILENO, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

}  // namespace

void SetDebugHandler(DebugHandler handler, void* context) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  g_handler = handler;
  g_context = handler ? context : nullptr;
}

void DebugOutput(const std::wstring& text) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  if (g_handler)
    g_handler(g_context, text);
  else if (EnvSwitch("ZOR_DEBUG_OUTPUT"))
    ToStderr(text);
}

void DebugOutput(const wchar_t* text) {
  if (text) DebugOutput(std::wstring(text));
}

void DebugOutput(std::string_view text) {
  DebugOutput(AnsiToWide(text));
}

void DebugOutput(const char* text) {
  if (text) DebugOutput(AnsiToWide(text));
}

}  // namespace plat
