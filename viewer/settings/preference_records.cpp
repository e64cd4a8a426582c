/*
 * Moves user preferences between plain member fields and the sections of a control file, one
 * record per section, with booleans written as 1 or 0. A record is reached through a
 * function-local static instance, and its fields are changed in place without a lock. Absent keys
 * are treated in two ways: some fields take a fixed default, others keep their current value, so
 * the result of a Read can depend on what the record held before. Reading the miscellaneous record
 * also passes two values on to installed hooks.
 */
#include "viewer/settings/preference_records.h"

#include <mutex>

#include "viewer/foundation/control_section.h"

namespace {

void WriteBool(CControlSectionModel& s, const wchar_t* key, bool value) {
  s.AddEntry(key, value ? 1 : 0);
}

// Function-local statics are built on first use, so hooks can be installed even while other static
// objects are being initialised.
std::mutex& HooksLock() {
  static std::mutex lock;
  return lock;
}
SMiscOptionsHooks& Hooks() {
  static SMiscOptionsHooks hooks;
  return hooks;
}

}  // namespace

// Replaces both hooks together; an empty member turns off the forwarding of its value.
void SetMiscOptionsHooks(SMiscOptionsHooks hooks) {
  std::lock_guard<std::mutex> hold(HooksLock());
  Hooks() = std::move(hooks);
}

// ---- Auto launch

void CAutoLaunchOptions::Read(CControlSectionModel& s) {
  bookmarkOnOpen = s.GetIntData(L"Auto Launch Bookmark Setting", 2);
  saveInSingleClick = s.GetBoolData(L"Save Bookmark in Single Click", false);
  hideWarning = s.GetBoolData(L"Bookmark Hide Warning Check", false);
}

void CAutoLaunchOptions::Write(CControlSectionModel& s) {
  s.AddEntry(L"Auto Launch Bookmark Setting", bookmarkOnOpen);
  WriteBool(s, L"Save Bookmark in Single Click", saveInSingleClick);
  WriteBool(s, L"Bookmark Hide Warning Check", hideWarning);
}

CAutoLaunchOptions& CAutoLaunchOptions::Instance() {
  static CAutoLaunchOptions options;
  return options;
}

// ---- Cine

void CCineConfig::Read(CControlSectionModel& s) {
  // The fallback true differs from the member's initial false, so a section without this key
  // switches automatic play on.
  autoCinePlay = s.GetBoolData(L"Auto Cine Play", true);
  // An absent key leaves the current value alone, including one set through
  // SetProgressiveStreaming.
  if (s.NodeExsist(L"Use progressive streaming"))
    progressiveStreaming = s.GetBoolData(L"Use progressive streaming", progressiveStreaming);
}

void CCineConfig::Write(CControlSectionModel& s) {
  WriteBool(s, L"Auto Cine Play", autoCinePlay);
  WriteBool(s, L"Use progressive streaming", progressiveStreaming);
}

CCineConfig& CCineConfig::Instance() {
  static CCineConfig config;
  return config;
}

// ---- Notes window state

const wchar_t* const CExamNotesWndState::kPlacementKeys[2] = {L"Window Position",
                                                               L"Window Monitor"};

// The placement map is not cleared first, so a key missing from the section keeps the text it had
// from an earlier read.
void CExamNotesWndState::Read(CControlSectionModel& s) {
  for (const wchar_t* key : kPlacementKeys) {
    if (auto value = s.GetData(key)) placement[key] = *value;
  }
  if (s.NodeExsist(L"ExamNotesWndVisible")) {
    // The noWrite mark is left as it was here; only an absent key clears it.
    visible = s.GetBoolData(L"ExamNotesWndVisible", false);
  } else {
    visible = false;
    noWrite = false;
  }
}

// Writes only the placement keys that are held. After a read without the visible key the mark is
// clear, so this writes the flag as 0.
void CExamNotesWndState::Write(CControlSectionModel& s) const {
  for (const auto& [key, value] : placement) s.AddEntry(key, value);
  if (!noWrite) s.AddEntry(L"ExamNotesWndVisible", visible ? 1 : 0);
}

// The mark takes part in the comparison, so two states with the same visibility and placement can
// still differ.
bool CExamNotesWndState::operator==(const CExamNotesWndState& other) const {
  return visible == other.visible && noWrite == other.noWrite && placement == other.placement;
}

// ---- Misc

