/*
 * Loads a style description into a fresh CStyleSet, lays fixed colours and fonts over it, and
 * publishes it for the drawing overrides. A colour update runs through OnUpdateSystemColors, which
 * admits one update at a time, then UpdateSystemColors, ReadDescription, ApplyFixedOverrides and
 * Publish. Painting code takes a snapshot with Style() and falls back to the platform's drawing
 * where the style has no image. Bar and menu fills take their colours from the colour scheme
 * instead, and leave them in the m_clr fields for later drawing. The style index and the update
 * guard are static, so they can be set before a manager exists.
 */
#include "viewer/ui/visual_manager.h"

#include <cmath>
#include <cstring>
#include <cwctype>

#include "platform/sync/thread.h"
#include "platform/ui/framework/frame.h"
#include "platform/ui/resources.h"
#include "tessal/base/trace.h"
#include "viewer/core/debug_trace.h"
#include "viewer/foundation/worker_thread.h"
#include "viewer/ui/app_shell.h"
#include "viewer/ui/color_scheme.h"
#include "viewer/ui/draw_layer.h"
#include "viewer/ui/nc_window.h"
#include "viewer/ui/style_description.h"
#include "viewer/ui/style_schema.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;
using ui::Rect;

UI_IMPLEMENT_DYNCREATE(CZorVisualManager, plat::ui::VisualManagerOffice2007)

// The built-in pack of the style descriptions and bitmaps (generated).
const unsigned char* ViewerUiStylePack(std::size_t* size);

// Style 2 is the one loaded when neither SetStyleIndex nor SetStyle has chosen another before the
// first update.
std::atomic<int> CZorVisualManager::s_styleIndex{2};
std::atomic<bool> CZorVisualManager::s_styleApplied{false};
// Zero means that no update is running. The caller that raises it from 0 to 1 owns the update; one
// that finds it above 0 takes its own increment back.
std::atomic<int> CZorVisualManager::s_updateCounter{0};
std::atomic<DWORD> CZorVisualManager::s_updateOwner{0};
std::atomic<bool> CZorVisualManager::s_updatePending{false};
std::atomic<int> CZorVisualManager::s_updatesRun{0};
std::atomic<int> CZorVisualManager::s_updatesRefused{0};
// In client coordinates of the toolbar's parent, written by OnFillBarBackground on each toolbar
// fill.
Rect CZorVisualManager::s_lastToolbarRect;

namespace {

// The schema table is asked first; the literal for index 5 serves only when the table has no such
// entry. An unknown index gives an empty prefix, which leads to the unprefixed resource name.
const char* StylePrefix(int index) {
  for (const auto& s : style_schema::kStyles)
    if (s.index == index) return s.prefix;
  return index == 5 ? "ZORDARK_" : "";
}

// Turns each char into one wchar_t without decoding, so it suits ASCII resource names only.
std::wstring Widen(const char* s) {
  return std::wstring(s, s + std::strlen(s));
}

// The base that the description's font block is laid over. By LOGFONT's sign rule, -12 asks for a
// character height of 12 rather than a cell height.
w::LOGFONT SystemCaptionFont() {
  w::LOGFONT lf;
  lf.lfHeight = -12;
  lf.lfWeight = w::FW_NORMAL;
  std::wcscpy(lf.lfFaceName, L"Liberation Sans");
  return lf;
}

// Accepts an optional leading minus and then digits only: "-12" passes, while "", "-", "+5" and "1
// 2" do not. Callers test with this before std::stoi, which would throw on text without a number.
bool IsInt(const std::wstring& s) {
  if (s.empty()) return false;
  std::size_t i = s[0] == L'-' ? 1 : 0;
  if (i == s.size()) return false;
  for (; i < s.size(); ++i)
    if (!std::iswdigit(static_cast<wint_t>(s[i]))) return false;
  return true;
}

// Counts runs of digits and minus signs, whatever separates them: "81, 67, 57" gives 3 and "16,16"
// gives 2. ReadDescription uses the count to tell a colour from a size before parsing.
int CountNumbers(const std::wstring& s) {
  int n = 0;
  bool in = false;
  for (wchar_t c : s) {
    const bool digit = std::iswdigit(static_cast<wint_t>(c)) || c == L'-';
    if (digit && !in) ++n;
    in = digit;
  }
  return n;
}

// The sections this manager reads; DESCRIPTION, PLANNER and GRID are not.
bool IsReadSection(const std::string& path) {
  static const char* const kSections[] = {"GLOBALS", "MAINWND", "MENU",   "BARS",
                                          "EDIT",    "COMBO",   "TASK",   "TABS",
                                          "HEADER",  "RIBBON",  "OUTLOOK", "POPUP"};
  // These two lie inside sections that are read, so they must be turned away before the prefix
  // loop would accept them.
  if (path == "GLOBALS/AutoPremultiply" || path.rfind("BARS/SCROLLBAR/", 0) == 0) return false;
  for (const char* s : kSections) {
    const std::size_t n = std::strlen(s);
    // The slash test stops a section name from matching a longer one that begins with it, and
    // leaves out the bare section node itself.
    if (path.compare(0, n, s) == 0 && path.size() > n && path[n] == '/') return true;
  }
  return false;
}

// Keeps the application's current resource module for the update and puts it back.
struct ResourceScope {
  // Taken at construction, so the scope must be declared before anything switches the module.
  w::HINSTANCE previous = ui::Resources::Current();
  bool switched = false;
  void Switch(w::HINSTANCE module) {
    ui::Resources::SetCurrent(module);
    switched = true;
  }
  // Runs on early returns and exceptions too. Without a Switch it leaves the current module alone.
  ~ResourceScope() {
    if (switched) ui::Resources::SetCurrent(previous);
  }
};

}  // namespace

