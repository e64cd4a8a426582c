// The implicit VR dictionary: its rules, and its table against the DICOM data dictionary that
// DCMTK installs.
#include "tessal/dicomparser/dictionary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace dicomparser {
namespace {

// The buffer has room for two letters and a terminator. The result is copied into a std::string
// before b goes out of scope.
std::string Name(Vr v) {
  char b[3];
  return std::string(VrName(v, b));
}

TEST(Dictionary, Rules) {
  struct Case {
    std::uint32_t tag;
    const char* vr;
  };
  // The less obvious rows fix the rules around the table. Element 0000 is UL in any group, even
  // the private 0011; in a private group 0010 to 00FF give LO and 0100 onward gives UN. Overlay
  // elements repeat over the even groups 6000 to 601E, so 601E,3000 is OW while the odd 6001 and
  // the later 6020 fall back to UN.
  for (const Case& c : {Case{0x00080016, "UI"}, Case{0x00100010, "PN"}, Case{0x00280010, "US"},
                        Case{0x00280106, "US"}, Case{0x00283006, "OW"}, Case{0x7FE00010, "OW"},
                        Case{0x00540016, "SQ"}, Case{0x00180050, "DS"}, Case{0x00200032, "DS"},
                        Case{0x00321060, "LO"}, Case{0x00400275, "SQ"}, Case{0x00880200, "SQ"},
                        Case{0x00020000, "UL"}, Case{0x00110000, "UL"}, Case{0x7FE00000, "UL"},
                        Case{0x00090010, "LO"}, Case{0x000900FF, "LO"}, Case{0x00090100, "UN"},
                        Case{0x00091001, "UN"}, Case{0x60000010, "US"}, Case{0x601E3000, "OW"},
                        Case{0x60020050, "SS"}, Case{0x60013000, "UN"}, Case{0x60203000, "UN"},
                        Case{0x0008FFF0, "UN"}, Case{0x12340010, "UN"}}) {
    EXPECT_EQ(Name(ImplicitVr(c.tag)), c.vr) << std::hex << c.tag;
  }
}

TEST(Dictionary, LongLengthForms) {
  // XX is not a real representation, yet it has to take the long form with its 32-bit length, as
  // the other codes here do.
  for (const char* v :
       {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "UC", "UN", "UR", "UT", "SV", "UV", "XX"}) {
    EXPECT_TRUE(HasLongLength(MakeVr(v[0], v[1]))) << v;
  }
  for (const char* v :
       {"AE", "AT", "CS", "DS", "FD", "LO", "LT", "PN", "SH", "SS", "ST", "UI", "UL", "US"}) {
    EXPECT_FALSE(HasLongLength(MakeVr(v[0], v[1]))) << v;
    EXPECT_TRUE(IsKnownVr(MakeVr(v[0], v[1]))) << v;
  }
}

// Every standard element of the groups the table covers has the representation DICOM gives
// it (the ambiguous ones in their implicit VR form).
TEST(Dictionary, AgreesWithTheDataDictionary) {
  std::ifstream in("/usr/share/libdcmtk17/dicom.dic");
  if (!in) GTEST_SKIP() << "no DICOM data dictionary installed";
  const std::uint32_t groups[] = {0x0002, 0x0008, 0x0010, 0x0018, 0x0020, 0x0028,
                                  0x0032, 0x0040, 0x0054, 0x0088, 0x7FE0};
  std::string line;
  int checked = 0;
  while (std::getline(in, line)) {
    // "(gggg,eeee)<tab>VR<tab>name<tab>vm<tab>version"
    std::istringstream fields(line);
    // A line with fewer than five tab-separated fields, such as a comment, fails one of the reads
    // below and is skipped.
    std::string tag, vrText, name, vm, version;
    if (!std::getline(fields, tag, '\t') || !std::getline(fields, vrText, '\t') ||
        !std::getline(fields, name, '\t') || !std::getline(fields, vm, '\t') ||
        !std::getline(fields, version, '\t')) {
      continue;
    }
    // A single tag such as (0028,0010) has 11 characters; a longer text, such as a range of
    // groups, drops out here.
    if (tag.size() != 11 || tag[0] != '(' || tag[5] != ',' || vrText.size() != 2) continue;
    if (version != "DICOM" && version != "DICOM/retired") continue;
    // Without this check std::stoul would throw on a text with no digits, or stop early and turn
    // 60xx into 0x60.
    if (!std::all_of(tag.begin() + 1, tag.begin() + 5, ::isxdigit) ||
        !std::all_of(tag.begin() + 6, tag.begin() + 10, ::isxdigit)) {
      continue;
    }
    const std::uint32_t group = std::stoul(tag.substr(1, 4), nullptr, 16);
    const std::uint32_t element = std::stoul(tag.substr(6, 4), nullptr, 16);
    // Group lengths (element 0) are left to the Rules test.
    if (std::find(std::begin(groups), std::end(groups), group) == std::end(groups) || element == 0)
      continue;
    std::string vr = vrText;
    // The dictionary's lower-case codes stand for a choice of representations; each is mapped to
    // the one ImplicitVr has to pick.
    if (vr == "xs") vr = "US";
    if (vr == "ox" || vr == "px" || vr == "lt") vr = "OW";
    if (vr == "up" || vr == "na") continue;
    EXPECT_EQ(Name(ImplicitVr(group << 16 | element)), vr) << line;
    ++checked;
  }
  // Guards against an empty pass: if the file's format changed and the lines were all skipped, no
  // comparison would fail.
  EXPECT_GT(checked, 1500);
}

}  // namespace
}  // namespace dicomparser
