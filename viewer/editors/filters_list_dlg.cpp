/*
 * Lets the user change a list of filter definitions held in memory: the handlers change that list
 * and rebuild the list control from it, and the list is saved only through Save and Exit. The
 * dialog is also the host of the editors it opens, so an editor's Try reaches the active image
 * through the view. Rows lead back to definitions through the index kept as their item data, which
 * holds only until the list changes; adding or removing an entry must therefore be followed by a
 * refill.
 */
#include "viewer/editors/filters_list_dlg.h"

#include <string>

#include "platform/ui/controls/controls.h"
#include "platform/ui/window.h"
#include "viewer/core/trans_box.h"
#include "viewer/editors/filter_target.h"
#include "viewer/editors/wait_cursor.h"
#include "viewer/imaging/image_filters.h"
#include "viewer/model/image_filter_list.h"

namespace ui = plat::ui;
namespace win = plat::ui::win;
namespace ids = filters_list_dlg;

namespace {

constexpr unsigned kNameColumn = 47306;
constexpr unsigned kTypeColumn = 47307;
constexpr unsigned kCopyOf = 47308;
constexpr unsigned kDeleteQuestion = 47309;
constexpr unsigned kFiltersCaption = 47310;
constexpr unsigned kDiscardQuestion = 47311;
constexpr unsigned kModifiedCaption = 47312;
constexpr unsigned kCancelText = 47313;
constexpr unsigned kSaveError = 47314;
// The result of the message boxes below that confirms; any other result leaves things as they are.
constexpr int kYes = 6;

}  // namespace

UI_IMPLEMENT_DYNAMIC(CFiltersListDlg, CTransDialogEx)

const ui::MessageMap& CFiltersListDlg::GetThisMessageMap() {
  // Built once, on the first call. Apply, Undo Last, Undo All and Done have no entry, as
  // OnInitDialog hides their buttons.
  static const auto map = ui::MessageMap::Of<CFiltersListDlg, CTransDialogEx>({
      ui::OnCommand(ids::kEdit, &CFiltersListDlg::OnEdit),
      ui::OnCommand(ids::kClone, &CFiltersListDlg::OnClone),
      ui::OnCommand(ids::kDelete, &CFiltersListDlg::OnDelete),
      ui::OnCommand(ids::kNew, &CFiltersListDlg::OnNew),
      ui::OnCommand(ids::kSaveAndExit, &CFiltersListDlg::OnSaveAndExit),
  });
  return map;
}

// A null list is replaced by an empty one, so m_filters is never null and the methods use it
// unchecked.
CFiltersListDlg::CFiltersListDlg(ui::Window* parent, IFilterView* view,
                                 std::unique_ptr<CImageFilterList> list)
    : CTransDialogEx(ids::kTemplate, parent),
      m_view(view),
      m_filters(list ? std::move(list) : std::make_unique<CImageFilterList>()) {
  EnsureEditorResources();
}

// Defined here because deleting the list needs the complete CImageFilterList, which the header
// only declares.
CFiltersListDlg::~CFiltersListDlg() = default;

win::BOOL CFiltersListDlg::OnInitDialog() {
  CTransDialogEx::OnInitDialog();
  CenterWindow();
  // Binds m_list to the template's control; the calls on m_list below need this first.
  m_list.SubclassDlgItem(ids::kList, this);
  m_list.SetExtendedStyle(m_list.GetExtendedStyle() | win::LVS_EX_FULLROWSELECT);
  m_list.InsertColumn(0, EditorText(kNameColumn).c_str(), win::LVCFMT_LEFT, 100);
  m_list.InsertColumn(1, EditorText(kTypeColumn).c_str(), win::LVCFMT_LEFT, 100);
  // Has to come before FillList, which shows what is loaded here.
  m_filters->Load();

  // Edit, New and Delete take the places of Apply, Undo Last and Undo All, keeping their sizes.
  const int moves[][2] = {{ids::kEdit, ids::kApply}, {ids::kNew, ids::kUndoLast},
                          {ids::kDelete, ids::kUndoAll}};
  for (const auto& move : moves) {
    ui::Window* button = GetDlgItem(move[0]);
    ui::Window* place = GetDlgItem(move[1]);
    if (!button || !place) continue;
    ui::Rect own, target;
    button->GetWindowRect(&own);
    place->GetWindowRect(&target);
    // GetWindowRect gives screen coordinates, but MoveWindow places a child in its parent's client
    // area. With the client area starting at (400, 200), a place at (500, 300) becomes (100, 100).
    ScreenToClient(&target);
    button->MoveWindow(target.left, target.top, own.Width(), own.Height());
  }
  for (int hidden : {ids::kApply, ids::kUndoLast, ids::kUndoAll, ids::kDone}) {
    if (ui::Window* button = GetDlgItem(hidden)) button->ShowWindow(win::SW_HIDE);
  }
  if (ui::Window* cancel = GetDlgItem(win::IDCANCEL))
    cancel->SetWindowText(EditorText(kCancelText).c_str());
  FillList();
  UpdateButtons();
  return win::TRUE;
}

