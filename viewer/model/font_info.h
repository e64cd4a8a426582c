// The font of on-image texts, graphics records, layouts and print pages, with its stored form
// of seven control-file keys.
#pragma once

#include <string>

#include "platform/ui/gdi.h"

class CBasicControlSection;

struct SFontInfo {
  std::wstring faceName = L"Arial";
  int size = 24;  // the font height given to the system
  bool bold = false;
  bool italic = false;
  bool strikeout = false;
  bool underline = false;
  unsigned int color = 65280;           // red + green × 256 + blue × 65536
  plat::ui::win::HFONT font = nullptr;  // owned

  SFontInfo();
  SFontInfo(const SFontInfo& other);
  SFontInfo& operator=(const SFontInfo& other);
  explicit SFontInfo(const plat::ui::win::LOGFONT& logFont);
  SFontInfo(const std::wstring& face, int fontSize, bool isBold, bool isItalic,
            unsigned int fontColor);
  ~SFontInfo();

  void Reset();
  bool IsDifferent(const SFontInfo& other) const;
  // Deletes what the handle holds and makes the font of the fields (a font of all zero values
  // when that fails).
  void MakeFont(plat::ui::win::HFONT& target) const;
  // The LOGFONT of the record's font, made first when there is none.
  void GetLogFont(plat::ui::win::LOGFONT& out);
  // The same from a temporary font.
  void GetLogFont(plat::ui::win::LOGFONT& out) const;

  // "FontType", "FontSize", "Bold", "Italic", "Underline", "Strikeout", "Color".
  bool Load(CBasicControlSection* section);
  bool Save(CBasicControlSection* section) const;
};
