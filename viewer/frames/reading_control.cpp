/*
 * Holds studies checked out on the server for the main frame and gives them up again. A check-out
 * marks the study, sends the request and arms the timer. Each keep-alive then gathers the marked
 * open studies afresh, so the marks on the studies are the only record of what is held. Check-in
 * clears the mark before sending. The Mark methods change a study's status on the server and then
 * check in the study under the cursor.
 */
#include "viewer/frames/reading_control.h"

#include <algorithm>
#include <cwctype>

namespace {

// Not owned: nothing here deletes it. While it is null the control's methods send nothing.
IReadingControlServices* g_services = nullptr;

// The slot under x: -1 when no frame holds it.
int SlotUnder(const MonitorSpans& frames, int x) {
  // Both ends count as inside and the first match wins. With spans 0-1919 and 1920-3839, x = 1920
  // gives slot 1 and x = 4000 gives -1.
  for (std::size_t i = 0; i < frames.size(); ++i)
    if (frames[i].first <= x && x <= frames[i].second) return static_cast<int>(i);
  return -1;
}

// Accepts any slot number, so the -1 of SlotUnder can be passed straight in and comes back as
// null.
IReadingStudy* SlotStudy(IReadingControlServices& s, int slot) {
  const std::vector<IReadingStudy*> slots = s.GetSlotStudies();
  return slot >= 0 && slot < static_cast<int>(slots.size()) ? slots[slot] : nullptr;
}

}  // namespace

void SetReadingControlServices(IReadingControlServices* services) { g_services = services; }
IReadingControlServices* GetReadingControlServices() { return g_services; }

int KeepCheckOutInterval(int configured) { return configured > 0 ? configured : 10000; }

// {"A", "B"} becomes "A B " and then "A B". An empty result tells the callers that there is
// nothing to send.
std::wstring StudyListText(const std::vector<std::wstring>& ids) {
  std::wstring text;
  for (const std::wstring& id : ids) text += id + L' ';
  const std::size_t first = text.find_first_not_of(L' ');
  // Without this test substr would be given npos as its start and throw.
  if (first == std::wstring::npos) return L"";
  return text.substr(first, text.find_last_not_of(L' ') - first + 1);
}

SStudyUnderCursor CReadingControl::GetStudyUnderCursor(const MonitorSpans& frames, int x) const {
  SStudyUnderCursor record;
  IReadingControlServices* s = g_services;
  if (!s) return record;
  const std::vector<IReadingStudy*> open = s->GetOpenStudies();
  auto take = [&](int slot) {
    IReadingStudy* study = SlotStudy(*s, slot);
    // The slot's pointer is looked up among the open studies before anything is called through it.
    if (!study || std::find(open.begin(), open.end(), study) == open.end()) return false;
    record = {study, study->GetStudyId(), study->GetDisplayName(), slot};
    return true;
  };
  // An x outside all frames gives slot -1, which take refuses, so control falls through to slot 0
  // below.
  if (frames.size() > 1 && take(SlotUnder(frames, x))) return record;
  IReadingStudy* first = SlotStudy(*s, 0);
  record.study = first;
  record.id = open.empty() || !open.front() ? L"" : open.front()->GetStudyId();
  record.name = first ? first->GetDisplayName() : L"";
  record.slot = 0;
  return record;
}

int CReadingControl::GetCurrentStudyStatus(const MonitorSpans& frames, int x) const {
  const SStudyUnderCursor record = GetStudyUnderCursor(frames, x);
  return record.study ? record.study->GetStatus() : 0;
}

void CReadingControl::CheckInStudy(const MonitorSpans& frames, int x) {
  IReadingControlServices* s = g_services;
  if (!s || !s->IsRemoteSource() || s->IsServletTransport()) return;
  const int slot = frames.size() > 1 ? SlotUnder(frames, x) : 0;
  // Unlike GetStudyUnderCursor there is no fallback to slot 0: a cursor outside the frames checks
  // nothing in.
  if (slot < 0) return;
  IReadingStudy* study = SlotStudy(*s, slot);
  std::vector<std::wstring> ids;
  if (study && study->IsCheckedOut()) {
    // Cleared before the request goes out, so a KeepCheckOut that runs from now on no longer lists
    // this study.
    study->SetCheckedOut(false);
    ids.push_back(study->GetStudyId());
  }
  const std::wstring list = StudyListText(ids);
  if (!list.empty()) s->StartReadingControlThread(L"CheckIn", list, true);
}