CZorVisualManager::CZorVisualManager() {
  // Keeps the built-in style pack linked into every program that uses the manager.
  (void)ViewerUiStylePack(nullptr);
  // The caption buttons' vertical margin (process-wide): 3 instead of 4.
  ui::CaptionButton::m_nButtonMarginVert = 3;
  // A set exists from the start, so Style() can be dereferenced before the first update has
  // published anything.
  m_style = std::make_shared<CStyleSet>();
}

CZorVisualManager::~CZorVisualManager() = default;

CZorVisualManager* CZorVisualManager::Get() {
  return dynamic_cast<CZorVisualManager*>(ui::VisualManager::GetInstance());
}

// Clearing the flag makes the next update call SetStyle again. The index is stored first, so an
// update that sees the cleared flag also sees the new index.
void CZorVisualManager::SetStyleIndex(int index) {
  s_styleIndex = index;
  s_styleApplied = false;
}

int CZorVisualManager::GetStyleIndex() {
  return s_styleIndex;
}

// For example, the prefix "ZORDARK_" gives "ZORDARK_IDX_OFFICE2007_STYLE", the name of the
// STYLE_XML resource.
std::wstring CZorVisualManager::GetStyleResourceID(int index) {
  return Widen(StylePrefix(index)) + L"IDX_OFFICE2007_STYLE";
}

// The prefix here is the one ReadDescription took from the description's VERSION/ID_PREFIX, not
// the one from StylePrefix. A null name yields the prefix alone.
std::wstring CZorVisualManager::MakeResourceID(const wchar_t* name) {
  return m_strStylePrefix + (name ? name : L"");
}

namespace {
// Asking for the instance is enough to make the manager. Doing it on this thread keeps the first
// load off the GUI thread, the case UpdateSystemColors warns about.
int VisualManagerInitThreadProc(void*) {
  ui::VisualManager::GetInstance();
  return 0;
}
}  // namespace

// True means only that a thread was started; the style may not be loaded yet.
bool CZorVisualManager::StartInitThread() {
  return BeginNamedThread("VisualManagerInitThread", &VisualManagerInitThreadProc, nullptr) !=
         nullptr;
}

bool CZorVisualManager::SetStyle(int index) {
  // With a module already set there is nothing to switch. An index recorded by SetStyleIndex still
  // takes effect, because UpdateSystemColors looks up the description by s_styleIndex itself.
  if (index == s_styleIndex && m_hinstRes) return true;
  const std::wstring name = GetStyleResourceID(index);
  const w::HINSTANCE module = ui::Resources::Current();
  // Checked before CleanStyle, so that a missing style leaves the present one whole.
  if (!ui::FindResource(module, name.c_str(), L"STYLE_XML")) return false;
  CleanStyle();
  // Stored before the resource switch, because the switch can itself ask for a colour update, and
  // that update reads this index.
  s_styleIndex = index;
  SetResourceHandle(module);
  return true;
}

// Returns a counted reference taken under the lock. Drawing code keeps it in a local while it uses
// a StyleImage pointer from it; otherwise a Publish on another thread could free the set in the
// middle of a draw.
std::shared_ptr<const CStyleSet> CZorVisualManager::Style() const {
  std::lock_guard<std::mutex> g(m_styleMutex);
  return m_style;
}

// Swaps the whole set at once, so readers see either the old style or the new one, never a
// mixture. The set must not be changed after this call, since readers use it without a lock.
void CZorVisualManager::Publish(std::shared_ptr<CStyleSet> set) {
  std::lock_guard<std::mutex> g(m_styleMutex);
  m_style = std::move(set);
}

