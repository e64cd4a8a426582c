// Value representations and the data dictionary used to read implicit VR data sets.
#pragma once

#include <cstdint>
#include <string_view>

namespace dicomparser {

// A value representation as its two characters, the first in the high byte; 0 for none
// (items, delimitation items and fragments).
using Vr = std::uint16_t;

constexpr Vr MakeVr(char a, char b) {
  return static_cast<Vr>((static_cast<unsigned char>(a) << 8) | static_cast<unsigned char>(b));
}

namespace vr {
inline constexpr Vr AE = MakeVr('A', 'E'), AS = MakeVr('A', 'S'), AT = MakeVr('A', 'T'),
                    CS = MakeVr('C', 'S'), DA = MakeVr('D', 'A'), DS = MakeVr('D', 'S'),
                    DT = MakeVr('D', 'T'), FD = MakeVr('F', 'D'), FL = MakeVr('F', 'L'),
                    IS = MakeVr('I', 'S'), LO = MakeVr('L', 'O'), LT = MakeVr('L', 'T'),
                    OB = MakeVr('O', 'B'), OD = MakeVr('O', 'D'), OF = MakeVr('O', 'F'),
                    OL = MakeVr('O', 'L'), OV = MakeVr('O', 'V'), OW = MakeVr('O', 'W'),
                    PN = MakeVr('P', 'N'), SH = MakeVr('S', 'H'), SL = MakeVr('S', 'L'),
                    SQ = MakeVr('S', 'Q'), SS = MakeVr('S', 'S'), ST = MakeVr('S', 'T'),
                    SV = MakeVr('S', 'V'), TM = MakeVr('T', 'M'), UC = MakeVr('U', 'C'),
                    UI = MakeVr('U', 'I'), UL = MakeVr('U', 'L'), UN = MakeVr('U', 'N'),
                    UR = MakeVr('U', 'R'), US = MakeVr('U', 'S'), UT = MakeVr('U', 'T'),
                    UV = MakeVr('U', 'V');
}  // namespace vr

// One of the value representations DICOM defines.
bool IsKnownVr(Vr v);

// Explicit VR encoding with two reserved bytes and a 32-bit length (OB, OD, OF, OL, OV, OW,
// SQ, UC, UN, UR, UT, SV, UV). Unknown representations take that form as well.
bool HasLongLength(Vr v);

// Binary values that are reported by position only (OB, OD, OF, OL, OV, OW, UN and unknown).
bool IsBulkVr(Vr v);

// The two characters of v ("" for 0).
std::string_view VrName(Vr v, char (&buffer)[3]);

// The value representation of a tag in an implicit VR data set: the table of standard
// elements, UL for group lengths (gggg,0000), LO for private creators (odd gggg,0010-00FF),
// the overlay elements for the groups 6000-601E, UN for everything else.
Vr ImplicitVr(std::uint32_t tag);

}  // namespace dicomparser
