/*
 * Talks to a print server through an IDicomPrintTransport: it asks for the printer list, parses
 * the reply into printers with their film formats, and submits images as a print job. Both
 * requests are the word "dicomprint", the transport's base and a percent-encoded parameter string,
 * and both exchanges are written to a text file in the runtime folder. Printers and formats arrive
 * as separate sections of a control file and are joined by upper-cased section name. Failures do
 * not leave as exceptions: the list comes back empty, and a print returns false with lastError
 * filled.
 */
#include "viewer/dicom/dicom_print.h"

#include <cmath>
#include <filesystem>
#include <fstream>

#include "platform/base/folders.h"
#include "platform/base/format.h"
#include "platform/base/text.h"
#include "viewer/core/debug_trace.h"
#include "viewer/dicom/dicom_texts.h"
#include "viewer/foundation/control_file.h"
#include "viewer/foundation/control_section.h"
#include "viewer/foundation/exceptions.h"

namespace {

// Changes only ASCII a to z, so the result does not depend on the locale. Section names pass
// through here before the prefix tests and the printer-to-format match, which are exact
// comparisons.
std::wstring Upper(std::wstring text) {
  for (wchar_t& c : text)
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  return text;
}

// Request text, then the reply as received; failures to write are ignored.
void WriteDiagnostic(const wchar_t* name, const std::wstring& request, const std::vector<std::uint8_t>& reply) {
  try {
    const std::filesystem::path dir = plat::RuntimeDir();
    if (!plat::EnsurePrivateDir(dir)) return;
    const std::filesystem::path file = dir / name;
    {
      // Truncation means that the file holds only the latest exchange of its kind.
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      if (!out) return;
      // Access is narrowed to the owner before any text goes in, because a print request carries
      // the patient's name and ID. If this throws, the file stays empty.
      std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                   std::filesystem::perm_options::replace);
      out << "Request:\r\n" << plat::WideToUtf8(request) << "\r\n\r\nResponse:\r\n";
      out.write(reinterpret_cast<const char*>(reply.data()), static_cast<std::streamsize>(reply.size()));
    }
  } catch (...) {
  }
}

// Turns a day count with a day fraction into "YYYY-MM-DD hh:mm:ss", or an empty string when the
// value is not valid. 45000.5 gives "2023-03-15 12:00:00".
std::wstring FormatDateTime(const SDateTime& value) {
  if (value.status != SDateTime::VALID) return L"";
  const long days = static_cast<long>(std::floor(value.value));
  // Civil date of a day count from 30 December 1899.
  const long z = days - 25569 + 719468;
  // Days are now counted from 1 March of year 0, in eras of 400 years or 146097 days. Starting the
  // year in March puts the leap day last, so month lengths need no leap-year case. For 45000, z is
  // 738899, era 5, doe 8414, yoe 23, doy 14 and mp 0, hence 15 March 2023. The branch for negative
  // z makes the division round down.
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February end the March-based year, so they belong to the next calendar year.
  const int y = static_cast<int>(yoe + era * 400 + (m <= 2));
  long seconds = std::lround((value.value - std::floor(value.value)) * 86400.0);
  // A fraction just under 1 can round up to 86400, which would print as 24:00:00; it is held at
  // 23:59:59 of the same day.
  if (seconds >= 86400) seconds = 86399;
  return plat::Format(L"%04d-%02d-%02d %02ld:%02ld:%02ld", y, m, d, seconds / 3600, (seconds / 60) % 60,
                      seconds % 60);
}

}  // namespace

