/*
 * Builds the address of the DICOM send page and opens it through a small HTML page that redirects
 * at once. Ids are filtered and joined first, the address is made from them, and the page is
 * written to disk before the desktop is asked to open it.
 */
#include "viewer/priors/ui/send_dicom.h"

#include <cwctype>
#include <fstream>

#include "platform/base/folders.h"
#include "platform/base/text.h"
#include "platform/ipc/shell_open.h"
#include "viewer/priors/model/priors_mngr.h"

namespace {

// Works on the characters without converting, so a long id cannot overflow: "007" passes, while
// "", "000" and "-5" do not.
bool IsPositiveNumber(const std::wstring& id) {
  if (id.empty()) return false;
  bool nonZero = false;
  for (wchar_t c : id) {
    if (c < L'0' || c > L'9') return false;
    nonZero = nonZero || c != L'0';
  }
  return nonZero;
}

// The text as HTML attribute and element content.
std::string Html(const std::wstring& text) {
  std::string out;
  // Going byte by byte is enough, because in UTF-8 the bytes of a multi-byte character are all
  // 0x80 or above and match none of these cases.
  for (char c : plat::WideToUtf8(text)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::wstring JoinSendDicomIds(const std::vector<std::wstring>& ids) {
  std::wstring joined;
  for (const std::wstring& id : ids) {
    if (!IsPositiveNumber(id)) continue;
    // The comma depends on what is already joined, so skipped ids leave no gap: "12", "0", "7"
    // gives "12,7".
    if (!joined.empty()) joined += L",";
    joined += id;
  }
  return joined;
}

std::wstring SendDicomAddress(const std::wstring& server, const std::wstring& requestBase,
                              const std::wstring& ids) {
  return L"https://" + server + L"/DICOM_send.jsp?" + ExidParameter(requestBase) + L"&id=" + ids +
         L"&dicom_from_rk=false";
}

std::filesystem::path WriteRedirectPage(const std::wstring& address) {
  const std::filesystem::path page = plat::CreatePrivateTempFile("send_dicom_", ".html");
  if (page.empty()) return {};
  std::ofstream out(page, std::ios::binary | std::ios::trunc);
  const std::string to = Html(address);
  out << "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
      << "<meta http-equiv=\"refresh\" content=\"0; url=" << to << "\">"
      << "<title>Send DICOM</title></head><body><a href=\"" << to << "\">Send DICOM</a></body></html>\n";
  out.close();
  // Tested after the close, so that a failed last flush counts too.
  if (!out) {
    std::error_code ignored;
    std::filesystem::remove(page, ignored);
    return {};
  }
  return page;
}

bool OpenSendDicomPage(const std::wstring& address) {
  const std::filesystem::path page = WriteRedirectPage(address);
  if (page.empty()) return false;
  return plat::ShellOpen(page.wstring()) == ERROR_SUCCESS;
}
