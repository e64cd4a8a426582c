/*
 * Holds one opened study in memory: its series, presentation states, bookmarks, study parts and
 * slices, and access to its control files. OpenByStudyId empties the series lists, loads the
 * control file if needed and hands over to ParseStudyFile; later image sections enter through
 * AddImageSection, which passes them to the matching series and the study files. States, bookmarks
 * and parts each have a lock, and an operation that cannot get it in time leaves that group
 * unchanged. Display order is delegated to m_seriesOrder, which sees the series through a small
 * adapter. Outside services are reached through process-wide pointers that may be null.
 */
#include "viewer/model/study_envelope.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cwctype>

#include "platform/base/text.h"
#include "viewer/core/debug_trace.h"
#include "viewer/core/trans_engine.h"
#include "viewer/model/cached_control_file_loader.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/model/data_factory.h"
#include "viewer/model/image_section_cache.h"
#include "viewer/model/modality.h"
#include "viewer/model/multi_frame_sections.h"
#include "viewer/model/sequence.h"
#include "viewer/model/slice.h"
#include "viewer/model/study.h"
#include "viewer/model/study_layout_data.h"
#include "viewer/model/study_loading_threads.h"
#include "viewer/model/study_series_numbers.h"
#include "viewer/model/suv_measurement.h"

namespace {

// A lock not obtained in time: traced, and the operation leaves the guarded state alone.
inline bool LockTimedOut(CLock& lock, const char* operation) {
  if (!lock.IsTimeOut()) return false;
  DebugTrace(L"CStudyEnvelope::%s: lock timed out\n", plat::Utf8ToWide(operation).c_str());
  return true;
}

// Process-wide services, null until set. Nothing here deletes them, so whoever sets one remains
// responsible for its lifetime.
IStudyEnvelopeFactory* g_factory = nullptr;
IPriorsManager* g_priors = nullptr;
IEnvelopeApplication* g_application = nullptr;
IStudyLayoutServices* g_layoutServices = nullptr;
// One mutex serves all four slots. It covers the pointer exchange only, not the use of the object
// behind the pointer.
std::mutex g_facesLock;

// Returns the previous pointer so that the caller can put it back or dispose of it.
template <class T>
T* Swap(T*& slot, T* value) {
  std::lock_guard<std::mutex> hold(g_facesLock);
  T* previous = slot;
  slot = value;
  return previous;
}

template <class T>
T* Read(T* const& slot) {
  std::lock_guard<std::mutex> hold(g_facesLock);
  return slot;
}

}  // namespace

IStudyEnvelopeFactory* SetStudyEnvelopeFactory(IStudyEnvelopeFactory* f) { return Swap(g_factory, f); }
IStudyEnvelopeFactory* GetStudyEnvelopeFactory() { return Read(g_factory); }
IPriorsManager* SetPriorsManager(IPriorsManager* m) { return Swap(g_priors, m); }
IPriorsManager* GetPriorsManager() { return Read(g_priors); }
IEnvelopeApplication* SetEnvelopeApplication(IEnvelopeApplication* a) { return Swap(g_application, a); }
IEnvelopeApplication* GetEnvelopeApplication() { return Read(g_application); }
IStudyLayoutServices* SetStudyLayoutServices(IStudyLayoutServices* s) { return Swap(g_layoutServices, s); }
IStudyLayoutServices* GetStudyLayoutServices() { return Read(g_layoutServices); }

// The cast gives null both for a null series and for one that does not implement the interface,
// which is why callers test the result before using it.
IEnvelopeSeries* AsEnvelopeSeries(CSequence* series) { return dynamic_cast<IEnvelopeSeries*>(series); }
const IEnvelopeSeries* AsEnvelopeSeries(const CSequence* series) {
  return dynamic_cast<const IEnvelopeSeries*>(series);
}

// The series as the display order sees them.
class CStudyEnvelope::COrderView : public ISeriesOrderView {
 public:
  // Keeps only a reference to the envelope; the display order methods build a temporary view for
  // each call.
  explicit COrderView(const CStudyEnvelope& envelope) : m_envelope(envelope) {}
  int GetSeriesCount() const override { return m_envelope.GetSequenceCount(); }
  bool IsHidden(int i) const override { return Ops(i) && Ops(i)->IsHidden(); }
  bool IsSpecial(int i) const override { return Ops(i) && Ops(i)->IsSpecial(); }
  int GetSeriesNumber(int i) const override { return Ops(i) ? Ops(i)->GetSeriesNumber() : 0; }
  // A series without the interface falls back to its position as key, while its number above falls
  // back to 0.
  int GetSeriesKey(int i) const override { return Ops(i) ? Ops(i)->GetSeriesKey() : i; }
  bool IsFirstImageMarked(int i) const override { return Ops(i) && Ops(i)->IsFirstImageMarked(); }

 private:
  // GetSequence returns null for an index out of range, so a bad index also ends in the fallback
  // values instead of a failed access.
  const IEnvelopeSeries* Ops(int i) const { return AsEnvelopeSeries(m_envelope.GetSequence(i)); }
  const CStudyEnvelope& m_envelope;
};

CStudyEnvelope::CStudyEnvelope(const SServerZavazuInfo& loadControl, bool cacheFlag)
    : m_loadControl(loadControl) {
  // CreateStudy may yield no study; the envelope then exists without a loader, and methods that
  // need the study test m_study.
  m_study = CDataFactory::Instance().CreateStudy(m_loadControl);
  if (m_study) {
    // Works on a copy, so the transport chosen for the loader does not alter m_loadControl, whose
    // original kind GetMaxSeriesNumber tests later.
    SServerZavazuInfo copy = m_study->GetServerZavazuInfo();
    // The loader gets HTTP, HTTPS, local files or a local archive. Any other kind, such as
    // TRANSPORT_I5_ADAPTOR, is replaced by HTTP.
    if (copy.transportKind != TRANSPORT_HTTP && copy.transportKind != TRANSPORT_HTTPS &&
        copy.transportKind != TRANSPORT_LOCAL_FILES && copy.transportKind != TRANSPORT_LOCAL_ARCHIVE)
      copy.transportKind = TRANSPORT_HTTP;
    auto loader = std::make_unique<CCachedControlFileLoader>(copy);
    loader->SetCachingEnabled(cacheFlag);
    m_study->SetStudyFileLoader(std::move(loader));
  }
  // All three layouts exist from here on, whether or not there is a study; AddSeries and
  // RemoveSeries use them without a null test.
  m_defaultLayout = std::make_unique<CStudyLayoutData>(this);
  m_currentLayout = std::make_unique<CStudyLayoutData>(this);
  m_savedLayout = std::make_unique<CStudyLayoutData>(this);
}

