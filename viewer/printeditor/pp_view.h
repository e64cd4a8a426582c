// The print-page view: one page of a print-page document as its page pane, with the scout
// marks of the layout, the modifier clicks and cell menus that remove images and the
// completion of drops into cells.
#pragma once

#include <vector>

#include "viewer/printeditor/pp_doc.h"
#include "viewer/printeditor/pp_print.h"
#include "viewer/views/zor2_view.h"

class CPPLayout;
class CPPPagePane;
class CPpCrossRefCommand;

namespace pp_view {
// The scope code of a drop or a delete by the modifier keys: Shift 0 (this cell), Ctrl 509
// (every cell, this series), Alt 510 (every cell, all series); -1: the menu decides.
int ScopeForKeys(bool shift, bool ctrl, bool alt);
// The drop menu's commands (33160 ... 33177) to scope codes; the "Replace Same Image"
// entries only on a filled scout cell. -1 for a command that is no drop entry.
int DropScopeForCommand(unsigned command, bool filledScout);
int RemoveScopeForCommand(unsigned command);
// The scale of fonts on the page: min(1, per row min(printable width / cells / 3.75,
// height fraction × printable height / 4.5)) times a non-zero font factor; 1 without layout.
double FontScale(const CPPLayout* layout);
// The larger of w / (68 × printable width) and h / (68 × printable height); 0.01 without
// layout or height.
double GraphicScale(const CPPLayout* layout, int width, int height);
}  // namespace pp_view

// Chooses a command of a cell menu (0 when closed without a choice); installed by the
// application's menu code. Without one every menu acts as its first entry.
class IPPCellMenus {
 public:
  virtual ~IPPCellMenus() = default;
  // kind: 0 remove from a filled cell, 1 remove from an empty cell, 2 drop on a filled
  // cell, 3 drop on an empty cell (the submenus of menu 279).
  virtual unsigned Choose(int kind, plat::ui::Point screen) = 0;
};
void SetPPCellMenus(IPPCellMenus* menus);

class CPPView : public CZor2View, public IPPDocViews {
  UI_DECLARE_DYNCREATE(CPPView)

 public:
  CPPView() = default;
  ~CPPView() override;

  CPPDoc* GetPPDocument();
  CPPPagePane* GetPPPagePane();
  // The cell position under a client point, -1 outside the cells.
  int CellAt(plat::ui::Point client);
  // The delete of a cell's image at a screen point, by keys or the remove menu.
  bool RequestDelete(int position, bool shift, bool ctrl, bool alt, plat::ui::Point screen);
  // Drops images on the cell position: one image by keys or the drop menu; several (a
  // selection) into consecutive cells from the position on, across page ends.
  bool CompleteDrop(const std::vector<const CImageEnvelope*>& images, int position, bool shift,
                    bool ctrl, bool alt, plat::ui::Point screen);
  // The cross-reference tool of the view: while it runs, a click flags the cell's lines as
  // its own and ends the tool unless Ctrl is held; releasing Ctrl ends it too.
  void SetCrossRefCommand(CPpCrossRefCommand* command) { m_crossRef = command; }
  // Tells each cell viewport whether the layout reserves its position for a scout.
  void ApplyScoutMarks(const CPPLayout* layout);

  // The document's notices.
  void OnSequenceEnd(int cellCount) override;
  void OnPageLayout(int cellsPerPage) override;
  void OnDesignModeChanged(void* sender, bool on) override;

  // ---- printing
  // Windows printing (commands 32893, 57608, the frame's 33144): message 3275 once for a
  // true-size layout with uncalibrated images, then the print loop over the pages; with a
  // printer name, straight to that printer without the dialog. False when nothing printed.
  bool PrintPages(const std::wstring& printerName = std::wstring());
  bool IsPrinting() const { return m_printing; }
  plat::ui::win::BOOL OnPreparePrinting(plat::ui::PrintInfo* info) override;
  void OnBeginPrinting(plat::ui::Dc* dc, plat::ui::PrintInfo* info) override;
  void OnPrepareDC(plat::ui::Dc* dc, plat::ui::PrintInfo* info = nullptr) override;
  void OnPrint(plat::ui::Dc* dc, plat::ui::PrintInfo* info) override;
  void OnEndPrinting(plat::ui::Dc* dc, plat::ui::PrintInfo* info) override;
  // DICOM print (the frame's 33406, the view's 33077): a film layout only; the films that
  // hold the page, the dialog, then DicomPrint. False when nothing was sent.
  bool OnDicomPrintCommand();
  // Renders the job's pages at the printer's resolution and sends them.
  virtual bool DicomPrint(CDicomPrintInfo& job);
  // Appends the pages first .. last (1-based, either order) as width × height pixels of 8 or
  // 24 bits to the buffer; false (and the buffer as it was) on a failure.
  bool OnDicomPrint(std::vector<std::uint8_t>& buffer, int first, int last, int bits, int width,
                    int height);

  void OnInitialUpdate() override;
  plat::ui::win::BOOL OnWndMsg(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                               plat::ui::win::LPARAM lParam,
                               plat::ui::win::LRESULT* pResult) override;

 private:
  // The current cell takes the scout mark of the first page's cell at its position; a menu
  // shows only for a scout cell.
  unsigned ChooseFromMenu(int kind, int position, plat::ui::Point screen);
  // Lays the pane out at the size and draws the current page at the DC's origin.
  void DrawPageAt(plat::ui::Dc* dc, int width, int height);
  CPPDoc* m_listening = nullptr;
  CPpCrossRefCommand* m_crossRef = nullptr;
  bool m_printing = false;
  bool m_printerDc = false;
  SPPPageMetrics m_savedMetrics;
  int m_shownPage = -1;
  plat::ui::Size m_sceneSize{0, 0};
};

// Makes the views build a print-page pane for print-page documents.
void RegisterPPPagePane();
