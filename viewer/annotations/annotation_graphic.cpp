/*
 * Turns one annotation item into pixels: the text comes from the data provider, is measured into
 * m_measured and the bounds, and is later painted inside those bounds. ComputeSize and OnDraw
 * follow the same path, CurrentFont, PrepareDC and then MeasureOrPaint, and differ in the flag
 * that chooses measuring or painting. Layout has to run ComputeSize before painting, because
 * painting takes its rectangle from the stored size. One font is cached and made again when the
 * item's font or the pane's scale factors change.
 */
#include "viewer/annotations/annotation_graphic.h"

#include <cwctype>
#include <vector>

#include "platform/ui/gdi.h"
#include "viewer/annotations/annotation_pane.h"
#include "viewer/annotations/annotation_strings.h"
#include "viewer/annotations/data_provider.h"
#include "viewer/annotations/drawing_kit.h"
#include "viewer/scene/graphic_view.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;

namespace {

constexpr unsigned kTwentyFourHourClock = 31194;
constexpr int kTextLockTimeOut = 60000;

// These fields are painted centred over the parent's full width, and on black when the item has no
// opaque background of its own.
bool IsFusionControlField(int fieldId) { return fieldId == 54 || fieldId == 55 || fieldId == 66; }

// Splits at line feeds and drops carriage returns, so "a\r\nb" gives "a" and "b". The rest after
// the last feed is kept even when empty: "a\n" gives two lines and an empty text gives one.
std::vector<std::wstring> SplitLines(const std::wstring& text) {
  std::vector<std::wstring> lines;
  std::wstring line;
  for (wchar_t ch : text) {
    if (ch == L'\n') {
      lines.push_back(line);
      line.clear();
    } else if (ch != L'\r') {
      line += ch;
    }
  }
  lines.push_back(line);
  return lines;
}

// Returns the text height, by which the caller moves down to the next line.
int DrawPart(w::HDC dc, const std::wstring& text, ui::Rect* rect, w::UINT format) {
  std::wstring copy = text;
  return ui::DrawText(dc, copy.c_str(), static_cast<int>(copy.size()), rect, format);
}

}  // namespace

// The lambdas share the cursor i, and the text passes only if the cursor ends exactly at its end.
// " 9:05:30.25 PM" passes; "24:00" fails the limit of 23, and "123:00" fails because a 3 stands
// where the colon is expected.
bool ParsesAsTimeOfDay(const std::wstring& text) {
  size_t i = 0;
  const size_t n = text.size();
  auto skipBlanks = [&] {
    while (i < n && text[i] == L' ') ++i;
  };
  // Needs at least one digit. Reading stops after maxDigits, which also keeps value from
  // overflowing.
  auto number = [&](int maxDigits, int limit) {
    const size_t start = i;
    int value = 0;
    while (i < n && i - start < static_cast<size_t>(maxDigits) && std::iswdigit(text[i]))
      value = value * 10 + (text[i++] - L'0');
    return i > start && value <= limit;
  };
  skipBlanks();
  if (!number(2, 23)) return false;
  if (i >= n || text[i] != L':') return false;
  ++i;
  if (!number(2, 59)) return false;
  // A fraction is accepted only after seconds: "9:05.5" stops at the dot and fails the final test.
  if (i < n && text[i] == L':') {
    ++i;
    if (!number(2, 59)) return false;
    if (i < n && text[i] == L'.') {
      ++i;
      while (i < n && std::iswdigit(text[i])) ++i;
    }
  }
  skipBlanks();
  if (i + 1 < n && (std::towupper(text[i]) == L'A' || std::towupper(text[i]) == L'P') &&
      std::towupper(text[i + 1]) == L'M')
    i += 2;
  skipBlanks();
  return i == n;
}

CAnnotationGraphic::CAnnotationGraphic(CAnnotation* item, CAnnotationDataProvider* provider,
                                       int positionFlags, bool withoutInteractors)
    : m_item(item), m_provider(provider), m_positionFlags(positionFlags) {
  // The active-annotation and tooltip interactors are attached by the pane's input layer.
  (void)withoutInteractors;
}

CAnnotationGraphic::~CAnnotationGraphic() {
  if (m_cachedFont) ui::DeleteObject(m_cachedFont);
}

// Rebuilds the description that MakeFont would use and compares it with the one behind the cached
// font. Both functions must gather the same attributes, or a change goes unnoticed or the font is
// remade on each call. This object keeps ownership of the handle, and a later call may delete it.
w::HFONT CAnnotationGraphic::CurrentFont() {
  if (m_cachedFont) {
    SFontInfo wanted = m_fontDescription;
    if (m_item) {
      const SFontInfo& f = m_item->GetFont();
      wanted = SFontInfo(f.faceName, f.size, f.bold, f.italic, f.color);
      wanted.strikeout = f.strikeout;
      wanted.underline = f.underline;
      if (CAnnotationPane* pane = GetPane())
        wanted.size =
            ScaledFontSize(wanted.size, pane->GetFontFactor(), pane->GetCalibrationFactor());
    }
    if (!wanted.IsDifferent(m_cachedFor)) return m_cachedFont;
    ui::DeleteObject(m_cachedFont);
  }
  m_cachedFont = MakeFont();
  // MakeFont has just stored the scaled description, so this copy must come after it.
  m_cachedFor = m_fontDescription;
  return m_cachedFont;
}

