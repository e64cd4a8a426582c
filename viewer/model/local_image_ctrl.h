// The record of an image the viewer makes itself (screen captures, scanned documents,
// reformatted, derived and difference images) before a local slice is built from it.
#pragma once

#include <cstdint>
#include <string>

#include "viewer/cache/layer_memory.h"
#include "viewer/foundation/date_time.h"
#include "viewer/model/image_orientation.h"
#include "viewer/model/slice_notifier.h"

struct SLocalImageCtrl {
  SLocalImageCtrl() = default;
  virtual ~SLocalImageCtrl() = default;
  SLocalImageCtrl(const SLocalImageCtrl&) = delete;
  SLocalImageCtrl& operator=(const SLocalImageCtrl&) = delete;

  // Image type "ORIGINAL", "PRIMARY", "MV SCAN DOC", the name; kind 1.
  void SetScannedDocument(const wchar_t* name);
  // Image type "DERIVED", "SECONDARY", "MV KEY IMAGES", "MV SCREENSHOT"; kind 2.
  void SetKeyImageCapture();
  // The image type values joined by backslashes (empty values dropped).
  std::wstring GetImageTypeText() const;

  // 0 an ordinary local image, 1 a scanned document, 2 a key-image screenshot.
  std::int32_t kind = 0;
  std::int32_t imageNumber = -1;
  std::int32_t secondIndex = -1;  // carried into the slice unchanged
  std::int32_t columns = 0;
  std::int32_t rows = 0;
  CSlicePosition position;
  double spacingX = 0;  // between columns
  double spacingY = 0;  // between rows
  std::wstring imageId;
  std::wstring secondText;
  // 1 and 2 colour (three bytes a pixel, 2 RGB), 3 MONOCHROME1, 4 MONOCHROME2.
  std::int32_t pixelKind = 0;
  // Bits per grey sample: up to 8 one byte, above two bytes; 0 is no image.
  std::int32_t bits = 0;
  bool isUnsigned = false;
  double rescaleSlope = 1.0;
  double rescaleIntercept = 0.0;
  bool flag = true;
  // Top-down rows without padding.
  layers::CMappedMemory pixels;
  SSliceOrientation transform;
  std::wstring imageType[4] = {L"ORIGINAL", L"PRIMARY", L"LOCALIZER", L""};
  std::wstring documentText;
  DateValue date{0, DateStatus::valid};
  std::int32_t instanceNumber = -1;  // used when positive
  std::int32_t option = 1;           // the per-image option value
};
