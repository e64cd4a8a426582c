// Resources built by rescomp into the test program and a language pack: lookup order,
// strings, the binary layouts of dialogs, menus, accelerators, toolbars and version
// information, pictures, icons and cursors, and bad packs.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/ui/dialog.h"
#include "platform/ui/menu.h"
#include "platform/ui/resources.h"
#include "platform/ui/tests/helpers.h"
#include "ui_test_res.h"

using namespace plat::ui;
using namespace plat::ui::win;

namespace {

// Each test gets a fresh fixture, and SetUp runs before its body. The fixture holds no data, so
// what passes from one test to the next is process or thread state, such as the thread's UI
// language, the clip rectangle or a key left down.
class UiResources : public ::testing::Test {
 protected:
  void SetUp() override { uitest::Headless(); }
};

// Puts the word together from single bytes, low byte first, so neither the address nor the host's
// byte order matters: bytes 34 12 give 0x1234. There is no size argument, so the caller must keep
// at + 1 inside the data.
std::uint16_t At16(const void* p, std::size_t at) {
  const auto* b = static_cast<const std::uint8_t*>(p) + at;
  return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}
std::uint32_t At32(const void* p, std::size_t at) {
  // The low word comes first: bytes BD 04 EF FE give 0x04BD | 0xFEEF0000, which is 0xFEEF04BD.
  return At16(p, at) | (static_cast<std::uint32_t>(At16(p, at + 2)) << 16);
}

}  // namespace

// Three templates are parsed into the same t. The item counts go from 5 to 3 to 9, so Parse must
// replace the old contents, not add to them.
TEST_F(UiResources, TemplatesKeepTheirLayout) {
  const Resources::Data d = Resources::Find(RT_DIALOG, MAKEINTRESOURCE(res::IDD_MSGBOX));
  ASSERT_TRUE(d);
  // DLGTEMPLATEEX: version 1, signature 0xFFFF.
  EXPECT_EQ(At16(d.bytes, 0), 1);
  // In the plain layout the first four bytes are the style. The 0xFFFF in the second word is what
  // marks the extended layout.
  EXPECT_EQ(At16(d.bytes, 2), 0xFFFF);
  DialogTemplate t;
  ASSERT_TRUE(DialogTemplate::Parse(d.bytes, d.size, &t));
  EXPECT_TRUE(t.extended);
  EXPECT_EQ(t.title, L"ZOR2");
  EXPECT_EQ(t.face, L"Arial");
  EXPECT_EQ(t.pointSize, 8);
  EXPECT_EQ(t.cx, 358);
  EXPECT_EQ(t.cy, 66);
  EXPECT_EQ(t.style & (DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION),
            DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION);
  // This must be an ASSERT: the loop below indexes items 0 to 4, and a shorter list would be read
  // past its end.
  ASSERT_EQ(t.items.size(), 5u);
  // The class decides how the low style bits read, so each row pairs an ordinal with a type: 0x82
  // goes with the SS_ static types and 0x80 with the BS_ button types. Rows stand in template
  // order, not in id order.
  struct Want {
    DWORD id;
    WORD cls;
    DWORD type;
  } want[] = {{13, 0x82, SS_ICON}, {1157, 0x82, SS_LEFT}, {15, 0x80, BS_DEFPUSHBUTTON},
              {16, 0x80, BS_PUSHBUTTON}, {14, 0x80, BS_PUSHBUTTON}};
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(t.items[i].id, want[i].id);
    EXPECT_EQ(t.items[i].classOrdinal, want[i].cls);
    // The low four bits hold the type of the control. The mask drops the WS_ bits and flags such
    // as BS_NOTIFY, which may differ without failing the test.
    EXPECT_EQ(t.items[i].style & 0xF, want[i].type);
    EXPECT_EQ(t.items[i].style & (WS_CHILD | WS_VISIBLE), WS_CHILD | WS_VISIBLE);
  }
  EXPECT_EQ(t.items[2].title, L"OK");
  EXPECT_TRUE(t.items[2].style & WS_TABSTOP);
  EXPECT_TRUE(t.items[1].style & WS_GROUP);

  // Template 3007: a named class and an edit's styles; the plain DIALOG layout for the form.
  const Resources::Data lex = Resources::Find(RT_DIALOG, MAKEINTRESOURCE(res::IDD_LEXICON));
  ASSERT_TRUE(DialogTemplate::Parse(lex.bytes, lex.size, &t));
  EXPECT_EQ(t.cx, 205);
  EXPECT_EQ(t.cy, 173);
  ASSERT_EQ(t.items.size(), 3u);
  // A template gives a class either by name or by ordinal. The tree uses a name and fills
  // className; the edit below uses an ordinal and fills classOrdinal.
  EXPECT_EQ(t.items[0].className, L"SysTreeView32");
  // 0x27 is 1 + 2 + 4 + 0x20. The mask also covers bit 8, so the check fails if that style is set
  // as well.
  EXPECT_EQ(t.items[0].style & 0x2F, DWORD{0x27});  // buttons, lines, at root, sel always
  EXPECT_EQ(t.items[2].classOrdinal, 0x81);
  EXPECT_EQ(t.items[2].style & (ES_MULTILINE | ES_WANTRETURN | ES_READONLY),
            ES_MULTILINE | ES_WANTRETURN | ES_READONLY);
  EXPECT_EQ(t.items[2].x, 7);
  EXPECT_EQ(t.items[2].y, 95);
  const Resources::Data form = Resources::Find(RT_DIALOG, MAKEINTRESOURCE(res::IDD_FORM));
  ASSERT_TRUE(DialogTemplate::Parse(form.bytes, form.size, &t));
  // The earlier templates left extended true in t, so Parse has to clear it for the plain layout.
  EXPECT_FALSE(t.extended);
  EXPECT_EQ(t.items.size(), 9u);
  EXPECT_EQ(t.items[7].id, static_cast<DWORD>(IDOK));
  // A truncated template is refused.
  EXPECT_FALSE(DialogTemplate::Parse(d.bytes, 40, &t));
}

