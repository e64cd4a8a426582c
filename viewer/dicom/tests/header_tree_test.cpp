/*
 * Compares the header tree built from a CTN object with what dcmdump prints for the same file.
 * Both sides are brought to one flat list of depth, tag, VR and value, one by parsing the tool's
 * text and the other by walking the tree, and then compared line by line. A second test covers
 * texts in a Korean character set, where a caller's map of decoded values takes part in building
 * the tree. In both, the object is closed before the tree is looked at, so the tree must not
 * depend on it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/base/text.h"
#include "viewer/dicom/element_functions.h"
#include "viewer/dicom/header_tree.h"

namespace fs = std::filesystem;

namespace {

// Standard error is discarded here, because the caller parses the output and a warning must not be
// mixed into it.
std::string RunTool(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// The tag is held as dcmdump prints it, lower-case hex with a comma, such as "0028,0010". Depth 0
// is the top level; an item counts as a level of its own, so an element inside a sequence's item
// has depth 2.
struct SLine {
  int depth;
  std::string tag, vr, value;
};

// dcmdump's lines as the tree should hold them: no meta, group lengths, pixel data or
// delimiters.
std::vector<SLine> DcmdumpLines(const fs::path& file) {
  std::vector<SLine> out;
  std::istringstream in(RunTool("dcmdump -q -Un +L " + file.string()));
  for (std::string line; std::getline(in, line);) {
    const std::size_t open = line.find('(');
    // An element line has nothing but blanks before its parenthesis. Empty lines, comment lines
    // and others that merely contain a parenthesis are passed over.
    if (open == std::string::npos || line[0] == '#' || line.find_first_not_of(' ') != open) continue;
    // The columns are fixed from the parenthesis on. In "(0008,0060) CS [OT]" the tag is the nine
    // characters at offset 1, the VR the two at offset 12, and the value starts at offset 15. Two
    // blanks of indentation make one level.
    SLine l{static_cast<int>(open / 2), line.substr(open + 1, 9), line.substr(open + 12, 2), ""};
    if (l.tag.rfind("0002,", 0) == 0 || l.tag.rfind("7fe0,", 0) == 0 || l.tag.substr(5) == "0000" ||
        l.tag == "fffe,e00d" || l.tag == "fffe,e0dd")
      continue;
    const std::string rest = line.substr(open + 15);
    if (rest[0] == '[') {
      // The text ends at a bracket followed by a blank, so a bracket inside the value does not cut
      // it short unless a blank follows. For "[OT] " the match is at 3 and two characters are
      // taken.
      l.value = rest.substr(1, rest.find("] ", 0) - 1);
    } else if (l.vr != "SQ" && l.tag != "fffe,e000") {
      // Numbers have no brackets and run up to the trailing comment; the blanks that pad the
      // column are stripped after that. Sequences and items keep an empty value, since dcmdump
      // prints only a remark there.
      l.value = rest.substr(0, rest.find(" #"));
      while (!l.value.empty() && l.value.back() == ' ') l.value.pop_back();
    }
    // dcmdump prints this phrase for an element without a value, where the tree is expected to
    // hold an empty string.
    if (l.value == "(no value available)") l.value.clear();
    out.push_back(l);
  }
  return out;
}

// Lists each node before its children, which is the order dcmdump prints. The node passed in is
// not listed itself, so the root adds no line and its children start at the given depth.
void Flatten(const SHeaderTreeNode& node, int depth, std::vector<SLine>& out) {
  for (const auto& child : node.children) {
    char tag[16];
    std::snprintf(tag, sizeof tag, "%04x,%04x", child->tag >> 16, child->tag & 0xFFFF);
    out.push_back({depth, tag, plat::WideToUtf8(child->vr), plat::WideToUtf8(child->value)});
    Flatten(*child, depth + 1, out);
  }
}

}  // namespace

TEST(HeaderTree, EveryElementAsDcmdumpShowsIt) {
  const fs::path dir = fs::temp_directory_path() / ("zor-header-tree-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "h.dump")
      << "(0008,0016) UI [1.2.840.10008.5.1.4.1.1.7]\n(0008,0018) UI [1.2.3.4]\n(0008,0020) DA [20261219]\n"
         "(0008,0060) CS [OT]\n(0008,1030) LO [Kopf]\n(0009,0010) LO [PRIV]\n(0009,1001) LO [secret]\n"
         "(0010,0010) PN [Doe^John]\n(0018,0050) DS [1.5]\n(0018,9087) FD 1.5\\2\n(0070,0022) FL 0.5\\3\n"
         "(0020,0013) IS [7]\n(0028,0010) US 4\n(0028,0106) SS -3\n(0020,9157) UL 9\n(0018,6020) SL -5\n"
         "(0008,1140) SQ\n(fffe,e000) na\n(0008,1155) UI [1.2.3.4.5]\n(0008,9215) SQ\n(fffe,e000) na\n"
         "(0008,0100) SH [113000]\n(fffe,e00d) na\n(fffe,e0dd) na\n(fffe,e00d) na\n(fffe,e0dd) na\n"
         "(7fe0,0010) OW 0001\\0002\n";
  // An explicit-VR file stores the VR of the private elements too, so both readers can show it
  // without a dictionary entry.
  RunTool("dump2dcm +te -g " + (dir / "h.dump").string() + " " + (dir / "h.dcm").string());
  CtnObject object = DicomOpenFile((dir / "h.dcm").wstring());
  ASSERT_NE(object, nullptr);
  const auto root = BuildHeaderTreeFromObject(&object, 0x84);
  DicomCloseObject(&object);
  ASSERT_TRUE(root);
  std::vector<SLine> ours;
  Flatten(*root, 0, ours);
  const std::vector<SLine> theirs = DcmdumpLines(dir / "h.dcm");
  // The lengths must agree before the loop, which indexes both lists with one counter.
  ASSERT_EQ(ours.size(), theirs.size());
  for (std::size_t i = 0; i < ours.size(); ++i) {
    EXPECT_EQ(ours[i].depth, theirs[i].depth) << theirs[i].tag;
    EXPECT_EQ(ours[i].tag, theirs[i].tag);
    // Item nodes carry the VR "SI" in the tree, while dcmdump prints "na" for them; this is the
    // one place where the two are meant to differ.
    EXPECT_EQ(ours[i].vr, theirs[i].tag == "fffe,e000" ? "SI" : theirs[i].vr) << theirs[i].tag;
    EXPECT_EQ(ours[i].value, theirs[i].value) << theirs[i].tag;
  }
  // Descriptions: the dictionary's, "Private Tag" for odd groups, "Item" for items.
  for (const auto& n : root->children) {
    if (n->tag == DcmTag(0x0009, 0x1001)) {
      EXPECT_EQ(n->description, L"Private Tag");
    }
    if (n->tag == DcmTag(0x0028, 0x0010)) {
      EXPECT_EQ(n->description, L"IMG Rows");  // CTN's dictionary
    }
    if (n->tag == DcmTag(0x0008, 0x1140)) {
      ASSERT_EQ(n->children.size(), 1u);
      EXPECT_EQ(n->children[0]->description, L"Item");
      // The parent is a plain pointer to the node that owns the child, so it can be followed only
      // while the tree is alive.
      EXPECT_EQ(n->children[0]->parent, n.get());
    }
  }
  fs::remove_all(dir);
}

TEST(HeaderTree, CharacterSetTextsFromTheModel) {
  const fs::path dir = fs::temp_directory_path() / ("zor-header-tree-cs-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // Binary mode keeps the raw bytes as they are. The escape sequence ESC $ ) C announces the
  // Korean set before each part of the ideographic name group.
  std::ofstream(dir / "k.dump", std::ios::binary)
      << "(0008,0005) CS [ISO_IR 149]\n(0008,0016) UI [1.2]\n(0008,0018) UI [1.3]\n"
         "(0008,1030) LO [Study, first]\n(0010,0010) PN [Hong^Gildong=\x1B$)C\xFB\xF3^\x1B$)C\xD1\xCE\xD4\xD7]\n(0010,1001) PN [Kim, Lee^Jin]\n";
  RunTool("dump2dcm +te " + (dir / "k.dump").string() + " " + (dir / "k.dcm").string());
  CtnObject object = DicomOpenFile((dir / "k.dcm").wstring());
  ASSERT_NE(object, nullptr);
  // Only the patient name is supplied ready-decoded; the tree has to decode the other texts from
  // the file itself.
  const std::map<std::uint32_t, std::wstring> model = {{DcmTag(0x0010, 0x0010), L"Hong^Gildong=\u6D2A^\u5409\u6D1E"}};
  const auto root = BuildHeaderTreeFromObject(&object, 0x84, &model);
  DicomCloseObject(&object);
  ASSERT_TRUE(root);
  bool seen = false;
  int other = 0;
  for (const auto& n : root->children) {
    // Counts the matching elements, so that a name containing a comma must turn up exactly once.
    other += n->tag == DcmTag(0x0010, 0x1001);
    if (n->tag == DcmTag(0x0010, 0x0010)) {
      EXPECT_EQ(n->value, L"Hong^Gildong=\u6D2A^\u5409\u6D1E");
      seen = true;
    }
    if (n->tag == DcmTag(0x0008, 0x0005)) {
      // The backslash separates values, so the first value is empty and the Korean set follows as
      // the second, in its code-extension form.
      EXPECT_EQ(n->value, L"\\ISO 2022 IR 149");
    }  // rewritten
    if (n->tag == DcmTag(0x0010, 0x1001)) {
      EXPECT_EQ(n->value, L"Kim, Lee^Jin");  // decoded as stored
    }
    if (n->tag == DcmTag(0x0008, 0x1030)) {
      EXPECT_EQ(n->value, L"Study, first");
    }
  }
  // The checks inside the loop run only for tags that are present. This flag and the count below
  // make the test fail when either name is absent.
  EXPECT_TRUE(seen);
  EXPECT_EQ(other, 1);
  fs::remove_all(dir);
}
