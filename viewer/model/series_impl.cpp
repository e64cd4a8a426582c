/*
 * Keeps the ordered list of image envelopes that makes up a series and passes display, memory and
 * readiness requests on to them. The list holds plain pointers that the series owns from
 * AppendEnvelope until TakeEnvelopeAt or Reset, and entries may be null, so the loops test for
 * that. GetEnvelope takes a display position and maps it through the display order under a lock,
 * while GetEnvelopeAt and the loops use the stored order. Layout data exists for index 0 only. The
 * image collection is built on demand, has its own lock and is counted by reference.
 */
#include "viewer/model/series_impl.h"

#include <cmath>
#include <cwctype>
#include <limits>
#include <set>

#include "viewer/core/debug_trace.h"
#include "viewer/core/trans_engine.h"
#include "viewer/model/application_face.h"
#include "viewer/model/image_collection.h"
#include "viewer/model/image_model.h"
#include "viewer/model/sequence.h"
#include "viewer/model/series_services.h"
#include "viewer/model/slice.h"
#include "viewer/model/study_envelope.h"
#include "viewer/model/study_envelope_model.h"

namespace {

constexpr unsigned kDocumentsReformattedId = 31148;
constexpr unsigned kKeyImagesReformattedId = 31149;

bool EqualNoCase(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  return true;
}

// The quiet not-a-number with the sign bit set.
double NegativeNaN() { return -std::numeric_limits<double>::quiet_NaN(); }

// One shared record for the life of the program, so GetLayoutDataRef can return a reference for an
// index without a layout of its own.
const SSeriesLayout& DefaultLayout() {
  static const SSeriesLayout record;
  return record;
}

}  // namespace

CSequenceImpl::CSequenceImpl(const SServerZavazuInfo& server)
    : m_serverZavazu(server), m_derivedValue2(NegativeNaN()), m_general(server) {
  RegisterSequenceForPalette(this);
}

CSequenceImpl::~CSequenceImpl() {
  // Leaves the palette registry before the envelopes go, so the registry does not hold a series
  // that is being taken apart.
  UnregisterSequenceForPalette(this);
  Reset();
  if (m_imageCollection) m_imageCollection->Release();
  m_imageCollection = nullptr;
}

CStudyEnvelopeModel* CSequenceImpl::GetStudyEnvelopeModel() const {
  return dynamic_cast<CStudyEnvelopeModel*>(GetStudyEnvelope());
}

bool CSequenceImpl::TimedOut(CLock& lock, const char* where) {
  if (!lock.IsTimeOut()) return false;
  DebugTrace(L"%hs: lock timed out, nothing changed\n", where);
  return true;
}

// ---- frame list and look-ups ----

CImageEnvelope* CSequenceImpl::GetEnvelope(int index) const {
  if (index < 0) return nullptr;
  CLock hold(&m_mapLock, kLockWait);
  if (hold.IsTimeOut()) {
    DebugTrace(L"CSequenceImpl::GetEnvelope: lock timed out\n");
    return nullptr;
  }
  // With a display order of {2, 0, 1}, position 0 gives the envelope stored at 2. A position past
  // the end of the order gives null even if the list is longer.
  if (!m_displayOrder.empty()) {
    if (index >= static_cast<int>(m_displayOrder.size())) return nullptr;
    index = m_displayOrder[index];
  }
  // The order is kept apart from the list, so the mapped index is checked against the list too.
  if (index < 0 || index >= GetCount()) return nullptr;
  return m_envelopes[index];
}

CImageEnvelope* CSequenceImpl::GetEnvelopeAt(int index) const {
  if (index < 0 || index >= GetCount()) return nullptr;
  return m_envelopes[index];
}

// Not finding the name is no error: the result is S_OK with the output null, so callers must test
// the pointer. Null arguments give E_FAIL, but only when the list has entries.
HRESULT CSequenceImpl::FindEnvelopeByName(const wchar_t* name, CImageEnvelope** out) const {
  if (out) *out = nullptr;
  if (m_envelopes.empty()) return S_OK;
  if (!name || !out) return E_FAIL;
  const std::wstring wanted(name);
  for (CImageEnvelope* e : m_envelopes) {
    if (!e) continue;
    const CSlice* s = e->GetSlice();
    if (s && EqualNoCase(s->GetImageId(), wanted)) {
      *out = e;
      return S_OK;
    }
  }
  return S_OK;
}

