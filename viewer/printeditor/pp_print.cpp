/*
 * Holds the calculations and hooks that printing a page relies on. FitLayoutToDevice changes a
 * layout in place, so a caller that needs the old page back takes SPPPageMetrics beforehand and
 * restores them afterwards. For DICOM printing, ChooseFilms narrows the printers to usable offers,
 * DicomJobBytes sizes the buffer and AppendPagePixels fills it page by page. Dialogs, messages and
 * the transport go through a replaceable services object.
 */
#include "viewer/printeditor/pp_print.h"

#include <algorithm>
#include <atomic>

#include "platform/ui/prompt.h"
#include "viewer/annotations/drawing_kit.h"
#include "viewer/core/trans_engine.h"
#include "viewer/print/pp_layout.h"
#include "viewer/printeditor/pp_dicom_print_dlg.h"

const unsigned char* ViewerPrintEditorResourcePack(std::size_t* size);

namespace {

// Two shifted left by 30 is 2 GiB. The value is atomic, so one thread may set it while another
// reads it.
std::atomic<std::uint64_t> g_cap{std::uint64_t{2} << 30};

class CDefaultPrintServices : public IPPPrintServices {
 public:
  std::vector<CDicomPrinterInfo> DicomPrinters() override { return {}; }
  IDicomPrintTransport* DicomTransport() override { return nullptr; }
};
CDefaultPrintServices g_defaults;
// Borrowed, not owned; while it is null GetPPPrintServices falls back to g_defaults.
IPPPrintServices* g_services = nullptr;

}  // namespace

void PPKeepResourcesLinked() { (void)ViewerPrintEditorResourcePack(nullptr); }

std::wstring PPText(unsigned int id) {
  (void)ViewerPrintEditorResourcePack(nullptr);  // the module's texts are linked in
  return CTransEngine::GetInstance()->LoadString(id);
}

SPPPageMetrics SPPPageMetrics::Take(const CPPLayout& l) {
  SPPPageMetrics m;
  m.paperWidth = l.paperWidth;
  m.paperHeight = l.paperHeight;
  m.printableWidth = l.printableWidth;
  m.printableHeight = l.printableHeight;
  m.marginLeft = l.marginLeft;
  m.marginRight = l.marginRight;
  m.marginTop = l.marginTop;
  m.marginBottom = l.marginBottom;
  return m;
}

// Writes back just these eight values; any other change made to the layout in the meantime stays.
void SPPPageMetrics::Restore(CPPLayout& l) const {
  l.paperWidth = paperWidth;
  l.paperHeight = paperHeight;
  l.printableWidth = printableWidth;
  l.printableHeight = printableHeight;
  l.marginLeft = marginLeft;
  l.marginRight = marginRight;
  l.marginTop = marginTop;
  l.marginBottom = marginBottom;
}

// Every false return comes before the first change, so a refused layout is still intact.
bool FitLayoutToDevice(CPPLayout& l, int deviceWidth, int deviceHeight, double dpiX, double dpiY) {
  if (dpiX <= 0 || dpiY <= 0) return false;
  const int needW = static_cast<int>(l.printableWidth * dpiX);
  const int needH = static_cast<int>(l.printableHeight * dpiY);
  if (deviceWidth < needW || deviceHeight < needH) {
    if (l.IsTrueSizePrinting()) return false;
    if (needW <= 0 || needH <= 0) return false;
    // The tighter axis decides, which keeps the proportions. A page needing 2400 × 3000 dots on a
    // device of 1200 × 2400 gets min(0.8, 0.5) = 0.5.
    const double factor = std::min(double(deviceHeight) / needH, double(deviceWidth) / needW);
    for (double* v : {&l.paperWidth, &l.paperHeight, &l.printableWidth, &l.printableHeight,
                      &l.marginLeft, &l.marginRight, &l.marginTop, &l.marginBottom})
      *v *= factor;
  }
  // Centred on both axes: a smaller page by larger margins, a larger one by smaller margins.
  const double dx = (static_cast<int>(dpiX * l.paperWidth) - deviceWidth) * 0.5 / dpiX;
  const double dy = (static_cast<int>(dpiY * l.paperHeight) - deviceHeight) * 0.5 / dpiY;
  // Half of the difference goes to each side. Paper of 2550 dots on a device of 2400 at 300 dpi
  // gives dx = 0.25 inch, cut from both margins; on a wider device dx is negative and the margins
  // grow.
  l.marginLeft -= dx;
  l.marginRight -= dx;
  l.marginTop -= dy;
  l.marginBottom -= dy;
  return true;
}

