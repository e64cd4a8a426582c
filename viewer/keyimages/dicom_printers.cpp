#include "viewer/keyimages/dicom_printers.h"

#include <cmath>
#include <exception>

#include "platform/base/text.h"
#include "viewer/foundation/control_file.h"
#include "viewer/foundation/control_section.h"
#include "viewer/keyimages/presentation_state.h"
#include "viewer/model/config_file_loader.h"

namespace {

std::wstring Upper(std::wstring text) {
  for (wchar_t& c : text)
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  return text;
}

bool ReadPrinterSection(CBasicControlSection& section, const std::wstring& name,
                        CDicomPrinterInfo& printer) {
  if (!section.NodeExsist(L"Name") || !section.NodeExsist(L"Color")) return false;
  printer.sectionName = name;
  printer.name = section.GetData(L"Name", L"");
  printer.color = section.GetBoolData(L"Color", true) ? 1 : 0;
  printer.status = section.GetData(L"Status", L"");
  printer.location = section.GetData(L"Where", L"");
  printer.comment = section.GetData(L"Comment", L"");
  printer.resolutionX = section.GetDoubleData(L"ResolutionDpiX", 300);
  printer.resolutionY = section.GetDoubleData(L"ResolutionDpiY", 300);
  printer.copies = section.GetIntData(L"copies", 1);
  if (printer.copies == 0) printer.copies = 1;
  return true;
}

bool ReadFormatSection(CBasicControlSection& section, const std::wstring& name,
                       SDicomPrintFormat& format, std::wstring& printerSection) {
  const std::size_t first = name.find(L'#'), last = name.rfind(L'#');
  if (first == std::wstring::npos || first == last) return false;
  if (!section.NodeExsist(L"DicomID") || !section.NodeExsist(L"MediaWidthInch") ||
      !section.NodeExsist(L"MediaHeightInch"))
    return false;
  printerSection = L"PRINTER#" + name.substr(first + 1, last - first - 1);
  format.dicomId = section.GetData(L"DicomID", L"");
  format.mediaWidth = section.GetDoubleData(L"MediaWidthInch", 0);
  format.mediaHeight = section.GetDoubleData(L"MediaHeightInch", 0);
  format.topMargin = section.GetDoubleData(L"TopMarginInch", 0);
  format.bottomMargin = section.GetDoubleData(L"BottomMarginInch", 0);
  format.leftMargin = section.GetDoubleData(L"LeftMarginInch", 0);
  format.rightMargin = section.GetDoubleData(L"RightMarginInch", 0);
  format.printableWidth = format.mediaWidth - format.leftMargin - format.rightMargin;
  format.printableHeight = format.mediaHeight - format.bottomMargin - format.topMargin;
  // A printable area of 0.3 of the media area marks a format the server does not offer.
  const double printable = format.printableWidth * format.printableHeight;
  return std::fabs(printable - 0.3 * format.mediaWidth * format.mediaHeight) >= 1e-6;
}

}  // namespace

std::vector<CDicomPrinterInfo> ParsePrinterList(const std::wstring& reply) {
  std::vector<CDicomPrinterInfo> printers;
  if (reply.empty()) return printers;
  CBasicConfigFileLoader file;
  if (!file.LoadControlStream(reply, false)) return printers;
  const int count = file.GetSectionCount();
  for (int i = 0; i < count; ++i) {
    CBasicControlSection* section = file.GetSection(i);
    const std::wstring name = Upper(section->GetName());
    CDicomPrinterInfo printer;
    if (name.rfind(L"PRINTER", 0) == 0 && ReadPrinterSection(*section, name, printer))
      printers.push_back(printer);
  }
  for (int i = 0; i < count; ++i) {
    CBasicControlSection* section = file.GetSection(i);
    const std::wstring name = Upper(section->GetName());
    if (name.rfind(L"FORMAT", 0) != 0) continue;
    SDicomPrintFormat format;
    std::wstring printerSection;
    if (!ReadFormatSection(*section, name, format, printerSection)) continue;
    for (CDicomPrinterInfo& printer : printers)
      if (printer.sectionName == printerSection) {
        printer.formats.push_back(format);
        break;
      }
  }
  std::erase_if(printers, [](const CDicomPrinterInfo& p) { return p.formats.empty(); });
  return printers;
}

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
