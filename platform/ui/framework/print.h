// Printing: printers from configuration (PDF and raster pseudo-printers), printer device
// contexts with the printers' device capabilities and the document calls (StartDoc,
// StartPage, EndPage, EndDoc), the print dialog's record and the print information of the
// view's print loop.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui/dc.h"
#include "platform/ui/wnd.h"

namespace plat::ui {

namespace win {

using INT_PTR = std::intptr_t;

struct DOCINFO {
  int cbSize = sizeof(DOCINFO);
  const wchar_t* lpszDocName = nullptr;
  const wchar_t* lpszOutput = nullptr;  // a file instead of the printer's output
  const wchar_t* lpszDatatype = nullptr;
  DWORD fwType = 0;
};

inline constexpr int SP_ERROR = -1;

inline constexpr DWORD PD_ALLPAGES = 0x00000000;
inline constexpr DWORD PD_SELECTION = 0x00000001;
inline constexpr DWORD PD_PAGENUMS = 0x00000002;
inline constexpr DWORD PD_NOSELECTION = 0x00000004;
inline constexpr DWORD PD_NOPAGENUMS = 0x00000008;
inline constexpr DWORD PD_COLLATE = 0x00000010;
inline constexpr DWORD PD_PRINTTOFILE = 0x00000020;
inline constexpr DWORD PD_PRINTSETUP = 0x00000040;
inline constexpr DWORD PD_NOWARNING = 0x00000080;
inline constexpr DWORD PD_RETURNDC = 0x00000100;
inline constexpr DWORD PD_RETURNIC = 0x00000200;
inline constexpr DWORD PD_RETURNDEFAULT = 0x00000400;
inline constexpr DWORD PD_USEDEVMODECOPIES = 0x00040000;
inline constexpr DWORD PD_HIDEPRINTTOFILE = 0x00100000;
inline constexpr DWORD PD_CURRENTPAGE = 0x00400000;
inline constexpr DWORD PD_NOCURRENTPAGE = 0x00800000;

inline constexpr short DMORIENT_PORTRAIT = 1;
inline constexpr short DMORIENT_LANDSCAPE = 2;
inline constexpr short DMPAPER_LETTER = 1;
inline constexpr short DMPAPER_LEGAL = 5;
inline constexpr short DMPAPER_A3 = 8;
inline constexpr short DMPAPER_A4 = 9;

// The print dialog's record: the Win32 fields, with the printer named and the device mode's
// orientation, paper and copies kept as fields of their own.
struct PRINTDLG {
  DWORD lStructSize = sizeof(PRINTDLG);
  Hwnd hwndOwner = nullptr;
  HDC hDC = nullptr;
  DWORD Flags = 0;
  WORD nFromPage = 0;
  WORD nToPage = 0;
  WORD nMinPage = 0;
  WORD nMaxPage = 0;
  WORD nCopies = 1;
  std::wstring printerName;  // empty: the default printer
  short orientation = DMORIENT_PORTRAIT;
  short paper = 0;  // 0: the printer's own paper
};

}  // namespace win

// A page printed to a raster printer, as 0x00RRGGBB pixels, top row first.
struct RasterPage {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t At(int x, int y) const {
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                  static_cast<std::size_t>(x)];
  }
};
struct RasterOutput {
  std::mutex m;
  std::vector<RasterPage> pages;
  std::vector<std::wstring> documents;  // the names given to StartDoc
};

// A configured printer. Sizes in tenths of a millimetre; the printable area is the paper
// without the margins, at dpi dots per inch across and dpiY down (0: dpi too).
struct PrinterInfo {
  enum class Kind { kPdf, kRaster };
  std::wstring name;
  Kind kind = Kind::kPdf;
  short paper = win::DMPAPER_A4;
  int paperWidth = 2100;
  int paperHeight = 2970;
  int dpi = 300;
  int dpiY = 0;
  int DpiX() const { return dpi; }
  int DpiY() const { return dpiY > 0 ? dpiY : dpi; }
  int marginLeft = 50, marginTop = 50, marginRight = 50, marginBottom = 50;
  std::wstring output;                   // PDF: the file; empty: a new file in the temp folder
  std::shared_ptr<RasterOutput> raster;  // raster printers: where the pages go
};

// The printers (initially one PDF printer "Zor PDF", A4 at 300 DPI, 5 mm margins). The first
// is the default.
void SetPrinters(const std::vector<PrinterInfo>& printers);
std::vector<PrinterInfo> GetPrinters();
bool FindPrinter(const std::wstring& name, PrinterInfo* out);  // empty name: the default

// Printer device contexts: a page-sized drawing surface (the printable area) whose pages go
// to the printer between StartDoc and EndDoc. Delete them with DeletePrinterDC.
win::HDC CreatePrinterDC(const PrinterInfo& printer, short orientation = win::DMORIENT_PORTRAIT);
win::BOOL DeletePrinterDC(win::HDC dc);
win::BOOL IsPrinterDC(win::HDC dc);
// HORZRES/VERTRES (printable area in dots), PHYSICALWIDTH/HEIGHT (paper in dots),
// PHYSICALOFFSETX/Y (margins), LOGPIXELSX/Y (the two resolutions), HORZSIZE/VERTSIZE (printable area in mm),
// TECHNOLOGY (DT_RASPRINTER) and the raster values; other DCs as GetDeviceCaps.
int PrinterDeviceCaps(win::HDC dc, int index);
namespace detail {
// For GetDeviceCaps: true with the value when dc is a printer DC.
bool PrinterDeviceCaps(win::HDC dc, int index, int* value);
}  // namespace detail
// The document calls. StartPage clears the page to white and resets the DC's attributes to
// those of StartDoc; EndPage hands the page to the printer. SP_ERROR when out of order.
int StartDoc(win::HDC dc, const win::DOCINFO* info);
int StartPage(win::HDC dc);
int EndPage(win::HDC dc);
int EndDoc(win::HDC dc);
int AbortDoc(win::HDC dc);
// The file the current or last document of a PDF printer DC went to.
std::wstring PrinterOutputPath(win::HDC dc);

