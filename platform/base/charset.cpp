/*
 * Converts text between byte encodings and UTF-16 with iconv, and composes UTF-16 with ICU. A
 * Charset holds one descriptor for each direction, and its strict and replacing forms both go
 * through Run, which is told how many input bytes to skip after a failure. iconv sees UTF-16 as
 * little-endian bytes, so ToUtf16Bytes and FromUtf16Bytes stand on either side of it. UTF-8
 * bypasses iconv and uses the text.h functions. The code-page functions look up an encoding name
 * and open a Charset for a single call.
 */
#include "platform/base/charset.h"

#include <errno.h>
#include <iconv.h>
#include <strings.h>
#include <unicode/unorm2.h>

#include "platform/base/text.h"

namespace plat {

namespace {

// iconv_open reports failure as -1 cast to a pointer, not as null, so null tests would not work on
// a descriptor.
const iconv_t kNoConversion = reinterpret_cast<iconv_t>(static_cast<std::intptr_t>(-1));
// The byte order is named so that iconv neither writes a byte order mark nor picks an order that
// differs from the helpers below.
constexpr const char* kUtf16 = "UTF-16LE";

bool IsUtf8Name(const char* name) {
  return strcasecmp(name, "UTF-8") == 0 || strcasecmp(name, "UTF8") == 0;
}

// Low byte first whatever the host's order: U+20AC becomes AC 20.
std::string ToUtf16Bytes(std::u16string_view text) {
  std::string bytes;
  bytes.reserve(text.size() * 2);
  for (char16_t u : text) {
    bytes.push_back(static_cast<char>(u & 0xFF));
    bytes.push_back(static_cast<char>(u >> 8));
  }
  return bytes;
}

std::u16string FromUtf16Bytes(std::string_view bytes) {
  std::u16string text;
  text.reserve(bytes.size() / 2);
  // Units are read in pairs of bytes; an odd byte at the end is dropped.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto lo = static_cast<unsigned char>(bytes[i]);
    const auto hi = static_cast<unsigned char>(bytes[i + 1]);
    text.push_back(static_cast<char16_t>(lo | (hi << 8)));
  }
  return text;
}

// Runs iconv over the whole input from the initial shift state and back to it, appending to
// `out`. A sequence that cannot be converted calls onFailure(out) and skips `skip` input bytes
// (0 stops at once); a sequence cut off by the end calls it once and ends the input. Returns
// false when any part failed.
template <typename OnFailure>
bool Run(iconv_t cd, std::string_view input, std::string& out, std::size_t skip,
         OnFailure onFailure) {
  // Clears any shift state left by an earlier call, which may have stopped in the middle of its
  // input.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char buffer[4096];
  char* in = const_cast<char*>(input.data());
  std::size_t inLeft = input.size();
  bool ok = true;
  while (inLeft > 0) {
    char* outPtr = buffer;
    std::size_t outLeft = sizeof buffer;
    const std::size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    // Output made before an error is valid and is kept, so a replacement lands right after the
    // text that precedes the bad sequence.
    out.append(buffer, sizeof buffer - outLeft);
    if (rc != static_cast<std::size_t>(-1)) break;
    const int error = errno;
    // Only the buffer was full. iconv has moved `in` and `inLeft` past what it converted, so the
    // next round carries on from there.
    if (error == E2BIG) continue;
    ok = false;
    if (skip == 0 || (error != EILSEQ && error != EINVAL)) break;
    onFailure(out);
    // EINVAL means that the input ends inside a sequence, so nothing after it could be converted.
    if (error == EINVAL) break;
    // The skip is one unit of the source: 1 byte when decoding, 2 when encoding from UTF-16. It is
    // cut to what is left so that `inLeft` cannot wrap.
    const std::size_t n = skip < inLeft ? skip : inLeft;
    in += n;
    inLeft -= n;
  }
  // A null input makes iconv write whatever returns the output to its initial state, such as the
  // escape back to ASCII that ISO-2022-JP needs after Japanese text. It repeats only while the
  // buffer is too small.
  for (;;) {
    char* outPtr = buffer;
    std::size_t outLeft = sizeof buffer;
    const std::size_t rc = iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
    out.append(buffer, sizeof buffer - outLeft);
    if (rc != static_cast<std::size_t>(-1) || errno != E2BIG) break;
  }
  return ok;
}

// Fills the callback parameter for the strict forms; with a skip of 0, Run stops before calling
// it.
void NoAction(std::string&) {}

}  // namespace

