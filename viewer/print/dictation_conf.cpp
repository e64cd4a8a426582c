/*
 * Keeps one dictation server text for the whole process and fills it from the configuration or,
 * when that says "Default", by a request. EnsureServer drives the sequence: configuration first,
 * then the request on the caller's thread or on a named one. One lock guards the text just long
 * enough to copy or set it, the other keeps requests apart, so readers of the text don't wait for
 * the network.
 */
#include "viewer/print/dictation_conf.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/base/text.h"
#include "viewer/cache/file_cache.h"
#include "viewer/core/debug_trace.h"
#include "viewer/foundation/control_file.h"
#include "viewer/foundation/exceptions.h"
#include "viewer/foundation/worker_thread.h"
#include "viewer/model/res_store.h"
#include "viewer/model/resource_loader.h"

namespace {

std::mutex& ServerLock() {
  static std::mutex m;
  return m;
}
// Held during the whole request, and SetServer takes ServerLock inside it, so code that holds
// ServerLock must not call LoadFromServer.
std::mutex& LoadLock() {
  static std::mutex m;
  return m;
}
std::wstring& ServerText() {
  static std::wstring text;
  return text;
}
std::atomic<bool> g_initialised{false};

constexpr int kDictationRequestKind = 24;

std::wstring Trim(const std::wstring& text) {
  const auto blank = [](wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\v' || c == L'\f';
  };
  std::size_t b = 0, e = text.size();
  while (b < e && blank(text[b])) ++b;
  while (e > b && blank(text[e - 1])) --e;
  // For " ab\r\n" b is 1 and e is 3, which leaves "ab"; wholly blank text gives b == e and an
  // empty result.
  return text.substr(b, e - b);
}

}  // namespace

std::wstring CDictationConf::GetServer() {
  std::lock_guard<std::mutex> g(ServerLock());
  return ServerText();
}

void CDictationConf::SetServer(const std::wstring& server) {
  std::lock_guard<std::mutex> g(ServerLock());
  ServerText() = server;
}

bool CDictationConf::LoadFromConfig(CBasicConfigFileLoader* file) {
  CBasicControlSection* section = file ? file->FindSection(L"DC_INTEGRATION") : nullptr;
  if (section) {
    if (std::optional<std::wstring> server = section->GetData(L"DC Server")) SetServer(*server);
  }
  return true;
}

bool CDictationConf::LoadFromServer() {
  std::lock_guard<std::mutex> serialised(LoadLock());
  try {
    SServerZavazuInfo info = CResStore::GetLoadCtrl();
    info.objectName = L"dictateinfo" + info.sessionQuery;
    info.requestName = L"dictateinfo";
    info.requestType = kDictationRequestKind;
    // The dictation server is asked over HTTPS whenever the session is secured.
    const int level = GetWebSecurityLevel();
    // At level 0 the I5 adaptor and HTTPS kinds stay as configured, and other kinds become plain
    // HTTP.
    if (level >= 1 || info.transportKind == TRANSPORT_HTTPS)
      info.transportKind = TRANSPORT_HTTPS;
    else if (info.transportKind != TRANSPORT_I5_ADAPTOR)
      info.transportKind = TRANSPORT_HTTP;
    CCacheHold hold(info);
    // Both failures are thrown to reach the handlers below, before SetServer can replace the old
    // text.
    if (!hold.Get()) throw std::runtime_error("no cache for the dictation request");
    std::vector<std::uint8_t> reply;
    if (!hold.Get()->Request(L"", reply)) throw std::runtime_error("the request failed");
    const std::wstring text =
        Trim(plat::Utf8ToWide(std::string_view(reinterpret_cast<const char*>(reply.data()), reply.size())));
    SetServer(text);
    return true;
  } catch (CBaseException& e) {
    CReportError report;
    report.SetError(e);
  } catch (...) {
    DebugTrace(L"CDictationConf::LoadFromServer() failed\n");
  }
  return false;
}

int CDictationConf::LoadFromServerThread(void*) {
  LoadFromServer();
  return 0;
}

std::wstring CDictationConf::EnsureServer(CBasicConfigFileLoader* systemConfig, bool synchronous) {
  const std::wstring current = GetServer();
  // A server already set to some other text skips the configuration and leaves the flag false.
  if (!g_initialised && (current.empty() || current == L"Default")) {
    LoadFromConfig(systemConfig);
    g_initialised = true;
    // Only the literal "Default" leads to a request; a text still empty here is returned empty.
    if (GetServer() == L"Default") {
      if (synchronous)
        LoadFromServer();
      else
        BeginNamedThread("CDictationConf::AsyncStartLoadFromServer", &LoadFromServerThread,
                         nullptr);
    }
  }
  // After an asynchronous start this may still be "Default"; the reply shows in a later call.
  return GetServer();
}

bool CDictationConf::GetSetting(CBasicControlSection* dcIntegration, const std::wstring& key) {
  if (!dcIntegration || !dcIntegration->NodeExsist(key)) return false;
  return dcIntegration->GetBoolData(key, false);
}

void CDictationConf::ResetForTests() {
  g_initialised = false;
  SetServer(L"");
}
