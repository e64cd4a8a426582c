/*
 * Shows the protocol rows in a three-column list and hands the chosen protocol's index to the
 * layout. OnInitDialog fills the list once from the data given to the constructor. After that a
 * selection change leads to UpdateApply, which enables or disables the button, and OnOK reads the
 * index stored with the selected item.
 */
#include "viewer/commands/dlg_apply_hp.h"

#include "platform/ui/window.h"
#include "viewer/core/trans_engine.h"

namespace ui = plat::ui;
namespace win = plat::ui::win;
namespace ids = apply_hp_dlg;

const unsigned char* ViewerCommandsResourcePack(std::size_t* size);

namespace {

constexpr unsigned kNameColumn = 4030;
constexpr unsigned kStudiesColumn = 4031;
constexpr unsigned kModalitiesColumn = 4032;

std::wstring Text(unsigned id) {
  // The static initialiser makes the call once, on the first text asked for; referring to the
  // function makes the linker pull in the object that defines it.
  static const bool linked = (ViewerCommandsResourcePack(nullptr), true);
  (void)linked;
  return CTransEngine::GetInstance()->LoadString(id);
}

}  // namespace

UI_IMPLEMENT_DYNAMIC(CDlgApplyHP, CTransDialogEx)

const ui::MessageMap& CDlgApplyHP::GetThisMessageMap() {
  static const auto map = ui::MessageMap::Of<CDlgApplyHP, CTransDialogEx>({
      ui::OnNotify(win::LVN_ITEMCHANGED, ids::kList, &CDlgApplyHP::OnItemChanged),
  });
  return map;
}

// The dialog keeps its own protocol list and name function; the layout is a plain pointer that it
// does not delete and that may be null.
CDlgApplyHP::CDlgApplyHP(ui::Window* parent, std::vector<SHangingProtocolSummary> protocols,
                         ModalityNameFunc modalityName, IApplyHangingProtocol* layout)
    : CTransDialogEx(ids::kTemplate, parent),
      m_protocols(std::move(protocols)),
      m_modalityName(std::move(modalityName)),
      m_layout(layout) {}

win::BOOL CDlgApplyHP::OnInitDialog() {
  CTransDialogEx::OnInitDialog();
  // The list must be attached to its control before the calls below, which work on its window.
  m_list.SubclassDlgItem(ids::kList, this);
  ui::Rect client;
  m_list.GetClientRect(&client);
  const int width = client.Width();
  // The widths share the client area as 90:10:30 of 130, so 650 pixels give 450, 50 and 150.
  // Rounding down keeps the sum within the client width.
  m_list.InsertColumn(0, Text(kNameColumn).c_str(), win::LVCFMT_LEFT, width * 90 / 130);
  m_list.InsertColumn(1, Text(kStudiesColumn).c_str(), win::LVCFMT_LEFT, width * 10 / 130);
  m_list.InsertColumn(2, Text(kModalitiesColumn).c_str(), win::LVCFMT_LEFT, width * 30 / 130);
  m_list.SetExtendedStyle(m_list.GetExtendedStyle() | win::LVS_EX_FULLROWSELECT);
  for (const SApplyHpRow& row : BuildApplyHpRows(m_protocols, m_modalityName)) {
    const int item = m_list.InsertItem(m_list.GetItemCount(), row.name.c_str());
    // Sorting separates the item's position from the protocol's index, so the index travels with
    // the item.
    m_list.SetItemData(item, static_cast<win::DWORD_PTR>(row.protocolIndex));
    m_list.SetItemText(item, 1, row.studies.c_str());
    m_list.SetItemText(item, 2, row.modalities.c_str());
  }
  UpdateApply();
  return win::TRUE;
}

void CDlgApplyHP::UpdateApply() {
  if (ui::Window* apply = GetDlgItem(win::IDOK))
    apply->EnableWindow(m_list.GetSelectedCount() > 0 ? win::TRUE : win::FALSE);
}

void CDlgApplyHP::OnItemChanged(win::NMHDR*, win::LRESULT* result) {
  if (result) *result = 0;
  UpdateApply();
}

void CDlgApplyHP::OnOK() {
  const int selected = m_list.GetNextItem(-1, win::LVNI_SELECTED);
  // Without a selection the dialog stays open and nothing is applied.
  if (selected < 0) return;
  const int index = static_cast<int>(m_list.GetItemData(selected));
  // The layout's current count is checked because the dialog works on its own copy of the list.
  if (m_layout && index >= 0 && index < m_layout->GetProtocolCount()) m_layout->ApplyProtocol(index);
  EndDialog(win::IDOK);
}
