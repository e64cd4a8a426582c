// The display palette of an image or series: the window and how it was chosen (automatic,
// recommended by the image's VOI data, manual, a standard preset), the automatic window's
// parameters, an image filter, sharpening, a colour table and the SUV unit; with its one-line
// text form and its settings form.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/types.h"
#include "viewer/core/serializable_resource.h"
#include "viewer/foundation/filter_kernel.h"
#include "viewer/foundation/imaging_helpers.h"

class CColorTable;

// The image filters by name and kind, and what palettes ask of a filter object (the imaging
// subsystem installs its catalogue at start-up).
class IFilterCatalogue {
 public:
  virtual ~IFilterCatalogue() = default;
  // The kind a name stands for; kNoFilterKind when it names none.
  virtual int FilterKindFromName(const std::wstring& name) = 0;
  // A new filter object of a kind, or null.
  virtual std::unique_ptr<CFilterModel> CreateFilterOfKind(int kind) = 0;
  virtual std::unique_ptr<CFilterModel> Clone(CFilterModel& filter) = 0;
  // The name of the filter object's kind.
  virtual std::wstring KindName(CFilterModel& filter) = 0;
  virtual bool IsSharpening(CFilterModel& filter) = 0;
};
// The catalogue's answer for a name that names no filter.
inline constexpr int kNoFilterKind = 2;
void SetFilterCatalogue(IFilterCatalogue* catalogue);
IFilterCatalogue* GetFilterCatalogue();

// Whether the user prefers an image's VOI LUT over its window values for a recommended
// palette (the application installs the reader); false without one.
void SetPreferVoiLutReader(bool (*reader)());
bool PrefersVoiLut();

// The filter of a palette: an owned filter object and the filter's name.
struct SApplyFilter {
  std::unique_ptr<CFilterModel> filter;
  std::wstring name;

  virtual ~SApplyFilter() = default;
  // "SApplyFilter:%s,%d,%s,%s" (name, 1, kind name, parameters) or "SApplyFilter:%s,%d".
  std::wstring ToString() const;
  // Reads the part behind "SApplyFilter:" (any case) anywhere in the text.
  bool FromString(const std::wstring& text);
};

// The colour table of a palette: borrowed from the colour-table manager, and its name.
struct SApplyColorTable {
  CColorTable* table = nullptr;
  std::wstring name;

  // "`ApplyColorTable:" name "`"; nothing for an empty name.
  std::wstring ToString() const;
  bool FromString(const std::wstring& text);
};

class SPalette : public Config::CSerializableResource, public CBasicPalette {
 public:
  enum Kind : int { AUTOMATIC = 0, RECOMMENDED = 1, MANUAL = 2, STANDARD = 3 };

  // An automatic palette named "Auto" keeping the window, tune expand 1.5.
  explicit SPalette(double low = 0, double high = 255);
  SPalette(const SPalette& other);
  SPalette& operator=(const SPalette& other);
  ~SPalette() override;
  bool operator==(const SPalette& other) const;
  bool operator!=(const SPalette& other) const { return !(*this == other); }

  // Sections "FILTER", "Color Table" and "GENERAL".
  bool Load(Config::IResourceFile* loader) override;
  bool Save(Config::IResourceFile* loader) override;

  std::wstring ToString() const;
  bool FromString(const std::wstring& text);

  void ResetToAuto();
  void SetManual();
  void SetRecommended();
  void SetStdIndex(int index);
  void SetSuvUnit(int code) { m_suvUnit = code; }
  int GetSuvUnit() const { return m_suvUnit; }
  void SetRoiFromRect(const plat::ui::Rect& rect, const plat::ui::Size& size);

  // The stored window.
  double GetLow() const { return m_first; }
  double GetHigh() const { return m_second; }
  void SetWindow(double low, double high) {
    m_first = low;
    m_second = high;
  }
  // The window with the tune applied.
  void GetEffectiveWindow(double& low, double& high) const;
  double GetCenter() const;
  double GetWidth() const;
  // For scale > 0 the stored window / 1000 × scale, else the effective window.
  void GetScaledWindow(double scale, double& low, double& high) const;
  void CopyAsManual(SPalette& target) const;
  bool IsSharpening() const;
  bool HasValidRoi() const;
  bool IsSuvWindow() const { return m_suvWindow; }
  void SetSuvWindow(bool suv) { m_suvWindow = suv; }
  std::wstring GetSuvUnitText() const;

  // Fields.
  int standardIndex = -1;
  int kind = MANUAL;
  int automaticKind = 1;
  int modality = 0;
  SPaletteTrim trim;
  double roiLeft = 0.25, roiRight = 0.75, roiTop = 0.25, roiBottom = 0.75;
  double tuneExpand = 1.0;
  double tuneShift = 0.0;
  SApplyFilter filter;
  bool sharpen = false;
  SApplyColorTable colorTable;
  bool deferredRecommended = false;
  int voiLutIndex = -1;
  int windowIndex = -1;
  int deferredVoiLutIndex = -1;
  bool deferredUseWindow = false;
  bool manualVoiLut = false;

  // The window bounds are in stored pixel values.
  bool IsStoredValueWindow() const { return m_kind != 0; }
  void SetStoredValueWindow(bool stored) { m_kind = stored ? 1 : 0; }

  // The optional second palette, owned when set here.
  SPalette* GetSecondary() const { return m_secondary; }
  void SetSecondary(const SPalette& secondary);
  void ReleaseSecondary();

 private:
  bool HasTune() const { return tuneExpand > 0 && (tuneExpand != 1 || tuneShift != 0); }
  int WrittenKind() const { return standardIndex != -1 ? STANDARD : kind; }

  bool m_ownsSecondary = false;
  SPalette* m_secondary = nullptr;
  int m_suvUnit = 0;
  bool m_suvWindow = false;
};

// "kBq/ml", "g/ml", "cm2/ml", "g/ml*" for 1 to 4; empty otherwise.
std::wstring SuvUnitName(int code);
// "AUTO", "AUTOCOL", "RECOMMENDED", "MANUAL", "STD"; empty otherwise.
std::wstring PaletteKindName(int kind, int automaticKind);
// The kind and automatic kind of a word (any case); (0, 1) for any other word.
void ParsePaletteKind(const std::wstring& text, int& kind, int& automaticKind);
// |a - b| is 0 or below (|a| + |b|) × 1e-7.
bool IsNearlyEqual(double a, double b);
