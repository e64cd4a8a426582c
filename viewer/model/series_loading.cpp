// Loading a series from the study, its envelopes and the two indexes, replacement of
// placeholders, insertion, removal and swaps, and the load-by-location order.
#include <algorithm>
#include <cmath>
#include <cwctype>
#include <numeric>
#include <set>

#include "viewer/core/debug_trace.h"
#include "viewer/foundation/control_file.h"
#include "viewer/foundation/control_section.h"
#include "viewer/model/image_collection.h"
#include "viewer/model/modality.h"
#include "viewer/model/sequence.h"
#include "viewer/model/series_services.h"
#include "viewer/model/slice.h"
#include "viewer/model/study_envelope.h"
#include "viewer/model/study_envelope_model.h"

namespace {

// More frames than this is not a series the viewer can hold.
constexpr long kMaxFrameCount = 1000000;

// The length test comes first, so the loop can index both strings with one counter. Case is folded
// character by character with towlower, which follows the current C locale.
bool EqualNoCase(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  return true;
}

// Sets present so that the caller can tell a missing key from a stored zero. The text is read in
// base 10 up to the first non-digit, so "12 x" gives 12 and text without a leading number gives 0.
long ValueNumber(const SSeriesValues& values, const wchar_t* key, bool& present) {
  auto it = values.find(key);
  present = it != values.end();
  return present ? std::wcstol(it->second.c_str(), nullptr, 10) : 0;
}

// Both indexes come in zero-based and go out one-based: series 0 and image 4 give IMAGE#1#5.
std::wstring SectionName(int seriesIndex, int imageIndex) {
  return L"IMAGE#" + std::to_wstring(seriesIndex + 1) + L"#" + std::to_wstring(imageIndex + 1);
}

}  // namespace

// Rebuilds the whole series under the list lock: clear, read the creation record, make one
// envelope per announced frame, then fill the image collection and fit the layout. False means a
// lock timeout, an unreadable record, a bad count or no envelope at all. After a timeout the
// earlier content is untouched; after any later failure it is already gone.
bool CSequence::Load(const SSeriesCreationRecord& description) {
  CLock list(&m_listLock, kLockWait);
  if (list.IsTimeOut()) {
    DebugTrace(L"CSequence::Load: series lock timed out\n");
    return false;
  }
  // Comes after the lock is held and before the record is read, so envelopes of an earlier load
  // cannot mix with the new ones.
  Reset();
  if (!General().ReadCreationRecord(description)) return false;
  const SSeriesCreationRecord& record = General().GetCreationRecord();
  if (record.hasKeyValues) {
    const SSeriesValues& values = record.keyValues;
    auto modality = values.find(L"Modality");
    if (modality != values.end())
      General().SeriesInfo().modalityCode = StringToModality(modality->second.c_str());
    bool hasFrames = false, hasImages = false;
    long count = ValueNumber(values, L"FRAMES_COUNT", hasFrames);
    // A FRAMES_COUNT that is missing or zero falls back to the image count. With FRAMES_COUNT "0"
    // and "Number of Image" "24", 24 envelopes are attempted.
    if (!hasFrames || count == 0) count = ValueNumber(values, L"Number of Image", hasImages);
    if (count <= 0) return false;
    // Checked before the loop, so a corrupt count cannot set off a huge run of allocations.
    if (count > kMaxFrameCount) {
      DebugTrace(L"CSequence::Load: a frame count of %ld is refused\n", count);
      return false;
    }
    // Cleared first so that a series without this value does not keep the time of an earlier load.
    m_seriesTime = DateValue{};
    if (auto t = values.find(L"Series Time"); t != values.end())
      m_seriesTime = ParseDateTime(t->second.c_str());
    m_seriesDate = DateValue{};
    if (auto d = values.find(L"Series Date"); d != values.end())
      m_seriesDate = ParseDateTime(d->second.c_str());
    for (int i = 0; i < count; ++i) {
      std::unique_ptr<CImageEnvelope> e = CreateImageEnvelope(i);
      // A frame that yields no envelope leaves no gap in the list. If frame 2 is skipped, frame 3
      // is stored at index 2 while its frame value remains 3, so the two numbers need not agree.
      if (!e) continue;
      AppendEnvelope(std::move(e));
      ResetGeometryCache();
    }
    SetUserValue(GetRequestedQuality());
    // GetImageCollection adds a reference, which the Release below gives back. The collection is
    // filled only once the list is complete, so that its indexes are the final storage indexes.
    if (IImageCollection* collection = GetImageCollection(true)) {
      for (int i = 0; i < GetCount(); ++i) AddToImageCollection(m_envelopes[i], i, 0);
      collection->Release();
    }
    m_bWithDocuments = values.count(L"Series with documents") != 0 || IsDocumentsReformatted();
  }
  FitLayoutData(0, 0, 256, 0, 0, true);
  m_bLoaded = GetCount() > 0;
  return m_bLoaded;
}