CImageModel* CSequenceImpl::FindImageByUid(const std::wstring& uid) const {
  if (uid.empty()) return nullptr;
  CLock hold(&m_mapLock, kLockWait);
  if (hold.IsTimeOut()) return nullptr;
  auto it = m_envelopesByUid.find(uid);
  return it != m_envelopesByUid.end() && it->second ? it->second->GetImage() : nullptr;
}

CImageModel* CSequenceImpl::GetImage(int index) const {
  if (index < 0 || index >= GetCount()) return nullptr;
  CImageEnvelope* e = GetEnvelope(index);
  return e ? e->GetImage() : nullptr;
}

CSlice* CSequenceImpl::GetSliceAt(int index) const {
  return dynamic_cast<CSlice*>(GetImage(index));
}

int CSequenceImpl::GetModalityCode() const {
  if (m_envelopes.empty() || !m_envelopes[0]) return 0;
  const CSlice* s = m_envelopes[0]->GetSlice();
  return s ? s->GetModalityCode() : 0;
}

// ---- display state ----

void CSequenceImpl::SetPanCentre(double x, double y) {
  for (CImageEnvelope* e : m_envelopes)
    if (e) e->SetPanCentre(x, y);
}

void CSequenceImpl::SetZoom(double zoom) {
  for (int i = 0; i < GetCount(); ++i)
    if (m_envelopes[i] && IsFrameIncluded(i)) m_envelopes[i]->SetZoom(zoom);
}

void CSequenceImpl::SetZoomFactor(double factor) {
  for (int i = 0; i < GetCount(); ++i)
    if (m_envelopes[i] && IsFrameIncluded(i)) m_envelopes[i]->SetZoomFactor(factor);
}

void CSequenceImpl::SetFitToWindow(bool flag) {
  for (int i = 0; i < GetCount(); ++i) {
    CImageEnvelope* e = m_envelopes[i];
    // Switching the fit on leaves out excluded frames, switching it off reaches them too, so none
    // stays fitted after being excluded.
    if (!e || (flag && !IsFrameIncluded(i))) continue;
    e->SetFitToWindow(flag);
    e->SetPendingChange(false);
  }
}

void CSequenceImpl::Pan(double dx, double dy) {
  for (int i = 0; i < GetCount(); ++i)
    if (m_envelopes[i] && IsFrameIncluded(i)) m_envelopes[i]->Pan(dx, dy);
}

// Takes only display mode and view rectangle from the record; zoom, palette and the use and hold
// flags of the stored state stay as they were.
void CSequenceImpl::SetPresentation(const CSequencePresentationState& record) {
  m_presentationState.displayMode = record.displayMode;
  m_presentationState.viewRect = record.viewRect;
  for (CImageEnvelope* e : m_envelopes) {
    if (!e) continue;
    e->SetDisplayMode(record.displayMode);
    e->SetViewRect(record.viewRect);
  }
}

// Keeps series, layout title and envelopes at the same text. CSequence::IsDocumentsReformatted
// reads the first envelope's description, so the text can also change that answer.
void CSequenceImpl::SetDescription(const std::wstring& text) {
  m_description = text;
  m_layoutData.title = text;
  for (CImageEnvelope* e : m_envelopes)
    if (e) e->SetDescription(text);
}

// ---- memory ----

std::int64_t CSequenceImpl::GetFrameMemorySize() const {
  for (CImageEnvelope* e : m_envelopes) {
    if (!e) continue;
    const std::int64_t size = e->GetPixelMemorySize();
    if (size > 0) return size;
  }
  return 0;
}

// Keeps a window of frames around the given one, sized by the first loaded frame: 100 MB at 524288
// bytes a frame gives 100000000 / 524288 * 0.5, cut to 95, so up to 95 frames on either side stay.
// A budget of 0 or less keeps only the frame itself.
void CSequenceImpl::TrimMemory(int frame, int budgetMB) {
  if (budgetMB < 0) budgetMB = 0;
  std::int64_t half = GetCount();
  for (CImageEnvelope* e : m_envelopes) {
    if (!e) continue;
    const std::int64_t size = e->GetPixelMemorySize();
    if (size > 0) {
      half = static_cast<std::int64_t>(double(budgetMB) * 1000000.0 / double(size) * 0.5);
      break;
    }
  }
  for (int i = 0; i < GetCount(); ++i) {
    CImageEnvelope* e = m_envelopes[i];
    if (e && e->GetPixelMemorySize() > 0 && std::abs(std::int64_t(frame) - i) > half)
      e->ReleasePixelMemory();
  }
}