CStudyEnvelope::~CStudyEnvelope() {
  // A wait for the study to come online ends at once.
  m_stopping = true;
  // Loading is closed before the series, the study and the parts are taken apart below.
  m_loadAllManager.Close(300000);
  // The exploder goes before anything it reaches, and the section cache's worker before the
  // series it may be handing sections to.
  ReleaseExploder(*this);
  ReleaseImageSectionCache();
  // From here RemoveSeries returns at once, so a call made while a series is being destroyed
  // cannot alter the list that is being emptied.
  m_closing = true;
  {
    // Waits without a limit, because the series have to be released in any case; there is no
    // timeout path that could skip this step.
    CLock hold(&m_seriesLock, INFINITE);
    while (!m_series.empty()) m_series.pop_back();
    while (!m_objectSeries.empty()) m_objectSeries.pop_back();
  }
  m_study.reset();
  m_studyParts.clear();
  m_bookmarks.clear();
  // These point into m_presentationStates without owning anything, so they are reset before the
  // states are deleted.
  m_currentPresentationState = m_startupPresentationState = nullptr;
  m_presentationStates.clear();
}

// ---- The study.

bool CStudyEnvelope::OpenByStudyId(const std::wstring& key, int flags) {
  (void)flags;
  {
    // The old series go before the new file is read. m_petCtCache holds plain pointers to series
    // owned by m_series, so it has to be emptied under the same lock.
    CLock hold(&m_seriesLock, INFINITE);
    m_series.clear();
    m_objectSeries.clear();
    m_petCtCache.clear();
  }
  m_sequenceIdCounter = 0;
  // A study given its file already (the start-up reply) is not loaded again.
  if (!m_study || (!m_study->IsLoaded() && !m_study->LoadFromFile(key, false))) return false;
  // The key is taken over only after a successful load. On failure the earlier key remains,
  // although the series lists are already empty.
  m_studyKey = key;
  return ParseStudyFile();
}

// Null without a study; the result has to be tested before use, as AddOverlaySection and
// UpdateStudySection do.
CControlFileModel* CStudyEnvelope::FirstFile() const {
  return m_study ? m_study->GetStudyFileLoader() : nullptr;
}

CControlFileModel* CStudyEnvelope::SecondFile() const {
  return m_study ? m_study->GetStudyFileCopy() : nullptr;
}

// Cuts the series and image parts off the key: "A1&series=2&image=5" gives "A1". The second search
// runs on the shortened text, so "A1&image=5&series=2" also ends as "A1".
std::wstring CStudyEnvelope::GetStudyId() const {
  std::wstring id = m_studyKey;
  std::size_t at = id.find(L"&series=");
  if (at != std::wstring::npos) id.resize(at);
  at = id.find(L"&image=");
  if (at != std::wstring::npos) id.resize(at);
  return id;
}

// The pointer belongs to m_studyKey and is valid only until that string changes. An empty key is
// reported as null.
const wchar_t* CStudyEnvelope::GetStudyKeyOrNull() const {
  return m_studyKey.empty() ? nullptr : m_studyKey.c_str();
}

std::wstring CStudyEnvelope::GetStudyInstanceText() const {
  return m_study ? m_study->GetStudyIdNumber() : std::wstring();
}

std::wstring CStudyEnvelope::GetModalityText() const {
  // Sources are tried in order: the fixed text for kind 52, the text in the study information, the
  // modality of the first series, and at last the default. A null or empty text falls through to
  // the next source.
  if (m_study) {
    if (m_study->GetModalityKind() == 52)
      if (const wchar_t* text = ModalityToString(52)) return text;
    if (auto text = m_study->GetStudyInfo()->GetModalityText(); text && !text->empty()) return *text;
  }
  if (const IEnvelopeSeries* first = AsEnvelopeSeries(GetSequence(0)))
    if (const wchar_t* text = ModalityToString(first->GetModalityCode())) return text;
  return m_defaultModalityText;
}

bool CStudyEnvelope::IsPetCtStudy() const {
  const std::wstring m = GetModalityText();
  // A plain substring test, so the order and the separator of the two codes do not matter.
  return m.find(L"PT") != std::wstring::npos && m.find(L"CT") != std::wstring::npos;
}

bool CStudyEnvelope::IsRemoteRepositoryStudy() const {
  return m_study && m_study->IsRemoteRepository();
}

// ---- Series.

int CStudyEnvelope::GetSequenceCount() const { return static_cast<int>(m_series.size()); }

// An index out of range gives null, which lets callers ask for series 0 of an empty study.
CSequence* CStudyEnvelope::GetSequence(int index) const {
  return index >= 0 && index < GetSequenceCount() ? m_series[static_cast<std::size_t>(index)].get()
                                                  : nullptr;
}

int CStudyEnvelope::GetObjectListCount() const { return static_cast<int>(m_objectSeries.size()); }

IEnvelopeObjectSeries* CStudyEnvelope::GetObjectList(int index) const {
  return index >= 0 && index < GetObjectListCount()
             ? m_objectSeries[static_cast<std::size_t>(index)].get()
             : nullptr;
}

// Takes ownership of the series. False means that it was null or already in the list, and true
// that it was added, whether or not a placeholder was bound.
bool CStudyEnvelope::AddSeries(std::unique_ptr<CSequence> series, bool bindPlaceholders) {
  if (!series) return false;
  CLock hold(&m_seriesLock, INFINITE);
  // If the list already owns this very object, the incoming pointer must let go of it; otherwise
  // the object would be deleted on return while the list still refers to it.
  for (const auto& held : m_series)
    if (held.get() == series.get()) {
      (void)series.release();  // already ours
      return false;
    }
  CSequence* raw = series.get();
  IEnvelopeSeries* ops = AsEnvelopeSeries(raw);
  if (ops && !ops->IsHidden()) ops->SetEnvelopeListener(true);
  m_series.push_back(std::move(series));
  // Only visible reconstructions that are not excluded from caching enter this list. It does not
  // own them, so RemoveSeries takes them out again.
  if (ops && ops->IsReconstruction() && !ops->IsHidden() && !ops->IsExcludedFromCaching() &&
      std::find(m_petCtCache.begin(), m_petCtCache.end(), raw) == m_petCtCache.end())
    m_petCtCache.push_back(raw);
  // A placeholder number of 0 means that the series asks for no placeholder.
  if (bindPlaceholders && ops && ops->GetPlaceholderNumber() != 0) {
    bool used = false;
    // A series already bound in the default layout gets no further placeholder in the current one.
    for (const CSeriesPlaceholder& p : m_defaultLayout->m_placeholders) used |= p.m_series == raw;
    if (!used) {
      const std::wstring identity = raw->GetIdentifier();
      for (const CSeriesPlaceholder& p : m_currentLayout->m_placeholders) {
        // Wanted is a placeholder that has no series yet but whose source series carries the same
        // identifier as the new one.
        if (p.m_series || !p.m_sourceSeries || p.m_sourceSeries->GetIdentifier() != identity) continue;
        // The entry is copied before the push, since growing the vector may move its elements and
        // invalidate p. The unbound original stays in the list, and the break leaves the loop
        // before its iterators are used again.
        CSeriesPlaceholder bound = p;
        bound.m_series = raw;
        bound.m_order = ops->GetPlaceholderNumber();
        m_currentLayout->m_placeholders.push_back(bound);
        break;
      }
    }
  }
  return true;
}

