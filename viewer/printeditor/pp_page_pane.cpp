/*
 * Builds, places and draws one print page as a tree of graphics. ComputePageRects turns the print
 * layout's proportions into pixel rectangles, and the pane's layout object hands them to the
 * children purely by index, so the child order made in BuildChildren must match the one Arrange
 * and the getters expect. Relayout first lets the group place the children, then derives band
 * fonts and image zooms from the sizes they received. Drawing reads the document afresh for texts,
 * images and lines. All panes share two file-level settings, the field source and the printing
 * flag, and the flag affects both outlines and true-size zoom.
 */
#include "viewer/printeditor/pp_page_pane.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cwchar>

#include "platform/base/text.h"
#include "platform/ui/dc.h"
#include "platform/ui/gdi.h"
#include "viewer/core/trans_engine.h"
#include "viewer/model/image_envelope.h"
#include "viewer/model/image_model.h"
#include "viewer/print/print_page.h"
#include "viewer/printeditor/pp_doc.h"
#include "viewer/ui/color_scheme.h"

const unsigned char* ViewerPrintEditorResourcePack(std::size_t* size);

namespace ui = plat::ui;
namespace win = plat::ui::win;

namespace {

// Borrowed: nothing here deletes it, so the installer keeps it alive until it installs another
// source or null.
IPPStudyFields* g_fields = nullptr;
bool g_printing = false;

// COLORREF keeps red in the low byte, then green, then blue, so this is red 64, green 180, blue
// 255.
constexpr win::COLORREF kScoutOutline = 64 | (180 << 8) | (255 << 16);
constexpr win::COLORREF kForeignFrame = 255;
constexpr int kOutlineScheme = static_cast<int>(0x80000151u);

std::wstring Field(const std::wstring& name) { return g_fields ? g_fields->GetField(name) : L""; }

// A pen selected for a scope with the null brush.
class CPenScope {
 public:
  CPenScope(ui::Dc* dc, int style, int width, win::COLORREF colour)
      : m_dc(dc), m_pen(ui::CreatePen(style, width, colour)) {
    m_oldPen = dc->SelectObject(m_pen);
    m_oldBrush = dc->SelectStockObject(win::NULL_BRUSH);
  }
  // The pen must leave the DC before it is deleted, because GDI does not delete an object that is
  // still selected. Scopes on one DC therefore have to end in reverse order of creation.
  ~CPenScope() {
    m_dc->SelectObject(m_oldBrush);
    m_dc->SelectObject(m_oldPen);
    ui::DeleteObject(m_pen);
  }
  CPenScope(const CPenScope&) = delete;
  CPenScope& operator=(const CPenScope&) = delete;

 private:
  ui::Dc* m_dc;
  win::HPEN m_pen;
  win::HGDIOBJ m_oldPen, m_oldBrush;
};

}  // namespace

void SetPPStudyFields(IPPStudyFields* fields) { g_fields = fields; }

// Band fractions and row heights are shares of the full pane height, not of the cell area. In a
// pane 1000 pixels high with fractions 0.1 and 0.05, the header ends at 100, the footer starts at
// 950 and the cells share the 850 between them. On false the output is left empty.
bool ComputePageRects(const CPPLayout& layout, int width, int height, SPPPageRects& out) {
  out = {};
  if (layout.GetRowCount() == 0 || width <= 0 || height <= 0) return false;
  const int hh = static_cast<int>(layout.GetBandFraction(0) * height);
  const int hf = static_cast<int>(layout.GetBandFraction(1) * height);
  const int ha = height - hf - hh;
  out.header = {0, 0, width, hh};
  out.page = {0, hh, width, hh + ha};
  int top = hh;
  for (int r = 0; r < layout.GetRowCount(); ++r) {
    const bool last = r == layout.GetRowCount() - 1;
    // The last row ignores its own height and runs down to the footer, so rounding in the rows
    // above leaves no gap or overlap there.
    const int bottom =
        last ? hh + ha : top + static_cast<int>(layout.GetRowHeight(r) * height + 0.5);
    const int n = std::max(1, layout.GetCellsInRow(r));
    int left = 0;
    for (int k = 0; k < layout.GetCellsInRow(r); ++k) {
      // Each edge is computed from the full width, so truncation does not add up, and the last
      // cell ends exactly at the pane's edge. Three cells in 100 pixels end at 33, 66 and 100.
      const int right = k == n - 1 ? width : static_cast<int>((k + 1) * double(width) / n);
      out.cells.push_back({left, top, right, bottom});
      left = right;
    }
    top = bottom;
  }
  out.footer = {0, top, width, height};
  return true;
}

