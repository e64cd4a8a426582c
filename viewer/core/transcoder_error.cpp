/*
 * Turns a transcoder error code into readable text by looking up its name and recasing it word by
 * word.
 */
#include "viewer/core/transcoder_error.h"

namespace {

// Indexed by the code, so the order must match transcoder_exception_t exactly; a new code needs
// its name at the same position.
const char* const kNames[] = {
    "INVALID_CHARSET",
    "TABLE_CODESIZE_GT_2",
    "EMPTY_TABLE",
    "PN_GROUP_LEN_GT_64",
    "TOO_MANY_GROUPS_IN_PN",
    "TOO_MANY_COMPS_IN_PN_GROUP",
    "CP_UNSUPPORTED",
    "NAMED_PRIMARY_SET_NOT_FOUND",
    "NAMED_CHARSET_NOT_FOUND",
    "NULL_CHARSET",
    "ILLEGAL_ESC",
    "ILLEGAL_ISO_2_UTF16_STATE",
    "UNSUPPORTED_SURROGATE_H",
    "ILLEGAL_SURROGATE_H",
    "UNSUPPORTED_SURROGATE_L",
    "ILLEGAL_SURROGATE_L",
    "ILLEGAL_UTF16_2_ISO_STATE",
    "NO_PRIMARY_G0",
    "UNKNOWN_ESC",
    "UNKNOWN_UNICODE",
    "SEPARATOR_OUT_OF_RANGE",
    "INVALID_PRIMARY_TERM",
    "INVALID_PRIMARY_CHARSET",
};

}  // namespace

std::wstring TranscoderErrorText(int code) {
  const int count = static_cast<int>(sizeof kNames / sizeof kNames[0]);
  // Negative codes and codes past the table take the fallback.
  const char* name = code >= 0 && code < count ? kNames[code] : "UNKNOWN";
  std::wstring text;
  bool wordStart = true;
  for (const char* p = name; *p; ++p) {
    char c = *p;
    if (c == '_') {
      text.push_back(L' ');
      wordStart = true;
      continue;
    }
    if (wordStart && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // Only a word's first letter stays upper case: "UNKNOWN_ESC" becomes "Unknown Esc", and digits
    // pass through unchanged.
    if (!wordStart && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    text.push_back(static_cast<wchar_t>(c));
    wordStart = false;
  }
  return text;
}
