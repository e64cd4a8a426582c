// DICOM printing through the web server's "dicomprint" servlet: the printers and their film
// formats it lists, and print jobs of rendered film pages sent to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "viewer/dicom/dicom_elements.h"

class CBasicControlSection;

struct SDicomPrintFormat {
  std::wstring dicomId;
  double mediaWidth = 0, mediaHeight = 0;  // inches
  double topMargin = 0, bottomMargin = 0, leftMargin = 0, rightMargin = 0;
  double printableWidth = 0, printableHeight = 0;
};

struct CDicomPrinterInfo {
  std::wstring sectionName;  // upper case, "PRINTER#..."
  std::wstring name, status, location, comment;
  int color = 1;
  double resolutionX = 300, resolutionY = 300;
  int copies = 1;
  std::vector<SDicomPrintFormat> formats;

  // A printer section with "Name" and "Color"; the section name is given upper-cased.
  bool ReadPrinterSection(CBasicControlSection& section, const std::wstring& name);
};
// A FORMAT#<printer>#<id> section with its required keys and the area test passed; printer
// gets "PRINTER#<printer>".
bool ReadFormatSection(CBasicControlSection& section, const std::wstring& name,
                       SDicomPrintFormat& format, std::wstring& printer);

// The printers of a list reply, in section order, each with its formats; printers without a
// format are left out. Empty for an empty reply or one that is not a control file.
std::vector<CDicomPrinterInfo> ParsePrinterList(const std::wstring& reply);

// What a print request reports while it is sent.
class IDicomPrintProgress {
 public:
  virtual ~IDicomPrintProgress() = default;
  virtual void OnStart(std::uint64_t total) = 0;
  virtual void OnComplete() = 0;
  virtual void OnError(const std::wstring& text) = 0;
};

// The server transport of a load-control copy whose request text is set: sends the request
// with an optional body and answers the reply bytes; failures are thrown (viewer exceptions
// or others).
class IDicomPrintTransport {
 public:
  virtual ~IDicomPrintTransport() = default;
  // The load-control settings' request base, put between "dicomprint" and the parameters.
  virtual std::wstring RequestBase() const { return L"?"; }
  virtual std::vector<std::uint8_t> Send(const std::wstring& requestText,
                                         const std::vector<std::uint8_t>* body,
                                         IDicomPrintProgress* progress) = 0;
};

// The transport kind of the requests: HTTPS for security levels 1 and 2, else HTTP for the
// kinds 2, 3, 4, 7 and 8; other kinds stay.
int DicomPrintTransportKind(int kind, int securityLevel);
// "key=value" pairs in key order joined by "&"; each value in the ANSI code page, then
// percent-encoded as libcurl escapes (all but letters, digits and "-._~").
std::wstring DicomPrintParameterText(const std::map<std::wstring, std::wstring>& parameters);
// The folder of the diagnostic files (per user, private); their files are written 0600.
std::wstring DicomPrintDiagnosticFolder();

// The server's printers; empty on any failure. Leaves "printers.txt".
std::vector<CDicomPrinterInfo> GetDicomPrinters(IDicomPrintTransport* transport);

// The study fields of a print job.
class IDicomPrintStudy {
 public:
  virtual ~IDicomPrintStudy() = default;
  virtual int GetModalityCode() const = 0;
  virtual std::wstring GetModalityText() const = 0;
  virtual std::wstring GetStoredStudyId() const = 0;
  // "Study ID Number"; empty when absent.
  virtual std::wstring GetStudyIdNumber() const = 0;
  virtual SDateTime GetStudyDateTime() const = 0;
  virtual std::wstring GetPatientName() const = 0;
  virtual std::wstring GetPatientId() const = 0;
};

class CDicomPrintInfo {
 public:
  explicit CDicomPrintInfo(const IDicomPrintStudy* study);
  // Sends the pages (image width × height × bytes per pixel each); true when no error was
  // recorded. A failure is reported with text 31067. Leaves "output_parameters.txt".
  bool DicomPrint(IDicomPrintTransport* transport, const std::uint8_t* images, std::size_t size,
                  IDicomPrintProgress* progress);
  // The parameters of the request for a byte count.
  std::map<std::wstring, std::wstring> PrintParameters(std::size_t size) const;

  std::wstring studyKey, studyIdNumber, patientName, patientId;
  int modalityCode = 0;
  std::wstring modalityText;
  SDateTime studyDateTime{0, SDateTime::INVALID};
  int imageWidth = 0, imageHeight = 0;
  std::wstring format;
  double requestedWidth = 0;
  int bytesPerPixel = 0;
  bool color = true, scale = false;
  int landscape = 0;
  CDicomPrinterInfo printer;
  int firstPage = 0, lastPage = 0, finalFlag = 1;
  // The last report's texts (context and message), for the caller.
  std::wstring lastError;
};
