/*
 * Validates the record a codec module is called with and writes the outcome into that record.
 * CheckRecord stops at the first breach and reports it through Fail, so the message names the
 * earliest problem found.
 */
#include "tessal/codecs/codec_checks.h"

#include "tessal/codecs/jpeg_codec.h"
#include "tessal/engine/media_type.h"

namespace tsl::codec {

const wchar_t kInvalidInput[] = L"Invalid Input Data";
const wchar_t kWrongFormat[] = L"Wrong format";
const wchar_t kInvalidMediaType[] = L"Invalid Media Type";
const wchar_t kDecompressionError[] = L"Error in decompression";

HRESULT Fail(SCompDecompData* data, HRESULT status, const wchar_t* message) {
  data->hrStatus = status;
  data->pszMessage = message;
  // The return value is the same for every failure; the specific status is found only in hrStatus.
  return E_FAIL;
}

bool CheckRecord(SCompDecompData* data, int format, bool encoder, const SMediaType** media,
                 int* colour, bool mayAllocate) {
  data->hrStatus = 0;
  data->pszMessage = nullptr;
  if (data->ppInput == nullptr || data->pInputSize == nullptr || *data->ppInput == nullptr ||
      *data->pInputSize == 0) {
    Fail(data, -1, kInvalidInput);
    return false;
  }
  if (data->nFormat != format) {
    Fail(data, -1, kWrongFormat);
    return false;
  }
  const bool holders = data->ppOutput != nullptr && data->pOutputSize != nullptr;
  // With a null output pointer the size behind pOutputSize is not examined, since there is no
  // buffer yet for it to describe.
  const bool allocated = mayAllocate && holders && *data->ppOutput == nullptr;
  if (!holders || (!allocated && (*data->ppOutput == nullptr || *data->pOutputSize == 0))) {
    Fail(data, -1, kInvalidInput);
    return false;
  }
  const auto* type = static_cast<const SMediaType*>(data->pMediaType);
  if (type == nullptr || type->width <= 0 || type->height <= 0 || type->samples == 0 ||
      type->bits == 0) {
    Fail(data, -1, kInvalidMediaType);
    return false;
  }
  if (encoder) {
    int code;
    switch (type->colorSpace) {
      case 1:
        code = jpeg::kYCbCr;
        break;
      case 16:
        code = jpeg::kRgb;
        break;
      case 17:
        code = jpeg::kGrey;
        break;
      default:
        Fail(data, -1, kInvalidMediaType);
        return false;
    }
    // Both results are written only after their checks have passed, so on failure *colour and
    // *media keep their previous values.
    if (colour != nullptr) *colour = code;
  }
  *media = type;
  return true;
}

}  // namespace tsl::codec