// ---- header and footer

CPPHeader::CPPHeader(CPPDoc* document) : m_document(document) {}

CPPHeader::~CPPHeader() {
  for (win::HFONT& f : m_fonts)
    if (f) ui::DeleteObject(f);
}

// The band belongs to the document's layout, so the pointer is fetched for each use and not kept.
// Null means there is no document or no layout.
const SPPBand* CPPHeader::GetBand() const {
  const CPPLayout* layout = m_document ? m_document->GetLayout() : nullptr;
  return layout ? &layout->header : nullptr;
}

// This override is all the footer needs: texts, fonts and drawing inherited from the header go
// through GetBand and so work on the footer's band.
const SPPBand* CPPFooter::GetBand() const {
  const CPPLayout* layout = m_document ? m_document->GetLayout() : nullptr;
  return layout ? &layout->footer : nullptr;
}

bool CPPHeader::HasZavazuionField() const {
  const SPPBand* band = GetBand();
  if (!band) return false;
  return std::any_of(std::begin(band->items), std::end(band->items),
                     [](const SPPBandItem& i) { return i.type == 3; });
}

// Item type 0 is literal text, 1 a study field by name, 2 the page number. Other types, including
// 3, which OnDraw handles apart, give the prefix alone. A section outside 0 to 2 gives an empty
// text.
std::wstring CPPHeader::FieldText(int section) const {
  const SPPBand* band = GetBand();
  if (!band || section < 0 || section > 2) return {};
  const SPPBandItem& item = band->items[section];
  std::wstring value;
  switch (item.type) {
    case 0:
      value = item.string;
      break;
    case 1:
      // Without a print page the field is not asked for and only the prefix remains.
      if (m_document && m_document->GetPrintPage()) value = Field(item.string);
      break;
    case 2: {
      (void)ViewerPrintEditorResourcePack(nullptr);
      // The translated text is used as a printf format, so each translation must take the page and
      // the total as two int arguments, in that order. With GetCurrentPage 0 and PageCount 4 the
      // arguments are 1 and 3.
      const std::wstring format = CTransEngine::GetInstance()->LoadString(4100);
      const int page = m_document ? m_document->GetCurrentPage() + 1 : 1;
      const int total = m_document ? m_document->PageCount() - 1 : 0;
      wchar_t buffer[128];
      std::swprintf(buffer, 128, format.c_str(), page, total);
      value = buffer;
      break;
    }
    default:
      break;
  }
  return item.prefix + value;
}

void CPPHeader::RescaleFonts() {
  const SPPBand* band = GetBand();
  const CPPLayout* layout = m_document ? m_document->GetLayout() : nullptr;
  if (!band || !layout) return;
  const double printable = layout->paperWidth - layout->marginLeft - layout->marginRight;
  const int w = GetSize().cx;
  // For a band 680 pixels wide over 8 printable inches the factor is 680 / 8 / 68 = 1.25, so a
  // size 12 font becomes 15 pixels high. The printable width comes from paper less margins, so
  // moved margins change the font size too.
  m_factor = printable > 0 ? w / printable / 68.0 : 1.0;
  for (int s = 0; s < 3; ++s) {
    win::LOGFONT lf{};
    band->items[s].font.GetLogFont(lf);
    m_heights[s] = static_cast<int>(band->items[s].font.size * m_factor + 0.5);
    // A positive lfHeight asks GDI for the height of the character cell; a negative one would mean
    // the character height and give larger glyphs.
    lf.lfHeight = m_heights[s];
    lf.lfOutPrecision = win::OUT_TT_PRECIS;
    // The old font can go here because drawing puts the previous font back into the DC before it
    // returns.
    if (m_fonts[s]) ui::DeleteObject(m_fonts[s]);
    m_fonts[s] = ui::CreateFontIndirect(&lf);
  }
}