// Builds the envelope of one frame from its control-file section but does not put it in the list;
// the caller must do that. A frame without a section gets an empty placeholder, while null means
// no control data, a failed initialisation or a document the user may not view.
std::unique_ptr<CImageEnvelope> CSequence::CreateImageEnvelope(int index) {
  const SSeriesCreationRecord& record = General().GetCreationRecord();
  CControlFileModel* control = record.controlData;
  if (!control) return nullptr;
  const int seriesIndex = record.info.seriesIndex;
  // The missing section is not an error: the placeholder keeps the frame's slot so that
  // ReplaceImage can fill it later.
  if (!control->FindSection(SectionName(seriesIndex, index))) {
    auto empty = std::make_unique<CEmptyImageEnvelope>();
    empty->SetFrameValue(index);
    return empty;
  }
  auto slice = std::make_unique<CSlice>(m_serverZavazu);
  SImageIdentity identity;
  identity.loader = control;
  identity.frameOffset = seriesIndex;
  identity.imageIndex = index;
  identity.studyId = record.studyId;
  if (!slice->InitFromImageSection(identity)) return nullptr;
  slice->ParseGeometry();
  // The raw pointer is taken before the slice is moved into the envelope, because the notifier
  // calls below still need it.
  CSlice* raw = slice.get();
  std::unique_ptr<CImageEnvelope> envelope = MakeImageEnvelope(std::move(slice), index);
  if (!envelope) return nullptr;
  envelope->SetFrameValue(index);
  raw->RegisterNotifier(this);
  if (GetCount() == index + 1)
    if (CStudyEnvelopeModel* study = GetStudyEnvelopeModel())
      study->OnEnvelopeAdded(this, envelope.get());
  if (envelope->GetImage() && !HasDocumentViewPermission(*envelope->GetImage())) {
    // The series takes itself off the slice's notifier list before the local envelope is destroyed
    // on return.
    raw->UnregisterNotifier(this);
    return nullptr;
  }
  const SSeriesInfo& info = General().GetSeriesInfo();
  CImageEnvelope::SSeriesTexts texts;
  texts.modalityCode = info.modalityCode;
  texts.alias = info.Text(L"series id alias");
  texts.seriesUid = info.Text(L"Series UID");
  texts.scannerName = info.Text(L"Scanner Name");
  texts.manufacturer = info.Text(L"Scanner Manufacturer");
  texts.model = info.Text(L"Scanner Model");
  texts.fieldOfView = info.Text(L"Field of View Dimension(s)");
  texts.description = m_description;
  envelope->SetSeriesTexts(texts);
  envelope->SetDescription(m_description);
  // Comes last, after every path that can return null, because the indexes hold plain pointers and
  // must not be given an envelope that is about to be destroyed.
  EnterIndexes(envelope.get());
  return envelope;
}

