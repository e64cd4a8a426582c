/*
 * Prints a test page of known pixel size and turns the sides measured on paper into the printer's
 * real dots per inch, stored per printer. Printing has to come first: it records the side lengths
 * in pixels and the printer's name, and storing refuses to work without them. The dialog opens the
 * measurement boxes once the user reports that the page is off, then checks both numbers and
 * stores them on OK. Writing and reading back share one registry pointer and one way of building
 * the setting's name.
 */
#include "viewer/printeditor/printer_calibration.h"

#include <cmath>
#include <cwchar>
#include <memory>

#include "platform/base/format.h"
#include "platform/base/safe_name.h"
#include "platform/ui/dc.h"
#include "platform/ui/framework/print.h"
#include "platform/ui/gdi.h"
#include "platform/ui/prompt.h"
#include "platform/ui/window.h"
#include "viewer/core/trans_common_dialogs.h"
#include "viewer/foundation/reg_rw.h"
#include "viewer/printeditor/pp_print.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;

namespace {

CRegRW* g_registry = nullptr;

double ReadDpi(const std::wstring& name, bool vertical) {
  if (!g_registry || name.empty()) return 0;
  return g_registry->GetDouble(CalibrationSetting(name, vertical));
}

// A text centred at the top of the 100 × 100 box from (x, y).
void BoxText(ui::Dc* dc, int x, int y, const std::wstring& text) {
  ui::Rect box{x, y, x + 100, y + 100};
  dc->DrawText(text.c_str(), -1, &box, w::DT_CENTER | w::DT_TOP | w::DT_SINGLELINE | w::DT_NOCLIP);
}

}  // namespace

void SetCalibrationRegistry(CRegRW* registry) { g_registry = registry; }

std::wstring CalibrationSetting(const std::wstring& deviceName, bool vertical) {
  return L"PrinterCalibration\\" + plat::EscapeFileName(deviceName) +
         (vertical ? L"\\DpiYInInch" : L"\\DpiXInInch");
}

double GetCalibratedDpiX(const std::wstring& deviceName) { return ReadDpi(deviceName, false); }
double GetCalibratedDpiY(const std::wstring& deviceName) { return ReadDpi(deviceName, true); }

// 98 mm is 9.8 cm and passes; 10 entered as inches is 25.4 cm and fails. The finite test turns
// away infinity and NaN.
bool IsPlausibleMeasuredSide(double value, bool millimetres) {
  const double cm = millimetres ? value / 10 : value * 2.54;
  return std::isfinite(cm) && cm >= 5 && cm <= 20;
}

