// A configurable image for the provider tests: header values by name and every other answer of
// the image face as a plain field, guarded by one mutex so a loading thread may change them.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "viewer/annotations/annotation_image.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/model/number_text.h"
#include "viewer/model/study_records.h"

namespace annotation_test {

// Answers the image interface from memory, so a test arranges a case by assigning public fields
// and filling the header map, then hands the object to the code that reads it. The getters
// generated by ZOR_GET copy a field out under the mutex, so a change made between two calls shows
// in the second one. Header text, patient entries and study entries live in separate stores and
// are not derived from the fields or from each other: setting the header value Rows to 300 leaves
// GetRows() at 256.
class CFakeImage : public IAnnotationImage {
 public:
  // The sections must be attached before SetPatient or SetStudy runs, since both add their entries
  // straight through GetSection().
  CFakeImage() {
    m_patient.Attach(new CControlSection(), true);
    m_study.Attach(new CControlSection(), true);
  }

  // Mutable because the const getters lock it, and public so that a test can hold it while
  // assigning fields that another thread may be reading. It is not recursive: calling SetHeader or
  // a locking getter while holding it on the same thread would deadlock.
  mutable std::mutex lock;
  bool slice = true, complete = true, orientationLetters = true, bed = false, filtered = false;
  bool fusion = false, fusionSeries = false, keyImage = false, anonymised = false;
  bool series = true, attenuation = false, mammo = false, warning = false, native = false;
  bool nominal = false;
  // Columns and rows differ by default, so code that swaps the two gives a visibly different
  // result.
  int modality = 1, studyModality = 1, imageNumber = 7, columns = 512, rows = 256, frame = 0;
  int presetKind = 0, projection = -1, suvUnit = 0, edgeFilter = 0, classification = 0;
  int sliceOverlays = 0;
  double ps0 = 0, ps1 = 0, thickness = 5, zoom = 1.5, trueSize = 0, zoomToFit = 0.75;
  double bedPosition = 0, gap = 2.5, displayedW = 0, displayedH = 0, monitor0 = 0, monitor1 = 0;
  // Indexed directly by the edge passed to GetOrientationCode, which does no range check, so an
  // edge must lie in 0 to 3.
  int codes[4] = {0, 0, 0, 0};
  std::vector<std::wstring> imageType;
  std::optional<SAnnotationCompression> compression;
  std::vector<std::wstring> lossyMethods;
  SAnnotationWindow window{-160, 240}, fusion0{0, 100}, fusion1{0, 5000};
  std::optional<std::wstring> voiLut;
  // One value serves all calls: GetSuvFactor ignores its argument, and an empty optional is
  // returned as it is.
  std::optional<double> suvFactor;
  std::vector<SAnnotationOverlay> overlays;
  std::optional<DateValue> imageTime, imageDate, acquisitionTime;
  DateValue seriesTime, seriesDate;
  std::wstring fieldOfView, contrast, seriesDescription, institution, laterality, viewPosition;
  std::wstring bValue, seriesAndImage;
  std::optional<std::wstring> replacementDescription, replacementComment;
  std::optional<SPatientReplacement> patientReplacement;
  std::optional<SStudyReplacement> studyReplacement;
  std::optional<int> oblique;
  std::map<std::wstring, std::wstring> header;