void CPPHeader::OnDraw(ui::Dc* dc) {
  const SPPBand* band = GetBand();
  if (!band) return;
  const ui::Size size = GetSize();
  ui::Rect r{0, 0, size.cx, size.cy};
  win::HBRUSH brush = ui::CreateSolidBrush(band->color);
  dc->FillRect(&r, brush);
  ui::DeleteObject(brush);
  // Covers a band drawn before its first Relayout. Testing the first font is enough, since
  // RescaleFonts creates all three together.
  if (!m_fonts[0]) RescaleFonts();
  const int mode = dc->SetBkMode(win::TRANSPARENT);
  const win::UINT align[3] = {win::DT_LEFT, win::DT_CENTER, win::DT_RIGHT};
  for (int s = 0; s < 3; ++s) {
    const SPPBandItem& item = band->items[s];
    if (item.type == 3) {
      DrawZavazuionItems(dc, item, s, r);
      continue;
    }
    std::wstring text = FieldText(s);
    if (text.empty()) continue;
    const win::HGDIOBJ oldFont = m_fonts[s] ? dc->SelectObject(m_fonts[s]) : nullptr;
    const win::COLORREF oldColour = dc->SetTextColor(item.font.color);
    // Each section gets the whole band as its box and differs only in alignment, so long texts in
    // neighbouring sections can run over one another.
    ui::Rect box = r;
    ui::DrawText(dc->GetSafeHdc(), text, &box,
                 align[s] | win::DT_NOCLIP | win::DT_NOPREFIX | win::DT_SINGLELINE |
                     win::DT_VCENTER);
    dc->SetTextColor(oldColour);
    if (oldFont) dc->SelectObject(oldFont);
  }
  dc->SetBkMode(mode);
}