// Steps along the box one subdivision at a time. With fromEnd both directions flip: counting
// starts at the far end and the ticks grow from the opposite long side. Each tick is a white line
// with a black one beside it, so that it shows on light and dark ground.
void DrawRuler(ui::Dc* dc, int left, int top, int right, int bottom, double unit, int e, int f,
               bool vertical, bool fromEnd, bool labels) {
  if (unit <= 0 || e <= 0 || f <= 0) return;
  const int length = vertical ? bottom - top : right - left;
  const int thickness = vertical ? right - left : bottom - top;
  const int full = thickness - 12;
  ui::Pen white, black;
  white.CreatePen(w::PS_SOLID, 1, w::COLORREF{0xFFFFFF});
  black.CreatePen(w::PS_SOLID, 1, w::COLORREF{0});
  const int dpiY = ui::PrinterDeviceCaps(dc->GetSafeHdc(), w::LOGPIXELSY);
  ui::Font font;
  w::LOGFONT lf{};
  lf.lfHeight = -static_cast<int>(std::lround(12.0 * dpiY / 72));
  lf.lfWeight = w::FW_NORMAL;
  std::wcsncpy(lf.lfFaceName, L"Arial", 31);
  font.CreateFontIndirect(&lf);
  const w::HGDIOBJ oldPen = dc->SelectObject(white.m_hObject);
  const w::HGDIOBJ oldFont = dc->SelectObject(font.m_hObject);
  const w::COLORREF oldColour = dc->SetTextColor(0xFFFFFF);
  const int oldMode = dc->SetBkMode(w::TRANSPARENT);
  w::UINT align = w::DT_SINGLELINE | w::DT_NOCLIP;
  if (!vertical) align |= w::DT_CENTER | (fromEnd ? w::DT_BOTTOM : w::DT_TOP);
  else align |= w::DT_VCENTER | (fromEnd ? w::DT_RIGHT : w::DT_LEFT);

  const double along0 = fromEnd ? (vertical ? bottom - 1 : right - 1) : (vertical ? top : left);
  const int across0 = fromEnd ? (vertical ? right - 1 : bottom - 1) : (vertical ? left : top);
  const int dir = fromEnd ? -1 : 1;
  const double step = unit / e;
  const double ticks = length / unit * e;
  // Labels stay clear of both ends, where the rulers at right angles run. For a length of 2360,
  // thickness 100 and step 118 the limits are 0.95 and 19.05, so n = 0 gets no label and n = 10
  // does.
  const double labelFrom = (thickness + 12) / step, labelTo = (length - thickness - 12) / step;
  auto line = [&](int a0, int c0, int a1, int c1) {
    if (vertical) {
      dc->MoveTo(c0, a0);
      dc->LineTo(c1, a1);
    } else {
      dc->MoveTo(a0, c0);
      dc->LineTo(a1, c1);
    }
  };
  for (int n = 0; n < ticks; ++n) {
    // With e = 2, f = 5 and a thickness of 100, tick 10 is 88 pixels long, tick 2 is 58 and tick 1
    // is 29.
    const int tick = n % (e * f) == 0 ? full : n % e == 0 ? 2 * full / 3 : full / 3;
    // Worked out from n instead of being summed, so rounding errors do not build up along the
    // ruler.
    const double pos = along0 + dir * n * step;
    const int p = static_cast<int>(pos < 0 ? -std::floor(-pos + 0.5) : std::floor(pos + 0.5));
    const int c1 = across0 + dir * tick;
    dc->SelectObject(white.m_hObject);
    line(p, across0, p, c1);
    dc->SelectObject(black.m_hObject);
    line(p + dir, across0, p + dir, c1);
    if (!labels || n % (e * f) != 0 || n < labelFrom || n > labelTo) continue;
    const std::wstring text = plat::Format(L"%g", static_cast<double>(n) / e);
    const int aa = p + dir, ac = across0 + dir * full;
    const int ax = vertical ? ac : aa, ay = vertical ? aa : ac;
    auto draw = [&](int x, int y) {
      ui::Rect r;
      if (!vertical)
        r = fromEnd ? ui::Rect{x - 200, y - 200, x + 200, y} : ui::Rect{x - 200, y, x + 200, y + 200};
      else
        r = fromEnd ? ui::Rect{x - 400, y - 100, x, y + 100} : ui::Rect{x, y - 100, x + 400, y + 100};
      dc->DrawText(text.c_str(), -1, &r, align);
    };
    // Four black copies, each one pixel off, give the white text on top an outline.
    dc->SetTextColor(0);
    draw(ax - 1, ay);
    draw(ax, ay - 1);
    draw(ax + 1, ay);
    draw(ax, ay + 1);
    dc->SetTextColor(0xFFFFFF);
    draw(ax, ay);
  }
  // Put back before the local pens and font are destroyed, because a GDI object must not be
  // deleted while selected into a DC.
  dc->SelectObject(oldPen);
  dc->SelectObject(oldFont);
  dc->SetTextColor(oldColour);
  dc->SetBkMode(oldMode);
}

// ---- CPrinterCalibration

bool CPrinterCalibration::DoPreparePrinting(ui::PrintDialog*& dialog) {
  // The caller's pointer is swapped for the new dialog, also on cancel, so the caller must go on
  // with that one and delete it.
  auto* replacement = new CZorPrintDialog(*dialog);
  if (dialog->m_pd.hDC) {
    ui::DeletePrinterDC(dialog->m_pd.hDC);
    dialog->m_pd.hDC = nullptr;
  }
  delete dialog;
  dialog = replacement;
  return dialog->DoModal() == w::IDOK;
}