// Takes the series out of the envelope without deleting it: ownership passes back to the caller.
// The lists, the placeholders and the order are updated under one lock.
void CStudyEnvelope::RemoveSeries(CSequence* series, bool erasePlaceholders) {
  if (m_closing || !series) return;
  {
    CLock hold(&m_seriesLock, INFINITE);
    auto it = std::find_if(m_series.begin(), m_series.end(),
                           [series](const auto& s) { return s.get() == series; });
    // A series that is not held here is left alone, including its listener setting.
    if (it == m_series.end()) return;
    (void)it->release();
    m_series.erase(it);
    m_petCtCache.erase(std::remove(m_petCtCache.begin(), m_petCtCache.end(), series),
                       m_petCtCache.end());
    auto& placeholders = m_currentLayout->m_placeholders;
    // Either the placeholders of this series vanish, or they stay as empty slots with their
    // remaining data. In both cases no pointer to the series is left in the current layout.
    if (erasePlaceholders) {
      placeholders.erase(
          std::remove_if(placeholders.begin(), placeholders.end(),
                         [series](const CSeriesPlaceholder& p) { return p.m_series == series; }),
          placeholders.end());
    } else {
      for (CSeriesPlaceholder& p : placeholders)
        if (p.m_series == series) p.m_series = nullptr;
    }
    // The order is expressed in series positions, and those behind the removed one have just moved
    // down by one, so a stored order no longer fits.
    m_seriesOrder.Clear();
  }
  // The series still exists at this point because it was released and not deleted. This undoes the
  // setting made in AddSeries.
  if (IEnvelopeSeries* ops = AsEnvelopeSeries(series)) ops->SetEnvelopeListener(false);
}

// Compares without regard to case. An empty second uid acts as a wildcard, so every series with
// the first uid matches.
std::vector<CSequence*> CStudyEnvelope::FindSeriesByUid(const std::wstring& uid,
                                                        const std::wstring& secondUid) const {
  std::vector<CSequence*> out;
  for (const auto& s : m_series) {
    const IEnvelopeSeries* ops = AsEnvelopeSeries(s.get());
    if (!ops || !plat::EqualNoCase(ops->GetUid(), uid)) continue;
    if (!secondUid.empty() && !plat::EqualNoCase(ops->GetSecondUid(), secondUid)) continue;
    out.push_back(s.get());
  }
  return out;
}

std::vector<CSequence*> CStudyEnvelope::FindSeriesByKindAndUid(const std::wstring& uid, int kind,
                                                               const std::wstring& secondUid) const {
  std::vector<CSequence*> out;
  for (CSequence* s : FindSeriesByUid(uid, secondUid))
    if (s->GetKindCode() == kind) out.push_back(s);
  return out;
}

// Unlike FindSeriesByKindAndUid, this compares the given uid with the second uid of the series and
// ignores the first.
std::vector<CSequence*> CStudyEnvelope::FindSeriesByKindAndInstanceUid(const std::wstring& uid,
                                                                       int kind) const {
  std::vector<CSequence*> out;
  for (const auto& s : m_series) {
    const IEnvelopeSeries* ops = AsEnvelopeSeries(s.get());
    if (ops && s->GetKindCode() == kind && plat::EqualNoCase(ops->GetSecondUid(), uid))
      out.push_back(s.get());
  }
  return out;
}

CSequence* CStudyEnvelope::GetPetCtCachedSeries(int index) const {
  return index >= 0 && index < static_cast<int>(m_petCtCache.size())
             ? m_petCtCache[static_cast<std::size_t>(index)]
             : nullptr;
}

void CStudyEnvelope::SetSuvParameters(const CSUVMeasurement& values, bool clear) {
  // The object is created once and then overwritten in place, so pointers handed to series earlier
  // stay valid and see the new values.
  if (!m_suvMeasurement) m_suvMeasurement = std::make_unique<CSUVMeasurement>();
  *m_suvMeasurement = values;
  // With clear set, the values are still stored, but the series get null in place of the shared
  // object.
  for (const auto& s : m_series)
    if (IEnvelopeSeries* ops = AsEnvelopeSeries(s.get()))
      ops->SetSuvMeasurement(clear ? nullptr : m_suvMeasurement.get());
}

// True only if at least one series took the value and none refused. Hidden and special series are
// skipped. The loop ends at the first refusal, and series handled before it keep the new value.
bool CStudyEnvelope::ApplyToEligibleSeries(int value) {
  bool accepted = false;
  for (const auto& s : m_series) {
    IEnvelopeSeries* ops = AsEnvelopeSeries(s.get());
    if (!ops) return false;
    if (ops->IsHidden() || ops->IsSpecial()) continue;
    if (!ops->ApplyImageSetting(value)) return false;
    accepted = true;
  }
  return accepted;
}

int CStudyEnvelope::GetImageSetting() {
  if (m_refreshImageSetting) {
    // Cleared before the attempt, so the application is asked once per request, even if the value
    // is then refused.
    m_refreshImageSetting = false;
    if (IEnvelopeApplication* app = GetEnvelopeApplication()) {
      const int value = app->GetCurrentImageSetting();
      // A value of 0 or one already in force is ignored. The stored setting moves only when the
      // series accepted the new one, so it does not claim a value they refused.
      if (value != 0 && value != m_imageSetting && ApplyToEligibleSeries(value)) m_imageSetting = value;
    }
  }
  return m_imageSetting;
}

// A successful call must be paired with UnlockSeries. Unlike the INFINITE waits elsewhere, this
// one may fail, and the caller has to look at the result.
bool CStudyEnvelope::TryLockSeries() { return m_seriesLock.TryLock(10); }
void CStudyEnvelope::UnlockSeries() { m_seriesLock.Unlock(); }

int CStudyEnvelope::GetImageCount() const {
  int n = 0;
  for (const auto& s : m_series) {
    const IEnvelopeSeries* ops = AsEnvelopeSeries(s.get());
    // Images of reconstructions are left out of the count; a series without the interface is
    // counted.
    if (!ops || !ops->IsReconstruction()) n += s->GetImageCount();
  }
  return n;
}

std::int64_t CStudyEnvelope::GetTotalBytes() const {
  std::int64_t n = 0;
  for (const auto& s : m_series)
    if (const IEnvelopeSeries* ops = AsEnvelopeSeries(s.get())) n += ops->GetMemoryTotal();
  return n;
}

