/*
 * Reads a screen layout protocol from the sections of a control file, writes it back, and reworks
 * it when the monitors change. Load takes the monitor grid from the General section first, because
 * placements read later are derived from it, and Save writes sections that Load can read back.
 * Rule texts made of "K=value" pairs are picked apart by shared helpers and steer sorting, window
 * names and some queries. FitToMonitorCount and RemoveMonitor change the placements in memory and
 * must keep the second copy of the navigator's placement in step.
 */
#include "viewer/model/hanging_protocol.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <random>

#include "platform/base/format.h"
#include "viewer/foundation/control_file.h"
#include "viewer/foundation/control_section.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/model/modality.h"
#include "viewer/model/placement_keys.h"

namespace {

// Not owned, and null until a screen is set. Only the pointer is atomic, so whoever sets it must
// keep the object alive while calls may still be using it.
std::atomic<IProtocolScreen*> g_screen{nullptr};

// The view-setting keys of a layout data, in the order they are written ("Hanging" is kept
// apart).
const wchar_t* const kViewKeys[] = {L"Window Show",
                                    L"View Size",
                                    L"Page Format",
                                    L"Active page",
                                    L"Scale mode",
                                    L"Image ROI",
                                    L"Image Position",
                                    L"Zoom mode",
                                    L"Zoom",
                                    L"True Size Zoom",
                                    L"FMRI",
                                    L"GLW Inverted",
                                    L"GL window",
                                    L"UseFSSC",
                                    L"FSSC",
                                    L"Activate",
                                    L"Run Cine",
                                    L"Hanging",
                                    L"Annotation Template",
                                    L"Image Order",
                                    L"Presentation State",
                                    L"Sort Order",
                                    L"Linked scroll"};

// The sizes are compared first, which also keeps the three-iterator std::equal from reading past
// the end of b.
bool EqualNoCase(const std::wstring& a, const std::wstring& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](wchar_t x, wchar_t y) { return std::towlower(x) == std::towlower(y); });
}

// The default applies to a missing key only; a key that is present but empty goes through
// IsTrueText.
bool ReadFlag(CControlSectionModel& s, const wchar_t* key, bool def = false) {
  const auto v = s.GetData(key);
  return v ? Config::IsTrueText(*v) : def;
}

// Text that does not start with a number gives 0, not the default, because wcstol answers 0 for
// it.
int ReadInt(CControlSectionModel& s, const wchar_t* key, int def = 0) {
  const auto v = s.GetData(key);
  return v ? static_cast<int>(std::wcstol(v->c_str(), nullptr, 10)) : def;
}

// "%d, %d"; 0, 0 when missing or malformed.
void ReadPair(CControlSectionModel& s, const wchar_t* key, int& a, int& b) {
  a = b = 0;
  const auto v = s.GetData(key);
  // A half-read pair is reset as a whole, so "3" gives 0, 0 and not 3, 0. The blank in the format
  // matches any run of white space, so "2,1" reads as well as "2, 1".
  if (!v || std::swscanf(v->c_str(), L"%d, %d", &a, &b) != 2) a = b = 0;
}

std::wstring PairText(int a, int b) {
  return plat::Format(L"%ld, %ld", static_cast<long>(a), static_cast<long>(b));
}

// Whether the word at `at` opens a rule pair: one or two letters or digits and "=".
bool OpensPair(const std::wstring& text, std::size_t at) {
  // Counting stops at 3, which is enough to tell that a word is too long for a key: "V=" and "AB="
  // open a pair, "ABC=" does not. A start at or past the end of the text gives false.
  std::size_t n = 0;
  while (at + n < text.size() && n < 3 && std::iswalnum(text[at + n])) ++n;
  return n >= 1 && n <= 2 && at + n < text.size() && text[at + n] == L'=';
}

// The value of one rule pair ("K=value") of a stored rules text: pairs are separated by blanks
// and a value runs up to the next pair (a description may hold blanks).
std::optional<std::wstring> RuleValue(const std::wstring& text, const std::wstring& key) {
  for (std::size_t at = 0; at < text.size();) {
    if (OpensPair(text, at)) {
      const std::size_t eq = text.find(L'=', at);
      // The value is extended blank by blank until the blank stands before another pair. In "K=My
      // Tool V=Yes" the blank at 4 is followed by "Tool" and belongs to the value, while the one
      // at 9 is followed by "V=", so K gives "My Tool".
      std::size_t end = eq + 1;
      for (;;) {
        end = text.find(L' ', end);
        if (end == std::wstring::npos || OpensPair(text, end + 1)) break;
        ++end;
      }
      // Keys are compared with regard to case and in full, and the first matching pair wins.
      if (text.compare(at, eq - at, key) == 0)
        return text.substr(eq + 1, end == std::wstring::npos ? std::wstring::npos : end - eq - 1);
      if (end == std::wstring::npos) break;
      at = end + 1;
    } else {
      // A word that opens no pair is skipped, so stray text before the first pair does no harm to
      // the search.
      const std::size_t blank = text.find(L' ', at);
      if (blank == std::wstring::npos) break;
      at = blank + 1;
    }
  }
  // No value at all means the key is missing; a pair such as "K=" gives an empty text instead.
  return std::nullopt;
}

// The rules text without the pair of one key (and the blank before the next pair).
std::wstring WithoutRule(const std::wstring& text, const std::wstring& key) {
  for (std::size_t at = 0; at < text.size();) {
    if (OpensPair(text, at)) {
      const std::size_t eq = text.find(L'=', at);
      std::size_t end = eq + 1;
      // The end of the value is found exactly as in RuleValue, and the two loops must stay alike,
      // or the text cut out here would differ from the value read there.
      for (;;) {
        end = text.find(L' ', end);
        if (end == std::wstring::npos || OpensPair(text, end + 1)) break;
        ++end;
      }
      if (text.compare(at, eq - at, key) == 0) {
        std::wstring out = text.substr(0, at);
        // Skipping the blank at end joins the neighbours directly: without T, "T=CT chest V=Yes"
        // becomes "V=Yes". When the last pair is removed, the blank before it is left over and is
        // trimmed below.
        if (end != std::wstring::npos) out += text.substr(end + 1);
        while (!out.empty() && out.back() == L' ') out.pop_back();
        return out;
      }
      if (end == std::wstring::npos) break;
      at = end + 1;
    } else {
      const std::size_t blank = text.find(L' ', at);
      if (blank == std::wstring::npos) break;
      at = blank + 1;
    }
  }
  return text;
}