std::vector<SPPFilmOffer> ChooseFilms(const std::vector<CDicomPrinterInfo>& printers,
                                      const CPPLayout& layout) {
  // The small allowance lets a film of nominally equal size pass despite rounding in its
  // dimensions.
  double needW = layout.printableWidth - 0.001;
  double needH = layout.printableHeight - 0.001;
  if (layout.paperOrientation == 1) std::swap(needW, needH);
  std::vector<SPPFilmOffer> offers;
  for (const CDicomPrinterInfo& printer : printers) {
    const SDicomPrintFormat* chosen = nullptr;
    bool rotated = false;
    for (const SDicomPrintFormat& f : printer.formats) {
      const double fw = f.printableWidth, fh = f.printableHeight;
      const bool upright = needH <= fh && needW <= fw;
      const bool turned = !upright && needH <= fw && needW <= fh;
      if (!upright && !turned) continue;
      bool take = !chosen;
      // A later upright film replaces the choice only if it is no larger in either dimension, so 8
      // × 10 displaces 14 × 17, but 8 × 17 does not displace 14 × 10. Of equal upright films the
      // last one wins.
      if (chosen && upright)
        take = chosen->printableHeight >= fh && chosen->printableWidth >= fw;
      else if (chosen)
        take = chosen->printableHeight >= fw && chosen->printableWidth >= fh;
      if (take) {
        chosen = &f;
        rotated = turned;
      }
    }
    if (!chosen) continue;
    SPPFilmOffer offer;
    offer.printer = printer;
    // The chosen pointer refers to the caller's list, not to this copy, so replacing the copy's
    // formats does not invalidate it.
    offer.printer.formats = {*chosen};
    offer.rotated = rotated;
    offers.push_back(std::move(offer));
  }
  return offers;
}

// Zero doubles as the failure value, so callers must check for it before allocating. Two pages of
// 4000 × 5000 at 3 bytes give 120,000,000.
std::uint64_t DicomJobBytes(std::int64_t pages, std::int64_t width, std::int64_t height,
                            std::int64_t bytesPerPixel) {
  if (pages <= 0 || width <= 0 || height <= 0 || bytesPerPixel <= 0) return 0;
  std::uint64_t total = 1;
  for (std::int64_t f : {pages, width, height, bytesPerPixel}) {
    const auto factor = static_cast<std::uint64_t>(f);
    // Dividing first detects the overflow before the multiplication could wrap around.
    if (total > UINT64_MAX / factor) return 0;
    total *= factor;
  }
  return total;
}

// Only stores the limit; DicomJobBytes does not consult it.
void SetDicomPrintCap(std::uint64_t bytes) { g_cap = bytes; }
std::uint64_t GetDicomPrintCap() { return g_cap; }

// The output needs room for width × height × bytesPerPixel bytes, and the caller moves its pointer
// on by that much for the next page. Any bytesPerPixel other than 1 writes three bytes.
void AppendPagePixels(const std::uint8_t* bgrx, int width, int height, std::ptrdiff_t stride,
                      int bytesPerPixel, std::uint8_t* out) {
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* p = bgrx + stride * y;
    for (int x = 0; x < width; ++x, p += 4) {
      // Adding 1 before dividing by 3 rounds to the nearest value: a sum of 31 gives 10, a sum of
      // 32 gives 11.
      if (bytesPerPixel == 1) {
        *out++ = static_cast<std::uint8_t>((unsigned(p[0]) + p[1] + p[2] + 1) / 3);
      } else {
        *out++ = p[2];
        *out++ = p[1];
        *out++ = p[0];
      }
    }
  }
}

int IPPPrintServices::ChoosePrinter(const std::vector<CDicomPrinterInfo>& offers,
                                    CDicomPrintInfo& job, CPPDoc* doc) {
  CPPDicomPrintDlg dialog(nullptr, offers, job, doc);
  // Any way of closing the dialog other than OK counts as a cancel.
  if (dialog.DoModal() != plat::ui::win::IDOK) return -1;
  return dialog.GetSelectedIndex();
}

bool IPPPrintServices::IsGreyMonitor(plat::ui::Hwnd window) { return IsGrayscaleDisplay(window); }

void IPPPrintServices::Notify(const std::wstring& text) {
  plat::ui::MessageBox(nullptr, text, L"", plat::ui::win::MB_OK);
}

void SetPPPrintServices(IPPPrintServices* services) { g_services = services; }
IPPPrintServices& GetPPPrintServices() { return g_services ? *g_services : g_defaults; }