// Unlike GetTotalBytes, this leaves out hidden series and reconstructions and adds up the data
// size, not the memory total.
std::int64_t CStudyEnvelope::GetDisplayedBytes() const {
  std::int64_t n = 0;
  for (const auto& s : m_series)
    if (const IEnvelopeSeries* ops = AsEnvelopeSeries(s.get()))
      if (!ops->IsHidden() && !ops->IsReconstruction()) n += ops->GetDataSize();
  return n;
}

int CStudyEnvelope::CountSpecialSeries() const {
  int n = 0;
  for (const auto& s : m_series) {
    const IEnvelopeSeries* ops = AsEnvelopeSeries(s.get());
    n += ops && ops->IsSpecial();
  }
  return n;
}

// Also true for a study with no series, since nothing contradicts it. A series without the
// interface makes it false.
bool CStudyEnvelope::HasOnlySpecialSeries() const {
  for (const auto& s : m_series) {
    const IEnvelopeSeries* ops = AsEnvelopeSeries(s.get());
    if (!ops || !ops->IsSpecial()) return false;
  }
  return true;
}

int CStudyEnvelope::GetDisplayableSeriesCount() const {
  int n = 0;
  for (int i = 0; i < GetSeriesCount(); ++i) {
    const IEnvelopeSeries* ops = AsEnvelopeSeries(GetSeries(i));
    // A series counts unless it reports itself hidden, so one without the interface counts as
    // well.
    n += !ops || !ops->IsHidden();
  }
  return n;
}

// Asks the object series too. Series without the interface are passed over, and with nothing to
// ask the answer is true.
bool CStudyEnvelope::AreAllSeriesReady(int argument) const {
  for (const auto& s : m_series) {
    const IEnvelopeSeries* ops = AsEnvelopeSeries(s.get());
    if (ops && !ops->IsReadyFor(argument)) return false;
  }
  for (const auto& o : m_objectSeries)
    if (!o->IsReadyFor(argument)) return false;
  return true;
}

bool CStudyEnvelope::HasNoPendingSeries() const {
  for (const auto& s : m_series) {
    const IEnvelopeSeries* ops = AsEnvelopeSeries(s.get());
    if (ops && ops->HasPendingImage()) return false;
  }
  return true;
}

CSequence* CStudyEnvelope::FindFirstSpecialSeries() const {
  for (const auto& s : m_series) {
    const IEnvelopeSeries* ops = AsEnvelopeSeries(s.get());
    if (ops && ops->IsSpecial()) return s.get();
  }
  return nullptr;
}

CSequence* CStudyEnvelope::FindPetSeries() const {
  for (const auto& s : m_series) {
    const IEnvelopeSeries* ops = AsEnvelopeSeries(s.get());
    if (ops && ops->GetModalityCode() == 6) return s.get();
  }
  return nullptr;
}

CSequence* CStudyEnvelope::FindGlobalStackSeries() const {
  for (const auto& s : m_series) {
    const IEnvelopeSeries* ops = AsEnvelopeSeries(s.get());
    if (ops && ops->IsGlobalStack()) return s.get();
  }
  return nullptr;
}

IImageSectionListener* CStudyEnvelope::GlobalStackListener() const {
  // Asked from the exploder's thread too: the list may grow meanwhile.
  CLock hold(const_cast<CSync*>(&m_seriesLock));
  if (LockTimedOut(hold, __func__)) return nullptr;
  IEnvelopeSeries* ops = AsEnvelopeSeries(FindGlobalStackSeries());
  return ops ? ops->GetSectionListener() : nullptr;
}

// The first call starts from the number of series and object series, and later calls count on:
// with three series and one object series the results are 4, 5 and 6.
int CStudyEnvelope::AllocateSeriesIndex() {
  m_seriesCounter = m_seriesCounter == 0 ? GetSequenceCount() + GetObjectListCount()
                                         : m_seriesCounter + 1;
  return m_seriesCounter;
}

// One above the highest index in use, so gaps are not filled: indices 0, 1 and 4 give 5. With
// nothing to look at the result is -1, not 0.
int CStudyEnvelope::GetNextSeriesIndex() const {
  int top = -1;
  bool any = false;
  for (const auto& s : m_series)
    if (const IEnvelopeSeries* ops = AsEnvelopeSeries(s.get())) {
      top = std::max(top, ops->GetSeriesIndex());
      any = true;
    }
  for (const auto& o : m_objectSeries) {
    top = std::max(top, o->GetSeriesIndex());
    any = true;
  }
  return any ? top + 1 : -1;
}

int CStudyEnvelope::GetMaxSeriesNumber() {
  int local = 0;
  for (const auto& s : m_series)
    if (const IEnvelopeSeries* ops = AsEnvelopeSeries(s.get()))
      local = std::max(local, ops->GetSeriesNumber());
  // The value -1 means that the server has not been asked yet; any other answer is kept, so later
  // calls skip the request. For TRANSPORT_I5_ADAPTOR the local maximum takes its place.
  if (m_serverMaxSeriesNumber == -1)
    m_serverMaxSeriesNumber = m_loadControl.transportKind == TRANSPORT_I5_ADAPTOR
                                  ? local
                                  : GetMaxSeriesNumberFromServer(GetStudyId());
  // The local maximum is worked out afresh on each call, so series added since count too: a stored
  // 12 and a local 14 give 14.
  return std::max(local, m_serverMaxSeriesNumber);
}

// ---- Display order.

std::vector<int> CStudyEnvelope::GetSeriesOrder(bool markedLast) {
  return m_seriesOrder.GetSeriesOrder(COrderView(*this), markedLast);
}

void CStudyEnvelope::SetSeriesOrder(const std::vector<int>& order) {
  m_seriesOrder.SetSeriesOrder(COrderView(*this), order);
}

std::map<int, int> CStudyEnvelope::GetSeriesOrderMap() {
  return m_seriesOrder.GetSeriesOrderMap(COrderView(*this));
}

void CStudyEnvelope::BuildPositionMap() { m_seriesOrder.BuildPositionMap(COrderView(*this)); }

CSequence* CStudyEnvelope::GetAdjacentSeries(CSequence* series, bool previous, bool wrap) {
  int index = -1;
  for (int i = 0; i < GetSequenceCount(); ++i)
    if (GetSequence(i) == series) index = i;
  // A series that is not in the list has no neighbour. Further down, GetSequence turns an index
  // out of range into null, so a missing neighbour also ends as null.
  if (index < 0) return nullptr;
  return GetSequence(m_seriesOrder.GetAdjacentSeries(COrderView(*this), index, previous, wrap));
}

// ---- Presentation states.

int CStudyEnvelope::GetPresentationStateCount() {
  CLock hold(&m_stateLock);
  return LockTimedOut(hold, __func__) ? 0 : static_cast<int>(m_presentationStates.size());
}

