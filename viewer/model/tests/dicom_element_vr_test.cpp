// Every value representation read by the element walk against dcmdump: the tag, the
// representation and the value of each element (nested items included), in explicit,
// implicit and undefined-length forms, and the file written again dumping as its source.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <sstream>

#include "platform/base/text.h"
#include "tessal/base/tests/scratch_dir.h"
#include "viewer/core/dicom_charset.h"
#include "viewer/model/dicom_file.h"

namespace {

// Each representation once at a tag whose dictionary representation is the same (so the
// implicit form reads it back alike), odd-length values, a private group, two levels of
// sequences, and pixel data of an odd byte count.
const char* const kEveryVr =
    "(0008,0005) CS [ISO_IR 100]\n"
    "(0008,0016) UI [1.2.840.10008.5.1.4.1.1.7]\n"
    "(0008,0018) UI [1.2.826.0.1.3680043.2.1125.9.7]\n"
    "(0008,0020) DA [20240131]\n"
    "(0008,002a) DT [20240131101010.5]\n"
    "(0008,0030) TM [101010.25]\n"
    "(0008,0050) SH [ACC]\n"
    "(0008,0054) AE [STORE1]\n"
    "(0008,0081) ST [Hauptstra\xdf" "e 1]\n"
    "(0008,0119) UC [unlimited characters]\n"
    "(0008,0120) UR [http://example.com/x]\n"
    "(0008,030e) UT [unlimited text]\n"
    "(0008,1115) SQ (Sequence with undefined length)\n"
    "(fffe,e000) na (Item with undefined length)\n"
    "(0008,1140) SQ (Sequence with undefined length)\n"
    "(fffe,e000) na (Item with undefined length)\n"
    "(0008,1155) UI [1.2.3.4]\n"
    "(fffe,e00d) na (ItemDelimitationItem)\n"
    "(fffe,e000) na (Item with undefined length)\n"
    "(0008,1155) UI [1.2.3.45]\n"
    "(0020,0013) IS [12]\n"
    "(fffe,e00d) na (ItemDelimitationItem)\n"
    "(fffe,e0dd) na (SequenceDelimitationItem)\n"
    "(0008,1150) UI [1.2.3]\n"
    "(fffe,e00d) na (ItemDelimitationItem)\n"
    "(fffe,e0dd) na (SequenceDelimitationItem)\n"
    "(0010,0010) PN [M\xfcller^Hans=^^]\n"
    "(0010,0020) LO [ID1]\n"
    "(0010,1010) AS [045Y]\n"
    "(0010,4000) LT [a longer text\\with a backslash]\n"
    "(0018,0050) DS [2.5]\n"
    "(0018,6020) SL -7\\2147483647\n"
    "(0018,9087) FD 1000.25\n"
    "(0018,9089) FD 1\\-0.5\\0.25\n"
    "(0018,9219) SS -3\n"
    "(0020,0013) IS [7]\n"
    "(0020,0032) DS [-100\\-120.5\\30]\n"
    "(0020,5000) AT (0010,0010)\\(0028,0010)\n"
    "(0028,0010) US 1\n"
    "(0028,0011) US 3\n"
    "(0028,0100) US 8\n"
    "(0028,1052) DS [-1024]\n"
    "(0029,0010) LO [ACME]\n"
    "(0029,1001) UN 01\\02\\03\n"
    "(0040,a30a) DS [1\\2\\3]\n"
    "(0040,a132) UL 4\\4294967295\n"
    "(0066,0016) OF 1.5\\2.5\n"
    "(0066,0022) OD 2.5\\-1\n"
    "(0066,0040) OL 1\\2\n"
    "(0070,0052) SL -2\\3\n"
    "(0072,0076) FL 1.5\\-2\n"
    "(0072,0081) OV 9\n"
    "(0072,0082) SV -5\\6\n"
    "(0072,0083) UV 18446744073709551615\n"
    "(0028,3006) US 1\\65535\n"
    "(7fe0,0010) OB 01\\02\\03\n";

int Shell(const std::string& command) {
  return std::system((command + " 2>/dev/null").c_str());
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One dcmdump line: nesting depth, tag, representation and the value as shown.
struct SDumpLine {
  int depth = 0;
  std::string tag, vr, value;
  bool operator==(const SDumpLine&) const = default;
};

std::ostream& operator<<(std::ostream& os, const SDumpLine& l) {
  return os << l.depth << ' ' << l.tag << ' ' << l.vr << " [" << l.value << ']';
}

// dcmdump's data set (no meta group, no delimiters), UIDs as numbers, long values whole, the
// Latin-1 texts in UTF-8.
std::vector<SDumpLine> Dump(const std::string& path) {
  const std::string out = path + ".dump";
  EXPECT_EQ(Shell("dcmdump -q +L -Un " + path + " > " + out), 0) << path;
  std::vector<SDumpLine> lines;
  std::string utf8;
  for (unsigned char c : Slurp(out)) {
    if (c < 0x80) {
      utf8 += static_cast<char>(c);
    } else {
      utf8 += static_cast<char>(0xC0 | (c >> 6));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  std::stringstream s(utf8);
  std::string l;
  while (std::getline(s, l)) {
    const std::size_t b = l.find_first_not_of(' ');
    if (b == std::string::npos || l[b] != '(' || l.compare(b, 6, "(0002,") == 0) continue;
    SDumpLine d;
    d.depth = static_cast<int>(b) / 2;
    d.tag = l.substr(b, 11);
    d.vr = l.substr(b + 12, 2);
    if (d.tag.rfind("(fffe,e0", 0) == 0 && d.tag != "(fffe,e000)") continue;
    const std::size_t hash = l.rfind(" #");
    std::string v = l.substr(b + 15, hash - (b + 15));
    while (!v.empty() && v.back() == ' ') v.pop_back();
    if (d.vr == "SQ" || d.vr == "na") v.clear();
    else if (v.size() >= 2 && v.front() == '[' && v.back() == ']') v = v.substr(1, v.size() - 2);
    else if (v == "(no value available)") v.clear();
    d.value = v;
    lines.push_back(d);
  }
  return lines;
}

template <typename T>
T Read(const std::string& bytes, std::size_t at) {
  T v;
  std::memcpy(&v, bytes.data() + at, sizeof v);
  return v;
}

std::string Hex(unsigned value, int width) {
  std::ostringstream s;
  s << std::hex << std::setfill('0') << std::setw(width) << value;
  return s.str();
}

// The value of an element in dcmdump's notation, made from the element's own bytes (numbers,
// words, tags) or from its decoded texts.
std::string Shown(const CDicomElement& e, CDicomCharset* charset) {
  std::vector<std::string> parts;
  const std::string& b = e.value;
  auto numbers = [&](auto zero) {
    using T = decltype(zero);
    for (std::size_t at = 0; at + sizeof(T) <= b.size(); at += sizeof(T)) {
      std::ostringstream s;
      s << std::setprecision(std::is_floating_point_v<T> ? 8 : 20) << +Read<T>(b, at);
      parts.push_back(s.str());
    }
  };
  switch (e.vr) {
    case VR_US: numbers(std::uint16_t{}); break;
    case VR_SS: numbers(std::int16_t{}); break;
    case VR_UL: case VR_OL: numbers(std::uint32_t{}); break;
    case VR_SL: numbers(std::int32_t{}); break;
    case VR_UV: case VR_OV: numbers(std::uint64_t{}); break;
    case VR_SV: numbers(std::int64_t{}); break;
    case VR_FL: case VR_OF: numbers(float{}); break;
    case VR_FD: case VR_OD: numbers(double{}); break;
    case VR_OW:
      for (std::size_t at = 0; at + 2 <= b.size(); at += 2)
        parts.push_back(Hex(Read<std::uint16_t>(b, at), 4));
      break;
    case VR_OB: case VR_UN:
      for (unsigned char c : b) parts.push_back(Hex(c, 2));
      break;
    case VR_AT:
      for (std::size_t at = 0; at + 4 <= b.size(); at += 4)
        parts.push_back("(" + Hex(Read<std::uint16_t>(b, at), 4) + "," +
                        Hex(Read<std::uint16_t>(b, at + 2), 4) + ")");
      break;
    default:
      for (const std::wstring& v : e.GetValues(charset)) parts.push_back(plat::WideToUtf8(v));
  }
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "\\" : "") + parts[i];
  return out;
}

// The walk's elements as dump lines; the vectors they hold are dcmdump's (OF and OD show as
// numbers, UN and OB as bytes).
// With bytes set, the value is the value bytes in hex and the representation is left out (for
// the implicit form, whose representations no dictionary gives here).
void Flatten(const CDicomElement& e, int depth, CDicomCharset* charset, bool bytes,
             std::vector<SDumpLine>& out) {
  SDumpLine d;
  d.depth = depth;
  d.tag = "(" + Hex(e.Group(), 4) + "," + Hex(e.Element(), 4) + ")";
  d.vr = bytes ? "" : e.tag == kItemTag ? "na" : DicomVrCode(e.vr);
  if (const auto* seq = dynamic_cast<const CDicomElement_Sequence*>(&e)) {
    out.push_back(d);
    for (const auto& item : seq->items) Flatten(*item, depth + 1, charset, bytes, out);
    return;
  }
  if (const auto* item = dynamic_cast<const CDicomElement_SeqItem*>(&e)) {
    out.push_back(d);
    for (const auto& child : item->elements) Flatten(*child, depth + 1, charset, bytes, out);
    return;
  }
  if (bytes) {
    for (unsigned char c : e.value) d.value += Hex(c, 2);
  } else {
    d.value = Shown(e, charset);
  }
  out.push_back(d);
}

// Line by line, so that a difference names its element.
void ExpectSame(const std::vector<SDumpLine>& read, const std::vector<SDumpLine>& expected,
                const std::string& form) {
  EXPECT_EQ(read.size(), expected.size()) << form;
  for (std::size_t i = 0; i < std::min(read.size(), expected.size()); ++i)
    EXPECT_EQ(read[i], expected[i]) << form << " line " << i;
}

class ModelDicomElementVr : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(dir.File("every.txt"), std::ios::binary) << kEveryVr;
    ASSERT_EQ(Shell("dump2dcm " + dir.File("every.txt") + " " + dir.File("explicit.dcm")), 0);
  }
  static std::vector<SDumpLine> Read(CDicomFile& file, bool bytes) {
    std::vector<SDumpLine> read;
    {
      std::unique_ptr<CDicomCharset> charset = DicomCharsetOf(file.FindElement(0x00080005));
      for (int i = 0; i < file.GetCount(); ++i) {
        const CDicomElement* e = file.GetElementAt(i);
        if (e->Group() != 0x0002) Flatten(*e, 0, charset.get(), bytes, read);
      }
    }
    return read;
  }
  tsl_test::ScratchFolder dir{"zor-model-element-vr-"};
};

TEST_F(ModelDicomElementVr, EveryRepresentationReadsAsDcmdumpShowsIt) {
  const std::pair<const char*, const char*> forms[] = {
      {"explicit", nullptr},
      {"implicit", "dcmconv +ti -e"},
      {"implicit-defined", "dcmconv +ti +e"},
      {"undefined", "dcmconv +te -e"},
      {"defined", "dcmconv +te +e"},
  };
  CDicomFile reference;
  ASSERT_TRUE(reference.LoadAllFromPath(plat::Utf8ToWide(dir.File("explicit.dcm"))));
  for (const auto& [name, command] : forms) {
    const std::string path = dir.File(std::string(name) + ".dcm");
    if (command) {
      ASSERT_EQ(Shell(std::string(command) + " " + dir.File("explicit.dcm") + " " + path), 0);
    }
    const std::vector<SDumpLine> expected = Dump(path);
    ASSERT_GT(expected.size(), 50u) << name;

    CDicomFile file;
    ASSERT_TRUE(file.LoadAllFromPath(plat::Utf8ToWide(path))) << name;
    // The implicit form holds the same elements and value bytes as the explicit one (only its
    // undefined-length sequences are known as such without a dictionary).
    const std::string form = name;
    if (form == "implicit") {
      ExpectSame(Read(file, true), Read(reference, true), name);
    } else if (form != "implicit-defined") {
      ExpectSame(Read(file, false), expected, name);
    }

    // Written again in the file's own transfer syntax it dumps alike.
    const std::string again = dir.File(std::string(name) + "-again.dcm");
    ASSERT_TRUE(file.SaveToPath(plat::Utf8ToWide(again))) << name;
    EXPECT_EQ(Shell("dcmftest " + again + " > /dev/null"), 0) << name;
    ExpectSame(Dump(again), expected, name);
  }
}

}  // namespace
