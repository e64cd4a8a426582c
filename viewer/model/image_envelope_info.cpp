// The image envelope's binding to the study file, its copies, its information sections and
// its cross-reference list.
#include <cwctype>
#include <limits>

#include "platform/base/text.h"
#include "viewer/foundation/control_file.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/model/data_factory.h"
#include "viewer/model/image_envelope.h"
#include "viewer/model/overlay_layer.h"
#include "viewer/model/sequence.h"
#include "viewer/model/slice.h"
#include "viewer/model/study.h"

namespace {

// The keys FULL_INFO leaves out.
constexpr const wchar_t* kFullInfoExclusions[] = {L"Image File"};

// Keys are compared without regard to case.
bool IsExcluded(const std::wstring& key) {
  for (const wchar_t* excluded : kFullInfoExclusions)
    if (plat::EqualNoCase(key, excluded)) return true;
  return false;
}

std::wstring SeriesOwnUid(const CSequenceImpl* series) {
  return series ? series->General().GetSeriesInfo().Text(L"Series UID") : std::wstring();
}

}  // namespace

// Indexes are zero-based in memory and one-based in the key: series 0, image 4 gives IMAGE#1#5.
// BindToImage finds the image's section by this text, so it must match the study file.
std::wstring FormatImageOwnerKey(int seriesIndex, int imageIndex) {
  wchar_t text[64];
  std::swprintf(text, 64, L"%ls#%d#%d", L"IMAGE", seriesIndex + 1, imageIndex + 1);
  return text;
}

// The same scheme with the overlay as third number: series 0, image 4, overlay 0 gives
// OVERLAY#1#5#1.
std::wstring FormatOverlayOwnerKey(int seriesIndex, int imageIndex, int overlayIndex) {
  wchar_t text[80];
  std::swprintf(text, 80, L"%ls#%d#%d#%d", L"OVERLAY", seriesIndex + 1, imageIndex + 1,
                overlayIndex + 1);
  return text;
}

// The envelope's own UID comes first, then that of the source series, and the owner's last.
std::wstring CImageEnvelope::GetSeriesUid() const {
  if (!m_seriesUid.empty()) return m_seriesUid;
  if (std::wstring source = SeriesOwnUid(m_sourceSeries); !source.empty()) return source;
  return SeriesOwnUid(m_owner);
}

void CImageEnvelope::SetReformatLabel(const std::wstring& label) {
  m_derivationLabel = label;
  // The match is exact, including case; any other label gives kind 0.
  m_reformatKind = label == L"MIP" ? 1 : label == L"Curved" ? 2 : label == L"3D" ? 3 : 0;
}

void CImageEnvelope::SetStudy(CStudyModel* study) {
  m_study = study;
  // Recomputed on each call, so a null study also clears the flag.
  m_fromRemoteRepository = study && study->IsRemoteRepository();
}

// Drops what belongs to the bound image; the study, the owner record and the display values stay.
void CImageEnvelope::Reset() {
  m_overlayLayer.reset();
  m_image.reset();
  m_owner = nullptr;
  m_sourceSeries = nullptr;
  m_imageSection = nullptr;
  m_fullInfo.reset();
  // The length goes with the bytes: a reader of the size never walks freed memory.
  std::string().swap(m_encodedObject);
}

bool CImageEnvelope::BindToImage(const SImageOwnerRecord& record, int loadArgument) {
  (void)loadArgument;
  Reset();
  // A newly bound image loads its own overlays.
  m_overlaysLoaded = false;
  // The record and owner are kept even when binding fails further down, but the envelope then has
  // no image.
  m_ownerRecord = record;
  m_owner = record.series;
  if (auto* sequence = dynamic_cast<CSequence*>(record.series)) {
    CSequence* source = sequence->GetCloneSource();
    // A source is noted only when the series is a clone of another one; null means the owner is
    // its own source.
    m_sourceSeries = source != sequence ? source : nullptr;
  }
  SetSectionStore(record.sectionStore);
  const std::wstring key = FormatImageOwnerKey(record.seriesIndex, record.imageIndex);
  if (!m_sectionStore) return false;
  m_imageSection = m_sectionStore->FindSection(key);
  if (!m_imageSection) return false;
  std::unique_ptr<CSlice> slice = CDataFactory::Instance().CreateSlice(m_imageParams, m_study);
  if (!slice) {
    // Cleared so that no section is left bound without an image.
    m_imageSection = nullptr;
    return false;
  }
  SImageIdentity identity;
  identity.loader = m_sectionStore;
  // Despite its name, frameOffset receives the series index.
  identity.frameOffset = record.seriesIndex;
  identity.imageIndex = record.imageIndex;
  identity.studyId = m_study ? m_study->GetStudyIdNumber() : std::wstring();
  identity.secondId = record.textB;
  slice->InitFromImageSection(identity);
  slice->ParseGeometry();
  m_image = std::move(slice);
  if (auto* sequence = dynamic_cast<CSequence*>(record.series)) {
    m_contrastAgent = sequence->General().GetSeriesInfo().Text(L"Contrast agent");
  }
  // Needs the image section and the owner set above, since FULL_INFO is filled from both.
  SaveInfo();
  LoadOverlaysIfAny();
  return true;
}

