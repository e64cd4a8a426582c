// Printers, printer device contexts and their documents, the print dialog's record and the
// print information.
#include "platform/ui/framework/print.h"

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <map>

#include "platform/ui/commdlg/printdlg.h"
#include "platform/ui/gdi.h"

namespace plat::ui {

using namespace win;

// Printers

namespace {

constexpr DWORD kErrorWriteFault = 29;
constexpr DWORD kErrorOpenFailed = 110;

// Guards the printer list and the DC map. It is not recursive, so code that already holds it must
// use Rec() or EndPageLocked() and not the public functions that lock it again.
std::mutex g_printMu;

// The list is created on first use with one default PDF printer and is never freed, so no
// destructor runs on it at exit. Callers hold g_printMu.
std::vector<PrinterInfo>& Printers() {
  static auto* list = [] {
    auto* v = new std::vector<PrinterInfo>;
    PrinterInfo pdf;
    pdf.name = L"Zor PDF";
    v->push_back(pdf);
    return v;
  }();
  return *list;
}

// The state behind one printer DC, keyed by its handle in Dcs(). It lives from CreatePrinterDC to
// DeletePrinterDC and can serve several documents in turn.
struct PrinterDcRec {
  PrinterInfo printer;
  short orientation = DMORIENT_PORTRAIT;
  int horz = 0, vert = 0;    // printable area, dots
  int physW = 0, physH = 0;  // paper, dots
  int offX = 0, offY = 0;
  int mmW = 0, mmH = 0;  // printable area, mm
  HBITMAP page = nullptr;
  // The bitmap the DC held before the page was selected. DeletePrinterDC selects it back, because
  // a bitmap still selected into a DC cannot be deleted.
  HGDIOBJ oldBitmap = nullptr;
  // StartDoc moves kIdle to kDoc, StartPage moves kDoc to kPage, EndPage goes back to kDoc, and
  // EndDoc or AbortDoc return to kIdle. Outside kIdle the DC holds one level saved by SaveDC.
  enum class State { kIdle, kDoc, kPage } state = State::kIdle;
  int baseline = 0;
  std::wstring docName;
  // Set by StartDoc for PDF printers and kept after the document ends, so PrinterOutputPath can
  // still report it. It stays empty for a raster printer.
  std::wstring output;
  // Non-null only while a PDF document is open. Cleanup relies on this to tell an unfinished file,
  // which is removed, from a finished one, which is kept.
  std::unique_ptr<detail::PdfDocument> pdf;
};

std::map<HDC, std::unique_ptr<PrinterDcRec>>& Dcs() {
  static auto* m = new std::map<HDC, std::unique_ptr<PrinterDcRec>>;
  return *m;
}

// The caller must hold g_printMu, and the pointer may be used only while it is held, since
// DeletePrinterDC can take the record away afterwards.
PrinterDcRec* Rec(HDC dc) {
  auto it = Dcs().find(dc);
  return it == Dcs().end() ? nullptr : it->second.get();
}

// One inch is 254 tenths of a millimetre. 2100 tenths at 300 dpi gives 630000 / 254 = 2480 dots,
// rounded down. The product is formed in 64 bits so that it cannot overflow an int.
int Dots(int tenthsMm, int dpi) {
  return static_cast<int>(static_cast<long long>(tenthsMm) * dpi / 254);
}

// Shared by temporary file names and the job numbers StartDoc returns, so job numbers can have
// gaps: a document that needs a temporary path takes two values.
std::atomic<int> g_jobCounter{0};

std::wstring TempPdfPath() {
  // The process id keeps concurrent processes apart, and the counter keeps documents within one
  // process apart.
  const int n = ++g_jobCounter;
  const auto dir = std::filesystem::temp_directory_path();
  return (dir / ("zor-print-" + std::to_string(::getpid()) + "-" + std::to_string(n) + ".pdf"))
      .wstring();
}

}  // namespace

void SetPrinters(const std::vector<PrinterInfo>& printers) {
  std::lock_guard<std::mutex> g(g_printMu);
  Printers() = printers;
}

std::vector<PrinterInfo> GetPrinters() {
  std::lock_guard<std::mutex> g(g_printMu);
  return Printers();
}

bool FindPrinter(const std::wstring& name, PrinterInfo* out) {
  std::lock_guard<std::mutex> g(g_printMu);
  const auto& list = Printers();
  for (const PrinterInfo& p : list) {
    // An empty name matches the first entry, which makes the head of the list the default printer.
    // With an empty list even that fails.
    if (name.empty() || p.name == name) {
      if (out) *out = p;
      return true;
    }
  }
  return false;
}

// Printer device contexts

HDC CreatePrinterDC(const PrinterInfo& printer, short orientation) {
  const bool landscape = orientation == DMORIENT_LANDSCAPE;
  // Landscape swaps the paper's sides but not the margins, so marginLeft is the left margin of the
  // page as it is drawn.
  const int pw = landscape ? printer.paperHeight : printer.paperWidth;
  const int ph = landscape ? printer.paperWidth : printer.paperHeight;
  const int printW = pw - printer.marginLeft - printer.marginRight;
  const int printH = ph - printer.marginTop - printer.marginBottom;
  if (printer.DpiX() < 36 || printer.DpiX() > 1200 || printer.DpiY() < 36 ||
      printer.DpiY() > 1200 || printW <= 0 || printH <= 0 ||
      printer.marginLeft < 0 || printer.marginTop < 0 || printer.marginRight < 0 ||
      printer.marginBottom < 0 || (printer.kind == PrinterInfo::Kind::kRaster && !printer.raster)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto rec = std::make_unique<PrinterDcRec>();
  rec->printer = printer;
  rec->orientation = landscape ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT;
  rec->horz = Dots(printW, printer.DpiX());
  rec->vert = Dots(printH, printer.DpiY());
  rec->physW = Dots(pw, printer.DpiX());
  rec->physH = Dots(ph, printer.DpiY());
  rec->offX = Dots(printer.marginLeft, printer.DpiX());
  rec->offY = Dots(printer.marginTop, printer.DpiY());
  rec->mmW = printW / 10;
  rec->mmH = printH / 10;
  // A positive size can still round down to no dots: 7 tenths of a millimetre at 36 dpi is 252 /
  // 254 = 0. The upper limit bounds the page bitmap, which takes four bytes per dot.
  if (rec->horz <= 0 || rec->vert <= 0 || rec->horz > 20000 || rec->vert > 20000) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HDC dc = CreateCompatibleDC(nullptr);
  if (!dc) return nullptr;
  BITMAPINFO bi;
  bi.bmiHeader.biWidth = rec->horz;
  bi.bmiHeader.biHeight = -rec->vert;  // top-down
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  rec->page = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!rec->page) {
    DeleteDC(dc);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  rec->oldBitmap = SelectObject(dc, rec->page);
  PatBlt(dc, 0, 0, rec->horz, rec->vert, WHITENESS);
  // The record is published only when the DC is fully set up. On the earlier failure paths the map
  // is untouched and the unique_ptr frees the record.
  std::lock_guard<std::mutex> g(g_printMu);
  Dcs()[dc] = std::move(rec);
  return dc;
}

BOOL DeletePrinterDC(HDC dc) {
  // The record is moved out of the map under the lock and torn down after it is released. A second
  // call for the same handle finds nothing and fails with ERROR_INVALID_HANDLE.
  std::unique_ptr<PrinterDcRec> rec;
  {
    std::lock_guard<std::mutex> g(g_printMu);
    auto it = Dcs().find(dc);
    if (it == Dcs().end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    rec = std::move(it->second);
    Dcs().erase(it);
  }
  if (rec->pdf) {
    rec->pdf.reset();  // an unfinished document is not kept
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing, so the DC and bitmap below are
    // still released.
    std::filesystem::remove(std::filesystem::path(rec->output), ec);
  }
  SelectObject(dc, rec->oldBitmap);
  DeleteDC(dc);
  DeleteObject(rec->page);
  return TRUE;
}

BOOL IsPrinterDC(HDC dc) {
  std::lock_guard<std::mutex> g(g_printMu);
  return Rec(dc) ? TRUE : FALSE;
}

// Answers from the record and returns false for a DC that is not a printer DC or an index not
// listed here, leaving *value untouched. The public PrinterDeviceCaps then falls back to
// GetDeviceCaps.
bool detail::PrinterDeviceCaps(HDC dc, int index, int* value) {
  std::lock_guard<std::mutex> g(g_printMu);
  const PrinterDcRec* r = Rec(dc);
  if (!r) return false;
  int v = 0;
  switch (index) {
    case HORZRES:
      v = r->horz;
      break;
    case VERTRES:
      v = r->vert;
      break;
    case PHYSICALWIDTH:
      v = r->physW;
      break;
    case PHYSICALHEIGHT:
      v = r->physH;
      break;
    case PHYSICALOFFSETX:
      v = r->offX;
      break;
    case PHYSICALOFFSETY:
      v = r->offY;
      break;
    case LOGPIXELSX:
      v = r->printer.DpiX();
      break;
    case LOGPIXELSY:
      v = r->printer.DpiY();
      break;
    case ASPECTX:  // the relative width of a dot: the vertical resolution
      v = r->printer.DpiY();
      break;
    case ASPECTY:
      v = r->printer.DpiX();
      break;
    case ASPECTXY:
      // The diagonal, rounded to nearest: 300 by 300 dpi gives 424.26, so 424.
      v = static_cast<int>(std::hypot(r->printer.DpiX(), r->printer.DpiY()) + 0.5);
      break;
    case HORZSIZE:
      v = r->mmW;
      break;
    case VERTSIZE:
      v = r->mmH;
      break;
    case TECHNOLOGY:
      v = DT_RASPRINTER;
      break;
    case BITSPIXEL:
      // The page bitmap has 32 bits per pixel, but its fourth byte carries no colour and ReadPage
      // drops it.
      v = 24;
      break;
    case PLANES:
      v = 1;
      break;
    case NUMCOLORS:
      v = -1;
      break;
    case RASTERCAPS:
      v = RC_BITBLT | RC_STRETCHBLT | RC_DI_BITMAP | RC_DIBTODEV | RC_STRETCHDIB;
      break;
    case SIZEPALETTE:
    case NUMRESERVED:
      v = 0;
      break;
    default:
      return false;
  }
  *value = v;
  return true;
}

int PrinterDeviceCaps(HDC dc, int index) {
  int v = 0;
  if (detail::PrinterDeviceCaps(dc, index, &v)) return v;
  return GetDeviceCaps(dc, index);
}

// Opens a document and returns a positive job number, or SP_ERROR. A DC that already has a
// document open is refused. If the PDF cannot be opened the state stays kIdle, so the call can be
// repeated.
int StartDoc(HDC dc, const DOCINFO* info) {
  std::lock_guard<std::mutex> g(g_printMu);
  PrinterDcRec* r = Rec(dc);
  if (!r || r->state != PrinterDcRec::State::kIdle) {
    SetLastError(r ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return SP_ERROR;
  }
  r->docName = info && info->lpszDocName ? info->lpszDocName : L"";
  if (r->printer.kind == PrinterInfo::Kind::kPdf) {
    // The caller's path wins, then the printer's own, and a temporary file is used when both are
    // empty.
    r->output =
        info && info->lpszOutput && *info->lpszOutput ? info->lpszOutput : r->printer.output;
    if (r->output.empty()) r->output = TempPdfPath();
    r->pdf = detail::OpenPdfDocument(r->output, r->printer, r->orientation, r->docName);
    if (!r->pdf) {
      SetLastError(kErrorOpenFailed);
      return SP_ERROR;
    }
  } else {
    // The raster's own mutex is taken while g_printMu is held, here and in EndPageLocked. Keep
    // that order everywhere to avoid a deadlock. The pointer is non-null because CreatePrinterDC
    // rejects a raster printer without one.
    std::lock_guard<std::mutex> pg(r->printer.raster->m);
    r->printer.raster->documents.push_back(r->docName);
  }
  r->state = PrinterDcRec::State::kDoc;
  // Saves the attributes set before the document began. StartPage returns to them for each page,
  // and EndDoc or AbortDoc pops them.
  r->baseline = SaveDC(dc);
  return ++g_jobCounter;
}

// Needs an open document with no page open, so a second StartPage without EndPage fails. The size
// is copied out under the lock and the drawing happens after it is released.
int StartPage(HDC dc) {
  int w, h;
  {
    std::lock_guard<std::mutex> g(g_printMu);
    PrinterDcRec* r = Rec(dc);
    if (!r || r->state != PrinterDcRec::State::kDoc) {
      SetLastError(r ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
      return SP_ERROR;
    }
    r->state = PrinterDcRec::State::kPage;
    w = r->horz;
    h = r->vert;
  }
  // A new page: the attributes of StartDoc and a white page.
  RestoreDC(dc, -1);
  // RestoreDC consumed the saved level, so it is saved again at once. This keeps exactly one level
  // on the stack for the next page or for EndDoc.
  SaveDC(dc);
  PatBlt(dc, 0, 0, w, h, WHITENESS);
  return 1;
}

namespace {
// Copies the page into a tightly packed array, top row first, stepping by the stride because
// source rows may be padded. Bytes 10, 20, 30 (hex; blue, green, red) become 0x00302010.
void ReadPage(const PrinterDcRec* r, std::vector<std::uint32_t>* out) {
  const DibView v = GetDibView(r->page);
  out->resize(static_cast<std::size_t>(v.width) * static_cast<std::size_t>(v.height));
  for (int y = 0; y < v.height; ++y) {
    const std::uint8_t* row = v.top + static_cast<std::ptrdiff_t>(y) * v.stride;
    for (int x = 0; x < v.width; ++x) {
      const std::uint8_t* p = row + 4 * x;  // blue, green, red, unused
      (*out)[static_cast<std::size_t>(y) * static_cast<std::size_t>(v.width) +
             static_cast<std::size_t>(x)] = static_cast<std::uint32_t>(p[0]) |
                                            (static_cast<std::uint32_t>(p[1]) << 8) |
                                            (static_cast<std::uint32_t>(p[2]) << 16);
    }
  }
}
}  // namespace

namespace {
// Hands the finished page to the PDF or the raster printer; the caller holds g_printMu and has
// checked that a page is open. The state returns to kDoc first, so after a failed write the
// document is still open and EndDoc or AbortDoc can close it.
int EndPageLocked(PrinterDcRec* r) {
  r->state = PrinterDcRec::State::kDoc;
  RasterPage page;
  page.width = r->horz;
  page.height = r->vert;
  ReadPage(r, &page.pixels);
  if (r->pdf) {
    if (!r->pdf->AddPage(page.pixels.data(), page.width, page.height)) {
      SetLastError(kErrorWriteFault);
      return SP_ERROR;
    }
  } else if (r->printer.raster) {
    std::lock_guard<std::mutex> pg(r->printer.raster->m);
    // The page is moved to avoid copying its pixels, so it must not be used after this.
    r->printer.raster->pages.push_back(std::move(page));
  }
  return 1;
}
}  // namespace

int EndPage(HDC dc) {
  std::lock_guard<std::mutex> g(g_printMu);
  PrinterDcRec* r = Rec(dc);
  if (!r || r->state != PrinterDcRec::State::kPage) {
    SetLastError(r ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return SP_ERROR;
  }
  return EndPageLocked(r);
}

int EndDoc(HDC dc) {
  std::lock_guard<std::mutex> g(g_printMu);
  PrinterDcRec* r = Rec(dc);
  if (!r || r->state == PrinterDcRec::State::kIdle) {
    SetLastError(r ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return SP_ERROR;
  }
  int result = 1;
  // A page left open is finished first. If that fails, the document is still closed below, but the
  // call returns SP_ERROR even when Finish succeeds.
  if (r->state == PrinterDcRec::State::kPage) result = EndPageLocked(r);
  r->state = PrinterDcRec::State::kIdle;
  RestoreDC(dc, -1);
  if (r->pdf) {
    const bool ok = r->pdf->Finish();
    // Dropping the pointer marks the file as complete, so a later DeletePrinterDC leaves it on
    // disk.
    r->pdf.reset();
    if (!ok) {
      SetLastError(kErrorWriteFault);
      return SP_ERROR;
    }
  }
  return result;
}

// Drops the open document and removes its PDF file. On an idle printer DC it succeeds without
// doing anything; documents and pages already added to a raster printer stay in its lists.
int AbortDoc(HDC dc) {
  std::lock_guard<std::mutex> g(g_printMu);
  PrinterDcRec* r = Rec(dc);
  if (!r) {
    SetLastError(ERROR_INVALID_HANDLE);
    return SP_ERROR;
  }
  // Only an open document has a saved level. Restoring while idle could pop a level that the
  // caller saved.
  if (r->state != PrinterDcRec::State::kIdle) RestoreDC(dc, -1);
  r->state = PrinterDcRec::State::kIdle;
  if (r->pdf) {
    r->pdf.reset();
    std::error_code ec;
    std::filesystem::remove(std::filesystem::path(r->output), ec);
  }
  return 1;
}

std::wstring PrinterOutputPath(HDC dc) {
  std::lock_guard<std::mutex> g(g_printMu);
  PrinterDcRec* r = Rec(dc);
  return r ? r->output : std::wstring();
}

// The wrapper

PrinterDc::~PrinterDc() {
  DeletePrinter();
}

BOOL PrinterDc::CreatePrinterDC(const PrinterInfo& printer, short orientation) {
  // The old DC goes first, so if creation fails the wrapper is left empty and does not keep the
  // previous printer.
  DeletePrinter();
  HDC dc = ::plat::ui::CreatePrinterDC(printer, orientation);
  if (!dc) return FALSE;
  return AttachPrinter(dc);
}

BOOL PrinterDc::AttachPrinter(HDC dc) {
  // Checked before the old DC is deleted, so a handle that is not a printer DC leaves the wrapper
  // unchanged.
  if (!IsPrinterDC(dc)) return FALSE;
  DeletePrinter();
  m_hDC = m_hAttribDC = dc;
  owned_ = false;  // deleted as a printer DC
  return TRUE;
}

BOOL PrinterDc::DeletePrinter() {
  if (!m_hDC) return FALSE;
  const BOOL ok = DeletePrinterDC(m_hDC);
  // Both handles are cleared whatever the result, so a second call, such as the one from the
  // destructor, returns early.
  m_hDC = m_hAttribDC = nullptr;
  return ok;
}

int PrinterDc::StartDoc(const wchar_t* docName) {
  DOCINFO di;
  di.lpszDocName = docName;
  return ::plat::ui::StartDoc(m_hDC, &di);
}

// The print dialog

UI_IMPLEMENT_DYNAMIC(PrintDialog, CmdTarget)

PrintDialog::PrintDialog(BOOL bPrintSetupOnly, DWORD dwFlags, Window* pParentWnd)
    : m_bPrintSetupOnly(bPrintSetupOnly), m_pParentWnd(pParentWnd) {
  // Setup-only dialogs ask for no DC. GetDefaults reads the same PD_RETURNDC flag to decide
  // whether to create one.
  m_pd.Flags = dwFlags | (bPrintSetupOnly ? PD_PRINTSETUP : PD_RETURNDC);
  m_pd.hwndOwner = SafeHwnd(pParentWnd);
  m_pd.nMinPage = 1;
  m_pd.nMaxPage = 0xFFFF;
  m_pd.nFromPage = 1;
  m_pd.nToPage = 0xFFFF;
}

PrintDialog::~PrintDialog() = default;

INT_PTR PrintDialog::DoModal() {
  // Tries the parent again, since its window may not have existed yet when the dialog object was
  // constructed.
  if (!m_pd.hwndOwner) m_pd.hwndOwner = SafeHwnd(m_pParentWnd);
  return PrintDlg(&m_pd) ? IDOK : IDCANCEL;
}

BOOL PrintDialog::GetDefaults() {
  PrinterInfo printer;
  // The empty name selects the first printer in the list, so this fails only when there are none.
  if (!FindPrinter(std::wstring(), &printer)) return FALSE;
  m_pd.printerName = printer.name;
  if (m_pd.Flags & PD_RETURNDC) return CreatePrinterDC() != nullptr;
  return TRUE;
}

// Builds a DC from the chosen printer, paper and orientation and keeps it in m_pd.hDC. The caller
// receives that same handle, and the next successful call deletes it.
HDC PrintDialog::CreatePrinterDC() {
  PrinterInfo printer;
  if (!FindPrinter(m_pd.printerName, &printer)) return nullptr;
  // Zero means no paper was chosen. An id missing from the table leaves the printer's own paper in
  // place. The change applies to the local copy, not to the shared list.
  if (m_pd.paper && m_pd.paper != printer.paper) {
    // Paper sizes the layer knows (tenths of a millimetre).
    struct P {
      short id;
      int w, h;
    };
    static const P kPapers[] = {{DMPAPER_A4, 2100, 2970},
                                {DMPAPER_A3, 2970, 4200},
                                {DMPAPER_LETTER, 2159, 2794},
                                {DMPAPER_LEGAL, 2159, 3556}};
    for (const P& p : kPapers)
      if (p.id == m_pd.paper)
        printer.paper = p.id, printer.paperWidth = p.w, printer.paperHeight = p.h;
  }
  HDC dc = ::plat::ui::CreatePrinterDC(printer, m_pd.orientation);
  if (!dc) return nullptr;
  // The previous DC is deleted only once its replacement exists, so a failure keeps the old one
  // usable.
  if (m_pd.hDC) DeletePrinterDC(m_pd.hDC);
  m_pd.hDC = dc;
  return dc;
}

std::wstring PrintDialog::GetDeviceName() const {
  return m_pd.printerName;
}

// Print information

PrintInfo::PrintInfo()
    : m_pPD(new PrintDialog(FALSE, PD_ALLPAGES | PD_USEDEVMODECOPIES | PD_NOSELECTION)) {
  SetMinPage(1);
  SetMaxPage(0xFFFF);
}

PrintInfo::~PrintInfo() {
  if (m_pPD && m_pPD->m_pd.hDC) {
    // The DC may not be one of this file's printer DCs. DeletePrinterDC then returns FALSE and it
    // is deleted as an ordinary DC. This must come before m_pPD is deleted, since the handle is
    // stored there.
    if (!DeletePrinterDC(m_pPD->m_pd.hDC)) DeleteDC(m_pPD->m_pd.hDC);
    m_pPD->m_pd.hDC = nullptr;
  }
  delete m_pPD;
}

UINT PrintInfo::GetFromPage() const {
  // The chosen range counts only when PD_PAGENUMS is set. With pages 3 to 5 selected this gives 3;
  // without the flag it gives the minimum page. GetToPage works the same way with 5 and the
  // maximum page.
  return (m_pPD->m_pd.Flags & PD_PAGENUMS) ? m_pPD->m_pd.nFromPage : m_pPD->m_pd.nMinPage;
}

UINT PrintInfo::GetToPage() const {
  return (m_pPD->m_pd.Flags & PD_PAGENUMS) ? m_pPD->m_pd.nToPage : m_pPD->m_pd.nMaxPage;
}

}  // namespace plat::ui