TEST_F(UiResources, StringsAndTheLanguagePack) {
  wchar_t buf[64];
  // The result counts characters without the terminator.
  EXPECT_EQ(LoadString(nullptr, 4151, buf, 64), 7);
  EXPECT_STREQ(buf, L"Lexicon");
  // The size includes the terminator, so 4 leaves room for three letters and the null.
  EXPECT_EQ(LoadString(nullptr, 4151, buf, 4), 3);  // truncated
  EXPECT_STREQ(buf, L"Lex");
  // Strings are stored in blocks of 16, and an id lies in block id / 16 + 1. 4151 / 16 is 259, so
  // block 260 holds 4144 to 4159, which takes in 4152. 4160 opens block 261, and 9999 would need
  // block 625.
  EXPECT_EQ(LoadString(nullptr, 4152, buf, 64), 0);  // in the block, not defined
  EXPECT_EQ(LoadString(nullptr, 9999, buf, 64), 0);  // no such block
  const wchar_t* direct = nullptr;
  // With size 0 nothing is copied. LoadString treats the buffer argument as the address of a
  // pointer, sets it to the string and returns the length.
  EXPECT_EQ(LoadString(nullptr, 4160, reinterpret_cast<wchar_t*>(&direct), 0), 10);
  // A string reached this way need not end in a null, so it is built with the returned length.
  EXPECT_EQ(std::wstring(direct, 10), L"New Phrase");
  // Starting from a non-empty value makes the empty() check prove that the call wrote to s.
  std::wstring s = L"x";
  EXPECT_TRUE(LoadStringLang(nullptr, 23010, 0x0409, &s));  // an empty string is found
  EXPECT_TRUE(s.empty());
  // The program has 4151, as the first lookup shows, but not under language 7. LoadStringLang
  // reports that and does not turn to another language.
  EXPECT_FALSE(LoadStringLang(nullptr, 4151, 0x0007, &s));

  // The pack is found beside the program by its bare name.
  HMODULE de = LoadLibrary(L"ui_test_lang.dll");
  ASSERT_NE(de, nullptr);
  // Names match without regard to case. The count is now two, so the first FreeLibrary leaves the
  // pack usable for the lookups below, the second one near the end unloads it, and the third
  // fails.
  EXPECT_EQ(LoadLibrary(L"UI_TEST_LANG.DLL"), de);  // loaded once, counted
  EXPECT_TRUE(FreeLibrary(de));
  EXPECT_TRUE(LoadStringLang(de, 4151, 0x0007, &s));
  EXPECT_EQ(s, L"Lexikon");
  EXPECT_FALSE(LoadStringLang(de, 4160, 0x0007, &s));  // the caller falls back to its own
  // German (Germany) falls back to the neutral German template.
  HRSRC r = FindResourceEx(de, RT_DIALOG, MAKEINTRESOURCE(res::IDD_MSGBOX), 0x0407);
  ASSERT_NE(r, nullptr);
  // 0x0407 is sublanguage 1 over primary language 7, or (1 << 10) | 7. Without the sublanguage it
  // is 0x0007, the entry that was found. The handle tells the language used, which can differ from
  // the one asked for.
  EXPECT_EQ(ResourceLanguage(r), 0x0007);
  DialogTemplate t;
  ASSERT_TRUE(DialogTemplate::Parse(LockResource(LoadResource(de, r)), SizeofResource(de, r), &t));
  EXPECT_EQ(t.title, L"ZOR2 (Deutsch)");
  EXPECT_EQ(FindResourceEx(de, RT_DIALOG, MAKEINTRESOURCE(res::IDD_LEXICON), 0x0007), nullptr);
  // The error is read straight after the failed find, before another call can change it.
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_RESOURCE_NAME_NOT_FOUND);
  // The thread's UI language chooses among languages.
  SetThreadUILanguage(0x0007);
  EXPECT_EQ(Resources::String(4151, de), L"Lexikon");
  // The language stays with the thread after the test ends. Left at 0x0007, later lookups on this
  // thread could pick German entries.
  SetThreadUILanguage(0x0409);
  EXPECT_TRUE(FreeLibrary(de));
  EXPECT_FALSE(FreeLibrary(de));

  // A missing pack: the error code the viewer's message shows.
  EXPECT_EQ(LoadLibrary(L"No_Such_Pack.dll"), nullptr);
  // The code is saved at once, so the formatting and checks below cannot disturb it.
  const DWORD code = plat::GetLastError();
  EXPECT_EQ(code, plat::ERROR_MOD_NOT_FOUND);
  wchar_t msg[160];
  std::swprintf(msg, 160, L"Error code = %d", static_cast<int>(code));
  EXPECT_STREQ(msg, L"Error code = 126");
}

