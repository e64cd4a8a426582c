// The graphics of one print page: the page pane with the header and footer bands, one
// viewport per cell and the page graphic on top, the layout that places them by the print
// layout's proportions, and the bands' texts.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/types.h"
#include "viewer/scene/graphic.h"
#include "viewer/views/image_viewport.h"
#include "viewer/views/page_pane.h"

class CPPDoc;
class CPPLayout;
struct SPPBand;
struct SPPBandItem;

// The places of the pane's parts in a pane of W × H pixels.
struct SPPPageRects {
  plat::ui::Rect header, footer, page;
  std::vector<plat::ui::Rect> cells;  // position 0 first, row after row
};
// False without rows.
bool ComputePageRects(const CPPLayout& layout, int width, int height, SPPPageRects& out);

// The study and patient fields a band shows, by name ("Study Date", "Patient Birthdate",
// "Zavazuion Number", ...); installed by the study model. Without one, fields are empty.
class IPPStudyFields {
 public:
  virtual ~IPPStudyFields() = default;
  virtual std::wstring GetField(const std::wstring& name) = 0;
};
void SetPPStudyFields(IPPStudyFields* fields);

// The header band (the footer derives from it): three sections of the layout's band.
class CPPHeader : public CGroupGraphic {
 public:
  explicit CPPHeader(CPPDoc* document);
  // The label followed by the value of a section (0 left, 1 central, 2 right).
  std::wstring FieldText(int section) const;
  bool HasZavazuionField() const;
  // Section fonts for the band's width: height (int)(size × factor + 0.5), factor
  // width / printable width / 68.
  void RescaleFonts();
  double GetFontFactor() const { return m_factor; }
  int GetFontHeight(int section) const { return m_heights[section]; }
  ~CPPHeader() override;

 protected:
  void OnDraw(plat::ui::Dc* dc) override;
  virtual const SPPBand* GetBand() const;
  void DrawZavazuionItems(plat::ui::Dc* dc, const SPPBandItem& item, int section,
                          const plat::ui::Rect& band);
  CPPDoc* m_document;
  double m_factor = 1.0;
  int m_heights[3] = {0, 0, 0};
  plat::ui::win::HFONT m_fonts[3] = {nullptr, nullptr, nullptr};
};

class CPPFooter : public CPPHeader {
 public:
  explicit CPPFooter(CPPDoc* document) : CPPHeader(document) {}

 protected:
  const SPPBand* GetBand() const override;
};

// The viewport of one cell: black ground, the cell's image through the base viewport, the
// cross-reference lines, the red frames of the first two foreign studies and the outline
// (dotted for scout cells on screen, solid otherwise and always when printing).
class CPPImageViewport : public CImageViewport {
 public:
  CPPImageViewport(CPPDoc* document, IViewportHost* host, int position);
  void SetScoutPosition(bool on);
  bool IsScoutPosition() const { return m_scoutPosition; }
  int GetPosition() const { return m_position; }
  void Draw(plat::ui::Dc* dc) override;

 private:
  CPPDoc* m_document;
  int m_position;
  bool m_scoutPosition = false;
};

// The page graphic over the cell area (free text placed on the page).
class CPPPage : public CGroupGraphic {
 public:
  explicit CPPPage(CPPDoc* document) : m_document(document) {}

 protected:
  void OnDraw(plat::ui::Dc* dc) override { (void)dc; }
  CPPDoc* m_document;
};

// Places header, footer, cells and page graphic by the print layout's proportions.
class CPPPagePaneLayout : public CLayout {
 public:
  explicit CPPPagePaneLayout(CPPDoc* document) : m_document(document) {}
  void Arrange(CGroupGraphic* group) override;
  void OnChildChanged(CGroupGraphic* group, SGraphicChange& change) override {
    (void)group;
    (void)change;
  }

 private:
  CPPDoc* m_document;
};

// Children: 0 header, 1 footer, 2 .. cellsPerPage + 1 the cell viewports, last the page.
class CPPPagePane : public CViewPagePane {
 public:
  CPPPagePane(CPPDoc* document, IViewportHost* host);
  // Rebuilds the children when their count is not cellsPerPage + 3.
  void BuildChildren();
  void SyncViewportCount() override { BuildChildren(); }
  void ResetPageLayout() override;
  void RefreshPage() override;
  // -1 the page graphic, else the cell viewport at that position.
  CImageViewport* GetViewport(int index) override;
  int GetViewportCount() override;
  CPPHeader* GetHeader();
  CPPHeader* GetFooter();
  CGraphic* GetPageGraphic();
  // The base relayout, then the bands' fonts and, for a true-size layout, the true-size zoom
  // of every calibrated image; the cells learn their viewport sizes.
  void Relayout() override;
  void ApplyTrueSizeZoom();
  // Drawing for a printer: no dotted scout outlines.
  static void SetPrinting(bool on);
  static bool IsPrinting();

 private:
  CPPDoc* m_ppDocument;
};