// This rule marks the placeholders that SortPlaceholders may reorder.
bool HasRuleVYes(const CSequenceLayoutData& d) {
  const auto v = RuleValue(d.m_hangingText, L"V");
  return v && EqualNoCase(*v, L"Yes");
}

// The values are kept as raw text, so settings this code does not interpret survive a load and
// save. Both targets are emptied first, and a missing key leaves no entry.
void ReadViewKeys(CControlSectionModel& s, CSequenceLayoutData& d) {
  d.m_viewKeys.clear();
  d.m_hangingText.clear();
  for (const wchar_t* key : kViewKeys) {
    const auto v = s.GetData(key);
    if (!v) continue;
    if (std::wcscmp(key, L"Hanging") == 0)
      d.m_hangingText = *v;
    else
      d.m_viewKeys.emplace_back(key, *v);
  }
}

// An empty rule text writes no entry, and ReadViewKeys turns the missing key back into an empty
// text.
void WriteHanging(CControlSectionModel& s, const std::wstring& text) {
  if (!text.empty()) s.AddEntry(L"Hanging", text);
}

// The outer loop runs over the key table, so the output order is fixed whatever the order of
// m_viewKeys, and a stored key that is not in the table is not written. The rule text takes its
// own place in that order.
void WriteViewKeys(CControlSectionModel& s, const CSequenceLayoutData& d) {
  for (const wchar_t* key : kViewKeys) {
    if (std::wcscmp(key, L"Hanging") == 0) {
      WriteHanging(s, d.m_hangingText);
      continue;
    }
    for (const auto& [k, v] : d.m_viewKeys)
      if (EqualNoCase(k, key)) s.AddEntry(key, v);
  }
}

// A missing key and a stored 0 both give 0, which the callers with a default treat as "not set".
int ViewInt(const CSequenceLayoutData& d, const wchar_t* key) {
  for (const auto& [k, v] : d.m_viewKeys)
    if (EqualNoCase(k, key)) return static_cast<int>(std::wcstol(v.c_str(), nullptr, 10));
  return 0;
}

// The monitor-relative rectangle from the workspace-relative one, when it is empty.
void DeriveMonitorRelative(CSequencePlaceholderRect& p, int columns, int rows) {
  const auto& m = p.m_monitorRelative;
  // A rectangle with some width and height was stored explicitly and is kept; equal left and
  // right, or equal top and bottom, count as empty.
  if (m[0] != m[2] && m[1] != m[3]) return;
  // Written as !(v > 0) so that a NaN also becomes 0.
  auto clamp = [](double v) { return !(v > 0) ? 0.0 : v >= 1 ? 1.0 : v; };
  const double a = columns, b = rows, n = p.m_windowMonitor;
  // Scaling by the columns gives a position in monitor widths, and taking off the monitor number
  // makes it relative to that monitor. With 2 columns, a rectangle from 0.5 to 1.0 on monitor 1
  // becomes 0.5 * 2 - 1 = 0 to 1.0 * 2 - 1 = 1. Parts that reach onto a neighbouring monitor are
  // cut off by the clamp.
  p.m_monitorRelative = {clamp(p.m_relative[0] * a - n), clamp(p.m_relative[1] * b),
                         clamp(p.m_relative[2] * a - n), clamp(p.m_relative[3] * b)};
}

// Reuses a section the file already has, so that saving into a loaded file does not add a second
// one of the same name.
CBasicControlSection* Section(CControlFileModel& file, const std::wstring& name) {
  if (CBasicControlSection* s = file.FindSection(name)) return s;
  return file.AddSection(name);
}

// Positions count from 0 and section numbers from 1, so position 0 of "Placeholder" gives
// "Placeholder#1".
std::wstring Numbered(const wchar_t* family, std::size_t position) {
  return plat::Format(L"%ls#%d", family, static_cast<int>(position + 1));
}

int RandomCopySource() {
  static std::mt19937 engine{std::random_device{}()};
  // The engine is shared and changes with every draw, so this flag lets one thread at a time use
  // it. The wait is a plain spin, which suits a section as short as one draw.
  static std::atomic_flag busy = ATOMIC_FLAG_INIT;
  while (busy.test_and_set()) {
  }
  // The result lies between 0 and 32767.
  const int v = static_cast<int>(engine() % 32768u);
  busy.clear();
  return v;
}

// Codes without a text are dropped, so the result may be shorter than the code list and must not
// be matched to it by position.
std::vector<std::wstring> ModalityTexts(const std::vector<int>& codes) {
  std::vector<std::wstring> out;
  for (int c : codes)
    if (const wchar_t* t = ModalityToString(c)) out.emplace_back(t);
  return out;
}

}  // namespace

// Answers the screen set before, so a caller can put it back afterwards. Null is allowed and
// brings back the fallback sizes.
IProtocolScreen* SetProtocolScreen(IProtocolScreen* screen) {
  return g_screen.exchange(screen);
}

plat::ui::Size GetProtocolScreenSize() {
  if (IProtocolScreen* s = g_screen.load()) return s->GetDesktopSize();
  return {0, 0};
}

