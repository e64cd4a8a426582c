/*
 * Answers questions about a study's series by walking them by index, and supplies neutral defaults
 * for the rest: the layout, palette, study-info and permission queries answer 0 or false and leave
 * their out arguments untouched, and the add and remove calls do nothing. Free functions then work
 * on top of a model. ReadArchiveIdentity fills the identity held by the study from a DICOM file,
 * and GetArchiveIdentity copies it out, so the read has to come first. The request-key and memory
 * helpers use only their arguments.
 */
#include "viewer/model/study_envelope_model.h"

#include <cmath>
#include <cwctype>

#include "viewer/core/dicom_charset.h"
#include "viewer/model/dicom_element.h"
#include "viewer/model/dicom_file.h"
#include "viewer/model/palette.h"
#include "viewer/model/sequence.h"

namespace {

// The size test comes first so that the loop can index b safely. Case folding is per character and
// follows the C locale.
bool EqualNoCase(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  return true;
}

}  // namespace

CStudyEnvelopeModel::CStudyEnvelopeModel()
    : m_seriesListener(std::make_shared<CSequenceListener>()) {}

CStudyEnvelopeModel::~CStudyEnvelopeModel() = default;

// Every match is returned in index order, so series that share an identifier all appear; null
// entries are skipped. The result is empty, never null, when nothing matches.
std::vector<CSequence*> CStudyEnvelopeModel::BuildSeriesListByUid(const std::wstring& uid) const {
  std::vector<CSequence*> out;
  for (int i = 0; i < GetSeriesCount(); ++i)
    if (CSequence* s = GetSeries(i); s && EqualNoCase(s->GetIdentifier(), uid)) out.push_back(s);
  return out;
}

std::vector<CSequence*> CStudyEnvelopeModel::BuildSeriesListByUidWith(const std::wstring& uid,
                                                                      int option) const {
  (void)option;
  return BuildSeriesListByUid(uid);
}

int CStudyEnvelopeModel::CountDisplayableSeries() const {
  int n = 0;
  for (int i = 0; i < GetSeriesCount(); ++i) {
    CSequence* s = GetSeries(i);
    if (s && s->IsNotClone() && !s->IsDocumentsReformatted() && !s->IsKeyImagesReformatted()) ++n;
  }
  return n;
}

int CStudyEnvelopeModel::GetLayoutPlaceholderCount(int layoutIndex) const {
  (void)layoutIndex;
  return 0;
}

bool CStudyEnvelopeModel::PlaceholderHasHangingMarker(int layoutIndex, int placeholder) const {
  (void)layoutIndex;
  (void)placeholder;
  return false;
}

bool CStudyEnvelopeModel::GetStudyInfoId(std::wstring& out) const {
  (void)out;
  return false;
}

bool CStudyEnvelopeModel::GetPresetPalettes(std::vector<SPalette>& out) const {
  (void)out;
  return false;
}

bool CStudyEnvelopeModel::GetLayoutPalette(int layoutIndex, SPalette& out) const {
  (void)layoutIndex;
  (void)out;
  return false;
}

// Increments before returning, so the counter holds the number last handed out.
int CStudyEnvelopeModel::NextCopyNumber() { return ++m_copyCounter; }

void CStudyEnvelopeModel::AddSeries(CSequence* series, int argument) {
  (void)series;
  (void)argument;
}

void CStudyEnvelopeModel::RemoveSeries(CSequence* series, bool removePlaceholders) {
  (void)series;
  (void)removePlaceholders;
}

void CStudyEnvelopeModel::OnEnvelopeAdded(CSequence* series, CImageEnvelope* envelope) {
  (void)series;
  (void)envelope;
}

bool CStudyEnvelopeModel::HasPermissionName(const std::wstring& name) const {
  (void)name;
  return false;
}

std::vector<CSequence*> CStudyEnvelopeModel::FindSeriesByUid(const std::wstring& uid) const {
  return BuildSeriesListByUid(uid);
}

std::vector<CSequence*> CStudyEnvelopeModel::FindSeriesByUidWith(const std::wstring& uid,
                                                                 int option) const {
  return BuildSeriesListByUidWith(uid, option);
}

// A null entry counts as incomplete, while a study without series counts as complete.
bool CStudyEnvelopeModel::AllSeriesComplete() const {
  for (int i = 0; i < GetSeriesCount(); ++i) {
    CSequence* s = GetSeries(i);
    if (!s || !s->IsComplete()) return false;
  }
  return true;
}