int CImageEnvelope::LoadOverlaysIfAny() {
  const SImageOwnerRecord& r = m_ownerRecord;
  // Only the first overlay's section is looked for; if it is absent, nothing is loaded and the
  // result is 0.
  if (!m_sectionStore || !m_sectionStore->FindSection(FormatOverlayOwnerKey(r.seriesIndex, r.imageIndex, 0)))
    return 0;
  return LoadOverlays(r.seriesIndex, r.imageIndex, true);
}

void CImageEnvelope::FixOwnerSeriesIndex(SImageOwnerRecord& record, const CSequenceImpl* series) const {
  if (!dynamic_cast<const CSequence*>(series)) return;
  const int own = series->General().GetSeriesInfo().seriesIndex;
  // An index of -1 means the series has none of its own, and this envelope's record supplies it. A
  // series that is not a CSequence leaves the record unchanged.
  record.seriesIndex = own != -1 ? own : m_ownerRecord.seriesIndex;
}

// The copy does not share the image: it binds again from the study file and then takes over the
// display values. Null when there is no owner or no image.
std::unique_ptr<CImageEnvelope> CImageEnvelope::Clone(int loadArgument) const {
  if (!m_owner || !GetImage()) return nullptr;
  SImageOwnerRecord record = m_ownerRecord;
  FixOwnerSeriesIndex(record, m_owner);
  auto copy = std::make_unique<CImageEnvelope>();
  copy->SetStudy(m_study);
  copy->SetImageParams(m_imageParams);
  copy->BindToImage(record, loadArgument);
  if (m_cloneFlag) copy->m_cloneFlag = true;
  // Must follow BindToImage, which resets the source series and reads the contrast agent afresh.
  copy->CopyFrom(*this);
  if (CSlice* image = copy->GetSlice())
    if (const CSlice* mine = GetSlice()) image->SetImageIdNumber(mine->GetImageIdNumber());
  // These members are not covered by CopyFrom, so they are set here one by one.
  copy->m_isCopy = true;
  copy->m_textI = m_textI;
  copy->m_zavazuionNumber = m_zavazuionNumber;
  copy->m_studyId = m_studyId;
  return copy;
}

void CImageEnvelope::CopyFrom(const CImageEnvelope& other) {
  CopyDisplayValues(other);
  if (CSlice* image = GetSlice())
    if (const CImageModel* theirs = other.GetImage()) image->CopyDisplayStateFrom(*theirs);
  // A copy of a copy points to the first source, not to the copy between. If that is this
  // envelope's own series it becomes null, as in BindToImage.
  m_sourceSeries = other.m_sourceSeries ? other.m_sourceSeries : other.m_owner;
  if (m_sourceSeries == m_owner) m_sourceSeries = nullptr;
}

// Copies plain values only; the image, sections, overlays and cross-reference list are not
// touched. A new member that should survive cloning must be added here or in Clone.
void CImageEnvelope::CopyDisplayValues(const CImageEnvelope& other) {
  m_panX = other.m_panX;
  m_panY = other.m_panY;
  m_zoom = other.m_zoom;
  std::copy(std::begin(other.m_scale), std::end(other.m_scale), std::begin(m_scale));
  m_viewWidth = other.m_viewWidth;
  m_viewHeight = other.m_viewHeight;
  m_zoomAnchor = other.m_zoomAnchor;
  m_fitToWindow = other.m_fitToWindow;
  m_seriesFlag = other.m_seriesFlag;
  m_contrastAgent = other.m_contrastAgent;
  m_frameRect = other.m_frameRect;
  m_statusFallback = other.m_statusFallback;
  m_derivationLabel = other.m_derivationLabel;
  m_reformatKind = other.m_reformatKind;
  m_seriesUid = other.m_seriesUid;
  m_textB = other.m_textB;
  m_textC = other.m_textC;
  m_textD = other.m_textD;
  m_textE = other.m_textE;
  m_dateTime = other.m_dateTime;
  m_sliceValue = other.m_sliceValue;
  m_ownerRecord = other.m_ownerRecord;
  m_viewed = other.GetViewedFlag();
}

// ---- information sections

void CImageEnvelope::SaveInfo() {
  m_fullInfo = CDataFactory::Instance().CreateControlSection();
  if (!m_fullInfo) return;
  m_fullInfo->Rename(L"FULL_INFO");
  // The image's entries go in before the series' entries. RefreshInfo calls back into SaveInfo
  // only while the section is missing, so the two cannot loop.
  RefreshInfo();
  AddSeriesInfo();
}