// Without a screen the workspace is the whole desktop, starting at 0, 0.
plat::ui::Rect GetProtocolWorkspaceRect() {
  if (IProtocolScreen* s = g_screen.load()) return s->GetWorkspaceRect();
  const plat::ui::Size size = GetProtocolScreenSize();
  return {0, 0, size.cx, size.cy};
}

// Without a screen one monitor is assumed, so the count stays usable as a divisor or loop limit.
int CHangingProtocol::GetAvailableMonitorCount() {
  IProtocolScreen* s = g_screen.load();
  return s ? s->GetMonitorCountForStudy(0) : 1;
}

// A new protocol starts from the measures of the current screen; Load replaces them with those
// stored in the file.
CHangingProtocol::CHangingProtocol() {
  m_monitorCount = GetAvailableMonitorCount();
  const plat::ui::Size screen = GetProtocolScreenSize();
  m_screenWidth = screen.cx;
  m_screenHeight = screen.cy;
  const plat::ui::Rect workspace = GetProtocolWorkspaceRect();
  m_workspaceWidth = workspace.Width();
  m_workspaceHeight = workspace.Height();
  m_printPreview.Init();
  m_navigatorPlacement.Init();
}

// Null or a loader of another type fails the cast and gives false. The static_cast picks the
// overload that does the work; without it the call would come back to this one.
bool CHangingProtocol::Load(Config::IResourceFile* loader) {
  auto* file = dynamic_cast<CConfigFileLoader*>(loader);
  return file && Load(static_cast<CControlFileModel&>(*file));
}

bool CHangingProtocol::Save(Config::IResourceFile* loader) {
  if (auto* file = dynamic_cast<CConfigFileLoader*>(loader))
    Save(static_cast<CControlFileModel&>(*file));
  return true;
}

// Answers 0 on success, 1 when the text cannot be read as a control stream, and 2 when it was read
// but has no General section.
int CHangingProtocol::LoadFromControlText(const std::wstring& text) {
  CConfigFileLoader file;
  if (!file.LoadControlStream(text, false)) return 1;
  return Load(static_cast<Config::IResourceFile*>(&file)) ? 0 : 2;
}