// The lock covers the lookup only. The state still belongs to the envelope, so the pointer is good
// until that state is deleted or detached.
CPresentationState* CStudyEnvelope::GetPresentationState(int index) {
  CLock hold(&m_stateLock);
  if (LockTimedOut(hold, __func__) || index < 0 || index >= static_cast<int>(m_presentationStates.size()))
    return nullptr;
  return m_presentationStates[static_cast<std::size_t>(index)].get();
}

std::vector<CPresentationState*> CStudyEnvelope::GetSortedPresentationStates() {
  std::vector<CPresentationState*> out;
  CLock hold(&m_stateLock);
  if (LockTimedOut(hold, __func__)) return out;
  for (const auto& s : m_presentationStates) out.push_back(s.get());
  // Sorts a list of pointers and leaves the stored order alone. States that do not precede each
  // other keep the order in which they were added.
  std::stable_sort(out.begin(), out.end(),
                   [](const CPresentationState* a, const CPresentationState* b) { return a->Precedes(*b); });
  return out;
}

CPresentationState* CStudyEnvelope::FindPresentationStateByName(const std::wstring& name) {
  if (name.empty()) return nullptr;
  CLock hold(&m_stateLock);
  if (LockTimedOut(hold, __func__)) return nullptr;
  // Only states of time kind 3 can be found by name; one of another kind is passed over even if
  // its name matches.
  for (const auto& s : m_presentationStates)
    if (s->GetTimeKind() == 3 && plat::EqualNoCase(s->GetName(), name)) return s.get();
  return nullptr;
}

CPresentationState* CStudyEnvelope::FindPresentationStateByTime(double timeStamp, int kind) {
  // Only kind 0 is looked up by time; any other kind gives null before the lock is taken.
  if (kind != 0) return nullptr;
  CLock hold(&m_stateLock);
  if (LockTimedOut(hold, __func__)) return nullptr;
  // Time stamps are floating-point values, so a small tolerance is used where an exact comparison
  // could miss. The first state within it wins, not the closest.
  for (const auto& s : m_presentationStates)
    if (s->GetTimeKind() == 0 && std::abs(s->GetTimeStamp() - timeStamp) < 5.787037037037037e-6)
      return s.get();
  return nullptr;
}

void CStudyEnvelope::AddPresentationState(std::unique_ptr<CPresentationState> state, bool makeCurrent) {
  if (!state) return;
  CLock hold(&m_stateLock);
  if (LockTimedOut(hold, __func__)) return;
  // At most one state of type RPPS is kept, so a new one pushes out the old.
  if (state->GetType() == L"RPPS") {
    auto it = std::find_if(m_presentationStates.begin(), m_presentationStates.end(),
                           [](const auto& s) { return s->GetType() == L"RPPS"; });
    if (it != m_presentationStates.end()) {
      // Must come before the erase, which deletes the old state and would leave the current or
      // start-up pointer dangling.
      ClearStatePointers(it->get());
      m_presentationStates.erase(it);
    }
  }
  CPresentationState* raw = state.get();
  m_presentationStates.push_back(std::move(state));
  if (makeCurrent) m_currentPresentationState = raw;
}

// Compares addresses only and deletes nothing. Both callers hold m_stateLock.
void CStudyEnvelope::ClearStatePointers(CPresentationState* state) {
  if (m_currentPresentationState == state) m_currentPresentationState = nullptr;
  if (m_startupPresentationState == state) m_startupPresentationState = nullptr;
}

std::unique_ptr<CPresentationState> CStudyEnvelope::DetachPresentationState(CPresentationState* state) {
  CLock hold(&m_stateLock);
  if (LockTimedOut(hold, __func__)) return nullptr;
  auto it = std::find_if(m_presentationStates.begin(), m_presentationStates.end(),
                         [state](const auto& s) { return s.get() == state; });
  if (it == m_presentationStates.end()) return nullptr;
  // The pointer is moved out before its slot is erased; erasing first would delete the state that
  // is to be returned.
  std::unique_ptr<CPresentationState> out = std::move(*it);
  m_presentationStates.erase(it);
  ClearStatePointers(state);
  return out;
}

bool CStudyEnvelope::DeletePresentationState(CPresentationState* state) {
  // The detached state is owned by a temporary, so it is deleted at the end of this statement, and
  // the caller's pointer must not be used afterwards.
  return DetachPresentationState(state) != nullptr;
}

CPresentationState* CStudyEnvelope::GetCurrentPresentationState(int index) const {
  return index == 0 ? m_currentPresentationState : nullptr;
}

CPresentationState* CStudyEnvelope::GetStartupPS(int index) const {
  return index == 0 ? m_startupPresentationState : nullptr;
}

// There is a single slot, index 0. Null is allowed and clears the current state; a real state is
// also told that it has been applied.
bool CStudyEnvelope::SetCurrentPresentationState(int index, CPresentationState* state) {
  if (index != 0) return false;
  m_currentPresentationState = state;
  if (state) state->SetApplied();
  return true;
}

// ---- Bookmarks.

std::vector<CUserBookmark*> CStudyEnvelope::GetSortedBookmarks() {
  std::vector<CUserBookmark*> out;
  CLock hold(&m_bookmarkLock);
  if (LockTimedOut(hold, __func__)) return out;
  for (const auto& b : m_bookmarks) out.push_back(b.get());
  std::stable_sort(out.begin(), out.end(),
                   [](const CUserBookmark* a, const CUserBookmark* b) { return a->Precedes(*b); });
  return out;
}

// Replaces the contents of out, whereas GetBookmarksByName adds to them.
int CStudyEnvelope::GetBookmark(std::vector<CUserBookmark*>& out) {
  out = GetSortedBookmarks();
  return static_cast<int>(out.size());
}

// Matches are appended without clearing out, and the result is the size of the whole list: two
// entries already there plus one match give 3. After a lock timeout it is the size the caller
// passed in.
int CStudyEnvelope::GetBookmarksByName(const std::wstring& name, std::vector<CUserBookmark*>& out) {
  CLock hold(&m_bookmarkLock);
  if (!LockTimedOut(hold, __func__))
    for (const auto& b : m_bookmarks)
      if (plat::EqualNoCase(b->GetName(), name)) out.push_back(b.get());
  return static_cast<int>(out.size());
}

void CStudyEnvelope::AddBookmark(std::unique_ptr<CUserBookmark> bookmark) {
  if (!bookmark) return;
  CLock hold(&m_bookmarkLock);
  if (!LockTimedOut(hold, __func__)) m_bookmarks.push_back(std::move(bookmark));
}

// Erasing deletes the bookmark, so after true the caller's pointer is no longer valid.
bool CStudyEnvelope::DeleteBookmark(CUserBookmark* bookmark) {
  CLock hold(&m_bookmarkLock);
  if (LockTimedOut(hold, __func__)) return false;
  auto it = std::find_if(m_bookmarks.begin(), m_bookmarks.end(),
                         [bookmark](const auto& b) { return b.get() == bookmark; });
  if (it == m_bookmarks.end()) return false;
  m_bookmarks.erase(it);
  return true;
}

