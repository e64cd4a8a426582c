// An icon handle with its size, and the program-folder path helper.
#pragma once

#include <string>

#include "platform/ui/types.h"

// An icon not owned by the record (clearing it does not destroy the icon) and its size.
struct SSizedIcon {
  plat::ui::win::HICON hIcon = nullptr;
  int width = 0;
  int height = 0;

  void Assign(plat::ui::win::HICON icon);
  void Clear();
  // DrawIconEx at the record's size; 0 without an icon.
  plat::ui::win::BOOL Draw(plat::ui::win::HDC dc, int x, int y) const;
  plat::ui::win::BOOL DrawScaled(plat::ui::win::HDC dc, int x, int y, int cx, int cy) const;
  // The icon's size from its mask: a monochrome icon's mask holds two images one above the
  // other. 0 × 0 for a null icon or one whose bitmaps cannot be read.
  static plat::ui::Size GetIconSize(plat::ui::win::HICON icon);
};

// A bare file name resolved against the program's folder; a path with a drive or a folder
// (absolute or relative) comes back unchanged.
std::wstring ResolveProgramRelativePath(const std::wstring& path);
