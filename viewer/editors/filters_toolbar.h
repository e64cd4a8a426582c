// The docking pane "filter toolbar": the site-wide filter definitions in a drop-down list,
// applied to the visible or selected images of a study view, cloned from one image onto
// others, undone, and on Cancel the filters of the whole series as they were when it opened.
#pragma once

#include <memory>
#include <vector>

#include "viewer/core/trans_bars.h"
#include "viewer/imaging/filter_list.h"

class CImageFilter;
class CImageFilterList;
class IFilterDocument;

namespace filters_toolbar {
inline constexpr unsigned kTemplate = 1810;
inline constexpr int kApply = 1216;
inline constexpr int kUndoLast = 1066;
inline constexpr int kUndoAll = 2037;
inline constexpr int kReset = 1222;
inline constexpr int kDone = 1225;
inline constexpr int kClone = 1245;
inline constexpr int kApplyToAll = 1246;
inline constexpr int kApplyToSelected = 1247;
inline constexpr int kCancel = 1248;
inline constexpr int kFilters = 1281;
inline constexpr unsigned kStyle = 0x50004100;
}  // namespace filters_toolbar

class CFiltersToolBar : public CTransPaneDialog {
  UI_DECLARE_DYNAMIC(CFiltersToolBar)
  UI_DECLARE_MESSAGE_MAP()
 public:
  // The definitions are loaded each time the pane's window is created (a CImageFilterList
  // unless one is given).
  explicit CFiltersToolBar(std::unique_ptr<CImageFilterList> list = nullptr);
  ~CFiltersToolBar() override;

  // Creates the pane window from template 1810 ("filter toolbar") in the child frame.
  bool Create(plat::ui::Window* childFrame, IFilterDocument* document, plat::ui::win::UINT id);

  void RefreshTargets();
  void UpdateFilterState();

  void ApplyToTargets();
  void UndoLastOnTargets();
  void UndoAllOnTargets();
  void ResetAll();
  void CloneToTargets();
  void ApplyToAll();
  void ApplyToSelected();
  // True when every image's filters equal its snapshot, or the user agrees to discard them.
  bool ConfirmDiscard();
  // Gives every image its filters of the snapshot back.
  void RestoreSnapshot();

  // Enabling of the buttons.
  bool CanUndoLast() const { return m_canUndoLast; }
  bool TargetsHaveFilters() const { return m_targetsHaveFilters; }
  bool AnyImageHasFilters() const { return m_anyImageHasFilters; }
  bool HasSelection() const;
  bool CanClone() const { return m_cloneSource >= 0 && m_cloneSource != m_currentTarget; }

  const std::vector<int>& GetTargets() const { return m_targets; }
  int GetCurrentTarget() const { return m_currentTarget; }
  int GetCloneSource() const { return m_cloneSource; }
  bool IsFromSelection() const { return m_fromSelection; }
  CImageFilterList& GetFilters() { return *m_filters; }

 protected:
  plat::ui::win::LRESULT OnInitPane(plat::ui::win::WPARAM wParam, plat::ui::win::LPARAM lParam);

 private:
  // The definition selected in the drop-down list; null when none is.
  const CImageFilter* SelectedDefinition() const;
  void SetButtonText(int id, unsigned textId);
  // Clones of the clone source's filters given to the images, or the selected definition added.
  void ApplyToImages(const std::vector<int>& images);

  IFilterDocument* m_document = nullptr;
  std::unique_ptr<CImageFilterList> m_filters;
  std::vector<CFilterList> m_snapshot;
  std::vector<int> m_targets;  // image indexes, -1 for empty positions
  int m_currentTarget = -1;
  int m_cloneSource = -1;
  bool m_fromSelection = false;
  bool m_canUndoLast = false;
  bool m_targetsHaveFilters = false;
  bool m_anyImageHasFilters = false;
};