// Rebuilds every row, which also drops the selection; callers that need a row selected call
// SelectRow afterwards.
void CFiltersListDlg::FillList() {
  m_list.DeleteAllItems();
  for (std::size_t i = 0; i < m_filters->GetSize(); ++i) {
    const CImageFilter& definition = m_filters->GetAt(i);
    const int row = m_list.InsertItem(m_list.GetItemCount(), definition.m_name.c_str());
    // The definition's index travels with the row, so SelectedIndex does not depend on the row's
    // position.
    m_list.SetItemData(row, static_cast<win::DWORD_PTR>(i));
    const std::wstring type =
        definition.m_filter ? definition.m_filter->GetDisplayName() : std::wstring();
    m_list.SetItemText(row, 1, type.c_str());
  }
}

// Without an active image the two undo buttons keep their last state; Save and Exit is set in
// either case.
void CFiltersListDlg::UpdateButtons() {
  if (IImageFilterTarget* image = m_view ? m_view->GetActiveImage() : nullptr) {
    if (ui::Window* b = GetDlgItem(ids::kUndoLast)) b->EnableWindow(image->CanUndoLastFilter());
    if (ui::Window* b = GetDlgItem(ids::kUndoAll)) b->EnableWindow(image->HasFilters());
  }
  if (ui::Window* b = GetDlgItem(ids::kSaveAndExit)) b->EnableWindow(IsModified());
}

// The dialog is passed twice: as the parent window and as the host for Try.
std::unique_ptr<CFilterEditDlg> CFiltersListDlg::CreateEditor(CImageFilter& definition) {
  return CreateFilterEditor(this, this, definition);
}

void CFiltersListDlg::ApplyToActiveImage(const CImageFilter& definition) {
  IImageFilterTarget* image = m_view ? m_view->GetActiveImage() : nullptr;
  if (!image || !definition.m_filter) return;
  const CWaitCursorScope wait;
  // The image gets its own clone, so further edits of the definition do not reach a filter already
  // applied.
  image->AddFilter(definition.m_filter->Clone());
  UpdateButtons();
  m_view->RefreshView();
}

void CFiltersListDlg::OnUndoLast() {
  IImageFilterTarget* image = m_view ? m_view->GetActiveImage() : nullptr;
  if (!image) return;
  const CWaitCursorScope wait;
  image->UndoLastFilter();
  UpdateButtons();
  m_view->RefreshView();
}

int CFiltersListDlg::SelectedIndex() const {
  const int row = m_list.GetNextItem(-1, win::LVNI_SELECTED);
  if (row < 0) return -1;
  // The index is checked against the list's current size, so an outdated row yields -1 instead of
  // an access past the end.
  const auto index = static_cast<std::size_t>(m_list.GetItemData(row));
  return index < m_filters->GetSize() ? static_cast<int>(index) : -1;
}

void CFiltersListDlg::SelectRow(int row) {
  // The second argument is the mask of the states to change; focus then moves to the list, and
  // FALSE asks for the whole row to be visible, not just a part.
  m_list.SetItemState(row, win::LVIS_SELECTED | win::LVIS_FOCUSED,
                      win::LVIS_SELECTED | win::LVIS_FOCUSED);
  m_list.SetFocus();
  m_list.EnsureVisible(row, win::FALSE);
}

