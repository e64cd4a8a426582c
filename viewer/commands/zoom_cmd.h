// The zoom factor commands of an image view: fit to the window, the fixed magnifications,
// the true-size magnifications and the two cycling commands. Each image view gets one
// `CZoomCmd`, registered under 33000; it answers the whole id range through its message map.
#pragma once

#include <cstdint>

#include "platform/ui/wnd.h"
#include "viewer/scene/command.h"

class CZor2Doc;
class CZor2View;
class CZoomEvent;

// Command ids and their factors.
enum : std::uint32_t {
  ZOOM2FIT = 33000,
  ZOOM_1 = 33001,
  ZOOM_1_5 = 33002,
  ZOOM_2 = 33003,
  ZOOM_4 = 33004,
  TS_X09 = 33005,
  TS_X10 = 33006,
  TS_X11 = 33007,
  TS_X12 = 33008,
  ZOOM_2_5 = 33212,
  ZOOM_3 = 33213,
  ZOOM_3_5 = 33214,
  CYCLE_ZOOM = 36580,
  CYCLE_TRUE_SIZE = 36581,
};

struct SZoomStep {
  std::uint32_t id;
  double factor;
};
// The zoom steps in cycle order and the true-size steps.
inline constexpr SZoomStep kZoomSteps[] = {{ZOOM_1, 1.0},   {ZOOM_1_5, 1.5}, {ZOOM_2, 2.0},
                                           {ZOOM_2_5, 2.5}, {ZOOM_3, 3.0},   {ZOOM_3_5, 3.5},
                                           {ZOOM_4, 4.0}};
inline constexpr SZoomStep kTrueSizeSteps[] = {
    {TS_X09, 0.9}, {TS_X10, 1.0}, {TS_X11, 1.1}, {TS_X12, 1.2}};

// The id of the first true-size step whose factor equals the argument exactly, else 0.
std::uint32_t TrueSizeCommandForFactor(double factor);

// What the true-size commands need beyond the views: monitor calibration, the monitor's
// pixel size, an image's pixel spacing and the messages. Without it they do nothing.
class IZoomTrueSizeServices {
 public:
  // Makes sure every monitor is calibrated (may ask and calibrate); whether all are now.
  virtual bool EnsureCalibrated(CZor2View* view) = 0;
  // The millimetres per screen pixel of the monitor showing the window; false when the window
  // is on no known monitor.
  virtual bool GetMonitorPixelSize(plat::ui::Hwnd window, double& millimetres) = 0;
  // The image's pixel spacing (millimetres per pixel, 0 when missing); false without a slice.
  virtual bool GetPixelSpacing(CZor2View* view, int position, double& sx, double& sy) = 0;
  // The image lacks spacing: a 1 × 1 layout asks (and calibrates, repeating the command);
  // other layouts tell the user.
  virtual void ReportMissingSpacing(CZor2View* view, bool singleImage, std::uint32_t command) = 0;

 protected:
  ~IZoomTrueSizeServices() = default;
};
IZoomTrueSizeServices* SetZoomTrueSizeServices(IZoomTrueSizeServices* services);

class CZoomCmd : public CCommand {
  UI_DECLARE_DYNCREATE(CZoomCmd)
  UI_DECLARE_MESSAGE_MAP()

 public:
  CZoomCmd() = default;
  CZoomCmd(CZor2Doc* document, CZor2View* view) : m_document(document), m_view(view) {}

  std::uint32_t GetCommandID() override { return ZOOM2FIT; }
  bool IsActive() override { return true; }
  bool IsDisabled() override { return !IsActive(); }

  void ApplyZoom(plat::ui::win::UINT id);
  void OnUpdateZoom(plat::ui::CmdUI* ui);
  void OnCycleZoom();
  void OnCycleTrueSize();

  // The true-size factor the command last applied to the document's images (0 for none).
  double GetTrueSizeFactor() const { return m_trueSize; }

 private:
  bool ApplyTrueSize(CZoomEvent& event, int& needW, int& needH, bool& grow);

  CZor2Doc* m_document = nullptr;
  CZor2View* m_view = nullptr;
  double m_trueSize = 0;
  std::uint32_t m_pendingId = 0;
};

// Hands a zoom event to the document: through its application events, or as the views' study
// document's zoom request.
void SendZoomToDocument(CZoomEvent& event, CZor2View* view, CZor2Doc* document);

// Registers a `CZoomCmd` and a `CZoom1MomentaryCmd` with an image view (its command registrar).
void RegisterZoomCommand(CZor2View* view, CZor2Doc* document);
