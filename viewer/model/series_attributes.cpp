// Series attributes from arriving headers, the tests on the first image, the attenuation
// correction list, the names of reformatted series, the SUV parameters and the view state of
// the layout sections.
#include <algorithm>
#include <cwctype>
#include <fstream>

#include "platform/base/folders.h"
#include "platform/base/format.h"
#include "platform/base/text.h"
#include "viewer/foundation/control_file.h"
#include "viewer/foundation/control_section.h"
#include "viewer/model/modality.h"
#include "viewer/model/sequence.h"
#include "viewer/model/slice.h"
#include "viewer/model/suv_measurement.h"

namespace {

// Changes only the copy passed in; Same and Truthy rely on it to ignore case.
std::wstring Lower(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(std::towlower(c));
  return s;
}

bool Same(const std::wstring& a, const wchar_t* b) { return Lower(a) == Lower(b); }

// Pads the list to four entries, so the tests below can index v[0] to v[3] even when there is no
// image or the header holds fewer values; a missing value compares as an empty string.
std::vector<std::wstring> TypeValues(const CImageModel* image) {
  std::vector<std::wstring> v = image ? image->GetInfo().GetValues() : std::vector<std::wstring>();
  v.resize(std::max<std::size_t>(v.size(), 4));
  return v;
}

bool Truthy(const std::wstring& text) {
  const std::wstring t = Lower(text);
  return t == L"1" || t == L"yes" || t == L"y" || t == L"true" || t == L"+";
}

}  // namespace

// Copies header texts of one arriving image into two tables: the creation record keeps the first
// contrast, agent and b value it was given, while the general series texts take contrast and agent
// from the latest image.
void CSequence::OnMetaDataLoaded(CSlice* slice) {
  if (!slice) return;
  CImageEnvelope* own = GetEnvelopeAt(slice->GetImageIndex());
  // The envelope at the slice's index must hold this very slice; a header from a slice that is not
  // in the list at that place is ignored.
  if (!own || own->GetSlice() != slice) return;
  SSeriesValues& record = General().CreationRecord().keyValues;
  SSeriesValues& general = General().SeriesInfo().texts;
  std::wstring value;
  if (slice->GetHeaderText(L"Contrast", value)) {
    if (!record.count(L"Contrast")) record[L"Contrast"] = Truthy(value) ? L"1" : L"0";
    general[L"Contrast"] = Truthy(value) ? L"1" : L"0";
  }
  if (slice->GetHeaderText(L"Contrast agent", value)) {
    if (!record.count(L"Contrast agent")) record[L"Contrast agent"] = value;
    general[L"Contrast agent"] = value;
  }
  if (slice->GetHeaderText(L"Diffusion b value", value)) {
    // Rewrites the number in a uniform form, so 1000.0 becomes 1000; text that is not a number
    // gives 0. The slice gets its own b value each time, the record only the first.
    const double b = std::wcstod(value.c_str(), nullptr);
    if (!record.count(L"Diffusion b value")) record[L"Diffusion b value"] = plat::Format(L"%g", b);
    slice->SetDiffusionBValue(plat::Format(L"%g", b));
  }
  if (slice->GetHeaderText(L"Sop Class", value) && !general.count(L"Sop Class"))
    record[L"Sop Class"] = value;
  if (slice->GetHeaderText(L"Laterality", value) && !general.count(L"Laterality")) {
    record[L"Laterality"] = value;
    general[L"Laterality"] = value;
  }
  // The first image that reports a header decides the attenuation flag.
  if (!general.count(L"Attenuation Corrected Flag") && !m_acFlagRead &&
      slice->GetHeaderText(L"Attenuation Corrected Flag", value)) {
    m_acFlag = Truthy(value);
    m_acFlagRead = true;
  }
}

// Three independent signs count: the flag from MarkDocumentsReformatted, the description of the
// first envelope, and the label and image type test of the base class.
bool CSequence::IsDocumentsReformatted() const {
  if (m_bWithDocuments) return true;
  if (GetCount() > 0 && GetEnvelopeAt(0) && Same(GetEnvelopeAt(0)->GetDescription(), L"Documents reformatted"))
    return true;
  return CSequenceImpl::IsDocumentsReformatted();
}

