/*
 * Lists the stored presets under a modality filter and edits the selected one in place, with a
 * filter page below either the automatic or the parameter page. Control runs through the list:
 * FillAndSelect selects a row, the list's change notice calls ShowSelectedPreset, and that loads
 * the preset, keeps a backup and shows its page. The pages change the preset object directly, so
 * Save writes that object to the store and Reset copies the backup over it. ConfirmLeave asks
 * about unsaved edits before the filter changes or the window closes, and closing also refreshes
 * the copies held by the layouts.
 */
#include "viewer/editors/gl_editor.h"

#include "platform/base/format.h"
#include "platform/ui/controls/controls.h"
#include "platform/ui/window.h"
#include "viewer/core/resource_scopes.h"
#include "viewer/core/trans_box.h"
#include "viewer/editors/filter_editors.h"
#include "viewer/editors/gl_auto_page.h"
#include "viewer/editors/gl_filter_page.h"
#include "viewer/editors/gl_params_page.h"
#include "viewer/editors/gl_preset_list.h"
#include "viewer/editors/wait_cursor.h"
#include "viewer/model/image_filter_list.h"
#include "viewer/model/palette.h"

namespace ui = plat::ui;
namespace win = plat::ui::win;
namespace ids = gl_editor;

namespace {

constexpr unsigned kNameColumn = 47331;
constexpr unsigned kUsedByColumn = 47332;
constexpr unsigned kLeaveQuestion = 47333;
constexpr unsigned kRemoveQuestion = 47334;
constexpr unsigned kWarning = 47335;
// The values Windows message boxes return for IDYES, IDNO and IDCANCEL.
constexpr int kYes = 6, kNo = 7, kCancel = 2;

// The radio button of a modality code (0 Auto ... 5 CR, 6 PT).
int RadioOf(int modality) { return modality == 6 ? ids::kPt : ids::kAuto + modality; }

}  // namespace

UI_IMPLEMENT_DYNAMIC(CGLEditor, CTransDialogEx)

const ui::MessageMap& CGLEditor::GetThisMessageMap() {
  // The modality buttons for codes 0 to 5 need consecutive ids starting at kAuto, since the code
  // is computed from the id; PT lies outside that range and has its own entry.
  static const auto map = ui::MessageMap::Of<CGLEditor, CTransDialogEx>({
      ui::OnCommand(ids::kNew, &CGLEditor::OnNew),
      ui::OnCommand(ids::kDelete, &CGLEditor::OnDelete),
      ui::OnCommand(ids::kSave, &CGLEditor::OnSave),
      ui::OnCommand(ids::kReset, &CGLEditor::OnReset),
      ui::OnCommandRange(ids::kAuto, ids::kAuto + 5, &CGLEditor::OnModalityButton),
      ui::OnCommandRange(ids::kPt, ids::kPt, &CGLEditor::OnModalityButton),
      ui::OnNotify(win::LVN_ITEMCHANGED, ids::kList, &CGLEditor::OnItemChanged),
  });
  return map;
}

// The page objects are made here, but their windows exist only after OnInitDialog.
CGLEditor::CGLEditor(IPresetStore* store, IGLLearningView* view, IColorTableNames* tables,
                     std::unique_ptr<CImageFilterList> filters)
    : CTransDialogEx(ids::kTemplate, nullptr),
      m_store(store),
      m_auto(std::make_unique<CGLEditAuto>(view)),
      m_params(std::make_unique<CGLEditParams>()),
      m_filter(std::make_unique<CGLEditFilterDlg>(tables, std::move(filters))) {
  EnsureEditorResources();
}

CGLEditor::~CGLEditor() = default;