// Draws the page's own number followed by one item per foreign study, in a row within the band.
// The items are measured first, shrunk if the row is too wide, then placed from the left, centre
// or right according to the section.
void CPPHeader::DrawZavazuionItems(ui::Dc* dc, const SPPBandItem& item, int section,
                                   const ui::Rect& bandRect) {
  if (!m_document || !m_document->GetPrintPage()) return;
  const std::wstring own = Field(L"Zavazuion Number");
  std::vector<std::wstring> items{L"Acc:" + own};
  for (const auto& entry : m_document->GetForeignStudies()) items.push_back(L" Acc:" + entry.first);
  // The font has to be selected before any measuring below, as DT_CALCRECT uses the DC's current
  // font.
  const win::HGDIOBJ oldFont = m_fonts[section] ? dc->SelectObject(m_fonts[section]) : nullptr;
  const win::COLORREF oldColour = dc->SetTextColor(item.font.color);
  const SPPBand* band = GetBand();
  win::HBRUSH background = ui::CreateSolidBrush(band->color);
  const win::HGDIOBJ oldBrush = dc->SelectObject(background);
  const win::UINT measure = win::DT_CALCRECT | win::DT_SINGLELINE;
  std::wstring probe = L"W";
  // The width of one W in the section's font is the space between items, so the gap scales with
  // the text.
  ui::Rect gapRect{0, 0, 0, 0};
  ui::DrawText(dc->GetSafeHdc(), probe, &gapRect, measure);
  const int gap = gapRect.right - gapRect.left;
  ui::Rect band2 = bandRect;
  const int textHeight = gapRect.bottom - gapRect.top;
  // Narrows the band to the text line plus one pixel above and below, so that the item frames hug
  // the text. For a band from 0 to 40 and text 16 high, the centre is 20 and the line runs from 11
  // to 29.
  if (textHeight < band2.bottom - band2.top) {
    const int centre = (band2.top + band2.bottom) / 2;
    band2.top = centre - textHeight / 2 - 1;
    band2.bottom = centre - textHeight / 2 + textHeight + 1;
  }
  std::vector<int> widths;
  int total = 0;
  for (std::wstring& text : items) {
    ui::Rect m{0, 0, 0, 0};
    ui::DrawText(dc->GetSafeHdc(), text, &m,
                 measure | win::DT_NOPREFIX | win::DT_VCENTER);
    widths.push_back(m.right - m.left);
    total += m.right - m.left;
  }
  const int gaps = gap * static_cast<int>(items.size() - 1);
  total += gaps;
  const int bandWidth = band2.right - band2.left;
  // Only the texts shrink; the gaps keep their width. Widths 100 and 200 with a gap of 10 in a
  // band of 160 leave room for 150, giving 50 and 100. If the gaps alone fill the band the widths
  // become 0. The second test keeps the divisor positive.
  if (bandWidth < total && total - gaps > 0) {
    // The items shrink in proportion so that they and their gaps fit the band.
    const long long room = std::max(0, bandWidth - gaps);
    const long long sum = total - gaps;
    total = gaps;
    for (int& w : widths) {
      w = static_cast<int>(w * room / sum);
      total += w;
    }
  }
  int x = section == 0 ? band2.left
                       : section == 1 ? (band2.left + band2.right) / 2 - total / 2
                                      : band2.right - total;
  for (std::size_t i = 0; i < items.size(); ++i) {
    ui::Rect box{x, band2.top, x + widths[i], band2.bottom};
    // The page's own number has no frame. The first foreign study gets a solid one and later ones
    // a dashed one, echoing the solid and dashed frames that CPPImageViewport::Draw puts around
    // images of entries 0 and 1.
    if (i >= 1) {
      CPenScope pen(dc, i == 1 ? win::PS_SOLID : win::PS_DASH, 1, item.font.color);
      // CPenScope has just selected the null brush; selecting the background again makes Rectangle
      // fill the frame with the band's colour. The scope still restores the right brush, since it
      // saved this same one.
      dc->SelectObject(background);
      dc->Rectangle(box.left - 2, box.top - 2, box.right + 2, box.bottom + 2);
    }
    // Shrunken items end in an ellipsis instead of running into the next one.
    ui::DrawText(dc->GetSafeHdc(), items[i], &box,
                 win::DT_END_ELLIPSIS | win::DT_NOPREFIX | win::DT_SINGLELINE | win::DT_VCENTER);
    x += widths[i] + gap;
  }
  // The background brush must be out of the DC before it is deleted.
  dc->SelectObject(oldBrush);
  ui::DeleteObject(background);
  dc->SetTextColor(oldColour);
  if (oldFont) dc->SelectObject(oldFont);
}

// ---- cell viewports

CPPImageViewport::CPPImageViewport(CPPDoc* document, IViewportHost* host, int position)
    : CImageViewport(host, 0, 0, position), m_document(document), m_position(position) {}

void CPPImageViewport::SetScoutPosition(bool on) {
  if (on == m_scoutPosition) return;
  m_scoutPosition = on;
  Invalidate();
}

