// The server's DICOM printers and their film formats, from the "dicomprint" servlet's list
// reply (a control file of PRINTER# and FORMAT#<printer>#<id> sections).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "viewer/dicom/dicom_print.h"

class IStudyPartTransport;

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