// Returns false, with the object untouched, unless both Name and Color exist; the other keys have
// defaults. The caller passes the name already in upper case, and it is kept as the key that
// formats are matched against.
bool CDicomPrinterInfo::ReadPrinterSection(CBasicControlSection& section, const std::wstring& upper) {
  if (!section.NodeExsist(L"Name") || !section.NodeExsist(L"Color")) return false;
  sectionName = upper;
  name = section.GetData(L"Name", L"");
  color = section.GetBoolData(L"Color", true) ? 1 : 0;
  status = section.GetData(L"Status", L"");
  location = section.GetData(L"Where", L"");
  comment = section.GetData(L"Comment", L"");
  resolutionX = section.GetDoubleData(L"ResolutionDpiX", 300);
  resolutionY = section.GetDoubleData(L"ResolutionDpiY", 300);
  copies = section.GetIntData(L"copies", 1);
  if (copies == 0) copies = 1;
  return true;
}

// Needs two separate '#' in the name and takes the text between the first and the last as the
// printer's: "FORMAT#LASER1#A4" belongs to "PRINTER#LASER1". The format may be partly or wholly
// filled when the result is false, so it must then be discarded.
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
  // The tolerance absorbs floating-point error in the products. Media of 10 by 10 with side
  // margins totalling 7 leaves 3 by 10, which is 30 = 0.3 * 100, and is rejected.
  return std::fabs(printable - 0.3 * format.mediaWidth * format.mediaHeight) >= 1e-6;
}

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
    if (name.rfind(L"PRINTER", 0) == 0 && printer.ReadPrinterSection(*section, name))
      printers.push_back(printer);
  }
  // A second pass, so that a format may stand before its printer in the reply. With duplicate
  // printer sections only the first gets the formats, and the later ones are dropped below for
  // having none.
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

// The security level outranks the kind. Input and result are different numberings: kind 3 at level
// 0 becomes 2, so a result must not be passed in again.
int DicomPrintTransportKind(int kind, int securityLevel) {
  if (securityLevel == 1 || securityLevel == 2) return 3;
  if (kind == 2 || kind == 3 || kind == 4 || kind == 7 || kind == 8) return 2;
  return kind;
}

// Pairs come out in key order, since the map is sorted. Keys are written unescaped and must be
// plain text already; values are escaped byte by byte, so "A B" becomes "A%20B".
std::wstring DicomPrintParameterText(const std::map<std::wstring, std::wstring>& parameters) {
  std::wstring out;
  static const char kHex[] = "0123456789ABCDEF";
  for (const auto& [key, value] : parameters) {
    if (!out.empty()) out += L'&';
    out += key + L'=';
    // The byte must be unsigned: a negative char would make c >> 4 a negative index into kHex.
    for (unsigned char c : plat::WideToAnsi(value)) {
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '.' || c == '_' || c == '~') {
        out += static_cast<wchar_t>(c);
      } else {
        out += L'%';
        out += static_cast<wchar_t>(kHex[c >> 4]);
        out += static_cast<wchar_t>(kHex[c & 15]);
      }
    }
  }
  return out;
}

std::wstring DicomPrintDiagnosticFolder() { return plat::RuntimeDir().wstring(); }

// An empty list can mean no transport, a failed request or no printer with a usable format; the
// caller cannot tell which.
std::vector<CDicomPrinterInfo> GetDicomPrinters(IDicomPrintTransport* transport) {
  if (!transport) return {};
  try {
    const std::wstring request = L"dicomprint" + transport->RequestBase() +
                                 DicomPrintParameterText({{L"action", L"list"}});
    const std::vector<std::uint8_t> reply = transport->Send(request, nullptr, nullptr);
    WriteDiagnostic(L"printers.txt", request, reply);
    std::wstring text;
    // Bytes that do not convert as UTF-8 are read as ANSI text instead.
    if (!plat::TryUtf8ToWide(std::string_view(reinterpret_cast<const char*>(reply.data()), reply.size()), text))
      text = plat::AnsiToWide(std::string(reply.begin(), reply.end()));
    return ParsePrinterList(text);
  } catch (...) {
    return {};
  }
}

