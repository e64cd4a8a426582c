// The study document: one series of a loaded study shown as pages of tiles, with the registry
// of open image documents, the document's life from creation to destruction and the notices
// the series' images send it.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/framework/docview.h"
#include "platform/ui/framework/frame.h"
#include "viewer/layouts/app_events.h"
#include "viewer/views/bitmap_processor.h"
#include "viewer/views/view_series.h"
#include "viewer/views/zor2_view.h"

// The document base of the viewer's image documents: eight operations, the first four of
// which every document implements.
class CZorDocumentModel : public plat::ui::Document {
  UI_DECLARE_DYNAMIC(CZorDocumentModel)

 public:
  virtual void GetTiling(int& columns, int& rows);
  virtual bool SetTiling(int columns, int rows);
  virtual int GetPage();
  virtual bool SetPage(int page, bool flag, bool noLink);
  virtual void GetLinkedTilings(std::vector<plat::ui::Size>& tilings, int& value) {
    (void)tilings;
    value = 0;
  }
  virtual void SetLinkedTilings(std::vector<plat::ui::Size> tilings) { (void)tilings; }
  virtual void SetLinkedPageLayouts(std::vector<plat::ui::Size> layouts) { (void)layouts; }
  virtual void SetPageLayout(int columns, int rows) {
    (void)columns;
    (void)rows;
  }
};

// Sets a window's synchronised state (linked), or only redraws its caption (refresh only).
class CLinkUnlinkEvent : public CBaseMsg {
 public:
  CLinkUnlinkEvent(bool linkedState, bool refresh) : linked(linkedState), refreshOnly(refresh) {}
  bool linked;
  bool refreshOnly;
};

