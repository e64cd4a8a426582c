/*
 * Applies, clones and undoes filters on the images of one document. RefreshTargets works out the
 * target images from the selection or the current page and stores them; the target commands use
 * that stored list, so it has to run again when the page or selection changes. Commands that
 * change images repaint the view once at the end and then recompute the state flags. The filters
 * each image had when the pane was initialised are kept as a snapshot, against which changes are
 * detected and to which they can be rolled back.
 */
#include "viewer/editors/filters_toolbar.h"

#include <algorithm>

#include "platform/ui/controls/controls.h"
#include "platform/ui/window.h"
#include "viewer/core/trans_box.h"
#include "viewer/editors/filter_editors.h"
#include "viewer/editors/filter_target.h"
#include "viewer/editors/wait_cursor.h"
#include "viewer/model/image_filter_list.h"

namespace ui = plat::ui;
namespace win = plat::ui::win;
namespace ids = filters_toolbar;

namespace {

constexpr unsigned kApplySelectedOne = 47315;
constexpr unsigned kApplySelectedSeveral = 47316;
constexpr unsigned kApplyPageOne = 47317;
constexpr unsigned kApplyPageSeveral = 47318;
constexpr unsigned kCloneSelectedOne = 47319;
constexpr unsigned kCloneSelectedSeveral = 47320;
constexpr unsigned kClonePageOne = 47321;
constexpr unsigned kClonePageSeveral = 47322;
constexpr unsigned kDiscardQuestion = 47323;
constexpr unsigned kDiscardCaption = 47324;
constexpr int kYes = 6;

}  // namespace

UI_IMPLEMENT_DYNAMIC(CFiltersToolBar, CTransPaneDialog)

const ui::MessageMap& CFiltersToolBar::GetThisMessageMap() {
  static const auto map = ui::MessageMap::Of<CFiltersToolBar, CTransPaneDialog>({
      ui::OnMessage(win::WM_INITDIALOG, &CFiltersToolBar::OnInitPane),
  });
  return map;
}

// A null list is replaced by an empty one, so m_filters is never null.
CFiltersToolBar::CFiltersToolBar(std::unique_ptr<CImageFilterList> list)
    : m_filters(list ? std::move(list) : std::make_unique<CImageFilterList>()) {
  EnsureEditorResources();
}

CFiltersToolBar::~CFiltersToolBar() = default;

bool CFiltersToolBar::Create(ui::Window* childFrame, IFilterDocument* document, win::UINT id) {
  // Stored before the window is created, because creation triggers WM_INITDIALOG and OnInitPane
  // already reads the document.
  m_document = document;
  return CTransPaneDialog::Create(L"filter toolbar", childFrame, win::TRUE, ids::kTemplate,
                                  ids::kStyle, id) != win::FALSE;
}

win::LRESULT CFiltersToolBar::OnInitPane(win::WPARAM wParam, win::LPARAM lParam) {
  const win::LRESULT result = HandleInitDialog(wParam, lParam);
  m_filters->Load();
  RefreshTargets();
  const int count = m_document ? m_document->GetImageCount() : 0;
  // One entry per image, so the image index is also the snapshot index; an image without a slice
  // keeps an empty list to hold its place. The clamp keeps a negative count from turning into a
  // huge size.
  m_snapshot.assign(static_cast<std::size_t>(std::max(count, 0)), CFilterList());
  for (int i = 0; i < count; ++i) {
    if (IFilterImage* image = m_document->GetImage(i))
      m_snapshot[static_cast<std::size_t>(i)] = image->GetFilters();
  }
  if (ui::Window* combo = GetDlgItem(ids::kFilters)) {
    combo->SendMessage(win::CB_RESETCONTENT);
    for (std::size_t i = 0; i < m_filters->GetSize(); ++i) {
      // SelectedDefinition uses the combo position as the index into m_filters, so every
      // definition is added in list order, even one without a model.
      combo->SendMessage(win::CB_ADDSTRING, 0,
                         reinterpret_cast<win::LPARAM>(m_filters->GetAt(i).m_name.c_str()));
    }
    if (m_filters->GetSize() > 0) combo->SendMessage(win::CB_SETCURSEL, 0);
  }
  UpdateFilterState();
  return result;
}

void CFiltersToolBar::SetButtonText(int id, unsigned textId) {
  if (ui::Window* button = GetDlgItem(id)) button->SetWindowText(EditorText(textId).c_str());
}