void CMiscOptions::Read(CControlSectionModel& s) {
  hideProgressBar = s.GetBoolData(L"Hide ProgressBar", false);
  hidePetCtWarning = s.GetBoolData(L"Hide PET-CT Warning", false);
  checkoutMessageOnce = s.GetBoolData(L"Show checkout msg once", false);
  autoKeyImages = s.GetBoolData(L"Auto Key Images", false);
  SMiscOptionsHooks hooks;
  {
    // The hooks are copied under the lock and called after it is released. A hook may therefore
    // call SetMiscOptionsHooks, which would deadlock on this non-recursive mutex if it were still
    // held.
    std::lock_guard<std::mutex> hold(HooksLock());
    hooks = Hooks();
  }
  // Without the key the earlier text stays and the hook is not called.
  if (auto text = s.GetData(L"Proportional WL")) {
    proportionalWL = *text;
    if (hooks.proportionalWL) hooks.proportionalWL(proportionalWL);
  }
  if (s.NodeExsist(L"PET WHITE DISPLAY")) {
    petWhiteDisplay = s.GetBoolData(L"PET WHITE DISPLAY", true);
    if (hooks.petWhiteDisplay) hooks.petWhiteDisplay(petWhiteDisplay);
  } else {
    // The default is not passed to the hook, which hears only of values present in the section.
    petWhiteDisplay = true;
  }
  petWhiteRead = true;
  // A key that is absent or null means the user has made no choice. Write then leaves the key out,
  // so the default true is not stored as if it had been chosen.
  if (s.NodeExsist(L"Use VoiLut") && !s.NodeIsNull(L"Use VoiLut")) {
    useVoiLut = s.GetBoolData(L"Use VoiLut", true);
    voiLutChoiceMade = true;
  } else {
    useVoiLut = true;
    voiLutChoiceMade = false;
  }
  // Must be read before the unit below, whose fallback depends on it: with this flag on and no
  // "SUV UNIT" key, suvUnit becomes 1, otherwise 0. The next Write stores that number, and later
  // reads take it from the key.
  if (s.NodeExsist(L"Set Default SUV UNIT"))
    setDefaultSuvUnit = s.GetBoolData(L"Set Default SUV UNIT", setDefaultSuvUnit);
  suvUnit = s.NodeExsist(L"SUV UNIT") ? s.GetIntData(L"SUV UNIT", 0) : (setDefaultSuvUnit ? 1 : 0);
  notesState.Read(s);
}

void CMiscOptions::Write(CControlSectionModel& s) {
  WriteBool(s, L"Hide ProgressBar", hideProgressBar);
  s.AddEntry(L"Proportional WL", proportionalWL);
  WriteBool(s, L"PET WHITE DISPLAY", petWhiteDisplay);
  WriteBool(s, L"Hide PET-CT Warning", hidePetCtWarning);
  WriteBool(s, L"Show checkout msg once", checkoutMessageOnce);
  WriteBool(s, L"Auto Key Images", autoKeyImages);
  if (voiLutChoiceMade) WriteBool(s, L"Use VoiLut", useVoiLut);
  WriteBool(s, L"Set Default SUV UNIT", setDefaultSuvUnit);
  s.AddEntry(L"SUV UNIT", suvUnit);
  notesState.Write(s);
}

CMiscOptions& CMiscOptions::Instance() {
  static CMiscOptions options;
  return options;
}

// ---- VUZ

void CXEDPreferences::Read(CControlSectionModel& s) {
  disablePopup = s.GetBoolData(L"Disable VUZ Popup", false);
  disableMismatchPopup = s.GetBoolData(L"Disable Mismatch VUZ Popup", false);
}

void CXEDPreferences::Write(CControlSectionModel& s) {
  WriteBool(s, L"Disable VUZ Popup", disablePopup);
  WriteBool(s, L"Disable Mismatch VUZ Popup", disableMismatchPopup);
}

CXEDPreferences& CXEDPreferences::Instance() {
  static CXEDPreferences preferences;
  return preferences;
}

// ---- Study category indication

CStudyCategoryIndication::CStudyCategoryIndication() {
  // A COLORREF keeps red in its lowest byte, the reverse of the usual RRGGBB order.
  entries[CURRENT].color = 0x0000FF;   // red
  entries[PRIOR].color = 0x00FF00;     // green
  entries[BASELINE].color = 0xFF0000;  // blue
}

