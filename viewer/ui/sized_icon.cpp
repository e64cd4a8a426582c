/*
 * Pairs an icon handle with the size measured from its bitmaps, so drawing needs no further
 * lookup, and completes bare file names with the program's folder. Assign must run before Draw,
 * which does nothing without a handle.
 */
#include "viewer/ui/sized_icon.h"

#include "platform/base/folders.h"
#include "platform/base/paths.h"
#include "platform/ui/gdi.h"
#include "platform/ui/resources.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;

void SSizedIcon::Assign(w::HICON icon) {
  hIcon = icon;
  const ui::Size size = GetIconSize(icon);
  width = size.cx;
  height = size.cy;
}

void SSizedIcon::Clear() {
  hIcon = nullptr;
  width = height = 0;
}

w::BOOL SSizedIcon::Draw(w::HDC dc, int x, int y) const {
  if (!hIcon) return 0;
  return ui::DrawIconEx(dc, x, y, hIcon, width, height, 0, nullptr, w::DI_NORMAL);
}

w::BOOL SSizedIcon::DrawScaled(w::HDC dc, int x, int y, int cx, int cy) const {
  if (!hIcon) return 0;
  return ui::DrawIconEx(dc, x, y, hIcon, cx, cy, 0, nullptr, w::DI_NORMAL);
}

ui::Size SSizedIcon::GetIconSize(w::HICON icon) {
  ui::Size size{0, 0};
  w::ICONINFO info{};
  if (!icon || !ui::GetIconInfo(icon, &info)) return size;
  w::BITMAP mask{};
  if (info.hbmMask && ui::GetObject(info.hbmMask, sizeof mask, &mask) != 0) {
    size.cx = mask.bmWidth;
    // With a colour bitmap the mask has the icon's own height. A monochrome 16 x 16 icon has a 16
    // x 32 mask, so its height is halved.
    size.cy = info.hbmColor ? mask.bmHeight : mask.bmHeight / 2;
  }
  // GetIconInfo creates both bitmaps for the caller; without these deletions each measurement
  // would leak GDI objects.
  if (info.hbmMask) ui::DeleteObject(info.hbmMask);
  if (info.hbmColor) ui::DeleteObject(info.hbmColor);
  return size;
}

std::wstring ResolveProgramRelativePath(const std::wstring& path) {
  const plat::PathParts parts = plat::SplitPath(path);
  if (!parts.drive.empty() || !parts.dir.empty()) return path;
  std::wstring folder = plat::FromNativePath(plat::ProgramDir().string());
  // Adds a separator if the folder does not already end in one of either kind.
  if (!folder.empty() && folder.back() != L'/' && folder.back() != L'\\') folder += L'/';
  return folder + parts.name + parts.ext;
}
