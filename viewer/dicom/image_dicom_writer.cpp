/*
 * Opens the header file as a CTN object, lets PrepareDicomObject align it, then swaps in the
 * caller's pixels and writes the result. The object is closed on each path once it has been
 * opened. The steps after the preparation run only while the previous ones succeeded.
 */
#include "viewer/dicom/image_dicom_writer.h"

#include <filesystem>
#include <system_error>

#include "platform/base/paths.h"
#include "platform/base/text.h"
#include "viewer/core/debug_trace.h"
#include "viewer/dicom/element_functions.h"
#include "viewer/dicom/identity_replacement.h"
#include "viewer/dicom/text_charsets.h"

namespace {

// 0x82 & 5 is 0, so PrepareDicomObject gives 8-bit icon pixels of VR OT the VR OW, not OB.
constexpr unsigned long kExportOptions = 0x82;

void Fail(std::wstring* error, const std::wstring& text) {
  DebugTrace(L"%s\n", text.c_str());
  if (error) *error = text;
}

}  // namespace

bool WriteImageDicomFile(const std::wstring& headerPath, const SObjectPreparationValues& values,
                         const SImageDicomPixels& pixels, bool dropPrivate,
                         const std::wstring& path, std::wstring* error) {
  CtnObject object = DicomOpenFile(headerPath);
  if (!object) {
    Fail(error, L"DICOM PARSE ERROR: " + DicomLastConditionText());
    return false;
  }
  PrepareDicomObject(values, &object, kExportOptions, false);
  bool found = false;
  std::string charset;
  DicomGetValueText(&object, 0x00080005, &charset, &found);
  if (found) DicomStripEscapesForIr165(&object, charset);
  if (pixels.bytes.empty()) {
    DicomCloseObject(&object);
    Fail(error, L"Cannot save image data:");
    return false;
  }
  // Only 16 to 23 bits give OW: 16 becomes OW, while 8 and 24 become OB.
  const int vr = pixels.bitsPerPixel > 23 || pixels.bitsPerPixel < 16 ? VR_OB : VR_OW;
  bool ok = DicomSetPixelDataBuffer(&object, pixels.bytes.data(), pixels.bytes.size(), vr);
  if (ok && dropPrivate) DicomRemovePrivateElements(&object);
  ok = ok && DicomWritePart10File(&object, path);
  DicomCloseObject(&object);
  std::error_code ec;
  const std::filesystem::path native = plat::NativePath(path);
  if (!ok) {
    // The error code overload does not throw when no file was created, so the failure below is
    // still reported.
    std::filesystem::remove(native, ec);
    Fail(error, L"Saving DICOM files failed. Probably illegal DICOM file");
    return false;
  }
  std::filesystem::permissions(native,
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::replace, ec);
  return true;
}