win::BOOL CGLEditor::OnInitDialog() {
  CTransDialogEx::OnInitDialog();
  CenterWindow();
  // The pages need their windows before ReloadList below, because selecting the first row shows
  // and positions them straight away.
  m_auto->Create(CGLEditAuto::GetTemplateId(), this);
  m_params->Create(CGLEditParams::GetTemplateId(), this);
  m_filter->Create(CGLEditFilterDlg::GetTemplateId(), this);
  m_list.SubclassDlgItem(ids::kList, this);
  m_list.SetExtendedStyle(m_list.GetExtendedStyle() | win::LVS_EX_FULLROWSELECT);
  m_list.InsertColumn(0, EditorText(kNameColumn).c_str(), win::LVCFMT_LEFT, 210);
  m_list.InsertColumn(1, EditorText(kUsedByColumn).c_str(), win::LVCFMT_LEFT, 60);
  CheckModality(m_modalityFilter);
  ReloadList();
  return win::TRUE;
}

void CGLEditor::CheckModality(int modality) {
  for (int m = 0; m <= 6; ++m)
    ui::CheckDlgButton(m_hWnd, RadioOf(m), m == modality ? win::BST_CHECKED : win::BST_UNCHECKED);
}

// Entry values are read by position: 0 the name, 1 the modality, 2 the owner scope, which is taken
// over only if present and not empty. Without a store the list is empty.
void CGLEditor::ReloadList() {
  m_entries = m_store ? m_store->LoadList() : std::vector<SPresetEntry>();
  for (SPresetEntry& entry : m_entries) {
    if (entry.values.size() >= 3 && !entry.values[2].empty())
      entry.ownerScope = Config::ResourceScopeFromName(entry.values[2]);
  }
  FillAndSelect(0);
}

// Takes an index into m_entries, not a row, as the filter may leave entries out. If just entries 2
// and 5 are listed, they become rows 0 and 1 with item data 2 and 5, and entryIndex 5 selects row
// 1. An entry that is not listed makes row 0 the selection.
void CGLEditor::FillAndSelect(int entryIndex) {
  const CWaitCursorScope wait;
  HidePage();
  // Keeps OnItemChanged quiet while rows are removed and added; it is cleared before the selection
  // below, whose notice has to get through to load the preset.
  m_filling = true;
  m_list.DeleteAllItems();
  const bool web = m_store && m_store->IsWebLoadMode();
  int select = -1;
  for (std::size_t i = 0; i < m_entries.size(); ++i) {
    const SPresetEntry& entry = m_entries[i];
    const std::wstring modality = entry.values.size() > 1 ? entry.values[1] : std::wstring();
    if (!PresetListedUnder(m_modalityFilter, modality)) continue;
    const std::wstring name = entry.values.empty() ? std::wstring() : entry.values[0];
    const int row = m_list.InsertItem(m_list.GetItemCount(), name.c_str());
    m_list.SetItemData(row, static_cast<win::DWORD_PTR>(i));
    if (web) m_list.SetItemText(row, 1, Config::ResourceScopeName(entry.ownerScope).c_str());
    if (static_cast<int>(i) == entryIndex) select = row;
  }
  m_filling = false;
  if (m_list.GetItemCount() > 0) {
    m_list.SetItemState(select >= 0 ? select : 0, win::LVIS_SELECTED | win::LVIS_FOCUSED,
                        win::LVIS_SELECTED | win::LVIS_FOCUSED);
  } else {
    m_current = nullptr;
    m_params->ShowWindow(win::SW_HIDE);
    m_filter->ShowWindow(win::SW_HIDE);
  }
}

void CGLEditor::OnItemChanged(win::NMHDR* header, win::LRESULT* result) {
  if (result) *result = 0;
  const auto* change = reinterpret_cast<const win::NMLISTVIEW*>(header);
  if (m_filling || !change || change->iItem < 0) return;
  // Reacts to a row becoming selected; notices about focus alone or about deselection pass by.
  if ((change->uNewState & win::LVIS_SELECTED) && !(change->uOldState & win::LVIS_SELECTED))
    ShowSelectedPreset();
}

