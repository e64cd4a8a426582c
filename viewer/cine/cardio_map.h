// The cardio layout map on a thumbnail: in cardio mode each thumbnail shows the grid of the
// study's cardiology windows (a page per monitor). A frame tells whether the series is shown
// in a window; while the mouse is over the thumbnail the cells appear, the series' own cell
// filled, and a click on a cell puts the series into that window (or activates the window
// already showing it). The grid is the study's MDI grid (ISimpleGridViewLayout); what the map
// needs of the main frame, the thumbnails and the series windows comes through ICardioMapHost.
#pragma once

#include <vector>

#include "platform/ui/types.h"
#include "viewer/scene/graphic.h"
#include "viewer/scene/interactor.h"
#include "viewer/ui/mdi_grid.h"

class ICardioMapHost {
 public:
  virtual bool IsCardioMode() = 0;
  // The grid of the study's MDI area; null without a main frame or a grid.
  virtual ISimpleGridViewLayout* GetStudyGrid(const void* study) = 0;
  // The series a window shows: a child frame whose first pane is a series view; else null.
  virtual const void* GetWindowSeries(plat::ui::Hwnd window) = 0;
  // The sum of the series counts of the open studies.
  virtual int TotalSeriesOfOpenStudies() = 0;
  // A series no window shows: a series of scanned documents gets "doc_ann_template", and a
  // new window shows the series when no other window does.
  virtual void PrepareWindowForSeries(const void* series) { (void)series; }
  // Activates an MDI child (WM_MDIACTIVATE to its client) and repaints the navigator at once.
  virtual void ActivateWindow(plat::ui::Hwnd window) { (void)window; }
  virtual void RepaintNavigator() {}

 protected:
  ~ICardioMapHost() = default;
};

void SetCardioMapHost(ICardioMapHost* host);
ICardioMapHost* GetCardioMapHost();

// A cell of the map: the page, the column inside it and the row; -1s for none.
struct SCardioMapCell {
  int page = -1, column = -1, row = -1;
  bool IsValid() const { return page >= 0 && column >= 0 && row >= 0; }
};

class CThumbnailCompareInteractor;

class CThumbnailCompareGraphic : public CGraphic {
 public:
  // Drawn at opacity 70 while pressed (made with 50, set to 70).
  static constexpr int kOpacity = 70;

  CThumbnailCompareGraphic();
  ~CThumbnailCompareGraphic() override;

  // The thumbnail's series and its study; a change redraws.
  void SetImage(const void* series, const void* study);
  const void* GetSeries() const { return m_series; }
  void SetMode(int mode);
  int GetMode() const { return m_mode; }
  void SetPressed(bool on) { m_pressed = on; }
  bool IsPressed() const { return m_pressed; }
  int GetOpacity() const { return m_opacity; }
  CThumbnailCompareInteractor* GetMapInteractor() const { return m_interactor; }

  // (columns x pages, rows) of the study's grid and (columns, rows) of one page; (0, 0)
  // without a series, host or grid.
  SGridSize GetGridSize() const;
  SGridSize GetPageGrid() const;
  // The cell under a point of the map's own coordinates, or the invalid cell.
  SCardioMapCell CellAt(plat::ui::Point point) const;
  // The window index of a cell: column in page + (page x rows + row) x columns.
  int CellIndex(const SCardioMapCell& cell) const;
  // The first window (of the first min(window count, limit) windows; the limit is the cell
  // count over all pages, or the window count) showing the series; -1 without one.
  int WindowIndexOfSeries(bool allPages) const;
  // The cells drawn for a rectangle (window index order); the current window's is the first
  // of the list to be filled. Empty when current is not below the window count.
  struct SCell {
    plat::ui::Rect rect;
    int index;
  };
  std::vector<SCell> CellRects(const plat::ui::Rect& rect, int current) const;

  void OnDraw(plat::ui::Dc* dc) override;

  // The grid of the series' study (null without a series, host or grid).
  ISimpleGridViewLayout* GetGrid() const;

 private:
  const void* m_series = nullptr;
  const void* m_study = nullptr;
  int m_mode = 0;
  int m_opacity = 50;
  CThumbnailCompareInteractor* m_interactor;
  bool m_pressed = false;
};

// The map's input: in cardio mode a move or a press over the thumbnail shows the cells while
// the mouse stays over it; a left press on a cell moves the series' window there.
class CThumbnailCompareInteractor : public CInteractor {
 public:
  // A double click in cardio mode is answered as handled without starting.
  bool OnInputEvent(CInputEvent& event, int lowest, int highest) override;
  bool IsStartEvent(CInputEvent& event) override;
  bool IsFinishEvent(CInputEvent& event) override;
  void Start(plat::ui::Object* target, CInputEvent& event) override;
  void Finish(plat::ui::Object* target, CInputEvent& event) override;
  // The click on a cell (a point of the map's coordinates); true when it moved a window.
  bool Click(plat::ui::Point point);

 private:
  CThumbnailCompareGraphic* Map() const;
  bool IsOver(CInputEvent& event) const;
};
