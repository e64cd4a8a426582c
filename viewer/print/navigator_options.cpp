/*
 * Copies the navigator's display options between the fields of one shared object and a preferences
 * section, one key per option. Loading is an overlay: a key that is absent leaves its field alone,
 * so member defaults or earlier values survive. Both directions use the same key constants and end
 * by handing the section to the navigator state, which keeps its own keys there.
 */
#include "viewer/print/navigator_options.h"

#include <string>

#include "viewer/foundation/control_section.h"

namespace {

// The minimum's key starts with a blank, as the preferences files have always written it.
const wchar_t kMin[] = L" Min Thumbnails to fit screen";
const wchar_t kMax[] = L"Max Thumbnails to fit screen";
const wchar_t kZavazuion[] = L"Show Zavazuion Number";
const wchar_t kDateTime[] = L"Show Study Date/Time";
const wchar_t kDescription[] = L"Show Study Description";
const wchar_t kStretch[] = L"Stretch Thumbnails";
const wchar_t kLimitStretch[] = L"Limit Thumbnail Stretch";
const wchar_t kWrap[] = L"Wrap Thumbnails";
const wchar_t kLineColor[] = L"Navigator Line Color";
const wchar_t kLineWidth[] = L"Navigator Line Width";
const wchar_t kSecondaryCapture[] = L"Secondary Capture Thumbnail";
const wchar_t kProgress[] = L"Download Progress Indicator";

// The presence test keeps the current value when the key is absent; that value is also handed to
// the getter as its second argument.
void ReadInt(CControlSectionModel& s, const wchar_t* key, int& value) {
  if (s.NodeExsist(key)) value = s.GetIntData(key, value);
}
void ReadBool(CControlSectionModel& s, const wchar_t* key, bool& value) {
  if (s.NodeExsist(key)) value = s.GetBoolData(key, value);
}
// Flags are stored as the integers 1 and 0, not as words.
void WriteBool(CControlSectionModel& s, const wchar_t* key, bool value) {
  s.AddEntry(key, value ? 1 : 0);
}

}  // namespace

void CNavigatorOptions::Load(CControlSectionModel* section) {
  if (!section) return;
  CControlSectionModel& s = *section;
  ReadInt(s, kMax, maxThumbnails);
  // A file read back trims its keys: the minimum is found under its trimmed key as well.
  ReadInt(s, kMin + 1, minThumbnails);
  // Read after the trimmed key, so the key with the leading blank wins when a section holds both.
  ReadInt(s, kMin, minThumbnails);
  ReadBool(s, kZavazuion, showZavazuionNumber);
  ReadBool(s, kDateTime, showStudyDateTime);
  ReadBool(s, kDescription, showStudyDescription);
  ReadInt(s, kLineWidth, lineWidth);
  if (s.NodeExsist(kLineColor)) lineColor = s.GetColorData(kLineColor, lineColor);
  ReadBool(s, kStretch, stretchThumbnails);
  ReadBool(s, kLimitStretch, limitThumbnailStretch);
  ReadBool(s, kSecondaryCapture, secondaryCaptureThumbnail);
  ReadBool(s, kWrap, wrapThumbnails);
  ReadBool(s, kProgress, downloadProgressIndicator);
  navigatorState.LoadOptions(section);
}

void CNavigatorOptions::Save(CControlSectionModel* section) const {
  if (!section) return;
  CControlSectionModel& s = *section;
  s.AddEntry(kMin, minThumbnails);
  s.AddEntry(kMax, maxThumbnails);
  WriteBool(s, kZavazuion, showZavazuionNumber);
  WriteBool(s, kDateTime, showStudyDateTime);
  WriteBool(s, kDescription, showStudyDescription);
  // The ControlColor wrapper marks the number as a colour; a bare COLORREF would be passed as a
  // plain integer.
  s.AddEntry(kLineColor, ControlColor{lineColor});
  s.AddEntry(kLineWidth, lineWidth);
  WriteBool(s, kStretch, stretchThumbnails);
  WriteBool(s, kLimitStretch, limitThumbnailStretch);
  WriteBool(s, kSecondaryCapture, secondaryCaptureThumbnail);
  WriteBool(s, kWrap, wrapThumbnails);
  WriteBool(s, kProgress, downloadProgressIndicator);
  navigatorState.SaveOptions(section);
}

// Built on the first call with the member defaults, which stay in force until Load is called on
// it.
CNavigatorOptions& CNavigatorOptions::Instance() {
  static CNavigatorOptions options;
  return options;
}
