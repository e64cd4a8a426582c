/*
 * Checks splitting, rebuilding, joining and converting Windows paths as pure text, with no file on
 * disk. SplitPath and MakePath are tried together, since parts from one feed the other, and
 * NativePath shows how drives, separators and character encodings map to the host form.
 */
#include "platform/base/paths.h"

#include <gtest/gtest.h>

namespace {

TEST(Paths, SplitLikeTheRunTime) {
  // The extension starts at the last dot of the last component, so a dot in a folder name does not
  // count, and ".." splits into the name "." and the extension ".".
  struct Case {
    const wchar_t* path;
    const wchar_t *drive, *dir, *name, *ext;
  } cases[] = {
      {L"C:\\dir\\sub\\file.txt", L"C:", L"\\dir\\sub\\", L"file", L".txt"},
      {L"dir/file.tar.gz", L"", L"dir/", L"file.tar", L".gz"},
      {L"C:/mixed\\seps/f.e", L"C:", L"/mixed\\seps/", L"f", L".e"},
      {L"file", L"", L"", L"file", L""},
      {L".profile", L"", L"", L"", L".profile"},
      {L"file.", L"", L"", L"file", L"."},
      {L"..", L"", L"", L".", L"."},
      {L"C:", L"C:", L"", L"", L""},
      {L"C:file", L"C:", L"", L"file", L""},
      {L"a.b\\c", L"", L"a.b\\", L"c", L""},
      {L"dir\\", L"", L"dir\\", L"", L""},
      {L"\\\\server\\share\\x.y", L"", L"\\\\server\\share\\", L"x", L".y"},
      {L"", L"", L"", L"", L""},
  };
  for (const auto& c : cases) {
    const plat::PathParts p = plat::SplitPath(c.path);
    EXPECT_EQ(p.drive, c.drive) << c.path;
    EXPECT_EQ(p.dir, c.dir) << c.path;
    EXPECT_EQ(p.name, c.name) << c.path;
    EXPECT_EQ(p.ext, c.ext) << c.path;
    // Joined again, the parts must give the input exactly: no separator or dot is dropped or
    // added.
    EXPECT_EQ(p.drive + p.dir + p.name + p.ext, c.path);
  }
}

TEST(Paths, MakeAndJoin) {
  // Missing colon, backslash and dot are filled in; the next case shows that ones already present
  // are not doubled.
  EXPECT_EQ(plat::MakePath(L"C", L"\\a", L"f", L"txt"), L"C:\\a\\f.txt");
  EXPECT_EQ(plat::MakePath(L"C:", L"a\\", L"f", L".txt"), L"C:a\\f.txt");
  EXPECT_EQ(plat::MakePath(L"", L"dir/", L"n", L""), L"dir/n");
  EXPECT_EQ(plat::MakePath(L"", L"", L"f", L""), L"f");
  EXPECT_EQ(plat::MakePath(L"", L"", L"", L""), L"");
  const plat::PathParts p = plat::SplitPath(L"D:\\logs\\zor2_debug.log");
  EXPECT_EQ(plat::MakePath(p.drive, p.dir, L"zor2_debug", L".old"), L"D:\\logs\\zor2_debug.old");

  struct Case {
    const wchar_t *a, *b, *joined;
  } cases[] = {
      {L"a", L"b", L"a\\b"}, {L"a\\", L"b", L"a\\b"}, {L"a\\", L"\\b", L"a\\b"},
      {L"a/", L"b", L"a/b"}, {L"a", L"/b", L"a/b"},   {L"", L"b", L"b"},
      {L"a", L"", L"a"},     {L"", L"", L""},
  };
  // Exactly one separator ends up between two non-empty parts, and none is added when either is
  // empty.
  for (const auto& c : cases) EXPECT_EQ(plat::JoinPath(c.a, c.b), c.joined) << c.a << "+" << c.b;
}

TEST(Paths, NativeForm) {
  EXPECT_EQ(plat::NativePath(L"C:\\data\\a.ini"), "/data/a.ini");
  // Without a separator after the drive the path stays relative, and a bare drive becomes the
  // current folder.
  EXPECT_EQ(plat::NativePath(L"c:a.ini"), "a.ini");
  EXPECT_EQ(plat::NativePath(L"C:"), ".");
  EXPECT_EQ(plat::NativePath(L"rel\\x/y"), "rel/x/y");
  EXPECT_EQ(plat::NativePath(L"/tmp/plain"), "/tmp/plain");
  // Only a letter counts as a drive, so this prefix stays.
  EXPECT_EQ(plat::NativePath(L"1:x"), "1:x");
  EXPECT_EQ(plat::NativePath(L"\x00E9\\\x00FC"), "\xC3\xA9/\xC3\xBC");
  // Narrow input is read as ANSI text: byte E9 becomes the UTF-8 pair C3 A9.
  EXPECT_EQ(plat::NativePath(std::string_view("caf\xE9\\x")), "caf\xC3\xA9/x");
  EXPECT_EQ(plat::NativePath(L""), "");
  EXPECT_EQ(plat::FromNativePath("/tmp/caf\xC3\xA9"), L"/tmp/caf\x00E9");
}

}  // namespace
