// The dialog "Filters List": the site-wide filter definitions created, cloned, edited, deleted
// and saved; the parent of the filter editors, whose Try it applies to the view's active image.
#pragma once

#include <memory>

#include "platform/ui/controls/wrappers.h"
#include "viewer/editors/filter_editors.h"

class CImageFilterList;
class IFilterView;

namespace filters_list_dlg {
inline constexpr unsigned kTemplate = 254;
inline constexpr int kList = 1073;
inline constexpr int kEdit = 1063;
inline constexpr int kNew = 1110;
inline constexpr int kDelete = 1111;
inline constexpr int kClone = 1245;
inline constexpr int kSaveAndExit = 1223;
inline constexpr int kApply = 1216;
inline constexpr int kUndoLast = 1066;
inline constexpr int kUndoAll = 1222;
inline constexpr int kDone = 1225;
}  // namespace filters_list_dlg

class CFiltersListDlg : public CTransDialogEx, public IFilterEditorHost {
  UI_DECLARE_DYNAMIC(CFiltersListDlg)
  UI_DECLARE_MESSAGE_MAP()
 public:
  // The list is loaded when the dialog opens (a CImageFilterList unless one is given).
  CFiltersListDlg(plat::ui::Window* parent, IFilterView* view,
                  std::unique_ptr<CImageFilterList> list = nullptr);
  ~CFiltersListDlg() override;

  void SetEditMode(bool edit) { m_editMode = edit; }
  bool IsEditMode() const { return m_editMode; }

  plat::ui::win::BOOL OnInitDialog() override;
  void OnCancel() override;

  void FillList();
  void UpdateButtons();
  // The editor of a definition (none for types without one).
  std::unique_ptr<CFilterEditDlg> CreateEditor(CImageFilter& definition);

  // IFilterEditorHost
  void ApplyToActiveImage(const CImageFilter& definition) override;
  void OnUndoLast() override;

  void OnEdit();
  void OnClone();
  void OnDelete();
  void OnNew();
  void OnSaveAndExit();

  // Changed since the list was loaded or saved: an entry changed or one removed (removing the
  // last entry moves none, so the list's own marks would not tell).
  bool IsModified() const;
  CImageFilterList& GetFilters() { return *m_filters; }
  plat::ui::ListCtrl& GetListCtrl() { return m_list; }

 private:
  // The index of the first selected row's definition, -1 when none is selected.
  int SelectedIndex() const;
  void EditAt(int index);
  void SelectRow(int row);

  IFilterView* m_view;
  std::unique_ptr<CImageFilterList> m_filters;
  plat::ui::ListCtrl m_list;
  bool m_editMode = false;
  bool m_removed = false;
};
