// Saving a series to the server: the marked images encoded as length-prefixed DICOM objects
// and posted with "modifystudycontent".
#include <atomic>
#include <cwctype>

#include "platform/base/format.h"
#include "platform/base/text.h"
#include "platform/ui/window.h"
#include "viewer/cache/file_cache.h"
#include "viewer/cache/guid_manager.h"
#include "viewer/cache/request_url.h"
#include "viewer/core/trans_engine.h"
#include "viewer/foundation/control_section.h"
#include "viewer/foundation/exceptions.h"
#include "viewer/model/image_collection.h"
#include "viewer/model/res_store.h"
#include "viewer/model/resource_loader.h"
#include "viewer/model/sequence.h"
#include "viewer/model/series_upload.h"
#include "viewer/model/study.h"
#include "viewer/model/study_envelope.h"

namespace {

// Set from outside through the setters below and not deleted here. The atomics make each pointer
// swap whole but do not keep the object alive, so an owner must not destroy one while a save may
// still be using it.
std::atomic<ISeriesImageEncoder*> g_encoder{nullptr};
std::atomic<CGuidManager*> g_uids{nullptr};

// Empties this thread's message queue without waiting, so windows stay responsive between images.
// A dispatched message can call back into the series, which is why SaveToServer guards itself with
// m_saving.
void PumpMessages() {
  plat::ui::win::MSG msg;
  while (plat::ui::PeekMessage(&msg, nullptr, 0, 0, plat::ui::win::PM_REMOVE)) {
    plat::ui::TranslateMessage(&msg);
    plat::ui::DispatchMessage(&msg);
  }
}

std::wstring Text(unsigned int id) {
  CTransEngine* engine = CTransEngine::GetInstance();
  return engine ? engine->LoadString(id) : std::wstring();
}


}  // namespace

void SetSeriesImageEncoder(ISeriesImageEncoder* encoder) { g_encoder.store(encoder); }
ISeriesImageEncoder* GetSeriesImageEncoder() { return g_encoder.load(); }
void SetSeriesUidManager(CGuidManager* manager) { g_uids.store(manager); }
CGuidManager* GetSeriesUidManager() { return g_uids.load(); }

bool CSequence::HasImagesToSave() const {
  if (CStudyEnvelope* study = GetStudy())
    if (study->IsRemoteRepositoryStudy()) return false;
  return CountImagesToSave() > 0;
}

int CSequence::CountImagesToSave() const {
  int count = 0;
  for (int i = 0; i < GetCount(); ++i)
    if (CImageEnvelope* e = GetEnvelopeAt(i); e && e->HasSaveMark()) ++count;
  return count;
}

// An index of 1 or more changes that one envelope; 0 or less changes all of them, which is how
// SaveToServer clears the marks.
void CSequence::SetImageSaveMark(bool on, int index) {
  if (index >= 1) {
    if (CImageEnvelope* e = GetEnvelopeAt(index)) e->SetSaveMark(on);
    return;
  }
  for (int i = 0; i < GetCount(); ++i)
    if (CImageEnvelope* e = GetEnvelopeAt(i)) e->SetSaveMark(on);
}

bool CSequence::AssignSeriesUid() {
  // A reference into the series info: CreateUid writes the new UID straight into it, so
  // EncodeFrames reads the same value later and a further save reuses it.
  std::wstring& uid = General().SeriesInfo().texts[L"Series UID"];
  if (uid.empty()) {
    CGuidManager* uids = GetSeriesUidManager();
    if (!uids || !uids->CreateUid(uid) || uid.empty()) return false;
  }
  for (int i = 0; i < GetCount(); ++i) {
    CImageEnvelope* e = GetEnvelopeAt(i);
    if (!e) return false;
    e->SetSeriesUid(uid);
  }
  return true;
}

