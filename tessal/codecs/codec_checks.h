// The entry checks and messages the JPEG and JPEG 2000 modules share.
#pragma once

#include "tessal/codecs/codec_interface.h"

namespace tsl {
struct SMediaType;
}

namespace tsl::codec {

extern const wchar_t kInvalidInput[];        // "Invalid Input Data"
extern const wchar_t kWrongFormat[];         // "Wrong format"
extern const wchar_t kInvalidMediaType[];    // "Invalid Media Type"
extern const wchar_t kDecompressionError[];  // "Error in decompression"

// Sets the record's status and message; returns E_FAIL.
HRESULT Fail(SCompDecompData* data, HRESULT status, const wchar_t* message);

// Clears the status and message, then checks in order: the input, the format code, the
// output (with mayAllocate a null output pointer passes, its holders must exist), the media
// type (for an encoder also its colour space, whose colour code goes to *colour). On a
// failure the status is -1 with the message of the check, and false returns.
bool CheckRecord(SCompDecompData* data, int format, bool encoder, const SMediaType** media,
                 int* colour, bool mayAllocate = false);

}  // namespace tsl::codec
