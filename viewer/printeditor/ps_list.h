// What the presentation-state list dialog does with its rows: the "H" marks and their change
// counter, the buttons' states, Save (hide and show on the server), Delete (and the hiding of
// a GSPS twin) and the export rule. A row reaches its presentation state through
// `IPSListEntry`, the narrow face of the study part and its study that the list needs.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct IPSListEntry {
  virtual ~IPSListEntry() = default;
  // 0 the viewer's own presentation state, 3 one stored as a DICOM GSPS object.
  virtual int GetDataFormat() const = 0;
  virtual bool HasStudy() const = 0;
  // Registered among the live study parts.
  virtual bool IsAlive() const = 0;
  // Study, label, creator and time; empty when the state has no valid key.
  virtual std::wstring GetSortKey() const = 0;
  virtual bool IsHidden() const = 0;
  // The user may hide or show it (PrState_Hide, a server object id, may be modified).
  virtual bool CanToggleHidden() const = 0;
  virtual bool MayExport() const = 0;  // the user's PrState_Export
  virtual bool HideOnServer(bool hide) = 0;
  virtual bool DeleteOnServer() = 0;
  // The study forgets the state after its deletion.
  virtual void DropFromStudy() = 0;
  // The columns' texts and the envelope's current state.
  virtual std::wstring GetStudyDateTime() const { return {}; }
  virtual std::wstring GetLabel() const { return {}; }
  virtual std::wstring GetShortLabel() const { return {}; }
  virtual std::wstring GetCreator() const { return {}; }
  virtual bool IsCurrent() const { return false; }
  // Applies the state to its study.
  virtual void Apply() {}
  // Takes a label and description before an export of a state without a label.
  virtual void SetLabel(const std::wstring& label, const std::wstring& description) {
    (void)label;
    (void)description;
  }
  // Records the study's display and saves the state as a DICOM object; the error text on failure.
  virtual bool ExportGsps(std::wstring* error) {
    (void)error;
    return false;
  }
};

using PSListProvider = std::function<void(std::vector<std::shared_ptr<IPSListEntry>>&)>;

class CPSListState {
 public:
  explicit CPSListState(PSListProvider provider);
  // Asks the provider again; the marks follow the states and the counter goes back to 0.
  void Refill();
  int GetCount() const { return static_cast<int>(m_entries.size()); }
  IPSListEntry* GetEntry(int row) const;
  void Select(int row);  // -1: none
  int GetSelected() const { return m_selected; }

  // The "H" column: the row's mark and whether it can be toggled.
  bool IsMarked(int row) const;
  bool CanToggle(int row) const;
  // Toggles a row's mark; false (no change) for a row that cannot be toggled.
  bool Toggle(int row);
  int GetHiddenChanges() const { return m_hiddenChanges; }
  // A changed mark (icon 6) against its stored state (icon 5).
  bool IsChanged(int row) const;

  bool CanExport() const;
  bool CanDelete() const;
  bool CanSave() const { return m_hiddenChanges != 0; }

  // Hides the newly marked rows and shows the unmarked ones on the server; the marks are read
  // again from the states. Answers whether every request succeeded.
  bool Save();
  // Deletes the selected state on the server; when that succeeds its GSPS twin is hidden, the
  // study drops it and the list is filled again. A failure leaves the list as it was.
  bool Delete();

 private:
  IPSListEntry* TwinOfKind3(const IPSListEntry& entry) const;
  void ReadMarks();
  PSListProvider m_provider;
  std::vector<std::shared_ptr<IPSListEntry>> m_entries;
  std::vector<bool> m_marks;
  int m_selected = -1;
  int m_hiddenChanges = 0;
};
