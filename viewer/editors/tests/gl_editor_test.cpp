// The window/level preset editor over a store kept in memory, driven headless: the list by
// modality, the leave question on a modality switch, New (a listed key selects that entry),
// Delete and Save.
#include <gtest/gtest.h>

#include "platform/ui/controls/controls.h"
#include "viewer/editors/gl_editor.h"
#include "viewer/editors/gl_params_page.h"
#include "viewer/editors/tests/editors_fixture.h"
#include "viewer/model/palette.h"

using namespace editortest;
namespace ui = plat::ui;
namespace win = plat::ui::win;
namespace ids = gl_editor;

namespace {

// Keeps the presets in a vector and records saves and deletions by name. Saving does not write
// into the vector, so a test sees that a save was asked for, not a changed stored preset.
class MemoryStore : public IPresetStore {
 public:
  MemoryStore() {
    Add(L"Abdomen", 1, 40, 440);
    Add(L"Lung", 1, -600, 900);
    Add(L"Brain", 2, 0, 300);
    // This entry and the next have texts that name no listed modality, one being "auto" in small
    // letters, to check where the editor puts them.
    Add(L"AUTO one", 0, 0, 0, L"auto");
    Add(L"Odd", 0, 0, 0, L"XYZ");
    Add(L"Bone scan", 3, 0, 256);
  }
  void Add(const std::wstring& name, int modality, double low, double high,
           const std::wstring& text = L"") {
    auto p = std::make_shared<SPalette>(low, high);
    p->SetManual();
    p->SetWindow(low, high);
    p->modality = modality;
    // The name is set twice because lookups compare the identity while the list shows the preset's
    // own name.
    p->GetIdentity()->escapedName = name;
    p->SetName(name.c_str());
    // Without a given text the modality number decides: 1 is CT, 2 is MR and the rest NM.
    stored.push_back({p, text.empty() ? (modality == 1 ? L"CT" : modality == 2 ? L"MR" : L"NM") : text});
  }
  std::vector<SPresetEntry> LoadList() override {
    std::vector<SPresetEntry> list;
    for (const auto& [preset, text] : stored) {
      SPresetEntry e;
      e.key = *preset->GetIdentity();
      // The three texts are the columns of an entry: name, modality and origin. The editor sorts
      // entries by the second, not by the number in the preset.
      e.values = {preset->GetName(), text, L"System"};
      list.push_back(e);
    }
    return list;
  }
  std::shared_ptr<SPalette> LoadPreset(const Config::SResourceId& key) override {
    // Gives out a copy, so edits in the editor do not reach the stored preset, and null for an
    // unknown key.
    for (const auto& [preset, text] : stored)
      if (*preset->GetIdentity() == key) return std::make_shared<SPalette>(*preset);
    return nullptr;
  }
  bool SavePreset(SPalette& preset) override {
    saved.push_back(preset.GetName());
    return true;
  }
  bool AskNewResourceName(SPalette& preset) override {
    // An empty newName plays the user who declines; the preset must then stay as it was.
    if (newName.empty()) return false;
    preset.GetIdentity()->escapedName = newName;
    preset.SetName(newName.c_str());
    return true;
  }
  bool DeletePreset(const Config::SResourceId& key) override {
    deleted.push_back(key.name);
    for (auto it = stored.begin(); it != stored.end(); ++it)
      if (*it->first->GetIdentity() == key) {
        // The erase invalidates the iterator, so the loop has to be left at once.
        stored.erase(it);
        break;
      }
    return true;
  }
  bool IsWebLoadMode() const override { return true; }