void CReadingControl::CheckOutStudy(IReadingStudy* study) {
  IReadingControlServices* s = g_services;
  if (!s || !s->IsRemoteSource() || s->IsServletTransport() || s->IsStateManaged() || !study)
    return;
  if (!study->CanCheckOut()) return;
  study->SetCheckedOut(true);
  const std::wstring id = study->GetStudyId();
  if (id.empty()) return;
  if (!s->StartReadingControlThread(L"CheckOut", id, true)) {
    // Not held: neither kept alive nor checked in later.
    study->SetCheckedOut(false);
    return;
  }
  // The mark set above lets this first keep-alive include the new study if it is among the open
  // ones, without waiting a full interval.
  KeepCheckOut();
  if (m_armTimer) m_armTimer(KeepCheckOutInterval(s->GetKeepCheckOutInterval()));
}

// Marks each open study that can be checked out and sends them all in one request. With
// onWorkerThread the request is not synchronous, so its answer says only that the worker started.
void CReadingControl::CheckOutOpenStudies(bool onWorkerThread) {
  IReadingControlServices* s = g_services;
  if (!s || !s->IsRemoteSource() || s->IsServletTransport() || s->IsStateManaged()) return;
  std::vector<IReadingStudy*> marked;
  std::vector<std::wstring> ids;
  for (IReadingStudy* study : s->GetOpenStudies()) {
    if (!study || !study->CanCheckOut()) continue;
    study->SetCheckedOut(true);
    marked.push_back(study);
    ids.push_back(study->GetStudyId());
  }
  const std::wstring list = StudyListText(ids);
  if (list.empty()) return;
  // A refused synchronous request takes back just the marks set in this call, so the keep-alive
  // does not list studies the server never granted.
  if (!s->StartReadingControlThread(L"CheckOut", list, !onWorkerThread)) {
    if (!onWorkerThread)
      for (IReadingStudy* study : marked) study->SetCheckedOut(false);
    return;
  }
  if (m_armTimer) m_armTimer(KeepCheckOutInterval(s->GetKeepCheckOutInterval()));
}

bool CReadingControl::KeepCheckOut() {
  IReadingControlServices* s = g_services;
  // True here means there is no reason to stop the timer; only an empty list or a worker that did
  // not start answers false.
  if (!s || !s->IsRemoteSource() || s->IsStateManaged()) return true;
  std::vector<std::wstring> ids;
  for (IReadingStudy* study : s->GetOpenStudies())
    if (study && study->IsCheckedOut()) ids.push_back(study->GetStudyId());
  const std::wstring list = StudyListText(ids);
  if (list.empty()) return false;
  return s->StartReadingControlThread(L"KeepCheckOut", list, false);
}

namespace {

bool SameText(const std::wstring& a, const std::wstring& b) {
  // The lengths must be compared first: this form of std::equal reads as many characters from b as
  // a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
           return std::towlower(x) == std::towlower(y);
         });
}

}  // namespace

bool CReadingControl::MarkStudy(const std::wstring& studyId, const std::wstring& modification,
                                const std::wstring& permission, unsigned int refusalText,
                                bool checkOnly, const MonitorSpans& frames, int x) {
  IReadingControlServices* s = g_services;
  if (!s) return false;
  IReadingStudy* found = nullptr;
  for (IReadingStudy* study : s->GetOpenStudies())
    if (study && SameText(study->GetStudyId(), studyId)) {
      found = study;
      break;
    }
  if (!found) return false;
  if (!s->HasPermission(found, permission)) {
    if (m_refuse) m_refuse(refusalText);
    return false;
  }
  // A pure permission query ends here, after the refusal text has had its chance to show and
  // before anything is sent.
  if (checkOnly) return true;
  // Sends the study's own spelling of the identifier, which may differ in case from the argument.
  // The check-in and the refresh follow whatever the answer, and the answer is what the caller
  // gets.
  const bool ok = s->ModifyStudy(found->GetStudyId(), modification);
  CheckInStudy(frames, x);
  s->OnStudyStatusChanged();
  return ok;
}

bool CReadingControl::MarkDictated(const std::wstring& studyId, const MonitorSpans& frames, int x) {
  return MarkStudy(studyId, L"markDictated", L"mark_dictated", 4245, false, frames, x);
}

bool CReadingControl::MarkQC(const std::wstring& studyId, const MonitorSpans& frames, int x) {
  return MarkStudy(studyId, L"markQC", L"Mark_QC", 4247, false, frames, x);
}

bool CReadingControl::MarkReviewed(const std::wstring& studyId, const MonitorSpans& frames, int x) {
  return MarkStudy(studyId, L"markReviewed", L"mark_reviewed", 4246, false, frames, x);
}