std::unique_ptr<CImageEnvelope> CSequence::MakeImageEnvelope(std::unique_ptr<CSlice> slice,
                                                             int index) {
  (void)index;
  return std::make_unique<CImageEnvelope>(std::move(slice));
}

// Allows everything except a scanned document of one of three kinds, which needs a named
// permission from the study. Images with fewer than four values cannot be classified this way and
// are allowed.
bool CSequence::HasDocumentViewPermission(const CImageModel& image) const {
  const std::vector<std::wstring> values = image.GetInfo().GetValues();
  if (values.size() < 4) return true;
  if (!EqualNoCase(values[2], L"DI SCAN DOC") && !EqualNoCase(values[2], L"DI Scanned Document"))
    return true;
  const std::wstring& kind = values[3];
  if (!EqualNoCase(kind, L"DOC_A") && !EqualNoCase(kind, L"DOC_B") && !EqualNoCase(kind, L"DOC_C"))
    return true;
  CStudyEnvelopeModel* study = GetStudyEnvelopeModel();
  // The permission name is built from the kind as the image spells it, so DOC_A asks for
  // DOC_A_View. Without a study envelope model the answer is no.
  return study && study->HasPermissionName(kind + L"_View");
}

// Records the envelope under its UID and its image key; an empty text is not entered, and a later
// envelope with the same text takes over the entry. The maps do not own what they point to, so
// entries must be removed before an envelope is deleted. On a lock timeout the envelope stays out
// of both maps.
void CSequence::EnterIndexes(CImageEnvelope* envelope) {
  if (!envelope) return;
  const std::wstring uid = envelope->GetUid();
  const std::wstring key = envelope->GetImageKey();
  CLock hold(&m_mapLock, kLockWait);
  if (hold.IsTimeOut()) {
    DebugTrace(L"CSequence::EnterIndexes: lock timed out\n");
    return;
  }
  if (!uid.empty()) m_envelopesByUid[uid] = envelope;
  if (!key.empty()) m_imagesByKey[key] = envelope;
}

// The index selects the control-file section and becomes the frame value; the envelope itself goes
// to the end of the list, whatever the index is.
CImageEnvelope* CSequence::AppendImage(int index) {
  std::unique_ptr<CImageEnvelope> e = CreateImageEnvelope(index);
  if (!e) return nullptr;
  CImageEnvelope* raw = e.get();
  AppendEnvelope(std::move(e));
  ResetGeometryCache();
  return raw;
}

// The match is exact, including case. Null can also mean that the map lock was not obtained, not
// just that the key is unknown.
CImageEnvelope* CSequence::FindImageByKey(const std::wstring& key) const {
  if (key.empty()) return nullptr;
  CLock hold(&m_mapLock, kLockWait);
  if (hold.IsTimeOut()) return nullptr;
  auto it = m_imagesByKey.find(key);
  return it == m_imagesByKey.end() ? nullptr : it->second;
}

// Tries the key index first and adds at most that one envelope. Only when it fails does a
// multi-frame series compare the frame key of each envelope, ignoring case, which can add several.
// Results are appended to what the caller already has in out, and the return value tells whether
// this call added any.
bool CSequence::FindImagesByKey(const std::wstring& key, std::vector<CImageEnvelope*>& out,
                                bool& missing) const {
  const std::size_t before = out.size();
  if (CImageEnvelope* e = FindImageByKey(key)) {
    out.push_back(e);
  } else if (IsMultiFrame()) {
    for (CImageEnvelope* e : m_envelopes) {
      if (!e) continue;
      if (!e->GetImage()) {
        // Set when a frame without an image might still turn out to match. The flag is only ever
        // raised here, so the caller must clear it beforehand.
        missing = true;
        continue;
      }
      if (EqualNoCase(e->GetFrameKey(), key)) out.push_back(e);
    }
  } else {
    missing = true;
  }
  return out.size() > before;
}