bool CSequence::EncodeFrames(bool noPump) {
  // Cleared first and filled only after every marked image has encoded, so a failed encoding
  // leaves it empty and the next save encodes again.
  m_frames.clear();
  CGuidManager* uids = GetSeriesUidManager();
  ISeriesImageEncoder* encoder = GetSeriesImageEncoder();
  if (!uids || !encoder) return false;
  const std::wstring seriesUid = General().GetSeriesInfo().Text(L"Series UID");
  std::vector<std::string> objects;
  for (int i = 0; i < GetCount(); ++i) {
    if (!noPump) PumpMessages();
    CImageEnvelope* e = GetEnvelopeAt(i);
    // This test comes before the mark test, so an envelope without an image fails the save even
    // when it is not marked.
    if (!e || !e->GetImage()) return false;
    if (!e->HasSaveMark()) continue;
    // An object that is already encoded is taken as it is; the encoder runs only when there is
    // none.
    std::string bytes = e->GetEncodedObject();
    if (bytes.empty() &&
        !encoder->Encode(*this, *e, *uids, seriesUid, General().GetSeriesInfo().seriesIndex, bytes)) {
      // A marked image that does not encode fails the save before anything is posted.
      CReportError report;
      report.Error(0);
      report.AddContext(L"%s %d", Text(31010).c_str(), i + 1);
      report.ShowWarning(L"%s", Text(31128).c_str());
      return false;
    }
    objects.push_back(std::move(bytes));
  }
  if (!noPump) PumpMessages();
  for (const std::string& o : objects) {
    // The length goes first in four bytes, lowest byte first: 300 bytes is 0x12C and gives 2C 01
    // 00 00.
    const auto n = static_cast<std::uint32_t>(o.size());
    for (int b = 0; b < 4; ++b) m_frames.push_back(static_cast<std::uint8_t>((n >> (8 * b)) & 0xFF));
    m_frames.insert(m_frames.end(), o.begin(), o.end());
  }
  return true;
}

bool CSequence::SaveToServer(bool flag, bool noPump) {
  (void)flag;
  // A save asked from the message pump of a running one is refused.
  if (m_saving) return false;
  // The destructor runs on each return below, so m_saving cannot stay set after a failure. It is
  // cleared before Reset, which therefore finds no save running.
  struct SRunning {
    CSequence& series;
    explicit SRunning(CSequence& s) : series(s) { series.m_saving = true; }
    ~SRunning() {
      series.m_saving = false;
      // A reset asked while the images were encoded runs now.
      if (series.m_resetDeferred) {
        series.m_resetDeferred = false;
        series.Reset();
      }
    }
  } running(*this);
  // The UID has to be in place before encoding, as EncodeFrames passes it to the encoder.
  if (!HasImagesToSave() || !AssignSeriesUid()) return false;
  // Frames kept from a failed post are sent again without encoding.
  if (m_frames.empty() && !EncodeFrames(noPump)) return false;
  CStudyEnvelope* envelope = GetStudy();
  CStudy* study = envelope ? envelope->GetStudy() : nullptr;
  CStudyInfo* info = study ? study->GetStudyInfo() : nullptr;
  if (!info) return false;
  CReportError report;
  std::wstring parameters;
  try {
    CRequestUrl url;
    url.SetParam(L"id", info->GetSection() ? info->GetSection()->GetName() : std::wstring());
    url.SetParam(L"uid", info->GetStudyIdNumber());
    url.SetParam(L"action", IsDocumentsReformatted() ? L"saveScannedDoc" : L"saveQuentaSeries");
    parameters = url.GetUrl();
    // The reply's content is not examined.
    (void)PostServerCommand(L"modifystudycontent", parameters, m_frames.data(),
                            static_cast<std::uint32_t>(m_frames.size()));
  } catch (CBaseException& e) {
    report.SetError(e);
  } catch (...) {
    report.Error(0);
  }
  // The marks and m_frames stay as they are here, so the images still count as unsaved and a retry
  // posts the same bytes.
  if (report.HasError()) {
    report.AddContext(L"CSequence::SaveToServer failed. Parameters: %s.", parameters.c_str());
    report.ShowWarning(L"%s", Text(31128).c_str());
    return false;
  }
  SetImageSaveMark(false, 0);
  m_frames.clear();
  return true;
}

// Series index 3 gives "PR WINDOW 3"; for a clone with copy number 2 it is "PR WINDOW 3 COPY 2".
std::wstring CSequence::GetPrWindowName() const {
  const int index = General().GetSeriesInfo().seriesIndex;
  if (IsClone()) return plat::Format(L"%s %d %s %d", L"PR WINDOW", index, L"COPY", GetCopyNumber());
  return plat::Format(L"%s %d", L"PR WINDOW", index);
}

void CSequence::SetVdSlope(bool zero) {
  IImageCollection* collection = const_cast<CSequence*>(this)->GetImageCollection(false);
  if (!collection) return;
  void* out = nullptr;
  // A collection without the setter interface is left alone. QueryInterface hands out a counted
  // reference, which the Release below gives back.
  if (FAILED(collection->QueryInterface(IID_IImageCollectionPropertySetter, &out)) || !out) return;
  auto* setter = static_cast<IImageCollectionPropertySetter*>(out);
  setter->SetProperty(L"VDSLOPE", zero ? L"0.0" : L"1.0");
  setter->Release();
}