  // Takes the lock itself, so the caller must not hold it. Setting a name again replaces its
  // earlier value.
  void SetHeader(const std::wstring& name, const std::wstring& value) {
    std::lock_guard<std::mutex> hold(lock);
    header[name] = value;
  }
  void SetPatient(const std::wstring& key, const std::wstring& value) {
    m_patient.GetSection()->AddEntry(key, value);
  }
  void SetStudy(const std::wstring& key, const std::wstring& value) {
    m_study.GetSection()->AddEntry(key, value);
  }

// The name argument carries the parameter list too, which lets expr use parameters such as i, n or
// edge. The result is built before the lock is released, so the caller gets its own copy. A return
// type with a comma outside parentheses, such as a map, would be split into two macro arguments.
#define ZOR_GET(type, name, expr)           \
  type name const override {                \
    std::lock_guard<std::mutex> hold(lock); \
    return expr;                            \
  }
  // HasValue tests for presence, not content: a name set to empty text counts as present, although
  // GetValueText returns the same empty text for it as for an absent name.
  ZOR_GET(bool, HasSlice(), slice)
  ZOR_GET(bool, IsHeaderComplete(), complete)
  ZOR_GET(bool, HasValue(const std::wstring& n), header.count(n) != 0)
  std::wstring GetValueText(const std::wstring& n) const override {
    std::lock_guard<std::mutex> hold(lock);
    // Uses find because operator[] would insert absent names, which a const method cannot do and
    // which would make HasValue true for them.
    auto it = header.find(n);
    return it == header.end() ? L"" : it->second;
  }
  double GetValueNumber(const std::wstring& n, double def) const override {
    // No lock is taken here because GetValueText takes it, and locking twice would deadlock. The
    // local copy also keeps the pointer below valid if another thread changes the header
    // meanwhile.
    const std::wstring text = GetValueText(n);
    const wchar_t* p = text.c_str();
    double v = 0;
    // The condition groups as (not empty and readable) ? v : def, so absent, empty and unreadable
    // values all give the caller's default, while a readable 0 is returned as 0.
    return !text.empty() && ReadDouble(p, v) ? v : def;
  }
  // Lists are returned as copies, so a caller can iterate over one while another thread replaces
  // the field. In the getters with an index, 0 picks the first field and any other number the
  // second: GetPixelSpacing(5) gives ps1.
  ZOR_GET(std::vector<std::wstring>, GetImageTypeValues(), imageType)
  ZOR_GET(int, GetModalityCode(), modality)
  ZOR_GET(int, GetImageNumber(), imageNumber)
  ZOR_GET(int, GetColumns(), columns)
  ZOR_GET(int, GetRows(), rows)
  ZOR_GET(double, GetPixelSpacing(int i), i == 0 ? ps0 : ps1)
  ZOR_GET(int, GetFrameNumber(), frame)
  ZOR_GET(std::optional<DateValue>, GetImageTime(), imageTime)
  ZOR_GET(std::optional<DateValue>, GetImageDate(), imageDate)
  ZOR_GET(std::optional<DateValue>, GetAcquisitionTime(), acquisitionTime)
  ZOR_GET(double, GetSliceThickness(), thickness)
  ZOR_GET(bool, HasFilterResults(), filtered)
  ZOR_GET(std::optional<SAnnotationCompression>, GetCompression(), compression)
  ZOR_GET(std::vector<std::wstring>, GetLossyMethodTexts(), lossyMethods)
  ZOR_GET(SAnnotationWindow, GetPaletteWindow(), window)
  ZOR_GET(int, GetPalettePresetKind(), presetKind)
  ZOR_GET(std::optional<std::wstring>, GetCurrentVoiLutExplanation(), voiLut)
  ZOR_GET(bool, IsFusionSlice(), fusion)
  ZOR_GET(SAnnotationWindow, GetFusionWindow(int i), i == 0 ? fusion0 : fusion1)
  ZOR_GET(bool, IsKeyImage(), keyImage)
  ZOR_GET(int, GetOrientationCode(int edge), codes[edge])
  ZOR_GET(std::wstring, GetDiffusionBValueText(), bValue)
  ZOR_GET(std::optional<double>, GetSuvFactor(int), suvFactor)
  ZOR_GET(std::vector<SAnnotationOverlay>, GetFrameOverlays(), overlays)
  ZOR_GET(int, GetSliceOverlayCount(), sliceOverlays)
  ZOR_GET(std::wstring, GetLateralityText(), laterality)
  ZOR_GET(std::wstring, GetViewPositionText(), viewPosition)
  ZOR_GET(bool, ShowsOrientationLetters(), orientationLetters)
  ZOR_GET(double, GetZoom(), zoom)
  ZOR_GET(double, GetTrueSizeFactor(), trueSize)
  ZOR_GET(double, GetZoomToFitFactor(), zoomToFit)
  ZOR_GET(bool, HasBedPosition(), bed)
  ZOR_GET(double, GetBedPosition(), bedPosition)
  ZOR_GET(std::wstring, GetContrastAgent(), contrast)
  ZOR_GET(std::wstring, GetSeriesDescription(), seriesDescription)
  ZOR_GET(DateValue, GetSeriesTime(), seriesTime)
  ZOR_GET(std::wstring, GetFieldOfViewText(), fieldOfView)
  ZOR_GET(double, GetDisplayedWidth(), displayedW)
  ZOR_GET(double, GetDisplayedHeight(), displayedH)
  ZOR_GET(bool, IsAnonymised(), anonymised)
  ZOR_GET(std::optional<std::wstring>, GetReplacementComment(), replacementComment)
  ZOR_GET(std::wstring, GetSeriesAndImageText(), seriesAndImage)
  ZOR_GET(bool, HasSeries(), series)
  ZOR_GET(int, GetFastScrollProjection(), projection)
  ZOR_GET(double, GetIntersliceGap(), gap)
  ZOR_GET(bool, IsAttenuationCorrected(), attenuation)
  ZOR_GET(std::optional<std::wstring>, GetReplacementSeriesDescription(), replacementDescription)
  ZOR_GET(DateValue, GetSeriesDate(), seriesDate)
  ZOR_GET(int, GetSuvDisplayUnit(), suvUnit)
  ZOR_GET(bool, IsFusionSeries(), fusionSeries)
  ZOR_GET(int, GetEdgeEnhancementFilterIndex(), edgeFilter)
  const CPatientInfo* GetPatientInfo() const override {
    // Points into this object, so the fake must outlive whoever keeps the pointer; the same holds
    // for GetStudyInfo.
    return &m_patient;
  }
  const CStudyInfo* GetStudyInfo() const override {
    return &m_study;
  }
  ZOR_GET(std::optional<SPatientReplacement>, GetPatientReplacement(), patientReplacement)
  ZOR_GET(std::optional<SStudyReplacement>, GetStudyReplacement(), studyReplacement)
  ZOR_GET(std::wstring, GetStudyInstitution(), institution)
  ZOR_GET(int, GetStudyModalityCode(), studyModality)
  ZOR_GET(bool, IsMammographyStudy(), mammo)
  ZOR_GET(int, GetStudyClassification(), classification)
  ZOR_GET(bool, IsNominalZoomDisplayOn(), nominal)
  ZOR_GET(double, GetMonitorPixelSize(int i), i == 0 ? monitor0 : monitor1)
  ZOR_GET(bool, IsNonDiagnosticWarningOn(), warning)
  ZOR_GET(bool, IsNativeMammoMode(), native)
  ZOR_GET(std::optional<int>, GetObliqueIndex(), oblique)
#undef ZOR_GET

 private:
  // Private, unlike the plain fields, so tests add entries through SetPatient and SetStudy and
  // leave the sections attached by the constructor in place.
  CPatientInfo m_patient;
  CStudyInfo m_study;
};

}  // namespace annotation_test