// Appends one envelope, chosen by the arguments: no model gives an empty placeholder, fromModel
// gives a new envelope made after the model, and otherwise the model itself is taken over. In the
// fromModel case the model is destroyed on return, since the parameter owns it.
CImageEnvelope* CSequence::AddImage(std::unique_ptr<CImageEnvelope> model, bool fromModel) {
  std::unique_ptr<CImageEnvelope> e;
  if (!model)
    e = std::make_unique<CEmptyImageEnvelope>();
  else if (fromModel)
    e = CreateEnvelopeFrom(model.get(), GetCount());
  else
    e = std::move(model);
  if (!e) return nullptr;
  // Read before the append, so the count is the storage index the envelope is about to get.
  e->SetFrameValue(GetCount());
  CImageEnvelope* raw = e.get();
  AppendEnvelope(std::move(e));
  EnterIndexes(raw);
  ResetGeometryCache();
  return raw;
}

// Takes ownership in every case and stores the envelope at the given index, padding a short list
// with placeholders. With three frames and index 5, placeholders fill 3 and 4 and the envelope
// lands at 5. An existing envelope hands over its display state and moves to the replaced list
// instead of being deleted.
CImageEnvelope* CSequence::PutImageAt(std::unique_ptr<CImageEnvelope> envelope, int index) {
  if (!envelope || index < 0) return nullptr;
  CImageEnvelope* raw = envelope.release();
  raw->SetOwnerSeries(this);
  raw->SetFrameValue(index);
  CLock hold(&m_listLock, kLockWait);
  if (hold.IsTimeOut()) {
    DebugTrace(L"CSequence::PutImageAt: lock timed out\n");
    // The pointer has already left its unique_ptr, so it has to be deleted by hand on this path.
    delete raw;
    return nullptr;
  }
  while (GetCount() < index) AppendEnvelope(std::make_unique<CEmptyImageEnvelope>());
  if (index < GetCount()) {
    CImageEnvelope* old = m_envelopes[index];
    if (old) {
      old->CopyDisplayStateTo(*raw);
      old->Detach();
      m_replacedEnvelopes.push_back(old);
    }
    // Held only for this branch and released before EnterIndexes below, which takes the same lock
    // itself.
    CLock map(&m_mapLock, INFINITE);
    // Entries are matched by pointer and not by key, so every entry for the old envelope goes,
    // under whatever text it was filed.
    for (auto it = m_envelopesByUid.begin(); it != m_envelopesByUid.end();)
      it = it->second == old ? m_envelopesByUid.erase(it) : std::next(it);
    for (auto it = m_imagesByKey.begin(); it != m_imagesByKey.end();)
      it = it->second == old ? m_imagesByKey.erase(it) : std::next(it);
    m_envelopes[index] = raw;
  } else {
    m_envelopes.push_back(raw);
  }
  EnterIndexes(raw);
  ResetGeometryCache();
  return raw;
}

