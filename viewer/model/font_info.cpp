/*
 * Keeps a font as plain fields plus a system handle built from them. MakeFont is the one place
 * where a handle is created: constructors, assignment, Reset and Load set the fields first and
 * then call it, which deletes the old handle and makes the new one. Code that changes a field
 * directly has to call MakeFont as well, or the handle keeps the old look. Each record deletes its
 * own handle at the end of its life.
 */
#include "viewer/model/font_info.h"

#include <cwchar>

#include "viewer/foundation/control_section.h"

namespace win = plat::ui::win;

SFontInfo::SFontInfo() {
  MakeFont(font);
}

// The handle itself is not copied: both destructors would then delete the same font.
SFontInfo::SFontInfo(const SFontInfo& other)
    : faceName(other.faceName),
      size(other.size),
      bold(other.bold),
      italic(other.italic),
      strikeout(other.strikeout),
      underline(other.underline),
      color(other.color) {
  MakeFont(font);
}

SFontInfo& SFontInfo::operator=(const SFontInfo& other) {
  if (this == &other) return *this;
  faceName = other.faceName;
  size = other.size;
  bold = other.bold;
  italic = other.italic;
  strikeout = other.strikeout;
  underline = other.underline;
  color = other.color;
  MakeFont(font);
  return *this;
}

// A weight of 700 counts as bold, 600 does not. A LOGFONT carries no colour, so the default stays.
SFontInfo::SFontInfo(const win::LOGFONT& logFont)
    : faceName(logFont.lfFaceName),
      size(logFont.lfHeight),
      bold(logFont.lfWeight > 650),
      italic(logFont.lfItalic != 0),
      strikeout(logFont.lfStrikeOut != 0),
      underline(logFont.lfUnderline != 0) {
  MakeFont(font);
}

SFontInfo::SFontInfo(const std::wstring& face, int fontSize, bool isBold, bool isItalic,
                     unsigned int fontColor)
    : faceName(face), size(fontSize), bold(isBold), italic(isItalic), color(fontColor) {
  MakeFont(font);
}

SFontInfo::~SFontInfo() {
  if (font) plat::ui::DeleteObject(font);
}

void SFontInfo::Reset() {
  faceName = L"Arial";
  size = 24;
  bold = italic = strikeout = underline = false;
  color = 65280;
  MakeFont(font);
}

// The handle is left out, as two equal records hold different handles.
bool SFontInfo::IsDifferent(const SFontInfo& other) const {
  return faceName != other.faceName || size != other.size || bold != other.bold ||
         italic != other.italic || strikeout != other.strikeout || underline != other.underline ||
         color != other.color;
}

void SFontInfo::MakeFont(win::HFONT& target) const {
  if (target) plat::ui::DeleteObject(target);
  target = nullptr;
  win::LOGFONT lf;
  lf.lfHeight = size;
  // These two weights survive a round trip through the LOGFONT constructor, whose limit is 650.
  lf.lfWeight = bold ? 900 : 400;
  lf.lfItalic = italic;
  lf.lfUnderline = underline;
  lf.lfStrikeOut = strikeout;
  lf.lfCharSet = win::DEFAULT_CHARSET;
  lf.lfOutPrecision = win::OUT_DEFAULT_PRECIS;
  lf.lfClipPrecision = win::CLIP_DEFAULT_PRECIS;
  lf.lfQuality = win::DEFAULT_QUALITY;
  lf.lfPitchAndFamily = win::DEFAULT_PITCH;
  // A longer face name is cut to LF_FACESIZE - 1 characters.
  std::wcsncpy(lf.lfFaceName, faceName.c_str(), win::LF_FACESIZE - 1);
  target = plat::ui::CreateFontIndirect(&lf);
  if (!target) {
    win::LOGFONT zero;
    zero.lfWeight = 0;
    zero.lfCharSet = win::DEFAULT_CHARSET;
    target = plat::ui::CreateFontIndirect(&zero);
  }
}

void SFontInfo::GetLogFont(win::LOGFONT& out) {
  if (!font) MakeFont(font);
  if (font) plat::ui::GetObject(font, sizeof out, &out);
}

// A const record cannot store a new handle, so one is made for the reading and deleted at once;
// out stays untouched when no font can be made.
void SFontInfo::GetLogFont(win::LOGFONT& out) const {
  win::HFONT temporary = nullptr;
  MakeFont(temporary);
  if (temporary) {
    plat::ui::GetObject(temporary, sizeof out, &out);
    plat::ui::DeleteObject(temporary);
  }
}

bool SFontInfo::Load(CBasicControlSection* section) {
  if (!section) return false;
  faceName = section->GetData(L"FontType", L"");
  size = section->GetIntData(L"FontSize");
  bold = section->GetBoolData(L"Bold");
  italic = section->GetBoolData(L"Italic");
  underline = section->GetBoolData(L"Underline");
  strikeout = section->GetBoolData(L"Strikeout");
  color = section->GetColorData(L"Color");
  MakeFont(font);
  return true;
}

bool SFontInfo::Save(CBasicControlSection* section) const {
  if (!section) return false;
  section->AddEntry(L"FontType", faceName);
  section->AddEntry(L"FontSize", size);
  section->AddEntry(L"Bold", bold ? 1 : 0);
  section->AddEntry(L"Italic", italic ? 1 : 0);
  section->AddEntry(L"Underline", underline ? 1 : 0);
  section->AddEntry(L"Strikeout", strikeout ? 1 : 0);
  section->AddEntry(L"Color", ControlColor{color});
  return true;
}
