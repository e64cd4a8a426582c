// Stored menus: control-file texts and the menus they give, load-then-save, named submenus
// under English and a German pack, the dynamic-submenu map, the bag and the catalogue.
#include <gtest/gtest.h>

#include <map>

#include "platform/ui/menu.h"
#include "platform/ui/resources.h"
#include "viewer/core/trans_engine.h"
#include "viewer/foundation/control_file.h"
#include "viewer/ui/command_pool_face.h"
#include "viewer/ui/stored_menu.h"
#include "viewer/ui/tests/menu_fixture.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;

namespace {

using menutest::Dump;
using menutest::PoolDouble;
using menutest::StoreFrom;

// Commands get their ids, texts and permissions from a user command pool. The test's own pool is
// set for the length of the test and taken out again, because it is destroyed with the fixture.
class StoredMenuTest : public ::testing::Test {
 protected:
  void SetUp() override { SetUserCommandPool(&pool); }
  void TearDown() override { SetUserCommandPool(nullptr); }
  PoolDouble pool;
};

// In the expected strings a bar parts the items, a lone dash is a separator, and other items read
// id:text. Braces hold a submenu's items, and a star is followed by the command id of a dynamic
// submenu.
TEST_F(StoredMenuTest, ControlFileTextsGiveTheirMenus) {
  // Keys are read from 0 upwards and reading ends at the first gap, so key 3 after 0 and 1 is
  // lost. Entries that give no command, such as an unknown name, "12ab" or 0, turn into
  // separators. A submenu's items are in a section named after its parent's section, a hash and
  // its own text, as in menu_root#View#Zoom.
  struct Case {
    const char* name;
    const wchar_t* text;
    const wchar_t* menu;
  } cases[] = {
      {"separators and plain ids", L"[menu_root]\n0=SEPARATOR \n1=0 \n2=37105\n3=ID_FILE_OPEN &Open\tCtrl+O\n",
       L"-|-|37105:|57601:&Open\tCtrl+O"},
      {"unknown name", L"[menu_root]\n0=unknown name\n1=ID_FILE_OPEN Open\n", L"-|57601:Open"},
      {"digits then letters", L"[menu_root]\n0=12ab Text\n1=ID_FILE_OPEN Open\n", L"-|57601:Open"},
      {"key gap", L"[menu_root]\n0=ID_FILE_OPEN Open\n1=ID_EXIT Exit\n3=ID_HELP Help\n",
       L"57601:Open|57665:Exit"},
      {"empty submenu removed", L"[menu_root]\n0=SUBMENU File\n1=ID_EXIT Exit\n[menu_root#File]\n",
       L"57665:Exit"},
      {"missing submenu section", L"[menu_root]\n0=SUBMENU File\n1=ID_EXIT Exit\n", L"57665:Exit"},
      {"named submenu kept empty", L"[menu_root]\n0=SUBMENU Preset Window\n1=ID_EXIT Exit\n",
       L"Preset Window{}|57665:Exit"},
      {"nested submenus",
       L"[menu_root]\n0=SUBMENU View\n[menu_root#View]\n0=SUBMENU Zoom\n1=ID_EXIT Exit\n"
       L"[menu_root#View#Zoom]\n0=ID_FILE_OPEN Open\n",
       L"View{Zoom{57601:Open}|57665:Exit}"},
      {"caret slot", L"[menu_root]\n0=SUBMENU ^4\n[menu_root#BookMark]\n0=ID_FILE_OPEN Open\n",
       L"BookMark{57601:Open}"},
      {"empty caret slot removed", L"[menu_root]\n0=SUBMENU ^4\n1=ID_EXIT Exit\n", L"57665:Exit"},
      {"caret outside the slots", L"[menu_root]\n0=SUBMENU ^9\n[menu_root#^9]\n0=ID_EXIT Exit\n",
       L"^9{57665:Exit}"},
      {"dynamic submenu", L"[menu_root]\n0=ID_PRESETS Presets\n", L"Presets{}*33212"},
      {"saved named section", L"[menu_root]\n0=SUBMENU Edit Grid\n[menu_root#^7]\n0=ID_EXIT Exit\n",
       L"Edit Grid{57665:Exit}"},
  };
  // A caret and a number from 0 to 7 stand for a named submenu: ^4 becomes BookMark, while ^9 is
  // outside the slots and stays plain text. An empty submenu is dropped, and so is an empty caret
  // slot, but a named one written out by its text stays. The items of a named submenu may also be
  // filed under its caret form, as with ^7 for Edit Grid.
  for (const Case& c : cases) {
    // Names the case in a failure message, since the compared strings alone do not tell which row
    // went wrong.
    SCOPED_TRACE(c.name);
    auto store = StoreFrom(c.text);
    CPopupMenuEx menu;
    menu.Load(store.get());
    EXPECT_EQ(Dump(menu.GetSafeHmenu()), c.menu);
  }
}

// False does not mean that the object is unusable: after loading a store without items the menu
// still exists and has taken its name from the GENERAL section.
TEST_F(StoredMenuTest, LoadReportsWhetherAnythingButSeparatorsCame) {
  CMenuEx bar;
  EXPECT_FALSE(bar.Load(StoreFrom(L"[GENERAL]\nName=Main\n").get()));
  EXPECT_TRUE(ui::IsMenu(bar.GetSafeHmenu()));
  EXPECT_EQ(bar.GetName(), L"Main");
  EXPECT_FALSE(bar.Load(StoreFrom(L"[menu_root]\n0=SEPARATOR\n").get()));
  EXPECT_TRUE(bar.Load(StoreFrom(L"[menu_root]\n0=ID_EXIT Exit\n").get()));
}

TEST_F(StoredMenuTest, NamedSubMenusAreFoundByPathAndText) {
  auto store = StoreFrom(
      L"[menu_root]\n0=ID_EXIT Exit\n1=SUBMENU View\n2=SUBMENU Apply Hanging Protocol\n"
      L"[menu_root#View]\n0=ID_FILE_OPEN Open\n1=SUBMENU ^0\n[menu_root#View#Preset Window]\n"
      L"0=ID_HELP Help\n[menu_root#Apply Hanging Protocol]\n0=ID_EXIT Exit\n");
  CPopupMenuEx menu;
  ASSERT_TRUE(menu.Load(store.get()));
  // A path lists positions from the root down, counted from 0. {1, 1} is View, the second item,
  // and within it the second item again, which ^0 turned into Preset Window.
  EXPECT_EQ(menu.GetNamedSubMenuPath(0), (std::vector<int>{1, 1}));
  // Slot 3 was written by its text and not by a caret, and is found just the same.
  EXPECT_EQ(menu.GetNamedSubMenuPath(3), (std::vector<int>{2}));
  ui::Menu* preset = menu.GetNamedSubMenu(0);
  ASSERT_NE(preset, nullptr);
  EXPECT_EQ(Dump(preset->GetSafeHmenu()), L"65000:Help");
  // Slot 1 exists but is not used in this menu; 8 is one past the last slot. Both give null, so
  // callers must check the result.
  EXPECT_EQ(menu.GetNamedSubMenu(1), nullptr);
  EXPECT_EQ(menu.GetNamedSubMenu(8), nullptr);
  EXPECT_EQ(menu.GetNamedSubMenuText(7), L"Edit Grid");
  EXPECT_EQ(menu.GetNamedSubMenuText(8), L"");
  EXPECT_EQ(menu.FindNamedSubMenu(L"BookMark"), 4);
  // The search respects case and reports a miss with a value of its own, because 0 is a valid
  // slot.
  EXPECT_EQ(menu.FindNamedSubMenu(L"bookmark"), kNoNamedSubMenu);
  // A null text is refused with an exception and is not treated as a miss.
  EXPECT_ANY_THROW(menu.FindNamedSubMenu(nullptr));
}

// The named submenu is rewritten on saving: its entry changes from ^4 to the text BookMark, while
// its section changes from that text to ^4. The section name therefore does not depend on the
// language. Blanks at the end of an entry are lost, as with "SEPARATOR ".
TEST_F(StoredMenuTest, LoadThenSaveKeepsEveryKeyButTheNamedRewrites) {
  const wchar_t* text =
      L"[GENERAL]\nName=Context\n"
      L"[menu_root]\n0=ID_FILE_OPEN &Open\tCtrl+O\n1=SEPARATOR \n2=SUBMENU View\n3=SUBMENU ^4\n"
      L"4=ID_PRESETS Presets\n5=37105 \n"
      L"[menu_root#View]\n0=ID_EXIT Exit\n1=SUBMENU Zoom\n[menu_root#View#Zoom]\n0=ID_HELP Help\n"
      L"[menu_root#BookMark]\n0=ID_EXIT Exit\n";
  auto in = StoreFrom(text);
  CPopupMenuEx menu;
  ASSERT_TRUE(menu.Load(in.get()));
  CBasicConfigFileLoader out;
  ASSERT_TRUE(menu.Save(&out));
  const std::map<std::wstring, std::wstring> expected = {
      {L"GENERAL/Name", L"Context"},
      {L"menu_root/0", L"ID_FILE_OPEN &Open\tCtrl+O"},
      {L"menu_root/1", L"SEPARATOR"},
      {L"menu_root/2", L"SUBMENU View"},
      {L"menu_root/3", L"SUBMENU BookMark"},
      {L"menu_root/4", L"ID_PRESETS Presets"},
      {L"menu_root/5", L"37105"},
      {L"menu_root#View/0", L"ID_EXIT Exit"},
      {L"menu_root#View/1", L"SUBMENU Zoom"},
      {L"menu_root#View#Zoom/0", L"ID_HELP Help"},
      {L"menu_root#^4/0", L"ID_EXIT Exit"},
  };
  // Saving also writes the text of each named slot under GENERAL, with the slot number as key.
  // Those are checked and taken out one by one, so the rest can be compared as a whole and an
  // unexpected key would show.
  auto saved = menutest::KeysOf(out);
  for (int i = 0; i < kNamedSubMenuCount; ++i) {
    EXPECT_EQ(saved[L"GENERAL/" + std::to_wstring(i)], menu.GetNamedSubMenuText(i));
    saved.erase(L"GENERAL/" + std::to_wstring(i));
  }
  EXPECT_EQ(saved, expected);
  // Loading the saved form gives the same menu, the named submenu's items included.
  CPopupMenuEx again;
  ASSERT_TRUE(again.Load(&out));
  EXPECT_EQ(Dump(again.GetSafeHmenu()), Dump(menu.GetSafeHmenu()));
  // The slot is recognised again after reloading, although its entry now holds the text instead of
  // the caret form.
  EXPECT_EQ(again.GetNamedSubMenuPath(4), (std::vector<int>{3}));
}

TEST_F(StoredMenuTest, NoEditGreysItsCommands) {
  // Must be in place before Load, as the greyed state is looked for right after loading. The
  // denied command keeps its place in the menu and is just greyed.
  pool.denied.insert(32799);
  CPopupMenuEx menu;
  ASSERT_TRUE(menu.Load(StoreFrom(L"[menu_root]\n0=ID_EDIT_ANNOT Edit\n1=ID_EXIT Exit\n").get()));
  EXPECT_EQ(Dump(menu.GetSafeHmenu()), L"32799:Edit(grey)|57665:Exit");
}

// The command of a dynamic submenu is kept outside the menu, looked up by its handle. Handles can
// be used again after a menu is gone, so an entry must vanish together with its menu.
TEST_F(StoredMenuTest, DynamicSubMenuEntriesGoWithTheirMenus) {
  w::HMENU popup = ui::CreatePopupMenu();
  SetDynamicSubMenuCommand(popup, 33212);
  // A null menu is ignored.
  SetDynamicSubMenuCommand(nullptr, 33212);
  EXPECT_EQ(GetDynamicSubMenuCommand(popup), 33212);
  // -1 and 0 are not stored, so the earlier command stays. 0 is also the answer for a menu without
  // an entry.
  SetDynamicSubMenuCommand(popup, -1);
  SetDynamicSubMenuCommand(popup, 0);
  EXPECT_EQ(GetDynamicSubMenuCommand(popup), 33212);
  ui::DestroyMenu(popup);
  EXPECT_EQ(GetDynamicSubMenuCommand(popup), 0);
  // A popup destroyed with its parent goes too; a later menu at the same address starts clean.
  w::HMENU parent = ui::CreatePopupMenu();
  w::HMENU child = ui::CreatePopupMenu();
  // Appending the child as a popup hands it to the parent, so destroying the parent destroys both.
  ui::AppendMenu(parent, w::MF_POPUP, reinterpret_cast<w::UINT_PTR>(child), L"Presets");
  SetDynamicSubMenuCommand(child, 33212);
  ui::DestroyMenu(parent);
  EXPECT_EQ(GetDynamicSubMenuCommand(child), 0);
}

TEST_F(StoredMenuTest, CopiesFindDynamicCommandsByHandleOrByText) {
  auto store = StoreFrom(L"[menu_root]\n0=ID_PRESETS Presets\n1=SUBMENU ^2\n"
                         L"[menu_root#Change Source Series]\n0=ID_EXIT Exit\n");
  CPopupMenuEx source;
  ASSERT_TRUE(source.Load(store.get()));
  CMenuEx copy;
  // The copy has submenus of its own, so the dynamic command and the named slot have to be
  // recorded again for the new handles. Both are checked below.
  ASSERT_TRUE(copy.CopyFrom(&source, false));
  EXPECT_EQ(Dump(copy.GetSafeHmenu()), L"Presets{}*33212|Change Source Series{57665:Exit}");
  EXPECT_EQ(copy.GetNamedSubMenuPath(2), (std::vector<int>{1}));
  // From a program-resource menu the dynamic command is found by the submenu's text.
  ui::Menu resource;
  resource.CreatePopupMenu();
  // This popup was not entered in the dynamic map, so a lookup by handle finds nothing. Its text,
  // Presets, is the one link to command 33212.
  resource.AppendMenu(w::MF_POPUP, reinterpret_cast<w::UINT_PTR>(ui::CreatePopupMenu()), L"Presets");
  CPopupMenuEx created;
  ASSERT_TRUE(created.CreateFromMenu(&resource));
  EXPECT_EQ(Dump(created.GetSafeHmenu()), L"Presets{}*33212");
  // Copying from null succeeds and leaves an empty menu. The count is 0, whereas a handle that is
  // no menu would give -1.
  EXPECT_TRUE(copy.CopyFromMenu(nullptr, false));
  EXPECT_EQ(ui::GetMenuItemCount(copy.GetSafeHmenu()), 0);
}

// Between uses the bag holds the content and the menu object has no live menu. A CTmpMenu builds
// the menu for its own lifetime and takes it away again, so the handle must not be kept beyond
// that scope.
TEST_F(StoredMenuTest, BagKeepsTheMenuAsASnapshotBetweenUses) {
  CPopupMenuEx menu;
  CMenuBag bag(&menu);
  CPopupMenuEx from;
  ASSERT_TRUE(from.Load(StoreFrom(L"[menu_root]\n0=ID_EXIT Exit\n1=SUBMENU View\n"
                                  L"[menu_root#View]\n0=ID_HELP Help\n")
                            .get()));
  ASSERT_TRUE(bag.Capture(&from, false));
  // Capture itself already leaves the bag's menu without a handle.
  EXPECT_FALSE(ui::IsMenu(menu.GetSafeHmenu()));
  {
    CTmpMenu use(&bag);
    EXPECT_EQ(Dump(menu.GetSafeHmenu()), L"57665:Exit|View{65000:Help}");
  }
  EXPECT_FALSE(ui::IsMenu(menu.GetSafeHmenu()));
  // A bag without a menu refuses to capture, and a CTmpMenu on it must still be created and
  // destroyed without trouble.
  CMenuBag empty(nullptr);
  EXPECT_FALSE(empty.Capture(&from, false));
  CTmpMenu none(&empty);
}

// Rebuild has to run before the lookups. The 222 rows then have the indexes 0 to 221, and each
// entry stores its own index.
TEST_F(StoredMenuTest, CatalogueHoldsTheBuiltInRowsSortedByText) {
  CMenuCommands catalogue;
  catalogue.Rebuild();
  ASSERT_EQ(catalogue.GetCount(), 222);
  int allFour = 0, barOnly = 0;
  for (int i = 0; i < catalogue.GetCount(); ++i) {
    const auto* e = catalogue.GetAt(i);
    EXPECT_EQ(e->index, i);
    // Finding the same entry again by its id also proves that no two rows share an id.
    EXPECT_EQ(catalogue.FindById(e->id), e);
    // The mask is a set of bits: 15 has the lowest four set and 1 just the first.
    allFour += e->menuMask == 15;
    barOnly += e->menuMask == 1;
    // Once an entry with a text has come, no untitled one may follow, which is what putting the
    // untitled ones first means.
    if (i > 0 && !catalogue.GetAt(i - 1)->text.empty()) {
      EXPECT_FALSE(e->text.empty());
    }
  }
  EXPECT_EQ(allFour, 136);
  EXPECT_EQ(barOnly, 19);
  // The pool's texts sorted without regard to case, untitled entries first.
  EXPECT_LT(catalogue.FindById(32799)->index, catalogue.FindById(57665)->index);
  EXPECT_LT(catalogue.FindById(57665)->index, catalogue.FindById(57601)->index);
  EXPECT_EQ(catalogue.FindById(57601)->index, 220);
  EXPECT_EQ(catalogue.FindById(33212)->index, 221);
  EXPECT_EQ(catalogue.FindById(33212)->name, L"ID_PRESETS");
  EXPECT_TRUE(catalogue.FindById(33212)->dynamicSubMenu);
  EXPECT_EQ(catalogue.FindById(12345), nullptr);
  // 222 is one past the last row and gives null, as does an id that is not in the catalogue.
  EXPECT_EQ(catalogue.GetAt(222), nullptr);
  EXPECT_TRUE(CMenuCommands::IsOffered(*catalogue.FindById(57601), 0));
  EXPECT_FALSE(CMenuCommands::IsOffered(*catalogue.FindById(57601), 1));
  EXPECT_FALSE(CMenuCommands::IsOffered(*catalogue.FindById(33216), 0));
}

// The engine is switched by hand to a German string library. The cached strings must be cleared
// before the named texts are reloaded, or the reload could pick up the English ones again.
TEST_F(StoredMenuTest, NamedTextsFollowTheLanguageAndEnglishStillCounts) {
  CTransEngine* e = CTransEngine::GetInstance();
  e->hLanguageLibrary = ui::LoadLibrary(L"viewer_ui_test_german.dll");
  ASSERT_NE(e->hLanguageLibrary, nullptr);
  // 7 is the Windows primary language id for German.
  e->primaryLanguage = 7;
  e->subLanguage = 0;
  CTransEngine::ClearStringCache();
  CMenuEx::ReloadNamedTexts();
  {
    CPopupMenuEx menu;
    EXPECT_EQ(menu.GetNamedSubMenuText(4), L"Lesezeichen");
    // The caret slot now takes its German text, and its section is found under that name. Edit
    // Grid is still recognised as slot 7 although its German text is Gitter bearbeiten, so files
    // written in English go on working.
    auto store = StoreFrom(L"[menu_root]\n0=SUBMENU ^4\n1=SUBMENU Edit Grid\n"
                           L"[menu_root#Lesezeichen]\n0=ID_EXIT Exit\n");
    ASSERT_TRUE(menu.Load(store.get()));
    // The submenu written in English keeps that title, and as a named one it stays even though it
    // is empty.
    EXPECT_EQ(Dump(menu.GetSafeHmenu()), L"Lesezeichen{57665:Exit}|Edit Grid{}");
    EXPECT_EQ(menu.GetNamedSubMenuPath(4), (std::vector<int>{0}));
    EXPECT_EQ(menu.GetNamedSubMenuPath(7), (std::vector<int>{1}));
    EXPECT_EQ(menu.FindNamedSubMenu(L"Gitter bearbeiten"), 7);
  }
  // Puts the shared state back in the same order: engine, string cache, named texts. The menu
  // above was confined to its block, so it is gone before the engine is released, and a new one
  // shows that English is back.
  CTransEngine::ReleaseInstance();
  CTransEngine::ClearStringCache();
  CMenuEx::ReloadNamedTexts();
  CPopupMenuEx english;
  EXPECT_EQ(english.GetNamedSubMenuText(4), L"BookMark");
}

}  // namespace