  std::vector<std::pair<std::shared_ptr<SPalette>, std::wstring>> stored;
  std::vector<std::wstring> saved, deleted;
  std::wstring newName;
};

class GlEditor : public Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    editor = std::make_unique<CGLEditor>(&store, nullptr, nullptr,
                                         std::make_unique<MemoryFilterList>(filters));
    ASSERT_TRUE(editor->Create(ids::kTemplate, nullptr));
  }
  void TearDown() override {
    // The window may be gone already, as in the closing test, so it is destroyed only if there
    // still is one.
    if (editor && editor->m_hWnd) editor->DestroyWindow();
    editor.reset();
  }
  std::vector<std::wstring> Rows() {
    std::vector<std::wstring> rows;
    for (int i = 0; i < editor->GetList().GetItemCount(); ++i)
      rows.push_back(editor->GetList().GetItemText(i, 0));
    return rows;
  }
  // The modality buttons have consecutive ids: kAuto itself for the automatic presets, kAuto + 1
  // for CT, kAuto + 2 for MR and kAuto + 3 for NM.
  void Modality(int id) { Press(editor->m_hWnd, id); }

  Store filters;
  MemoryStore store;
  // Declared after both stores, since it holds a plain pointer to one of them and has to go first.
  std::unique_ptr<CGLEditor> editor;
};

TEST_F(GlEditor, ListsThePresetsOfTheCheckedModality) {
  EXPECT_EQ(ui::GetWindowText(editor->m_hWnd), L"Window Level Settings Editor");
  EXPECT_TRUE(ui::IsDlgButtonChecked(editor->m_hWnd, ids::kAuto));
  EXPECT_EQ(Rows(), (std::vector<std::wstring>{L"AUTO one", L"Odd"})) << "AUTO in any case, unknown";
  EXPECT_EQ(editor->GetList().GetItemText(0, 1), L"System");
  Modality(ids::kAuto + 1);
  EXPECT_EQ(Rows(), (std::vector<std::wstring>{L"Abdomen", L"Lung"}));
  ASSERT_NE(editor->GetCurrentPreset(), nullptr);
  // After a switch the first row becomes the current preset without a click.
  EXPECT_EQ(editor->GetCurrentPreset()->GetName(), L"Abdomen");
  // The parameters page shows the centre of the window: (40 + 440) / 2 = 240.
  EXPECT_EQ(editor->GetParamsPage().GetList().GetItemText(0, 1), L"240.0");
  Modality(ids::kAuto + 3);
  EXPECT_EQ(Rows(), (std::vector<std::wstring>{L"Bone scan"}));
}

TEST_F(GlEditor, ASwitchAnsweredCancelKeepsTheModality) {
  Modality(ids::kAuto + 1);
  // An edit on the parameters page leaves it unsaved.
  const ui::Hwnd field = Item(editor->GetParamsPage().GetEditor().m_hWnd, gl_params_page::kValue);
  ui::SetWindowText(field, L"100");
  ASSERT_FALSE(editor->GetParamsPage().IsSaved());
  std::wstring question;
  AnswerBox(2, &question);  // Yes, No, Cancel
  Modality(ids::kAuto + 2);
  EXPECT_NE(question.find(L"Do you want to save current W/L?"), std::wstring::npos);
  // By now the click has already reached the other button, so a cancelled switch has to put the
  // buttons back as well as keep the filter and the rows.
  EXPECT_EQ(editor->GetModalityFilter(), 1);
  EXPECT_TRUE(ui::IsDlgButtonChecked(editor->m_hWnd, ids::kAuto + 1));
  EXPECT_FALSE(ui::IsDlgButtonChecked(editor->m_hWnd, ids::kAuto + 2));
  EXPECT_EQ(Rows(), (std::vector<std::wstring>{L"Abdomen", L"Lung"}));
  // Yes saves, then the switch goes on.
  AnswerBox(0);
  Modality(ids::kAuto + 2);
  // Exactly one save: the cancelled attempt before must not have stored anything.
  EXPECT_EQ(store.saved, std::vector<std::wstring>{L"Abdomen"});
  EXPECT_EQ(editor->GetModalityFilter(), 2);
  EXPECT_EQ(Rows(), (std::vector<std::wstring>{L"Brain"}));
}