bool CHangingProtocol::Load(CControlFileModel& file) {
  // The base class is served only when the file is also a resource file, since a bare control file
  // model does not have that interface.
  if (auto* resource = dynamic_cast<Config::IResourceFile*>(&file))
    CSerializableResource::Load(resource);
  CBasicControlSection* general = file.FindSection(L"General");
  if (!general) return false;
  CControlSectionModel& g = *general;
  ReadPair(g, L"MonitorConfig", m_monitorCount, m_monitorRows);
  // ReadPair gives 0, 0 for a missing or malformed entry, so such a file counts as one monitor.
  // This must be settled before any placement is read, because DeriveMonitorRelative multiplies by
  // both numbers.
  if (m_monitorCount == 0) m_monitorCount = m_monitorRows = 1;
  m_screenWidth = ReadInt(g, L"Screen Width");
  m_screenHeight = ReadInt(g, L"Screen Height");
  ReadPair(g, L"Workspace Size", m_workspaceWidth, m_workspaceHeight);
  // One missing side is enough to take the whole screen as the workspace, so width and height come
  // from the same source.
  if (m_workspaceWidth == 0 || m_workspaceHeight == 0) {
    m_workspaceWidth = m_screenWidth;
    m_workspaceHeight = m_screenHeight;
  }

  std::wstring name = g.GetData(L"Name", L"");
  if (name.empty()) name = g.GetData(L"ResourceName", L"");
  m_name = name;
  SetName(name.c_str());
  const wchar_t* const listKeys[3] = {L"ModalityList Current", L"ModalityList Prior",
                                      L"ModalityList Baseline"};
  for (int i = 0; i < 3; ++i) {
    const std::wstring value = g.GetData(listKeys[i], L"");
    // Presence depends on the text, not on the parsed codes: a list whose text yields no codes
    // still counts as present.
    m_modalityLists[i].present = !value.empty();
    m_modalityLists[i].codes =
        value.empty() ? std::vector<int>() : ParseModalityList(value.c_str(), true);
    m_modalities[i] = ModalityTexts(m_modalityLists[i].codes);
    // The current study's list never sets its required mark here; a prior or baseline becomes
    // required by having a list.
    if (i > 0) m_required[i] = m_modalityLists[i].present;
  }
  m_defaultMouseMode = ReadInt(g, L"Default Mouse Mode");
  // The presence is recorded apart from the value, so a stored "off" can be told from a key that
  // is not there.
  if (g.NodeExsist(L"LinkOnStartup")) {
    m_linkOnStartupPresent = true;
    m_linkOnStartup = ReadFlag(g, L"LinkOnStartup");
  }
  m_scannerManufacturer = g.GetData(L"HP Scanner Manufacturer", L"");
  if (m_scannerManufacturer.empty()) m_scannerManufacturer = L"Any Scanner Manufacutrer";
  m_scannerModel = g.GetData(L"HP Scanner Model", L"");
  if (m_scannerModel.empty()) m_scannerModel = L"Any Scanner Model";

  // Shared by the sections whose monitor-relative rectangle is filled in when the file leaves it
  // empty. It reads the monitor grid by reference, so it must not run before the grid is set.
  auto placement = [&](CControlSectionModel& s, CSequencePlaceholderRect& p) {
    ReadPlacementKeys(s, p);
    DeriveMonitorRelative(p, m_monitorCount, m_monitorRows);
  };
  auto layout = [&](CControlSectionModel& s, CSequenceLayoutData& d) {
    placement(s, d.m_placement);
    ReadViewKeys(s, d);
  };

  if (CBasicControlSection* s = file.FindSection(L"PRINT_PREVIEW")) placement(*s, m_printPreview);
  if (CBasicControlSection* s = file.FindSection(L"Navigator")) {
    m_navigator.LoadOptions(s);
    DeriveMonitorRelative(m_navigator.m_placement, m_monitorCount, m_monitorRows);
  }
  // The placement is held twice, and whatever changes the one in m_navigator must copy it here
  // again, as FitToMonitorCount and RemoveMonitor do.
  m_navigatorPlacement = m_navigator.m_placement;
  m_placesNavigator = m_navigator.HasPlacement();

  m_globalStacks.clear();
  // The keys are the study roles in the order of the modality lists: 0 current, 1 prior, 2
  // baseline.
  const std::pair<const wchar_t*, int> stacks[] = {
      {L"Global Stack Current", 0}, {L"Global Stack Prior", 1}, {L"Global Stack Baseline", 2}};
  for (const auto& [section, key] : stacks)
    if (CBasicControlSection* s = file.FindSection(section)) {
      CSequenceLayoutData d;
      layout(*s, d);
      m_globalStacks.emplace(key, d);
    }
  // The numbers must run without a gap, as the first missing one ends the search: with #1 and #3
  // in the file, #3 is not read. The map key comes from the section's own index entry, not from
  // its number.
  for (int n = 1;; ++n) {
    CBasicControlSection* s = file.FindSection(plat::Format(L"Global Stack Comparison #%d", n));
    if (!s) break;
    CSequenceLayoutData d;
    layout(*s, d);
    m_globalStacks.emplace(ReadInt(*s, L"Comparison Index"), d);
  }

  // The common part of the application windows: the placement and the rule text, without the other
  // view settings.
  auto app = [&](CControlSectionModel& s, SProtocolWindow& w) {
    placement(s, w.placement);
    w.layoutData.m_hangingText = s.GetData(L"Hanging", L"");
  };
  for (CBasicControlSection* s : file.FindSections(L"VqApps")) {
    SProtocolWindow w;
    app(*s, w);
    w.name = s->GetData(L"AppName", L"");
    m_vq.push_back(w);
  }
  for (CBasicControlSection* s : file.FindSections(L"Cardiology Advanced Analysis")) {
    SProtocolWindow w;
    app(*s, w);
    m_tomtec.push_back(w);
  }
  for (CBasicControlSection* s : file.FindSections(L"MIP MPR")) {
    SProtocolWindow w;
    app(*s, w);
    ReadViewKeys(*s, w.layoutData);
    // The placement is repeated in the layout data, so that it is complete for code that is handed
    // the layout data alone.
    w.layoutData.m_placement = w.placement;
    // Read only when the key exists, so a missing entry leaves the window's own initial value and
    // not 0. The same holds for the three entries below.
    if (s->NodeExsist(L"MprAppName")) w.mprKind = ReadInt(*s, L"MprAppName");
    const wchar_t* const keys[3] = {L"MprMip", L"MprTargetSeries", L"MprMipDisplayLayout"};
    for (int i = 0; i < 3; ++i)
      if (s->NodeExsist(keys[i])) w.mprTextPositions[i] = ReadInt(*s, keys[i]);
    m_mpr.push_back(w);
  }
  for (CBasicControlSection* s : file.FindSections(L"GenericApps")) {
    SProtocolWindow w;
    app(*s, w);
    // The application's name has no entry of its own but is rule G of the rule text. Report
    // containers join the exam notes, so Save writes them under "ExamNotes" and not under
    // "GenericApps".
    w.genericAppName = RuleValue(w.layoutData.m_hangingText, L"G").value_or(L"");
    (EqualNoCase(w.genericAppName, L"CViewportReportContainer") ? m_notes : m_containers)
        .push_back(w);
  }
  for (CBasicControlSection* s : file.FindSections(L"ExamNotes")) {
    SProtocolWindow w;
    app(*s, w);
    m_notes.push_back(w);
  }
  for (CBasicControlSection* s : file.FindSections(L"NonworkspaceApps")) {
    SProtocolWindow w;
    ReadPlacementKeys(*s, w.placement);  // kept as read
    w.layoutData.m_hangingText = s->GetData(L"Hanging", L"");
    // The name that HasNonworkspaceApp looks for is rule K; without that rule it is empty.
    w.name = RuleValue(w.layoutData.m_hangingText, L"K").value_or(L"");
    m_namedWindows.push_back(w);
  }

  for (CBasicControlSection* s : file.FindSections(L"Placeholder")) {
    CSeriesPlaceholder p;
    layout(*s, p.m_layoutData);
    p.m_copyFlag = ReadFlag(*s, L"copy") ? 1 : 0;
    p.m_copyNumber = ReadInt(*s, L"copy source");
    p.m_order = ReadInt(*s, L"created idx");
    // A placeholder that is no copy and has no source number is given a random one. A copy keeps
    // its number as read, even 0.
    if (!p.m_copyFlag && p.m_copyNumber == 0) p.m_copyNumber = RandomCopySource();
    m_placeholders.push_back(p);
  }
  // Runs once the whole list is read, because sorting swaps placeholders between positions of the
  // full list.
  SortPlaceholders();
  for (CBasicControlSection* s : file.FindSections(L"LinkSetPlaceholder")) {
    CSequenceLayoutData d;
    layout(*s, d);
    SPlaceholderCopy c;
    c.copy = ReadFlag(*s, L"copy");
    c.copySource = ReadInt(*s, L"copy source");
    c.createdIdx = ReadInt(*s, L"created idx");
    m_linkSetPlaceholders.push_back(d);
    // The two link set lists run in parallel: the entry at one position of this list belongs to
    // the placeholder at the same position of the other.
    m_linkSetCopies.push_back(c);
  }
  m_emptyPlaceholders.clear();
  for (CBasicControlSection* s : file.FindSections(L"EmptyPlaceholder")) {
    CSequencePlaceholderRect p;
    placement(*s, p);
    m_emptyPlaceholders.push_back(p);
  }

  m_cineFrameRate = 6.0;
  m_cineMode = false;
  m_cineDirection = 0;
  // A missing entry keeps the 6.0 set above, while text that is no number gives 0.
  if (const auto v = g.GetData(L"Cine Frame Rate"))
    m_cineFrameRate = std::wcstod(v->c_str(), nullptr);
  m_cineMode = ReadFlag(g, L"Cine Mode");
  m_cineDirection = ReadInt(g, L"Cine Direction");

  m_ctSourceHanging.clear();
  m_ptSourceHanging.clear();
  if (CBasicControlSection* s = file.FindSection(L"PET-CT")) {
    // The source sets never match on the study category (rule T).
    m_ctSourceHanging = WithoutRule(s->GetData(L"CT_Source_Hanging", L""), L"T");
    m_ptSourceHanging = WithoutRule(s->GetData(L"PT_Source_Hanging", L""), L"T");
  }
  m_hpToolCreated = ReadFlag(g, L"HP Tool Created");
  m_hideNavigator = ReadFlag(g, L"Hide Navigator");

  for (CBasicControlSection* s : file.FindSections(L"LogicArea")) {
    SLogicArea a;
    a.d1 = ReadInt(*s, L"Palette");
    a.d2 = ReadInt(*s, L"Resolution");
    a.d3 = ReadInt(*s, L"Aspect Ratio");
    // The count is held in two fields, which RemoveMonitor also keeps equal.
    a.count = a.d4 = ReadInt(*s, L"Monitor Count");
    a.monitorStartIndex = ReadInt(*s, L"Monitor Start Index");
    a.logicAreaIndex = ReadInt(*s, L"Logic Area Index");
    // Inserts before the first area with a greater index, which keeps the list sorted whatever the
    // section order: 2, 0, 1 becomes 0, 1, 2, and equal indexes stay in file order. RemoveMonitor
    // uses the index as a position in this list, so the order matters.
    auto at = std::find_if(m_logicAreas.begin(), m_logicAreas.end(), [&](const SLogicArea& o) {
      return o.logicAreaIndex > a.logicAreaIndex;
    });
    m_logicAreas.insert(at, a);
  }
  // A file without areas gets a single one that spans all monitors, so loops over the areas still
  // reach every monitor.
  if (m_logicAreas.empty()) {
    SLogicArea a;
    a.count = a.d4 = m_monitorCount;
    m_logicAreas.push_back(a);
  }
  m_neverLoaded = 0;
  return true;
}