// Removes the half-open range from first up to but not including last; a range outside the list is
// ignored. The order matters: indexes, display order and frame list are cleaned first, then the
// image collection and notifier, and only then are the envelopes deleted.
void CSequence::RemoveImages(int first, int last) {
  if (first < 0 || last < first || last > GetCount()) return;
  CLock hold(&m_listLock, kLockWait);
  if (hold.IsTimeOut()) {
    DebugTrace(L"CSequence::RemoveImages: lock timed out\n");
    return;
  }
  // The pointers are copied out because the list entries are erased well before the envelopes are
  // deleted.
  std::vector<CImageEnvelope*> gone(m_envelopes.begin() + first, m_envelopes.begin() + last);
  std::set<CImageEnvelope*> goneSet(gone.begin(), gone.end());
  {
    // Out of the indexes and the display order before they are deleted.
    CLock map(&m_mapLock, INFINITE);
    for (auto it = m_envelopesByUid.begin(); it != m_envelopesByUid.end();)
      it = goneSet.count(it->second) ? m_envelopesByUid.erase(it) : std::next(it);
    for (auto it = m_imagesByKey.begin(); it != m_imagesByKey.end();)
      it = goneSet.count(it->second) ? m_imagesByKey.erase(it) : std::next(it);
    const int removed = last - first;
    std::vector<int> order;
    // The display order holds storage indexes, so those in the range are dropped and those behind
    // it move down. Removing 1 and 2 from the order 4, 2, 0, 1, 3 leaves 2, 0, 1.
    for (int s : m_displayOrder) {
      if (s >= first && s < last) continue;
      order.push_back(s >= last ? s - removed : s);
    }
    m_displayOrder = std::move(order);
    m_envelopes.erase(m_envelopes.begin() + first, m_envelopes.begin() + last);
  }
  // Asked for without creation: if no collection exists there is nothing to remove frames from.
  IImageCollection* collection = GetImageCollection(false);
  for (int i = 0; i < static_cast<int>(gone.size()); ++i) {
    CImageEnvelope* e = gone[i];
    if (!e) continue;
    if (IsClone()) e->SetChangedMark(true);
    if (collection) collection->RemoveFrame(first + i);
    if (CSlice* s = e->GetSlice()) s->UnregisterNotifier(this);
    e->Detach();
    // An envelope that replaced none may still be listed among the replaced ones.
    if (std::find(m_replacedEnvelopes.begin(), m_replacedEnvelopes.end(), e) ==
        m_replacedEnvelopes.end())
      delete e;
  }
  if (collection) collection->Release();
  ResetGeometryCache();
}

// Shrinking drops envelopes from the end through RemoveImages, so a lock timeout there leaves the
// count as it was. Growing appends empty placeholders. A negative or unchanged count does nothing.
void CSequence::SetImageCount(int count) {
  if (count < 0 || count == GetCount()) return;
  if (count < GetCount()) {
    RemoveImages(count, GetCount());
    return;
  }
  while (GetCount() < count) AppendEnvelope(std::make_unique<CEmptyImageEnvelope>());
  ResetGeometryCache();
}

// Takes out the first envelope that is the given one or shares its frame key, so the one removed
// may be a different object from the argument. It is not deleted or detached here but kept in
// m_removedImages.
bool CSequence::RemoveImageEnvelope(CImageEnvelope* envelope) {
  if (!envelope) return false;
  const std::wstring frameKey = envelope->GetFrameKey();
  int index = -1;
  for (int i = 0; i < GetCount(); ++i)
    if (m_envelopes[i] && (m_envelopes[i] == envelope || m_envelopes[i]->GetFrameKey() == frameKey)) {
      index = i;
      break;
    }
  if (index < 0) return false;
  CImageEnvelope* removed = m_envelopes[index];
  {
    CLock map(&m_mapLock, kLockWait);
    if (map.IsTimeOut()) {
      DebugTrace(L"CSequence::RemoveImageEnvelope: lock timed out\n");
      return false;
    }
    m_envelopes.erase(m_envelopes.begin() + index);
    const std::wstring uid = removed->GetUid();
    const std::wstring key = removed->GetImageKey();
    if (auto it = m_envelopesByUid.find(uid); it != m_envelopesByUid.end()) m_envelopesByUid.erase(it);
    if (auto it = m_imagesByKey.find(key); it != m_imagesByKey.end()) m_imagesByKey.erase(it);
    std::vector<int> order;
    // Keeps the display order valid after the erase: removing index 1 turns 2, 1, 0 into 1, 0.
    for (int s : m_displayOrder) {
      if (s == index) continue;
      order.push_back(s > index ? s - 1 : s);
    }
    m_displayOrder = std::move(order);
  }
  m_removedImages.push_back(removed);
  ResetGeometryCache();
  InvalidateGap();
  return true;
}