void CAnnotationGraphic::SetDataProvider(CAnnotationDataProvider* provider) {
  if (provider == m_provider) return;
  m_provider = provider;
  if (provider) Invalidate();
}

int CAnnotationGraphic::GetAlignment() const { return m_item ? m_item->GetAlignment() : 0; }

void CAnnotationGraphic::SetHighlighted(bool on) {
  if (on == m_highlighted) return;
  m_highlighted = on;
  Invalidate();
}

// Null when the parent is not a pane; callers then leave the font unscaled and treat edit mode as
// off.
CAnnotationPane* CAnnotationGraphic::GetPane() {
  return dynamic_cast<CAnnotationPane*>(GetParent());
}

// No value means that the text could not be had, which differs from an empty text: MeasureOrPaint
// then keeps the present size.
std::optional<std::wstring> CAnnotationGraphic::GetText() {
  CLock lock(&m_textLock, kTextLockTimeOut);
  if (lock.IsTimeOut() || !m_item || !m_provider) return std::nullopt;
  CAnnotationPane* pane = GetPane();
  bool changed = false;
  std::optional<std::wstring> text =
      m_provider->GetText(m_item->GetFieldId(), m_item->GetFormat(), m_item->GetPrefix(),
                          pane && pane->IsEditMode(), m_positionFlags, &changed);
  if (changed) Invalidate();
  return text;
}

// Truncates twice, once per factor: size 15 with factors 1.5 and 2 gives 22 and then 44, where a
// single step would give 45.
int CAnnotationGraphic::ScaledFontSize(int size, double fontFactor, double calibrationFactor) {
  if (calibrationFactor == 0) calibrationFactor = 1;
  return static_cast<int>(static_cast<int>(fontFactor * size) * calibrationFactor);
}

w::HFONT CAnnotationGraphic::MakeFont() {
  SFontInfo description = m_fontDescription;
  if (m_item) {
    const SFontInfo& f = m_item->GetFont();
    description = SFontInfo(f.faceName, f.size, f.bold, f.italic, f.color);
    description.strikeout = f.strikeout;
    description.underline = f.underline;
    if (CAnnotationPane* pane = GetPane())
      description.size =
          ScaledFontSize(description.size, pane->GetFontFactor(), pane->GetCalibrationFactor());
  }
  w::HFONT font = nullptr;
  description.MakeFont(font);
  // Scaling starts from the item's own size each time, so storing the scaled result does not add
  // up over calls. The stored copy holds no handle, since the returned one belongs to the caller.
  m_fontDescription = description;
  m_fontDescription.font = nullptr;
  return font;
}

void CAnnotationGraphic::PrepareDC(ui::Dc* dc, w::HFONT font) {
  if (!m_item) return;
  if (font) dc->SelectObject(font);
  dc->SetBkMode(m_item->IsOpaqueTextBackground() ? w::OPAQUE : w::TRANSPARENT);
  dc->SetBkColor(m_item->GetBackgroundColor());
  dc->SetTextColor(m_item->GetFont().color);
}

ui::Hwnd CAnnotationGraphic::ViewWindow() {
  CGraphicView* view = GetView();
  return view ? view->GetSafeHwnd() : nullptr;
}

ui::Size CAnnotationGraphic::ComputeSize() {
  if (!m_item || !m_provider) return ui::Size{0, 0};
  const w::HFONT font = CurrentFont();
  // The window is only tested for; measuring uses a memory device context compatible with the
  // screen.
  if (font && ViewWindow()) {
    ui::Dc dc;
    dc.CreateCompatibleDC(nullptr);
    const int saved = dc.SaveDC();
    PrepareDC(&dc, font);
    MeasureOrPaint(&dc, true);
    dc.RestoreDC(saved);
  } else {
    m_measured = ui::Size{0, 0};
  }
  const ui::Point at = GetPosition();
  // Reads m_measured rather than the returned size: without a text MeasureOrPaint leaves it alone,
  // and the last measurement stands.
  SetBounds(ui::Rect{at.x, at.y, at.x + m_measured.cx, at.y + m_measured.cy});
  return m_measured;
}

