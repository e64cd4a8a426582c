// Error codes of the DICOM character-set code. They are thrown by value:
//   throw UNKNOWN_UNICODE;  ...  catch (transcoder_exception_t code)
#pragma once

#include <string>

enum transcoder_exception_t : int {
  INVALID_CHARSET = 0,              // bad table signature or code size
  TABLE_CODESIZE_GT_2 = 1,          // (not raised)
  EMPTY_TABLE = 2,                  // a table without entries
  PN_GROUP_LEN_GT_64 = 3,           // person-name group longer than 64 characters
  TOO_MANY_GROUPS_IN_PN = 4,        // more than 3 person-name groups
  TOO_MANY_COMPS_IN_PN_GROUP = 5,   // more than 5 components in a group
  CP_UNSUPPORTED = 6,               // a code-page conversion gave nothing
  NAMED_PRIMARY_SET_NOT_FOUND = 7,  // a defined term names a set outside the registry
  NAMED_CHARSET_NOT_FOUND = 8,      // (not raised)
  NULL_CHARSET = 9,                 // bytes for which no set is designated
  ILLEGAL_ESC = 10,                 // a malformed escape sequence
  ILLEGAL_ISO_2_UTF16_STATE = 11,   // (not raised)
  UNSUPPORTED_SURROGATE_H = 12,     // a high surrogate other than 0xDB40
  ILLEGAL_SURROGATE_H = 13,         // a low surrogate without a high one
  UNSUPPORTED_SURROGATE_L = 14,     // after 0xDB40, a low surrogate that is no tag character
  ILLEGAL_SURROGATE_L = 15,         // after 0xDB40, a unit that is no low surrogate
  ILLEGAL_UTF16_2_ISO_STATE = 16,   // (not raised)
  NO_PRIMARY_G0 = 17,               // no initial G0 set
  UNKNOWN_ESC = 18,                 // an escape sequence of no known set
  UNKNOWN_UNICODE = 19,             // a character no available set encodes
  SEPARATOR_OUT_OF_RANGE = 20,      // a value delimiter outside 0x21-0x7E
  INVALID_PRIMARY_TERM = 21,        // the first value matches no defined term
  INVALID_PRIMARY_CHARSET = 22,     // the first value names a set that cannot be primary
};

// The code's name with "_" as blanks and each word capitalised ("Invalid Charset");
// "Unknown" for a value outside the enumeration.
std::wstring TranscoderErrorText(int code);
