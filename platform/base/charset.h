// Character-set conversion between byte encodings and UTF-16, and canonical composition.
//
// Encodings are named as the C library's iconv names them ("ISO-8859-1", "EUC-JP", "EUC-KR",
// "GB18030", "ISO-2022-JP", "UTF-8" ...). UTF-8 itself is converted by text.h, with its
// replacement rules. Code pages are the Windows numbers (65001 UTF-8, 54936 GB18030 ...) and
// convert as MultiByteToWideChar and WideCharToMultiByte do without flags.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace plat {

// One open conversion pair. An object converts on one thread at a time; each call starts
// from the encoding's initial shift state.
class Charset {
 public:
  explicit Charset(const char* name);
  ~Charset();
  Charset(const Charset&) = delete;
  Charset& operator=(const Charset&) = delete;

  // False when the encoding is not known; every conversion then fails or gives nothing.
  bool ok() const;

  // Strict forms: false (and `out` empty) when the input holds a sequence the encoding cannot
  // convert, or ends inside one.
  bool TryDecode(std::string_view bytes, std::u16string& out);
  bool TryEncode(std::u16string_view text, std::string& out);

  // Replacing forms: each byte that does not start a valid sequence becomes U+FFFD, and so
  // does a sequence cut off by the end; a unit the encoding cannot hold becomes `defaultChar`.
  std::u16string Decode(std::string_view bytes);
  std::string Encode(std::u16string_view text, char defaultChar = '?');

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The encoding name of a Windows code page, or null when it is not one this layer converts.
const char* CodePageCharsetName(std::uint32_t codePage);

// Code-page conversions; an unknown code page gives an empty result.
std::u16string CodePageToUtf16(std::uint32_t codePage, std::string_view bytes);
std::string Utf16ToCodePage(std::uint32_t codePage, std::u16string_view text);

// Canonical composition (Unicode normalization form C). False, with `out` empty, when the
// text is not well-formed UTF-16 (a lone surrogate).
bool ComposeUtf16(std::u16string_view text, std::u16string& out);

}  // namespace plat
