// The series object: construction and destruction, clones, presentation states and keyed
// lists per image key, series values and reset.
#include <algorithm>
#include <cwctype>

#include "viewer/core/debug_trace.h"
#include "viewer/model/image_collection.h"
#include "viewer/model/sequence.h"
#include "viewer/model/series_services.h"
#include "viewer/model/slice.h"
#include "viewer/model/study_envelope.h"
#include "viewer/model/study_envelope_model.h"

// Plain code-unit ordering, so keys that differ only in case are different keys.
bool CSequence::SKeyLess::operator()(const std::wstring& a, const std::wstring& b) const {
  return a < b;
}

CSequence::CSequence(const SServerZavazuInfo& server, bool creatorFlag)
    : CSequenceImpl(server),
      m_pVisibility(std::make_shared<SSequenceVisibilityInfo>()),
      m_bCreatorFlag(creatorFlag) {
  // Registered by raw pointer; the destructor makes the matching call, so the object must keep its
  // address for its whole life.
  RegisterSequenceForPalette(this);
  {
    // The collection pointer is released and cleared under its lock. If the lock times out, the
    // collection stays as the base constructor left it.
    CLock hold(&m_collectionLock, kLockWait);
    if (!hold.IsTimeOut() && m_imageCollection) {
      m_imageCollection->Release();
      m_imageCollection = nullptr;
    }
  }
  m_userValue = 0;
  m_layoutFitted = false;
}

// The order matters: the palette registration and the study let go of the series first, while its
// contents still exist, and only then is the content torn down. The removed images belong to this
// object and are deleted last.
CSequence::~CSequence() {
  UnregisterSequenceForPalette(this);
  if (CStudyEnvelopeModel* study = GetStudyEnvelopeModel())
    study->RemoveSeries(this, !m_bKeepPlaceholders);
  Reset();
  for (CImageEnvelope* e : m_removedImages) delete e;
  m_removedImages.clear();
}

void CSequence::Reset() {
  // A reset asked from the message pump of a running save waits for its end.
  if (m_saving) {
    // Nothing has been cleared at this point, so the running save keeps its images; only the
    // request is remembered.
    m_resetDeferred = true;
    return;
  }
  CSequenceImpl::Reset();
  m_bLoaded = false;
  m_nCopyNumber = 0;
  m_nCloneCount = 0;
  m_pCloneSource = nullptr;
  m_bCloneFlag = false;
  m_nExtra = 0;
  // Only the status changes. GetSeriesTime still copies the remaining fields out but returns
  // false, so callers must check its result.
  m_seriesTime.status = DateStatus::null;
  {
    // Each lock has its own block, so the map lock is gone before the replace lock is requested
    // and the two are never held together here.
    CLock hold(&m_mapLock, kLockWait);
    if (!TimedOut(hold, __func__)) m_imagesByKey.clear();
  }
  {
    CLock hold(&m_replaceLock, kLockWait);
    if (hold.IsTimeOut())
      DebugTrace(L"CSequence::Reset: presentation states kept, lock timed out\n");
    else
      m_presentationStates.clear();
  }
  General().ResetGeneral();
}

int CSequence::GetModalityCode() const { return General().GetSeriesInfo().modalityCode; }

bool CSequence::GetSeriesDate(DateValue& out) const {
  // The value is written even when the result is false.
  out = m_seriesDate;
  return m_seriesDate.status == DateStatus::valid;
}

bool CSequence::GetSeriesTime(DateValue& out) const {
  out = m_seriesTime;
  return m_seriesTime.status == DateStatus::valid;
}

std::wstring CSequence::FormatSeriesText(int kind) const {
  const SSeriesInfo& info = General().GetSeriesInfo();
  switch (kind) {
    case 0:
      // The round trip through a number normalises the text: "007" gives "7", "12a" gives "12",
      // and text without leading digits gives "0".
      return std::to_wstring(std::wcstol(info.Text(L"series id number").c_str(), nullptr, 10));
    case 1:
      return info.Text(L"series id alias");
    case 2:
      return std::to_wstring(info.seriesOrder);
    default:
      return {};
  }
}

int CSequence::GetMinimumQuality() const {
  if (m_envelopes.empty()) return 0;
  // Starting at 4 caps the result: levels 3, 4 and 2 give 2, while a list holding only null
  // envelopes gives 4. An empty list has already answered 0.
  int q = 4;
  for (CImageEnvelope* e : m_envelopes)
    if (e) q = std::min(q, e->GetQualityLevel());
  return q;
}

int CSequence::GetImageNumber(int index) const {
  CImageEnvelope* e = GetEnvelope(index);
  const CSlice* s = e ? e->GetSlice() : nullptr;
  // -1 stands for both a missing envelope and an envelope without a slice.
  return s ? s->GetImageNumber() : -1;
}