// Holds either the UTF-8 flag with no descriptors, both descriptors, or nothing at all when the
// encoding is unknown. It owns the descriptors and closes them.
struct Charset::Impl {
  bool utf8 = false;
  iconv_t decoder = kNoConversion;
  iconv_t encoder = kNoConversion;

  ~Impl() {
    if (decoder != kNoConversion) iconv_close(decoder);
    if (encoder != kNoConversion) iconv_close(encoder);
  }
};

Charset::Charset(const char* name) : impl_(std::make_unique<Impl>()) {
  if (!name) return;
  if (IsUtf8Name(name)) {
    impl_->utf8 = true;
    return;
  }
  // iconv_open takes the target encoding first and the source second.
  impl_->decoder = iconv_open(kUtf16, name);
  impl_->encoder = iconv_open(name, kUtf16);
  // Both directions must open or neither is kept, which lets ok() test the decoder alone.
  // Resetting the two fields also keeps ~Impl from closing a descriptor twice.
  if (impl_->decoder == kNoConversion || impl_->encoder == kNoConversion) {
    if (impl_->decoder != kNoConversion) iconv_close(impl_->decoder);
    if (impl_->encoder != kNoConversion) iconv_close(impl_->encoder);
    impl_->decoder = impl_->encoder = kNoConversion;
  }
}

// Defined here because unique_ptr needs the complete Impl to destroy it.
Charset::~Charset() = default;

bool Charset::ok() const {
  return impl_->utf8 || impl_->decoder != kNoConversion;
}

bool Charset::TryDecode(std::string_view bytes, std::u16string& out) {
  out.clear();
  if (impl_->utf8) {
    std::wstring wide;
    if (!TryUtf8ToWide(bytes, wide)) return false;
    out = WideToUtf16(wide);
    return true;
  }
  if (!ok()) return false;
  std::string raw;
  // Decoded into a local buffer, so a failure part of the way through leaves `out` empty.
  if (!Run(impl_->decoder, bytes, raw, 0, NoAction)) return false;
  out = FromUtf16Bytes(raw);
  return true;
}

bool Charset::TryEncode(std::u16string_view text, std::string& out) {
  out.clear();
  if (impl_->utf8) {
    std::wstring wide;
    if (!TryUtf16ToWide(text, wide)) return false;
    out = WideToUtf8(wide);
    return true;
  }
  if (!ok()) return false;
  // Run appends straight to `out`, so the part converted before a failure has to be cleared below.
  if (Run(impl_->encoder, ToUtf16Bytes(text), out, 0, NoAction)) return true;
  out.clear();
  return false;
}

std::u16string Charset::Decode(std::string_view bytes) {
  if (impl_->utf8) return Utf8ToUtf16(bytes);
  if (!ok()) return std::u16string();
  std::string raw;
  // FD FF is U+FFFD in little-endian order. With ASCII, the bytes 61 80 62 give "a", U+FFFD, "b":
  // the bad byte is replaced, one byte is skipped, and decoding resumes.
  Run(impl_->decoder, bytes, raw, 1, [](std::string& out) { out.append("\xFD\xFF", 2); });
  return FromUtf16Bytes(raw);
}