TEST_F(GlEditor, NewSavesAndAListedKeySelectsItsEntry) {
  Modality(ids::kAuto + 3);
  // The name has to be set before New is pressed, because the store is asked for it during the
  // click.
  store.newName = L"Thyroid";
  Press(editor->m_hWnd, ids::kNew);
  EXPECT_EQ(Rows(), (std::vector<std::wstring>{L"Bone scan", L"Thyroid"}));
  ASSERT_NE(editor->GetCurrentPreset(), nullptr);
  EXPECT_EQ(editor->GetCurrentPreset()->GetName(), L"Thyroid");
  // 256 is also the high of Bone scan, the preset that was current when New was pressed.
  EXPECT_DOUBLE_EQ(editor->GetCurrentPreset()->GetHigh(), 256);
  // New stores the preset at once; Save was not pressed.
  EXPECT_EQ(store.saved, std::vector<std::wstring>{L"Thyroid"});
  // The name of a listed preset: that entry is selected, no second one.
  store.newName = L"Bone scan";
  Press(editor->m_hWnd, ids::kNew);
  EXPECT_EQ(Rows(), (std::vector<std::wstring>{L"Bone scan", L"Thyroid"}));
  EXPECT_EQ(editor->GetCurrentPreset()->GetName(), L"Bone scan");
  // Declined: nothing.
  store.newName.clear();
  Press(editor->m_hWnd, ids::kNew);
  // The six presets of the store and Thyroid. Neither the listed name nor the declined question
  // added an entry, and GetEntries counts every modality, not just the rows shown.
  EXPECT_EQ(editor->GetEntries().size(), 7u);
}

TEST_F(GlEditor, DeleteAsksAndRemovesFromTheStore) {
  Modality(ids::kAuto + 1);
  std::wstring question;
  AnswerBox(1, &question);  // No
  Press(editor->m_hWnd, ids::kDelete);
  // The question names the current preset, the first row after the switch.
  EXPECT_EQ(question, L"Are you sure you want to remove Abdomen scheme?");
  EXPECT_TRUE(store.deleted.empty());
  AnswerBox(0);
  Press(editor->m_hWnd, ids::kDelete);
  EXPECT_EQ(store.deleted, std::vector<std::wstring>{L"Abdomen"});
  EXPECT_EQ(Rows(), (std::vector<std::wstring>{L"Lung"}));
}

// Plays the viewer: it lends pointers to its palettes without giving them away and counts the
// closing notices.
struct Host : IGLEditorHost {
  std::vector<SPalette*> presets;
  int closed = 0;
  std::vector<SPalette*> GetLayoutPresets() override { return presets; }
  void OnEditorClosed() override { ++closed; }
};

TEST_F(GlEditor, ClosingRefreshesTheViewersCopies) {
  Host host;
  // Three cases: a copy whose key is in the store, one without a resource name and one whose key
  // the store does not know. Only the first may change.
  SPalette copy(0, 1), unnamed(0, 1), other(0, 1);
  copy.GetIdentity()->escapedName = L"Lung";
  copy.SetName(L"Lung");
  copy.standardIndex = 7;
  other.GetIdentity()->escapedName = L"Elsewhere";
  host.presets = {&unnamed, &copy, &other};
  editor->SetHost(&host);
  // The stored Lung preset changed on the server meanwhile.
  store.stored[1].first->SetWindow(-1000, 400);
  ui::SendMessage(editor->m_hWnd, win::WM_CLOSE, 0, 0);  // the window's close box
  // The notice to the host may come only after further messages have been handled, so messages are
  // pumped until it arrives, for at most five seconds.
  ui::testkit::PumpUntil([&] { return host.closed > 0; }, 5000);
  EXPECT_EQ(host.closed, 1);
  EXPECT_TRUE(editor->IsClosed());
  // The new window is the one set in the store, so closing reads the preset again and does not use
  // what the editor loaded at the start.
  EXPECT_DOUBLE_EQ(copy.GetLow(), -1000);
  EXPECT_DOUBLE_EQ(copy.GetHigh(), 400);
  EXPECT_EQ(copy.standardIndex, 7) << "its own preset index";
  EXPECT_DOUBLE_EQ(unnamed.GetHigh(), 1) << "no resource name";
  // The store returns null for this key, and the copy has to stay as it is.
  EXPECT_DOUBLE_EQ(other.GetHigh(), 1);
}

}  // namespace