void CImageEnvelope::RefreshInfo() {
  if (!m_fullInfo) {
    SaveInfo();
    return;
  }
  if (!m_imageSection) return;
  const int count = m_imageSection->GetCount();
  for (int i = 0; i < count; ++i) {
    const std::wstring key = m_imageSection->GetKey(i).value_or(L"");
    if (key.empty() || IsExcluded(key)) continue;
    const std::wstring value = m_imageSection->GetData(i).value_or(L"");
    // Empty values are skipped, so an entry already in FULL_INFO stays when its source has become
    // empty.
    if (value.empty()) continue;
    // The old entry is removed first, so that repeated refreshes do not pile up entries under one
    // key.
    if (m_fullInfo->GetNode(key)) m_fullInfo->RemoveEntry(key);
    m_fullInfo->AddEntry(key, value);
  }
}

void CImageEnvelope::CopyPixelSpacing(const std::wstring& defaultText) {
  if (!m_fullInfo || !m_imageSection) return;
  const std::wstring text = m_imageSection->GetData(L"Pixel Spacing", defaultText);
  // With neither a stored nor a default text, an existing entry is left as it is.
  if (text.empty()) return;
  if (m_fullInfo->GetNode(L"Pixel Spacing")) m_fullInfo->RemoveEntry(L"Pixel Spacing");
  m_fullInfo->AddEntry(L"Pixel Spacing", text);
}

void CImageEnvelope::AddSeriesInfo() {
  if (!m_fullInfo || !m_owner) return;
  const SSeriesCreationRecord& record = m_owner->General().GetCreationRecord();
  // The key values take precedence as a whole when the record has them; the two sets are never
  // merged.
  const SSeriesValues& values = record.hasKeyValues ? record.keyValues : record.info.texts;
  for (const auto& [key, value] : values)
    if (!key.empty() && !value.empty()) m_fullInfo->AddEntry(key, value);
}

// A text in the slice's attribute section, even an empty one, replaces the stored value; otherwise
// the value from the series or from a copy is returned.
std::wstring CImageEnvelope::GetContrastAgent() {
  if (const CSlice* s = GetSlice())
    if (CControlSectionModel* section = s->GetAttributeSection())
      if (std::optional<std::wstring> text = section->GetData(L"Contrast agent")) m_contrastAgent = *text;
  return m_contrastAgent;
}

bool CImageEnvelope::GetSeriesDateTime(DateValue& value) const {
  if (const CSlice* s = GetSlice())
    if (CControlSectionModel* section = s->GetAttributeSection())
      value = section->GetDateTimeData(L"Series Date Time");
  // Without a slice or attribute section the caller's value is unchanged, and its own status
  // decides the result.
  return value.status == DateStatus::valid;
}

// Gives 0 without an image, and the largest double when the value was never set; ask
// IsSliceValueUnset to tell these from real values.
double CImageEnvelope::GetSliceValue() const {
  if (!GetImage()) return 0;
  return m_sliceValue;
}

bool CImageEnvelope::IsSliceValueUnset() const {
  if (!GetImage()) return true;
  return m_sliceValue == std::numeric_limits<double>::max();
}

// Empty when the owner is not a CSequence or its record has no such key.
std::wstring GetFrameOfReference(const CImageEnvelope& envelope) {
  const auto* sequence = dynamic_cast<const CSequence*>(envelope.GetOwnerSeries());
  if (!sequence) return {};
  const SSeriesCreationRecord& record = sequence->General().GetCreationRecord();
  const SSeriesValues& values = record.hasKeyValues ? record.keyValues : record.info.texts;
  auto it = values.find(L"Frame Of Reference");
  return it == values.end() ? std::wstring() : it->second;
}

bool DiffersInFrameOfReference(const CImageEnvelope& a, const CImageEnvelope& b) {
  // Two images that both lack the value compare equal, so GetActiveCrossReference still draws a
  // line between them.
  return GetFrameOfReference(a) != GetFrameOfReference(b);
}

bool CImageEnvelope::GetOverlayLayerFlag() const {
  return GetImage() && m_overlayLayer && m_overlayLayer->GetFlag();
}

// ---- cross-reference list

const SCrossReference* CImageEnvelope::GetCrossRef(int index) const {
  if (index < 0 || index >= GetCrossRefCount()) return nullptr;
  // The pointer goes into the vector, so adding or removing a reference may invalidate it.
  return &m_crossRefs[static_cast<std::size_t>(index)];
}

// Returns the new entry's index. Duplicates are not checked; FindCrossRef can be asked first.
int CImageEnvelope::AddCrossRef(const SCrossReference& ref) {
  m_crossRefs.push_back(ref);
  return GetCrossRefCount() - 1;
}

void CImageEnvelope::RemoveCrossRef(int index) {
  // An index of -1 clears the whole list. FindCrossRef returns -1 for no match, so its result must
  // be tested before it is passed here.
  if (index == -1) {
    m_crossRefs.clear();
    return;
  }
  if (index < 0 || index >= GetCrossRefCount()) return;
  // Later entries move down by one, so indexes held by callers change.
  m_crossRefs.erase(m_crossRefs.begin() + index);
}

int CImageEnvelope::FindCrossRef(const SCrossReference& ref) const {
  for (int i = 0; i < GetCrossRefCount(); ++i)
    if (m_crossRefs[static_cast<std::size_t>(i)] == ref) return i;
  return -1;
}
