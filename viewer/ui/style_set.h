// The values one style load produced: colours, sizes, numbers, flags, the caption font and
// the image blocks with their bitmaps. A set is built completely before it is published, so
// painters see one style or the other, never a mix.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/ui/dc.h"

// An image block: a bitmap of `states` cells stacked vertically, each `cell` large, drawn
// stretched with the CORNERS insets kept.
struct StyleImage {
  std::shared_ptr<plat::ui::Bitmap> bitmap;
  plat::ui::Size cell;
  plat::ui::Rect corners;
  plat::ui::Rect sides;
  plat::ui::win::COLORREF transparent = 0;
  bool hasTransparent = false;

  bool IsValid() const { return bitmap && bitmap->m_hObject && cell.cx > 0 && cell.cy > 0; }
  int States() const;
  // Draws the state's cell over the rectangle (nine parts: corners kept, edges and centre
  // stretched); with fillCentre false the centre is left alone. False without a bitmap.
  bool Draw(plat::ui::Dc* dc, const plat::ui::Rect& rect, int state, bool fillCentre = true) const;
  // Draws the state's cell at its own size centred in the rectangle (or stretched).
  bool DrawCentred(plat::ui::Dc* dc, const plat::ui::Rect& rect, int state, bool stretch) const;
};

class CStyleSet {
 public:
  int index = -1;          // style index it was loaded for
  int type = 20;           // VERSION/TYPE (x 10 below 10)
  bool accepted = false;   // a description was read
  std::wstring prefix;     // bitmap prefix used
  std::wstring name;       // DESCRIPTION/NAME

  std::map<std::string, plat::ui::win::COLORREF> colors;
  std::map<std::string, plat::ui::Size> sizes;
  std::map<std::string, int> ints;
  std::map<std::string, bool> bools;
  std::map<std::string, StyleImage> images;  // by bitmap name (without "IDB_OFFICE2007_")
  plat::ui::win::LOGFONT captionFont;

  plat::ui::win::COLORREF Color(const std::string& key, plat::ui::win::COLORREF fallback) const;
  bool HasColor(const std::string& key) const { return colors.count(key) != 0; }
  plat::ui::Size SizeOf(const std::string& key, plat::ui::Size fallback) const;
  bool Bool(const std::string& key, bool fallback) const;
  int Int(const std::string& key, int fallback) const;
  const StyleImage* Image(const std::string& bitmap) const;
  // Bitmap captions (TYPE above 19) rather than gradient captions.
  bool BitmapCaptions() const { return type > 19; }
};