// The framework's printer DC wrapper (owns its DC).
class PrinterDc : public Dc {
 public:
  PrinterDc() = default;
  ~PrinterDc() override;
  win::BOOL CreatePrinterDC(const PrinterInfo& printer, short orientation = win::DMORIENT_PORTRAIT);
  win::BOOL AttachPrinter(win::HDC dc);  // takes ownership of a printer DC
  int GetDeviceCaps(int index) const { return PrinterDeviceCaps(m_hDC, index); }
  int StartDoc(const wchar_t* docName);
  int StartDoc(const win::DOCINFO* info) { return ::plat::ui::StartDoc(m_hDC, info); }
  int StartPage() { return ::plat::ui::StartPage(m_hDC); }
  int EndPage() { return ::plat::ui::EndPage(m_hDC); }
  int EndDoc() { return ::plat::ui::EndDoc(m_hDC); }
  int AbortDoc() { return ::plat::ui::AbortDoc(m_hDC); }
  win::BOOL DeletePrinter();
  win::BOOL m_bPrinting = win::TRUE;
  win::BOOL IsPrinting() const { return m_bPrinting; }
};

// The print dialog: the record and the chosen printer's DC. DoModal runs the common print
// dialog (commdlg/printdlg.h) over the record.
class PrintDialog : public CmdTarget {
  UI_DECLARE_DYNAMIC(PrintDialog)
 public:
  explicit PrintDialog(win::BOOL bPrintSetupOnly,
                       DWORD dwFlags = win::PD_ALLPAGES | win::PD_USEDEVMODECOPIES |
                                       win::PD_NOPAGENUMS | win::PD_HIDEPRINTTOFILE |
                                       win::PD_NOSELECTION,
                       Window* pParentWnd = nullptr);
  ~PrintDialog() override;
  win::PRINTDLG m_pd;
  win::BOOL m_bPrintSetupOnly;

  virtual win::INT_PTR DoModal();
  // The default printer's record (and DC with PD_RETURNDC).
  win::BOOL GetDefaults();
  win::HDC CreatePrinterDC();  // a DC of the record's printer, also kept in m_pd.hDC
  win::HDC GetPrinterDC() const { return m_pd.hDC; }
  int GetCopies() const { return m_pd.nCopies; }
  win::BOOL PrintCollate() const { return (m_pd.Flags & win::PD_COLLATE) != 0; }
  win::BOOL PrintSelection() const { return (m_pd.Flags & win::PD_SELECTION) != 0; }
  win::BOOL PrintAll() const { return !PrintRange() && !PrintSelection(); }
  win::BOOL PrintRange() const { return (m_pd.Flags & win::PD_PAGENUMS) != 0; }
  int GetFromPage() const { return PrintRange() ? m_pd.nFromPage : -1; }
  int GetToPage() const { return PrintRange() ? m_pd.nToPage : -1; }
  std::wstring GetDeviceName() const;
  Window* m_pParentWnd;
};

// The print job's information for the view's print virtuals.
class PrintInfo {
 public:
  PrintInfo();
  ~PrintInfo();  // deletes the dialog and its printer DC
  PrintInfo(const PrintInfo&) = delete;
  PrintInfo& operator=(const PrintInfo&) = delete;

  PrintDialog* m_pPD;
  win::BOOL m_bDirect = win::FALSE;  // no dialog: the default printer
  win::BOOL m_bPreview = win::FALSE;
  win::BOOL m_bContinuePrinting = win::TRUE;
  win::UINT m_nCurPage = 1;
  win::UINT m_nNumPreviewPages = 1;
  std::wstring m_strPageDesc;
  void* m_lpUserData = nullptr;
  Rect m_rectDraw;  // the page's drawing rectangle, logical units
  win::UINT m_nJobNumber = 0;

  void SetMinPage(win::UINT n) { m_pPD->m_pd.nMinPage = static_cast<win::WORD>(n); }
  void SetMaxPage(win::UINT n) { m_pPD->m_pd.nMaxPage = static_cast<win::WORD>(n); }
  win::UINT GetMinPage() const { return m_pPD->m_pd.nMinPage; }
  win::UINT GetMaxPage() const { return m_pPD->m_pd.nMaxPage; }
  win::UINT GetFromPage() const;
  win::UINT GetToPage() const;
  win::UINT GetOffsetPage() const { return m_nCurPage - GetFromPage(); }
};

namespace detail {
// The PDF back end (qt/): one document, pages given as 0x00RRGGBB pixels of the printable
// area at the printer's resolution.
class PdfDocument {
 public:
  virtual ~PdfDocument() = default;
  virtual bool AddPage(const std::uint32_t* pixels, int width, int height) = 0;
  virtual bool Finish() = 0;
};
std::unique_ptr<PdfDocument> OpenPdfDocument(const std::wstring& path, const PrinterInfo& printer,
                                             short orientation, const std::wstring& title);
}  // namespace detail

}  // namespace plat::ui
