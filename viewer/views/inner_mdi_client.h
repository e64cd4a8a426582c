// The MDI client of a container window: while a series is dragged over it, the cells of the
// current layout show as drop zones, and a dropped series opens in the cell under the mouse.
#pragma once

#include <vector>

#include "platform/ui/types.h"

class IViewSeries;

// The current layout's cells, in MDI client coordinates, and the openers (the application's).
class IDropLayout {
 public:
  virtual std::vector<plat::ui::Rect> GetSeriesCells() = 0;
  virtual std::vector<plat::ui::Rect> GetEmptyCells() = 0;
  // Whether a dragged series may be dropped (not loading, not refused by the series, not a
  // restricted prior study).
  virtual bool AcceptsSeries(IViewSeries* series) = 0;
  // Opens the series as a new document with the layout data of a series cell (its palette
  // and setting taken from the series' own data), or in an empty cell; true when it opened
  // (the application records the document and marks the study shown).
  virtual bool OpenInSeriesCell(IViewSeries* series, int cell) = 0;
  virtual bool OpenInEmptyCell(IViewSeries* series, int cell) = 0;
  // The cell context menu of the main frame.
  virtual void ShowCellMenu(int cell, plat::ui::Point client) { (void)cell, (void)client; }

 protected:
  ~IDropLayout() = default;
};

class CInnerMDIClient {
 public:
  static constexpr unsigned int kDropEffectLink = 4;

  explicit CInnerMDIClient(IDropLayout* layout) : m_layout(layout) {}
  ~CInnerMDIClient();
  CInnerMDIClient(const CInnerMDIClient&) = delete;
  CInnerMDIClient& operator=(const CInnerMDIClient&) = delete;

  // Subclasses the frame's MDI client; without a client edge when asked.
  bool Attach(plat::ui::Hwnd client, bool hasClientEdge);
  void BeginDragOver();
  void EndDragOver();
  void DragLeave();
  // 4 inside a cell, 0 outside (client coordinates).
  unsigned int DragOver(int x, int y);
  // Drops at the last drag point; true when the series opened.
  bool Drop(int x, int y, IViewSeries* series);
  plat::ui::Point ClientFromScreen(plat::ui::Point screen);

  bool AreDropZonesShown() const { return m_dropZonesShown; }
  int GetHotCell() const { return m_hotCell; }
  plat::ui::Hwnd GetClient() const { return m_client; }

 private:
  static plat::ui::win::LRESULT Proc(plat::ui::Hwnd hwnd, plat::ui::win::UINT msg,
                                     plat::ui::win::WPARAM wp, plat::ui::win::LPARAM lp,
                                     plat::ui::win::UINT_PTR id, plat::ui::win::DWORD_PTR ref);
  void Paint();
  int CellAt(plat::ui::Point point);
  void Repaint();

  IDropLayout* m_layout;
  plat::ui::Hwnd m_client{};
  bool m_dropZonesShown = false;
  bool m_dragOver = false;
  plat::ui::Point m_lastPoint{};
  int m_hotCell = -1;
};
