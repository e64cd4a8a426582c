/*
 * Carries one request over HTTP and hands back the raw reply bytes: the URL is the base address
 * plus the request text as UTF-8, the progress object hears of the start and then of completion or
 * a viewer exception, and such an exception goes on to the caller.
 */
#include "viewer/dicom/dicom_print_http.h"

#include "platform/base/text.h"
#include "viewer/foundation/exceptions.h"
#include "viewer/transports/curl_client.h"

namespace {

// Appends the chunk and reports all of it as taken; by libcurl's convention a different count
// would abort the transfer.
std::size_t Collect(void* context, const char* data, std::size_t size) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(context);
  out->insert(out->end(), data, data + size);
  return size;
}

}  // namespace

std::vector<std::uint8_t> CHttpDicomPrintTransport::Send(const std::wstring& requestText,
                                                         const std::vector<std::uint8_t>* body,
                                                         IDicomPrintProgress* progress) {
  std::vector<std::uint8_t> reply;
  CurlLibClient client;
  const std::string url = m_baseUrl + plat::WideToUtf8(requestText);
  try {
    client.Init();
    client.SetTimeout(m_timeoutMs);
    if (progress) progress->OnStart(body ? body->size() : 0);
    // The pointer alone decides: an empty body is still posted.
    if (body)
      client.Post(url, body->data(), body->size(), Collect, &reply);
    else
      client.Get(url, Collect, &reply);
    client.Cleanup();
    if (progress) progress->OnComplete();
  } catch (CurlException& e) {
    client.Cleanup();
    if (progress) progress->OnError(plat::Utf8ToWide(e.GetMessage()));
    throw;
  } catch (CBaseException& e) {
    client.Cleanup();
    if (progress) progress->OnError(e.GetMessage());
    throw;
  }
  return reply;
}
