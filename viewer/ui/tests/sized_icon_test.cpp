/*
 * Checks how an icon's size is found from its bitmaps, how a record keeps that size beside the
 * handle, and how file names are resolved against the program's folder. Icons are built in memory
 * with chosen mask sizes, measured directly and through a record, and then destroyed by the test,
 * because the record does not own them. The path check is independent of the icons and runs a
 * table of names through one function.
 */
#include "viewer/ui/sized_icon.h"

#include <gtest/gtest.h>

#include "platform/base/folders.h"
#include "platform/base/paths.h"
#include "platform/ui/gdi.h"
#include "platform/ui/resources.h"
#include "viewer/ui/tests/ui_fixture.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;

namespace {

// The caller must destroy the icon. CreateIconIndirect copies the bitmaps, so both are deleted
// here straight away.
w::HICON MakeIcon(int maskW, int maskH, bool colour) {
  w::ICONINFO info{};
  info.hbmMask = ui::CreateBitmap(maskW, maskH, 1, 1, nullptr);
  info.hbmColor = colour ? ui::CreateBitmap(maskW, maskH, 1, 32, nullptr) : nullptr;
  w::HICON icon = ui::CreateIconIndirect(&info);
  ui::DeleteObject(info.hbmMask);
  if (info.hbmColor) ui::DeleteObject(info.hbmColor);
  return icon;
}

TEST(SizedIcon, SizesFromTheMaskAndTheRecord) {
  uitest::Headless();
  // Without a colour bitmap the mask holds two images stacked, so the icon is half as high: 64
  // gives 32, and 33 gives 16, rounded down. With colour the mask's full height counts, so 48 by
  // 40 stays as it is.
  struct Case {
    int maskW, maskH;
    bool colour;
    int w, h;
  } cases[] = {{32, 64, false, 32, 32}, {16, 33, false, 16, 16}, {24, 24, true, 24, 24},
               {48, 40, true, 48, 40}};
  for (const Case& c : cases) {
    w::HICON icon = MakeIcon(c.maskW, c.maskH, c.colour);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(SSizedIcon::GetIconSize(icon), (ui::Size{c.w, c.h})) << c.maskW << "x" << c.maskH;
    SSizedIcon record;
    record.Assign(icon);
    EXPECT_EQ(record.width, c.w);
    EXPECT_EQ(record.height, c.h);
    record.Clear();
    EXPECT_EQ(record.hIcon, nullptr);
    EXPECT_EQ(record.width + record.height, 0);
    EXPECT_TRUE(ui::DestroyIcon(icon)) << "clearing left the icon alive";
  }
  // No icon means a size of 0 by 0, and an empty record draws nothing and returns 0 even without a
  // device context.
  EXPECT_EQ(SSizedIcon::GetIconSize(nullptr), (ui::Size{0, 0}));
  SSizedIcon none;
  EXPECT_EQ(none.Draw(nullptr, 0, 0), 0);
  EXPECT_EQ(none.DrawScaled(nullptr, 0, 0, 8, 8), 0);
}

TEST(SizedIcon, ProgramRelativePathsAsATable) {
  // The expected results join folder and name with a forward slash, after the native path has been
  // converted.
  const std::wstring folder = plat::FromNativePath(plat::ProgramDir().string()) + L"/";
  const std::pair<std::wstring, std::wstring> cases[] = {
      {L"zor2.ini", folder + L"zor2.ini"},
      {L"readme", folder + L"readme"},
      {L"C:zor2.ini", L"C:zor2.ini"},
      {L"C:\\Zor\\zor2.ini", L"C:\\Zor\\zor2.ini"},
      {L"conf\\zor2.ini", L"conf\\zor2.ini"},
      {L".\\zor2.ini", L".\\zor2.ini"},
      {L"../zor2.ini", L"../zor2.ini"},
      {L"/etc/zor/zor2.ini", L"/etc/zor/zor2.ini"},
  };
  // Only a bare name gets the folder in front, with or without an extension. A drive letter or a
  // separator of either kind leaves the path as given, so "C:zor2.ini" and "conf\\zor2.ini" come
  // back unchanged.
  for (const auto& [path, want] : cases) EXPECT_EQ(ResolveProgramRelativePath(path), want);
}

}  // namespace
