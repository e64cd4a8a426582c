// The annotation pane over an image: the item graphics of its template in the header, the
// footer and the grid of cells, rebuilt when the template, the data provider or the edit mode
// change and placed by its layout.
#pragma once

#include <atomic>
#include <functional>
#include <vector>

#include "viewer/annotations/annotation_graphic.h"
#include "viewer/annotations/annotation_template.h"
#include "viewer/scene/graphic.h"

class ICineToolbarHost;
class CAnnotationPane;

// The application's listener of image changes, as the pane uses it: adding makes the image's
// changes reach the pane's OnImageChanged; removing takes the listener's lock, so once it
// returns no change reaches the pane any more.
class IImageChangeSource {
 public:
  virtual ~IImageChangeSource() = default;
  virtual void AddPane(CAnnotationPane* pane, const void* image) = 0;
  virtual void RemovePane(CAnnotationPane* pane) = 0;
};

// The window message a pane posts to its view when a listened image changed.
inline constexpr unsigned kImageChangedMessage = 1139;

// What the pane needs to know of the view it sits in (set by the view that makes it).
struct SAnnotationViewKind {
  bool printPage = false;   // a print-page view: no size is small, no W/C of later studies
  bool mpr = false;         // an MPR view, with its plane kind (4 oblique)
  int mprPlaneKind = 0;
  int studySlotIndex = 0;   // the slot of the image's study in the application
  double fontFactor = 1;    // the image view's font factor
  double calibrationFactor = 1;  // the display calibration factor (0 counts as 1)
  // Screen pixels per millimetre of the monitor showing the view (0: the device metrics) and
  // the view's display scale factor.
  double pixelsPerMmX = 0, pixelsPerMmY = 0;
  double displayScale = 1;
};

using CAnnotationGraphicRef = cfc::ref<CAnnotationGraphic>;
using CAnnotationGraphicList = std::vector<CAnnotationGraphicRef>;

class CAnnotationPane : public CGroupGraphic {
 public:
  // The mammography layout for mammography modality codes, the standard one otherwise.
  explicit CAnnotationPane(int modalityCode);
  ~CAnnotationPane() override;

  CAnnotationTemplate* GetTemplate() const { return m_template.get(); }
  // Keeps the template and rebuilds (nothing when it is already shown; with only-if-applicable,
  // nothing when it does not apply to the image's modality).
  virtual void SetTemplate(CAnnotationTemplate* annotationTemplate, bool onlyIfApplicable = false);
  virtual void SetDataProvider(CAnnotationDataProvider* provider);
  CAnnotationDataProvider* GetDataProvider() const { return m_provider; }
  virtual bool IsEditMode() const { return m_editMode; }
  virtual void SetEditMode(bool on);
  virtual void Rebuild();
  virtual void Clear();
  // Not in a print-page view, at most 200 by 200 pixels.
  virtual bool IsSmallWindow();
  // Small windows: the texts of the show-on-tooltip items, joined by line breaks, without
  // tabs and asterisks.
  virtual std::wstring GetTooltipText();

  // ---- editing ----
  // The receiver is told about every selection change (kept when the mode changes).
  virtual void SetEditMode(bool on, std::function<void()> selectionReceiver);
  const CAnnotationList& GetSelection() const { return m_selection; }
  // Exclusive: the items under the point become the selection; otherwise they toggle.
  virtual void SelectAt(plat::ui::Point point, bool exclusive);
  virtual void SetItemHighlight(const CAnnotation* item, bool on);
  virtual void SelectAll(bool on);
  virtual void DeleteSelected();
  virtual void DeleteAll();
  // Directions 0 up, 1 down, 2 left, 3 right.
  virtual void MoveItem(CAnnotation* item, int direction);
  virtual void MoveToHeaderOrFooter(CAnnotation* item, bool toHeader);
  virtual CAnnotationRef GetItemAt(plat::ui::Point point);
  virtual void AddPlaceholders();
  virtual void RemovePlaceholders();
  virtual void RefreshSelection();
  // 0 left for column 0, 1 right for the last column, 2 centre otherwise (0 without template).
  virtual int DefaultAlignment(int column) const;

  void SetViewKind(const SAnnotationViewKind& kind) { m_viewKind = kind; }
  const SAnnotationViewKind& GetViewKind() const { return m_viewKind; }
  double GetFontFactor() const { return m_viewKind.fontFactor; }
  double GetCalibrationFactor() const { return m_viewKind.calibrationFactor; }

  // The series view's cine toolbar services (field 81 shows only with one and more than one
  // image in the series).
  void SetCineToolbarHost(ICineToolbarHost* host) { m_cineHost = host; }

  // While an interactor of one of the pane's graphics is dispatched, rebuilds wait until the
  // dispatch returns (they would destroy the running graphic).
  void BeginDispatch() { ++m_dispatchDepth; }
  void EndDispatch();

  // ---- image changes ----
  // The listener and the view window that takes message 1139 (with its busy test).
  void SetImageChangeSource(IImageChangeSource* source) { m_changeSource = source; }
  void SetNotifyWindow(plat::ui::Hwnd window, std::function<bool()> viewBusy = {});
  // Listens to this image only (null: to none).
  virtual void SetSlice(const void* image);
  // From loading threads: posts message 1139 unless the view is busy or one is pending.
  void OnImageChanged(plat::ui::win::LPARAM argument);
  // The view took message 1139: the next change posts again.
  void TakeImageChangeMessage() { m_changePending.store(false); }
  bool IsImageChangePending() const { return m_changePending.load(); }

  CAnnotationGraphicList& GetHeaderGraphics() { return m_headers; }
  CAnnotationGraphicList& GetFooterGraphics() { return m_footers; }
  // Columns of rows of item graphics.
  std::vector<std::vector<CAnnotationGraphicList>>& GetCellGraphics() { return m_cells; }

  void SetBounds(const plat::ui::Rect& rect) override;
  // The edit grid in edit mode.
  void OnDraw(plat::ui::Dc* dc) override;

 protected:
  // Makes the graphic of an item (the factory of the derived graphics); null skips the item.
  virtual CAnnotationGraphicRef MakeItemGraphic(CAnnotation* item, int positionFlags);

 private:
  cfc::ref<CAnnotationTemplate> m_template;
  CAnnotationDataProvider* m_provider = nullptr;
  bool m_editMode = false;
  ICineToolbarHost* m_cineHost = nullptr;
  std::function<void()> m_selectionReceiver;
  IImageChangeSource* m_changeSource = nullptr;
  const void* m_listenedImage = nullptr;
  plat::ui::Hwnd m_notifyWindow = nullptr;
  std::function<bool()> m_viewBusy;
  std::atomic<bool> m_changePending{false};
  int m_dispatchDepth = 0;
  bool m_rebuildPending = false;
  CAnnotationList m_selection;
  SAnnotationViewKind m_viewKind;
  CAnnotationGraphicList m_headers, m_footers;
  std::vector<std::vector<CAnnotationGraphicList>> m_cells;
};