w::LOGFONT CZorVisualManager::GetCaptionLogFont() const {
  return Style()->captionFont;
}

// Needs an accepted description and more than 8 bits per pixel. When no screen context can be
// made, 32 bits are assumed.
bool CZorVisualManager::IsOffice2007Look() const {
  const auto style = Style();
  if (!style->accepted) return false;
  w::HDC screen = ui::CreateDC(L"DISPLAY", nullptr, nullptr, nullptr);
  const int bits = screen ? ui::GetDeviceCaps(screen, w::BITSPIXEL) : 32;
  if (screen) ui::DeleteDC(screen);
  return bits > 8;
}

void CZorVisualManager::OnUpdateSystemColors() {
  const DWORD me = plat::CurrentThreadId();
  // One update at a time: the test and the increment are one step.
  if (s_updateCounter.fetch_add(1) != 0) {
    s_updateCounter.fetch_sub(1);
    // Another thread's request is not lost: the running update runs once more for it. The
    // update's own re-entry (through the resource switch) asks for nothing.
    if (s_updateOwner.load() != me) s_updatePending = true;
    ++s_updatesRefused;
    return;
  }
  for (;;) {
    s_updateOwner = me;
    // Cleared before the update starts, so that a request arriving while it runs is still seen
    // afterwards. Clearing it later would wipe that request out.
    s_updatePending = false;
    try {
      UpdateSystemColors();
    } catch (...) {
      // The guard is released before the exception goes on; a counter left at 1 would make every
      // later update be refused.
      s_updateOwner = 0;
      s_updateCounter.fetch_sub(1);
      throw;
    }
    // Goes round again with the guard still held, so however many requests came in meanwhile, they
    // share one further run.
    if (s_updatePending.exchange(false)) continue;
    s_updateOwner = 0;
    s_updateCounter.fetch_sub(1);
    // A request refused between the check and the release runs now, unless an update that
    // started meanwhile takes it over.
    if (!s_updatePending.load()) break;
    // The guard was given up above, so it has to be won again by the same test as on entry.
    if (s_updateCounter.fetch_add(1) != 0) {
      s_updateCounter.fetch_sub(1);
      break;
    }
  }
  // Counts once per call that held the guard, however often the loop went round, and not at all
  // when the update threw.
  ++s_updatesRun;
}

void CZorVisualManager::UpdateSystemColors() {
  if (!s_styleApplied) {
    ui::App* app = ui::GetApp();
    // Only a warning: the load still goes ahead on the GUI thread.
    if (app && app->m_nThreadID == plat::CurrentThreadId()) {
      const std::wstring bang(110, L'!');
      CTslConsole::SetTextColor(L"a0");
      DebugTrace(L"%ls\n", bang.c_str());
      DebugTrace(L"WARNING!!!!!!!!!!! CZorVisualManager::OnUpdateSystemColors() Called for first "
                 L"time in the GUI thread!!!!!!!!!!\n");
      DebugTrace(L"%ls\n", bang.c_str());
      CTslConsole::SetTextColor(CTslConsole::GetDefaultColor());
    }
    SetStyle(s_styleIndex);
    // Set even when SetStyle failed, so a missing style is not tried here again on each update.
    // The fallback to style 0 below handles that case.
    s_styleApplied = true;
  }

  // Comes before the description is read, because ReadDescription keeps the m_clr values left by
  // this call wherever the description has no entry of its own.
  VisualManagerOffice2007::OnUpdateSystemColors();

  // Filled privately while painters go on using the published set. Starting from a new one also
  // drops keys that the new description lacks.
  auto set = std::make_shared<CStyleSet>();
  set->index = s_styleIndex;
  set->captionFont = SystemCaptionFont();
  {
    w::HDC screen = ui::CreateDC(L"DISPLAY", nullptr, nullptr, nullptr);
    const int bits = screen ? ui::GetDeviceCaps(screen, w::BITSPIXEL) : 32;
    if (screen) ui::DeleteDC(screen);
    // At 8 bits or fewer the description is not read; the published set carries just the index and
    // the system caption font.
    if (bits <= 8) {
      Publish(set);
      return;
    }
  }
  // Declared before the switch, so the program's module comes back on each return below.
  ResourceScope resources;
  // A successful fallback also moves s_styleIndex to 0, so the name built next is that of style 0.
  if (!m_hinstRes) SetStyle(0);
  if (m_hinstRes) resources.Switch(m_hinstRes);

  const std::wstring name = GetStyleResourceID(s_styleIndex);
  const ui::Resources::Data data = ui::Resources::Find(L"STYLE_XML", name.c_str(),
                                                       m_hinstRes ? m_hinstRes
                                                                  : ui::Resources::Current());
  CStyleDescription description;
  if (!data || !description.Parse(data.bytes, data.size)) {
    Publish(set);  // the platform's look
    return;
  }
  ReadDescription(description, *set, m_hinstRes ? m_hinstRes : ui::Resources::Current());
  // The overrides go only over an accepted style. They must come before Publish, after which the
  // set is shared.
  if (set->accepted) {
    ApplyFixedOverrides(*set);
    ui::ToolBarImages::SetMultiThreaded(w::TRUE);
  }
  Publish(set);
}