// Creates the frame anew from the control file and swaps it in at the same storage index. When a
// placeholder gives way to a real image, display state comes from a saved presentation state or
// else from the placeholder. Null means a lock timeout, a bad index or no new envelope, and in
// each case the old envelope stays in the list.
CImageEnvelope* CSequence::ReplaceImage(int index, bool keepState) {
  CLock hold(&m_listLock, kLockWait);
  if (hold.IsTimeOut()) {
    DebugTrace(L"CSequence::ReplaceImage: lock timed out\n");
    return nullptr;
  }
  if (index < 0 || index >= GetCount()) return nullptr;
  std::unique_ptr<CImageEnvelope> fresh = CreateImageEnvelope(index);
  if (!fresh) return nullptr;
  CImageEnvelope* old = m_envelopes[index];
  if (old && fresh->GetImage()) {
    (void)keepState;  // presentation links are the views'
    // An envelope that has lost or never had its image counts as a placeholder too, even if it is
    // not of the empty type.
    const bool placeholder = old->IsEmptyPlaceholder() || !old->GetImage();
    if (placeholder) {
      bool applied = false;
      {
        CLock replace(&m_replaceLock, kLockWait);
        if (!TimedOut(replace, __func__)) {
          const std::wstring key = fresh->GetImageKey();
          const std::wstring frameKey = fresh->GetFrameKey();
          auto it = m_presentationStates.find(key);
          // Saved states may be filed under either key; the image key wins and the frame key is
          // tried only when it differs.
          if (it == m_presentationStates.end() && frameKey != key) it = m_presentationStates.find(frameKey);
          const CSlice* slice = fresh->GetSlice();
          // While the slice still waits for metadata the saved state is left in the map, and the
          // placeholder's state may be used below instead.
          if (it != m_presentationStates.end() && !(slice && slice->IsWaitingForMetadata())) {
            const CImagePresentationState& state = *it->second.first;
            fresh->SetZoom(state.zoom);
            fresh->SetPanCentre(state.panX, state.panY);
            // A saved state is used once; erasing it keeps a later replacement from applying it
            // again.
            m_presentationStates.erase(it);
            applied = true;
          }
        }
      }
      if (!applied) {
        // The placeholder's display state, for later frames only when they lie as the first.
        bool same = index == 0;
        // For index 0 this stays null and the comparison is skipped, as same is already true. For
        // later frames a missing position record on either side leaves same false, so nothing is
        // copied.
        const CSlicePosition* first = index > 0 && m_envelopes[0] ? m_envelopes[0]->GetPositionRecord() : nullptr;
        const CSlicePosition* mine = fresh->GetPositionRecord();
        if (!same && first && mine) {
          constexpr double kTolerance = 1.1920928955078125e-7;
          auto near = [](const S3dPoint& a, const S3dPoint& b) {
            return std::abs(a.x - b.x) <= kTolerance && std::abs(a.y - b.y) <= kTolerance &&
                   std::abs(a.z - b.z) <= kTolerance;
          };
          // Only the row and column directions are compared, so parallel frames at different
          // locations count as lying the same.
          same = near(first->Row(), mine->Row()) && near(first->Column(), mine->Column());
        }
        if (same) old->CopyDisplayStateTo(*fresh);
      }
      fresh->ApplyPalette(GetPalette());
    }
    fresh->SetGroupWord(old->GetGroupWord());
    CImageEnvelope* first = index > 0 ? m_envelopes[0] : nullptr;
    // Runs last, so a later frame of the same pixel size as the first takes the first frame's zoom
    // and pan over anything set above.
    if (first && first->GetImage() && first->GetImageWidth() == fresh->GetImageWidth() &&
        first->GetImageHeight() == fresh->GetImageHeight()) {
      fresh->SetZoom(first->GetZoom());
      fresh->SetPanCentre(first->GetPanX(), first->GetPanY());
    }
  }
  CImageEnvelope* raw = fresh.release();
  raw->SetOwnerSeries(this);
  if (IImageCollection* collection = GetImageCollection(true)) {
    if (raw->GetImage()) AddToImageCollection(raw, index, 0);
    collection->Release();
  }
  {
    // Waits without limit because the new envelope has already left its unique_ptr and may be in
    // the image collection, so there is no simple way back from here.
    CLock map(&m_mapLock, INFINITE);
    for (auto it = m_envelopesByUid.begin(); it != m_envelopesByUid.end();)
      it = it->second == old ? m_envelopesByUid.erase(it) : std::next(it);
    for (auto it = m_imagesByKey.begin(); it != m_imagesByKey.end();)
      it = it->second == old ? m_imagesByKey.erase(it) : std::next(it);
    m_envelopes[index] = raw;
  }
  // Must stay outside the block above, since EnterIndexes takes the map lock itself.
  EnterIndexes(raw);
  ResetGeometryCache();
  InvalidateGap();
  // The old envelope is kept, not deleted, so pointers to it held elsewhere do not dangle at this
  // moment.
  if (old) {
    old->Detach();
    m_replacedEnvelopes.push_back(old);
  }
  ++m_replacedCount;
  // The new slice brings its own location, where a placeholder without a slice counted as 0.0, so
  // the order is sorted again while frames are still outstanding.
  if (m_derivedFlag && !IsComplete()) RebuildLocationOrder();
  return raw;
}