void CStudyEnvelope::SetConferenceProtocol(std::unique_ptr<CConferenceDisplayProtocol> protocol) {
  m_conferenceProtocol = std::move(protocol);
}

// ---- Study parts.

int CStudyEnvelope::GetStudyPartCount() {
  CLock hold(&m_partsLock);
  return LockTimedOut(hold, __func__) ? 0 : static_cast<int>(m_studyParts.size());
}

CStudyPart* CStudyEnvelope::GetStudyPart(int index) {
  CLock hold(&m_partsLock);
  if (LockTimedOut(hold, __func__) || index < 0 || index >= static_cast<int>(m_studyParts.size())) return nullptr;
  return m_studyParts[static_cast<std::size_t>(index)].get();
}

// Does not lock by itself, so the caller must hold m_partsLock. Parts with an ordering key are
// sorted by it and the rest follow; a second, stable sort then applies Precedes, so the key order
// survives only among parts that Precedes does not separate.
void CStudyEnvelope::SortStudyPartsUnlocked() {
  std::vector<std::unique_ptr<CStudyPart>> keyed, rest;
  std::vector<std::pair<std::wstring, std::size_t>> keys;
  for (auto& p : m_studyParts) {
    std::wstring key;
    if (p->GetOrderingKey(key)) {
      // Each key remembers the position of its part in keyed, so sorting moves light pairs and
      // each part is moved into place just once.
      keys.emplace_back(key, keyed.size());
      keyed.push_back(std::move(p));
    } else {
      rest.push_back(std::move(p));
    }
  }
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // The remaining entries are empty pointers whose parts were moved out above. Parts with keys
  // "b", none and "a" now return as "a", "b", none.
  m_studyParts.clear();
  for (const auto& k : keys) m_studyParts.push_back(std::move(keyed[k.second]));
  for (auto& p : rest) m_studyParts.push_back(std::move(p));
  std::stable_sort(m_studyParts.begin(), m_studyParts.end(),
                   [](const auto& a, const auto& b) { return a->Precedes(*b); });
}

void CStudyEnvelope::GetStudyPartsOfKind(std::vector<CStudyPart*>& out, int kind, bool activeOnly) {
  CLock hold(&m_partsLock);
  if (LockTimedOut(hold, __func__)) return;
  // Kind -1 means all kinds, and then the matches are added to whatever the list already holds.
  if (kind != -1) out.clear();
  for (const auto& p : m_studyParts) {
    const int k = p->GetKind();
    // Kind 0 also lets kind 3 through; any other kind except -1 has to match exactly.
    if (kind == 0 ? (k != 0 && k != 3) : (kind != -1 && k != kind)) continue;
    if (activeOnly && (!p->IsActive() || p->IsExcluded())) continue;
    out.push_back(p.get());
  }
  // Sorts the whole list, so with kind -1 the entries the caller brought along are mixed in as
  // well.
  std::stable_sort(out.begin(), out.end(),
                   [](const CStudyPart* a, const CStudyPart* b) { return a->Precedes(*b); });
}

void CStudyEnvelope::AddStudyPart(std::unique_ptr<CStudyPart> part) {
  if (!part) return;
  CLock hold(&m_partsLock);
  if (LockTimedOut(hold, __func__)) return;
  // A part that is already held must not gain a second owner, so the incoming pointer gives it up
  // without deleting it.
  for (const auto& p : m_studyParts)
    if (p.get() == part.get()) {
      (void)part.release();
      return;
    }
  m_studyParts.push_back(std::move(part));
  // In a copy the parts stay in the order in which they were added.
  if (m_studyParts.size() >= 2 && !IsCopy()) SortStudyPartsUnlocked();
}

std::unique_ptr<CStudyPart> CStudyEnvelope::DetachStudyPart(CStudyPart* part) {
  CLock hold(&m_partsLock);
  if (LockTimedOut(hold, __func__)) return nullptr;
  auto it = std::find_if(m_studyParts.begin(), m_studyParts.end(),
                         [part](const auto& p) { return p.get() == part; });
  if (it == m_studyParts.end()) return nullptr;
  std::unique_ptr<CStudyPart> out = std::move(*it);
  m_studyParts.erase(it);
  // This pointer owns nothing and would dangle once the caller deletes the part.
  if (m_ofInterestPart == part) m_ofInterestPart = nullptr;
  return out;
}

bool CStudyEnvelope::DeleteStudyPart(CStudyPart* part) { return DetachStudyPart(part) != nullptr; }

// Puts an image on the study's key image page, the part of kind 3, and creates the page if none
// exists. False is returned only when the search for the page could not get the lock.
bool CStudyEnvelope::EnsureKeyImagePage(CSlice* image) {
  CStudyPart* existing = nullptr;
  {
    // The lock covers the search alone, because AddStudyPart and OrderStudyParts below take
    // m_partsLock themselves.
    CLock hold(&m_partsLock);
    if (LockTimedOut(hold, __func__)) return false;
    for (const auto& p : m_studyParts)
      if (p->GetKind() == 3) {
        existing = p.get();
        break;
      }
  }
  if (existing) {
    // A part of kind 3 that is not a CPrintPage is left as it is.
    if (auto* page = dynamic_cast<CPrintPage*>(existing)) page->AddImage(image);
  } else {
    IStudyEnvelopeFactory* factory = GetStudyEnvelopeFactory();
    std::unique_ptr<CPrintPage> page = factory ? factory->CreatePrintPage(*this, L"-1") : nullptr;
    if (page) {
      // The kind is what the search above looks for; without it, the next call would not find this
      // page and would create another.
      page->SetKind(3);
      page->SetDisplayText(CTransEngine::GetInstance()->LoadString(31156));
      page->AddImage(image);
      page->SetActive(true);
      // Taken before the move, because page is empty afterwards and the application still needs
      // the pointer.
      CPrintPage* raw = page.get();
      AddStudyPart(std::move(page));
      if (IEnvelopeApplication* app = GetEnvelopeApplication()) app->AnnounceKeyImagePage(*this, raw);
    }
  }
  // Puts a new page in its sorted place and lets OrderStudyParts record it as the part of interest
  // if none is set yet.
  OrderStudyParts(false);
  return true;
}

// The index is a position in the current order, so it can change as soon as parts are added,
// removed or sorted. -1 stands for not found and for a lock timeout alike.
int CStudyEnvelope::FindOfInterestIndex() {
  CLock hold(&m_partsLock);
  if (LockTimedOut(hold, __func__)) return -1;
  for (std::size_t i = 0; i < m_studyParts.size(); ++i)
    if (m_studyParts[i]->GetName() == L"Of Interest") return static_cast<int>(i);
  return -1;
}