void CGLEditor::ShowSelectedPreset() {
  const int row = m_list.GetNextItem(-1, win::LVNI_SELECTED);
  if (row < 0) return;
  const auto index = static_cast<std::size_t>(m_list.GetItemData(row));
  if (index >= m_entries.size()) return;
  SPresetEntry& entry = m_entries[index];
  // Presets are loaded on first selection and then kept in the entry, which shares ownership of
  // the object m_current points to.
  if (!entry.preset && m_store) entry.preset = m_store->LoadPreset(entry.key);
  if (!entry.preset) return;
  m_current = entry.preset.get();
  // The state OnReset goes back to, copied before the pages can change anything.
  m_backup = std::make_unique<SPalette>(*m_current);
  ShowPage();
}

// HidePage has to come first, as it still needs the old m_page. The page gets its preset before it
// is shown, because the automatic page broadcasts its region of interest on becoming visible.
void CGLEditor::ShowPage() {
  if (!m_current) return;
  HidePage();
  m_page = m_current->modality == 0 ? 1 : 2;
  m_filter->SetPreset(m_current);
  ui::Rect area;
  if (ui::Window* group = GetDlgItem(ids::kPageArea)) {
    group->GetWindowRect(&area);
    ScreenToClient(&area);
  }
  ui::Window* page = m_page == 1 ? static_cast<ui::Window*>(m_auto.get()) : m_params.get();
  if (m_page == 1) {
    m_auto->SetPreset(m_current);
  } else {
    m_params->SetPreset(m_current);
  }
  ui::Rect own, filter;
  page->GetWindowRect(&own);
  m_filter->GetWindowRect(&filter);
  // The filter page sits directly below the main page: with the area at left 200, top 40 and a
  // page 300 high, the page goes to 203, 43 and the filter page to 203, 343.
  page->MoveWindow(area.left + 3, area.top + 3, own.Width(), own.Height());
  m_filter->MoveWindow(area.left + 3, area.top + 3 + own.Height(), filter.Width(), filter.Height());
  page->ShowWindow(win::SW_SHOW);
  m_filter->ShowWindow(win::SW_SHOW);
  m_filter->FillLists();
}

// Closes the page logically even where its window stays visible. The edited mark is cleared too,
// so a ConfirmLeave called afterwards has nothing to ask.
void CGLEditor::HidePage() {
  if (m_page == 0) return;
  // The page of the current modality filter stays.
  const int keep = m_modalityFilter == 0 ? 1 : 2;
  if (m_page != keep) (m_page == 1 ? static_cast<ui::Window*>(m_auto.get()) : m_params.get())->ShowWindow(win::SW_HIDE);
  MarkCurrentPageSaved();
  m_page = 0;
}

bool CGLEditor::CurrentPageSaved() const {
  if (m_page == 1) return m_auto->IsSaved();
  if (m_page == 2) return m_params->IsSaved();
  return true;
}

void CGLEditor::MarkCurrentPageSaved() {
  if (m_page == 1) m_auto->MarkSaved();
  if (m_page == 2) m_params->MarkSaved();
}

// Returns false on Cancel alone, and the caller must then stay where it is. Yes saves and No
// restores the backup before the caller goes on.
bool CGLEditor::ConfirmLeave() {
  if (m_page == 0 || CurrentPageSaved()) return true;
  const std::wstring text = EditorText(kLeaveQuestion);
  const int answer = TransAfxMessageBox(text.c_str(), win::MB_YESNOCANCEL, 0, 1);
  if (answer == kCancel) return false;
  if (answer == kYes) OnSave();
  if (answer == kNo) OnReset();
  return true;
}

void CGLEditor::OnModalityButton(win::UINT id) {
  OnModality(id == static_cast<win::UINT>(ids::kPt) ? 6 : static_cast<int>(id) - ids::kAuto);
}

void CGLEditor::OnModality(int modality) {
  if (!ConfirmLeave()) {
    // The click has already moved the check mark, so it is put back on the filter still in force.
    CheckModality(m_modalityFilter);
    return;
  }
  // Set before FillAndSelect, which uses it to choose the rows and, through HidePage, the page
  // that stays.
  m_modalityFilter = modality;
  CheckModality(modality);
  FillAndSelect(0);
}

