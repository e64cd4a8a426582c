// The server's DICOM printers and their film formats, from the "dicomprint" servlet's list
// reply (a control file of PRINTER# and FORMAT#<printer>#<id> sections).
#pragma once

#include <mutex>
#include <string>
#include <vector>

class IStudyPartTransport;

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
};

// The printers of a list reply, in section order, each with its formats; printers without a
// format are left out. Empty for an empty reply or one that is not a control file.
std::vector<CDicomPrinterInfo> ParsePrinterList(const std::wstring& reply);

// Asks the servlet ("dicomprint", action "list") over the transport; empty on any failure.
std::vector<CDicomPrinterInfo> RequestPrinterList(IStudyPartTransport* transport);

// The process's printer list for the film sizes: asked of the servlet on first use only, also
// when it answers none.
class CPrinterListCatalogue {
 public:
  static CPrinterListCatalogue& Get();
  std::vector<CDicomPrinterInfo> Printers(IStudyPartTransport* transport);
  bool IsFilled() const;
  // Empties the list so that the next use asks again.
  void Reset();

 private:
  mutable std::mutex m_lock;
  bool m_filled = false;
  std::vector<CDicomPrinterInfo> m_printers;
};