// The index must be valid. The editor works directly on the list's entry through this reference,
// so the list must not gain or lose entries while the editor is open. Types without an editor are
// left alone.
void CFiltersListDlg::EditAt(int index) {
  CImageFilter& definition = m_filters->GetAt(static_cast<std::size_t>(index));
  std::unique_ptr<CFilterEditDlg> editor = CreateEditor(definition);
  if (!editor) return;
  if (editor->DoModal() == win::IDOK) {
    definition.m_changed = true;
    FillList();
  }
  // A cancelled editor restored the definition, which marks it changed too.
  UpdateButtons();
}

void CFiltersListDlg::OnEdit() {
  const int index = SelectedIndex();
  if (index >= 0) EditAt(index);
}

void CFiltersListDlg::OnClone() {
  const int index = SelectedIndex();
  if (index < 0) return;
  const CImageFilter& source = m_filters->GetAt(static_cast<std::size_t>(index));
  if (!source.m_filter) return;
  std::unique_ptr<CFilterModel> clone = source.m_filter->Clone();
  if (!clone) return;
  // The source refers to an entry of the same list. Its name is read before Add runs, and it is
  // not used afterwards, when the entries may have moved.
  m_filters->Add(CImageFilter(EditorText(kCopyOf) + source.m_name, std::move(clone)));
  FillList();
  UpdateButtons();
  const int last = m_list.GetItemCount() - 1;
  SelectRow(last);
  const int added = static_cast<int>(m_filters->GetSize()) - 1;
  // Set before the editor opens, so the copy counts as a change even if no editor exists for it.
  // Cancelling the editor does not remove the copy.
  m_filters->GetAt(static_cast<std::size_t>(added)).m_changed = true;
  EditAt(added);
  UpdateButtons();
}

void CFiltersListDlg::OnDelete() {
  const int index = SelectedIndex();
  if (index < 0) return;
  const std::wstring text = EditorText(kDeleteQuestion), caption = EditorText(kFiltersCaption);
  if (TransMessageBoxEx(m_hWnd, text.c_str(), caption.c_str(),
                        win::MB_YESNO | win::MB_ICONWARNING, 0) != kYes) {
    return;
  }
  m_filters->Remove(static_cast<std::size_t>(index));
  m_removed = true;
  // Entries behind the removed one move down, so their rows carry outdated indexes until this
  // refill: after removing index 1, the former entry 2 is entry 1.
  FillList();
  UpdateButtons();
}

void CFiltersListDlg::OnNew() {
  CNewFilterTypeDlg dialog(this);
  if (dialog.DoModal() == win::IDOK) {
    if (std::unique_ptr<CFilterModel> model = CreateFilter(dialog.m_type))
      m_filters->Add(CImageFilter(dialog.m_name, std::move(model)));
  }
  FillList();
  UpdateButtons();
  const int rows = m_list.GetItemCount();
  if (rows > 0) {
    // The selection must be set first, because OnEdit works on the selected row.
    SelectRow(rows - 1);
    OnEdit();
  }
}

void CFiltersListDlg::OnSaveAndExit() {
  if (!m_filters->Save()) {
    // The edits stay, and so does the dialog.
    const std::wstring text = EditorText(kSaveError), caption = EditorText(kFiltersCaption);
    TransMessageBoxEx(m_hWnd, text.c_str(), caption.c_str(), win::MB_ICONERROR, 0);
    return;
  }
  // Reached only after a successful save; after a failed one a removal still counts as unsaved.
  m_removed = false;
  EndDialog(win::IDOK);
}

bool CFiltersListDlg::IsModified() const { return m_removed || m_filters->IsModified(); }

// Asks only when there is something to lose. The active image is not touched here, so filters that
// Try added stay on it.
void CFiltersListDlg::OnCancel() {
  if (IsModified()) {
    const std::wstring text = EditorText(kDiscardQuestion), caption = EditorText(kModifiedCaption);
    if (TransMessageBoxEx(m_hWnd, text.c_str(), caption.c_str(),
                          win::MB_YESNO | win::MB_ICONWARNING, 0) != kYes) {
      return;
    }
  }
  EndDialog(win::IDCANCEL);
}
