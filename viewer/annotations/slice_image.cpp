/*
 * Answers the annotation texts' questions about one image from up to three borrowed objects:
 * slice, envelope and study. Each getter checks the object it needs and falls back to a neutral
 * answer (0, an empty text, false, nullopt or a null pointer), so callers need no null checks of
 * their own. Header values go through GetValueText, which the numeric getters then parse. The
 * palette getters take the slice lock before they read.
 */
#include "viewer/annotations/slice_image.h"

#include "viewer/foundation/control_section.h"
#include "viewer/model/image_envelope.h"
#include "viewer/model/number_text.h"
#include "viewer/model/slice.h"
#include "viewer/model/study.h"
#include "viewer/model/study_records.h"

// The envelope is asked for its slice once, here; if it later shows another slice, this object
// keeps answering for the first.
CSliceAnnotationImage::CSliceAnnotationImage(CSlice* slice, const CImageEnvelope* envelope,
                                             CStudyModel* study)
    : m_slice(slice      ? slice
              : envelope ? envelope->GetSlice()
                         : nullptr),
      m_envelope(envelope),
      m_study(study) {}

bool CSliceAnnotationImage::IsHeaderComplete() const {
  return m_slice && !m_slice->IsWaitingForMetadata();
}

// Tells an attribute that is absent from one that is present but empty; GetValueText returns an
// empty text for both.
bool CSliceAnnotationImage::HasValue(const std::wstring& name) const {
  CControlSectionModel* section = m_slice ? m_slice->GetAttributeSection() : nullptr;
  return section && section->GetData(name).has_value();
}

std::wstring CSliceAnnotationImage::GetValueText(const std::wstring& name) const {
  CControlSectionModel* section = m_slice ? m_slice->GetAttributeSection() : nullptr;
  return section ? section->GetData(name).value_or(L"") : L"";
}

// The default covers a missing slice, a missing or empty attribute and text that does not parse;
// whatever follows the number is not checked here.
double CSliceAnnotationImage::GetValueNumber(const std::wstring& name, double def) const {
  const std::wstring text = GetValueText(name);
  const wchar_t* p = text.c_str();
  double value = 0;
  return !text.empty() && ReadDouble(p, value) ? value : def;
}

std::vector<std::wstring> CSliceAnnotationImage::GetImageTypeValues() const {
  return m_slice ? m_slice->GetInfo().GetValues() : std::vector<std::wstring>();
}

// A slice code of 0 counts as unknown and gives way to the code of the envelope's series; any
// other value wins over the series.
int CSliceAnnotationImage::GetModalityCode() const {
  const int own = m_slice ? m_slice->GetModalityCode() : 0;
  if (own == 0 && m_envelope) return m_envelope->GetSeriesTexts().modalityCode;
  return own;
}

int CSliceAnnotationImage::GetImageNumber() const {
  return m_slice ? m_slice->GetImageNumber() : 0;
}

int CSliceAnnotationImage::GetColumns() const {
  return m_slice ? m_slice->GetWidth() : 0;
}

int CSliceAnnotationImage::GetRows() const {
  return m_slice ? m_slice->GetHeight() : 0;
}

// Both spacings share one text. "0.5\0.7" gives 0.5 for which == 0 and 0.7 for any other index,
// because ReadDouble moves p past the first number and the loop then skips the separators.
double CSliceAnnotationImage::GetPixelSpacing(int which) const {
  const std::wstring text = GetValueText(L"Pixel Spacing");
  const wchar_t* p = text.c_str();
  double v[2] = {0, 0};
  if (ReadDouble(p, v[0])) {
    while (*p == L' ' || *p == L'\\' || *p == L',') ++p;
    ReadDouble(p, v[1]);
  }
  return v[which == 0 ? 0 : 1];
}

int CSliceAnnotationImage::GetFrameNumber() const {
  return m_slice ? m_slice->GetFrameNumber() : 0;
}

// The slice fills v and reports success; v is handed out only on success, so callers never see a
// half-filled value.
std::optional<DateValue> CSliceAnnotationImage::GetImageTime() const {
  DateValue v;
  if (m_slice && m_slice->GetImageTime(v)) return v;
  return std::nullopt;
}

std::optional<DateValue> CSliceAnnotationImage::GetImageDate() const {
  DateValue v;
  if (m_slice && m_slice->GetImageDate(v)) return v;
  return std::nullopt;
}

std::optional<DateValue> CSliceAnnotationImage::GetAcquisitionTime() const {
  DateValue v;
  if (m_slice && m_slice->GetAcquisitionTime(v)) return v;
  return std::nullopt;
}

// 0 also stands for a missing or unreadable thickness.
double CSliceAnnotationImage::GetSliceThickness() const {
  return GetValueNumber(L"Slice Thickness", 0);
}

bool CSliceAnnotationImage::HasFilterResults() const {
  return m_slice && !m_slice->GetAppliedFilterIds().empty();
}

// Without a slice, or when the lock times out, the window keeps its default-constructed values.
// The lock must span GetEffectiveWindow because the palette belongs to the slice.
SAnnotationWindow CSliceAnnotationImage::GetPaletteWindow() const {
  SAnnotationWindow w;
  if (!m_slice) return w;
  CLock lock(&m_slice->GetSliceLock(), 60000);
  if (lock.IsTimeOut()) return w;
  m_slice->GetCurrentPalette().GetEffectiveWindow(w.low, w.high);
  return w;
}

int CSliceAnnotationImage::GetPalettePresetKind() const {
  if (!m_slice) return 0;
  CLock lock(&m_slice->GetSliceLock(), 60000);
  // The kind is read while the lock is still held; 0 also covers a timeout.
  return lock.IsTimeOut() ? 0 : m_slice->GetCurrentPalette().kind;
}

bool CSliceAnnotationImage::IsKeyImage() const {
  // With an envelope, its mark alone decides, even if the slice's own info says otherwise.
  if (m_envelope) return m_envelope->IsKeyImage();
  return m_slice && m_slice->GetInfo().IsKeyImage();
}

std::wstring CSliceAnnotationImage::GetDiffusionBValueText() const {
  return m_slice ? m_slice->GetDiffusionBValue() : L"";
}

double CSliceAnnotationImage::GetZoom() const {
  return m_envelope ? m_envelope->GetZoom() : 0;
}

std::wstring CSliceAnnotationImage::GetSeriesDescription() const {
  return m_envelope ? m_envelope->GetSeriesTexts().description : L"";
}

std::wstring CSliceAnnotationImage::GetFieldOfViewText() const {
  return m_envelope ? m_envelope->GetSeriesTexts().fieldOfView : L"";
}

const CPatientInfo* CSliceAnnotationImage::GetPatientInfo() const {
  return m_study ? m_study->GetPatientInfo() : nullptr;
}

const CStudyInfo* CSliceAnnotationImage::GetStudyInfo() const {
  return m_study ? m_study->GetStudyInfo() : nullptr;
}

std::wstring CSliceAnnotationImage::GetStudyInstitution() const {
  return m_study ? m_study->GetInstitutionName() : L"";
}

int CSliceAnnotationImage::GetStudyModalityCode() const {
  return m_study ? m_study->GetModalityKind() : 0;
}

bool CSliceAnnotationImage::IsMammographyStudy() const {
  return m_study && m_study->IsMammography();
}
