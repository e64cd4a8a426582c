// Mammography views and image orientation: the view label from the flattened View Code
// Sequence text, laterality, the standard-orientation table that says how a mammography image
// is flipped, and the flip and rotation state every slice carries for its pixels and display.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

// The DICOM attributes of an image as text, keyed by tag (group << 16 | element). The View
// Code Sequence (0054,0220) answers its flattened view code text: code value, coding scheme,
// modifier count, then code value and scheme per modifier, separated by "\".
class IImageAttributes {
 public:
  virtual ~IImageAttributes() = default;
  virtual std::optional<std::wstring> GetAttributeText(std::uint32_t tag) const = 0;
};

namespace dicom_tag {
inline constexpr std::uint32_t kLaterality = 0x00200060;
inline constexpr std::uint32_t kImageLaterality = 0x00200062;
inline constexpr std::uint32_t kPatientOrientation = 0x00200020;
inline constexpr std::uint32_t kImageOrientationPatient = 0x00200037;
inline constexpr std::uint32_t kViewPosition = 0x00185101;
inline constexpr std::uint32_t kViewCodeSequence = 0x00540220;
}  // namespace dicom_tag

// The short view label ("CC", "MLO", "XCCL", with prefix and suffix modifiers such as "MCCID");
// empty when there is none. labelsOnly ignores the modifiers.
std::wstring MammoViewLabel(const std::wstring& viewCodeText, bool labelsOnly);
// Appends the prefix and suffix abbreviations of the modifiers (code value to scheme) whose
// scheme is "SRT" or "SNM3".
void MammoViewModifierAffixes(const std::map<std::wstring, std::wstring>& modifiers,
                              std::wstring& prefix, std::wstring& suffix);
// The label a hanging rule expects: "X..." tokens are prefixes, "...X" suffixes, any other
// token replaces the base; prefixes and suffixes sorted.
std::wstring ComposeViewLabel(const std::wstring& base, const std::wstring& patterns);
// A CC or FB view with the cleavage modifier R-102D2.
bool IsCleavageView(const std::wstring& viewCodeText);
// Image Laterality, else Laterality; for a mammography image only "R", "L" or "B" (others are
// traced) and nothing for a cleavage view.
std::wstring MammoLateralityText(const IImageAttributes& attributes, int modality);
bool IsDigitalMammographyForPresentation(const std::wstring& sopClassUid);
bool IsBreastTomosynthesis(const std::wstring& sopClassUid);
// ZOR_DEBUG_MAMMOGRAPHY holds an integer above 0 (read at every call).
bool IsMammographyDebugOn();
bool IsMammographyModality(int modality);
// The patient orientation ("P\R" ...) of an Image Orientation (Patient) text; empty when it is
// not an upright mammography orientation.
std::wstring PatientOrientationFromImageOrientation(const std::wstring& imageOrientation);

// The 72 rows: key "laterality, view, patient orientation" to the flip code (bit 0 a
// horizontal flip, bit 1 a vertical one).
const std::map<std::wstring, int>& StandardOrientationTable();

// How a mammography image is flipped to its standard orientation.
struct SMammoOrientation {
  const IImageAttributes* attributes = nullptr;  // not owned
  bool applied = false;
  int lateralityCode = 0;  // 1 left, 2 right
  int flipCode = 0;
  std::wstring lateralityText;
  std::wstring viewText;
  std::wstring patientOrientationText;

  // Codes and texts; the attributes and the applied flag are kept.
  void Reset();
  // Reads the missing texts and looks their key up; sets the flip and laterality codes on
  // success and changes neither on failure.
  bool Compute();
  // "laterality, view, orientation"; empty when a part is missing.
  std::wstring BuildKey() const;
};

// The flip and rotation state of an image's pixels or display. Text form "%d, %d, %d".
struct SSliceOrientation {
  std::uint8_t flipHorizontal = 0;
  std::uint8_t flipVertical = 0;
  std::int32_t rotation = 0;  // quarter turns, 0 to 3
  std::uint8_t flag = 0;
  std::uint8_t extraByte = 0;
  std::int32_t extraValue = 0;

  void Clear() { *this = SSliceOrientation(); }
  // Flips, rotation and the flag; the other two fields are kept.
  void ResetFlipsAndRotation();
  // Unless both flips and the rotation are equal.
  bool Differs(const SSliceOrientation& other) const;
  std::wstring GetText() const;
  // Null gives false with flips, rotation and flag 0; true when three integers were read.
  bool SetFromText(const wchar_t* text);
  // 4 × (rotation & 1) + 2 × horizontal + vertical for the known forms; -1 otherwise.
  int OrientationIndex() const;
  // A quarter turn; the alternate form also changes a flip so that the image turns the other
  // way on screen.
  void Turn(bool alternate);
};
