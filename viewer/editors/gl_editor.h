// The "Window Level Settings Editor": the stored window/level presets of one modality at a time,
// the selected one on the automatic or the parameters page with the filter page below, and New,
// Delete, Save and Reset.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/controls/wrappers.h"
#include "viewer/core/serializable_resource.h"
#include "viewer/core/trans_dialog.h"

class SPalette;
class CGLEditAuto;
class CGLEditParams;
class CGLEditFilterDlg;
class IGLLearningView;
class IColorTableNames;
class CImageFilterList;

// One stored preset of the list: its key, the listed values "Name", "Modality" and
// "ProfileType", its owner scope and, once loaded, the preset.
struct SPresetEntry {
  Config::SResourceId key;
  std::vector<std::wstring> values;
  int ownerScope = 5;
  std::shared_ptr<SPalette> preset;
};

// The stored presets (resources of type 9) as the editor reaches them.
class IPresetStore {
 public:
  virtual std::vector<SPresetEntry> LoadList() = 0;
  // Null when the preset cannot be read.
  virtual std::shared_ptr<SPalette> LoadPreset(const Config::SResourceId& key) = 0;
  virtual bool SavePreset(SPalette& preset) = 0;
  // Asks for the name and owner of a new preset and gives it that key; false when declined.
  virtual bool AskNewResourceName(SPalette& preset) = 0;
  // Removes the stored preset (on the server, or its file in the local resource folder).
  virtual bool DeletePreset(const Config::SResourceId& key) = 0;
  virtual bool IsWebLoadMode() const = 0;

 protected:
  ~IPresetStore() = default;
};

// The presets the application's layout data holds (the viewer's copies), in its order, and
// who hears that the editor closed.
class IGLEditorHost {
 public:
  virtual std::vector<SPalette*> GetLayoutPresets() = 0;
  virtual void OnEditorClosed() = 0;

 protected:
  ~IGLEditorHost() = default;
};

namespace gl_editor {
inline constexpr unsigned kTemplate = 131;
inline constexpr int kReset = 1010;
inline constexpr int kSaveAs = 1129;
inline constexpr int kDelete = 1141;
inline constexpr int kNew = 1142;
inline constexpr int kPageArea = 1143;
inline constexpr int kAuto = 1144;  // then CT 1145, MR 1146, NM 1147, US 1148, CR 1149
inline constexpr int kPt = 2039;
inline constexpr int kList = 1150;
inline constexpr int kSave = 2037;
}  // namespace gl_editor

class CGLEditor : public CTransDialogEx {
  UI_DECLARE_DYNAMIC(CGLEditor)
  UI_DECLARE_MESSAGE_MAP()
 public:
  CGLEditor(IPresetStore* store, IGLLearningView* view, IColorTableNames* tables,
            std::unique_ptr<CImageFilterList> filters = nullptr);
  ~CGLEditor() override;

  plat::ui::win::BOOL OnInitDialog() override;
  void OnCancel() override;

  void ReloadList();
  void FillAndSelect(int entry);
  // Asks about unsaved changes of the current page: false when the user cancels.
  bool ConfirmLeave();
  void OnModality(int modality);
  void OnNew();
  void OnDelete();
  void OnSave();
  void OnReset();

  int GetModalityFilter() const { return m_modalityFilter; }
  SPalette* GetCurrentPreset() const { return m_current; }
  std::vector<SPresetEntry>& GetEntries() { return m_entries; }
  plat::ui::ListCtrl& GetList() { return m_list; }
  CGLEditAuto& GetAutoPage() { return *m_auto; }
  CGLEditParams& GetParamsPage() { return *m_params; }
  bool IsClosed() const { return m_closed; }
  void SetHost(IGLEditorHost* host) { m_host = host; }
  // For every entry, the first of the layout data's presets with a resource name and the
  // entry's key is read again from the store, keeping its own preset index.
  void RefreshLayoutPresets();

 private:
  void OnItemChanged(plat::ui::win::NMHDR* header, plat::ui::win::LRESULT* result);
  void OnModalityButton(plat::ui::win::UINT id);
  void ShowSelectedPreset();
  void ShowPage();
  void HidePage();
  bool CurrentPageSaved() const;
  void MarkCurrentPageSaved();
  void CheckModality(int modality);

  IPresetStore* m_store;
  IGLEditorHost* m_host = nullptr;
  std::vector<SPresetEntry> m_entries;
  int m_modalityFilter = 0;
  SPalette* m_current = nullptr;
  std::unique_ptr<SPalette> m_backup;
  std::unique_ptr<CGLEditAuto> m_auto;
  std::unique_ptr<CGLEditParams> m_params;
  std::unique_ptr<CGLEditFilterDlg> m_filter;
  int m_page = 0;  // 0 none, 1 automatic, 2 parameters
  plat::ui::ListCtrl m_list;
  bool m_filling = false;
  bool m_closed = false;
};
