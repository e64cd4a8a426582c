/*
 * Writes dialog templates as bytes in the DLGTEMPLATEEX layout, from the controls queued in a
 * DlgBuilder or from a parsed DialogTemplate. Add, Button and Label just queue items; Data then
 * rebuilds the whole byte vector, header first and controls after it. Numbers are appended low
 * byte first through W16 and W32, so the order of the calls is the layout itself and cannot be
 * rearranged.
 */
#include "platform/ui/commdlg/dlgbuild.h"

#include "platform/base/text.h"

namespace plat::ui::commdlg_detail {

using namespace win;

namespace {
void W16(std::vector<std::uint8_t>& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v & 0xFF));
  b.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}
void W32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  W16(b, v & 0xFFFF);
  W16(b, v >> 16);
}
// Writes UTF-16 with a closing zero. A character above 0xFFFF becomes a surrogate pair: for
// 0x1F600, v is 0xF600 and the words are 0xD83D and 0xDE00.
void Sz(std::vector<std::uint8_t>& b, const std::wstring& s) {
  for (char32_t c : s) {
    if (c >= 0x10000) {
      const char32_t v = c - 0x10000;
      W16(b, 0xD800 + (v >> 10));
      W16(b, 0xDC00 + (v & 0x3FF));
    } else {
      W16(b, static_cast<std::uint32_t>(c));
    }
  }
  W16(b, 0);
}
void Align4(std::vector<std::uint8_t>& b) {
  while (b.size() % 4) b.push_back(0);
}
}  // namespace

// DS_SETFONT is forced because Data writes the font block unconditionally; without the flag a
// reader would take the font bytes for the first control.
DlgBuilder::DlgBuilder(const std::wstring& title, int cx, int cy, DWORD style, DWORD exStyle)
    : title_(title), cx_(cx), cy_(cy), style_(style | DS_SETFONT), ex_(exStyle) {}

void DlgBuilder::Add(const wchar_t* className, const std::wstring& text, UINT id, DWORD style,
                     int x, int y, int cx, int cy, DWORD exStyle) {
  items_.push_back(Item{className, text, id, style | WS_CHILD | WS_VISIBLE, exStyle, x, y, cx, cy});
}

void DlgBuilder::Button(const std::wstring& text, UINT id, int x, int y, int cx, int cy,
                        DWORD style) {
  Add(WC_BUTTON, text, id, style, x, y, cx, cy);
}

void DlgBuilder::Label(const std::wstring& text, int x, int y, int cx, int cy, UINT id,
                       DWORD style) {
  Add(WC_STATIC, text, id, style, x, y, cx, cy);
}

// The pointer leads into bytes_, so another Data call or the end of the builder invalidates it.
const void* DlgBuilder::Data() {
  std::vector<std::uint8_t>& b = bytes_;
  b.clear();
  // Version 1 followed by 0xFFFF is what tells a reader that this is the extended template and not
  // the older DLGTEMPLATE.
  W16(b, 1);
  W16(b, 0xFFFF);
  W32(b, 0);
  W32(b, ex_);
  W32(b, style_);
  W16(b, static_cast<std::uint32_t>(items_.size()));
  W16(b, 0);
  W16(b, 0);
  W16(b, static_cast<std::uint32_t>(cx_));
  W16(b, static_cast<std::uint32_t>(cy_));
  W16(b, 0);  // no menu
  W16(b, 0);  // the dialog class
  Sz(b, title_);
  W16(b, 8);
  W16(b, FW_NORMAL);
  b.push_back(0);
  b.push_back(1);
  Sz(b, L"MS Shell Dlg");
  for (const Item& it : items_) {
    // Each control record has to start on a four-byte boundary, and the strings before it can end
    // anywhere.
    Align4(b);
    W32(b, 0);
    W32(b, it.exStyle);
    W32(b, it.style);
    W16(b, static_cast<std::uint32_t>(it.x));
    W16(b, static_cast<std::uint32_t>(it.y));
    W16(b, static_cast<std::uint32_t>(it.cx));
    W16(b, static_cast<std::uint32_t>(it.cy));
    W32(b, it.id);
    Sz(b, it.cls);
    Sz(b, it.text);
    W16(b, 0);
  }
  return b.data();
}

namespace {
// A nonzero ordinal is written as 0xFFFF and the number. Otherwise the text is written, and an
// empty text leaves a single zero word.
void SzOrOrd(std::vector<std::uint8_t>& b, WORD ordinal, const std::wstring& text) {
  if (ordinal) {
    W16(b, 0xFFFF);
    W16(b, ordinal);
  } else {
    Sz(b, text);
  }
}
}  // namespace

std::vector<std::uint8_t> SerializeTemplate(const DialogTemplate& t) {
  std::vector<std::uint8_t> b;
  W16(b, 1);
  W16(b, 0xFFFF);
  W32(b, t.helpId);
  W32(b, t.exStyle);
  W32(b, t.style);
  W16(b, static_cast<std::uint32_t>(t.items.size()));
  W16(b, static_cast<std::uint32_t>(t.x));
  W16(b, static_cast<std::uint32_t>(t.y));
  W16(b, static_cast<std::uint32_t>(t.cx));
  W16(b, static_cast<std::uint32_t>(t.cy));
  SzOrOrd(b, t.menuOrdinal, t.menu);
  SzOrOrd(b, t.classOrdinal, t.className);
  Sz(b, t.title);
  if (t.style & DS_SETFONT) {
    W16(b, static_cast<std::uint32_t>(t.pointSize));
    W16(b, static_cast<std::uint32_t>(t.weight));
    b.push_back(t.italic ? 1 : 0);
    b.push_back(static_cast<std::uint8_t>(t.charset));
    Sz(b, t.face);
  }
  for (const auto& it : t.items) {
    Align4(b);
    W32(b, it.helpId);
    W32(b, it.exStyle);
    W32(b, it.style);
    W16(b, static_cast<std::uint32_t>(it.x));
    W16(b, static_cast<std::uint32_t>(it.y));
    W16(b, static_cast<std::uint32_t>(it.cx));
    W16(b, static_cast<std::uint32_t>(it.cy));
    W32(b, it.id);
    SzOrOrd(b, it.classOrdinal, it.className);
    SzOrOrd(b, it.titleOrdinal, it.title);
    // The byte count comes first, then the raw data; the next record's padding is added at the top
    // of the loop.
    W16(b, static_cast<std::uint32_t>(it.creationData.size()));
    b.insert(b.end(), it.creationData.begin(), it.creationData.end());
  }
  return b;
}

// A horizontal dialog unit is a quarter of the base width, and adding 2 rounds to the nearest
// pixel: 190 units at a base width of 7 give 1332 / 4 = 333.
int DluX(int x) {
  const LONG units = GetDialogBaseUnits();
  return (x * LOWORD(static_cast<std::uintptr_t>(units)) + 2) / 4;
}
int DluY(int y) {
  const LONG units = GetDialogBaseUnits();
  return (y * HIWORD(static_cast<std::uintptr_t>(units)) + 4) / 8;
}

}  // namespace plat::ui::commdlg_detail