TEST_F(UiResources, BadPacksAreRefused) {
  const unsigned char junk[] = "not a pack at all";
  // sizeof counts the terminator too, so 18 bytes are passed.
  EXPECT_EQ(LoadPackFromMemory(junk, sizeof junk), nullptr);
  EXPECT_EQ(plat::GetLastError(), ERROR_BAD_EXE_FORMAT);
  // A header claiming an entry whose data lies past the end.
  alignas(8) unsigned char pack[40] = {'Z', 'R', 'E', 'S', 1, 0, 0, 0, 1, 0, 0, 0};
  // Bytes not named in the initializer are zero, so writing the low byte sets a whole
  // little-endian field: F0 00 00 00 at 28 reads as 240.
  pack[16] = 6;                 // type RT_STRING
  pack[20] = 1;                 // name 1
  pack[28] = 0xF0;              // offset 240
  pack[32] = 4;                 // size 4
  // The entry would end at 240 + 4 = 244, beyond the 40 bytes given.
  EXPECT_EQ(LoadPackFromMemory(pack, sizeof pack), nullptr);
  // 36 + 4 = 40, so the data ends exactly at the end of the pack. The bounds check has to accept
  // this case.
  pack[28] = 36;  // within the bytes
  HMODULE m = LoadPackFromMemory(pack, sizeof pack);
  ASSERT_NE(m, nullptr);
  wchar_t buf[8];
  // String 0 lies in block 0 / 16 + 1 = 1, the name set above. A full block needs 16 length words,
  // 32 bytes, and this one has 4, so the lookup must give up and not read on.
  EXPECT_EQ(LoadString(m, 0, buf, 8), 0);  // the block is too short for its strings
  EXPECT_TRUE(FreeLibrary(m));
}

