// The viewer's main image view: the graphic view that shows the images of one study document
// as a page of tiles (a page pane of image viewports) inside a study window. The derived image
// views reuse its operations.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/framework/docview.h"
#include "viewer/annotations/measurement_graphic.h"
#include "viewer/cine/cine_view.h"
#include "viewer/scene/graphic_view.h"
#include "viewer/views/image_viewport.h"
#include "viewer/views/view_palette.h"
#include "viewer/views/view_slice.h"

namespace plat::ui {
class DataObject;
}

class CBaseMsg;
class CPageLayoutEvent;
class CPaletteEvent;
class CZor2Doc;
class CZor2View;
class CViewCardioMovie;
class ICardioMovieView;
class ICineFrameSeries;
class CZorMdiChildWnd;
class CViewPagePane;
class CSync;
class IViewSeries;
class IViewStudy;

// What the view asks of the cine commands it finds among its commands (the cine module's
// commands implement it).
class IViewCineControl {
 public:
  virtual bool IsRunning() = 0;
  virtual void Stop() = 0;
  virtual void Resynchronise() = 0;
  // The frame rate (frames per second) and, for cardio cine, the refresh of its timing.
  virtual void SetRate(double rate) { (void)rate; }
  virtual void RefreshTiming() {}
  // The tick showed its frame: the cine thread may post the next one.
  virtual void SignalFrameDone() {}
  // The process-wide abort of cine ticks; whether the command can run now.
  virtual bool IsAborted() { return false; }
  virtual bool CanRun() { return true; }
  // The start time of the playback (ms of the process clock, 0 when none): the first frame
  // after it gives the start latency (s); later frames give their intervals (s).
  virtual std::uint64_t GetStartTime() { return 0; }
  virtual void ClearStartTime() {}
  virtual void SetStartLatency(double seconds) { (void)seconds; }
  virtual void AddFrameInterval(double seconds) { (void)seconds; }

 protected:
  ~IViewCineControl() = default;
};

// An object posted to the view with 0x464 (notified with the long parameter) or 0x471
// (refreshed). The sender keeps it alive until the message is handled.
class IViewPostedObject {
 public:
  virtual void Notify(std::intptr_t value) { (void)value; }
  virtual void Refresh() {}

 protected:
  ~IViewPostedObject() = default;
};

// The modules above register the view's command objects (page format, zoom, palette, flip,
// rotate ...), called at the start of every image view's initial update.
using ViewCommandRegistrar = void (*)(CZor2View* view, CZor2Doc* document);
void SetViewCommandRegistrar(ViewCommandRegistrar registrar);