// A series that reports no load fraction counts as loaded. A null entry is skipped here but still
// counted in GetSeriesCount, so one null makes the answer false.
bool CStudyEnvelopeModel::AllSeriesLoaded() const {
  int loaded = 0;
  for (int i = 0; i < GetSeriesCount(); ++i) {
    CSequence* s = GetSeries(i);
    if (!s) continue;
    double fraction = 0;
    // The margin accepts a fraction that rounding left just under 1; 0.9999 is still not loaded.
    if (!s->GetLoadFraction(fraction) || fraction > 0.99999) ++loaded;
  }
  return loaded == GetSeriesCount();
}

bool CStudyEnvelopeModel::HasHangingFeatureFlag(int layoutIndex) const {
  if (CountDisplayableSeries() == 0) return false;
  for (int i = 0; i < GetLayoutPlaceholderCount(layoutIndex); ++i)
    if (PlaceholderHasHangingMarker(layoutIndex, i)) return true;
  return false;
}

// False means the file did not load and the identity is unchanged. True does not promise that
// every field was found.
bool ReadArchiveIdentity(CStudyEnvelopeModel& study, const std::wstring& path) {
  CDicomFile file;
  if (!file.LoadFromPath(path)) return false;
  std::string charsetName;
  if (CDicomElement* e = file.FindElement(0x00080005)) {
    auto* text = dynamic_cast<CDicomElement_String*>(e);
    if (text) charsetName = text->GetNarrow();
  }
  // The character set must be known before any text is taken, because each value is decoded with
  // it.
  CDicomCharset charset(charsetName);
  SArchiveIdentity& id = study.ArchiveIdentity();
  auto take = [&](std::uint32_t tag, std::wstring& into) {
    auto* text = dynamic_cast<CDicomElement_String*>(file.FindElement(tag));
    // A missing element and one that is not a string both give null here, so the field keeps its
    // earlier value.
    if (text) into = text->GetText(&charset);
  };
  take(0x00020002, id.MediaStorageSopClassUid);
  take(0x00020003, id.MediaStorageSopInstanceUid);
  take(0x00020010, id.TransferSyntaxUid);
  take(0x00020012, id.ImplementationClassUid);
  take(0x00200010, id.StudyId);
  take(0x00100010, id.PatientName);
  return true;
}

void GetArchiveIdentity(const CStudyEnvelopeModel& study, SArchiveIdentity& out) {
  out = study.ArchiveIdentity();
}

bool HasPermission(const CStudyEnvelopeModel& study, const std::wstring& name) {
  return study.HasPermissionName(name);
}

// An empty list is granted; otherwise the first refused name ends the check.
bool HasAllPermissions(const CStudyEnvelopeModel& study, const std::vector<std::wstring>& names) {
  for (const std::wstring& n : names)
    if (!HasPermission(study, n)) return false;
  return true;
}

// Each erase cuts to the end of the text, so parameters after the marker go too:
// "a=1&image=2&series=3" becomes "a=1&image=2", then "a=1".
std::wstring StudyRequestKey(const std::wstring& text) {
  std::wstring key = text;
  if (auto p = key.find(L"&series="); p != std::wstring::npos) key.erase(p);
  if (auto p = key.find(L"&image="); p != std::wstring::npos) key.erase(p);
  return key;
}

// An empty list costs 0, but a list holding only nulls still gets the fixed amounts of the chosen
// terms.
std::int64_t EstimateSeriesMemory(const std::vector<CSequence*>& series, bool withMemoryTerm,
                                  bool withFrameTerm, bool withHeaderTerm,
                                  bool useAlternateSize) {
  if (series.empty()) return 0;
  std::int64_t t = 0, f = 0, s = 0;
  for (CSequence* q : series) {
    if (!q) continue;
    const std::int64_t size = q->GetTotalPixelMemory();
    t += size;
    f += q->GetCount();
    s += useAlternateSize ? q->GetTotalPixelBytes() : size;
  }
  std::int64_t answer = 0;
  // Subtracting the negative quotient adds 0.4 of the pixel memory: 10000000 gives 5000000 +
  // 4000000 = 9000000.
  if (withMemoryTerm) answer += 5000000 - static_cast<std::int64_t>(std::trunc(double(t) / -2.5));
  if (withFrameTerm) answer += f * 4024 + s + 1000000;
  if (withHeaderTerm) answer += f * 4000;
  return answer;
}
