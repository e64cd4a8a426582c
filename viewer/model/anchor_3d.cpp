/*
 * Keeps the state of 3D anchors and of the links between them, and converts both to and from
 * control sections. Load and Save mirror each other: label line breaks are escaped in the file,
 * and numbers are stored as blank-separated text. Cached text is kept per key, and SetLocation,
 * SetMeasurementDiameter and Load drop it when the values behind it change. The fields are public,
 * so code that writes one directly must clear the cache itself.
 */
#include "viewer/model/anchor_3d.h"

#include <cmath>
#include <cwchar>

#include "platform/base/format.h"
#include "viewer/foundation/control_section.h"
#include "viewer/model/font_info.h"
#include "viewer/model/number_text.h"

namespace {

// Packs red into the low byte, so Rgb(255, 128, 0) is 255 + 128 * 256 = 33023.
constexpr std::uint32_t Rgb(int r, int g, int b) {
  return static_cast<std::uint32_t>(r | (g << 8) | (b << 16));
}

const std::uint32_t kAnchorColours[18] = {
    Rgb(0, 255, 0),   Rgb(255, 0, 0),   Rgb(0, 0, 255),   Rgb(255, 255, 0), Rgb(0, 255, 255),
    Rgb(255, 0, 255), Rgb(0, 128, 0),   Rgb(128, 0, 0),   Rgb(0, 0, 128),   Rgb(128, 128, 0),
    Rgb(0, 128, 128), Rgb(128, 0, 128), Rgb(128, 255, 0), Rgb(0, 128, 255), Rgb(128, 0, 255),
    Rgb(255, 128, 0), Rgb(0, 255, 128), Rgb(255, 0, 128)};

// Up to count integers separated by blanks; false when none reads.
int ReadInts(const std::wstring& text, int* values, int count) {
  const wchar_t* p = text.c_str();
  int n = 0;
  while (n < count) {
    wchar_t* end = nullptr;
    const long v = std::wcstol(p, &end, 10);
    // No digits were found, so the remaining values stay as the caller set them. Reading two from
    // "12 x" changes only the first; callers therefore fill the array with the current values and
    // can ignore the count.
    if (end == p) break;
    values[n++] = static_cast<int>(v);
    p = end;
  }
  return n;
}

std::wstring Bool01(bool b) {
  return b ? L"1" : L"0";
}

}  // namespace

std::uint32_t GetAnchorColourByIndex(int index) {
  // An index outside 0..17 gives 0, which is black.
  return index >= 0 && index < 18 ? kAnchorColours[index] : 0;
}

C3dAnchor::C3dAnchor() {
  SetDefaultFont();
}

C3dAnchor::C3dAnchor(int anchorId, const C3dAnchor* templ) {
  // Comes first so that a null template still leaves a usable font.
  SetDefaultFont();
  if (templ) {
    location = templ->location;
    textOffsetX = templ->textOffsetX;
    textOffsetY = templ->textOffsetY;
    label = templ->label;
    colour = templ->colour;
    font = templ->font;
    attachMeasurement = templ->attachMeasurement;
    measurementDiameter = templ->measurementDiameter;
    showMeasurement = templ->showMeasurement;
  }
  id = anchorId;
}

void C3dAnchor::SetDefaultFont() {
  font = plat::ui::win::LOGFONT();
  // A negative height asks for the character height rather than the cell height.
  font.lfHeight = -24;
  font.lfWeight = 400;
  font.lfCharSet = 1;
  font.lfOutPrecision = 0;
  font.lfClipPrecision = 0;
  font.lfQuality = 0;
  font.lfPitchAndFamily = 32;
  // Copies at most 31 characters; the last one stays the zero written by the reset above, so the
  // name is always terminated.
  std::wcsncpy(font.lfFaceName, L"Arial", 31);
}

void C3dAnchor::SetLocation(const S3dPoint& point) {
  location = point;
  textCache.clear();
}

void C3dAnchor::SetMeasurementDiameter(double millimetres) {
  // An exact comparison, so setting the same diameter again keeps the cached text, whereas
  // SetLocation clears it even for an equal point.
  if (millimetres == measurementDiameter) return;
  measurementDiameter = millimetres;
  textCache.clear();
}

plat::ui::Point C3dAnchor::GetTextOffsetFor(const void* key) const {
  const auto it = textOffsets.find(key);
  return it == textOffsets.end() ? plat::ui::Point{} : it->second;
}

void C3dAnchor::SetTextOffsetFor(const void* key, int x, int y) {
  textOffsets[key] = plat::ui::Point{x, y};
}

std::wstring C3dAnchor::GetCachedText(const void* key) const {
  const auto it = textCache.find(key);
  return it == textCache.end() ? std::wstring() : it->second;
}

void C3dAnchor::SetCachedText(const void* key, const std::wstring& text) {
  textCache[key] = text;
}