class CZor2View : public CGraphicView,
                  public IViewportHost,
                  public ICineView,
                  public IMeasurementView {
  UI_DECLARE_DYNCREATE(CZor2View)
  UI_DECLARE_MESSAGE_MAP()

 public:
  // Posted to the view: a palette state to apply (1127); a slice to re-render, with its
  // edge-enhancement filter chosen on the user-interface thread (1137, lParam the slice).
  static constexpr unsigned int WM_APPLY_PALETTE_STATE = 1127;
  static constexpr unsigned int WM_RERENDER_SLICE = 1137;
  // Posted to the patient folder on activation (wParam the view).
  static constexpr unsigned int WM_VIEW_ACTIVATED = 0x437;
  // The view's private messages: the cine tick (wParam the frame step, lParam non-zero for
  // direct drawing), an object to notify (wParam the object, lParam the value), the throttled
  // series refresh while loading, the title refresh, the close of the window, the coalesced
  // page refresh (wParam 0 re-layout, else repaint), an object to refresh (wParam) and the
  // coalesced image refresh (lParam the image, 0 for every tile).
  static constexpr unsigned int WM_CINE_TICK = 0x463;
  static constexpr unsigned int WM_NOTIFY_OBJECT = 0x464;
  static constexpr unsigned int WM_LOAD_REFRESH = 0x467;
  static constexpr unsigned int WM_REFRESH_TITLE = 0x46D;
  static constexpr unsigned int WM_CLOSE_VIEW = 0x46F;
  static constexpr unsigned int WM_REFRESH_PAGE = 0x470;
  static constexpr unsigned int WM_REFRESH_OBJECT = 0x471;
  static constexpr unsigned int WM_REFRESH_IMAGE = 0x473;
  // Sent by a cardio cine worker: show the image (wParam, -1 the current one) at once.
  static constexpr unsigned int WM_CINE_FRAME_NOW = 0x475;

  // Timers: draft mode after a resize, the one-shot repaint; view timers count from 2048.
  static constexpr unsigned int kDraftTimer = 217;
  static constexpr unsigned int kDraftTimerInterval = 200;
  static constexpr unsigned int kRepaintTimer = 25201;
  static constexpr unsigned int kFirstViewTimer = 2048;

  // Commands the view starts, stops and asks for.
  enum : std::uint32_t {
    kCmdPageScrollTool = 32790,
    kCmdPageFormat1x1 = 32800,
    kCmdZoomFit = 33000,
    kCmdShiftMomentaryTool = 33012,
    kCmdPanTool = 33013,
    kCmdLensTool = 32946,
    kCmdCine = 33079,
    kCmdCardioCine = 65228,
    kCmdWindowLevelTool = 32776,
    kCmdZoomTool = 32794,
    kCmdTriangulationTool = 33054,
    kCmdSelectTool = 32899,
    kCmdScissorsTool = 33381,
    kCmdPointToPointTool = 32773,
    kCmdFreehandTool = 33322,
    kCmdRectangleTool = 32778,
    kCmdEllipseTool = 32780,
    kCmdCentralEllipseTool = 33379,
    kCmdObTool = 33321,
    kCmdPointTool = 32958,
    kCmdAngleTool = 32988,
    kCmdSpineLabelTool = 33148,
    kCmdSuvTool = 577,
    kCmdTemplateZoomTool = 33076,
    kCmdAddToKeyImages = 32932,
    kCmdFreeTextLabel = 32872,
    kCmdCardio = 668,
  };
  // The cursor shown while a tile is dragged; the priors tab command of a double click.
  static constexpr unsigned int kDragCursor = 179;
  static constexpr unsigned int kPriorsTabToggleCommand = 1615;
  // The drag rectangle around the drag start point: offsets -2 .. +1 stay inside.
  static constexpr plat::ui::Rect kDragRect{-2, -2, 2, 2};

  CZor2View();
  ~CZor2View() override;

  // ---- the view's own operations, in the order derived views find them
  virtual bool AllowViewerCommand(std::uint32_t id);
  virtual CZorMdiChildWnd* GetHostFrame();
  virtual CZorMdiChildWnd* GetOwnerFrame();
  virtual bool IsTextLabelEditorVisible();
  virtual int GetGlobalDisplayFlag();
  virtual void SetActiveTile(int tile);
  virtual int GetActiveImageIndex();
  virtual int GetActiveImageIndexUnchecked();
  virtual double GetPrintScale() { return 1.0; }
  virtual double GetMonitorScale();
  virtual bool UsesMonitorCalibration() { return false; }
  void ScrollImages(int step) override;
  virtual void ScrollBy(int step) { ScrollImages(step); }
  virtual bool StepPages(int step);
  virtual bool StepForward(int n) {
    StepPages(n);
    return true;
  }
  virtual bool StepBackward(int n) {
    StepPages(-n);
    return true;
  }
  virtual bool IsSeriesStyleView() { return false; }
  virtual CCommand* FindCommand(std::uint32_t id);
  virtual void MoveParentWindow(const plat::ui::Rect& rect);
  virtual plat::ui::Rect GetParentWindowRect();
  virtual CViewPagePane* GetPagePane();
  virtual CImageViewport* FindViewportByImage(IViewImage* image);
  virtual plat::ui::Rect GetViewportRect(int tile);
  virtual void SetPagePaneMode(int mode);
  virtual void EnterDraftMode();
  virtual void LeaveDraftMode();
  virtual IViewSeries* GetActiveSeries();
  virtual IViewImage* GetActiveImage();
  virtual bool PassesSizeToSeries() { return true; }
  virtual void ApplyPaneFormat(int format);
  virtual bool IsCineActive();
  virtual bool IsCinePlaying();
  bool IsCardioCineActive() override;
  virtual bool IsCardioCinePlaying();
  virtual void StopCine();
  virtual void StopCardioCine();
  virtual void ActivateParentFrame();
  virtual void UpdateCineForLayout();
  virtual void ResetToolCursor();
  virtual void SyncStudyImage(int index) { (void)index; }
  virtual bool IsImageView() { return true; }
  virtual void WheelScroll(int step) { ScrollImages(step); }
  virtual bool UsesPositionScrolling() { return false; }
  virtual void EnsurePalette();

  // ---- input and navigation
  // The steps of the message dispatch that come before the graphic view's own; each answers
  // whether it handled the message.
  virtual bool HandleKeyMessage(plat::ui::win::UINT message, plat::ui::win::WPARAM key,
                                plat::ui::win::LPARAM flags);
  bool HandleShiftModifier(plat::ui::win::UINT message, plat::ui::win::WPARAM key,
                           plat::ui::win::LPARAM flags);
  virtual bool OnMouseWheelMessage(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                                   plat::ui::win::LPARAM lParam);
  virtual bool ApplyKeyAssignments(plat::ui::win::UINT message, plat::ui::win::WPARAM key,
                                   plat::ui::win::LPARAM flags);
  void OnMiddleButton(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam);
  bool OnDoubleClick(plat::ui::win::UINT message);
  // What the graphic view left: the select tool, drag and drop, the image selection.
  virtual bool FilterMouseMessage(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                                  plat::ui::win::LPARAM lParam);
  void OnViewMouseMove();
  void OnViewMouseLeave();
  // The cursor of the active tool (or of its Ctrl tool while Ctrl is down).
  virtual void UpdateToolCursor();
  // While the page/scroll tool's drag runs.
  bool IsPageScrollDragging();
  bool IsMeasurementToolActive() override;
  bool IsMouseTracked() const { return m_mouseTracked != 0; }
  float GetBrightness() const { return m_brightness; }
  IViewImage* GetRightClickedImage() const { return m_rightClickedImage; }
  // The first tile whose rectangle holds the screen point, or -1; SelectTileAt makes it the
  // active tile (clamped to the last image of the page) and tells the document.
  int HitTestTile(int x, int y);
  bool SelectTileAt(int x, int y);
  // Paging: the page counts of the document's series.
  int GetLastPage();
  virtual void PageStepWrap(int step);
  virtual void PageStepWrapToEnds(int step);
  virtual void GoToFirstPage();
  virtual void GoToLastPage();
  virtual void GoToPage(int page);
  virtual void ScrollToRelative(int a, int b);
  virtual void ScrollForwardSixth();
  virtual void ScrollBackwardSixth();
  // The next or previous series in this window (the window steps through StepSeries).
  virtual void ShowNextSeries(int a, int b);
  virtual void ShowPreviousSeries(int a, int b);
  // Pans the active image (or the selected images) for a drag of (x, y) pixels.
  virtual void PanBy(int x, int y);
  // Where a window of its current size goes beside the view's frame on the frame's monitor
  // (screen coordinates); empty without a window.
  plat::ui::Rect PlaceBesideFrame(plat::ui::Window* window);
  // Drag and drop of the active tile: the registered clipboard format, the start, and the
  // view a dropped block names (null unless it is a live view; the tile then in *tile).
  static plat::ui::win::UINT GetImageDragFormat();
  DWORD StartImageDrag();
  static CZor2View* FromImageDragBlock(const void* data, std::size_t size, int* tile);
  static CZor2View* FromImageDragData(const plat::ui::DataObject* data, int* tile);
  // The process-wide drag start point (client coordinates of the last left press).
  static plat::ui::Point GetDragStartPoint();

  // ---- events (the hint objects of OnUpdate); true when the event was handled
  virtual bool DispatchEvent(plat::ui::View* sender, CBaseMsg* event);
  virtual void OnPaletteEvent(plat::ui::View* sender, CPaletteEvent* event);
  virtual void OnPageLayoutEvent(plat::ui::View* sender, CPageLayoutEvent* event);
  // The sender's window is another: the scene is redrawn in full.
  void RedrawForOtherView(plat::ui::View* sender);

  // ---- output
  // The active study window's view, as painted, onto the clipboard as CF_BITMAP; false (after
  // the failure message) when there is none or the clipboard refused.
  bool OnCopyToClipboard();

  // ---- cine and loading feedback
  // The cine tick: 0 when a frame was handled, -1 when the view did nothing or went away.
  virtual int OnCineTick(int step, bool directDraw);
  // The default cine rate, then the cine and cardio rates from the active image.
  virtual void ApplyCineRates(double rate);
  void SetCineRateFromImage(IViewImage* image);
  void SetCardioCineRateFromImage(IViewImage* image);
  double GetDefaultCineRate() const { return m_cineDefaultRate; }
  // The throttled refresh of the series while its images load.
  void OnLoadRefresh();
  // The document moves the cine by the step (a page step until the series core's handler).
  virtual void AdvanceCine(int step);

  // ---- the view the cine commands play (ICineView); ScrollImages and IsCardioCineActive
  // above serve it too. The cardio worker calls the load queries, the visibility, the current
  // image, the series' cine mode and ShowCineFrameNow on its own thread.
  plat::ui::Hwnd GetCineWindow() override { return m_hWnd; }
  bool HasDocument() override;
  int GetCurrentImage() override;
  int GetImageCount() override;
  void GetTiling(int& columns, int& rows) override;
  void SetCineMode(bool on) override;
  void SetSeriesCineMode(bool on, bool playing) override;
  void SetSeriesCineDirection(int direction) override { m_seriesCineDirection = direction; }
  ICineToolbar* GetCineToolbar() override;
  int GetPageCount() override;
  bool IsCineVisible() override;
  bool HasSeries() override;
  bool IsMultiFrameSeries() override;
  bool IsImageLoaded(int index) override;
  int CountLoadedImages() override;
  int CountLoadedRun(int from) override;
  void ShowCineFrameNow(int index) override;
  int GetCurrentPage() override;
  int GetImagesPerPage() override;
  void RefreshViewports(int cineState) override;
  bool IsAtLastScrollPosition() override;
  // The on-image cine control is drawn at half opacity.
  double GetCineControlOpacity() override { return m_cineControlOpacity; }
  void SetCineControlOpacity(double opacity) { m_cineControlOpacity = opacity; }
  // What the cardiology movie asks of the view (its ICardioMovieView, GetCardioMovieView):
  // the document's series as the movie's frames (a series that gives none plays nothing),
  // the first tile's place and its shown part.
  ICardioMovieView* GetCardioMovieView();
  ICineFrameSeries* GetMovieSeries();
  void ScrollToImage(int index);
  void SendPageLayout(int columns, int rows);
  int GetViewportCount();
  bool GetDisplayedImage(plat::ui::Rect* shownPixels, plat::ui::Size* imageSize,
                         plat::ui::Size* displayedSize);
  bool IsCineMode() const { return m_cineMode; }
  bool IsSeriesCineMode() const { return m_seriesCineMode; }
  bool IsSeriesCinePlaying() const { return m_seriesCinePlaying; }
  int GetSeriesCineDirection() const { return m_seriesCineDirection; }
  // The frames ShowCineFrameNow put on the screen.
  int GetCineFramesPainted() const { return m_cineFramesPainted; }

  // ---- what the measurement graphics ask of the view (IMeasurementView); the owner is the
  // active image's records
  bool CanEditGraphics() override { return AllowsInteraction(); }
  bool IsSelectModeActive() override { return IsCommandActive(kCmdSelectTool); }
  bool IsOverlayWindowShown() override { return false; }
  bool IsMomentaryZoomActive() override { return IsCommandActive(kCmdShiftMomentaryTool); }
  double GetMeasurementLineWidth() override { return 1.0; }
  bool HasCurrentImage() override { return GetActiveImage() != nullptr; }
  IGraffityOwner* GetCurrentOwner() override;
  bool IsCommandRunning(std::uint32_t id) override { return IsCommandActive(id); }
  void SetCurrentCellAtPoint(plat::ui::Point screen) override { SelectTileAt(screen.x, screen.y); }
  // The menu goes up at the point; its command is sent to the view, the visualizer kept as
  // its target until the next menu.
  void TrackMeasurementMenu(int subMenu, plat::ui::Point screen, const SMenuState& state,
                            IGraffityVisualizer* target) override;
  IGraffityVisualizer* GetMeasurementMenuTarget() const { return m_menuTarget; }
  // The menu's commands on its target: "Delete", "Update", the angle's two forms; false for
  // others or without a target.
  enum : std::uint32_t {
    kMeasurementDelete = 32911,
    kMeasurementUpdate = 37089,
    kMeasurementNormalAngle = 33055,
    kMeasurementOrthoAngle = 33056,
  };
  bool RunMeasurementMenuCommand(std::uint32_t id);
  // Every tile showing the owner's records (every tile for null) makes its measurement
  // graphics again.
  void RebuildMeasurements(IGraffityOwner* owner);

  // ---- what the documents, panes and frames ask of the view
  virtual bool IsFastScrollMode() { return false; }
  bool IsCineRunning() override { return IsCinePlaying(); }
  // The image pane's viewports are about to change (a new tiling).
  virtual void OnViewportsChanging() {}
  // Takes the slice's overlays and graphics (the first refresh of the document).
  virtual void TakeSliceGraphics(IViewSlice* slice) { (void)slice; }
  virtual int GetActiveTile() { return m_activeTile; }
  // The size of the first viewport; (0, 0) without one.
  virtual plat::ui::Size GetFirstViewportSize() { return GetFirstTileSize(); }
  // Every tile takes its image of the current page again and is redrawn.
  virtual void RefreshImages();
  // Whether the view allows interaction, and which commands are active (for the panes).
  virtual bool AllowsInteraction() { return true; }
  virtual bool IsCommandActive(std::uint32_t command);
  // Steps the window to another series (direction 0 forward or 1 backward).
  virtual void StepSeries(int direction) { (void)direction; }

  // ---- other operations
  CZor2Doc* GetZor2Doc() const;
  // Redraws the tile that shows the image, or every tile for null.
  void RefreshImage(IViewImage* image);
  // Makes the palette the painting palette again on a palette display; true.
  bool ApplyPalette();
  IViewStudy* GetDocumentStudy();
  // The size of the tile's image pane; (0, 0) outside the page.
  plat::ui::Size GetTileImageSize(int tile);
  plat::ui::Size GetFirstTileSize();
  // Millimetres per pixel of the monitor that shows the view (width, height).
  void GetMonitorPixelSize(double& width, double& height);
  // The font's height for a size in this view's scale; true when it was recreated.
  bool ScaleFont(plat::ui::Font& font, int size);
  // The lens graphic of tile 0 only, while activated with the lens tool on.
  void ShowLensInFirstTile(bool activate);
  // A view timer: its callback runs at every tick; the timer id comes from a process-wide
  // counter. RemoveViewTimer kills the first timer with that callback.
  using ViewTimerCallback = std::function<void()>;
  unsigned int AddViewTimer(unsigned int interval, const void* owner, ViewTimerCallback callback);
  void RemoveViewTimer(const void* owner);
  // A command posted once by the next draft-timer tick.
  void SetDeferredCommand(plat::ui::Hwnd window, unsigned int command) {
    m_deferredWindow = window;
    m_deferredCommand = command;
  }
  bool IsDraft() const { return m_draft; }
  IViewImagePalette* GetImagePalette() const { return m_palette.get(); }

  // ---- the process-wide state
  // The live image views, in creation order of their addresses.
  static std::vector<CZor2View*> GetViews();
  static bool IsLiveView(CZor2View* view);
  // The view activated last; null once it is destroyed.
  static CZor2View* GetFocusedView();
  // The lock painting and update handling take (60000 ms).
  static CSync* GetDrawLock();
  static constexpr DWORD kDrawLockTimeOut = 60000;
  // The orientation captions ("COR", "SAG", "AXL" and the fourth).
  static const std::wstring& GetOrientationCaption(int index);

  // ---- the framework's operations
  void OnInitialUpdate() override;
  void OnUpdate(plat::ui::View* sender, plat::ui::win::LPARAM hint,
                plat::ui::Object* hintObject) override;
  void OnDraw(plat::ui::Dc* dc) override;
  void OnActivateView(plat::ui::win::BOOL activate, plat::ui::View* activated,
                      plat::ui::View* deactivated) override;
  void OnActivateFrame(plat::ui::win::UINT state, plat::ui::FrameWnd* frame) override;
  plat::ui::win::BOOL PreCreateWindow(plat::ui::win::CREATESTRUCT& cs) override;
  plat::ui::win::LRESULT WindowProc(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                                    plat::ui::win::LPARAM lParam) override;
  plat::ui::win::BOOL OnWndMsg(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                               plat::ui::win::LPARAM lParam,
                               plat::ui::win::LRESULT* pResult) override;
  void SetContentSize(int cx, int cy, bool keepScroll) override;
  XImage* GetBackBuffer(int cx, int cy, plat::ui::Dc* dc) override;
  void ReleaseBackBuffer() override;
  XImage* CreateBackBuffer(int cx, int cy, plat::ui::Dc* dc) override;

  // ---- the panes' host
  void OnViewportResized(int index, int width, int height) override;
  const void* GetStudyForFrame() override;
  plat::ui::Hwnd GetViewWindow() override { return m_hWnd; }

 protected:
  void OnSize(plat::ui::win::UINT type, int cx, int cy);
  plat::ui::win::LRESULT OnCineTickMsg(plat::ui::win::WPARAM wParam, plat::ui::win::LPARAM lParam);
  plat::ui::win::LRESULT OnNotifyObjectMsg(plat::ui::win::WPARAM wParam,
                                           plat::ui::win::LPARAM lParam);
  plat::ui::win::LRESULT OnLoadRefreshMsg(plat::ui::win::WPARAM, plat::ui::win::LPARAM);
  plat::ui::win::LRESULT OnRefreshTitleMsg(plat::ui::win::WPARAM, plat::ui::win::LPARAM);
  plat::ui::win::LRESULT OnCloseViewMsg(plat::ui::win::WPARAM, plat::ui::win::LPARAM);
  plat::ui::win::LRESULT OnRefreshPageMsg(plat::ui::win::WPARAM wParam, plat::ui::win::LPARAM);
  plat::ui::win::LRESULT OnRefreshObjectMsg(plat::ui::win::WPARAM wParam, plat::ui::win::LPARAM);
  plat::ui::win::LRESULT OnRefreshImageMsg(plat::ui::win::WPARAM, plat::ui::win::LPARAM lParam);
  // Commands: pages, quality items (always disabled), the swallowed and always-enabled ids.
  void OnNextPage() { ScrollImages(1); }
  void OnPreviousPage() { ScrollImages(-1); }
  void OnFastForward();
  void OnFastBackward() { StepPages(-1); }
  void OnFirstPage() { GoToFirstPage(); }
  void OnLastPage() { GoToLastPage(); }
  void OnSwallowedCommand() {}
  void OnUpdateDisabled(plat::ui::CmdUI* cmdUI);
  void OnUpdateEnabled(plat::ui::CmdUI* cmdUI);
  // Rejects go through the main frame's reject flow, which has not landed: disabled.
  void OnRejectImages() {}
  void OnCopyToClipboardCommand() { OnCopyToClipboard(); }
  // Measures the cine's frame intervals after an update.
  void MeasureCineFrame();
  void OnTimer(plat::ui::win::UINT_PTR id);
  void OnDestroy();
  // Lays the scene out for the client size (the size handling of the initial update too).
  void LayoutForSize(int cx, int cy);
  IViewCineControl* FindCineControl(std::uint32_t id);
  plat::ui::win::LRESULT OnCineFrameNowMsg(plat::ui::win::WPARAM wParam, plat::ui::win::LPARAM);
  // Shows the image on the user-interface thread and paints the view at once.
  void ShowCineFrame(int index);
  // The cine commands go before the input manager (their threads reach this view).
  void ReleaseCineCommands();

 private:
  struct SViewTimer {
    unsigned int id;
    unsigned int interval;
    const void* owner;
    ViewTimerCallback callback;
  };

  std::vector<IViewSeries*> m_changeSourceList;
  bool m_draft = true;
  int m_activeTile = 0;
  plat::ui::Hwnd m_deferredWindow = nullptr;
  unsigned int m_deferredCommand = 0;
  std::vector<SViewTimer> m_viewTimers;
  std::uint8_t m_greyLevelEditorAllowed = 1;
  IViewImage* m_rightClickedImage = nullptr;
  int m_progressBarIndex = -1;
  std::uint8_t m_contextMenuSuppressed = 0;
  std::uint8_t m_mouseTracked = 0;
  double m_cineDefaultRate = 0;
  double m_cardioCineDefaultRate = 30.0;
  int m_cineFrameClock = 0;
  int m_lastShownSlice = -1;
  int m_lastShownFrame = -1;
  float m_brightness = 1.0f;
  double m_dimmedBrightness = 0.4;
  bool m_progressiveCine = false;
  int m_lastLoadedCount = 0;
  int m_lastRefreshDuration = 0;
  std::uint64_t m_lastLoadRefreshTime = 0;
  std::uint64_t m_lastFrameTime = 0;
  std::unique_ptr<IViewImagePalette> m_palette;
  int m_directPrint = 0;
  // A left press armed the drag start; cleared once a drag started.
  bool m_dragArmed = false;
  // Cine mode, the series' cine state (written by the cardio worker too), a paint of
  // ShowCineFrame under way, the frames it painted.
  std::atomic<bool> m_cineMode{false};
  std::atomic<bool> m_seriesCineMode{false};
  std::atomic<bool> m_seriesCinePlaying{false};
  std::atomic<int> m_seriesCineDirection{0};
  bool m_cineFramePaint = false;
  double m_cineControlOpacity = 0.5;
  std::unique_ptr<CViewCardioMovie> m_cardioMovieView;
  IGraffityVisualizer* m_menuTarget = nullptr;
  std::atomic<int> m_cineFramesPainted{0};
  // The 8-bit image buffer of a grey palette (kind 2), kept by the view.
  cfc::ref<XImage> m_paletteBuffer;
};
