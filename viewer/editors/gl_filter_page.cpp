/*
 * Fills the filter and colour table boxes from a preset and writes the user's choices straight
 * into that preset, with no working copy between. OnInitDialog loads the filter definitions and
 * then runs FillLists; after that the click and selection handlers change the preset. Entry 0 of
 * either box stands for "no own choice", and entry n of the filter box is definition n - 1, so
 * FillLists and OnFilterChosen must keep the same order. Without a preset the boxes are still
 * filled, but choices are dropped.
 */
#include "viewer/editors/gl_filter_page.h"

#include "platform/base/text.h"
#include "platform/ui/controls/controls.h"
#include "platform/ui/window.h"
#include "viewer/editors/filter_editors.h"
#include "viewer/model/image_filter_list.h"
#include "viewer/model/palette.h"

namespace ui = plat::ui;
namespace win = plat::ui::win;
namespace ids = gl_filter_page;

namespace {

constexpr unsigned kNone = 47326;
constexpr unsigned kDefault = 47327;

// A missing box gives -1, the same value CB_GETCURSEL returns when nothing is selected, so the
// callers' test for entry <= 0 covers both cases.
int Selection(ui::Window* combo) {
  return combo ? static_cast<int>(combo->SendMessage(win::CB_GETCURSEL)) : -1;
}

std::wstring EntryText(ui::Window* combo, int index) {
  const int length = static_cast<int>(
      combo->SendMessage(win::CB_GETLBTEXTLEN, static_cast<win::WPARAM>(index)));
  // CB_ERR, the answer for an invalid index, is negative and must be caught before the length is
  // used as a size.
  if (length < 0) return std::wstring();
  // The reported length leaves out the terminator, but CB_GETLBTEXT writes one. A three-letter
  // name therefore needs four characters here, and the resize below cuts the string back to three.
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  combo->SendMessage(win::CB_GETLBTEXT, static_cast<win::WPARAM>(index),
                     reinterpret_cast<win::LPARAM>(text.data()));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

}  // namespace

UI_IMPLEMENT_DYNAMIC(CGLEditFilterDlg, CTransDialogEx)

const ui::MessageMap& CGLEditFilterDlg::GetThisMessageMap() {
  static const auto map = ui::MessageMap::Of<CGLEditFilterDlg, CTransDialogEx>({
      ui::OnControl(win::BN_CLICKED, ids::kSharpen, &CGLEditFilterDlg::OnSharpen),
      ui::OnControl(win::BN_CLICKED, ids::kCustomFilter, &CGLEditFilterDlg::OnCustomFilter),
      ui::OnControl(win::CBN_SELENDOK, ids::kFilter, &CGLEditFilterDlg::OnFilterChosen),
      ui::OnControl(win::CBN_SELENDOK, ids::kColorTable, &CGLEditFilterDlg::OnColorTableChosen),
  });
  return map;
}

CGLEditFilterDlg::CGLEditFilterDlg(IColorTableNames* tables, std::unique_ptr<CImageFilterList> list)
    : CTransDialogEx(ids::kTemplate, nullptr),
      m_tables(tables),
      m_filters(list ? std::move(list) : std::make_unique<CImageFilterList>()) {
  EnsureEditorResources();
}

CGLEditFilterDlg::~CGLEditFilterDlg() = default;

// Stores the pointer only. The preset must stay alive while it is set here, and the controls of an
// existing page follow it only at the next FillLists.
void CGLEditFilterDlg::SetPreset(SPalette* preset) { m_preset = preset; }

win::BOOL CGLEditFilterDlg::OnInitDialog() {
  CTransDialogEx::OnInitDialog();
  // The definitions must be loaded before FillLists, which builds the filter box from them.
  m_filters->Load();
  FillLists();
  return win::TRUE;
}

void CGLEditFilterDlg::FillLists() {
  ui::Window* filter = GetDlgItem(ids::kFilter);
  ui::Window* tables = GetDlgItem(ids::kColorTable);
  if (!filter || !tables) return;
  // 1. The definitions after "None"; the last whose model equals the preset's is selected.
  filter->SendMessage(win::CB_RESETCONTENT);
  const std::wstring none = EditorText(kNone);
  filter->SendMessage(win::CB_ADDSTRING, 0, reinterpret_cast<win::LPARAM>(none.c_str()));
  int selected = 0;
  const CFilterModel* own = m_preset ? m_preset->filter.filter.get() : nullptr;
  for (std::size_t i = 0; i < m_filters->GetSize(); ++i) {
    const CImageFilter& definition = m_filters->GetAt(i);
    filter->SendMessage(win::CB_ADDSTRING, 0,
                        reinterpret_cast<win::LPARAM>(definition.m_name.c_str()));
    // Compares the filter models, not the names, so a renamed definition is still found. The + 1
    // skips "None": definition 2 becomes entry 3. Without a match "None" is shown, but the
    // preset's own filter is left as it is.
    if (own && definition.m_filter && definition.m_filter->IsEqual(*own))
      selected = static_cast<int>(i) + 1;
  }
  filter->SendMessage(win::CB_SETCURSEL, static_cast<win::WPARAM>(selected));
  // 2. Sharpen or a custom filter.
  const bool sharpen = m_preset && m_preset->sharpen;
  ui::CheckDlgButton(m_hWnd, ids::kSharpen, sharpen ? win::BST_CHECKED : win::BST_UNCHECKED);
  // The two buttons are set as opposites. Without a preset the custom filter is checked and the
  // filter box stays enabled.
  ui::CheckDlgButton(m_hWnd, ids::kCustomFilter, sharpen ? win::BST_UNCHECKED : win::BST_CHECKED);
  filter->EnableWindow(!sharpen);
  // 3. The colour tables after "Default"; the one named as the preset's (any case) is selected.
  tables->SendMessage(win::CB_RESETCONTENT);
  const std::wstring byDefault = EditorText(kDefault);
  tables->SendMessage(win::CB_ADDSTRING, 0, reinterpret_cast<win::LPARAM>(byDefault.c_str()));
  int table = 0;
  const std::vector<std::wstring> names = m_tables ? m_tables->GetColorTableNames()
                                                   : std::vector<std::wstring>();
  for (std::size_t i = 0; i < names.size(); ++i) {
    tables->SendMessage(win::CB_ADDSTRING, 0, reinterpret_cast<win::LPARAM>(names[i].c_str()));
    // The test for table == 0 keeps the first match, unlike the filter search above. A name that
    // is not in the list leaves "Default" selected without clearing the name in the preset.
    if (table == 0 && m_preset && !m_preset->colorTable.name.empty() &&
        plat::EqualNoCase(names[i], m_preset->colorTable.name))
      table = static_cast<int>(i) + 1;
  }
  tables->SendMessage(win::CB_SETCURSEL, static_cast<win::WPARAM>(table));
}

// Only the flag changes; the preset keeps its filter name and model, so going back to the custom
// filter finds the earlier choice again.
void CGLEditFilterDlg::OnSharpen() {
  if (m_preset) m_preset->sharpen = true;
  if (ui::Window* filter = GetDlgItem(ids::kFilter)) filter->EnableWindow(win::FALSE);
}

void CGLEditFilterDlg::OnCustomFilter() {
  if (ui::Window* filter = GetDlgItem(ids::kFilter)) filter->EnableWindow(win::TRUE);
  if (m_preset) m_preset->sharpen = false;
}

void CGLEditFilterDlg::OnFilterChosen() {
  if (!m_preset) return;
  const int entry = Selection(GetDlgItem(ids::kFilter));
  // "None", no selection and an entry past the definitions all clear both the name and the model,
  // so that neither is left without the other.
  if (entry <= 0 || static_cast<std::size_t>(entry) > m_filters->GetSize()) {
    m_preset->filter.filter.reset();
    m_preset->filter.name.clear();
    return;
  }
  const CImageFilter& definition = m_filters->GetAt(static_cast<std::size_t>(entry - 1));
  m_preset->filter.name = definition.m_name;
  // The preset gets its own clone, so it does not share a model object with the definition list. A
  // definition without a model gives the preset its name and a null model.
  m_preset->filter.filter = definition.m_filter ? definition.m_filter->Clone() : nullptr;
}

void CGLEditFilterDlg::OnColorTableChosen() {
  if (!m_preset) return;
  ui::Window* tables = GetDlgItem(ids::kColorTable);
  const int entry = Selection(tables);
  if (entry <= 0) {
    m_preset->colorTable.name.clear();
    return;
  }
  // The table is stored by name, taken from the box itself, so the name list need not be fetched
  // again.
  m_preset->colorTable.name = EntryText(tables, entry);
}