// Both ends belong to the range that is kept. The return value is the frame count, not the number
// released.
int CSequenceImpl::ReleaseOutside(int first, int last) {
  if (first > last) std::swap(first, last);
  for (int i = 0; i < GetCount(); ++i) {
    CImageEnvelope* e = m_envelopes[i];
    if (e && (i < first || i > last) && e->GetPixelMemorySize() > 0) e->ReleasePixelMemory();
  }
  return GetCount();
}

void CSequenceImpl::ReleaseFrame(int index) {
  CImageEnvelope* e = GetEnvelopeAt(index);
  if (e && e->GetPixelMemorySize() > 0) e->ReleasePixelMemory();
}

// ---- frame tests ----

bool CSequenceImpl::IsRealImage(int index) const {
  if (index < 0 || index >= GetCount()) return false;
  CImageEnvelope* e = GetEnvelope(index);
  return e && e->GetImage() && e->IsRealImage();
}

bool CSequenceImpl::HasRecommendedWindow(int index) const {
  if (index < 0 || index >= GetCount()) return false;
  CImageEnvelope* e = GetEnvelope(index);
  return e && e->HasRecommendedWindow();
}

bool CSequenceImpl::GetEnvelopeFlag(int index) const {
  CImageEnvelope* e = GetEnvelope(index);
  return e && e->GetFlag();
}

// ---- readiness ----

bool CSequenceImpl::IsComplete() const {
  // Without a main application the series counts as complete at once. With one, the study id is
  // needed, and while its start-up request is pending the replaced count must have reached the
  // frame count.
  if (!GetMainApplication()) return true;
  if (m_envelopes.empty()) return false;
  CStudyEnvelopeModel* study = GetStudyEnvelopeModel();
  std::wstring studyId;
  if (!study || !study->GetStudyInfoId(studyId)) return false;
  if (IsStartupRequestPending(studyId)) return m_replacedCount == GetCount();
  return true;
}

bool CSequenceImpl::AllEnvelopesReady(int level) const {
  // Comes first because the present envelopes could all be ready while some are still to be
  // replaced. CountEnvelopesReady leaves this test out, so it can count during loading.
  if (!IsComplete()) return false;
  for (CImageEnvelope* e : m_envelopes)
    if (!e || !e->IsReady(level) || !e->HasPixelData()) return false;
  return true;
}

int CSequenceImpl::CountEnvelopesReady(int level) const {
  int n = 0;
  for (CImageEnvelope* e : m_envelopes)
    if (e && e->IsReady(level) && e->HasPixelData()) ++n;
  return n;
}

bool CSequenceImpl::AllImagesAtLevel(int level) const {
  if (!IsComplete()) return false;
  for (CImageEnvelope* e : m_envelopes) {
    if (!e || !e->GetImage()) return false;
    // Level 5 is not compared as a number: it asks whether each image has reached its own wanted
    // level. CountImagesAtLevel reads it the same way.
    const int wanted = level == 5 ? e->GetWantedQualityLevel() : level;
    if (e->GetQualityLevel() < wanted) return false;
  }
  return true;
}

int CSequenceImpl::CountImagesAtLevel(int level) const {
  int n = 0;
  for (CImageEnvelope* e : m_envelopes) {
    if (!e || !e->GetImage()) continue;
    const int wanted = level == 5 ? e->GetWantedQualityLevel() : level;
    if (e->GetQualityLevel() >= wanted) ++n;
  }
  return n;
}

// ---- documents and key images ----

bool CSequenceImpl::IsDocumentsReformatted() const {
  if (m_envelopes.empty() || !m_envelopes[0]) return false;
  CImageEnvelope* first = m_envelopes[0];
  // An empty label must not count as a match, hence the second test. If the label does not decide,
  // the image type does, except for reconstructions.
  if (CTransEngine::GetInstance()->MatchesString(first->GetDerivationLabel(),
                                                 kDocumentsReformattedId) &&
      !first->GetDerivationLabel().empty())
    return true;
  const CImageModel* image = first->GetImage();
  return image && !image->GetInfo().IsReconstruction() && image->GetInfo().IsScannedDocument();
}