bool CSequence::IsMprLocalizer() const {
  const auto v = TypeValues(GetCount() ? GetEnvelopeAt(0)->GetImage() : nullptr);
  return Same(v[2], L"LOCALIZER") && Same(v[3], L"MPR");
}

bool CSequence::IsReconstructionLocalizer() const {
  const auto v = TypeValues(GetCount() ? GetEnvelopeAt(0)->GetImage() : nullptr);
  return Same(v[2], L"DI RECONSTRUCTION") && Same(v[3], L"DI LOCALIZER");
}

bool CSequence::IsRotatingMip() const {
  const auto v = TypeValues(GetCount() ? GetEnvelopeAt(0)->GetImage() : nullptr);
  return Same(v[2], L"DI RECONSTRUCTION") && Same(v[3], L"DI ROTATING MIP");
}

// Unknown counts as not original: an empty series, a missing image or a header still awaited gives
// true, so the answer may change once the metadata is there.
bool CSequence::IsNotOriginalPrimary() const {
  if (!GetCount() || !GetEnvelopeAt(0)->GetImage()) return true;
  const CSlice* slice = GetEnvelopeAt(0)->GetSlice();
  if (slice && slice->IsWaitingForMetadata()) return true;
  const auto v = TypeValues(GetEnvelopeAt(0)->GetImage());
  return !(Same(v[0], L"ORIGINAL") && Same(v[1], L"PRIMARY"));
}

bool CSequence::IsSavedVisualizationState() const {
  const CSlice* slice = GetCount() ? GetEnvelopeAt(0)->GetSlice() : nullptr;
  // This SOP class is DICOM Secondary Capture, which many kinds of image share, so the first three
  // image type values must match as well.
  if (!slice || slice->GetSopClass() != L"1.2.840.10008.5.1.4.1.1.7") return false;
  const auto v = TypeValues(slice);
  return Same(v[0], L"DERIVED") && Same(v[1], L"SECONDARY") && Same(v[2], L"QXTL STATE");
}

// A series listed in AttenCorr.txt counts as corrected whatever its header says. The file is read
// again on every call; if it cannot be opened, the loop does not run and the header flag decides.
bool CSequence::IsAttenuationCorrected() const {
  const std::wstring id = General().GetSeriesInfo().Text(L"ncdseries");
  std::ifstream in(plat::ProgramDir() / "AttenCorr.txt");
  for (std::string line; in && std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!id.empty() && Lower(plat::Utf8ToWide(line)) == Lower(id)) return true;
  }
  return m_acFlag;
}

namespace {

std::wstring ReformattedKindName(int modality, int plane) {
  // Plane 3 is tested first because it names a rotating MIP for any modality; 0 to 2 index the
  // table, and another plane or modality gives Undefined.
  if (plane == 3) return L"Rotating PET MIP";
  const wchar_t* planes[] = {L"Coronal", L"Sagittal", L"Axial"};
  if (plane < 0 || plane > 2) return L"Undefined";
  if (modality == MODALITY_CT) return std::wstring(L"CT ") + planes[plane];
  if (modality == MODALITY_PT) return std::wstring(L"PET ") + planes[plane];
  return L"Undefined";
}

}  // namespace

// CT images with a dominant plane of 2 get the alias "Reformatted CT Axial". The image type
// written to each image is the one IsReconstructionLocalizer looks for, so the two texts must
// change together.
void CSequence::NameAsReformatted() {
  const std::wstring alias =
      L"Reformatted " + ReformattedKindName(GetModalityCode(), GetDominantPlane());
  General().SeriesInfo().texts[L"series id alias"] = alias;
  for (int i = 0; i < GetCount(); ++i) {
    CImageEnvelope* e = GetEnvelopeAt(i);
    if (!e) continue;
    e->SetDescription(alias);
    if (CImageModel* image = e->GetImage())
      image->GetInfo().SetFromText(L"DERIVED\\SECONDARY\\DI RECONSTRUCTION\\DI LOCALIZER");
  }
}

