// Printer calibration: a test page with a square of a nominal 10 cm side and rulers in
// centimetres and inches; the sides the user measures give the printer's real resolution,
// stored per printer in the registry and used by true-size printing.
#pragma once

#include <string>

#include "viewer/ui/dialog_bases.h"

class CRegRW;
namespace plat::ui {
class Dc;
class PrintDialog;
}  // namespace plat::ui

// The application's registry reader and writer for the stored resolutions (its settings
// key); null: nothing is read or stored.
void SetCalibrationRegistry(CRegRW* registry);
// The stored resolution of a printer (pixels per inch), 0 when none is stored.
double GetCalibratedDpiX(const std::wstring& deviceName);
double GetCalibratedDpiY(const std::wstring& deviceName);
// The sub-key of a printer's value: "PrinterCalibration\<name>\DpiXInInch" (or DpiY), the
// name as one key component (separators escaped).
std::wstring CalibrationSetting(const std::wstring& deviceName, bool vertical);

// A measured side in millimetres or inches: its length in centimetres must lie within 5 to
// 20 (a slip of one digit would store a resolution ten times off); false otherwise.
bool IsPlausibleMeasuredSide(double value, bool millimetres);

// One ruler of the test page (the box, the unit in pixels, subdivisions, units per major tick,
// along which side and from which end, with labels); the DC's pen, font, text colour and
// background mode are restored.
void DrawRuler(plat::ui::Dc* dc, int left, int top, int right, int bottom, double unit,
               int subdivisions, int unitsPerMajor, bool vertical, bool fromEnd, bool labels);

class CPrinterCalibration {
 public:
  virtual ~CPrinterCalibration() = default;
  // Runs the print dialog and prints the test page; false when cancelled or it failed.
  virtual bool Print();
  // Prints the test page on the dialog's chosen printer (its DC made when it has none).
  bool PrintWith(plat::ui::PrintDialog& dialog);
  // Computes and stores the resolution from the measured sides; false when nothing is stored.
  virtual bool StoreMeasuredSizes(double horizontal, double vertical, bool millimetres);
  virtual bool DoPreparePrinting(plat::ui::PrintDialog*& dialog);
  virtual void OnPrepareDC(plat::ui::Dc* dc) { (void)dc; }
  virtual void OnBeginPrinting(plat::ui::Dc* dc) { (void)dc; }
  // Draws the test page at the DC's LOGPIXELSX/LOGPIXELSY.
  virtual void OnPrint(plat::ui::Dc* dc);
  virtual void OnEndPrinting(plat::ui::Dc* dc) { (void)dc; }

  int GetPrintedHorizontal() const { return m_printedHorizontal; }
  int GetPrintedVertical() const { return m_printedVertical; }
  const std::wstring& GetPrinterName() const { return m_printerName; }

 private:
  int m_printedHorizontal = 0;
  int m_printedVertical = 0;
  std::wstring m_printerName;
};

// Dialog 512 "Printer Calibration": print, validate, enter the measured sides.
class CPrinterCalibrationDlg : public CZorDialogEx {
 public:
  static constexpr plat::ui::win::UINT kTemplateId = 512;
  enum : int {
    kPrint = 1531, kHorizontal = 1532, kInch = 1533, kMm = 1534, kVertical = 1535,
    kValidationOk = 1536, kValidationFailed = 1537, kHorizontalLabel = 1538,
    kVerticalLabel = 1539, kGroup = 1540,
  };
  explicit CPrinterCalibrationDlg(plat::ui::Window* parent = nullptr);
  ~CPrinterCalibrationDlg() override;
  plat::ui::win::BOOL OnInitDialog() override;
  void OnOK() override;
  CPrinterCalibration& Calibration() { return *m_calibration; }

 protected:
  plat::ui::win::BOOL OnCommand(plat::ui::win::WPARAM wParam, plat::ui::win::LPARAM lParam) override;

 private:
  void EnableMeasurements(bool on);
  CPrinterCalibration* m_calibration;
};