CDicomPrintInfo::CDicomPrintInfo(const IDicomPrintStudy* study) {
  if (!study) return;
  modalityCode = study->GetModalityCode();
  modalityText = study->GetModalityText();
  studyKey = study->GetStoredStudyId();
  studyIdNumber = study->GetStudyIdNumber();
  // The study key stands in, so uidStudy is empty only when both are.
  if (studyIdNumber.empty()) studyIdNumber = studyKey;
  studyDateTime = study->GetStudyDateTime();
  patientName = study->GetPatientName();
  patientId = study->GetPatientId();
}

std::map<std::wstring, std::wstring> CDicomPrintInfo::PrintParameters(std::size_t size) const {
  // Widened before multiplying, because 20000 x 30000 x 4 bytes already exceeds a 32-bit int. The
  // image count is the whole images that fit in size: 40,000,000 bytes at 4000 x 5000 x 1 gives 2.
  // A zero image size gives 0 instead of a division by zero.
  const std::uint64_t image = static_cast<std::uint64_t>(imageWidth) * static_cast<std::uint64_t>(imageHeight) *
                              static_cast<std::uint64_t>(bytesPerPixel);
  const std::uint64_t images = image ? static_cast<std::uint64_t>(size) / image : 0;
  return {{L"action", L"print"},
          {L"ncdStudy", studyKey},
          {L"uidStudy", studyIdNumber},
          {L"patientName", patientName},
          {L"MRN", patientId},
          {L"studyModality", modalityText},
          {L"studyDate", FormatDateTime(studyDateTime)},
          {L"requestedWidth", plat::Format(L"%.3f", requestedWidth)},
          {L"width", std::to_wstring(imageWidth)},
          {L"height", std::to_wstring(imageHeight)},
          {L"bpp", std::to_wstring(bytesPerPixel)},
          {L"color", color ? L"1" : L"0"},
          {L"scale", scale ? L"1" : L"0"},
          {L"copies", std::to_wstring(printer.copies)},
          {L"images", std::to_wstring(images)},
          {L"printer", printer.name},
          {L"format", format},
          {L"orientation", landscape ? L"LANDSCAPE" : L"PORTRAIT"}};
}

// Each failure inside the try, including the checks made here, reaches the report as an exception,
// and true means that nothing was thrown. The report is declared outside the try so that it can be
// examined afterwards.
bool CDicomPrintInfo::DicomPrint(IDicomPrintTransport* transport, const std::uint8_t* images,
                                 std::size_t size, IDicomPrintProgress* progress) {
  CReportError report;
  try {
    if (!transport) throw CRuntimeException(0, L"no transport");
    // A page of no bytes cannot be counted.
    if (imageWidth <= 0 || imageHeight <= 0 || bytesPerPixel <= 0)
      throw CRuntimeException(0, L"empty film image size %dx%dx%d", imageWidth, imageHeight, bytesPerPixel);
    const std::wstring parameters = DicomPrintParameterText(PrintParameters(size));
    DebugTrace(L"%s\n", parameters.c_str());
    const std::wstring request = L"dicomprint" + transport->RequestBase() + parameters;
    // Null images give an empty body whatever the size.
    const std::vector<std::uint8_t> body(images, images + (images ? size : 0));
    const std::vector<std::uint8_t> reply = transport->Send(request, &body, progress);
    WriteDiagnostic(L"output_parameters.txt", request, reply);
    (void)plat::AnsiToWide(std::string(reply.begin(), reply.end()));
  } catch (CBaseException& e) {
    report.SetError(e);
  } catch (...) {
    report.Error(0);
  }
  if (report.HasError()) {
    report.AddContext(L"CDicomPrintInfo::DicomPrint() failed.");
    // lastError keeps the detailed description together with text 31067, while the warning shows
    // that text alone.
    lastError = report.GetDescription() + L"\n" + DicomText(31067);
    report.ShowWarning(L"%s", DicomText(31067).c_str());
    return false;
  }
  // Clears the message of an earlier failed print on the same object.
  lastError.clear();
  return true;
}