void CHangingProtocol::Save(CControlFileModel& file) {
  CControlSectionModel& g = *Section(file, L"General");
  g.AddEntry(L"Name", m_name.empty() ? GetName() : m_name);
  const wchar_t* const listKeys[3] = {L"ModalityList Current", L"ModalityList Prior",
                                      L"ModalityList Baseline"};
  for (int i = 0; i < 3; ++i) {
    std::wstring text;
    // Each text is followed by a comma, the last one too, and codes without a text are left out.
    // An empty list writes an empty text, which Load reads as not present.
    for (int c : m_modalityLists[i].codes)
      if (const wchar_t* t = ModalityToString(c)) text += std::wstring(t) + L",";
    g.AddEntry(listKeys[i], text);
  }
  g.AddEntry(L"Default Mouse Mode", m_defaultMouseMode);
  g.AddEntry(L"LinkOnStartup", m_linkOnStartup ? 1 : 0);
  g.AddEntry(L"HP Scanner Manufacturer", m_scannerManufacturer);
  g.AddEntry(L"HP Scanner Model", m_scannerModel);

  // Orders may have changed since loading, and the section numbers below follow the list order.
  // This makes Save change the protocol itself, not just the file.
  SortPlaceholders();
  auto entry = [](CControlSectionModel& s, const CSequenceLayoutData& d, bool copy, int source,
                  int created) {
    WritePlacementKeys(s, d.m_placement);
    WriteViewKeys(s, d);
    s.AddEntry(L"copy", copy ? 1 : 0);
    s.AddEntry(L"copy source", source);
    s.AddEntry(L"created idx", created);
  };
  for (std::size_t i = 0; i < m_placeholders.size(); ++i) {
    const CSeriesPlaceholder& p = m_placeholders[i];
    entry(*Section(file, Numbered(L"Placeholder", i)), p.m_layoutData, p.m_copyFlag != 0,
          p.m_copyNumber, p.m_order);
  }
  for (std::size_t i = 0; i < m_linkSetPlaceholders.size(); ++i) {
    // A link set placeholder without a copy record is written with the default one, so the lists
    // may differ in length.
    const SPlaceholderCopy c = i < m_linkSetCopies.size() ? m_linkSetCopies[i] : SPlaceholderCopy();
    entry(*Section(file, Numbered(L"LinkSetPlaceholder", i)), m_linkSetPlaceholders[i], c.copy,
          c.copySource, c.createdIdx);
  }
  for (std::size_t i = 0; i < m_emptyPlaceholders.size(); ++i)
    WritePlacementKeys(*Section(file, Numbered(L"EmptyPlaceholder", i)), m_emptyPlaceholders[i]);

  g.AddEntry(L"MonitorConfig", PairText(m_monitorCount, m_monitorRows));
  g.AddEntry(L"Screen Width", static_cast<long>(m_screenWidth));
  g.AddEntry(L"Screen Height", static_cast<long>(m_screenHeight));
  g.AddEntry(L"Workspace Size", PairText(m_workspaceWidth, m_workspaceHeight));
  // One decimal is kept, so 29.97 is stored as 30.0.
  g.AddEntry(L"Cine Frame Rate", plat::Format(L"%.1f", m_cineFrameRate));
  g.AddEntry(L"Cine Mode", m_cineMode ? 1 : 0);
  g.AddEntry(L"Cine Direction", m_cineDirection);

  WritePlacementKeys(*Section(file, L"PRINT_PREVIEW"), m_printPreview);
  // A single stack under key 0 has its own section and is passed over in the numbered loop below.
  const bool oneCurrent = m_globalStacks.count(0) == 1;
  if (auto it = m_globalStacks.find(0); it != m_globalStacks.end()) {
    CControlSectionModel& s = *Section(file, L"Global Stack Current");
    WritePlacementKeys(s, it->second.m_placement);
    WriteViewKeys(s, it->second);
  }
  int b = 1;
  bool passed = false;
  for (const auto& [key, d] : m_globalStacks) {
    if (oneCurrent && key == 0 && !passed) {
      passed = true;
      continue;
    }
    // Prior and baseline stacks are written here too, and the stored index brings back their key
    // on loading. Keys 0, 1 and 3 give "Global Stack Current", then #1 with index 1 and #2 with
    // index 3, so the numbers have no gap to stop the reading loop.
    CControlSectionModel& s = *Section(file, plat::Format(L"Global Stack Comparison #%d", b++));
    WritePlacementKeys(s, d.m_placement);
    WriteViewKeys(s, d);
    s.AddEntry(L"Comparison Index", key);
  }
  m_navigator.SaveOptions(Section(file, L"Navigator"));

  // Writes one family of windows in list order; extra adds the entries that only this family has,
  // after the common ones.
  auto apps = [&](const wchar_t* family, const std::vector<SProtocolWindow>& list, auto&& extra) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      CControlSectionModel& s = *Section(file, Numbered(family, i));
      WritePlacementKeys(s, list[i].placement);
      WriteHanging(s, list[i].layoutData.m_hangingText);
      extra(s, list[i]);
    }
  };
  auto none = [](CControlSectionModel&, const SProtocolWindow&) {};
  apps(L"VqApps", m_vq,
       [](CControlSectionModel& s, const SProtocolWindow& w) { s.AddEntry(L"AppName", w.name); });
  apps(L"Cardiology Advanced Analysis", m_tomtec, none);
  apps(L"MIP MPR", m_mpr, [](CControlSectionModel& s, const SProtocolWindow& w) {
    s.AddEntry(L"MprAppName", w.mprKind);
    s.AddEntry(L"MprMip", w.mprTextPositions[0]);
    s.AddEntry(L"MprTargetSeries", w.mprTextPositions[1]);
    s.AddEntry(L"MprMipDisplayLayout", w.mprTextPositions[2]);
    // The rule text was already written by apps, so this loop writes just the stored view keys, in
    // table order.
    for (const wchar_t* key : kViewKeys)
      for (const auto& [k, v] : w.layoutData.m_viewKeys)
        if (EqualNoCase(k, key)) s.AddEntry(key, v);
  });
  apps(L"GenericApps", m_containers, none);
  apps(L"ExamNotes", m_notes, none);
  apps(L"NonworkspaceApps", m_namedWindows, none);

  // The section is created only when there is something to put in it, and a missing section reads
  // back as two empty texts.
  if (!m_ctSourceHanging.empty() || !m_ptSourceHanging.empty()) {
    CControlSectionModel& s = *Section(file, L"PET-CT");
    if (!m_ctSourceHanging.empty()) s.AddEntry(L"CT_Source_Hanging", m_ctSourceHanging);
    if (!m_ptSourceHanging.empty()) s.AddEntry(L"PT_Source_Hanging", m_ptSourceHanging);
  }
  g.AddEntry(L"HP Tool Created", m_hpToolCreated ? 1 : 0);
  g.AddEntry(L"Hide Navigator", m_hideNavigator ? 1 : 0);
  for (std::size_t i = 0; i < m_logicAreas.size(); ++i) {
    const SLogicArea& a = m_logicAreas[i];
    CControlSectionModel& s = *Section(file, Numbered(L"LogicArea", i));
    s.AddEntry(L"Palette", a.d1);
    s.AddEntry(L"Resolution", a.d2);
    s.AddEntry(L"Aspect Ratio", a.d3);
    s.AddEntry(L"Monitor Count", a.count);
    s.AddEntry(L"Monitor Start Index", a.monitorStartIndex);
    // The position is written, not the stored index, so the file gets indexes from 0 without gaps.
    s.AddEntry(L"Logic Area Index", static_cast<int>(i));
  }
}