// Paints in layers, each over the last: black ground, base viewport, grey pixels, cross-reference
// lines, foreign-study frame, outline. After PrepareDC the coordinates are the cell's own, from
// 0,0 to w,h. The ground's PrepareDC pair is closed before the base Draw, which receives the
// restored DC.
void CPPImageViewport::Draw(ui::Dc* dc) {
  const ui::Rect r = GetRect();
  if (!dc->RectVisible(&r)) return;
  const int w = r.right - r.left, h = r.bottom - r.top;
  {
    SDrawState saved;
    PrepareDC(dc, saved);
    // Black ground (a black brush: the same pixels as a BLACKNESS blit, through the fill path).
    const ui::Rect ground{0, 0, w, h};
    dc->FillRect(&ground, static_cast<win::HBRUSH>(ui::GetStockObject(win::BLACK_BRUSH)));
    RestoreDC(dc, saved);
  }
  CImageViewport::Draw(dc);
  SDrawState saved;
  PrepareDC(dc, saved);
  const int cell = m_document ? m_document->CellIndex(m_position) : -1;
  const CImageEnvelope* image = m_document ? m_document->GetPageCell(m_position) : nullptr;
  // A non-null image implies a document, so the later uses of m_document inside the block need no
  // check of their own.
  const bool holds = image && m_document->HoldsImage(cell);
  if (holds) {
    // The image's grey pixels fitted into the cell, when the image offers them.
    int iw = 0, ih = 0;
    if (const std::uint8_t* pixels = GetPPImageFacts().GetGreyPixels(*image, iw, ih);
        pixels && iw > 0 && ih > 0) {
      struct {
        win::BITMAPINFOHEADER header;
        win::RGBQUAD colours[256];
      } info;
      info.header.biWidth = iw;
      info.header.biHeight = -ih;  // top-down
      info.header.biBitCount = 8;
      info.header.biClrUsed = 256;
      // The palette maps each index to the same grey, so pixel bytes show as their own brightness.
      for (int i = 0; i < 256; ++i) {
        const auto g = static_cast<win::BYTE>(i);
        info.colours[i] = {g, g, g, 0};
      }
      // Fitted, or at the image's own zoom (true size) centred in the cell.
      double scale = std::min(double(w) / iw, double(h) / ih);
      // Uses the zoom left by ApplyTrueSizeZoom. The result may be larger than the cell; the
      // offsets then turn negative and the image stays centred.
      if (!image->GetFitToWindow() && image->GetZoom() > 0) scale = image->GetZoom();
      const int dw = static_cast<int>(std::lround(iw * scale));
      const int dh = static_cast<int>(std::lround(ih * scale));
      std::vector<std::uint8_t> padded;
      const std::uint8_t* rows = pixels;
      if (iw % 4 != 0) {  // DIB rows run to 4 bytes
        // A row of 5 pixels takes 8 bytes. The padding is never shown, because the source width
        // stays iw.
        const int stride = (iw + 3) & ~3;
        padded.assign(static_cast<std::size_t>(stride) * ih, 0);
        for (int y = 0; y < ih; ++y)
          std::copy(pixels + std::size_t(y) * iw, pixels + std::size_t(y + 1) * iw,
                    padded.begin() + std::ptrdiff_t(y) * stride);
        rows = padded.data();
      }
      ui::StretchDIBits(dc->GetSafeHdc(), (w - dw) / 2, (h - dh) / 2, dw, dh, 0, 0, iw, ih, rows,
                        reinterpret_cast<const win::BITMAPINFO*>(&info), win::DIB_RGB_COLORS,
                        win::SRCCOPY);
    }
    // The cross-reference lines, the image fitted into the cell.
    SPPImagePlane plane;
    const std::vector<SPPCrossRefLine>* lines = m_document->GetCrossRefLines(cell);
    if (lines && !lines->empty() && GetPPImageFacts().GetPlane(*image, plane)) {
      // Line ends are in image columns and rows. For a 512 × 512 plane in a 300 × 200 cell the
      // scale is 0.390625 and ox is 50, so column 256 lands at x = 150.
      const double scale = std::min(double(w) / plane.columns, double(h) / plane.rows);
      const double ox = (w - plane.columns * scale) / 2, oy = (h - plane.rows * scale) / 2;
      for (const SPPCrossRefLine& l : *lines) {
        // Expects a shade from 0 to 1, where 0.5 gives 128. A larger value would spill from one
        // colour byte into the next.
        const int grey = static_cast<int>(l.shade * 255 + 0.5);
        const win::COLORREF colour = l.flag ? (255 | (200 << 8)) : (grey | grey << 8 | grey << 16);
        CPenScope pen(dc, win::PS_SOLID, 1, colour);
        dc->MoveTo(static_cast<int>(ox + l.x0 * scale), static_cast<int>(oy + l.y0 * scale));
        dc->LineTo(static_cast<int>(ox + l.x1 * scale), static_cast<int>(oy + l.y1 * scale));
      }
    }
    // Frames of the first two foreign studies, when the header shows the zavazuion field.
    CPPHeader header(m_document);
    if (header.HasZavazuionField()) {
      const int entry = m_document->FindForeignStudy(GetPPImageFacts().ZavazuionNumber(*image));
      if (entry == 0 || entry == 1) {
        CPenScope pen(dc, entry == 0 ? win::PS_SOLID : win::PS_DASH, 1, kForeignFrame);
        // The inset of 4 pixels keeps this frame clear of the outline drawn below at the cell's
        // edge.
        dc->Rectangle(4, 4, w - 4, h - 4);
      }
    }
  }
  const bool scout = m_scoutPosition || (m_document && m_document->IsScoutCell(cell));
  if (!g_printing && scout) {
    // GDI draws dotted and dashed styles only with pens one pixel wide, so the width must stay 1.
    CPenScope pen(dc, win::PS_DOT, 1, kScoutOutline);
    dc->Rectangle(1, 1, w - 1, h - 1);
  } else {
    // Width 0 is GDI's cosmetic pen, one device pixel wide under any mapping, so the outline stays
    // thin on a printer too.
    CPenScope pen(dc, win::PS_SOLID, 0, GetSchemeColor(kOutlineScheme));
    dc->Rectangle(0, 0, w, h);
  }
  RestoreDC(dc, saved);
}