bool CSequenceImpl::IsKeyImagesReformatted() const {
  if (m_envelopes.empty() || !m_envelopes[0]) return false;
  CImageEnvelope* first = m_envelopes[0];
  if (CTransEngine::GetInstance()->MatchesString(first->GetDerivationLabel(),
                                                 kKeyImagesReformattedId) &&
      !first->GetDerivationLabel().empty())
    return true;
  const CImageModel* image = first->GetImage();
  return image && !image->GetInfo().IsReconstruction() && image->GetInfo().IsKeyImage();
}

// The label is what IsKeyImagesReformatted looks for, and CSequence::CheckReformatSource refuses
// envelopes whose label is not empty, so these images then cannot serve as a reformat source.
void CSequenceImpl::MarkKeyImagesReformatted() {
  const std::wstring label = CTransEngine::GetInstance()->LoadString(kKeyImagesReformattedId);
  for (CImageEnvelope* e : m_envelopes) {
    if (!e) continue;
    e->SetDerivationLabel(label);
    if (CImageModel* image = e->GetImage()) image->GetInfo().SetKeyImage();
  }
  m_noCollectiveWindow = true;
}

bool CSequenceImpl::HasMarkedItems() const {
  for (CImageEnvelope* e : m_envelopes)
    if (e && e->GetImage()) return e->HasMarkedItems();
  return false;
}

bool CSequenceImpl::HasKeyImageWithItems(int mode) const {
  // Mode 1 wants a key image with marked items, mode 0 an image with marked items that is no key
  // image; other modes fall back to HasMarkedItems.
  if (mode != 0 && mode != 1) return HasMarkedItems();
  for (CImageEnvelope* e : m_envelopes)
    if (e && e->GetImage() && e->HasMarkedItems() && e->IsKeyImage() == (mode == 1)) return true;
  return false;
}

// ---- locks ----

void CSequenceImpl::LockSeries() { m_listLock.TryLock(INFINITE); }

// Ends the hold of LockSeries, which waits without limit, so each lock needs its unlock on every
// path. GetEnvelope uses m_mapLock and is not held up by this one.
void CSequenceImpl::UnlockSeries() { m_listLock.Unlock(); }

// ---- lifecycle ----

void CSequenceImpl::AppendEnvelope(std::unique_ptr<CImageEnvelope> envelope) {
  if (envelope) envelope->SetOwnerSeries(this);
  m_envelopes.push_back(envelope.release());
}

// Ownership passes to the caller, who must delete the envelope; later entries move down by one
// index.
CImageEnvelope* CSequenceImpl::TakeEnvelopeAt(int index) {
  if (index < 0 || index >= GetCount()) return nullptr;
  CImageEnvelope* e = m_envelopes[index];
  m_envelopes.erase(m_envelopes.begin() + index);
  return e;
}

void CSequenceImpl::Reset() {
  try {
    m_cloneIndex = 0;
    m_noCollectiveWindow = false;
    const std::size_t count = m_envelopes.size();
    // Separate passes on purpose: slices stop notifying this series, then the envelopes are
    // detached, and only when that is done for the whole list are they deleted.
    for (std::size_t i = 0; i < count; ++i)
      if (CImageEnvelope* e = m_envelopes[i]) {
        if (CSlice* s = e->GetSlice()) s->UnregisterNotifier(this);
      }
    for (std::size_t i = 0; i < count; ++i)
      if (CImageEnvelope* e = m_envelopes[i]) e->Detach();
    // The set makes sure that an envelope standing in both lists is deleted once.
    std::set<CImageEnvelope*> all;
    for (CImageEnvelope* e : m_envelopes)
      if (e) all.insert(e);
    for (CImageEnvelope* e : m_replacedEnvelopes)
      if (e) all.insert(e);
    {
      // The tables are emptied under the lock and the envelopes deleted after it, so GetEnvelope
      // and FindImageByUid no longer find an envelope once deletion starts.
      CLock hold(&m_mapLock, INFINITE);
      m_envelopes.clear();
      m_envelopesByUid.clear();
      m_displayOrder.clear();
    }
    m_replacedEnvelopes.clear();
    for (CImageEnvelope* e : all) delete e;
  } catch (...) {
    // The destructor calls this function, and an exception leaving a destructor would end the
    // program.
    DebugTrace(L"CSequenceImpl::Reset() UNHANDLED EXCEPTION\n");
  }
}