std::string Charset::Encode(std::u16string_view text, char defaultChar) {
  if (impl_->utf8) return Utf16ToUtf8(text);
  if (!ok()) return std::string();
  // The character followed by a zero byte forms one little-endian UTF-16 unit, ready for the
  // encoder.
  const char replacement[2] = {defaultChar, '\0'};
  iconv_t cd = impl_->encoder;
  std::string out;
  // Skipping 2 bytes passes one UTF-16 unit, so a surrogate pair the encoding lacks yields two
  // replacements, one for each half.
  Run(cd, ToUtf16Bytes(text), out, 2, [&](std::string& target) {
    // The replacement goes through the encoder so that a shift state stays consistent.
    char buffer[64];
    char* in = const_cast<char*>(replacement);
    std::size_t inLeft = sizeof replacement;
    char* outPtr = buffer;
    std::size_t outLeft = sizeof buffer;
    // If the encoding cannot hold the replacement either, its raw byte is written so that the
    // failure still leaves a mark.
    if (iconv(cd, &in, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) {
      target.push_back(defaultChar);
    } else {
      target.append(buffer, sizeof buffer - outLeft);
    }
  });
  return out;
}

// A linear search over a short table. The names go to the Charset constructor, so 65001 takes the
// UTF-8 path and the others are opened by iconv.
const char* CodePageCharsetName(std::uint32_t codePage) {
  struct Entry {
    std::uint32_t codePage;
    const char* name;
  };
  static const Entry kEntries[] = {
      {65001, "UTF-8"},      {54936, "GB18030"},     {936, "GBK"},           {20127, "ASCII"},
      {1252, "CP1252"},      {28591, "ISO-8859-1"},  {28592, "ISO-8859-2"},  {28593, "ISO-8859-3"},
      {28594, "ISO-8859-4"}, {28595, "ISO-8859-5"},  {28596, "ISO-8859-6"},  {28597, "ISO-8859-7"},
      {28598, "ISO-8859-8"}, {28599, "ISO-8859-9"},  {28605, "ISO-8859-15"}, {20932, "EUC-JP"},
      {51949, "EUC-KR"},     {50220, "ISO-2022-JP"},
  };
  for (const Entry& e : kEntries) {
    if (e.codePage == codePage) return e.name;
  }
  return nullptr;
}

std::u16string CodePageToUtf16(std::uint32_t codePage, std::string_view bytes) {
  const char* name = CodePageCharsetName(codePage);
  if (!name) return std::u16string();
  // A descriptor pair is opened and closed for each call, so calls share no conversion state.
  Charset charset(name);
  return charset.Decode(bytes);
}

std::string Utf16ToCodePage(std::uint32_t codePage, std::u16string_view text) {
  const char* name = CodePageCharsetName(codePage);
  if (!name) return std::string();
  Charset charset(name);
  return charset.Encode(text);
}

// Checks surrogate pairing before normalizing, because ICU passes lone surrogates through without
// an error.
bool ComposeUtf16(std::u16string_view text, std::u16string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      // Steps over the low half, which would otherwise be taken for a lone surrogate on the next
      // round.
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return false;
    }
  }
  if (text.empty()) return true;
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
  if (U_FAILURE(status)) return false;
  const auto length = static_cast<int32_t>(text.size());
  // Room for three times the input plus 16 units, 46 for a text of 10, so the first attempt
  // normally suffices.
  std::u16string result(text.size() * 3 + 16, u'\0');
  status = U_ZERO_ERROR;
  int32_t written = unorm2_normalize(nfc, text.data(), length, result.data(),
                                     static_cast<int32_t>(result.size()), &status);
  // On overflow ICU returns the length it needs. The status must be cleared before the retry,
  // since ICU functions do nothing when entered with a failure code.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    result.assign(static_cast<std::size_t>(written), u'\0');
    status = U_ZERO_ERROR;
    written = unorm2_normalize(nfc, text.data(), length, result.data(),
                               static_cast<int32_t>(result.size()), &status);
  }
  if (U_FAILURE(status)) return false;
  result.resize(static_cast<std::size_t>(written));
  out = std::move(result);
  return true;
}

}  // namespace plat
