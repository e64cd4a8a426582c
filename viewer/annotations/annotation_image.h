// What the annotation data provider reads of one displayed image: the image's header values
// and slice (geometry, dates, palette, compression, overlays), its display state (zoom,
// window, anonymised display), its series, its study's patient and study records and the view
// (monitor calibration, MPR plane). The image viewport implements it over its image, slice,
// series and study; every operation answers "absent" unless overridden. Calls come under the
// provider's lock from the user-interface thread; an implementation guards its own state
// against the loading threads.
#pragma once

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "viewer/foundation/date_time.h"

class CPatientInfo;
class CStudyInfo;

// A window after the palette's zoom and offset.
struct SAnnotationWindow {
  double low = 0;
  double high = 255;
};

// The compression record of a slice: its kind and its uncompressed and compressed sizes.
struct SAnnotationCompression {
  int kind = 0;
  double uncompressedSize = 0;
  double compressedSize = 0;
};

// One overlay of the image's current frame.
struct SAnnotationOverlay {
  std::wstring label, description, subType;
  std::optional<int> area;
  std::optional<double> mean, standardDeviation;
};

// Replacement values of the patient for anonymised display.
struct SPatientReplacement {
  std::wstring name, id;
  DateValue birthDate;
};

// Replacement values of the study for anonymised display.
struct SStudyReplacement {
  std::wstring zavazuionNumber, referringPhysician, studyDescription, institution,
      institutionAddress, performingPhysician, operatorName;
};

class IAnnotationImage {
 public:
  virtual ~IAnnotationImage() = default;

  // ---- the slice ----
  virtual bool HasSlice() const { return false; }
  // False while the base meta information is incomplete.
  virtual bool IsHeaderComplete() const { return false; }
  // The header by value name.
  virtual bool HasValue(const std::wstring&) const { return false; }
  virtual std::wstring GetValueText(const std::wstring&) const { return L""; }
  // The value as a number; the default when absent or not a number.
  virtual double GetValueNumber(const std::wstring&, double def) const { return def; }
  // The number truncated, limited to the int range (NaN 0).
  virtual int GetValueInteger(const std::wstring& name) const {
    const double v = GetValueNumber(name, 0);
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int>(v);
  }
  // The values of (0008,0008).
  virtual std::vector<std::wstring> GetImageTypeValues() const { return {}; }
  // The image's modality code (its series' when the image gives 0).
  virtual int GetModalityCode() const { return 0; }
  virtual int GetImageNumber() const { return 0; }
  virtual int GetColumns() const { return 0; }
  virtual int GetRows() const { return 0; }
  // First (row) and second (column) pixel spacing; 0 when absent.
  virtual double GetPixelSpacing(int) const { return 0; }
  // 0 for a single frame, else 1-based.
  virtual int GetFrameNumber() const { return 0; }
  // "Image Time", "Image Date", "Image Acquisition Time": none when the header lacks them.
  virtual std::optional<DateValue> GetImageTime() const { return std::nullopt; }
  virtual std::optional<DateValue> GetImageDate() const { return std::nullopt; }
  virtual std::optional<DateValue> GetAcquisitionTime() const { return std::nullopt; }
  virtual double GetSliceThickness() const { return 0; }
  virtual bool HasFilterResults() const { return false; }
  virtual std::optional<SAnnotationCompression> GetCompression() const { return std::nullopt; }
  virtual std::vector<std::wstring> GetLossyMethodTexts() const { return {}; }
  // The current palette's window, its preset kind (1 recommended) and the current VOI LUT's
  // explanation (none without one).
  virtual SAnnotationWindow GetPaletteWindow() const { return {}; }
  virtual int GetPalettePresetKind() const { return 0; }
  virtual std::optional<std::wstring> GetCurrentVoiLutExplanation() const { return std::nullopt; }
  // A fusion slice's first and second palettes.
  virtual bool IsFusionSlice() const { return false; }
  virtual SAnnotationWindow GetFusionWindow(int) const { return {}; }
  virtual bool IsKeyImage() const { return false; }
  // Edges 0 left, 1 right, 2 top, 3 bottom.
  virtual int GetOrientationCode(int) const { return 0; }
  virtual std::wstring GetDiffusionBValueText() const { return L""; }
  // The SUV factor of the slice (of the fusion slice when there is one) for a unit; none.
  virtual std::optional<double> GetSuvFactor(int) const { return std::nullopt; }
  virtual std::vector<SAnnotationOverlay> GetFrameOverlays() const { return {}; }
  virtual int GetSliceOverlayCount() const { return 0; }
  // The image laterality text and the mammography view position text.
  virtual std::wstring GetLateralityText() const { return L""; }
  virtual std::wstring GetViewPositionText() const { return L""; }