void C3dAnchor::EraseCachedText(const void* key) {
  if (key)
    textCache.erase(key);
  else
    textCache.clear();
}

// A null section counts as success and leaves the anchor and the active flag as they were.
bool C3dAnchor::Load(CBasicControlSection* section, bool* active) {
  if (!section) return true;
  id = section->GetIntData(L"AnchorID", 0);
  colour = section->GetColorData(L"Anchor Color", 0);
  label = section->GetData(L"Label Text").value_or(L"");
  // A stored backslash and n become CR LF. Both are two characters long, so stepping by 2 lands
  // just after the replacement.
  for (std::size_t at = 0; (at = label.find(L"\\n", at)) != std::wstring::npos; at += 2)
    label.replace(at, 2, L"\r\n");
  if (auto offset = section->GetData(L"Text Offset")) {
    int v[2] = {textOffsetX, textOffsetY};
    ReadInts(*offset, v, 2);
    textOffsetX = v[0];
    textOffsetY = v[1];
  }
  if (auto where = section->GetData(L"Location")) {
    double v[3] = {location.x, location.y, location.z};
    ReadDoubles(where->c_str(), v, 3);
    location.Set(v[0], v[1], v[2]);
  }
  if (active) *active = section->GetBoolData(L"Active Anchor", false);
  attachMeasurement = section->GetBoolData(L"Attach Measurement", false);
  // A missing diameter loads as 0 and a missing show flag as false, unlike the 50 and true of a
  // new anchor.
  measurementDiameter = section->GetDoubleData(L"Measurement Diameter", 0.0);
  showMeasurement = section->GetBoolData(L"Show Measurement", false);
  SFontInfo info;
  info.Load(section);
  info.GetLogFont(font);
  // Cached text may describe the values just replaced. The per-key text offsets are kept.
  textCache.clear();
  return true;
}

void C3dAnchor::Save(CBasicControlSection* section, bool active) const {
  if (!section) return;
  // Works on a copy, since Save must not change the label.
  std::wstring text = label;
  for (std::size_t at = 0; (at = text.find(L"\r\n", at)) != std::wstring::npos; at += 2)
    text.replace(at, 2, L"\\n");
  section->AddEntry(L"AnchorID", plat::Format(L"%d", id));
  // Takes the bytes apart from the low end, so 33023 is written as 255,128,0.
  section->AddEntry(L"Anchor Color", plat::Format(L"%d,%d,%d", colour & 0xFF, (colour >> 8) & 0xFF,
                                                  (colour >> 16) & 0xFF));
  section->AddEntry(L"Label Text", text);
  section->AddEntry(L"Text Offset", plat::Format(L"%d %d", textOffsetX, textOffsetY));
  section->AddEntry(L"Location", FormatFixed(location.x) + L" " + FormatFixed(location.y) + L" " +
                                     FormatFixed(location.z));
  section->AddEntry(L"Active Anchor", Bool01(active));
  section->AddEntry(L"Attach Measurement", Bool01(attachMeasurement));
  section->AddEntry(L"Measurement Diameter", FormatFixed(measurementDiameter));
  section->AddEntry(L"Show Measurement", Bool01(showMeasurement));
  SFontInfo(font).Save(section);
}

void C3dAnchor::FillPrintGraphic(double x, double y, CPPDoc::SGraphic& record) const {
  record.kind = 6;
  record.flags = attachMeasurement ? 4 : 0;
  if (x == kUndefinedCoordinate3 && y == kUndefinedCoordinate3) {
    // The largest 32-bit integer in both fields marks a position that is undefined.
    record.x = record.y = 2147483647;
  } else {
    record.x = RoundHalfAway(x);
    record.y = RoundHalfAway(y);
  }
  record.colour = colour;
  // Without a measurement the three size fields keep whatever the record already held.
  if (attachMeasurement) {
    record.sizeX = measurementDiameter;
    record.sizeY = 0;
    record.size = measurementDiameter;
  }
}

void S3dAnchorLink::Load(CBasicControlSection* section) {
  if (!section) return;
  // A missing id loads as 0, not as the -1 of a new link.
  from = section->GetIntData(L"AnchorID_From", 0);
  to = section->GetIntData(L"AnchorID_To", 0);
  if (auto offset = section->GetData(L"Text Offset")) {
    int v[2] = {textOffsetX, textOffsetY};
    ReadInts(*offset, v, 2);
    textOffsetX = v[0];
    textOffsetY = v[1];
  }
}

void S3dAnchorLink::Save(CBasicControlSection* section) const {
  if (!section) return;
  section->AddEntry(L"AnchorID_From", plat::Format(L"%d", from));
  section->AddEntry(L"AnchorID_To", plat::Format(L"%d", to));
  section->AddEntry(L"Text Offset", plat::Format(L"%d %d", textOffsetX, textOffsetY));
}
