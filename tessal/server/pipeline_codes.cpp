/*
 * Turns the values parsed from a DICOM object into the codes of its media type record. The
 * transfer syntax and private compression kind give a pipeline code, which is needed next because
 * one photometric text maps to a different pixel format under two of the codes. The bit depth is
 * chosen on its own, and two builders put such results, or fixed values for files without pixels,
 * into an SMediaType. Apart from the constant table the functions share no state.
 */
#include "tessal/server/pipeline_codes.h"

#include <cwchar>
#include <string_view>

#include "platform/base/text.h"
#include "tessal/base/trace.h"
#include "tessal/codecs/transfer_syntax.h"

namespace tsl {

namespace {

struct SSyntaxCode {
  const wchar_t* uid;
  std::int32_t code;
};

// UIDs are compared whole, so the row for "1.2.840.10008.1.2" does not catch the longer UIDs that
// begin with it. Only the rows giving PIPELINE_NATIVE can still be changed by the compression
// kind.
constexpr SSyntaxCode kSyntaxCodes[] = {
    {kNioTransferSyntax, PIPELINE_NIO},
    {L"1.2.840.10008.1.2.4.90", PIPELINE_JPEG2000},
    {L"1.2.840.10008.1.2.4.91", PIPELINE_JPEG2000},
    {L"1.2.840.10008.1.2.4.50", PIPELINE_JPEG_BASELINE},
    {L"1.2.840.10008.1.2.4.51", PIPELINE_JPEG_EXTENDED},
    {L"1.2.840.10008.1.2.4.70", PIPELINE_JPEG_LOSSLESS},
    {L"1.2.840.10008.1.2.4.57", PIPELINE_JPEG_LOSSLESS},
    {L"1.2.840.10008.1.2.5", PIPELINE_RLE},
    {L"1.2.840.10008.1.2", PIPELINE_NATIVE},
    {L"1.2.840.10008.1.2.1", PIPELINE_NATIVE},
    {L"1.2.840.10008.1.2.1.99", PIPELINE_NATIVE},
    {L"1.2.840.10008.1.2.2", PIPELINE_NATIVE},
    {kClarvexTransferSyntaxW, PIPELINE_CLARVEX},
};

bool StartsWithNoCase(std::wstring_view text, std::wstring_view prefix) {
  return text.size() >= prefix.size() && plat::EqualNoCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace

std::int32_t PipelineCodeFromTransferSyntax(const wchar_t* transferSyntax,
                                            std::int32_t compressionKind) {
  if (!transferSyntax || !*transferSyntax) return PIPELINE_NIO;
  // This starting value is the answer for a UID without a row: it is traced, skips the native
  // switch and comes back as 7.
  std::int32_t code = PIPELINE_JPEG2000;
  bool known = false;
  for (const SSyntaxCode& entry : kSyntaxCodes) {
    if (std::wcscmp(entry.uid, transferSyntax) == 0) {
      code = entry.code;
      known = true;
      break;
    }
  }
  if (!known) dprintfW(2, L"Transfer syntax \"%s\" not supported\n", transferSyntax);
  // The private kind counts only under a native syntax: "1.2.840.10008.1.2.1" with kind 27 gives
  // 12, while a JPEG 2000 UID with kind 27 stays 7. Kinds without a case, 0 included, leave 6.
  if (code == PIPELINE_NATIVE) {
    switch (compressionKind) {
      case 20:
      case 21:
      case 22:
      case 23:
      case 29:
        return PIPELINE_LOSSLESS;
      case 27:
        return PIPELINE_CLARVEX;
      case 19:
        return PIPELINE_JPEG_LOSSLESS;
      default:
        break;
    }
  }
  return code;
}

bool PixelFormatFromPhotometric(const wchar_t* photometric, std::int32_t pipelineCode,
                                std::int32_t* format) {
  std::int32_t value = PIXEL_FORMAT_NONE;
  const std::wstring_view text = photometric ? photometric : L"";
  if (text.empty()) {
    value = PIXEL_FORMAT_NONE;
  } else if (plat::EqualNoCase(text, L"YBR_FULL_422") &&
             (pipelineCode == PIPELINE_LOSSLESS || pipelineCode == PIPELINE_CLARVEX)) {
    // Has to be tested before the "YBR" prefix, which also matches this text. With pipeline code
    // 7, for example, "YBR_FULL_422" falls through to the prefix test and gives 1 instead of 3.
    value = PIXEL_FORMAT_YBR_FULL_422;
  } else if (plat::EqualNoCase(text, L"MONOCHROME1") || plat::EqualNoCase(text, L"MONOCHROME2")) {
    value = PIXEL_FORMAT_LUMINANCE;
  } else if (StartsWithNoCase(text, L"YBR")) {
    value = PIXEL_FORMAT_YBR;
  } else if (StartsWithNoCase(text, L"RGB")) {
    value = PIXEL_FORMAT_RGB;
  } else if (StartsWithNoCase(text, L"PALETTE")) {
    value = PIXEL_FORMAT_LUMINANCE;
  } else {
    return false;
  }
  // A null format is allowed, for a caller that only asks whether the text is known.
  if (format) *format = value;
  return true;
}

std::int32_t MediaBitDepth(std::int32_t extraBitDepth, std::int32_t bitsAllocated,
                           std::int32_t bitsStored) {
  // The extra depth wins even when more bits are allocated: extra 14, allocated 16, stored 12
  // gives 14. With extra 0 the same image gives 16, and 8 allocated with 8 stored gives 8.
  if (extraBitDepth > bitsStored) return extraBitDepth;
  if (bitsAllocated > bitsStored) return bitsAllocated;
  return bitsStored;
}

SMediaType DeliveryMediaType(EDeliveryKind kind) {
  SMediaType t;
  switch (kind) {
    case EDeliveryKind::Metadata:
      t.kind = PIPELINE_META;
      t.colorSpace = PIXEL_FORMAT_LUMINANCE;
      break;
    case EDeliveryKind::DicomHeader:
      t.kind = PIPELINE_NIO;
      t.colorSpace = PIXEL_FORMAT_DICOM_HEADER;
      break;
    case EDeliveryKind::OverlayOrLut:
      t.kind = PIPELINE_NIO;
      t.colorSpace = PIXEL_FORMAT_LUMINANCE;
      break;
  }
  return t;
}

SMediaType PixelMediaType(std::int32_t pipelineCode, std::int32_t compressionKind,
                          std::int32_t columns, std::int32_t rows, std::int32_t pixelFormat,
                          std::int32_t bitDepth, bool isSigned, std::int32_t samplesPerPixel) {
  SMediaType t;
  t.kind = static_cast<std::uint32_t>(pipelineCode);
  t.subtype = static_cast<std::uint8_t>(compressionKind);
  t.width = columns;
  t.height = rows;
  t.colorSpace = static_cast<std::uint32_t>(pixelFormat);
  t.bits = static_cast<std::uint8_t>(bitDepth);
  t.isSigned = isSigned ? 1 : 0;
  t.samples = static_cast<std::uint8_t>(samplesPerPixel);
  // Low byte first: 0 + 1 * 256 = 256.
  t.extra[0] = 0;  // bytes 20-21: 256
  t.extra[1] = 1;
  return t;
}

}  // namespace tsl