std::unique_ptr<CImageEnvelope> CSequenceImpl::CreateEnvelopeFrom(const CImageEnvelope* model,
                                                                  int index) const {
  if (!model) return nullptr;
  std::unique_ptr<CImageEnvelope> e = model->CopyForFrame(index);
  if (!e) return nullptr;
  // The copy is made for a new index but keeps the frame value of its model, and is refreshed only
  // after that value is set.
  e->SetFrameValue(model->GetFrameValue());
  e->Refresh();
  return e;
}

void CSequenceImpl::PrimeEnvelopes() const {
  for (CImageEnvelope* e : m_envelopes)
    if (e) (void)e->GetImage();
}

// ---- layout data ----

void CSequenceImpl::SetLayoutData(const SSeriesLayout& record, int index) {
  if (index == 0) m_layoutData = record;
}

bool CSequenceImpl::GetLayoutData(SSeriesLayout& out, int index) const {
  if (index != 0) return false;
  out = m_layoutData;
  const CSequencePresentationState& ps = m_presentationState;
  if (ps.use && !out.keepOwnView) {
    // With hold set, zoom and palette stay those of the layout, while the display values below are
    // taken over in either case.
    if (!ps.hold) {
      out.data.m_zoomFactor = ps.zoom;
      out.palette = ps.palette;
      out.hasPalette = true;
      const plat::ui::Rect full{0, 0, 1000, 1000};
      if (!(ps.viewRect == full)) out.fullView = false;
    }
    for (int i = 0; i < 3; ++i) out.displayValues[i] = ps.displayValues[i];
  }
  return true;
}

const SSeriesLayout& CSequenceImpl::GetLayoutDataRef(int index) const {
  return index == 0 ? m_layoutData : DefaultLayout();
}

void CSequenceImpl::RefitLayoutData(int x, int y, int cellSize, int mode, int index,
                                    bool allFrames) {
  if (index == 0) m_layoutFitted = false;
  FitLayoutData(x, y, cellSize, mode, index, allFrames);
}

void CSequenceImpl::FitLayoutData(int x, int y, int cellSize, int mode, int index,
                                  bool allFrames) {
  // Fits once, until RefitLayoutData clears the flag. Without a first image the function returns
  // before setting the flag, so a later call can still fit.
  if (index != 0 || m_envelopes.empty() || m_layoutFitted) return;
  CImageEnvelope* first = m_envelopes[0];
  if (!first || !first->GetImage()) return;
  const int w = first->GetImageWidth(), h = first->GetImageHeight();
  int dw = cellSize, dh = cellSize;
  if (w != 0 && h != 0) {
    // The longer side fills the cell and the other follows in whole pixels: a cell of 256 with a
    // 512 x 384 image gives 256 x 192 and zoom 0.5.
    if (h < w)
      dh = cellSize * h / w;
    else
      dw = cellSize * w / h;
    const double zoom = double(cellSize) / double(std::max(w, h));
    m_layoutData.zoomX = m_layoutData.zoomY = zoom;
    m_layoutData.data.m_zoomFactor = zoom;
  } else {
    m_layoutData.zoomX = m_layoutData.zoomY = 1.0;
    m_layoutData.data.m_zoomFactor = 1.0;
  }
  m_layoutData.width = dw;
  m_layoutData.height = dh;
  m_layoutData.mode = mode;
  m_layoutData.data.m_rect = plat::ui::Rect{x, y, x + dw, y + dh};

  // A reference into the layout, so each branch changes the stored palette itself. If the study
  // offers none, the palette stays as it was.
  SPalette& p = m_layoutData.palette;
  if (IsDocumentsReformatted()) {
    p.SetManual();
    p.SetWindow(0, 255);
  } else if (GetModalityCode() == 6) {
    p.automaticKind = 2;
  } else if (CStudyEnvelopeModel* study = GetStudyEnvelopeModel()) {
    SPalette current;
    if (study->GetLayoutPalette(index, current)) p = current;
  }
  m_layoutData.hasPalette = true;
  SetPalette(p, allFrames);
  m_layoutFitted = true;
}

