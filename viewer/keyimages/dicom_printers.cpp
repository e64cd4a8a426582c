/*
 * Fetches the printer list over a transport and keeps it for the process. RequestPrinterList turns
 * a null transport, an exception or a reply that is not UTF-8 into an empty list, so the catalogue
 * stores failures like an empty answer until Reset.
 */
#include "viewer/keyimages/dicom_printers.h"

#include <cmath>
#include <exception>

#include "platform/base/text.h"
#include "viewer/foundation/control_file.h"
#include "viewer/foundation/control_section.h"
#include "viewer/keyimages/presentation_state.h"
#include "viewer/model/config_file_loader.h"

std::vector<CDicomPrinterInfo> RequestPrinterList(IStudyPartTransport* transport) {
  if (!transport) return {};
  try {
    const std::vector<std::uint8_t> reply = transport->Post(L"dicomprint?action=list", {});
    std::wstring text;
    if (!plat::TryUtf8ToWide(std::string_view(reinterpret_cast<const char*>(reply.data()), reply.size()), text))
      return {};
    return ParsePrinterList(text);
  } catch (...) {
    return {};
  }
}

CPrinterListCatalogue& CPrinterListCatalogue::Get() {
  static CPrinterListCatalogue catalogue;
  return catalogue;
}

std::vector<CDicomPrinterInfo> CPrinterListCatalogue::Printers(IStudyPartTransport* transport) {
  // Held during the request too, so simultaneous first callers wait for one reply instead of each
  // asking; IsFilled and Reset wait as well.
  std::lock_guard<std::mutex> g(m_lock);
  if (!m_filled) {
    m_filled = true;
    m_printers = RequestPrinterList(transport);
  }
  return m_printers;
}

bool CPrinterListCatalogue::IsFilled() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_filled;
}

void CPrinterListCatalogue::Reset() {
  std::lock_guard<std::mutex> g(m_lock);
  m_filled = false;
  m_printers.clear();
}