// Fills the set in stages: version data, plain values by path, colours derived from other colours,
// the platform's own colour fields, the caption font, and last the images. The order matters, as
// later stages read what earlier ones stored.
void CZorVisualManager::ReadDescription(const CStyleDescription& d, CStyleSet& set,
                                        w::HINSTANCE module) {
  std::wstring v;
  set.type = 20;
  // A style the platform has loaded counts as accepted even if the version test below fails.
  bool accepted = m_bLoaded != w::FALSE;
  if (d.Value("VERSION/NUMBER", v) && v == L"2007") {
    accepted = true;
    if (d.Value("VERSION/TYPE", v) && IsInt(v)) {
      int type = std::stoi(v);
      // Single-digit types are brought to the two-digit scale: 2 becomes 20, while 20 stays as it
      // is.
      if (type < 10) type *= 10;
      set.type = type;
    }
    if (d.Value("VERSION/ID_PREFIX", v)) {
      // Trailing blanks are cut because the prefix is joined directly to bitmap names, where a
      // blank would spoil the lookup.
      std::wstring prefix = v;
      while (!prefix.empty() && std::iswspace(static_cast<wint_t>(prefix.back()))) prefix.pop_back();
      m_strStylePrefix = prefix;
    }
  }
  set.accepted = accepted;
  set.prefix = m_strStylePrefix;
  if (d.Value("DESCRIPTION/NAME", v)) set.name = v;
  // A refused description leaves only type, prefix and name behind; no colours, font changes or
  // images are taken from it.
  if (!accepted) return;

  // Plain values of the read sections, by their path.
  std::vector<std::pair<std::string, std::wstring>> leaves;
  d.Leaves(leaves);
  for (const auto& [path, text] : leaves) {
    if (!IsReadSection(path)) continue;
    // The caption font is read on its own below, where it is written into the LOGFONT instead of
    // the value maps.
    if (path.rfind("MAINWND/CAPTION/FONT/", 0) == 0) continue;
    const std::size_t slash = path.rfind('/');
    const std::string leaf = path.substr(slash + 1);
    // These leaf names belong to image blocks and are parsed with their image further down.
    if (leaf == "SIZE" || leaf == "CORNERS" || leaf == "SIDES" || leaf == "TRANSPARENT") continue;
    // Only the exact upper-case words count as booleans. Integers are tried next, so a lone number
    // never reaches the colour and size test.
    if (text == L"TRUE" || text == L"FALSE") {
      set.bools[path] = text == L"TRUE";
    } else if (IsInt(text)) {
      set.ints[path] = std::stoi(text);
    } else {
      // Three numbers make a colour and two a size. Text with any other count, or that fails to
      // parse, is dropped without an error, and readers then get their fallback.
      const int n = CountNumbers(text);
      w::COLORREF c;
      ui::Size s;
      if (n == 3 && ui::TagManager::ParseColor(text, c))
        set.colors[path] = c;
      else if (n == 2 && ui::TagManager::ParseSize(text, s))
        set.sizes[path] = s;
    }
  }
  // GLOBALS: ActiveCaption stands for the inactive caption until that is read, CaptionText for
  // the inactive caption text; Highlight and HighlightText count only as a pair.
  auto& c = set.colors;
  if (c.count("GLOBALS/ActiveCaption") && !c.count("GLOBALS/InactiveCaption"))
    c["GLOBALS/InactiveCaption"] = c["GLOBALS/ActiveCaption"];
  if (c.count("GLOBALS/CaptionText") && !c.count("GLOBALS/InactiveCaptionText"))
    c["GLOBALS/InactiveCaptionText"] = c["GLOBALS/CaptionText"];
  // Has to come before the defaults below, since EDIT/Selection would otherwise copy a Highlight
  // that is about to be erased.
  if (c.count("GLOBALS/Highlight") != c.count("GLOBALS/HighlightText")) {
    c.erase("GLOBALS/Highlight");
    c.erase("GLOBALS/HighlightText");
  }
  // Fills a missing key from another one and never overwrites a given value. The calls below run
  // from general to specific: with only BARS/DEFAULT/GradientLight given, it passes to
  // DEFAULT/GradientDark, then TOOLBAR/GradientDark, then MENUBAR/GradientDark and finally
  // MENUBAR/GradientVertDark. Reordering them would break such chains.
  auto dflt = [&](const char* key, const char* from) {
    if (!c.count(key) && c.count(from)) c[key] = c[from];
  };
  dflt("BARS/DEFAULT/GradientDark", "BARS/DEFAULT/GradientLight");
  dflt("BARS/TOOLBAR/GradientLight", "BARS/DEFAULT/GradientLight");
  dflt("BARS/TOOLBAR/GradientDark", "BARS/DEFAULT/GradientDark");
  dflt("BARS/TOOLBAR/GradientVertLight", "BARS/TOOLBAR/GradientLight");
  dflt("BARS/TOOLBAR/GradientVertDark", "BARS/TOOLBAR/GradientDark");
  dflt("BARS/TOOLBAR/TextNormal", "GLOBALS/BarText");
  dflt("BARS/TOOLBAR/TextHighlighted", "GLOBALS/BarText");
  dflt("BARS/MENUBAR/GradientLight", "BARS/TOOLBAR/GradientLight");
  dflt("BARS/MENUBAR/GradientDark", "BARS/TOOLBAR/GradientDark");
  dflt("BARS/MENUBAR/GradientVertLight", "BARS/MENUBAR/GradientLight");
  dflt("BARS/MENUBAR/GradientVertDark", "BARS/MENUBAR/GradientDark");
  dflt("BARS/MENUBAR/TextNormal", "BARS/TOOLBAR/TextNormal");
  dflt("BARS/MENUBAR/TextHighlighted", "BARS/TOOLBAR/TextHighlighted");
  dflt("BARS/MENUBAR/TextDisabled", "BARS/TOOLBAR/TextDisabled");
  dflt("MENU/Rarely", "BARS/DEFAULT/Bkgnd");
  dflt("EDIT/BorderHighlighted", "MENU/ItemBorder");
  dflt("EDIT/Selection", "GLOBALS/Highlight");
  dflt("POPUP/GradientFillLight", "BARS/DEFAULT/GradientLight");
  dflt("POPUP/GradientFillDark", "BARS/DEFAULT/GradientDark");

  // The platform's global colours follow the description.
  m_clrBarFace = set.Color("GLOBALS/BarFace", m_clrBarFace);
  m_clrBarText = set.Color("GLOBALS/BarText", m_clrBarText);
  m_clrBarShadow = set.Color("GLOBALS/BarShadow", m_clrBarShadow);
  m_clrBarHilite = set.Color("GLOBALS/BarLight", m_clrBarHilite);
  m_clrBarDkShadow = set.Color("GLOBALS/BarDkShadow", m_clrBarDkShadow);
  m_clrActiveCaption = set.Color("GLOBALS/ActiveCaption", m_clrActiveCaption);
  m_clrInactiveCaption = set.Color("GLOBALS/InactiveCaption", m_clrInactiveCaption);
  m_clrCaptionText = set.Color("GLOBALS/CaptionText", m_clrCaptionText);
  m_clrInactiveCaptionText = set.Color("GLOBALS/InactiveCaptionText", m_clrInactiveCaptionText);
  m_clrHighlight = set.Color("GLOBALS/Highlight", m_clrHighlight);
  m_clrHighlightText = set.Color("GLOBALS/HighlightText", m_clrHighlightText);
  m_clrMenuLight = set.Color("MENU/Light", m_clrMenuLight);

  // The caption font block over the system caption font.
  w::LOGFONT& lf = set.captionFont;
  if (d.Value("MAINWND/CAPTION/FONT/FACENAME", v) && !v.empty()) {
    // At most LF_FACESIZE - 1 characters are copied. wcsncpy adds no terminator when it cuts a
    // longer name, so the next line sets it.
    std::wcsncpy(lf.lfFaceName, v.c_str(), w::LF_FACESIZE - 1);
    lf.lfFaceName[w::LF_FACESIZE - 1] = 0;
  }
  // Writes a field only when its key holds an integer, converted to that field's own type;
  // otherwise the system font's value stays.
  auto fontInt = [&](const char* key, auto& field) {
    if (d.Value(std::string("MAINWND/CAPTION/FONT/") + key, v) && IsInt(v))
      field = static_cast<std::remove_reference_t<decltype(field)>>(std::stoi(v));
  };
  fontInt("HEIGHT", lf.lfHeight);
  fontInt("WEIGHT", lf.lfWeight);
  fontInt("QUALITY", lf.lfQuality);
  fontInt("ITALIC", lf.lfItalic);
  fontInt("UNDERLINE", lf.lfUnderline);
  fontInt("STRIKEOUT", lf.lfStrikeOut);
  fontInt("CHARSET", lf.lfCharSet);

  // Image blocks, each bitmap loaded with the style prefix.
  for (const auto& block : style_schema::kImages) {
    const CStyleDescription::Node* node = d.Find(block.path);
    // A block the description lacks gets no entry in the image map, and drawing then falls back to
    // the platform.
    if (!node) continue;
    StyleImage img;
    std::wstring text;
    // Copies the child's text into the shared buffer, and leaves the buffer alone when the child
    // is missing, so each parse must depend on the result.
    auto leaf = [&](const char* k) {
      const CStyleDescription::Node* n = node->Child(k);
      if (!n) return false;
      text = n->text;
      return true;
    };
    if (leaf("SIZE")) ui::TagManager::ParseSize(text, img.cell);
    if (leaf("CORNERS")) ui::TagManager::ParseRect(text, img.corners);
    if (leaf("SIDES")) ui::TagManager::ParseRect(text, img.sides);
    if (leaf("TRANSPARENT")) img.hasTransparent = ui::TagManager::ParseColor(text, img.transparent);
    // With the prefix "ZORDARK_", the block TOOLBAR_BTN loads
    // "ZORDARK_IDB_OFFICE2007_TOOLBAR_BTN". The set keeps the image under the bare name, so
    // drawing code needs no prefix.
    const std::wstring id = set.prefix + L"IDB_OFFICE2007_" + Widen(block.bitmap);
    if (w::HBITMAP bm = ui::LoadPng(module, id.c_str())) {
      img.bitmap = std::make_shared<ui::Bitmap>();
      img.bitmap->Attach(bm);
    }
    set.images[block.bitmap] = std::move(img);
  }
}