bool CPrinterCalibration::Print() {
  ui::PrintDialog* dialog = new ui::PrintDialog(w::FALSE);
  bool printed = false;
  if (DoPreparePrinting(dialog)) printed = PrintWith(*dialog);
  // The DC is released here whether the dialog was cancelled or the page was printed; PrintWith
  // leaves it to its caller.
  if (dialog->m_pd.hDC) ui::DeletePrinterDC(dialog->m_pd.hDC);
  dialog->m_pd.hDC = nullptr;
  delete dialog;
  return printed;
}

bool CPrinterCalibration::PrintWith(ui::PrintDialog& dialog) {
  w::HDC hdc = dialog.GetPrinterDC();
  if (!hdc) hdc = dialog.CreatePrinterDC();
  if (!hdc) return false;
  ui::Dc dc;  // the dialog keeps the DC
  dc.m_hDC = dc.m_hAttribDC = hdc;
  OnBeginPrinting(&dc);
  OnPrepareDC(&dc);
  w::DOCINFO info;
  info.lpszDocName = L"Printer Calibration";
  bool ok = false;
  if (ui::StartDoc(hdc, &info) == w::SP_ERROR) {
    OnEndPrinting(&dc);
    dc.m_hDC = dc.m_hAttribDC = nullptr;
    ui::MessageBox(nullptr, L"Could not start print job.", L"", w::MB_OK | w::MB_ICONEXCLAMATION);
    return false;
  }
  try {
    if (ui::StartPage(hdc) > 0) {
      OnPrint(&dc);
      std::wstring name = dialog.GetDeviceName();
      ui::PrinterInfo printer;
      if (name.empty() && ui::FindPrinter(name, &printer)) name = printer.name;
      m_printerName = name;
      ok = ui::EndPage(hdc) > 0;
    }
    // EndDoc stands first so that it runs even when the page failed.
    ok = ui::EndDoc(hdc) > 0 && ok;
  } catch (...) {
    ui::AbortDoc(hdc);
    ok = false;
  }
  OnEndPrinting(&dc);
  // Detached so that dc is destroyed without the handle, which still belongs to the dialog.
  dc.m_hDC = dc.m_hAttribDC = nullptr;
  return ok;
}

void CPrinterCalibration::OnPrint(ui::Dc* dc) {
  const w::HDC hdc = dc->GetSafeHdc();
  const int X = ui::PrinterDeviceCaps(hdc, w::LOGPIXELSX);
  const int Y = ui::PrinterDeviceCaps(hdc, w::LOGPIXELSY);
  // Whole pixels per centimetre: 600 dpi gives 236 and a side of 2360, slightly under 10 cm. The
  // calibration does not suffer, as the side is recorded in pixels.
  const int cx = static_cast<int>(X / 2.54), cy = static_cast<int>(Y / 2.54);
  m_printedHorizontal = 10 * cx;
  m_printedVertical = 10 * cy;
  const int R = 100 + 10 * cx, B = 100 + 10 * cy;
  dc->Rectangle(100, 100, R, B);
  const std::wstring cm = PPText(3943), inch = PPText(3944);
  BoxText(dc, 50, 50, L"0");
  BoxText(dc, R, B, L"0");
  // At 600 dpi the text box starts at 1230 and its middle is 1280, the middle of the side from 100
  // to 2460.
  BoxText(dc, (10 * cx + 100) / 2, 300, cm);
  BoxText(dc, 200, (10 * cy + 100) / 2, cm);
  BoxText(dc, R + 100, (10 * cy + 100) / 2, inch);
  BoxText(dc, (10 * cx + 100) / 2, B + 100, inch);
  // The centimetre rulers start at the top left corner, with half-centimetre ticks and a long one
  // every 5 cm; the inch rulers start at the bottom right, with half-inch ticks and a long one
  // every 2 inches.
  DrawRuler(dc, 100, 100, R, 200, cx, 2, 5, false, false, true);
  DrawRuler(dc, 100, B - 101, R, B - 1, X, 2, 2, false, true, true);
  DrawRuler(dc, 100, 100, 200, B, cy, 2, 5, true, false, true);
  DrawRuler(dc, R - 101, 100, R - 1, B, Y, 2, 2, true, true, true);
}

