// Pipeline codes and pixel formats of delivered objects, and how they fill the media type
// record (tsl::SMediaType, tessal/engine/media_type.h) that travels with each delivery.
#pragma once

#include <cstdint>

#include "tessal/engine/media_type.h"

namespace tsl {

// Pipeline codes derived from transfer syntaxes (the rule table knows 1 to 16).
enum EPipelineCode : std::int32_t {
  PIPELINE_RLE = 1,
  PIPELINE_NIO = 5,        // no pixels to decode; also the DICOM header, overlays, LUTs
  PIPELINE_NATIVE = 6,     // raw pixels in any byte order
  PIPELINE_JPEG2000 = 7,   // also any transfer syntax not known here
  PIPELINE_LOSSLESS = 11,  // the maker's lossless compressors, native transfer syntax
  PIPELINE_CLARVEX = 12,   // multi-resolution lossless streams
  PIPELINE_JPEG_BASELINE = 13,
  PIPELINE_JPEG_EXTENDED = 14,
  PIPELINE_JPEG_LOSSLESS = 15,
  PIPELINE_META = 16,  // the metadata stream
};

// Pixel formats (bytes 13-16 of the media type record).
enum EPixelFormat : std::int32_t {
  PIXEL_FORMAT_NONE = 0,
  PIXEL_FORMAT_YBR = 1,
  PIXEL_FORMAT_YBR_FULL_422 = 3,  // as the lossless decompressors deliver it
  PIXEL_FORMAT_RGB = 16,
  PIXEL_FORMAT_LUMINANCE = 17,  // monochrome and palette colour; overlays, LUTs, metadata
  PIXEL_FORMAT_DICOM_HEADER = 200,
};

// The DICOM root that every standard transfer syntax UID starts with.
inline constexpr wchar_t kDicomUidRoot[] = L"1.2.840.10008.";
inline constexpr unsigned kDicomUidRootLength = 14;
// The transfer syntax that marks a non-image object.
inline constexpr wchar_t kNioTransferSyntax[] = L"1.2.840.10008.NIO";

// The pipeline code of a transfer syntax UID (compared exactly; null or empty gives 5) and
// an object's private compression kind (0 when none). An unknown UID is traced at level 2 as
// "Transfer syntax \"%s\" not supported\n" and gives 7. A native code 6 becomes 11 for the
// kinds 20, 21, 22, 23 and 29, 12 for kind 27 and 15 for kind 19.
std::int32_t PipelineCodeFromTransferSyntax(const wchar_t* transferSyntax,
                                            std::int32_t compressionKind);

// The pixel format of a photometric interpretation (without regard to case) for an object
// of the given pipeline code. False when the text is not known (*format is then left); a
// null or empty text gives 0 and true.
bool PixelFormatFromPhotometric(const wchar_t* photometric, std::int32_t pipelineCode,
                                std::int32_t* format);

// The bit depth a pixel record carries: the extra bit depth when greater than bits stored,
// else bits allocated when greater than bits stored, else bits stored.
std::int32_t MediaBitDepth(std::int32_t extraBitDepth, std::int32_t bitsAllocated,
                           std::int32_t bitsStored);

// Records of the deliveries other than pixels: only the kind and the pixel format are set.
enum class EDeliveryKind { Metadata, DicomHeader, OverlayOrLut };
SMediaType DeliveryMediaType(EDeliveryKind kind);

// The record of a pixel delivery as the parser fills it: bytes 20-21 carry 256. The
// numbers are cut to their low bits where the record's field is narrower.
SMediaType PixelMediaType(std::int32_t pipelineCode, std::int32_t compressionKind,
                          std::int32_t columns, std::int32_t rows, std::int32_t pixelFormat,
                          std::int32_t bitDepth, bool isSigned, std::int32_t samplesPerPixel);

}  // namespace tsl
