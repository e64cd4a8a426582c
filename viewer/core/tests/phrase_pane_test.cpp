// The phrase library dialog and tree on the headless presenter: loading, expansion images,
// the edit commands, label editing, the phrase edit box and the drag data and drops.
#include "viewer/core/phrase_pane.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/ui/controls/controls.h"
#include "platform/ui/framework/frame.h"
#include "platform/ui/window.h"
#include "viewer/core/phrase_file.h"
#include "viewer/core/tests/trans_fixture.h"

namespace {

using namespace plat::ui;
using namespace plat::ui::win;
namespace L = Lexicon;

// Sub has no children and Empty has no text on purpose: the first serves as a drop target, the
// second shows what renaming does to a phrase without text.
const char* kLibrary =
    "<lexicon>"
    "<modality name='CT'>"
    "<folder name='Head'><phrase name='Normal'>No findings.</phrase><folder name='Sub'/></folder>"
    "<phrase name='Empty'/>"
    "</modality>"
    "<modality name='MR'><folder name='Spine'><phrase name='One'>one</phrase></folder></modality>"
    "</lexicon>";

// Builds a host window with the dialog inside and loads the small library into it. Edit mode is
// set by a free function and not on the dialog, so it would carry over between tests; it is
// switched off both before and after each one.
class PhrasePane : public transtest::Fixture {
 protected:
  void SetUp() override {
    transtest::Fixture::SetUp();
    transtest::Headless();
    L::SetEditMode(false);
    ASSERT_TRUE(host.CreateEx(0, nullptr, L"Lexicon", WS_POPUP | WS_VISIBLE, 0, 0, 420, 420, nullptr, nullptr));
    ASSERT_TRUE(dialog.Create(&host));
    dialog.MoveWindow(0, 0, 420, 420);
    // The file object ends with SetUp, so the tests work on what the dialog has taken from it by
    // then.
    L::MemFile file(kLibrary);
    ASSERT_TRUE(dialog.LoadLibrary(&file));
  }
  void TearDown() override {
    // The child dialog goes first, while its host window still exists.
    dialog.DestroyWindow();
    host.DestroyWindow();
    L::SetEditMode(false);
    transtest::Fixture::TearDown();
  }

