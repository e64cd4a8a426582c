#include "viewer/annotations/annotation_pane.h"

#include "viewer/annotations/annotation_pane_layout.h"
#include "viewer/annotations/cine_toolbar.h"
#include "viewer/annotations/data_provider.h"
#include "viewer/annotations/scale_annotation.h"
#include "viewer/model/image_orientation.h"

namespace ui = plat::ui;

namespace {

CLayout* MakeLayout(int modalityCode) {
  if (IsMammographyModality(modalityCode)) return new CMammoAnnotationPaneLayout;
  return new CAnnotationPaneLayout;
}

}  // namespace

CAnnotationPane::CAnnotationPane(int modalityCode) : CGroupGraphic(MakeLayout(modalityCode)) {}

CAnnotationPane::~CAnnotationPane() = default;

void CAnnotationPane::SetTemplate(CAnnotationTemplate* annotationTemplate) {
  if (annotationTemplate == m_template.get()) return;
  m_template = annotationTemplate;
  Rebuild();
}

void CAnnotationPane::SetDataProvider(CAnnotationDataProvider* provider) {
  if (provider == m_provider) return;
  m_provider = provider;
  Rebuild();
}

void CAnnotationPane::SetEditMode(bool on) {
  if (on == m_editMode) return;
  m_editMode = on;
  Rebuild();
}

void CAnnotationPane::Clear() {
  m_headers.clear();
  m_footers.clear();
  m_cells.clear();
  RemoveChildren(0, GetChildCount());
}

CAnnotationGraphicRef CAnnotationPane::MakeItemGraphic(CAnnotation* item, int positionFlags) {
  if (item && item->GetFieldId() == kSizeScaleField)
    return CAnnotationGraphicRef(new CScaleAnnotationGraphic(item, m_provider, positionFlags));
  if (item && item->GetFieldId() == kCineToolbarField) {
    if (!m_cineHost || m_cineHost->GetImageCount() <= 1) return CAnnotationGraphicRef();
    return CAnnotationGraphicRef(new CCineToolbarAnnotationGraphic(
        m_cineHost->GetImageCount(), item, m_provider, positionFlags, m_cineHost, nullptr));
  }
  return CAnnotationGraphicRef(new CAnnotationGraphic(item, m_provider, positionFlags));
}

void CAnnotationPane::Rebuild() {
  Clear();
  if (m_template) {
    auto add = [&](CAnnotationGraphicList& list, CAnnotation* item, int flags) {
      CAnnotationGraphicRef graphic = MakeItemGraphic(item, flags);
      if (!graphic) return;
      list.push_back(graphic);
      AddChild(graphic.get());
    };
    for (const CAnnotationRef& item : m_template->GetHeaders()) add(m_headers, item.get(), 1);
    for (const CAnnotationRef& item : m_template->GetFooters()) add(m_footers, item.get(), 2);
    int columns = 0, rows = 0;
    m_template->GetGridSize(columns, rows);
    m_cells.assign(static_cast<size_t>(std::max(columns, 0)),
                   std::vector<CAnnotationGraphicList>(static_cast<size_t>(std::max(rows, 0))));
    for (int c = 0; c < columns; ++c) {
      for (int r = 0; r < rows; ++r) {
        const CAnnotationList* cell = m_template->GetCell(c, r);
        if (!cell) continue;
        const int flags = (r == 0 ? 1 : 0) | (r == rows - 1 ? 2 : 0) | (c == 0 ? 4 : 0) |
                          (c == columns - 1 ? 8 : 0);
        for (const CAnnotationRef& item : *cell) {
          // Without a data provider the cells stay empty and the pane is left unlaid.
          if (!m_provider) return;
          add(m_cells[static_cast<size_t>(c)][static_cast<size_t>(r)], item.get(), flags);
        }
      }
    }
  }
  Relayout();
}

bool CAnnotationPane::IsSmallWindow() {
  if (m_viewKind.printPage) return false;
  const ui::Size size = GetSize();
  return size.cx <= 200 && size.cy <= 200;
}

std::wstring CAnnotationPane::GetTooltipText() {
  if (!IsSmallWindow()) return L"";
  std::wstring joined;
  bool first = true;
  for (int i = 0; i < GetChildCount(); ++i) {
    auto* graphic = dynamic_cast<CAnnotationGraphic*>(GetChild(i));
    if (!graphic || !graphic->GetItem() || !graphic->GetItem()->IsShownOnTooltip()) continue;
    std::wstring text = graphic->GetText().value_or(L"");
    std::wstring clean;
    for (wchar_t ch : text)
      if (ch != L'\t' && ch != L'*') clean += ch;
    if (!first) joined += L"\r\n";
    joined += clean;
    first = false;
  }
  return joined;
}

void CAnnotationPane::SetBounds(const ui::Rect& rect) {
  const ui::Size before = GetSize();
  CGroupGraphic::SetBounds(rect);
  const ui::Size after = GetSize();
  if (before.cx != after.cx || before.cy != after.cy) Relayout();
}