void CFiltersToolBar::RefreshTargets() {
  m_targets.clear();
  m_fromSelection = false;
  m_currentTarget = -1;
  if (m_document) {
    const int n = m_document->GetViewportCount();
    const int p = m_document->GetCurrentPage();
    // Page 2 with 4 positions covers the indexes 8 to 11: first is 8, last is 12. The wide type
    // keeps the product from overflowing an int.
    const long long first = static_cast<long long>(p) * n, last = first + n;  // [first, last)
    for (int index : m_document->GetSelectedImages()) {
      // Selected images of other pages are dropped. If none is left, the whole current page
      // becomes the target.
      if (index >= first && index < last) m_targets.push_back(index);
    }
    m_fromSelection = !m_targets.empty();
    if (!m_fromSelection) {
      for (int position = 0; position < n; ++position)
        m_targets.push_back(m_document->GetPageImage(position));
    }
  }
  // This first target becomes the clone source after the next Apply or Clone; it is -1 when the
  // page's first position is empty.
  if (!m_targets.empty()) m_currentTarget = m_targets.front();
  const bool single = m_targets.size() < 2;
  if (m_fromSelection) {
    SetButtonText(ids::kApply, single ? kApplySelectedOne : kApplySelectedSeveral);
    SetButtonText(ids::kClone, single ? kCloneSelectedOne : kCloneSelectedSeveral);
  } else {
    SetButtonText(ids::kApply, single ? kApplyPageOne : kApplyPageSeveral);
    SetButtonText(ids::kClone, single ? kClonePageOne : kClonePageSeveral);
  }
  UpdateFilterState();
}

// The first two flags are true if at least one target qualifies; the third looks at the whole
// document and stops at the first image with filters. Without a document all three are false.
void CFiltersToolBar::UpdateFilterState() {
  m_canUndoLast = m_targetsHaveFilters = m_anyImageHasFilters = false;
  if (!m_document) return;
  for (int index : m_targets) {
    IFilterImage* image = index >= 0 ? m_document->GetImage(index) : nullptr;
    if (!image) continue;
    m_canUndoLast = m_canUndoLast || image->CanUndoLastFilter();
    m_targetsHaveFilters = m_targetsHaveFilters || image->HasFilters();
  }
  for (int i = 0; i < m_document->GetImageCount(); ++i) {
    IFilterImage* image = m_document->GetImage(i);
    if (image && image->HasFilters()) {
      m_anyImageHasFilters = true;
      break;
    }
  }
}

// Counts selected images on any page, unlike m_fromSelection, which covers only the current one.
// True also implies that there is a document.
bool CFiltersToolBar::HasSelection() const {
  return m_document && !m_document->GetSelectedImages().empty();
}

// A result that is not null always has a model, so callers clone it unchecked. It points into
// m_filters and holds only while that list is unchanged. With nothing selected the combo reports
// -1, which gives null.
const CImageFilter* CFiltersToolBar::SelectedDefinition() const {
  ui::Window* combo = GetDlgItem(ids::kFilters);
  if (!combo) return nullptr;
  const int selected = static_cast<int>(combo->SendMessage(win::CB_GETCURSEL));
  if (selected < 0 || static_cast<std::size_t>(selected) >= m_filters->GetSize()) return nullptr;
  const CImageFilter& definition = m_filters->GetAt(static_cast<std::size_t>(selected));
  return definition.m_filter ? &definition : nullptr;
}

void CFiltersToolBar::ApplyToTargets() {
  const CImageFilter* definition = SelectedDefinition();
  if (!definition) return;
  if (!m_targets.empty() && m_document) {
    const CWaitCursorScope wait;
    for (int index : m_targets) {
      if (IFilterImage* image = index >= 0 ? m_document->GetImage(index) : nullptr)
        image->AddFilter(definition->m_filter->Clone());
    }
    m_document->RepaintView();
  }
  // Remembers where the filters were applied, so that a later Clone can copy from there after the
  // targets have changed.
  m_cloneSource = m_currentTarget;
  UpdateFilterState();
}

void CFiltersToolBar::CloneToTargets() {
  if (!m_targets.empty() && m_document) {
    IFilterImage* source = m_cloneSource >= 0 ? m_document->GetImage(m_cloneSource) : nullptr;
    if (source) {
      const CWaitCursorScope wait;
      // Copied before the loop because the source may itself be among the targets, whose filters
      // are being replaced.
      const CFilterList filters = source->GetFilters();
      for (int index : m_targets) {
        if (IFilterImage* image = index >= 0 ? m_document->GetImage(index) : nullptr)
          image->SetFilters(filters);
      }
      m_document->RepaintView();
    }
  }
  // The source moves on to the first target. With source 4 and targets 8 to 11, image 4's filters
  // go to all four, and the next Clone copies from 8.
  m_cloneSource = m_currentTarget;
  UpdateFilterState();
}