// ---- image collection ----

IImageCollection* CSequenceImpl::GetImageCollection(bool create) {
  CLock hold(&m_collectionLock, kLockWait);
  if (TimedOut(hold, __func__)) return nullptr;
  // If Initialize fails, the member stays null and a later call tries again. On success the caller
  // gets a reference of its own and must release it.
  if (!m_imageCollection && create && !m_envelopes.empty()) {
    IImageCollection* c = CreateImageCollection();
    if (c && c->Initialize(GetCount(), GetCollectionOption()) < 0) {
      c->Release();
      c = nullptr;
    }
    m_imageCollection = c;
  }
  if (m_imageCollection) m_imageCollection->AddRef();
  return m_imageCollection;
}

void CSequenceImpl::AddToImageCollection(CImageEnvelope* envelope, int index, int flag) {
  // UpdateImageCollection takes this lock again while it is held here, so the lock has to allow a
  // second entry by the same thread.
  CLock hold(&m_collectionLock, kLockWait);
  if (TimedOut(hold, __func__) || !m_imageCollection || !envelope) return;
  const CSlice* s = envelope->GetSlice();
  if (!s) return;
  // The streaming identity of a frame: its load identity.
  const auto id = s->GetLoadIdentity();
  // A pair of -1 means that the frame has no load identity; it is then not added, but its
  // parameters are still attached. Data2 keeps the low 16 bits of the second number.
  if (id.first != -1 || id.second != -1) {
    GUID identity{};
    identity.Data1 = static_cast<std::uint32_t>(id.first);
    identity.Data2 = static_cast<std::uint16_t>(id.second);
    m_imageCollection->AddFrame(identity, index, flag);
  }
  UpdateImageCollection(index, envelope);
}

void CSequenceImpl::UpdateImageCollection(int index, CImageEnvelope* envelope) {
  CLock hold(&m_collectionLock, kLockWait);
  if (TimedOut(hold, __func__) || !m_imageCollection || !envelope) return;
  IImageCollectionParameters* parameters = nullptr;
  if (m_imageCollection->QueryInterface(IID_IImageCollectionParameters,
                                        reinterpret_cast<void**>(&parameters)) < 0 ||
      !parameters)
    return;
  parameters->AttachParameter(index, 39, envelope->GetImage());
  parameters->AttachParameter(index, 41, envelope);
  parameters->Release();
}

// Swaps the collection for a new one when its frame count no longer fits the list. The old one is
// kept until its settings, values and properties have been copied, and is released last.
void CSequenceImpl::RebuildImageCollection() {
  IImageCollection* old = nullptr;
  {
    CLock hold(&m_collectionLock, kLockWait);
    if (TimedOut(hold, __func__) || !m_imageCollection ||
        m_imageCollection->GetFrameCount() == GetCount())
      return;
    old = m_imageCollection;
    // Clearing the member makes GetImageCollection(true) build a new collection instead of
    // returning the old one.
    m_imageCollection = nullptr;
  }
  old->Detach();
  if (IImageCollection* fresh = GetImageCollection(true)) {
    for (int i = 0; i < GetCount(); ++i)
      if (m_envelopes[i] && m_envelopes[i]->GetImage()) AddToImageCollection(m_envelopes[i], i, 0);
    int settings[3];
    old->GetSettings(settings);
    fresh->SetSettings(settings);
    fresh->SetValues(old->GetValues());
    IImageCollectionProperties* from = nullptr;
    IImageCollectionPropertySetter* to = nullptr;
    if (old->QueryInterface(IID_IImageCollectionProperties, reinterpret_cast<void**>(&from)) >= 0 &&
        from &&
        fresh->QueryInterface(IID_IImageCollectionPropertySetter, reinterpret_cast<void**>(&to)) >= 0 &&
        to) {
      std::map<std::wstring, std::wstring> properties;
      from->GetProperties(properties);
      for (const auto& [name, value] : properties) to->SetProperty(name, value);
    }
    if (from) from->Release();
    if (to) to->Release();
    // Gives back only the reference from GetImageCollection; the member's own one keeps the
    // collection alive.
    fresh->Release();
  }
  old->Release();
}