class CZor2Doc : public CZorDocumentModel,
                 public IViewSliceNotifier,
                 public IBitmapRenderDocument,
                 public IStudyDocumentEvents {
  UI_DECLARE_DYNCREATE(CZor2Doc)

 public:
  CZor2Doc();
  ~CZor2Doc() override;

  // ---- the framework's paths never make a study document
  plat::ui::win::BOOL OnNewDocument() override { return plat::ui::win::FALSE; }
  plat::ui::win::BOOL OnOpenDocument(const wchar_t*) override { return plat::ui::win::FALSE; }
  void OnCloseDocument() override;
  void OnChangedViewList() override;

  // ---- pages and tiling
  void GetTiling(int& columns, int& rows) override;
  bool SetTiling(int columns, int rows) override;
  int GetPage() override { return m_page.load(); }
  bool SetPage(int page, bool flag, bool noLink) override;
  void SetPageLayout(int columns, int rows) override;
  bool ScrollPages(int delta) { return SetPage(GetPage() + delta, true, false); }
  int GetImagesPerPage() const { return m_columns.load() * m_rows.load(); }
  int GetImageCount();
  int GetPageCount();
  bool IsAtEnd(int direction);
  int SetActiveImage(int tile);
  void GoToStartPage(int index);
  int GetStartPage(IViewSeries* series);
  // The next SetPage runs even when the page does not change.
  void ResetPage() { m_pageRefreshPending = true; }

  // ---- images
  virtual IViewImage* GetImage(int index);
  virtual IViewImage* GetDisplayImage(int index);
  IViewImage* GetImageInTile(int tile) { return GetImage(tile + GetPage() * GetImagesPerPage()); }
  IViewImage* GetTileDisplayImage(int tile) {
    return GetDisplayImage(tile + GetPage() * GetImagesPerPage());
  }
  IViewImage* GetActiveImage();
  // The series' first image is a stack image.
  bool IsStack() {
    IViewImage* first = GetImage(0);
    return first && first->IsStackImage();
  }

  // ---- series and study
  virtual IViewSeries* GetSequence() { return m_series.load(); }
  virtual IViewSeries* GetDisplaySequence() { return GetSequence(); }
  IViewStudy* GetStudyEnvelope() { return m_study.load(); }
  void PrepareSequence(IViewSeries* series);
  virtual bool AttachSequence(IViewSeries* series);
  virtual void DetachSequence();
  virtual void CloseSequence();
  void ForceClose();
  virtual bool CanClose();
  virtual bool IsDerivedSeries();
  bool HasDependentSeries();
  CZor2Doc* FindSourceDocument();
  int CollectSeriesDocuments(std::vector<CZor2Doc*>& out);
  virtual void OnOtherSeriesClosing(IViewSeries* series) { (void)series; }
  // The fit-to-window flag of the series' first image; false without one.
  static bool GetSeriesImageFlag(IViewSeries* series);
  bool IsFirstImageFit() { return GetSeriesImageFlag(GetSequence()); }
  double GetImagePosition(IViewImage* image) { return image ? image->GetSliceLocation() : 0; }
  // Calls fn (image, user value) for every image of every series of the study until it answers
  // false for a series; the number of true answers.
  using StudyImageCallback = bool (*)(IViewImage* image, void* user);
  int ForEachStudyImage(StudyImageCallback fn, void* user);
  // Every image view of the document refreshes its images.
  virtual void RefreshViews();
  void RefreshSeriesIfShown();
  virtual bool IsSeriesDocument() { return false; }
  virtual int GetReservedValue() { return -1; }

  // ---- title, showing, layout data
  virtual void UpdateTitle();
  virtual void SetVisible(bool show);
  void ShowOrHide(bool show) { SetVisible(show); }
  bool IsShown();
  void SetSeriesCacheVisible(bool visible);
  bool IsShownByLayout(const SViewLayoutData& data) const {
    return data.visible && !data.hiddenByLayout;
  }
  // Fills the data from the window: true without a view or a frame, false when the page has
  // no first image.
  virtual bool CaptureLayoutData(SViewLayoutData& data);
  virtual void SaveLayoutData(int index);
  // Places the frame from the layout data: the tiling, then the position (relative to the MDI
  // client), the size unless maximised, minimised or restored by the show state.
  virtual void ApplyWindowPlacement(const SViewLayoutData& data, int index, bool hide);
  void ApplyLayoutPlacement(int index, bool hide);
  // Places the series in this window by its layout data: synchronisation, start page,
  // placement, title, a size keeping the first image's aspect, then shown or hidden.
  virtual void ApplyLayoutData(int index);
  // Moves the window only when its rectangle (in its parent's client coordinates for a child)
  // differs.
  static void MoveWindowIfDifferent(plat::ui::Hwnd window, const plat::ui::Rect& rect,
                                    bool repaint);
  void MarkClosedBySystemMenu() { m_closedBySystemMenu = true; }

  // ---- application events
  // The event entry: the handler by the event's class, then the views (nothing while the
  // document closes; no event only refreshes the views).
  void OnAppMessage(plat::ui::Object* sender, int hint, CBaseMsg* event) override;
  CStudyEnvelope* GetEventStudy() const override;
  virtual void OnPageLayoutEvent(const CPageLayoutEvent& event);
  // Absolute: to the event's page; relative: by its pages. Sets the event's at-end and
  // refused marks; true when the page moved.
  virtual bool OnPageScrollEvent(CPageScrollEvent& event);
  virtual bool OnImageScrollEvent(const CImageScrollEvent& event);
  // A series window follows another's image (the series documents).
  virtual bool OnSynchronizeEvent(const CSynchonizeEvent& event) {
    (void)event;
    return false;
  }
  virtual void OnLinkUnlinkEvent(const CLinkUnlinkEvent& event);
  // The views show what changed.
  virtual void UpdateVisibleViews(plat::ui::Object* sender, int hint, CBaseMsg* event);
  // To every open document, without sender or study filter.
  static void BroadcastLinkUnlink(bool linked, bool refreshOnly);

  // ---- per-window switches
  bool IsSynchronised() const { return m_synchronised; }
  void SetSynchronised(bool on);
  bool GetScrollMode() const { return m_scrollMode; }
  void SetScrollMode(bool on);
  void SetScrollModePreferenceSeen(bool value) { m_scrollModePreferenceSeen = value; }
  bool IsScrollModePreferenceCurrent();
  bool IsClosing() const { return m_closing; }
  static void SetCopyEnabled(bool on);
  static bool IsCopyEnabled();

  // ---- zoom
  // A zoom request (a zoom event's factor and kind): a factor below 0 fits every image to its
  // viewport; kind 1 shows them at the factor; kind 0 with a factor keeps fitted images fitted
  // (the window adapts), at that zoom.
  virtual void ApplyZoomRequest(double factor, int kind);

  // ---- views and frames
  CZor2View* GetView();
  CZor2View* GetPrimaryView() { return GetView(); }
  CZor2View* GetImageView() { return GetView(); }
  plat::ui::FrameWnd* GetFrame();
  plat::ui::FrameWnd* GetPrimaryFrame() { return GetFrame(); }

  // ---- the series' images report here, on their own threads
  void OnSliceLoadStateChanged(IViewSlice* slice, bool loaded) override;
  void OnSliceRefreshed(IViewSlice* slice) override;
  void OnSliceWindowLevelChanged(IViewSlice* slice) override;
  bool HasSeenFirstRefresh() const { return m_firstRefreshSeen; }
  // Posted to the main frame when the first image of a series is ready (wParam the document).
  static constexpr unsigned int WM_FIRST_IMAGE_READY = 1844;

  // ---- the bitmap processor
  plat::ui::Hwnd GetRenderFrame() override;
  bool RenderBitmaps(const std::set<int>& items, bool quality) override;

  // ---- the registry of the process's image documents (concrete documents enter it)
  static bool RegisterDocument(CZor2Doc* document);
  static bool UnregisterDocument(CZor2Doc* document);
  // Calls fn for every registered document under the use lock (10000 ms); false, traced,
  // when the lock was not had.
  static bool ForEachDocument(const std::function<void(CZor2Doc*)>& fn);

 protected:
  void RefreshFrameState();
  // Keeps the view and its window for the notices of the loading threads (UI thread only).
  void RefreshNoticeView();
  void RegisterNotifierWithImages();
  void UnregisterNotifierFromImages(IViewSeries* series);
  void AnnounceStudy();

  IViewSeries* m_keptSeries = nullptr;
  bool m_forcedClose = false;
  bool m_studyReleased = false;
  std::atomic<IViewSeries*> m_series{nullptr};
  std::atomic<IViewStudy*> m_study{nullptr};
  std::atomic<int> m_columns{2};
  std::atomic<int> m_rows{1};
  std::atomic<int> m_page{0};
  bool m_pageRefreshPending = true;
  int m_referenceImageNumber = 0;
  double m_referenceSliceLocation = 0;
  bool m_shown = false;
  std::atomic<bool> m_firstRefreshSeen{false};
  bool m_layoutSavingOn = true;
  bool m_closing = false;
  bool m_closedBySystemMenu = false;
  bool m_synchronised = false;
  bool m_scrollMode = false;
  bool m_scrollModePreferenceSeen = false;
  int m_loadProgressThreshold = -1;
  // The view window for the notices of the loading threads.
  std::atomic<CZor2View*> m_noticeView{nullptr};
  std::atomic<plat::ui::Hwnd> m_noticeViewWindow{nullptr};
  // The frame window, for the bitmap thread.
  std::atomic<plat::ui::Hwnd> m_renderFrameWindow{nullptr};
};

// The process's bitmap processor (the application's), for the documents; may be null.
CBitmapProcessor* GetBitmapProcessor();
void SetBitmapProcessor(CBitmapProcessor* processor);