// LoadMenuIndirect reads the same MENU and MENUEX templates from memory; other versions and a
// null template fail with ERROR_INVALID_PARAMETER.
TEST_F(UiResources, MenusFromTemplatesInMemory) {
  // Each menu is built twice, from the raw bytes and by its id. Comparing the two spares the test
  // a list of expected texts.
  for (const int id : {res::IDR_LEXICON_MENU, 601}) {
    const Resources::Data d = Resources::Find(RT_MENU, MAKEINTRESOURCE(id));
    ASSERT_TRUE(d) << id;
    // Only a pointer is passed, with no size, so the template has to be complete in memory.
    HMENU fromMemory = LoadMenuIndirect(d.bytes);
    HMENU loaded = LoadMenu(nullptr, MAKEINTRESOURCE(id));
    ASSERT_NE(fromMemory, nullptr) << id;
    ASSERT_NE(loaded, nullptr) << id;
    EXPECT_EQ(GetMenuItemCount(fromMemory), GetMenuItemCount(loaded)) << id;
    EXPECT_EQ(GetMenuString(fromMemory, 0, MF_BYPOSITION), GetMenuString(loaded, 0, MF_BYPOSITION)) << id;
    // Neither menu is attached to a window that would destroy it, so the test does.
    DestroyMenu(fromMemory);
    DestroyMenu(loaded);
  }
  std::vector<std::uint8_t> bad(64, 0);
  bad[0] = 2;  // no such version
  plat::SetLastError(0);
  EXPECT_EQ(LoadMenuIndirect(bad.data()), nullptr);
  EXPECT_EQ(plat::GetLastError(), ERROR_INVALID_PARAMETER);
  // The failure above left the very code expected below. Without this reset the null case would
  // pass even if it set no error.
  plat::SetLastError(0);
  EXPECT_EQ(LoadMenuIndirect(nullptr), nullptr);
  EXPECT_EQ(plat::GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(UiResources, MenusAcceleratorsToolbarsVersion) {
  HMENU menu = LoadMenu(nullptr, MAKEINTRESOURCE(res::IDR_LEXICON_MENU));
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(GetMenuItemCount(menu), 3);
  EXPECT_EQ(GetMenuString(menu, 1, MF_BYPOSITION), L"Folder");
  HMENU folder = GetSubMenu(menu, 1);
  ASSERT_EQ(GetMenuItemCount(folder), 4);
  // Positions count from 0 and include separators, so the greyed item at position 3 is the fourth
  // entry.
  EXPECT_EQ(GetMenuItemID(folder, 0), static_cast<UINT>(res::ID_RENAME));
  EXPECT_TRUE(GetMenuState(folder, 1, MF_BYPOSITION) & MF_SEPARATOR);
  EXPECT_TRUE(GetMenuState(folder, 3, MF_BYPOSITION) & MF_GRAYED);
  // The & mnemonic and the tab before the shortcut stay in the stored text.
  EXPECT_EQ(GetMenuString(folder, 3, MF_BYPOSITION), L"New &Phrase\tCtrl+P");
  // An item that opens a popup has no command id, so the result is -1 as a UINT.
  EXPECT_EQ(GetMenuItemID(GetSubMenu(menu, 2), 2), 0xFFFFFFFFu);  // a popup
  EXPECT_EQ(GetMenuItemCount(GetSubMenu(GetSubMenu(menu, 2), 2)), 1);
  // By command the search goes through the popups.
  EXPECT_TRUE(GetMenuState(menu, res::ID_SAVE, MF_BYCOMMAND) != 0xFFFFFFFFu);
  // CheckMenuItem returns the state before the change. 0 means the item was unchecked; a missing
  // item would give 0xFFFFFFFF.
  EXPECT_EQ(CheckMenuItem(menu, res::ID_SAVE, MF_CHECKED), DWORD{0});
  EXPECT_TRUE(GetMenuState(menu, res::ID_SAVE, MF_BYCOMMAND) & MF_CHECKED);
  EXPECT_TRUE(DestroyMenu(menu));
  EXPECT_FALSE(IsMenu(folder));  // popups go with their menu
  EXPECT_FALSE(DestroyMenu(menu));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_MENU_HANDLE);

  HMENU ex = LoadMenu(nullptr, MAKEINTRESOURCE(601));
  ASSERT_NE(ex, nullptr);
  HMENU file = GetSubMenu(ex, 0);
  ASSERT_EQ(GetMenuItemCount(file), 3);
  // No call has changed this menu, so the check mark and the greyed state come from the template.
  EXPECT_TRUE(GetMenuState(file, 0, MF_BYPOSITION) & MF_CHECKED);
  EXPECT_TRUE(GetMenuState(file, 1, MF_BYPOSITION) & MF_SEPARATOR);
  EXPECT_TRUE(GetMenuState(file, res::ID_PASTE, MF_BYCOMMAND) & MF_GRAYED);
  DestroyMenu(ex);

  HACCEL acc = LoadAccelerators(nullptr, MAKEINTRESOURCE(res::IDR_ACCEL));
  ASSERT_NE(acc, nullptr);
  ACCEL a[8];
  // A null table with size 0 asks for the number of entries. The next call may copy up to 8 and
  // returns the 4 it copied.
  ASSERT_EQ(CopyAcceleratorTable(acc, nullptr, 0), 4);
  ASSERT_EQ(CopyAcceleratorTable(acc, a, 8), 4);
  EXPECT_EQ(a[0].fVirt, FVIRTKEY | FCONTROL);
  EXPECT_EQ(a[0].key, 'P');
  EXPECT_EQ(a[1].key, VK_DELETE);
  // Without FVIRTKEY, key is a character code and not a virtual key. Ctrl+C types 'C' - 64 = 67 -
  // 64 = 3.
  EXPECT_EQ(a[2].fVirt, 0);
  EXPECT_EQ(a[2].key, 3);  // ^C
  EXPECT_EQ(a[3].fVirt, FALT);
  EXPECT_EQ(a[3].key, 'r');

  // Ctrl+P through the input path becomes the command (HIWORD 1).
  UINT command = 0;
  WPARAM commandW = 0;
  // The procedure stores the command in the two locals it captures by reference. The window gets
  // the address of proc, so proc must live as long as the window takes messages.
  uitest::Proc proc = [&](Hwnd, UINT m, WPARAM w, LPARAM, bool* handled) -> LRESULT {
    if (m == WM_COMMAND) {
      command = LOWORD(w);
      commandW = w;
      *handled = true;
    }
    return 0;
  };
  Hwnd wnd = uitest::Make(WS_POPUP | WS_VISIBLE, 100, 100, 200, 100, nullptr, &proc);
  // Key input goes to the focus window, so the window must be active and focused before the first
  // key.
  SetForegroundWindow(wnd);
  SetFocus(wnd);
  testkit::Key(VK_CONTROL, true);
  // U+0010 is the character that Ctrl+P types: 80 - 64 = 16.
  testkit::Key('P', true, U'\x10');
  MSG msg;
  int translated = 0;
  ASSERT_TRUE(testkit::PumpUntil([&] {
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
      // TranslateAccelerator checks Ctrl against the key state of the message just retrieved, so
      // it is called before another one is taken. It sends WM_COMMAND itself, and a message it has
      // translated must not be dispatched as well.
      if (msg.message == WM_KEYDOWN && msg.wParam == 'P') translated = TranslateAccelerator(wnd, acc, &msg);
      else DispatchMessage(&msg);
    }
    return translated != 0;
  }));
  // Both keys are released so that Ctrl does not count as held in later tests.
  testkit::Key('P', false);
  testkit::Key(VK_CONTROL, false);
  testkit::PumpPending();
  EXPECT_EQ(command, static_cast<UINT>(res::ID_PHRASE));
  // The high word is 1 for an accelerator and 0 for a menu choice.
  EXPECT_EQ(HIWORD(commandW), 1);
  DestroyWindow(wnd);
  EXPECT_TRUE(DestroyAcceleratorTable(acc));
  EXPECT_FALSE(DestroyAcceleratorTable(acc));

  const Resources::Data tb = Resources::Find(RT_TOOLBAR, MAKEINTRESOURCE(res::IDR_LEXICON_TOOLBAR));
  ASSERT_TRUE(tb);
  // The data starts with four words: version, button width, button height and item count. The item
  // ids follow from byte 8, two bytes each.
  EXPECT_EQ(At16(tb.bytes, 0), 1);
  EXPECT_EQ(At16(tb.bytes, 2), 16);
  EXPECT_EQ(At16(tb.bytes, 6), 10);
  EXPECT_EQ(At16(tb.bytes, 8), res::ID_PHRASE);
  // The fourth id is at byte 8 + 2 * 3 = 14. An id of 0 stands for a separator.
  EXPECT_EQ(At16(tb.bytes, 8 + 2 * 3), 0);  // the separator

  const Resources::Data v = Resources::Find(RT_VERSION, MAKEINTRESOURCE(1));
  ASSERT_TRUE(v);
  // The first word of a version block is its whole length, nested blocks included.
  EXPECT_EQ(At16(v.bytes, 0), v.size);
  EXPECT_EQ(At16(v.bytes, 2), 52);  // VS_FIXEDFILEINFO
  // Three header words take 6 bytes and the key VS_VERSION_INFO with its null 32. That makes 38,
  // padded to 40, where the fixed part starts with its signature.
  EXPECT_EQ(At32(v.bytes, 40), 0xFEEF04BDu);
  // The file version is two 32-bit halves, each with the higher part in its high word: 6.1 here
  // and 2.3 in the next, together 6.1.2.3.
  EXPECT_EQ(At32(v.bytes, 48), 0x00060001u);
  EXPECT_EQ(At32(v.bytes, 52), 0x00020003u);
  // Resource strings are UTF-16, and wchar_t is wider on some platforms, so the key is a u16string
  // and is compared as bytes.
  const std::u16string key = u"ProductName";
  bool found = false;
  // The key takes 22 bytes. Adding them to i keeps memcmp inside the data, where subtracting from
  // a size below 22 would wrap around. A step of 2 is enough, as the strings start on even
  // offsets.
  for (std::size_t i = 0; i + key.size() * 2 <= v.size; i += 2)
    if (std::memcmp(v.bytes + i, key.data(), key.size() * 2) == 0) found = true;
  EXPECT_TRUE(found);
}

