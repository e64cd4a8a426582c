// The study window: the MDI child frame of one study document and its image view, with the
// caption buttons' actions, the images' aspect kept while sizing, the placement from the
// series' layout data and the close that asks before a source series goes.
#pragma once

#include <memory>

#include "platform/ui/framework/frame.h"
#include "viewer/frames/zor_mdi_child_wnd.h"

class CCineToolbar;
class CZor2Doc;
class CZor2View;

// Window rectangles whose client area keeps height ÷ width = ratio. border: the window's size
// less its client size; available: the area the window may take (empty: no limit).
namespace child_sizing {
// Edges 1 and 2: the height follows the width; 4 and 7: the width follows the height from the
// top edge (7 keeps the right edge); the others: the width follows the height keeping the
// bottom edge.
plat::ui::Rect KeepAspect(int edge, plat::ui::Rect rect, plat::ui::Size border, double ratio,
                          const plat::ui::Rect& available);
// Up to 10 rounds towards the area, keeping the aspect (edge 2); stops inside 0.995 .. 1.005
// or when width and height both change by less than 2 pixels; keeps the left and top, then
// moves by (-2, -2). rounds: the rounds run.
plat::ui::Rect KeepAspectAndArea(plat::ui::Rect rect, double area, plat::ui::Size border,
                                 double ratio, const plat::ui::Rect& available,
                                 int* rounds = nullptr);
}  // namespace child_sizing

// The icons of the caption buttons (resource ids).
namespace caption_icons {
inline constexpr int kCaption = 242;
inline constexpr int kSeries = 6593;
int StatusIcon(bool state, bool lights);
int MenuIcon(bool lights);
// first: the first series-step button.
int NavigationIcon(bool first, bool state, bool lights);
int AutoScrollIcon(bool on, bool state, bool lights);
// allBit: the "all" bit (16) of the synchronisation state; controllerMode4: the main frame
// holds its synchronisation controller and the state's mode is 4.
int SyncIcon(bool allBit, bool controllerMode4, bool synchronised, bool state, bool lights);
}  // namespace caption_icons

class CChildFrame : public CZorMdiChildWnd {
  UI_DECLARE_DYNCREATE(CChildFrame)
  UI_DECLARE_MESSAGE_MAP()

 public:
  enum : unsigned int {
    kSeriesDragTimer = 11,
    kSyncTimer = 12,
    kFirstStepTimer = 13,
    kSecondStepTimer = 14,
    kAutoScrollTimer = 15,
  };
  static constexpr unsigned int kRestoreCommand = 1261;
  // The study window's own caption buttons.
  enum CaptionButton : int {
    kNoButton = 0,
    kSeriesDragButton,
    kSyncButton,
    kFirstStepButton,
    kSecondStepButton,
    kAutoScrollButton,
  };
  // The caption button under a screen point.
  virtual int HitCaptionButton(plat::ui::Point screen) {
    (void)screen;
    return kNoButton;
  }
  virtual bool IsFullView() { return false; }
  virtual bool ShowsToolbar() { return false; }

  plat::ui::win::BOOL LoadFrame(plat::ui::win::UINT nIDResource, DWORD style,
                                plat::ui::Window* parent,
                                plat::ui::CreateContext* context) override;
  plat::ui::win::BOOL Create(const wchar_t* className, const wchar_t* title, DWORD style,
                             const plat::ui::Rect& rect, plat::ui::MdiFrameWnd* parent,
                             plat::ui::CreateContext* context) override;
  plat::ui::win::BOOL PreCreateWindow(plat::ui::win::CREATESTRUCT& cs) override;
  void OnMDIActivate(plat::ui::win::BOOL activate, plat::ui::Window* activating,
                     plat::ui::Window* deactivating) override;

  CZor2Doc* GetDocument() const { return m_pDoc; }
  CZor2View* GetZor2View();
  virtual bool IsCloseEnabled();
  // The images' aspect is kept: the first image is fit, the placement switch is clear and the
  // frame is not in full view.
  bool KeepsAspect();
  virtual plat::ui::Rect AdjustSizingRect(int edge, const plat::ui::Rect& rect);
  virtual plat::ui::Rect ResizeToArea(double area);
  // After a size change: of the corrections for edges 2 and 6, the one of smaller area.
  virtual void KeepAspectAfterSizeChange();
  virtual plat::ui::Size GetTileClientSize();
  virtual void SizeToImages(plat::ui::Size size);
  virtual void SizeClientTo(plat::ui::Size size);
  virtual void RememberZoom();
  // Starts the OLE drag of the series (timer 11); counted here, the drag source runs it.
  virtual void StartSeriesDrag() { ++m_seriesDrags; }
  int GetSeriesDragCount() const { return m_seriesDrags; }
  bool GetCaptionFlag() const { return m_captionFlag; }
  void SetCaptionFlag(bool on) { m_captionFlag = on; }
  void SetSavedZoom(double zoom, bool fit) {
    m_savedZoom = zoom;
    m_savedFit = fit;
  }
  // The sync icon for the caption painter; 0 when the window shows no sync button.
  int GetSyncIcon(bool state, bool lights);
  // Brings the document's auto-scroll flag to the preference once, then its icon.
  int GetAutoScrollIcon(bool state, bool lights);
  // The cine toolbar at the frame's bottom, shown while its view is in cine mode (made at its
  // first showing; its slider moves the view's images); null before.
  CCineToolbar* GetCineToolbar() { return m_cineToolbar.get(); }
  void ShowCineToolbar(bool show);

  CChildFrame();
  ~CChildFrame() override;

 protected:
  void OnNcLButtonDown(plat::ui::win::UINT hit, plat::ui::Point point);
  void OnNcLButtonDblClk(plat::ui::win::UINT hit, plat::ui::Point point);
  void OnTimer(plat::ui::win::UINT_PTR id);
  void OnSizing(plat::ui::win::UINT edge, plat::ui::Rect* rect);
  void OnClose();
  void OnSysCommand(plat::ui::win::UINT id, plat::ui::win::LPARAM lParam);
  void OnRestoreCommand();
  void OnSize(plat::ui::win::UINT type, int cx, int cy);
  plat::ui::Size BorderSize();
  plat::ui::Rect AvailableArea();
  double ClientRatio();

  CZor2Doc* m_pDoc = nullptr;
  double m_savedZoom = 0;
  bool m_savedFit = false;
  bool m_captionFlag = false;
  int m_seriesDrags = 0;

 private:
  struct SCineSliderTarget;
  std::unique_ptr<SCineSliderTarget> m_cineSliderTarget;
  std::unique_ptr<CCineToolbar> m_cineToolbar;
};