// ---- the pane

void CPPPagePaneLayout::Arrange(CGroupGraphic* group) {
  const CPPLayout* layout = m_document ? m_document->GetLayout() : nullptr;
  if (!layout || !group) return;
  const ui::Size size = group->GetSize();
  SPPPageRects rects;
  if (!ComputePageRects(*layout, size.cx, size.cy, rects)) return;
  const int count = group->GetChildCount();
  const int cells = static_cast<int>(rects.cells.size());
  // With any other count the indices below would address the wrong graphics, so nothing moves
  // until BuildChildren has made the children fit the layout.
  if (count != cells + 3) return;
  group->GetChild(0)->SetRect(rects.header);
  // The page graphic covers the same area as all the cells together; as the last child it lies
  // over them.
  group->GetChild(count - 1)->SetRect(rects.page);
  for (int i = 0; i < cells; ++i) group->GetChild(2 + i)->SetRect(rects.cells[std::size_t(i)]);
  group->GetChild(1)->SetRect(rects.footer);
}

CPPPagePane::CPPPagePane(CPPDoc* document, IViewportHost* host)
    : CViewPagePane(document, host), m_ppDocument(document) {
  SetLayout(new CPPPagePaneLayout(document));
}

// Only the count decides: a new layout with equally many cells per page keeps the children, which
// Arrange then places anew. Six cells make nine children, with the viewports at 2 to 7.
void CPPPagePane::BuildChildren() {
  const int cells = m_ppDocument ? m_ppDocument->GetCellsPerPage() : 0;
  if (!m_ppDocument || GetChildCount() == cells + 3) return;
  RemoveChildren(0, GetChildCount());
  AddChild(new CPPHeader(m_ppDocument));
  AddChild(new CPPFooter(m_ppDocument));
  // The viewport keeps its position on the page, not a cell number; the document's CellIndex
  // translates it, so turning the page needs no new viewports.
  for (int i = 0; i < cells; ++i) AddChild(new CPPImageViewport(m_ppDocument, m_host, i));
  AddChild(new CPPPage(m_ppDocument));
  m_laidOut = false;
}