// Replaces values whatever the description said. Index 6 gets the light colours, 7 the dark ones,
// and any other index the black-text set at the end.
void CZorVisualManager::ApplyFixedOverrides(CStyleSet& set) const {
  const int index = set.index;
  const bool light = index == 6, dark = index == 7;
  auto& c = set.colors;
  c["MAINWND/MainClientArea"] = GetBuiltInSchemeColor(!light, static_cast<int>(0x80000120));
  w::LOGFONT& lf = set.captionFont;
  // The cast cuts towards zero: a height of -12 gives -14.4 and so -14, and a weight of 400 gives
  // 480. The set is built anew for each update, so the scaling does not pile up.
  lf.lfHeight = static_cast<w::LONG>(lf.lfHeight * 1.2);
  lf.lfWeight = static_cast<w::LONG>(lf.lfWeight * 1.2);
  lf.lfWidth = 0;
  std::wcscpy(lf.lfFaceName, L"Arial");
  // OnNcPaint reads this value, so captions of an accepted style are not centred.
  set.bools["MAINWND/CAPTION/TextCenter"] = false;
  c["MAINWND/CAPTION/ActiveTitleText"] = light ? w::RGB(81, 67, 57) : w::RGB(255, 255, 255);
  const w::COLORREF white = w::RGB(255, 255, 255), black = w::RGB(0, 0, 0);
  if (light) {
    c["BARS/MENUBAR/TextNormal"] = w::RGB(81, 67, 57);
    c["BARS/MENUBAR/TextHighlighted"] = w::RGB(68, 51, 34);
    c["BARS/MENUBAR/TextDisabled"] = w::RGB(165, 151, 142);
    c["BARS/TOOLBAR/TextNormal"] = w::RGB(81, 67, 57);
    c["BARS/TOOLBAR/TextHighlighted"] = w::RGB(81, 67, 57);
    c["BARS/TOOLBAR/TextDisabled"] = w::RGB(165, 151, 142);
  } else if (dark) {
    // The dark style also sets the MENU/ texts, which the other two branches leave as the
    // description gave them.
    for (const char* bar : {"BARS/MENUBAR/", "BARS/TOOLBAR/", "MENU/"}) {
      c[std::string(bar) + "TextNormal"] = white;
      c[std::string(bar) + "TextHighlighted"] = white;
      c[std::string(bar) + "TextDisabled"] = w::RGB(111, 111, 111);
    }
  } else {
    for (const char* bar : {"BARS/MENUBAR/", "BARS/TOOLBAR/"}) {
      c[std::string(bar) + "TextNormal"] = black;
      c[std::string(bar) + "TextHighlighted"] = black;
      c[std::string(bar) + "TextDisabled"] = w::RGB(100, 100, 100);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Bars and menus

void CZorVisualManager::OnFillBarBackground(ui::Dc* pDC, ui::BasePane* pBar, Rect rectClient,
                                            Rect rectClip, w::BOOL bNCArea) {
  if (!pDC) return;
  // The bar colours follow the colour scheme, not the style.
  m_clrToolbarGradientLight = GetSchemeColor(static_cast<int>(0x80000040));
  m_clrToolbarGradientDark = GetSchemeColor(static_cast<int>(0x80000041));
  m_clrMenuBarGradient = GetSchemeColor(static_cast<int>(0x80000070));
  m_clrBarFace = GetSchemeColor(static_cast<int>(0x80000074));
  m_clrMenuLight = m_clrBarFace;
  m_clrMenuBorder = GetSchemeColor(static_cast<int>(0x80000075));
  m_clrMenuSeparator = GetSchemeColor(static_cast<int>(0x80000073));
  m_clrMenuBarText = GetSchemeColor(static_cast<int>(0x80000071));

  if (dynamic_cast<ui::MenuBar*>(pBar)) {
    // Both ends have the same colour, so the result is a flat fill.
    FillGradient(pDC->m_hDC, rectClient, true, m_clrMenuBarGradient, m_clrMenuBarGradient);
    return;
  }
  auto* toolbar = dynamic_cast<ui::ToolBar*>(pBar);
  if (toolbar && toolbar->GetParent()) {
    Rect r;
    // The window rectangle comes in screen coordinates and is converted to the parent's client
    // area before it is kept.
    toolbar->GetWindowRect(&r);
    toolbar->GetParent()->ScreenToClient(&r);
    s_lastToolbarRect = r;
  }
  if (toolbar) {
    FillGradient(pDC->m_hDC, rectClient, true, m_clrToolbarGradientLight, m_clrToolbarGradientDark);
    return;
  }
  const auto style = Style();
  // Only a status bar has a style image to look for here; other panes get the plain bar face.
  if (dynamic_cast<ui::StatusBar*>(pBar)) {
    if (const StyleImage* back = style->Image("STATUSBAR_BACK")) {
      back->Draw(pDC, rectClient, 0);
    } else {
      VisualManagerOffice2007::OnFillBarBackground(pDC, pBar, rectClient, rectClip, bNCArea);
    }
  } else {
    pDC->FillSolidRect(&rectClient, m_clrBarFace);
  }
  // Menu bars and toolbars have returned by now, so only fills of other panes pass the gradient on
  // to the frame.
  if (IMainFrameCaption* frame = GetMainFrameCaption())
    frame->SetToolbarGradient(m_clrToolbarGradientLight, m_clrToolbarGradientDark, 25);
}

void CZorVisualManager::OnDrawSeparator(ui::Dc* pDC, ui::BasePane* pBar, Rect rect,
                                        w::BOOL bIsHoriz) {
  if (!pDC) return;
  if (dynamic_cast<ui::ToolBar*>(pBar)) {
    // On a horizontal bar the separator is a vertical line one pixel wide: a rectangle from (10,
    // 0) to (16, 22) is drawn as (10, 0) to (11, 22).
    const Rect line = bIsHoriz ? Rect{rect.left, rect.top, rect.left + 1, rect.bottom}
                               : Rect{rect.left, rect.top, rect.right, rect.top + 1};
    pDC->FillSolidRect(&line, GetSchemeColor(static_cast<int>(0x80000073)));
    return;
  }
  VisualManagerOffice2007::OnDrawSeparator(pDC, pBar, rect, bIsHoriz);
}

void CZorVisualManager::OnHighlightMenuItem(ui::Dc* pDC, ui::ToolBarMenuButton*, Rect rect,
                                            w::COLORREF&) {
  if (!pDC) return;
  // The text colour parameter is left as the caller set it; only the background is drawn here.
  m_clrMenuHighlight = GetSchemeColor(static_cast<int>(0x80000076));
  pDC->FillSolidRect(&rect, m_clrMenuHighlight);
}

w::BOOL CZorVisualManager::OnSetWindowRegion(ui::Window* pWnd, ui::Size size) {
  if (!pWnd) return w::FALSE;
  // These two kinds keep square corners; the rest get corners rounded by a 9 by 9 ellipse.
  if (GetNcKind(pWnd) == NcKind::ZorMdiChild || GetNcKind(pWnd) == NcKind::MprViewportFrame) {
    pWnd->SetWindowRgn(ui::CreateRectRgn(0, 0, size.cx, size.cy), w::TRUE);
    return w::TRUE;
  }
  // The extra pixel makes up for CreateRoundRectRgn leaving out the right and bottom edges. By the
  // Win32 rule the window owns the region after SetWindowRgn, so it is not deleted here.
  pWnd->SetWindowRgn(ui::CreateRoundRectRgn(0, 0, size.cx + 1, size.cy + 1, 9, 9), w::TRUE);
  return w::TRUE;
}

w::BOOL CZorVisualManager::OnNcPaint(ui::Window* pWnd, const std::vector<ui::CaptionButton*>& buttons,
                                     Rect rectRedraw) {
  const bool centre = Style()->Bool("MAINWND/CAPTION/TextCenter", false);
  return NcPaint(pWnd, buttons, rectRedraw, centre) ? w::TRUE : w::FALSE;
}

ui::Size CZorVisualManager::GetNcBtnSize(w::BOOL bSmall) const {
  const auto style = Style();
  // The platform's size serves as the fallback for a style without a ConstSize entry.
  const ui::Size system = VisualManagerOffice2007::GetNcBtnSize(bSmall);
  return style->SizeOf(bSmall ? "MAINWND/CAPTION/BUTTONS/SMALL/ConstSize"
                              : "MAINWND/CAPTION/BUTTONS/NORMAL/ConstSize",
                       system);
}

void CZorVisualManager::OnDrawStatusBarPaneBorder(ui::Dc* pDC, ui::StatusBar* pBar, Rect rectPane,
                                                  w::UINT uiID, w::UINT nStyle) {
  const auto style = Style();
  if (const StyleImage* border = style->Image("STATUSBAR_PANEBORDER")) {
    // Only the pane's last two columns are painted: a pane from 100 to 180 gets its border at 178
    // to 180.
    border->Draw(pDC, Rect{rectPane.right - 2, rectPane.top, rectPane.right, rectPane.bottom}, 0);
    return;
  }
  VisualManagerOffice2007::OnDrawStatusBarPaneBorder(pDC, pBar, rectPane, uiID, nStyle);
}

void CZorVisualManager::OnFillButtonInterior(ui::Dc* pDC, ui::ToolBarButton* pButton, Rect rect,
                                             ButtonState state) {
  // A button at rest has no face, so the bar's background shows through.
  if (state == ButtonsIsRegular) return;
  const auto style = Style();
  const bool menuBar = false;
  if (const StyleImage* face = style->Image(menuBar ? "MENUBAR_BTN" : "TOOLBAR_BTN")) {
    // Cell 1 is the pressed face; the highlighted state uses cell 0.
    face->Draw(pDC, rect, state == ButtonsIsPressed ? 1 : 0);
    return;
  }
  VisualManagerOffice2007::OnFillButtonInterior(pDC, pButton, rect, state);
}

void CZorVisualManager::OnDrawButtonBorder(ui::Dc* pDC, ui::ToolBarButton* pButton, Rect rect,
                                           ButtonState state) {
  // Tests the same image as OnFillButtonInterior, so the platform draws a border only when the
  // style has no face of its own.
  if (Style()->Image("TOOLBAR_BTN")) return;  // the face carries its border
  VisualManagerOffice2007::OnDrawButtonBorder(pDC, pButton, rect, state);
}

w::COLORREF CZorVisualManager::GetToolbarButtonTextColor(ui::ToolBarButton* button,
                                                         ButtonState state) {
  const auto style = Style();
  const bool menuBar = false;
  const std::string bar = menuBar ? "BARS/MENUBAR/" : "BARS/TOOLBAR/";
  // Tested before the state, so a disabled button keeps its grey text even when highlighted or
  // pressed.
  if (button && (button->m_nStyle & w::TBBS_DISABLED))
    return style->Color(bar + "TextDisabled", m_clrGrayedText);
  if (menuBar) return m_clrMenuBarText ? m_clrMenuBarText : style->Color(bar + "TextNormal", m_clrBarText);
  // A pressed button shares the highlighted colour, as only the regular state is told apart.
  return style->Color(bar + (state == ButtonsIsRegular ? "TextNormal" : "TextHighlighted"),
                      m_clrBarText);
}

w::BOOL CZorVisualManager::OnEraseMDIClientArea(ui::Dc* pDC, Rect rectClient) {
  if (!pDC) return w::FALSE;
  // The colour set by ApplyFixedOverrides; the platform's m_clrMDIClient serves until a set with
  // that key is published.
  pDC->FillSolidRect(&rectClient, Style()->Color("MAINWND/MainClientArea", m_clrMDIClient));
  return w::TRUE;
}

void CZorVisualManager::OnFillPopupMenuBackground(ui::Dc* pDC, Rect rect) {
  if (!pDC) return;
  const auto style = Style();
  // The whole area is filled first, then the style image covers a strip 24 pixels wide at the left
  // edge.
  pDC->FillSolidRect(&rect, m_clrMenuLight);
  if (const StyleImage* back = style->Image("MENU_ITEM_BACK"))
    back->Draw(pDC, Rect{rect.left, rect.top, rect.left + 24, rect.bottom}, 0);
}