// Works in one of two ways: with a clone source, the images' filters are replaced by the source's;
// without one, the selected definition is added to what they have. The document must not be null,
// which both callers ensure, and repainting is left to them.
void CFiltersToolBar::ApplyToImages(const std::vector<int>& images) {
  IFilterImage* source = m_cloneSource >= 0 ? m_document->GetImage(m_cloneSource) : nullptr;
  if (source) {
    const CFilterList filters = source->GetFilters();
    for (int index : images) {
      if (IFilterImage* image = m_document->GetImage(index)) image->SetFilters(filters);
    }
  } else if (const CImageFilter* definition = SelectedDefinition()) {
    for (int index : images) {
      if (IFilterImage* image = m_document->GetImage(index))
        image->AddFilter(definition->m_filter->Clone());
    }
  }
}

void CFiltersToolBar::ApplyToAll() {
  if (!m_document) return;
  {
    // The inner block ends the wait cursor before the view is repainted.
    const CWaitCursorScope wait;
    std::vector<int> all(static_cast<std::size_t>(std::max(m_document->GetImageCount(), 0)));
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
    ApplyToImages(all);
  }
  m_document->RepaintView();
  UpdateFilterState();
}

void CFiltersToolBar::ApplyToSelected() {
  // Also guards the uses of m_document below. The images may lie on any page, not just among the
  // targets.
  if (!HasSelection()) return;
  {
    const CWaitCursorScope wait;
    ApplyToImages(m_document->GetSelectedImages());
  }
  m_document->RepaintView();
  UpdateFilterState();
}

void CFiltersToolBar::UndoLastOnTargets() {
  if (!m_targets.empty() && m_document) {
    const CWaitCursorScope wait;
    for (int index : m_targets) {
      // Each target drops its own last filter, which need not be the same one on all of them.
      if (IFilterImage* image = index >= 0 ? m_document->GetImage(index) : nullptr)
        image->UndoLastFilter();
    }
    m_document->RepaintView();
  }
  UpdateFilterState();
}

void CFiltersToolBar::UndoAllOnTargets() {
  if (!m_targets.empty() && m_document) {
    const CWaitCursorScope wait;
    for (int index : m_targets) {
      if (IFilterImage* image = index >= 0 ? m_document->GetImage(index) : nullptr)
        image->UndoAllFilters();
    }
    m_document->RepaintView();
  }
  UpdateFilterState();
}

// Clears every image in the document whatever the targets are, including filters present when the
// pane opened; RestoreSnapshot brings those back instead.
void CFiltersToolBar::ResetAll() {
  if (!m_document) return;
  {
    const CWaitCursorScope wait;
    for (int i = 0; i < m_document->GetImageCount(); ++i) {
      if (IFilterImage* image = m_document->GetImage(i)) image->UndoAllFilters();
    }
  }
  m_document->RepaintView();
  UpdateFilterState();
}

// True means the caller may go on: nothing has changed, or the user agreed. The question comes at
// the first image that differs, so it is asked at most once, and no filters are changed here.
bool CFiltersToolBar::ConfirmDiscard() {
  if (!m_document) return true;
  const CWaitCursorScope wait;
  for (int i = 0; i < m_document->GetImageCount(); ++i) {
    IFilterImage* image = m_document->GetImage(i);
    if (!image) continue;
    const CFilterList current = image->GetFilters();
    const CFilterList empty;
    // An image beyond the snapshot is compared with an empty list: with 3 entries stored, any
    // filter on image 3 counts as a change.
    const CFilterList& before =
        static_cast<std::size_t>(i) < m_snapshot.size() ? m_snapshot[static_cast<std::size_t>(i)]
                                                        : empty;
    if (!current.IsEqual(before)) {
      const std::wstring text = EditorText(kDiscardQuestion);
      const std::wstring caption = EditorText(kDiscardCaption);
      return TransMessageBox(text.c_str(), caption.c_str(), win::MB_YESNO | win::MB_ICONWARNING,
                             0) == kYes;
    }
  }
  return true;
}

void CFiltersToolBar::RestoreSnapshot() {
  if (!m_document) return;
  const CWaitCursorScope wait;
  const CFilterList empty;
  for (int i = 0; i < m_document->GetImageCount(); ++i) {
    IFilterImage* image = m_document->GetImage(i);
    if (!image) continue;
    // Images that the snapshot does not cover lose all their filters. SetFilters takes clones, so
    // the snapshot stays intact and can be restored again.
    image->SetFilters(static_cast<std::size_t>(i) < m_snapshot.size()
                          ? m_snapshot[static_cast<std::size_t>(i)]
                          : empty);
  }
  m_document->RepaintView();
  UpdateFilterState();
}