TEST_F(UiResources, PicturesIconsAndCursors) {
  HBITMAP bmp = LoadBitmap(nullptr, MAKEINTRESOURCE(res::IDB_TINY));
  ASSERT_NE(bmp, nullptr);
  BITMAP bm;
  ASSERT_TRUE(GetObject(bmp, sizeof bm, &bm));
  EXPECT_EQ(bm.bmWidth, 4);
  EXPECT_EQ(bm.bmHeight, 2);
  EXPECT_EQ(bm.bmBitsPixel, 8);
  HDC mem = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(mem, bmp);
  EXPECT_EQ(GetPixel(mem, 0, 0), RGB(0, 255, 0));    // the file's last row is the top
  EXPECT_EQ(GetPixel(mem, 1, 1), RGB(255, 0, 255));  // its first row the bottom
  // A bitmap must be out of the DC before it is deleted, so the old one is selected back first.
  SelectObject(mem, old);
  DeleteObject(bmp);

  HBITMAP png = LoadPng(nullptr, L"DOT");
  ASSERT_NE(png, nullptr);
  const DibView px = GetDibView(png);
  ASSERT_EQ(px.width, 3);
  // Pixels are four bytes: blue, green, red, alpha. Premultiplied, full blue at alpha 128 is
  // stored as 255 * 128 / 255 = 128. Pixel 1 starts at byte 4, so its red is at 4 + 2.
  EXPECT_EQ(px.top[0], 128);  // blue at half alpha, premultiplied
  EXPECT_EQ(px.top[3], 128);
  EXPECT_EQ(px.top[4 + 2], 255);  // red
  DeleteObject(png);

  const Resources::Data style = Resources::Find(L"STYLE_XML", L"office2007_blue");
  ASSERT_TRUE(style);
  // The data has no terminator, so the string is built from the size.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(style.bytes), style.size),
            "<STYLE><COLOR name=\"Caption\">#202020</COLOR></STYLE>\n");
  const Resources::Data raw = Resources::Find(RT_RCDATA, MAKEINTRESOURCE(42));
  // This must be an ASSERT, as the memcmp below reads eight bytes.
  ASSERT_EQ(raw.size, 8u);
  EXPECT_EQ(std::memcmp(raw.bytes, "AB\x01\x02\x01\x02\x03\x04", 8), 0);

  // LoadIcon gives the system size; LoadImage the size asked or the image's own.
  HICON big = LoadIcon(nullptr, MAKEINTRESOURCE(res::IDI_RED));
  EXPECT_EQ(big, nullptr);  // a null module means the standard icons
  big = LoadIcon(Resources::Program(), MAKEINTRESOURCE(res::IDI_RED));
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(GetIconSize(big).cx, 32);
  // With no size and no flags the icon keeps its own 16 pixels and is not shared, so the test must
  // destroy it.
  HICON small = static_cast<HICON>(LoadImage(Resources::Program(), MAKEINTRESOURCE(res::IDI_RED), IMAGE_ICON, 0, 0, 0));
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(GetIconSize(small).cx, 16);
  HBITMAP target = CreateCompatibleBitmap(mem, 20, 20);
  old = SelectObject(mem, target);
  Rect all{0, 0, 20, 20};
  FillRect(mem, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  // Width and height 0 without DI_DEFAULTSIZE mean the icon's own size, so it covers 2 to 17 each
  // way. Target pixel (10, 10) is icon pixel (8, 8), and (3, 3) is (1, 1). The copy is drawn at 0,
  // 0 below, so the same two pixels are probed there directly.
  ASSERT_TRUE(DrawIconEx(mem, 2, 2, small, 0, 0, 0, nullptr, DI_NORMAL));
  EXPECT_EQ(GetPixel(mem, 10, 10), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(mem, 3, 3), RGB(255, 255, 255));  // transparent border
  ICONINFO info;
  // GetIconInfo creates new colour and mask bitmaps that belong to the caller. CreateIconIndirect
  // copies them, so both are deleted here and the copy lives on.
  ASSERT_TRUE(GetIconInfo(small, &info));
  HICON copy = CreateIconIndirect(&info);
  ASSERT_NE(copy, nullptr);
  // White again, so that pixels of the first icon cannot pass for those of the copy.
  FillRect(mem, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  DrawIconEx(mem, 0, 0, copy, 0, 0, 0, nullptr, DI_NORMAL);
  EXPECT_EQ(GetPixel(mem, 8, 8), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(mem, 1, 1), RGB(255, 255, 255));
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  SelectObject(mem, old);
  DeleteObject(target);
  DeleteDC(mem);
  EXPECT_TRUE(DestroyIcon(copy));
  EXPECT_TRUE(DestroyIcon(small));
  EXPECT_TRUE(DestroyIcon(big));
  EXPECT_FALSE(DestroyIcon(big));
  ASSERT_NE(LoadIcon(nullptr, IDI_ERROR), nullptr);
  EXPECT_TRUE(DestroyIcon(LoadIcon(nullptr, IDI_ERROR)));  // shared: stays

  HCURSOR cur = static_cast<HCURSOR>(
      LoadImage(Resources::Program(), MAKEINTRESOURCE(res::IDC_RED), IMAGE_CURSOR, 16, 16, 0));
  ASSERT_NE(cur, nullptr);
  ASSERT_TRUE(GetIconInfo(cur, &info));
  // A cursor carries its own hotspot, where an icon's is its centre.
  EXPECT_EQ(info.xHotspot, 3u);
  EXPECT_EQ(info.yHotspot, 5u);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  HCURSOR before = SetCursor(cur);
  EXPECT_EQ(GetCursor(), cur);
  // The previous cursor goes back first, because a cursor must not be destroyed while it is in
  // use.
  SetCursor(before);
  EXPECT_TRUE(DestroyCursor(cur));
}

TEST_F(UiResources, ClipCursorKeepsInputInside) {
  // Right and bottom lie outside the rectangle, so the last position inside is (199, 149). From
  // (10, 500) x rises to 100 and y drops to 149.
  Rect clip{100, 100, 200, 150};
  ASSERT_TRUE(ClipCursor(&clip));
  SetCursorPos(10, 500);
  Point p;
  GetCursorPos(&p);
  EXPECT_EQ(p.x, 100);
  EXPECT_EQ(p.y, 149);
  // Simulated mouse input is held to the same limits as SetCursorPos: x 300 ends at 199.
  testkit::MouseMove(Point{300, 120});
  GetCursorPos(&p);
  EXPECT_EQ(p.x, 199);
  Rect got;
  GetClipCursor(&got);
  EXPECT_EQ(got, clip);
  // A null rectangle frees the cursor. Otherwise the clip would stay on for later tests.
  ClipCursor(nullptr);
  SetCursorPos(500, 500);
  GetCursorPos(&p);
  EXPECT_EQ(p.x, 500);
  testkit::PumpPending();
}