  // ---- the display state ----
  virtual bool ShowsOrientationLetters() const { return false; }
  virtual double GetZoom() const { return 0; }
  virtual double GetTrueSizeFactor() const { return 0; }
  virtual double GetZoomToFitFactor() const { return 0; }
  virtual bool HasBedPosition() const { return false; }
  virtual double GetBedPosition() const { return 0; }
  virtual std::wstring GetContrastAgent() const { return L""; }
  virtual std::wstring GetSeriesDescription() const { return L""; }
  virtual DateValue GetSeriesTime() const { return {}; }
  virtual std::wstring GetFieldOfViewText() const { return L""; }
  // Width and height of the displayed part of the image, in image pixels.
  virtual double GetDisplayedWidth() const { return 0; }
  virtual double GetDisplayedHeight() const { return 0; }
  virtual bool IsAnonymised() const { return false; }
  virtual std::optional<std::wstring> GetReplacementComment() const { return std::nullopt; }
  // The series-and-image text of the series information formatter.
  virtual std::wstring GetSeriesAndImageText() const { return L""; }

  // ---- the series ----
  virtual bool HasSeries() const { return false; }
  // -1 when the series is not a fast-scroll series; else 0 MIP, 1 MIN, 2 AVG.
  virtual int GetFastScrollProjection() const { return -1; }
  // NaN when the series has no gap to report.
  virtual double GetIntersliceGap() const { return std::numeric_limits<double>::quiet_NaN(); }
  virtual bool IsAttenuationCorrected() const { return false; }
  virtual std::optional<std::wstring> GetReplacementSeriesDescription() const {
    return std::nullopt;
  }
  // The series date (a merged series: the member of the image's series instance UID).
  virtual DateValue GetSeriesDate() const { return {}; }
  // 0 without an SUV display unit.
  virtual int GetSuvDisplayUnit() const { return 0; }
  virtual bool IsFusionSeries() const { return false; }
  virtual int GetEdgeEnhancementFilterIndex() const { return 0; }

  // ---- the study ----
  virtual const CPatientInfo* GetPatientInfo() const { return nullptr; }
  virtual const CStudyInfo* GetStudyInfo() const { return nullptr; }
  virtual std::optional<SPatientReplacement> GetPatientReplacement() const { return std::nullopt; }
  virtual std::optional<SStudyReplacement> GetStudyReplacement() const { return std::nullopt; }
  virtual std::wstring GetStudyInstitution() const { return L""; }
  virtual int GetStudyModalityCode() const { return 0; }
  virtual bool IsMammographyStudy() const { return false; }
  // 0 neither, 1 primary, 2 comparison.
  virtual int GetStudyClassification() const { return 0; }

  // ---- the application and the view ----
  // The nominal-zoom display (a layout option with every monitor calibrated).
  virtual bool IsNominalZoomDisplayOn() const { return false; }
  // The calibrated pixel sizes of the monitor that holds the viewport's centre (mm).
  virtual double GetMonitorPixelSize(int) const { return 0; }
  // "Oqa" "Show_Warning" of the system configuration, and the native mammography mode.
  virtual bool IsNonDiagnosticWarningOn() const { return false; }
  virtual bool IsNativeMammoMode() const { return false; }
  // The oblique index of the viewport's MPR plane; none when it shows no oblique plane.
  virtual std::optional<int> GetObliqueIndex() const { return std::nullopt; }
};