// Sorts the placeholders with rule V=Yes by their order among the positions they already hold; the
// others do not move. With A (order 5, V=Yes), B (order 1, no rule) and C (order 2, V=Yes),
// positions 0 and 2 are refilled and the list becomes C, B, A.
void CHangingProtocol::SortPlaceholders() {
  std::vector<std::size_t> positions;
  std::vector<CSeriesPlaceholder> ranked;
  for (std::size_t i = 0; i < m_placeholders.size(); ++i)
    if (HasRuleVYes(m_placeholders[i].m_layoutData)) {
      positions.push_back(i);
      ranked.push_back(m_placeholders[i]);
    }
  // The sort is stable, so placeholders of equal order keep their sequence and repeated calls
  // change nothing more.
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const CSeriesPlaceholder& a, const CSeriesPlaceholder& b) {
                     return a.m_order < b.m_order;
                   });
  for (std::size_t k = 0; k < positions.size(); ++k) m_placeholders[positions[k]] = ranked[k];
}

// Tells how many monitors wide the workspace is: 4 monitors on a screen 4000 wide with a workspace
// of 2000 give 4 * 2000 / 4000 = 2. The result is rounded and never below 1, and an unknown screen
// width also gives 1, which avoids a division by zero.
int CHangingProtocol::GetMonitorSpan() const {
  if (m_monitorCount <= 1 || m_screenWidth <= 0) return 1;
  const double x = static_cast<double>(m_monitorCount) * m_workspaceWidth / m_screenWidth;
  return x < 1 ? 1 : static_cast<int>(std::round(x));
}