// Exchanges two frames but leaves the display state with the position: the states are crossed over
// first, then the pointers, so slot i shows the other image with the zoom and pan slot i had. The
// return value is the frame count, also when an index is out of range.
int CSequence::SwapImages(int i, int j) {
  if (i < 0 || j < 0 || i >= GetCount() || j >= GetCount()) return GetCount();
  CImageEnvelope* a = m_envelopes[i];
  CImageEnvelope* b = m_envelopes[j];
  if (a && b) {
    // A temporary envelope that serves only to carry the first display state through the exchange.
    CImageEnvelope keep;
    a->CopyDisplayStateTo(keep);
    b->CopyDisplayStateTo(*a);
    keep.CopyDisplayStateTo(*b);
  }
  std::swap(m_envelopes[i], m_envelopes[j]);
  ResetGeometryCache();
  return GetCount();
}

void CSequence::SwapImagesByEnvelope(CImageEnvelope* a, CImageEnvelope* b) {
  auto ia = std::find(m_envelopes.begin(), m_envelopes.end(), a);
  auto ib = std::find(m_envelopes.begin(), m_envelopes.end(), b);
  if (!a || !b || ia == m_envelopes.end() || ib == m_envelopes.end()) return;
  SwapImages(static_cast<int>(ia - m_envelopes.begin()), static_cast<int>(ib - m_envelopes.begin()));
}

// Answers -1 and leaves out untouched as soon as one envelope is null or has no image; results are
// gathered separately for that reason. Of a multi-frame image only frame number 1 is taken, so it
// counts once.
int CSequence::CollectLoadedImages(std::vector<CImageEnvelope*>& out) const {
  std::vector<CImageEnvelope*> found;
  for (CImageEnvelope* e : m_envelopes) {
    if (!e || !e->GetImage()) return -1;
    if (e->IsEmptyPlaceholder()) continue;
    const CSlice* s = e->GetSlice();
    if (s && s->IsFrame() && s->GetFrameNumber() != 1) continue;
    found.push_back(e);
  }
  out.insert(out.end(), found.begin(), found.end());
  return static_cast<int>(found.size());
}