// An existing layout object is kept, because it reads the proportions from the document at each
// Arrange.
void CPPPagePane::ResetPageLayout() {
  if (!GetLayout()) SetLayout(new CPPPagePaneLayout(m_ppDocument));
}

// The order matters: Arrange does nothing while the child count is wrong, so the children come
// first.
void CPPPagePane::RefreshPage() {
  BuildChildren();
  Relayout();
  Invalidate();
}

int CPPPagePane::GetViewportCount() { return std::max(0, GetChildCount() - 3); }

CImageViewport* CPPPagePane::GetViewport(int index) {
  const int count = GetChildCount();
  if (count < 3) return nullptr;
  if (index == -1) return dynamic_cast<CImageViewport*>(GetChild(count - 1));
  if (index < 0 || index >= count - 3) return nullptr;
  return dynamic_cast<CImageViewport*>(GetChild(index + 2));
}

CPPHeader* CPPPagePane::GetHeader() {
  return GetChildCount() > 0 ? dynamic_cast<CPPHeader*>(GetChild(0)) : nullptr;
}
CPPHeader* CPPPagePane::GetFooter() {
  return GetChildCount() > 1 ? dynamic_cast<CPPFooter*>(GetChild(1)) : nullptr;
}
CGraphic* CPPPagePane::GetPageGraphic() {
  return GetChildCount() >= 3 ? GetChild(GetChildCount() - 1) : nullptr;
}

// Fonts and zooms are computed from the children's sizes, so the group's placement has to run
// before them.
void CPPPagePane::Relayout() {
  CGroupGraphic::Relayout();
  if (CPPHeader* h = GetHeader()) h->RescaleFonts();
  if (CPPHeader* f = GetFooter()) f->RescaleFonts();
  ApplyTrueSizeZoom();
  m_laidOut = true;
}

void CPPPagePane::ApplyTrueSizeZoom() {
  const CPPLayout* layout = m_ppDocument ? m_ppDocument->GetLayout() : nullptr;
  if (!layout) return;
  for (int i = 0; i < GetViewportCount(); ++i) {
    CImageViewport* v = GetViewport(i);
    const int cell = m_ppDocument->CellIndex(i);
    // Done ahead of the checks below, so empty cells and cells of layouts without true size report
    // their sizes as well.
    if (v) m_ppDocument->SetCellViewportSize(cell, v->GetSize().cx, v->GetSize().cy);
    if (!layout->IsTrueSizePrinting() || !v || !m_ppDocument->HoldsImage(cell)) continue;
    CImageEnvelope* image = m_ppDocument->GetCell(cell);
    // Without a known pixel spacing no true size can be computed, and the image keeps the fit and
    // zoom it had.
    if (GetPPImageFacts().PixelSpacing(*image) <= 0) continue;
    // Draw heeds the zoom only while fitting is off. When printing at 300 dpi, a spacing of 0.254
    // mm gives 300 × 0.254 / 25.4 = 3 printer dots per image pixel.
    image->SetFitToWindow(false);
    // On paper the printer's dots per millimetre (the margins may have moved to centre the
    // page); on screen the cell's share of the printable width.
    if (g_printing && layout->printingDpiX > 0)
      image->SetZoom(layout->printingDpiX * GetPPImageFacts().PixelSpacing(*image) / 25.4);
    else
      image->SetZoom(m_ppDocument->TrueSizeZoom(*image, i, v->GetSize().cx));
  }
}

// Sets the flag for all panes and recomputes nothing. True-size zooms are stored in the images, so
// a Relayout must follow each change, both before printing and on return to the screen.
void CPPPagePane::SetPrinting(bool on) { g_printing = on; }
bool CPPPagePane::IsPrinting() { return g_printing; }