ui::Size CAnnotationGraphic::MeasureOrPaint(ui::Dc* dc, bool measure) {
  if (!m_item || !m_provider) return GetSize();
  std::optional<std::wstring> got = GetText();
  if (!got) return GetSize();
  std::wstring text = *got;
  const ui::Size size = GetSize();
  ui::Rect r{0, 0, size.cx, size.cy};
  w::UINT hformat = w::DT_LEFT;
  const int fieldId = m_item->GetFieldId();
  if (IsFusionControlField(fieldId)) {
    if (CGraphic* parent = GetParent()) r.right = parent->GetSize().cx;
    hformat = w::DT_CENTER;
  }
  if (m_item->GetAlignment() == 1) hformat |= w::DT_RIGHT;
  if (m_item->GetAlignment() == 2) hformat |= w::DT_CENTER;
  bool table = false;
  // A leading star marks a table and is removed before the text is measured, stored or drawn.
  if (!text.empty() && text[0] == L'*') {
    text.erase(0, 1);
    table = true;
  }
  const w::HDC hdc = dc->m_hDC;
  const bool multiLine = text.find(L'\n') != std::wstring::npos;
  if (measure) {
    // GetTextExtentPoint32 ignores line breaks, so text with several lines is measured by
    // DrawText, which draws nothing under DT_CALCRECT.
    if (multiLine) {
      ui::Rect calc{0, 0, 0, 0};
      const int height = DrawPart(hdc, text, &calc, hformat | w::DT_CALCRECT | w::DT_NOPREFIX);
      m_measured = ui::Size{calc.right - calc.left, height};
    } else {
      ui::Size extent{};
      ui::GetTextExtentPoint32(hdc, text.c_str(), static_cast<int>(text.size()), &extent);
      m_measured = extent;
    }
    m_lastText = text;
    return m_measured;
  }
  auto fill = [&](w::COLORREF colour) {
    const w::HBRUSH brush = ui::CreateSolidBrush(colour);
    ui::FillRect(hdc, &r, brush);
    ui::DeleteObject(brush);
  };
  if (table && multiLine) {
    if (m_item->IsOpaqueTextBackground() || m_item->IsOpaqueBackground())
      fill(m_item->GetBackgroundColor());
    ui::Rect line = r;
    for (const std::wstring& part : SplitLines(text)) {
      int height = 0;
      const size_t tab = part.find(L'\t');
      // Both halves share one rectangle, the first at its left edge and the second at its right;
      // the taller one sets the step to the next line.
      if (tab != std::wstring::npos) {
        ui::Rect left = line, right = line;
        height = DrawPart(hdc, part.substr(0, tab), &left, w::DT_LEFT | w::DT_NOPREFIX);
        height = std::max(height, DrawPart(hdc, part.substr(tab + 1), &right,
                                           w::DT_RIGHT | w::DT_NOPREFIX));
      } else {
        height = DrawPart(hdc, part, &line, w::DT_LEFT | w::DT_NOPREFIX);
      }
      line.top += height;
      line.bottom += height;
    }
    return size;
  }
  if (m_item->IsOpaqueBackground())
    fill(m_item->GetBackgroundColor());
  else if (IsFusionControlField(fieldId))
    fill(w::RGB(0, 0, 0));
  DrawPart(hdc, text, &r, hformat | w::DT_NOPREFIX | w::DT_END_ELLIPSIS);
  return size;
}

void CAnnotationGraphic::PaintSelectionFrame(ui::Dc* dc) {
  const ui::Size size = GetSize();
  const w::HPEN pen = ui::CreatePen(static_cast<int>(w::PS_SOLID), 1, w::RGB(0, 255, 0));
  const w::HGDIOBJ oldPen = dc->SelectObject(pen);
  // The null brush leaves the inside unfilled, so the text stays visible.
  const w::HGDIOBJ oldBrush = dc->SelectObject(ui::GetStockObject(w::NULL_BRUSH));
  {
    CDrawingKit kit(ViewWindow(), dc, w::RGB(255, 255, 255));
    kit.DrawRectangle(1, 1, size.cx - 1, size.cy - 1, false);
  }
  dc->SelectObject(oldBrush);
  dc->SelectObject(oldPen);
  ui::DeleteObject(pen);
}

void CAnnotationGraphic::OnDraw(ui::Dc* dc) {
  if (!m_item || !m_provider) return;
  const w::HFONT font = CurrentFont();
  const int saved = dc->SaveDC();
  PrepareDC(dc, font);
  MeasureOrPaint(dc, false);
  dc->RestoreDC(saved);
  if (m_highlighted) PaintSelectionFrame(dc);
}

std::wstring CAnnotationGraphic::GetTooltipText() {
  if (m_tooltip.empty()) SetTooltipText(std::nullopt);
  return m_tooltip;
}

// While the stored text is empty, GetTooltipText comes here again on each request, so a default
// can still appear once the field shows a time.
bool CAnnotationGraphic::SetTooltipText(const std::optional<std::wstring>& text) {
  if (text) {
    m_tooltip = *text;
    return true;
  }
  if (!m_item) return false;
  const int id = m_item->GetFieldId();
  if (id != 18 && id != 30 && id != 33 && id != 75) return false;
  if (m_item->GetFormat().find(L"%H") == std::wstring::npos) return false;
  const std::optional<std::wstring> shown = GetText();
  // The format alone is not enough: the field may have no value or show something other than a
  // time.
  if (!shown || !ParsesAsTimeOfDay(*shown)) return false;
  m_tooltip = AnnotationString(kTwentyFourHourClock);
  return true;
}