bool CSequence::AnyImageHeaderIncomplete() const {
  for (CImageEnvelope* e : m_envelopes) {
    // A missing envelope or image counts as incomplete, but an image without a slice does not. An
    // empty series answers false.
    if (!e || !e->GetImage()) return true;
    const CSlice* s = e->GetSlice();
    if (s && s->IsWaitingForMetadata()) return true;
  }
  return false;
}

bool CSequence::AnyImagePending() const {
  for (CImageEnvelope* e : m_envelopes) {
    if (!e || !e->GetImage()) return true;
    const CSlice* s = e->GetSlice();
    if (s && (s->IsWaitingForMetadata() || s->GetDisplayBitmapWaiting())) return true;
  }
  return false;
}

bool CSequence::AreAllSlicesReady() const {
  for (CImageEnvelope* e : m_envelopes) {
    CSlice* s = e ? e->GetSlice() : nullptr;
    // Missing envelopes and slices are skipped, so an empty series is ready. This is not the
    // opposite of AnyImagePending, which reports a missing envelope as pending.
    if (s && !s->IsDataReady()) return false;
  }
  return true;
}

bool CSequence::GetLoadFraction(double& out) const {
  if (m_envelopes.empty()) {
    out = 0;
    return true;
  }
  int loaded = 0;
  for (CImageEnvelope* e : m_envelopes)
    if (e && e->HasPixelData()) ++loaded;
  // Null envelopes count in the total but never as loaded: three loaded out of four entries, one
  // of them null, give 0.75.
  out = double(loaded) / double(m_envelopes.size());
  return true;
}

void CSequence::MarkImagesChanged() {
  for (CImageEnvelope* e : m_envelopes)
    if (e) e->SetChangedMark(true);
}

// ---- presentation states and keyed lists ----

void CSequence::AddPresentationState(const std::wstring& key, const CImagePresentationState& source) {
  if (key.empty()) return;
  CLock hold(&m_replaceLock, kLockWait);
  // The first state stored under a key wins; a later one is ignored until the key is removed. The
  // map holds its own copy of the source together with its flag.
  if (TimedOut(hold, __func__) || m_presentationStates.count(key)) return;
  m_presentationStates.emplace(
      key, std::make_pair(std::make_unique<CImagePresentationState>(source), source.flag));
}

const CImagePresentationState* CSequence::FindPresentationState(const std::wstring& key) const {
  if (key.empty()) return nullptr;
  CLock hold(&m_replaceLock, kLockWait);
  if (hold.IsTimeOut()) return nullptr;
  auto it = m_presentationStates.find(key);
  // The map keeps ownership and the lock ends with this call, so the pointer is good only until
  // the entry is removed, cleared or reset. A null result can also mean that the lock timed out.
  return it == m_presentationStates.end() ? nullptr : it->second.first.get();
}

void CSequence::RemovePresentationState(const std::wstring& key) {
  if (key.empty()) return;
  CLock hold(&m_replaceLock, kLockWait);
  if (!TimedOut(hold, __func__)) m_presentationStates.erase(key);
}

void CSequence::ClearPresentationStates(bool resetPlaceholders) {
  {
    // The inner block frees the lock before the placeholders are refreshed. On a timeout neither
    // step happens.
    CLock hold(&m_replaceLock, kLockWait);
    if (TimedOut(hold, __func__)) return;
    m_presentationStates.clear();
  }
  if (resetPlaceholders)
    for (CImageEnvelope* e : m_envelopes)
      if (e && e->IsEmptyPlaceholder()) e->Refresh();
}

void CSequence::AddKeyedList(const std::wstring& key, const std::vector<std::int64_t>& list) {
  if (key.empty()) return;
  // Keyed lists share the lock of the presentation states but have their own map, so the same key
  // may exist in both.
  CLock hold(&m_replaceLock, kLockWait);
  if (TimedOut(hold, __func__) || m_keyedLists.count(key)) return;
  m_keyedLists.emplace(key, std::make_unique<std::vector<std::int64_t>>(list));
}

const std::vector<std::int64_t>* CSequence::FindKeyedList(const std::wstring& key) const {
  if (key.empty()) return nullptr;
  CLock hold(&m_replaceLock, kLockWait);
  if (hold.IsTimeOut()) return nullptr;
  auto it = m_keyedLists.find(key);
  return it == m_keyedLists.end() ? nullptr : it->second.get();
}

void CSequence::RemoveKeyedList(const std::wstring& key) {
  if (key.empty()) return;
  CLock hold(&m_replaceLock, kLockWait);
  if (!TimedOut(hold, __func__)) m_keyedLists.erase(key);
}

// ---- clones ----

int CSequence::NextCloneNumber() { return ++GetCloneSource()->m_nCloneCount; }

