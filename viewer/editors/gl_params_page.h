// The parameters page of the window/level preset editor (template 137): the preset's named
// parameters (centre and width, low and high, minimum and maximum, or the automatic window's
// head and tail values) in a list, the selected row's value edited in place (child dialog 152).
#pragma once

#include <memory>

#include "platform/ui/controls/wrappers.h"
#include "viewer/core/trans_dialog.h"
#include "viewer/editors/gl_working_copy.h"

class SPalette;
class CGLEditParams;

namespace gl_params_page {
inline constexpr unsigned kTemplate = 137;
inline constexpr unsigned kEditTemplate = 152;
inline constexpr int kName = 1014;
inline constexpr int kList = 1004;
inline constexpr int kValue = 1001;
}  // namespace gl_params_page

// The in-place editor of one row's value.
class CEditDlg : public CTransDialogEx {
  UI_DECLARE_DYNAMIC(CEditDlg)
  UI_DECLARE_MESSAGE_MAP()
 public:
  explicit CEditDlg(CGLEditParams& page);
  void SetRow(int row) { m_row = row; }
  int GetRow() const { return m_row; }
  void OnChange();
  void OnSize(plat::ui::win::UINT type, int cx, int cy);
  // Puts a text into the field without its change notice.
  void ShowText(const std::wstring& text);

 private:
  CGLEditParams& m_page;
  int m_row = -1;
  bool m_filling = false;
};

class CGLEditParams : public CTransDialogEx {
  UI_DECLARE_DYNAMIC(CGLEditParams)
  UI_DECLARE_MESSAGE_MAP()
 public:
  CGLEditParams();
  ~CGLEditParams() override;

  static unsigned GetTemplateId() { return gl_params_page::kTemplate; }
  void SetPreset(SPalette* preset);
  void StorePreset(bool edited);

  plat::ui::win::BOOL OnInitDialog() override;
  void LoadControls();
  // Moves the in-place editor over the value of the selected row and shows it there.
  void PlaceEditor();
  void OnItemChanged(plat::ui::win::NMHDR* header, plat::ui::win::LRESULT* result);
  // The row's value text into the list.
  void ShowRowValue(int row);

  bool IsSaved() const { return m_saved; }
  void MarkSaved() { m_saved = true; }
  CGLWorkingCopy& GetWorkingCopy() { return m_working; }
  CEditDlg& GetEditor() { return *m_editor; }
  plat::ui::ListCtrl& GetList() { return m_list; }

 private:
  SPalette* m_preset = nullptr;
  CGLWorkingCopy m_working;
  bool m_saved = false;
  plat::ui::ListCtrl m_list;
  std::unique_ptr<CEditDlg> m_editor;
};