void CHangingProtocol::FitToMonitorCount(int count) {
  const int span = GetMonitorSpan();
  if (span == count || count <= 0) return;
  // With fewer monitors, placeholders on a monitor number that no longer exists are dropped before
  // the rest is stretched.
  if (span > count)
    std::erase_if(m_placeholders, [count](const CSeriesPlaceholder& p) {
      return p.m_layoutData.m_placement.m_windowMonitor >= count;
    });
  // Relative positions are shares of the workspace width, so they grow as the monitors get fewer.
  // From 4 monitors to 2 the ratio is 2, and a placeholder from 0.25 to 0.5 then covers 0.5 to
  // 1.0, still one monitor wide.
  const double ratio = static_cast<double>(span) / count;
  // The span does not change here, so a second call with the same count comes to the same ratio
  // and would stretch everything twice.
  if (ratio == m_appliedStretchRatio) return;
  auto stretch = [ratio](CSequencePlaceholderRect& p) {
    p.m_relative[0] *= ratio;
    p.m_relative[2] *= ratio;
  };
  for (CSeriesPlaceholder& p : m_placeholders) stretch(p.m_layoutData.m_placement);
  for (CSequencePlaceholderRect& p : m_emptyPlaceholders) stretch(p);
  // Only the stacks with the keys 0 to 2 are stretched; comparison stacks with higher keys keep
  // their placement.
  for (int key = 0; key < 3; ++key)
    if (auto it = m_globalStacks.find(key); it != m_globalStacks.end())
      stretch(it->second.m_placement);
  stretch(m_printPreview);
  stretch(m_navigator.m_placement);
  m_navigatorPlacement = m_navigator.m_placement;
  m_appliedStretchRatio = ratio;
}

// The monitor number counts within its area. Empty placeholders are not looked at, so a monitor
// that holds nothing else counts as unused and RemoveUnusedMonitors can take it away.
bool CHangingProtocol::IsMonitorUsed(int area, int monitor) const {
  auto on = [&](const CSequencePlaceholderRect& p) {
    return p.m_logicAreaIndex == area && p.m_windowMonitor == monitor;
  };
  for (const CSeriesPlaceholder& p : m_placeholders)
    if (on(p.m_layoutData.m_placement)) return true;
  for (const auto* list : {&m_mpr, &m_vq})
    for (const SProtocolWindow& w : *list)
      if (on(w.placement)) return true;
  for (const auto& [key, d] : m_globalStacks)
    if (on(d.m_placement)) return true;
  for (const CSequenceLayoutData& d : m_linkSetPlaceholders)
    if (on(d.m_placement)) return true;
  return m_navigator.HasPlacement() && on(m_navigator.m_placement);
}

void CHangingProtocol::RemoveMonitor(int area, int monitor) {
  m_monitorsRemoved = true;
  if (area < 0 || area >= static_cast<int>(m_logicAreas.size())) return;
  // The empty placeholders on the removed monitor go first, since renumbering would otherwise
  // leave them on the monitor that takes over its number.
  std::erase_if(m_emptyPlaceholders, [&](const CSequencePlaceholderRect& p) {
    return p.m_logicAreaIndex == area && p.m_windowMonitor == monitor;
  });
  SLogicArea& a = m_logicAreas[area];
  a.count -= 1;
  a.d4 = a.count;
  // The areas behind this one begin one monitor earlier; the area itself keeps its start.
  for (std::size_t i = area + 1; i < m_logicAreas.size(); ++i)
    m_logicAreas[i].monitorStartIndex -= 1;
  // Worked out before the erase below, after which the reference a no longer stands for this area.
  const bool areaGone = a.count <= 0;
  // Closes the gap in the numbering: monitors above the removed one move down by one within the
  // area, and later areas move down only when this area has become empty. With areas of 1 and 2
  // monitors, removing the first area's monitor turns what lies in area 1 into area 0, with
  // unchanged monitor numbers.
  auto renumber = [&](CSequencePlaceholderRect& p) {
    if (p.m_logicAreaIndex == area && p.m_windowMonitor > monitor) p.m_windowMonitor -= 1;
    if (areaGone && p.m_logicAreaIndex > area) p.m_logicAreaIndex -= 1;
  };
  for (CSequencePlaceholderRect& p : m_emptyPlaceholders) renumber(p);
  for (CSeriesPlaceholder& p : m_placeholders) renumber(p.m_layoutData.m_placement);
  for (auto* list : {&m_mpr, &m_vq})
    for (SProtocolWindow& w : *list) renumber(w.placement);
  for (auto& [key, d] : m_globalStacks) renumber(d.m_placement);
  if (m_navigator.HasPlacement()) renumber(m_navigator.m_placement);
  m_navigatorPlacement = m_navigator.m_placement;
  if (areaGone) {
    m_logicAreas.erase(m_logicAreas.begin() + area);
    for (std::size_t i = area; i < m_logicAreas.size(); ++i) m_logicAreas[i].logicAreaIndex -= 1;
  }
}

// Runs from the last area and monitor to the first, because RemoveMonitor renumbers only what lies
// behind the removed one, and that has been visited already. Going upwards would skip the monitor
// that moves into the gap.
void CHangingProtocol::RemoveUnusedMonitors() {
  for (int a = static_cast<int>(m_logicAreas.size()) - 1; a >= 0; --a)
    for (int n = m_logicAreas[a].count - 1; n >= 0; --n)
      if (a < static_cast<int>(m_logicAreas.size()) && !IsMonitorUsed(a, n)) RemoveMonitor(a, n);
}

// Each area's counter starts at -1, for no monitor, and rises by at most one for each rectangle
// whose monitor number is above it. Rectangles on monitors 0, 0 and 1 take it to 0, 0 and 1, which
// adds 2 to the sum. Rectangles with an area index outside the list are passed over.
int CHangingProtocol::CountEmptyPlaceholderMonitors() const {
  std::vector<int> counters(m_logicAreas.size(), -1);
  for (const CSequencePlaceholderRect& p : m_emptyPlaceholders) {
    if (p.m_logicAreaIndex < 0 || p.m_logicAreaIndex >= static_cast<int>(counters.size())) continue;
    int& c = counters[p.m_logicAreaIndex];
    if (p.m_windowMonitor > c) c += 1;
  }
  int sum = 0;
  for (int c : counters)
    if (c != -1) sum += c + 1;
  return sum;
}

