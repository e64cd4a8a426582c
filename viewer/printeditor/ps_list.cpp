/*
 * Keeps the rows behind a list of presentation states: entries from a provider, a hidden mark for
 * each entry, and a count of marks that differ from the stored state. Marks run parallel to the
 * entries, so a refill clears the selection and reads the marks anew. Methods that take a row go
 * through GetEntry, where an out-of-range row counts as no entry. Toggle changes only the marks;
 * Save sends them to the server.
 */
#include "viewer/printeditor/ps_list.h"

CPSListState::CPSListState(PSListProvider provider) : m_provider(std::move(provider)) { Refill(); }

void CPSListState::Refill() {
  m_entries.clear();
  if (m_provider) m_provider(m_entries);
  m_selected = -1;
  ReadMarks();
}

void CPSListState::ReadMarks() {
  m_marks.clear();
  for (const auto& e : m_entries) m_marks.push_back(e && e->IsHidden());
  m_hiddenChanges = 0;
}

IPSListEntry* CPSListState::GetEntry(int row) const {
  return row >= 0 && row < GetCount() ? m_entries[static_cast<std::size_t>(row)].get() : nullptr;
}

void CPSListState::Select(int row) { m_selected = GetEntry(row) ? row : -1; }

bool CPSListState::IsMarked(int row) const { return GetEntry(row) && m_marks[static_cast<std::size_t>(row)]; }

bool CPSListState::CanToggle(int row) const {
  const IPSListEntry* e = GetEntry(row);
  return e && e->HasStudy() && e->CanToggleHidden();
}

bool CPSListState::IsChanged(int row) const {
  const IPSListEntry* e = GetEntry(row);
  return e && m_marks[static_cast<std::size_t>(row)] != e->IsHidden();
}

bool CPSListState::Toggle(int row) {
  if (!CanToggle(row)) return false;
  const auto at = static_cast<std::size_t>(row);
  m_marks[at] = !m_marks[at];
  // The flipped mark either leaves the stored state or returns to it: on a row stored as shown,
  // the first toggle adds 1 and the second brings the counter back to 0.
  m_hiddenChanges += IsChanged(row) ? 1 : -1;
  return true;
}

IPSListEntry* CPSListState::TwinOfKind3(const IPSListEntry& entry) const {
  const std::wstring key = entry.GetSortKey();
  if (key.empty()) return nullptr;
  for (const auto& e : m_entries)
    if (e.get() != &entry && e->GetDataFormat() == 3 && e->GetSortKey() == key) return e.get();
  return nullptr;
}

bool CPSListState::CanExport() const {
  const IPSListEntry* e = GetEntry(m_selected);
  return e && e->IsAlive() && e->HasStudy() && e->GetDataFormat() == 0 && e->MayExport() && !TwinOfKind3(*e);
}

bool CPSListState::CanDelete() const {
  const IPSListEntry* e = GetEntry(m_selected);
  return e && e->IsAlive() && e->HasStudy() && e->GetDataFormat() == 0;
}

bool CPSListState::Save() {
  bool ok = true;
  for (int row = 0; row < GetCount(); ++row) {
    if (!IsChanged(row)) continue;
    // The request stands before ok, so a failed row does not stop the requests for later rows.
    ok = GetEntry(row)->HideOnServer(m_marks[static_cast<std::size_t>(row)]) && ok;
  }
  ReadMarks();
  return ok;
}

bool CPSListState::Delete() {
  if (!CanDelete()) return false;
  IPSListEntry* e = GetEntry(m_selected);
  if (!e->DeleteOnServer()) return false;
  // The twin is looked up while the entry and its key are still in the list; a failed hiding does
  // not change the result.
  if (IPSListEntry* twin = TwinOfKind3(*e)) twin->HideOnServer(true);
  e->DropFromStudy();
  Refill();
  return true;
}