CStudyPart* CStudyEnvelope::GetOfInterestPart() {
  CLock hold(&m_partsLock);
  if (LockTimedOut(hold, __func__) || m_studyParts.empty()) return nullptr;
  // The part recorded by OrderStudyParts, the first of kind 3, takes precedence over a part found
  // by name.
  if (m_ofInterestPart) return m_ofInterestPart;
  for (const auto& p : m_studyParts)
    if (p->GetName() == L"Of Interest") return p.get();
  return nullptr;
}

CStudyPart* CStudyEnvelope::GetActivePart() {
  {
    CLock hold(&m_partsLock);
    if (LockTimedOut(hold, __func__)) return nullptr;
    for (const auto& p : m_studyParts)
      if (p->IsActive()) return p.get();
  }
  // Reached when no part is active. The block above has released the lock by now, and
  // GetOfInterestPart takes it again.
  return GetOfInterestPart();
}

void CStudyEnvelope::OrderStudyParts(bool refreshLast) {
  CStudyPart* last = nullptr;
  {
    CLock hold(&m_partsLock);
    if (LockTimedOut(hold, __func__) || m_studyParts.empty()) return;
    // Set only while empty, so a part chosen earlier stays until DetachStudyPart clears it.
    if (!m_ofInterestPart)
      for (const auto& p : m_studyParts)
        if (p->GetKind() == 3) {
          m_ofInterestPart = p.get();
          break;
        }
    if (!IsCopy()) SortStudyPartsUnlocked();
    // Read after sorting, so this is the last part in the new order.
    last = m_studyParts.back().get();
  }
  // Loading from the server happens outside the block, so the other users of the parts do not wait
  // for it.
  if (refreshLast && last) last->LoadFromServer();
}

void CStudyEnvelope::LoadFirstAndLastParts() {
  if (IsCopy()) return;
  CStudyPart* first = nullptr;
  CStudyPart* last = nullptr;
  {
    CLock hold(&m_partsLock);
    if (LockTimedOut(hold, __func__) || m_studyParts.empty()) return;
    first = m_studyParts.front().get();
    // With a single part last stays null, which keeps that part from being loaded twice.
    if (m_studyParts.size() >= 2) last = m_studyParts.back().get();
  }
  first->LoadFromServer();
  if (last) last->LoadFromServer();
}

// ---- Key images.

std::shared_ptr<CKeyImageManager> CStudyEnvelope::GetKeyImageManager() {
  CLock hold(&m_partsLock);
  if (LockTimedOut(hold, __func__)) return m_keyImageManager;
  // Created on first use under the lock, so two threads cannot each make a manager. Without a
  // factory the result is null, and the next call tries again.
  if (!m_keyImageManager)
    if (IStudyEnvelopeFactory* factory = GetStudyEnvelopeFactory())
      m_keyImageManager = factory->CreateKeyImageManager(*this);
  return m_keyImageManager;
}

void CStudyEnvelope::SignalKeyImagesReady() {
  // The refresh comes before the signal, so a thread released by WaitKeyImagesReady finds the
  // manager already refreshed.
  if (std::shared_ptr<CKeyImageManager> manager = GetKeyImageManager()) manager->Refresh();
  m_keyImagesReady.Set();
}

// False means that the signal did not come within the waiting time, so the caller has to be ready
// to go on without key images.
bool CStudyEnvelope::WaitKeyImagesReady() {
  return plat::WaitOne(&m_keyImagesReady, 5000) == WAIT_OBJECT_0;
}

// ---- Slices and sections.

CSlice* CStudyEnvelope::FindSliceByUid(const std::wstring& uid) {
  std::lock_guard<std::mutex> hold(m_sliceMapLock);
  // An unknown uid gives null, and the lookup leaves an empty entry in the map. That is a write,
  // so the lock is needed here just as in RegisterSlice.
  return m_slicesByUid[uid];
}

void CStudyEnvelope::RegisterSlice(CSlice* slice) {
  if (!slice) return;
  std::lock_guard<std::mutex> hold(m_sliceMapLock);
  // The map does not own slices. A later slice with the same image id replaces the earlier one.
  m_slicesByUid[slice->GetImageId()] = slice;
}

void CStudyEnvelope::AddSectionToStudyFiles(CBasicControlSection& section) {
  // Held across both files, so other writers that use this lock do not come in between the two.
  std::lock_guard<std::recursive_mutex> hold(m_studyFileLock);
  AddSectionToFiles(section, FirstFile(), SecondFile());
}

void CStudyEnvelope::AddImageSection(CBasicControlSection* section, bool addFlag) {
  int s = 0, i = 0;
  // The section name yields the series index s and the image index i; a section whose name cannot
  // be parsed is ignored.
  if (!section || !ParseImageSectionName(section->GetName(), s, i)) return;
  CSlice* slice = nullptr;
  bool matched = false;
  std::vector<CSequence*> targets;
  {
    CLock hold(&m_seriesLock, INFINITE);
    // Several series may share an index, so all matches are collected. The lock is held only for
    // this, and the slower work below runs without it.
    for (const auto& series : m_series) {
      IEnvelopeSeries* ops = AsEnvelopeSeries(series.get());
      if (ops && ops->GetSeriesIndex() == s) targets.push_back(series.get());
    }
  }
  for (CSequence* series : targets) {
    // Cannot be null, because only series that implement the interface were put into targets.
    IEnvelopeSeries* ops = AsEnvelopeSeries(series);
    const int n = section->GetIntData(L"NUMBER_OF_FRAMES");
    // A count of 0 or 1 is an ordinary image and is added at once. From two frames on, the section
    // is queued and yields no slice here, so the key image step below does not run for it.
    if (n <= 1) {
      AddSectionToStudyFiles(*section);
      if (CSlice* added = ops->AddImage(i, addFlag)) {
        RegisterSlice(added);
        slice = added;
      }
    } else if (!QueueMultiFrameImage(*this, *section, s, i, n, series, addFlag)) {
      // A section that could not be queued ends the whole call: neither the remaining series nor
      // the listeners below hear of it.
      return;
    }
    matched = true;
  }
  const std::wstring imageId = section->GetData(L"Image ID", L"");
  // Needs both an image id in the section and a slice that was really added. With several matching
  // series, slice is the last one added.
  if (!imageId.empty() && slice) {
    if (std::shared_ptr<CKeyImageManager> manager = GetKeyImageManager()) {
      // Taken only after GetKeyImageManager has returned, since that method uses the same lock.
      CLock hold(&m_partsLock);
      if (!LockTimedOut(hold, __func__)) {
        for (CSequence* series : targets)
          if (AsEnvelopeSeries(series)->IsKeyImageSlice(slice)) manager->RegisterSlice(slice);
        manager->NewImageLoaded(slice, imageId);
      }
    }
  }
  // The global stack is told about the section whether or not a series matched.
  if (IImageSectionListener* stack = GlobalStackListener()) stack->OnImageSectionReady(section, addFlag);
  // No series has this index, so the section may belong to an object series. It is written to the
  // study files first, with the study's number added, and the matching object series then reload
  // the image.
  if (!matched) {
    section->AddEntry(std::wstring(L"Study ID Number"), GetStudyInstanceText());
    AddSectionToStudyFiles(*section);
    for (const auto& object : m_objectSeries)
      if (object->GetSeriesIndex() == s) object->ReloadImage(i, addFlag);
  }
}

