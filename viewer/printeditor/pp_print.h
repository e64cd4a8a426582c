// Printing print pages: the page metrics a print changes and gives back, the fitting of a page
// to a printer's printable area, the choice of a DICOM printer's film for a page, the job
// buffer of rendered film pages and the services the DICOM print road asks of the application.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/types.h"
#include "viewer/dicom/dicom_print.h"

class CPPDoc;
class CPPLayout;

// The eight page metrics of a layout (inches).
struct SPPPageMetrics {
  double paperWidth = 0, paperHeight = 0, printableWidth = 0, printableHeight = 0;
  double marginLeft = 0, marginRight = 0, marginTop = 0, marginBottom = 0;
  static SPPPageMetrics Take(const CPPLayout& layout);
  void Restore(CPPLayout& layout) const;
};

// Fits the layout's page to a printable device area of width × height dots at the given
// resolutions: a page whose printable area does not fit shrinks uniformly (unless true-size
// printing is on: then nothing changes and the answer is false); the page is then centred on
// the device by its margins (grown for a smaller page, cut for a larger one).
bool FitLayoutToDevice(CPPLayout& layout, int deviceWidth, int deviceHeight, double dpiX,
                       double dpiY);

// A DICOM printer offered for a page: a copy holding only its chosen film.
struct SPPFilmOffer {
  CDicomPrinterInfo printer;
  bool rotated = false;
};
// For each printer the smallest film that holds the layout's printable area (less 0.001 inch,
// the width and height exchanged for a landscape layout), upright before rotated; printers
// without one are left out.
std::vector<SPPFilmOffer> ChooseFilms(const std::vector<CDicomPrinterInfo>& printers,
                                      const CPPLayout& layout);

// The bytes of a job of pages × width × height × bytes per pixel; 0 when a factor is not
// positive or the product leaves 64 bits.
std::uint64_t DicomJobBytes(std::int64_t pages, std::int64_t width, std::int64_t height,
                            std::int64_t bytesPerPixel);
// The largest job sent (a setting, 2 GiB by default).
void SetDicomPrintCap(std::uint64_t bytes);
std::uint64_t GetDicomPrintCap();

// One page of 32-bit pixels (blue, green, red, unused; rows from the top, `stride` bytes
// apart) appended to the job: one grey byte a pixel, round((R + G + B) / 3), or red, green,
// blue.
void AppendPagePixels(const std::uint8_t* bgrx, int width, int height, std::ptrdiff_t stride,
                      int bytesPerPixel, std::uint8_t* out);

// What the print road asks of the application: the process's DICOM printers, the server
// transport, the first loaded study, the DICOM print dialog, whether a window lies on a
// grey-scale monitor, and the messages it shows.
class IPPPrintServices {
 public:
  virtual ~IPPPrintServices() = default;
  virtual std::vector<CDicomPrinterInfo> DicomPrinters() = 0;
  virtual IDicomPrintTransport* DicomTransport() = 0;
  virtual const IDicomPrintStudy* FirstStudy() { return nullptr; }
  // What the print request reports while it is sent (the progress dialog); none by default.
  virtual IDicomPrintProgress* Progress() { return nullptr; }
  // Runs the DICOM print dialog over the offers and the job; the chosen index, -1 on Cancel.
  virtual int ChoosePrinter(const std::vector<CDicomPrinterInfo>& offers, CDicomPrintInfo& job,
                            CPPDoc* doc);
  // The default asks the multi-monitor support's grey-scale test of the annotations.
  virtual bool IsGreyMonitor(plat::ui::Hwnd window);
  // Shows the text (no icon); the default shows a message box.
  virtual void Notify(const std::wstring& text);
};
void SetPPPrintServices(IPPPrintServices* services);
// The installed services, else defaults that know no printers and show message boxes.
IPPPrintServices& GetPPPrintServices();

// The print-page editor's texts.
std::wstring PPText(unsigned int id);
// Keeps the module's resource pack (texts and dialog templates) linked into the program.
void PPKeepResourcesLinked();
