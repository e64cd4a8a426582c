// The filter editors and the new-filter dialog, driven headless: the editor of each type with
// its template and caption, what the fields store, Try with its undo on OK and Cancel.
#include <gtest/gtest.h>

#include <functional>

#include "platform/ui/controls/controls.h"
#include "viewer/editors/tests/editors_fixture.h"
#include "viewer/imaging/image_filters.h"

using namespace editortest;
using plat::ui::Hwnd;
using plat::ui::testkit::AnswerNextModal;
namespace win = plat::ui::win;
namespace ids = filter_dlg;

namespace {

// Opens the filter editors and the new-filter dialog without a user and checks what they show and
// store. A test queues a callback for the next modal dialog and then calls DoModal; the callback
// reads fields, types text and presses the button that ends the dialog. RunEditor wraps this for
// the editors, and Host records what Try asks of an image. Results are checked once DoModal has
// returned, on the definition, on Host or on values the callback copied out. The number tests at
// the end call the reading and formatting functions directly.
class FilterEditors : public Fixture {};

// The host the editors' Try works through.
class Host : public IFilterEditorHost {
 public:
  // Keeps the parameter text as it is at the moment of Try, so a later restore of the definition
  // does not change the record.
  void ApplyToActiveImage(const CImageFilter& definition) override {
    applied.push_back(definition.m_filter->GetParameters());
  }
  // No image is put back here; the count is the only trace of an undo request.
  void OnUndoLast() override { ++undos; }
  std::vector<std::wstring> applied;
  int undos = 0;
};

// Runs the editor modally; fn sees the dialog. The result of DoModal.
int RunEditor(CFilterEditDlg& editor, const std::function<void(Hwnd)>& fn) {
  // The callback has to be queued first, because DoModal returns only when the dialog has ended.
  // For the same reason fn must press a button that closes it.
  AnswerNextModal(fn);
  return static_cast<int>(editor.DoModal());
}

TEST_F(FilterEditors, EachTypeOpensItsEditorWithItsTemplateAndCaption) {
  struct Case {
    int type;
    unsigned templateId;  // 0: no editor
    const wchar_t* caption;
    // Which fields the template must contain: one radius, or N, M and A together. Both are false
    // for the editors that change only the name.
    bool radius, nma;
  };
  // Types 3, 6 and 7 share template 1805, and 8, 9 and 12 share 1812. For the first group the
  // caption is what tells the editors apart.
  const Case cases[] = {
      {1, 253, L"Edit Sliding Average Filter", true, false},
      {2, 1804, L"Edit Unsharp Mask Filter", false, true},
      {3, 1805, L"Edit Median Filter", true, false},
      {4, 1806, L"Edit Gauss Smooth Filter", true, false},
      {5, 1807, L"Edit Gauss Enhance Filter", false, true},
      {6, 1805, L"Edit Minimum Filter", true, false},
      {7, 1805, L"Edit Maximum Filter", true, false},
      {8, 1812, L"Edit Filter Name", false, false},
      {9, 1812, L"Edit Filter Name", false, false},
      {12, 1812, L"Edit Filter Name", false, false},
      {13, 0, nullptr, false, false},
      {16, 0, nullptr, false, false},
      {28, 0, nullptr, false, false},
  };
  for (const Case& c : cases) {
    // The name carries the type number, for example "Filter 3", so the name check cannot pass on
    // text left from another case.
    CImageFilter definition(L"Filter " + std::to_wstring(c.type), CreateFilter(c.type));
    ASSERT_TRUE(definition.m_filter) << c.type;
    std::unique_ptr<CFilterEditDlg> editor = CreateFilterEditor(nullptr, nullptr, definition);
    // These cases leave the loop here, before their null caption would be compared with a string.
    if (c.templateId == 0) {
      EXPECT_EQ(editor, nullptr) << c.type;
      continue;
    }
    ASSERT_NE(editor, nullptr) << c.type;
    EXPECT_EQ(editor->GetTemplateId(), c.templateId) << c.type;
    std::wstring caption, name;
    bool radius = false, nma = false;
    // Everything is copied into locals inside the callback, since the window can no longer be
    // asked once DoModal has returned.
    RunEditor(*editor, [&](Hwnd dialog) {
      caption = plat::ui::GetWindowText(dialog);
      name = Text(dialog, ids::kName);
      radius = Item(dialog, ids::kRadius) != nullptr;
      // True only if all three fields exist, so a template lacking one of them fails the check.
      nma = Item(dialog, ids::kN) && Item(dialog, ids::kM) && Item(dialog, ids::kA);
      EXPECT_TRUE(Item(dialog, ids::kTry)) << c.type;
      Press(dialog, win::IDCANCEL);
    });
    EXPECT_EQ(caption, c.caption) << c.type;
    EXPECT_EQ(name, definition.m_name) << c.type;
    EXPECT_EQ(radius, c.radius) << c.type;
    EXPECT_EQ(nma, c.nma) << c.type;
  }
  // A definition without a filter object must give no editor instead of being dereferenced.
  CImageFilter empty(L"Empty", nullptr);
  EXPECT_EQ(CreateFilterEditor(nullptr, nullptr, empty), nullptr);
}

TEST_F(FilterEditors, FieldsLoadAndStoreWithTheirLowerBounds) {
  struct Case {
    int type;
    std::vector<std::pair<int, std::wstring>> loaded;  // fields as the editor opens
    std::vector<std::pair<int, std::wstring>> typed;   // what the user enters
    std::wstring parameters;                           // the model's text after OK
  };
  // Whole numbers have a lower bound of 1: "0", "-4", "x" and an empty field are all stored as 1,
  // and blanks around "12" are ignored. The decimal field has no such bound: "-2.5" is stored as
  // -2.500000 and "abc" as 0.000000. It is shown with two decimals but stored with six.
  const Case cases[] = {
      {1, {{ids::kRadius, L"2"}}, {{ids::kRadius, L"7"}}, L"7"},
      {3, {{ids::kRadius, L"3"}}, {{ids::kRadius, L"0"}}, L"1"},
      {6, {{ids::kRadius, L"3"}}, {{ids::kRadius, L""}}, L"1"},
      {7, {{ids::kRadius, L"3"}}, {{ids::kRadius, L"-4"}}, L"1"},
      {4, {{ids::kRadius, L"2"}}, {{ids::kRadius, L" 12 "}}, L"12"},
      {2,
       {{ids::kN, L"2"}, {ids::kM, L"10"}, {ids::kA, L"1.00"}},
       {{ids::kN, L"3"}, {ids::kM, L"15"}, {ids::kA, L"abc"}},
       L"3,15,0.000000"},
      {5,
       {{ids::kN, L"2"}, {ids::kM, L"10"}, {ids::kA, L"1.00"}},
       {{ids::kN, L"0"}, {ids::kM, L"x"}, {ids::kA, L"-2.5"}},
       L"1,1,-2.500000"},
  };
  for (const Case& c : cases) {
    CImageFilter definition(L"Old", CreateFilter(c.type));
    auto editor = CreateFilterEditor(nullptr, nullptr, definition);
    ASSERT_NE(editor, nullptr);
    const int result = RunEditor(*editor, [&](Hwnd dialog) {
      // The loaded values have to be compared before the next loop types over the same fields.
      for (const auto& [id, text] : c.loaded) EXPECT_EQ(Text(dialog, id), text) << c.type;
      for (const auto& [id, text] : c.typed) SetText(dialog, id, text);
      SetText(dialog, ids::kName, L"Renamed");
      Press(dialog, win::IDOK);
    });
    EXPECT_EQ(result, win::IDOK);
    EXPECT_EQ(definition.m_name, L"Renamed") << c.type;
    EXPECT_EQ(definition.m_filter->GetParameters(), c.parameters) << c.type;
  }
  // The name-only editor renames.
  CImageFilter kernel(L"Edges", CreateFilter(11));
  // Type 11 is edited by name alone, so besides the new name the test checks that the filter is
  // still of type 11.
  auto editor = CreateFilterEditor(nullptr, nullptr, kernel);
  RunEditor(*editor, [&](Hwnd dialog) {
    SetText(dialog, ids::kName, L"Sharp edges");
    Press(dialog, win::IDOK);
  });
  EXPECT_EQ(kernel.m_name, L"Sharp edges");
  EXPECT_EQ(kernel.m_filter->GetType(), 11);
}

// Try is a toggle. The first press applies the typed values and turns the button into Restore; the
// second press undoes that and brings back Try. Leaving while the filter is applied undoes it as
// well, with OK just as with Cancel, so the image is never left altered by the editor.
TEST_F(FilterEditors, TryAppliesAndEveryWayOutUndoesIt) {
  struct Case {
    const char* what;
    int tries;    // Try presses before leaving
    int leave;    // IDOK or IDCANCEL
    int undos;    // undo requests in all
    std::wstring parameters;  // the definition's after the dialog
    std::wstring name;
    std::wstring button;      // the Try button's text before leaving
  };
  // In "try twice, ok" the second press makes the one undo, and OK has nothing left to take back,
  // so the count stays 1 while the definition still receives 9. With a single press the undo comes
  // from leaving.
  const Case cases[] = {
      {"try, cancel", 1, win::IDCANCEL, 1, L"3", L"Median", L"Restore"},
      {"try, ok", 1, win::IDOK, 1, L"9", L"Wide median", L"Restore"},
      {"try twice, ok", 2, win::IDOK, 1, L"9", L"Wide median", L"Try"},
      {"try twice, cancel", 2, win::IDCANCEL, 1, L"3", L"Median", L"Try"},
      {"cancel", 0, win::IDCANCEL, 0, L"3", L"Median", L"Try"},
  };
  for (const Case& c : cases) {
    Host host;
    CImageFilter definition(L"Median", CreateFilter(3));
    // Cleared so that a set flag after Cancel can only come from the dialog.
    definition.m_changed = false;
    auto editor = CreateFilterEditor(nullptr, &host, definition);
    std::wstring button;
    RunEditor(*editor, [&](Hwnd dialog) {
      // Typed before Try, so that Host must receive 9 from the fields and not the 3 the definition
      // started with.
      SetText(dialog, ids::kRadius, L"9");
      SetText(dialog, ids::kName, L"Wide median");
      for (int i = 0; i < c.tries; ++i) Press(dialog, ids::kTry);
      button = Text(dialog, ids::kTry);
      Press(dialog, c.leave);
    });
    // One entry if Try was pressed at all, otherwise none. Two presses still give one entry,
    // because the second restores and does not apply again.
    EXPECT_EQ(host.applied, std::vector<std::wstring>(c.tries > 0 ? 1 : 0, L"9")) << c.what;
    EXPECT_EQ(host.undos, c.undos) << c.what;
    EXPECT_EQ(button, c.button) << c.what;
    EXPECT_EQ(definition.m_filter->GetParameters(), c.parameters) << c.what;
    EXPECT_EQ(definition.m_name, c.name) << c.what;
    // The restore marks the definition as changed.
    if (c.leave == win::IDCANCEL) {
      // This holds for the case without a Try too: Cancel writes the old values back and sets the
      // flag even if nothing was applied.
      EXPECT_TRUE(definition.m_changed) << c.what;
    }
  }
}

TEST_F(FilterEditors, NewFilterDialogOffersTheTwentyEightTypes) {
  CNewFilterTypeDlg dialog;
  std::vector<std::wstring> entries;
  std::wstring selected, name;
  AnswerNextModal([&](Hwnd box) {
    const Hwnd combo = Item(box, ids::kFilterType);
    entries = ComboEntries(combo);
    const int current = static_cast<int>(plat::ui::SendMessage(combo, win::CB_GETCURSEL, 0, 0));
    // CB_GETCURSEL gives -1 when nothing is selected. The range check avoids a bad index and
    // leaves the string empty, which then fails the comparison below.
    if (current >= 0 && current < static_cast<int>(entries.size()))
      selected = entries[static_cast<std::size_t>(current)];
    name = Text(box, ids::kFilterName);
    plat::ui::SendMessage(combo, win::CB_SETCURSEL, 15, 0);
    SetText(box, ids::kFilterName, L"Mine");
    Press(box, win::IDOK);
  });
  EXPECT_EQ(dialog.DoModal(), win::IDOK);
  // Fatal on a wrong size, because the lines below index up to entry 27.
  ASSERT_EQ(entries.size(), 28u);
  EXPECT_EQ(entries[0], L"Sliding average");
  EXPECT_EQ(entries[11], L"Default Detect Edges");
  EXPECT_EQ(entries[15], L"Arcbeam Filter4");
  EXPECT_EQ(entries[27], L"XA Filter7");
  EXPECT_EQ(selected, L"Sliding average");
  EXPECT_EQ(name, L"New filter");
  // The type is the combo index plus one: index 15, "Arcbeam Filter4", gives type 16.
  EXPECT_EQ(dialog.m_type, 16);
  EXPECT_EQ(dialog.m_name, L"Mine");
}

TEST_F(FilterEditors, NumbersAreReadInTheCLocale) {
  EXPECT_EQ(ReadPositiveInteger(L"12"), 12);
  EXPECT_EQ(ReadPositiveInteger(L"0"), 1);
  EXPECT_EQ(ReadPositiveInteger(L"abc"), 1);
  // A number too large for a 32-bit int is held at the largest one, 2147483647, instead of
  // wrapping round.
  EXPECT_EQ(ReadPositiveInteger(L"99999999999"), 0x7fffffff);
  EXPECT_DOUBLE_EQ(ReadDecimal(L"1.5"), 1.5);
  EXPECT_DOUBLE_EQ(ReadDecimal(L"1,5"), 1.0);  // the comma is no decimal mark here
  EXPECT_DOUBLE_EQ(ReadDecimal(L"abc"), 0.0);
  EXPECT_EQ(FormatDecimal2(1.0), L"1.00");
  // -0.125 is exact in binary and lies halfway between -0.12 and -0.13. The tie goes to the even
  // digit, hence -0.12.
  EXPECT_EQ(FormatDecimal2(-0.125), L"-0.12");
}

}  // namespace
