// The resource compiler: the preprocessor, errors with their line, string blocks, the
// control shorthands' default styles and the pack container.
#include <gtest/gtest.h>

#include "tools/rescomp/compiler.h"

using rescomp::CompileText;
using rescomp::Options;

namespace {

const rescomp::Resource* Find(const rescomp::Output& out, std::uint16_t type, std::uint16_t name) {
  for (const auto& r : out.resources)
    if (!r.type.isName && r.type.id == type && !r.name.isName && r.name.id == name) return &r;
  return nullptr;
}
std::uint32_t U32(const std::vector<std::uint8_t>& d, std::size_t at) {
  return d[at] | (d[at + 1] << 8) | (d[at + 2] << 16) | (static_cast<std::uint32_t>(d[at + 3]) << 24);
}

}  // namespace

TEST(Rescomp, FaultsNameTheirLine) {
  struct Case {
    const char* script;
    const char* where;
  } cases[] = {
      {"1 DIALOGEX 0, 0, 10, 10\nBEGIN\n  PUSHBUTTON \"x\", UNKNOWN_ID, 1, 1, 1, 1\nEND\n", "(3)"},
      {"STRINGTABLE\nBEGIN\n 1, \"a\"\n 1, \"b\"\nEND\n", "(4)"},
      {"#if 1\n1 MENU\nBEGIN\n", "missing #endif"},
      {"1 MENU\nBEGIN\n  MENUITEM \"open\n", "(3)"},
      {"1 ICON \"no-such-file.ico\"\n", "(1)"},
      {"#include \"no-such.h\"\n", "(1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    try {
      CompileText(c.script, "t.rc", Options{});
      ADD_FAILURE() << "accepted";
    } catch (const rescomp::Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.where), std::string::npos) << e.what();
    }
  }
}

TEST(Rescomp, PreprocessorAndStrings) {
  const auto out = CompileText(
      "#define BASE 100\n#define NEXT (BASE + 1)\n#ifdef MISSING\n#error no\n#else\n"
      "STRINGTABLE BEGIN NEXT, \"one\" \"\"\"two\"\"\" 17 \"\\tx\" END\n#endif\n",
      "t.rc", Options{});
  ASSERT_EQ(out.constants.size(), 1u);  // only plain numbers become named constants
  EXPECT_EQ(out.constants[0].first, "BASE");
  const auto* block = Find(out, 6, 101 / 16 + 1);
  ASSERT_NE(block, nullptr);
  // Strings 96..111: 101 is index 5, 17 lives in the block of 16..31.
  std::size_t at = 0;
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(block->data[at], 0);
    at += 2;
  }
  ASSERT_EQ(block->data[at], 8);  // one"two"
  EXPECT_EQ(block->data[at + 2 + 2 * 3], '"');
  ASSERT_NE(Find(out, 6, 2), nullptr);
  EXPECT_EQ(block->language, 0x0409);
}

TEST(Rescomp, ControlStylesAndPack) {
  const auto out = CompileText(
      "LANGUAGE 7, 0\n5 DIALOG 0, 0, 50, 20\nBEGIN\n"
      "  EDITTEXT 10, 1, 2, 3, 4, ES_NUMBER | NOT WS_TABSTOP\n"
      "  CONTROL \"c\", 11, \"MyClass\", WS_TABSTOP, 1, 2, 3, 4, WS_EX_CLIENTEDGE\n"
      "END\n",
      "t.rc", Options{});
  const auto* d = Find(out, 5, 5);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->language, 0x0007);
  // DLGTEMPLATE: no font, so the first item starts after the header (aligned).
  const std::uint32_t dialogStyle = U32(d->data, 0);
  EXPECT_EQ(dialogStyle, 0x80880000u);  // popup, border, system menu
  const std::size_t item = 24;          // 18 header bytes, then alignment to 4
  EXPECT_EQ(U32(d->data, item), 0x40000000u | 0x10000000u | 0x00800000u | 0x2000u);
  const auto pack = rescomp::WritePack(out.resources);
  ASSERT_GE(pack.size(), 36u);
  EXPECT_EQ(std::string(pack.begin(), pack.begin() + 4), "ZRES");
  EXPECT_EQ(U32(pack, 8), out.resources.size());
  EXPECT_EQ(U32(pack, 12 + 4 + 12) % 8, 0u);  // data offsets are aligned
}