// Without a first file there is nowhere to put the overlay, so the call does nothing; the second
// file is optional.
void CStudyEnvelope::AddOverlaySection(CBasicControlSection* section) {
  CControlFileModel* first = FirstFile();
  if (!section || !first) return;
  std::lock_guard<std::recursive_mutex> hold(m_studyFileLock);
  AddOverlaySectionToFiles(*section, *first, SecondFile());
}

void CStudyEnvelope::UpdateStudySection(CBasicControlSection& section, bool secondFile) {
  CControlFileModel* file = secondFile ? SecondFile() : FirstFile();
  if (!file) return;
  std::lock_guard<std::recursive_mutex> hold(m_studyFileLock);
  // Only a section that already exists under this name is updated; an unknown name is dropped and
  // no section is added.
  if (CBasicControlSection* target = file->FindSection(section.GetName())) target->Copy(section, true);
}

CImageSectionCache* CStudyEnvelope::GetImageSectionCache(bool create) {
  std::lock_guard<std::mutex> hold(m_cacheLock);
  // A cache is made only on request and only while the exploder is not idle, so callers must
  // expect null even with create set.
  if (create && !m_imageSectionCache && !IsExploderIdle())
    m_imageSectionCache = std::make_unique<CImageSectionCache>();
  return m_imageSectionCache.get();
}

void CStudyEnvelope::ReleaseImageSectionCache() {
  std::unique_ptr<CImageSectionCache> cache;
  {
    std::lock_guard<std::mutex> hold(m_cacheLock);
    // Moved out under the lock, so GetImageSectionCache no longer hands it out, while stopping it
    // and joining its worker happen with the lock free.
    cache = std::move(m_imageSectionCache);
  }
  // Stopped, then its worker joined as it is deleted.
  if (cache) cache->Stop();
}

// ---- Archive state.

int CStudyEnvelope::GetArchiveState() const { return m_study ? m_study->GetArchiveState() : 1; }

// Leaves the waiting flag alone; SetArchiveState is the variant that ends a wait.
void CStudyEnvelope::SetArchiveStateRaw(int state) {
  if (m_study) m_study->SetArchiveState(state);
}

void CStudyEnvelope::SetArchiveState(int state) {
  // Compared before the new state is stored, since afterwards the two would be equal. Only a real
  // change ends the wait; setting the same state again does not.
  if (m_waitingForOnline && state != GetArchiveState()) SetWaitingForOnline(false);
  SetArchiveStateRaw(state);
}

void CStudyEnvelope::SetWaitingForOnline(bool waiting) {
  m_waitingForOnline = waiting;
  // The flag is set first, so the priors manager already sees the new value when it is told.
  if (IPriorsManager* priors = GetPriorsManager()) priors->OnWaitingForOnline(*this, waiting);
}

// True in archive state 2 until the wait has been registered through SetWaitingForOnline.
bool CStudyEnvelope::MustWaitForOnline() const { return GetArchiveState() == 2 && !m_waitingForOnline; }

bool CStudyEnvelope::IsUnavailable() const {
  const int state = GetArchiveState();
  // Both ends belong to the range: 6 and 10 count as unavailable, 5 and 11 do not.
  return state >= 6 && state <= 10;
}

void CStudyEnvelope::AddDeferredRequests(int bits) {
  CLock hold(&m_requestLock);
  // Bits are added to those already waiting, so requests 1 and 4 together give 5. They stay until
  // ClearDeferredRequests drops them all.
  if (!LockTimedOut(hold, __func__)) m_deferredRequests |= bits;
}

bool CStudyEnvelope::HasDeferredRequest(int bits) {
  CLock hold(&m_requestLock);
  // One common bit is enough: with 5 stored, asking for 4 or for 6 gives true and asking for 2
  // gives false. A lock timeout reads as no request.
  return !LockTimedOut(hold, __func__) && (m_deferredRequests & bits) != 0;
}

void CStudyEnvelope::ClearDeferredRequests() {
  CLock hold(&m_requestLock);
  if (!LockTimedOut(hold, __func__)) m_deferredRequests = 0;
}

int CStudyEnvelope::GetDeferredRequests() {
  CLock hold(&m_requestLock);
  return LockTimedOut(hold, __func__) ? 0 : m_deferredRequests;
}

// Ends loading but keeps the series, unlike the destructor. The flag is raised first, so that a
// wait for the study to come online does not hold up the closing.
void CStudyEnvelope::StopLoading() {
  m_stopping = true;
  m_loadAllManager.Close(300000);
  for (const auto& s : m_series)
    if (IEnvelopeSeries* ops = AsEnvelopeSeries(s.get())) ops->Stop();
  // Uses the member directly, because GetKeyImageManager would create a manager just to stop it.
  if (m_keyImageManager) m_keyImageManager->Stop();
}

// ---- Layout data.

CStudyLayoutData* CStudyEnvelope::GetLayoutData(int index) const {
  // There is one layout slot, so any index but 0 gives null; the two methods below follow the same
  // rule.
  return index == 0 ? m_currentLayout.get() : nullptr;
}

CStudyLayoutData* CStudyEnvelope::GetDefaultLayoutData(int index) const {
  return index == 0 ? m_defaultLayout.get() : nullptr;
}

CStudyLayoutData* CStudyEnvelope::GetSavedLayoutData(int index) const {
  return index == 0 ? m_savedLayout.get() : nullptr;
}

// Stores the window rectangle in the first placeholder bound to the series and copies that
// placeholder's order back to the series. False means that no placeholder holds it or that the
// index is not 0.
bool CStudyEnvelope::UpdatePlaceholderOfSeries(CSequence* series, const plat::ui::Rect& window,
                                               int index) {
  if (index != 0 || !series) return false;
  for (CSeriesPlaceholder& p : m_currentLayout->m_placeholders) {
    if (p.m_series != series) continue;
    p.m_layoutData.m_rect = window;
    if (IEnvelopeSeries* ops = AsEnvelopeSeries(series)) ops->SetPlaceholderNumber(p.m_order);
    return true;
  }
  return false;
}

// Gives a reference to the live list, so later changes to the current layout show through it and
// may invalidate references to its elements.
const std::vector<CSeriesPlaceholder>& CStudyEnvelope::GetLayoutPlaceholders() const {
  return m_currentLayout->m_placeholders;
}

void CStudyEnvelope::SetLayoutPlaceholders(const std::vector<CSeriesPlaceholder>& placeholders) {
  m_currentLayout->m_placeholders = placeholders;
}