void CSequence::CopyOwnerFrom(const CSequence& other) {
  SSeriesCreationRecord& mine = General().CreationRecord();
  const SSeriesCreationRecord& theirs = other.General().GetCreationRecord();
  // Only these five fields are taken over; the rest of the creation record stays as it was.
  mine.owner = theirs.owner;
  mine.controlData = theirs.controlData;
  mine.studyId = theirs.studyId;
  mine.keyValues = theirs.keyValues;
  mine.hasKeyValues = theirs.hasKeyValues;
}

std::unique_ptr<CSequence> CSequence::Clone(int argument) {
  auto clone = std::make_unique<CSequence>(m_serverZavazu, false);
  CStudyEnvelopeModel* study = GetStudyEnvelopeModel();
  // Without a study envelope the caller gets an empty series that knows only its server, not a
  // null pointer.
  if (!GetStudyEnvelope()) return clone;
  // Both list locks stay held until the function returns, so the palette and replace locks below
  // are taken inside them. Code that nests these locks should keep that order.
  CLock mine(&m_listLock, kLockWait);
  CLock theirs(&clone->m_listLock, kLockWait);
  if (mine.IsTimeOut() || theirs.IsTimeOut()) {
    DebugTrace(L"CSequence::Clone: lock timed out\n");
    return clone;
  }
  clone->Load(General().GetCreationRecord());
  if (study) clone->m_nCopyNumber = study->NextCopyNumber();
  // A clone of a clone is attached to the original, which does all the counting: if A has produced
  // B as 1, cloning B gives C number 2 with A as its source.
  CSequence* source = IsClone() && m_pCloneSource ? m_pCloneSource : this;
  clone->m_cloneIndex = ++source->m_nCloneCount;
  clone->m_pCloneSource = source;
  for (int i = 0; i < clone->GetCount(); ++i) {
    CImageEnvelope* target = clone->m_envelopes[i];
    // Envelopes are paired by position, so display state lands on the right image only if both
    // lists have the same order.
    CImageEnvelope* from = GetEnvelopeAt(i);
    if (!target) continue;
    if (from) from->CopyDisplayStateTo(*target);
    target->SetCloneIndex(clone->m_cloneIndex);
  }
  {
    CLock hold(&m_paletteLock, kLockWait);
    if (!TimedOut(hold, __func__)) clone->m_palette = m_palette;
  }
  clone->m_description = m_description;
  // The study receives a plain pointer while the caller receives the owning one; the clone's
  // destructor takes it out of the study again.
  if (study) study->AddSeries(clone.get(), argument);
  // Set after the clone has joined the study, so the source's order value is the one that remains.
  clone->General().SeriesInfo().seriesOrder = General().GetSeriesInfo().seriesOrder;
  // With differing image counts, neither the states nor the representative frame are carried over.
  // The states are deep copies, so later changes to one series do not reach the other.
  if (clone->GetCount() == GetCount()) {
    CLock hold(&m_replaceLock, kLockWait);
    CLock other(&clone->m_replaceLock, kLockWait);
    if (!hold.IsTimeOut() && !other.IsTimeOut())
      for (const auto& [key, value] : m_presentationStates)
        clone->m_presentationStates.emplace(
            key, std::make_pair(std::make_unique<CImagePresentationState>(*value.first), value.second));
    clone->m_nRepresentativeFrame = m_nRepresentativeFrame;
  }
  return clone;
}

void CSequence::ShowOverlays(bool show, int kind) {
  for (CImageEnvelope* e : m_envelopes)
    if (CSlice* slice = e ? e->GetSlice() : nullptr) slice->SetVisibilityFlags(kind, show);
  // The collection comes with a reference that must be released after use; a null result means
  // there is nothing to update.
  if (IImageCollection* c = GetImageCollection(false)) {
    c->SendOverlayCommand(8, show);
    c->SetVisible(show);
    c->Release();
  }
}

void CSequence::SetPresentationMode(int mode) {
  // Mode 0 becomes code 1, mode 1 becomes 2, and any other mode becomes 0.
  const int code = mode == 0 ? 1 : mode == 1 ? 2 : 0;
  if (IImageCollection* c = GetImageCollection(false)) {
    c->SetPresentationMode(code);
    c->Release();
  }
}

void CSequence::MarkImageCollection() {
  if (IImageCollection* c = GetImageCollection(false)) {
    c->AddToState(8);
    c->Release();
  }
}

void CSequence::RefreshAllImages() {
  for (CImageEnvelope* e : m_envelopes)
    if (e) e->Refresh();
  // Removed images are still owned by the series until its destruction, so they are kept up to
  // date as well.
  for (CImageEnvelope* e : m_removedImages)
    if (e) e->Refresh();
}

// Reads the marks that MarkImagesChanged sets and stops at the first one found; removed images are
// not considered.
bool CSequence::AnyEnvelopeMarked() const {
  for (CImageEnvelope* e : m_envelopes)
    if (e && e->GetChangedMark()) return true;
  return false;
}