void CGLEditor::OnNew() {
  auto preset = std::make_shared<SPalette>();
  MakeNewPreset(m_modalityFilter, 0, *preset);
  if (!m_store || !m_store->AskNewResourceName(*preset)) return;
  int index = -1;
  for (std::size_t i = 0; i < m_entries.size(); ++i) {
    // An identity already in the list selects that entry instead of adding a second one.
    if (m_entries[i].key == *preset->GetIdentity()) index = static_cast<int>(i);
  }
  if (index < 0) {
    SPresetEntry entry;
    entry.key = *preset->GetIdentity();
    entry.values = {preset->GetName(), PresetModalityText(preset->modality), L""};
    // With the object already in the entry, selecting the row does not ask the store for a preset
    // that has not been saved yet.
    entry.preset = preset;
    m_entries.push_back(std::move(entry));
    index = static_cast<int>(m_entries.size()) - 1;
  }
  FillAndSelect(index);
  // FillAndSelect has set m_current through the selection notice by now.
  if (m_current) m_store->SavePreset(*m_current);
  MarkCurrentPageSaved();
}

void CGLEditor::OnDelete() {
  const int row = m_list.GetNextItem(-1, win::LVNI_SELECTED);
  if (row < 0) return;
  const auto index = static_cast<std::size_t>(m_list.GetItemData(row));
  if (index >= m_entries.size() || !m_entries[index].preset) return;
  const std::wstring text =
      plat::Format(EditorText(kRemoveQuestion).c_str(), m_entries[index].preset->GetName().c_str());
  const std::wstring caption = EditorText(kWarning);
  if (TransMessageBoxEx(m_hWnd, text.c_str(), caption.c_str(), win::MB_YESNO | win::MB_ICONWARNING,
                        0) != kYes)
    return;
  // In the local resource folder too, so that the reload does not list it again.
  if (m_store) m_store->DeletePreset(m_entries[index].key);
  // Cleared before ReloadList replaces the entries, which may release the preset m_current points
  // to.
  m_current = nullptr;
  m_page = 0;
  ReloadList();
}

void CGLEditor::OnSave() {
  if (!m_current || !m_store) return;
  m_store->SavePreset(*m_current);
  MarkCurrentPageSaved();
}

// Copies into the existing object, so the list entry and the pages keep pointing to the same
// preset; ShowPage then refills the controls and leaves the page marked saved.
void CGLEditor::OnReset() {
  if (!m_current || !m_backup) return;
  *m_current = *m_backup;
  ShowPage();
}

// Gives layout copies the contents the store loads for the same identity, not the object being
// edited in the list. Null copies and those with an empty name are skipped, and the search stops
// at the first match, so an entry updates at most one copy.
void CGLEditor::RefreshLayoutPresets() {
  if (!m_host || !m_store) return;
  const std::vector<SPalette*> copies = m_host->GetLayoutPresets();
  for (const SPresetEntry& entry : m_entries) {
    for (SPalette* copy : copies) {
      if (!copy || copy->GetIdentity()->escapedName.empty() || !(*copy->GetIdentity() == entry.key))
        continue;
      if (std::shared_ptr<SPalette> stored = m_store->LoadPreset(entry.key)) {
        // The index is the copy's own and would be overwritten by the assignment.
        const int index = copy->standardIndex;
        *copy = *stored;
        copy->standardIndex = index;
      }
      break;
    }
  }
}

// The question comes first, so that a Yes has saved the preset before the layout copies are
// reloaded from the store. The window is destroyed last, after the host has been told.
void CGLEditor::OnCancel() {
  if (!ConfirmLeave()) return;
  RefreshLayoutPresets();
  m_closed = true;
  if (m_host) m_host->OnEditorClosed();
  DestroyWindow();
}
