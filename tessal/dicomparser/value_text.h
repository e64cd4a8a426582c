// Element values as wide text, the way the parser component reports them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tessal/dicomparser/dictionary.h"

namespace dicomparser {

struct Event;

// How the bytes of character strings affected by Specific Character Set are decoded.
enum class Charset : std::uint8_t {
  kLatin1,  // the default repertoire, ISO_IR 100, and every set not decoded otherwise
  kUtf8,    // ISO_IR 192
};

// The character set a (0008,0005) value names.
Charset CharsetOf(const std::uint8_t* value, std::size_t size);

// Characters the text form gives a meaning; a value carries them as spaces.
enum class Reserved : std::uint8_t {
  kControls,      // U+0000 and U+0002 to U+0005
  kItemElements,  // also \ @ ( ) , ; (values inside sequence items of the flat form)
};

// Appends the value of an element: strings without their padding (and without leading
// spaces where those carry no meaning), binary numbers in decimal (AT as eight hexadecimal
// digits), several values joined by a backslash; bulk data (OB, OD, OF, OL, OV, OW, UN,
// encapsulated pixel data) as the name of its value representation; nothing for a sequence
// or a value that was not read.
void AppendValue(std::wstring& out, const Event& e, Charset charset, Reserved reserved);

// Decimal numbers: the leading integer of a text (leading spaces and a sign allowed), 0 when
// there is none.
std::int64_t LeadingInteger(std::wstring_view text);

// UTF-8 of a wide text (values that are no character become U+FFFD).
std::string ToUtf8(std::wstring_view text);

}  // namespace dicomparser