bool CPrinterCalibration::StoreMeasuredSizes(double h, double v, bool millimetres) {
  if (h == 0 || v == 0 || m_printedHorizontal == 0 || m_printedVertical == 0 ||
      m_printerName.empty())
    return false;
  if (!IsPlausibleMeasuredSide(h, millimetres) || !IsPlausibleMeasuredSide(v, millimetres))
    return false;
  const double scale = millimetres ? 25.4 : 1.0;
  // A side of 2360 pixels measured as 98 mm gives 2360 * 25.4 / 98, about 611.7 dpi.
  const double dpiX = m_printedHorizontal * scale / h;
  const double dpiY = m_printedVertical * scale / v;
  if (!g_registry) return false;
  const bool x = g_registry->SetDouble(CalibrationSetting(m_printerName, false), dpiX);
  const bool y = g_registry->SetDouble(CalibrationSetting(m_printerName, true), dpiY);
  return x && y;
}

// ---- CPrinterCalibrationDlg

CPrinterCalibrationDlg::CPrinterCalibrationDlg(ui::Window* parent)
    : CZorDialogEx(kTemplateId, parent), m_calibration(new CPrinterCalibration) {
  PPKeepResourcesLinked();
}

CPrinterCalibrationDlg::~CPrinterCalibrationDlg() { delete m_calibration; }

void CPrinterCalibrationDlg::EnableMeasurements(bool on) {
  for (int id : {int(kGroup), int(kMm), int(kInch), int(kHorizontalLabel), int(kVerticalLabel),
                 int(kHorizontal), int(kVertical)})
    ui::EnableWindow(ui::GetDlgItem(m_hWnd, id), on ? w::TRUE : w::FALSE);
}

w::BOOL CPrinterCalibrationDlg::OnInitDialog() {
  CZorDialogEx::OnInitDialog();
  // The range relies on kInch and kMm having adjacent ids.
  ui::CheckRadioButton(m_hWnd, kInch, kMm, kMm);
  EnableMeasurements(false);
  return w::TRUE;
}

w::BOOL CPrinterCalibrationDlg::OnCommand(w::WPARAM wParam, w::LPARAM lParam) {
  const int id = w::LOWORD(wParam);
  if (w::HIWORD(wParam) == w::BN_CLICKED) {
    if (id == kPrint) {
      m_calibration->Print();
      return w::TRUE;
    }
    if (id == kValidationOk) {
      EndDialog(w::IDCANCEL);
      return w::TRUE;
    }
    if (id == kValidationFailed) {
      EnableMeasurements(true);
      return w::TRUE;
    }
  }
  return CZorDialogEx::OnCommand(wParam, lParam);
}

void CPrinterCalibrationDlg::OnOK() {
  const bool millimetres = ui::IsDlgButtonChecked(m_hWnd, kInch) != w::BST_CHECKED;
  double values[2] = {0, 0};
  const int ids[2] = {kHorizontal, kVertical};
  for (int i = 0; i < 2; ++i) {
    const std::wstring text = ui::GetWindowText(ui::GetDlgItem(m_hWnd, ids[i]));
    // An empty box ends the dialog with nothing stored, even if the other box is filled.
    if (text.empty()) {
      EndDialog(w::IDCANCEL);
      return;
    }
    // Reads the leading number, so 98mm counts as 98; text without one gives 0, which is turned
    // away below.
    values[i] = std::wcstod(text.c_str(), nullptr);
    // A 0, a text that is no number or a side outside 5-20 cm: back to the box.
    if (values[i] == 0 || !IsPlausibleMeasuredSide(values[i], millimetres)) {
      ui::SetFocus(ui::GetDlgItem(m_hWnd, ids[i]));
      return;
    }
  }
  m_calibration->StoreMeasuredSizes(values[0], values[1], millimetres);
  EndDialog(w::IDCANCEL);
}
