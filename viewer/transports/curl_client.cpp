/*
 * Runs HTTP GETs and POSTs through one plat::HttpTransfer and turns a bad outcome into an
 * exception. Init resets the settings and creates the transfer, the setters fill members, and
 * Perform copies those into a new option block for each call, so a setting changed between two
 * calls takes effect in the second. Clients share a count of users under a mutex, which decides
 * when the library has to be started.
 */
#include "viewer/transports/curl_client.h"

#include <mutex>

#include "platform/net/http_request.h"
#include "platform/net/http_transfer.h"
#include "viewer/foundation/exceptions.h"
#include "viewer/transports/http_common.h"

namespace {

std::mutex g_globalLock;
// Guarded by g_globalLock. It rises only after the library start worked, so a failed start leaves
// nothing for Cleanup to give back.
int g_globalUsers = 0;

}  // namespace

CurlLibClient::CurlLibClient() = default;

CurlLibClient::~CurlLibClient() {
  if (m_initialised) Cleanup();
}

void CurlLibClient::Init() {
  // Gives back the earlier transfer and its count first, so that a repeated Init does not count
  // this client twice.
  if (m_initialised) Cleanup();
  m_write = nullptr;
  m_writeContext = nullptr;
  m_headerCallback = nullptr;
  m_headerContext = nullptr;
  m_aborted = false;
  m_relaxed = false;
  m_cookie.clear();
  m_headers.clear();
  m_proxy.clear();
  m_userAgent = "Zor3";
  m_timeoutMs = 30000;
  {
    std::lock_guard<std::mutex> hold(g_globalLock);
    if (g_globalUsers == 0 && !plat::HttpLibraryInit())
      throw CurlException("curl_global_init", "Failed to initialize curl library");
    ++g_globalUsers;
  }
  m_transfer = std::make_unique<plat::HttpTransfer>();
  m_initialised = true;
}

void CurlLibClient::Cleanup() {
  if (!m_initialised) return;
  m_transfer.reset();
  m_headers.clear();
  m_initialised = false;
  std::lock_guard<std::mutex> hold(g_globalLock);
  --g_globalUsers;  // the library itself stays started for the process
}

void CurlLibClient::SetSslOptions() {
  // Init clears this flag, so the call has to come after Init and before the transfer it is meant
  // for.
  m_relaxed = GetTransportSettings().allowCertificateErrors;
}

void CurlLibClient::Abort() {
  m_aborted = true;
  if (m_transfer) m_transfer->Abort();
}

void CurlLibClient::Get(const std::string& url, WriteCallback write, void* context) {
  Perform(url, false, nullptr, 0, write, context, false);
}

void CurlLibClient::Post(const std::string& url, const void* body, std::size_t length,
                         WriteCallback write, void* context) {
  Perform(url, true, body, length, write, context, true);
}

void CurlLibClient::Perform(const std::string& url, bool post, const void* body,
                            std::size_t length, WriteCallback write, void* context,
                            bool throwWhenStopped) {
  if (!m_initialised || !m_transfer)
    throw CurlException("curl_easy_init", "Failed to create CURL connection");
  m_write = write;
  m_writeContext = context;
  const STransportSettings settings = GetTransportSettings();
  plat::HttpTransferOptions o;
  o.url = url;
  o.post = post;
  o.body = body;
  o.bodySize = length;
  o.headers = m_headers;
  o.userAgent = m_userAgent;
  o.cookie = m_cookie;
  o.timeoutMs = m_timeoutMs;
  o.proxy = m_proxy;  // always set: the environment is read by the transport's own rules
  o.followSameOriginRedirects = true;
  o.relaxedCertificates = m_relaxed;
  o.caFile = settings.caFile;
  const DWORD code = m_transfer->Perform(o, write, context, m_headerCallback, m_headerContext);
  // Stays set until the next Init; a later transfer that runs to its end does not clear it.
  if (m_transfer->Stopped()) m_aborted = true;
  if (code != ERROR_SUCCESS) {
    std::string text = m_transfer->ErrorText();
    if (text.empty()) text = code == plat::ERROR_INTERNET_OPERATION_CANCELLED ? "Operation cancelled" : "Transfer failed";
    throw CurlException("curl_easy_perform", text, code);
  }
  // Post treats a reply cut short by its write callback as a failure; Get returns normally and
  // leaves the stop to be seen in IsAborted.
  if (m_transfer->Stopped() && throwWhenStopped)
    throw CurlException("curl_easy_perform", "Failed writing received data to disk/application",
                        plat::ERROR_INTERNET_OPERATION_CANCELLED);
  const int status = m_transfer->Status();
  // A status of 0 passes: with 200 expected, 0 and 200 return and 404 throws.
  if (status != 0 && status != m_expectedStatus)
    throw CStatusException(status, L"Fail HTTP request (HTTP status: %d)", status);
}
