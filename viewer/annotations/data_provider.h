// The per-image source of annotation field texts: each field id with the item's format and
// prefix gives the text shown on the image, computed from the image's header, slice, display
// state, series, study and view, and cached per field once final.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "viewer/annotations/annotation_image.h"
#include "viewer/foundation/sync.h"

class CAnnotationDataProvider {
 public:
  // The image may be null (an empty viewport); the provider does not own it, which must live
  // as long as the provider.
  explicit CAnnotationDataProvider(const IAnnotationImage* image);
  virtual ~CAnnotationDataProvider();
  CAnnotationDataProvider(const CAnnotationDataProvider&) = delete;
  CAnnotationDataProvider& operator=(const CAnnotationDataProvider&) = delete;

  // The field's text, or none when it is empty. Position flags: 1 first row, 2 last row,
  // 4 first column, 8 last column. The changed flag (when given) is set for a tracked field
  // whose text differs from the cached one.
  virtual std::optional<std::wstring> GetText(int fieldId, const std::wstring& format,
                                              const std::wstring& prefix, bool editMode,
                                              int positionFlags, bool* changed);
  // "<" + the field's display name + ">".
  virtual std::wstring GetPlaceholder(int fieldId);
  // The image's zoom; 0 without image.
  double GetZoom();
  static bool IsValid(const CAnnotationDataProvider* provider) { return provider != nullptr; }
  // The number of live providers.
  static int LiveCount();

  // Fields recomputed on every request, and fields whose change is reported.
  static bool IsVolatileField(int fieldId);
  static bool IsTrackedField(int fieldId);

 private:
  std::wstring FormatField(int fieldId, const std::wstring& format, const std::wstring& prefix,
                           bool editMode, int positionFlags);
  std::wstring FieldValue(int fieldId, const std::wstring& format, bool editMode, int positionFlags,
                          bool& wholeText);
  std::wstring PlaceholderUnlocked(int fieldId);

  const IAnnotationImage* m_image;
  CSync m_lock;
  bool m_computed[92] = {};
  std::wstring m_cache[92];
};

// The angle of a frame for a positioner: the base alone for a static run (or a single frame),
// base + increment × n for a single increment of a dynamic run (n the frame index for the
// "L-Arm angle increment", the index + 1 otherwise), base + the frame's own entry of a list.
std::optional<double> GetFrameAngle(const IAnnotationImage& image, double base,
                                    const std::wstring& incrementName, int frameIndex);
// The letters of an orientation code (first letter in the highest of three digits).
std::wstring OrientationLetters(int code);