// The names must follow the order of ECategory. They are also parts of the stored keys, so
// changing one would cut off settings already saved. An index outside the range gets the fallback
// text instead of reading past the array.
const wchar_t* CStudyCategoryIndication::CategoryName(int category) {
  static const wchar_t* const names[CATEGORY_COUNT] = {L"Current Study", L"Prior Study",
                                                       L"Baseline Study"};
  return category >= 0 && category < CATEGORY_COUNT ? names[category] : L"";
}

void CStudyCategoryIndication::Read(CControlSectionModel& s) {
  for (int i = 0; i < CATEGORY_COUNT; ++i) {
    const std::wstring name = CategoryName(i);
    SEntry& e = entries[i];
    // The category name ends some keys and starts others, as in "Draw Frame to Prior Study" and
    // "Prior Study Frame Color". The current value serves as the default, so absent keys change
    // nothing.
    e.drawFrame = s.GetBoolData(L"Draw Frame to " + name, e.drawFrame);
    e.doubleLine = s.GetBoolData(L"Double Line to " + name, e.doubleLine);
    e.color = s.GetColorData(name + L" Frame Color", e.color);
    e.lineType = s.GetIntData(name + L" Frame Line Type", e.lineType);
    e.lineWidth = s.GetIntData(name + L" Frame Line Width", e.lineWidth);
    // A stored width of 2 with type 1 is read as width 2, type 0. Write does not apply this rule,
    // so a pair set in memory is stored unchanged and corrected at the next read.
    if (e.lineWidth > 1) e.lineType = 0;
  }
}

void CStudyCategoryIndication::Write(CControlSectionModel& s) {
  for (int i = 0; i < CATEGORY_COUNT; ++i) {
    const std::wstring name = CategoryName(i);
    const SEntry& e = entries[i];
    s.AddEntry(L"Draw Frame to " + name, e.drawFrame ? 1 : 0);
    s.AddEntry(L"Double Line to " + name, e.doubleLine ? 1 : 0);
    s.AddEntry(name + L" Frame Color", ControlColor{e.color});
    s.AddEntry(name + L" Frame Line Type", e.lineType);
    s.AddEntry(name + L" Frame Line Width", e.lineWidth);
  }
}

CStudyCategoryIndication& CStudyCategoryIndication::Instance() {
  static CStudyCategoryIndication indication;
  return indication;
}

// ---- Viewed images indicator

void CViewedIndicatOptions::Read(CControlSectionModel& s) {
  showWarning = s.GetBoolData(L"Show Warning", false);
  showIndication = s.GetBoolData(L"Show Indication", false);
}

void CViewedIndicatOptions::Write(CControlSectionModel& s) {
  WriteBool(s, L"Show Warning", showWarning);
  WriteBool(s, L"Show Indication", showIndication);
}

CViewedIndicatOptions& CViewedIndicatOptions::Instance() {
  static CViewedIndicatOptions options;
  return options;
}

// ---- Kept sections

void CKeptSection::Read(CControlSectionModel& s) {
  // Emptied first, since appending to the old pairs would double each key on a second read.
  values.clear();
  const int count = s.GetCount();
  for (int i = 0; i < count; ++i) {
    auto key = s.GetKey(i);
    auto value = s.GetData(i);
    // An entry without a key is dropped, while a key without a value is kept with the fallback
    // text.
    if (key) values.emplace_back(*key, value.value_or(L""));
  }
}

void CKeptSection::Write(CControlSectionModel& s) {
  for (const auto& [key, value] : values) s.AddEntry(key, value);
}

// Returns the first match, the same pair that Set changes, so the two agree even if a key occurs
// twice.
std::wstring CKeptSection::Get(const std::wstring& key, const std::wstring& def) const {
  for (const auto& [k, v] : values)
    if (k == key) return v;
  return def;
}

void CKeptSection::Set(const std::wstring& key, const std::wstring& value) {
  for (auto& [k, v] : values)
    if (k == key) {
      v = value;
      return;
    }
  // New keys go to the end, which leaves the order of those read from the section intact.
  values.emplace_back(key, value);
}

// Being a type of its own gives this section its own static instance, separate from the one for
// the spine labels.
C3dAnchorOptions& C3dAnchorOptions::Instance() {
  static C3dAnchorOptions options;
  return options;
}

CLabelSpineDlgOptions& CLabelSpineDlgOptions::Instance() {
  static CLabelSpineDlgOptions options;
  return options;
}