  L::Tree& tree() { return dialog.GetTree(); }
  // The item of that label under the parent (null: the top level).
  HTREEITEM Item(HTREEITEM parent, const std::wstring& text) {
    // Looks at one level and does not descend; among equal labels the first in display order wins,
    // which matters once a second "Head" has been dropped under CT.
    for (HTREEITEM i = parent ? tree().GetChildItem(parent) : tree().GetRootItem(); i; i = tree().GetNextSiblingItem(i))
      if (tree().GetItemText(i) == text) return i;
    return nullptr;
  }
  int Image(HTREEITEM item) {
    // Starting at -1 keeps a failed query from passing for image 0, which is a closed modality.
    int image = -1, sel = -1;
    tree().GetItemImage(item, image, sel);
    return image;
  }
  Point Centre(HTREEITEM item) {
    Rect r;
    // TRUE asks for the rectangle of the label text alone, so the centre lands on the label and
    // not on the rest of the row. The control has no rectangle for an item under a collapsed
    // parent, so tests expand the parents first.
    EXPECT_TRUE(tree().GetItemRect(item, &r, TRUE));
    return Point{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
  // Returns the item so that a lookup and its selection fit in one expression.
  HTREEITEM Select(HTREEITEM item) {
    EXPECT_TRUE(tree().SelectItem(item));
    return item;
  }

  // Replaces the box's text as typing does (with the change notification).
  static void Type(Edit& box, const wchar_t* text) {
    // The range 0 to -1 selects the whole text, so the replacement takes the place of everything
    // and is not inserted at the caret.
    box.SetSel(0, -1);
    box.SendMessage(EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(text));
  }

  Window host;
  L::Dialog dialog;
};

TEST_F(PhrasePane, LoadsLibrariesAndOpensOneModalityAtATime) {
  HTREEITEM ct = Item(nullptr, L"CT");
  HTREEITEM mr = Item(nullptr, L"MR");
  ASSERT_TRUE(ct && mr);
  // Images across these tests: 0 and 1 are a closed and an open modality, 2 and 3 a closed and an
  // open folder, 4 a phrase.
  EXPECT_EQ(Image(ct), 0);
  EXPECT_EQ(Image(Item(Item(ct, L"Head"), L"Normal")), 4);

  EXPECT_TRUE(dialog.SelectModality(L"CT"));
  EXPECT_EQ(Image(ct), 1);
  EXPECT_TRUE(dialog.SelectModality(L"MR"));
  EXPECT_EQ(Image(mr), 1);
  // Opening MR has to close CT. The image and the expanded state are stored separately in the
  // control, so both are checked.
  EXPECT_EQ(Image(ct), 0);
  EXPECT_FALSE(tree().GetItemState(ct, TVIS_EXPANDED) & TVIS_EXPANDED);
  // Modality names are matched with their case.
  EXPECT_FALSE(dialog.SelectModality(L"ct"));

  // An unreadable library leaves the tree empty; the default one has the twelve modalities.
  L::MemFile bad(std::string("<notalexicon/>"));
  EXPECT_FALSE(dialog.LoadLibrary(&bad));
  EXPECT_EQ(tree().GetCount(), 0u);
  EXPECT_FALSE(dialog.LoadLibrary(nullptr));
  EXPECT_NE(dialog.LoadDefaultLibrary(), 0u);
  EXPECT_EQ(tree().GetCount(), 12u);
  EXPECT_EQ(tree().GetItemText(tree().GetRootItem()), L"CT");
  EXPECT_TRUE(Item(nullptr, L"PET/CT") && Item(nullptr, L"RF"));

  L::MemFile out;
  EXPECT_TRUE(dialog.SaveLibrary(&out));
  EXPECT_FALSE(out.Bytes().empty());
  EXPECT_FALSE(dialog.SaveLibrary(nullptr));
}

TEST_F(PhrasePane, CommandsFollowEditModeAndNodeKind) {
  HTREEITEM ct = Select(Item(nullptr, L"CT"));
  for (UINT id : {L::Ids::kPhrase, L::Ids::kFolder, L::Ids::kRemove, L::Ids::kPaste})
    EXPECT_FALSE(tree().IsCommandEnabled(id)) << id;
  // Being enabled does not mean that it acts: further down, Rename executes on this same modality
  // and opens no label editor.
  EXPECT_TRUE(tree().IsCommandEnabled(L::Ids::kRename));

  L::SetEditMode(true);
  // A modality takes new folders and phrases but is never removed, moved, copied or renamed.
  EXPECT_TRUE(tree().IsCommandEnabled(L::Ids::kPhrase));
  EXPECT_TRUE(tree().IsCommandEnabled(L::Ids::kFolder));
  for (UINT id : {L::Ids::kRemove, L::Ids::kUp, L::Ids::kDown, L::Ids::kCopy})
    EXPECT_FALSE(tree().IsCommandEnabled(id)) << id;
  EXPECT_TRUE(tree().Execute(L::Ids::kRename));
  EXPECT_EQ(tree().GetEditControl(), nullptr);
  // The label-editing style is present just while a rename started by a command is running, so it
  // must be absent when none was started.
  EXPECT_FALSE(tree().GetStyle() & TVS_EDITLABELS);

  // CT and Head are opened here because the popup checks below need visible labels to point at.
  tree().ExpandItem(ct);
  HTREEITEM head = Item(ct, L"Head");
  tree().ExpandItem(head);
  // The same numbers as MenuVisitor gives: 2 for a modality, 1 for a folder, 0 for a phrase.
  EXPECT_EQ(tree().PopupIndexAt(Centre(ct)), 2);
  EXPECT_EQ(tree().PopupIndexAt(Centre(head)), 1);
  EXPECT_EQ(tree().PopupIndexAt(Centre(Item(head, L"Normal"))), 0);

  // A phrase takes nothing; Up re-sorts the items into the node order.
  Select(Item(head, L"Normal"));
  EXPECT_FALSE(tree().IsCommandEnabled(L::Ids::kPhrase));
  Select(Item(head, L"Sub"));
  // Sent through the dialog's command routing instead of straight to the tree. Head holds Normal
  // and then Sub, so one step up puts Sub first, and the control's order and the node order must
  // both show it.
  EXPECT_TRUE(dialog.OnCmdMsg(L::Ids::kUp, static_cast<int>(CN_COMMAND), nullptr, nullptr));
  EXPECT_EQ(tree().GetItemText(tree().GetChildItem(head)), L"Sub");
  EXPECT_EQ(tree().GetNode(head)->GetChildren().front()->GetAttribute(L"name"), L"Sub");

  // A new phrase is named, selected and its label edited; Escape keeps the name.
  Select(head);
  EXPECT_TRUE(tree().Execute(L::Ids::kPhrase));
  HTREEITEM created = tree().GetSelectedItem();
  EXPECT_EQ(tree().GetItemText(created), L"New Phrase");
  EXPECT_EQ(tree().GetParentItem(created), head);
  EXPECT_NE(tree().GetEditControl(), nullptr);
  // A nonzero argument cancels the edit, as Escape does; zero, used in the rename test, commits
  // it.
  tree().SendMessage(TVM_ENDEDITLABELNOW, 1);
  EXPECT_FALSE(tree().GetStyle() & TVS_EDITLABELS);
}

TEST_F(PhrasePane, RemovingTheOnlyChildClosesTheFolderAndForgetsTheCopySource) {
  L::SetEditMode(true);
  HTREEITEM mr = Item(nullptr, L"MR");
  tree().ExpandItem(mr);
  HTREEITEM spine = Item(mr, L"Spine");
  tree().ExpandItem(spine);
  EXPECT_EQ(Image(spine), 3);
  Select(Item(spine, L"One"));
  EXPECT_TRUE(tree().Execute(L::Ids::kRemove));
  // With the phrase gone, the selection falls back to its parent folder, which has nothing left to
  // show and so must be collapsed with the closed image.
  EXPECT_EQ(tree().GetSelectedItem(), spine);
  EXPECT_FALSE(tree().GetItemState(spine, TVIS_EXPANDED) & TVIS_EXPANDED);
  EXPECT_EQ(Image(spine), 2);
  EXPECT_TRUE(tree().GetNode(spine)->GetChildren().empty());

  // A copy source inside a removed subtree cannot be pasted afterwards.
  HTREEITEM ct = Item(nullptr, L"CT");
  tree().ExpandItem(ct);
  HTREEITEM head = Item(ct, L"Head");
  Select(Item(head, L"Normal"));
  EXPECT_TRUE(tree().Execute(L::Ids::kCopy));
  Select(spine);
  // The copy source is still in the tree at this point, so another folder may receive it.
  EXPECT_TRUE(tree().IsCommandEnabled(L::Ids::kPaste));
  Select(head);
  EXPECT_TRUE(tree().Execute(L::Ids::kRemove));
  // The source was Normal, inside the removed Head. If the tree kept the pointer, a later paste
  // would read a node that no longer belongs to the library.
  EXPECT_EQ(tree().GetCopySource(), nullptr);
  // A modality can take children, so Paste is disabled here for want of a source and not because
  // of the selected node's kind.
  Select(Item(nullptr, L"MR"));
  EXPECT_FALSE(tree().IsCommandEnabled(L::Ids::kPaste));
}

TEST_F(PhrasePane, RenameAndTheTextBox) {
  HTREEITEM ct = Item(nullptr, L"CT");
  tree().ExpandItem(ct);
  HTREEITEM head = Item(ct, L"Head");
  tree().ExpandItem(head);
  Select(Item(head, L"Normal"));
  Edit& box = dialog.GetTextBox();
  EXPECT_EQ(box.GetWindowText(), L"No findings.");
  EXPECT_TRUE(box.GetStyle() & ES_READONLY);
  // Toggling through the dialog also updates the box's read-only style at once.
  L::ToggleEditMode(dialog);
  EXPECT_FALSE(box.GetStyle() & ES_READONLY);

  Type(box, L"Changed.");
  // Typing reaches the node through the change notification, with no separate save step.
  EXPECT_EQ(L::GetText(tree().GetSelectedNode()), L"Changed.");
  Select(head);
  // A folder has no text, so selecting it empties the box; what is typed then must not reach the
  // folder.
  EXPECT_EQ(box.GetWindowText(), L"");
  Type(box, L"ignored");
  EXPECT_EQ(L::GetText(tree().GetSelectedNode()), L"");
  // The emptying of the box and the ignored typing both happened after the selection left this
  // phrase, so neither may have been written back to it.
  EXPECT_EQ(L::GetText(tree().GetNode(Item(head, L"Normal"))), L"Changed.");

  // A phrase without text takes its new name as text.
  HTREEITEM empty = Select(Item(ct, L"Empty"));
  EXPECT_TRUE(tree().Execute(L::Ids::kRename));
  ASSERT_NE(tree().GetEditControl(), nullptr);
  tree().GetEditControl()->SetWindowText(L"Renamed");
  // Zero commits the label. The new name must then show up in the item, in the node's attribute,
  // in the empty phrase's text and in the box.
  tree().SendMessage(TVM_ENDEDITLABELNOW, 0);
  EXPECT_EQ(tree().GetItemText(empty), L"Renamed");
  EXPECT_EQ(tree().GetNode(empty)->GetAttribute(L"name"), L"Renamed");
  EXPECT_EQ(L::GetText(tree().GetNode(empty)), L"Renamed");
  EXPECT_EQ(box.GetWindowText(), L"Renamed");
  EXPECT_FALSE(tree().GetStyle() & TVS_EDITLABELS);
}

TEST_F(PhrasePane, DragDataAndDrops) {
  HTREEITEM ct = Item(nullptr, L"CT");
  tree().ExpandItem(ct);
  HTREEITEM head = Item(ct, L"Head");
  tree().ExpandItem(head);
  HTREEITEM normal = Item(head, L"Normal");

  // The grab point is kept because the drag data records its offset from the label's left edge.
  const Point at = Centre(normal);
  ASSERT_TRUE(tree().PrepareDrag(normal, at));
  L::Source& source = tree().GetSource();
  const auto* text = source.GetBytes(1);
  ASSERT_NE(text, nullptr);
  const std::u16string expected = u"No findings.";
  // The terminator counts: 12 characters plus one, at two bytes each, make 26 bytes.
  ASSERT_EQ(text->size(), (expected.size() + 1) * 2);
  for (std::size_t i = 0; i <= expected.size(); ++i) {
    const char16_t c = i < expected.size() ? expected[i] : u'\0';
    // Each character is stored low byte first, so 'N' is 4E 00. The loop runs one step past the
    // text to compare the terminator as well.
    EXPECT_EQ((*text)[2 * i] | (*text)[2 * i + 1] << 8, c);
  }
  const auto* infoBytes = source.GetBytes(L::SourceInfoFormat());
  ASSERT_NE(infoBytes, nullptr);
  L::SourceInfo info;
  ASSERT_TRUE(L::SourceInfo::Read(infoBytes->data(), infoBytes->size(), info));
  Rect label;
  tree().GetItemRect(normal, &label, TRUE);
  EXPECT_EQ(info.x, at.x - label.left);
  EXPECT_EQ(info.cx, label.Width());
  EXPECT_EQ(info.cy, label.Height());
  // Read checks the length it is given and refuses the same data when told that there are only 15
  // bytes.
  EXPECT_FALSE(L::SourceInfo::Read(infoBytes->data(), 15, info));
  ASSERT_NE(source.GetBytes(L::ItemFormat()), nullptr);
  EXPECT_EQ(source.GetBytes(L::ItemFormat())->size(), 4u);

  // Folders: never onto their own subfolder; onto their own parent only as a copy.
  ASSERT_TRUE(tree().PrepareDrag(head, Centre(head)));
  HTREEITEM sub = Item(head, L"Sub");
  EXPECT_EQ(tree().DragOver(&source, MK_CONTROL, Centre(sub)), DROPEFFECT_NONE);  // edit mode off
  L::SetEditMode(true);
  // With edit mode on, the refusal now comes from the tree rule: Sub lies inside the dragged Head,
  // and holding Control for a copy does not change that.
  EXPECT_EQ(tree().DragOver(&source, MK_CONTROL, Centre(sub)), DROPEFFECT_NONE);
  EXPECT_EQ(tree().DragOver(&source, 0, Centre(ct)), DROPEFFECT_NONE);
  // Control turns the drag into a copy, which the folder's own parent accepts; the line above
  // refuses the same target as a move.
  EXPECT_EQ(tree().DragOver(&source, MK_CONTROL, Centre(ct)), DROPEFFECT_COPY);
  EXPECT_EQ(tree().GetDropHilightItem(), ct);
  // DropOn judges the effect it is passed afresh: a move is refused although the last DragOver had
  // just accepted a copy onto the same item.
  EXPECT_FALSE(tree().DropOn(&source, DROPEFFECT_MOVE, Centre(ct)));
  EXPECT_TRUE(tree().DropOn(&source, DROPEFFECT_COPY, Centre(ct)));
  EXPECT_EQ(tree().GetDropHilightItem(), nullptr);
  // Head, Empty and the new copy of Head. The copy becomes the selected item.
  EXPECT_EQ(tree().GetNode(ct)->GetChildren().size(), 3u);
  EXPECT_EQ(tree().GetItemText(tree().GetSelectedItem()), L"Head");
  EXPECT_EQ(tree().GetParentItem(tree().GetSelectedItem()), ct);

  // A phrase moved into a folder leaves its old place.
  ASSERT_TRUE(tree().PrepareDrag(normal, Centre(normal)));
  // The source is a reference to the tree's own data source, so after the second PrepareDrag it
  // carries the phrase and no longer the folder.
  EXPECT_EQ(tree().DragOver(&source, 0, Centre(sub)), DROPEFFECT_MOVE);
  EXPECT_TRUE(tree().DropOn(&source, DROPEFFECT_MOVE, Centre(sub)));
  EXPECT_EQ(Item(head, L"Normal"), nullptr);
  // The moved phrase is looked up again through the selection; the handle from before the drop is
  // not used any more.
  HTREEITEM moved = tree().GetSelectedItem();
  EXPECT_EQ(tree().GetParentItem(moved), sub);
  EXPECT_EQ(tree().GetNode(moved)->GetParent(), tree().GetNode(sub));

  // A handle the tree does not hold is refused.
  DataSource stranger;
  // Read low byte first, these bytes make 0x7FFFFFFF. Format and size are those of a real item, so
  // it is the handle itself that has to be refused.
  const std::uint8_t bogus[4] = {0xFF, 0xFF, 0xFF, 0x7F};
  stranger.CacheData(L::ItemFormat(), bogus, 4);
  EXPECT_FALSE(tree().DropOn(&stranger, DROPEFFECT_COPY, Centre(ct)));
}

TEST_F(PhrasePane, Screenshot) {
  HTREEITEM ct = Item(nullptr, L"CT");
  EXPECT_TRUE(dialog.SelectModality(L"CT"));
  HTREEITEM head = Item(ct, L"Head");
  tree().ExpandItem(head);
  Select(Item(head, L"Normal"));
  // Painting is forced at once and pending messages are handled before the capture, so that the
  // picture shows the expanded tree and the selected phrase.
  RedrawWindow(host, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  testkit::PumpPending();
  const std::string file = transtest::Artefact("phrase_pane.png");
  EXPECT_TRUE(testkit::CaptureWindow(host, file));
  // Checks just that a picture of some size was written; its content is not compared with
  // anything.
  EXPECT_GT(std::filesystem::file_size(file), 500u);
}

}  // namespace

namespace {

// Docks the whole pane in a frame window. Both edit mode and the permission to edit outlive a
// test, so both are put back at either end; the test below finishes with the permission withdrawn.
class PhrasePaneWorkspace : public transtest::Fixture {
 protected:
  void SetUp() override {
    transtest::Fixture::SetUp();
    transtest::Headless();
    L::SetEditMode(false);
    L::Workspace::SetEditAllowed(true);
    frame = new FrameWnd;
    ASSERT_TRUE(frame->Create(nullptr, L"Layout", WS_OVERLAPPEDWINDOW, Rect{40, 40, 740, 600}));
    frame->ShowWindow(SW_SHOW);
    ASSERT_TRUE(frame->EnableDocking(CBRS_ALIGN_ANY));
    ASSERT_TRUE(pane.Create(L"Lexicon", frame, Rect{0, 0, 260, 400}, TRUE, 9101));
    frame->DockPane(&pane);
  }
  void TearDown() override {
    // TearDown runs even after a failed assertion has stopped SetUp, so the frame may have no
    // window.
    if (IsWindow(frame->GetSafeHwnd())) frame->DestroyWindow();
    L::SetEditMode(false);
    L::Workspace::SetEditAllowed(true);
    transtest::Fixture::TearDown();
  }
  bool Hidden(UINT id) {
    // Buttons are looked up by command id, because the bar itself is addressed by position.
    ToolBar& bar = pane.GetToolBar();
    return bar.GetButton(bar.CommandToIndex(id))->IsHidden() != FALSE;
  }
  FrameWnd* frame = nullptr;
  L::Workspace pane;
};

TEST_F(PhrasePaneWorkspace, ToolBarShowsEditButtonsOnlyInEditMode) {
  ToolBar& bar = pane.GetToolBar();
  ASSERT_EQ(bar.GetCount(), 10);
  ToolBarButton* title = bar.GetButton(0);
  // The entry at position 0 is a caption made from a button class of its own, with text and no
  // image.
  EXPECT_STREQ(title->GetRuntimeClass()->m_lpszClassName, "CLexiconButton");
  EXPECT_EQ(title->m_strText, L"Lexicon:");
  EXPECT_FALSE(title->m_bImage);
  EXPECT_FALSE(Hidden(L::Ids::kEdit));
  for (UINT id : {L::Ids::kPhrase, L::Ids::kRemove, L::Ids::kSave}) EXPECT_TRUE(Hidden(id)) << id;
  ASSERT_TRUE(pane.GetDialog().GetSafeHwnd());
  Rect barRect, dialogRect;
  bar.GetWindowRect(&barRect);
  pane.GetDialog().GetWindowRect(&dialogRect);
  // The dialog begins exactly where the toolbar ends, with neither a gap nor an overlap.
  EXPECT_EQ(dialogRect.top, barRect.bottom);

  // The Edit button's command reaches the pane.
  ASSERT_TRUE(bar.OnClickButton(bar.CommandToIndex(L::Ids::kEdit)));
  // The click's command may still be waiting in the message queue, so the queue is emptied before
  // the mode is read.
  testkit::PumpPending();
  EXPECT_TRUE(L::IsEditMode());
  for (UINT id : {L::Ids::kPhrase, L::Ids::kRemove, L::Ids::kSave}) EXPECT_FALSE(Hidden(id)) << id;
  EXPECT_TRUE(bar.GetButtonStyle(bar.CommandToIndex(L::Ids::kEdit)) & TBBS_CHECKED);
  pane.ToggleEdit();
  EXPECT_FALSE(L::IsEditMode());
  EXPECT_TRUE(Hidden(L::Ids::kPhrase));

  // Without permission to edit the library stays read-only.
  L::Workspace::SetEditAllowed(false);
  // Edit mode is off at this point, so a permitted toggle would switch it on; staying off shows
  // that the permission was respected.
  pane.ToggleEdit();
  EXPECT_FALSE(L::IsEditMode());
}

}  // namespace