// The index counts across the areas. An area that starts at 1 with 2 monitors covers the indexes 1
// and 2, but not 3. When nothing is found, the output area is left as it was.
bool CHangingProtocol::FindLogicAreaOfMonitor(int index, SLogicArea& area) const {
  if (index < 0 || index >= m_monitorCount) return false;
  for (const SLogicArea& a : m_logicAreas)
    if (a.monitorStartIndex <= index && index < a.monitorStartIndex + a.count) {
      area = a;
      return true;
    }
  return false;
}

// The monitors of the areas are taken as standing side by side, so the grid is one row high.
plat::ui::Size CHangingProtocol::GetLogicAreaGridSize() const {
  int sum = 0;
  for (const SLogicArea& a : m_logicAreas) sum += a.count;
  return {sum, 1};
}

// One number for each monitor, not for each area, with a comma after the last: areas of 2 monitors
// with 4 and 1 monitor with 5 give "4,4,5,".
std::wstring CHangingProtocol::FormatMonitorAspectRatios() const {
  std::wstring text;
  for (const SLogicArea& a : m_logicAreas)
    for (int i = 0; i < a.count; ++i) text += plat::Format(L"%d,", a.d3);
  return text;
}

std::wstring CHangingProtocol::FormatMonitorResolutions() const {
  std::wstring text;
  for (const SLogicArea& a : m_logicAreas)
    for (int i = 0; i < a.count; ++i) text += plat::Format(L"%d,", a.d2);
  return text;
}

// Hands out a copy, so changing the result does not move the stack.
std::optional<CSequencePlaceholderRect> CHangingProtocol::FindGlobalStackRect(int key) const {
  auto it = m_globalStacks.find(key);
  if (it == m_globalStacks.end()) return std::nullopt;
  return it->second.m_placement;
}

int CHangingProtocol::GetGlobalStackImageOrder(int key) const {
  auto it = m_globalStacks.find(key);
  const int v = it == m_globalStacks.end() ? 0 : ViewInt(it->second, L"Image Order");
  // A stored 0 means the same as no stack or no entry, and the default then depends on the
  // modalities of the current study.
  return v != 0 ? v : IsProjectionOnly() ? 2 : 1;
}

int CHangingProtocol::GetGlobalStackPresentationState(int key) const {
  auto it = m_globalStacks.find(key);
  const int v = it == m_globalStacks.end() ? 0 : ViewInt(it->second, L"Presentation State");
  // The defaults are the reverse of those for the image order: 1 for projection-only protocols, 2
  // for others.
  return v != 0 ? v : IsProjectionOnly() ? 1 : 2;
}

// Has no default by modality; a missing stack or entry simply gives 0.
int CHangingProtocol::GetGlobalStackSortOrder(int key) const {
  auto it = m_globalStacks.find(key);
  return it == m_globalStacks.end() ? 0 : ViewInt(it->second, L"Sort Order");
}

bool CHangingProtocol::IsProjectionOnly() const {
  const std::vector<int>& codes = m_modalityLists[0].codes;
  // An empty list must be ruled out first, because all_of answers true for an empty range.
  if (codes.empty()) return false;
  return std::all_of(codes.begin(), codes.end(),
                     [](int c) { return c == 5 || c == 7 || c == 19 || c == 26; });
}

// Compares without regard to case with the names taken from rule K. An empty name matches a window
// that has no such rule.
bool CHangingProtocol::HasNonworkspaceApp(const std::wstring& name) const {
  return std::any_of(m_namedWindows.begin(), m_namedWindows.end(),
                     [&](const SProtocolWindow& w) { return EqualNoCase(w.name, name); });
}

// Rule P counts when it has a value other than "None"; a missing rule, an empty value and "none"
// in any case do not.
bool CHangingProtocol::HasPetCtPlaceholder() const {
  return std::any_of(m_placeholders.begin(), m_placeholders.end(), [](const CSeriesPlaceholder& p) {
    const auto v = RuleValue(p.m_layoutData.m_hangingText, L"P");
    return v && !v->empty() && !EqualNoCase(*v, L"None");
  });
}

// The pointer leads into m_placeholders, so it must not be kept over anything that changes or
// sorts that list, Save included.
const CSeriesPlaceholder* CHangingProtocol::FindPlaceholderByCreatedIdx(int createdIdx) const {
  for (const CSeriesPlaceholder& p : m_placeholders)
    if (p.m_order == createdIdx) return &p;
  return nullptr;
}

namespace {
// Left and top belong to the rectangle, right and bottom do not, so a point on the shared edge of
// two neighbours hits one of them, and an empty rectangle holds no point.
bool Contains(const plat::ui::Rect& r, const plat::ui::Point& p) {
  return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}
}  // namespace

// The first match in list order wins when placeholders overlap, and out is untouched when nothing
// is hit.
bool CHangingProtocol::HitTestPlaceholder(const plat::ui::Point& point,
                                          CSeriesPlaceholder& out) const {
  for (const CSeriesPlaceholder& p : m_placeholders)
    if (Contains(p.m_layoutData.m_placement.m_windowPosition, point)) {
      out = p;
      return true;
    }
  return false;
}

// Follows the same rules as HitTestPlaceholder, but gives the layout data without the copy record
// held in m_linkSetCopies.
bool CHangingProtocol::HitTestLinkSetPlaceholder(const plat::ui::Point& point,
                                                 CSequenceLayoutData& out) const {
  for (const CSequenceLayoutData& d : m_linkSetPlaceholders)
    if (Contains(d.m_placement.m_windowPosition, point)) {
      out = d;
      return true;
    }
  return false;
}