// Counts consecutive frames from start whose image has at least the given quality level, stopping
// at the first that falls short. Levels 3, 3, 1, 3 with code 2 and start 0 give 2. A lock timeout
// or bad start gives 0.
int CSequence::GetLoadedPrefixLength(int code, int start) const {
  CLock hold(&m_listLock, kLockWait);
  if (hold.IsTimeOut() || start < 0 || start >= GetCount()) return 0;
  int n = 0;
  for (int i = start; i < GetCount(); ++i) {
    CImageEnvelope* e = m_envelopes[i];
    if (!e || !e->GetImage() || e->GetQualityLevel() < code) break;
    ++n;
  }
  return n;
}

// An empty type counts the whole list, including envelopes without a slice; a given type is
// compared ignoring case and needs an attribute section. A series that is not reformatted
// documents gives 0.
int CSequence::CountImagesWithDocumentType(const std::wstring& type) const {
  if (!IsDocumentsReformatted()) return 0;
  if (type.empty()) return GetCount();
  int n = 0;
  for (CImageEnvelope* e : m_envelopes) {
    const CSlice* s = e ? e->GetSlice() : nullptr;
    CControlSectionModel* section = s ? s->GetAttributeSection() : nullptr;
    if (section && EqualNoCase(section->GetData(L"Document Type", L""), type)) ++n;
  }
  return n;
}

// Turns the one-based number of the first envelope's section into a zero-based frame and caches
// it. Since -1 means both unknown and invalid, such an answer is worked out again on each call.
int CSequence::GetRepresentativeFrame() {
  if (m_nRepresentativeFrame != -1) return m_nRepresentativeFrame;
  CImageEnvelope* first = GetEnvelopeAt(0);
  const CSlice* s = first ? first->GetSlice() : nullptr;
  CControlSectionModel* section = s ? s->GetAttributeSection() : nullptr;
  if (section && section->NodeExsist(L"Representative Frame Number")) {
    const int number = section->GetIntData(L"Representative Frame Number");
    int frame = number < 1 ? -1 : number - 1;
    // The upper bound is tested only when the frame count is present: number 3 becomes frame 2,
    // which is refused if there are only 2 frames.
    if (frame != -1 && section->NodeExsist(L"NUMBER_OF_FRAMES") &&
        frame >= section->GetIntData(L"NUMBER_OF_FRAMES"))
      frame = -1;
    m_nRepresentativeFrame = frame;
  }
  return m_nRepresentativeFrame;
}

// Sorts storage indexes by location and stores them as the display order; the frame list itself
// does not move. Locations 30, 10, 20 give the order 1, 2, 0. Envelopes without a slice count as
// 0.0, and the stable sort keeps equal locations in storage order.
void CSequence::RebuildLocationOrder() {
  std::vector<int> order(GetCount());
  std::iota(order.begin(), order.end(), 0);
  std::vector<double> location(GetCount(), 0.0);
  for (int i = 0; i < GetCount(); ++i) {
    const CSlice* s = m_envelopes[i] ? m_envelopes[i]->GetSlice() : nullptr;
    location[i] = s ? s->GetLocationAlongAxis() : 0.0;
  }
  std::stable_sort(order.begin(), order.end(),
                   [&location](int a, int b) { return location[a] < location[b]; });
  // Needed only for the final assignment, since the sort works on local vectors. On a timeout the
  // earlier order remains.
  CLock map(&m_mapLock, kLockWait);
  if (!TimedOut(map, __func__)) m_displayOrder = std::move(order);
}

// Stores the flag that makes ReplaceImage re-sort after each arrival. The location order applies
// only while the series is incomplete; switching off, or switching on for a complete series,
// clears the display order and so returns to storage order.
void CSequence::SetLoadByLocation(bool on) {
  CLock hold(&m_listLock, kLockWait);
  if (hold.IsTimeOut()) {
    DebugTrace(L"CSequence::SetLoadByLocation: lock timed out\n");
    return;
  }
  m_derivedFlag = on;
  if (on && !IsComplete()) {
    RebuildLocationOrder();
    return;
  }
  CLock map(&m_mapLock, kLockWait);
  if (!TimedOut(map, __func__)) m_displayOrder.clear();
}