void CSequence::NameAsRotatingPetMip() {
  const std::wstring alias = L"Reformatted Rotating PET MIP";
  General().SeriesInfo().texts[L"series id alias"] = alias;
  for (int i = 0; i < GetCount(); ++i) {
    CImageEnvelope* e = GetEnvelopeAt(i);
    if (!e) continue;
    e->SetDescription(alias);
    if (CImageModel* image = e->GetImage())
      image->GetInfo().SetFromText(L"DERIVED\\SECONDARY\\DI RECONSTRUCTION\\DI ROTATING MIP");
  }
}

void CSequence::MarkDocumentsReformatted() {
  for (int i = 0; i < GetCount(); ++i) {
    CImageEnvelope* e = GetEnvelopeAt(i);
    if (!e) continue;
    e->SetDescription(L"Documents reformatted");
    if (CImageModel* image = e->GetImage())
      image->GetInfo().SetFromText(L"ORIGINAL\\SECONDARY\\DI SCAN DOC\\DOC_A");
  }
  // Set even when no envelope had an image to mark, so IsDocumentsReformatted holds for the series
  // as a whole.
  m_bWithDocuments = true;
}

// The type text puts LOCALIZER and MPR in third and fourth place, where IsMprLocalizer reads them.
void CSequence::MarkImagesReformatted() {
  for (int i = 0; i < GetCount(); ++i) {
    CImageEnvelope* e = GetEnvelopeAt(i);
    if (CImageModel* image = e ? e->GetImage() : nullptr) {
      image->GetInfo().SetFromText(L"DERIVED\\SECONDARY\\LOCALIZER\\MPR");
      image->GetInfo().SetMprLocalizer();
    }
  }
}

bool CSequence::IsSuvCapable() const {
  const CSlice* slice = GetCount() ? GetEnvelopeAt(0)->GetSlice() : nullptr;
  return slice && slice->GetModalityCode() == MODALITY_PT && Same(slice->GetUnits(), L"BQML");
}

bool CSequence::CanComputeSuv(int kind) const {
  // This test has to come first: it proves that the first envelope has a slice, which the next
  // line uses unchecked.
  if (!IsSuvCapable()) return false;
  return GetEnvelopeAt(0)->GetSlice()->IsSuvKindAvailable(kind);
}

void CSequence::SetSuvMeasurement(const CSUVMeasurement& measurement) {
  m_suv = std::make_unique<CSUVMeasurement>(measurement);
}

CSUVMeasurement CSequence::GetSuvMeasurement() const {
  return m_suv ? *m_suv : CSUVMeasurement();
}

// Both outputs get defaults first, window 0 to 1000 and zoom 1, so they are set even when there is
// no control data or no View section.
void CSequence::LoadViewState(SPalette& palette, double& zoom) const {
  palette.SetManual();
  palette.SetWindow(0, 1000);
  zoom = 1;
  CControlFileModel* data = General().GetCreationRecord().controlData;
  CBasicControlSection* view = data ? data->FindSection(L"View") : nullptr;
  if (!view) return;
  if (GetModalityCode() == MODALITY_MR) {
    palette.ResetToAuto();
  } else {
    const int c = view->GetIntData(L"Palette Center"), w = view->GetIntData(L"Palette Width");
    if (c != 0 && w != 0) palette.SetWindow(c - w, c + w);
  }
  if (const int z = view->GetIntData(L"Zoom"); z != 0) zoom = z;
}

// Only index 0 is written. The section passed in is remembered, so a later call with null writes
// to the same one; it must therefore stay alive as long as such calls can come.
void CSequence::WriteSeriesSection(CControlSectionModel* section, int index) {
  if (index != 0 || m_bNoSectionWrite) return;
  if (section) m_pOwnSection = section;
  auto* target = static_cast<CControlSectionModel*>(m_pOwnSection);
  if (!target) return;
  const SSeriesInfo& info = General().GetSeriesInfo();
  target->AddEntry(L"Series order", info.seriesOrder);
  target->AddEntry(L"series id alias", info.Text(L"series id alias"));
  target->AddEntry(L"series id number", info.Text(L"series id number"));
  target->AddEntry(L"MF", info.multiFrame ? 1 : 0);
  if (GetCount() > 0) {
    if (CSlice* slice = GetEnvelopeAt(0)->GetSlice()) {
      SPalette palette;
      slice->GetPalette(palette);
      target->AddEntry(L"GL window", palette.ToString());
    }
  }
}
