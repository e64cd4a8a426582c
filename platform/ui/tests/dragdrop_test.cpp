// In-process drag and drop: a tree item dragged with its drag image onto another window's drop
// target, cancelling with Escape and a target that refuses.
#include "platform/ui/controls/dragdrop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/clipboard.h"
#include "platform/ui/controls/controls.h"
#include "platform/ui/testkit.h"
#include "platform/ui/tests/helpers.h"

using namespace plat::ui;
using namespace plat::ui::win;

namespace {

// Logs the calls a target gets in their order and answers with a preset effect. The text and the
// drop point are filled in only by OnDrop.
class RecordingTarget : public DropTarget {
 public:
  std::vector<std::string> events;
  DROPEFFECT answer = DROPEFFECT_COPY;
  std::wstring text;
  Point at;
  bool imageShown = false;
  // Control turns a willing answer into a move, so copy or link with MK_CONTROL gives
  // DROPEFFECT_MOVE. A target set to DROPEFFECT_NONE keeps refusing whatever keys are held.
  DROPEFFECT Answer(DWORD keyState) const {
    return (keyState & MK_CONTROL) && answer != DROPEFFECT_NONE ? DROPEFFECT_MOVE : answer;
  }
  DROPEFFECT OnDragEnter(Window*, DataObject*, DWORD keyState, Point) override {
    events.push_back("enter");
    return Answer(keyState);
  }
  DROPEFFECT OnDragOver(Window*, DataObject*, DWORD keyState, Point) override {
    events.push_back("over");
    // Remembers that the image was visible at one of the moves at least. The window is gone once
    // the drag has ended, so this cannot be checked afterwards.
    if (Hwnd img = DragImageWindow()) imageShown = imageShown || IsWindowVisible(img);
    return Answer(keyState);
  }
  void OnDragLeave(Window*) override { events.push_back("leave"); }
  BOOL OnDrop(Window*, DataObject* data, DROPEFFECT, Point point) override {
    events.push_back("drop");
    at = point;
    // CF_TEXT holds UTF-16 here, as the phrase pane puts it.
    if (const auto* b = data->GetBytes(CF_TEXT)) {
      std::u16string u;
      // Puts each pair of bytes together with the low byte first and stops at a zero unit: 50 00
      // 68 00 00 00 in hex gives "Ph". The bound i + 1 keeps an odd last byte from being read as
      // half a pair.
      for (std::size_t i = 0; i + 1 < b->size(); i += 2) {
        const char16_t c = static_cast<char16_t>((*b)[i] | ((*b)[i + 1] << 8));
        if (!c) break;
        u.push_back(c);
      }
      text.assign(u.begin(), u.end());
    }
    return TRUE;
  }
};

// Moves the drag image with the cursor, as the tree's drop source does.
class ImageSource : public DropSource {
 public:
  // Called back while the drag is running, which is what lets the image follow the cursor. The
  // return value leaves the choice of the cursor to the layer.
  HRESULT GiveFeedback(DROPEFFECT) override {
    Point p;
    GetCursorPos(&p);
    ImageList_DragMove(p.x, p.y);
    return DRAGDROP_S_USEDEFAULTCURSORS;
  }
};

// The source window is the tree's parent and so receives its notifications. On TVN_BEGINDRAG it
// runs the whole drag from within the handler, towards a second top-level window with the
// recording target.
class UiDragDrop : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::Headless();
    InitCommonControls();
    // Only the begin-drag notification is marked as handled; everything else goes on to default
    // processing. The procedure is handed over by address, so it is a member and lives as long as
    // the window does.
    sourceProc_ = [this](Hwnd, UINT m, WPARAM, LPARAM l, bool* handled) -> LRESULT {
      if (m != WM_NOTIFY || reinterpret_cast<NMHDR*>(l)->code != TVN_BEGINDRAG) return 0;
      *handled = true;
      BeginDrag(reinterpret_cast<NMTREEVIEW*>(l));
      return 0;
    };
    source = uitest::Make(WS_POPUP | WS_VISIBLE, 100, 100, 300, 300, nullptr, &sourceProc_);
    tree = CreateWindowEx(0, WC_TREEVIEW, L"", WS_CHILD | WS_VISIBLE | TVS_HASLINES | TVS_LINESATROOT, 0, 0, 300,
                          300, source, nullptr, nullptr, nullptr);
    targetWnd = uitest::Make(WS_POPUP | WS_VISIBLE, 600, 100, 300, 300);
    ASSERT_TRUE(target.Register(targetWnd));
    TVINSERTSTRUCT ins;
    ins.hParent = TVI_ROOT;
    ins.hInsertAfter = TVI_LAST;
    ins.item.mask = TVIF_TEXT;
    wchar_t text[] = L"Phrase";
    ins.item.pszText = text;
    item = reinterpret_cast<HTREEITEM>(SendMessage(tree, TVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&ins)));
    testkit::PumpPending();
  }
  void TearDown() override {
    // The registration is bound to the window, so it is revoked while the window still exists.
    target.Revoke();
    DestroyWindow(source);
    DestroyWindow(targetWnd);
    testkit::PumpPending();
  }

  // Runs inside the tree's notification. DoDragDrop returns only after the drop or the cancel, so
  // the local data and feedback objects live long enough, and dragDone is set when the result is
  // already in place.
  void BeginDrag(NMTREEVIEW* nm) {
    SendMessage(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(nm->itemNew.hItem));
    HIMAGELIST image = reinterpret_cast<HIMAGELIST>(
        SendMessage(tree, TVM_CREATEDRAGIMAGE, 0, reinterpret_cast<LPARAM>(nm->itemNew.hItem)));
    ASSERT_TRUE(image);
    ImageList_BeginDrag(image, 0, 4, 4);
    Point p = nm->ptDrag;
    // The notification gives the point in the tree's client area, but ImageList_DragEnter with a
    // null window counts from the screen's corner.
    ClientToScreen(tree, &p);
    ImageList_DragEnter(nullptr, p.x, p.y);
    DataSource data;
    const std::u16string u = u"Phrase";
    std::vector<std::uint8_t> bytes;
    // Writes each unit low byte first, the order in which OnDrop reads it. The six characters and
    // the two zero bytes after the loop make 14 bytes.
    for (char16_t c : u) bytes.push_back(static_cast<std::uint8_t>(c & 0xFF)), bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    bytes.push_back(0);
    bytes.push_back(0);
    data.CacheData(CF_TEXT, bytes.data(), bytes.size());
    // A second format travels in the same data object next to the text. The target of these tests
    // reads only CF_TEXT.
    const UINT handleFormat = RegisterClipboardFormat(L"{3504874B-6228-449e-9557-53815A7A7BC6}");
    const std::uint32_t handle = 1;
    data.CacheData(handleFormat, &handle, sizeof handle);
    ImageSource feedback;
    effect = data.DoDragDrop(DROPEFFECT_COPY | DROPEFFECT_MOVE, nullptr, &feedback);
    dragDone = true;
    // The image is taken off the screen and the drag ended before the image list is destroyed,
    // because the drag uses that list until then.
    ImageList_DragLeave(nullptr);
    ImageList_EndDrag();
    ImageList_Destroy(image);
  }
  Point ItemPoint() {
    // TVM_GETITEMRECT reads the item handle from the start of the rectangle and then overwrites it
    // with the result. The TRUE in the message asks for the text only, so the point a few pixels
    // in lies on the label and not on the lines beside it.
    Rect r;
    *reinterpret_cast<HTREEITEM*>(&r) = item;
    SendMessage(tree, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&r));
    return testkit::ScreenPoint(tree, Point{r.left + 5, r.top + 3});
  }

  uitest::Proc sourceProc_;
  Hwnd source = nullptr, tree = nullptr, targetWnd = nullptr;
  HTREEITEM item = nullptr;
  RecordingTarget target;
  // Starts with a value that is none of the expected effects, so a drag that never ran cannot pass
  // for one.
  DROPEFFECT effect = 0xFFFF;
  bool dragDone = false;
};

}  // namespace

TEST_F(UiDragDrop, TreeItemIsDroppedOnAnotherWindow) {
  const Point to = testkit::ScreenPoint(targetWnd, Point{40, 50});
  testkit::Drag(ItemPoint(), to, 8);
  ASSERT_TRUE(testkit::PumpUntil([&] { return dragDone; }, 5000));
  // The source allows a move as well, but without Control the target answers copy.
  EXPECT_EQ(effect, DROPEFFECT_COPY);
  ASSERT_GE(target.events.size(), 2u);
  EXPECT_EQ(target.events.front(), "enter");
  EXPECT_EQ(target.events.back(), "drop");
  // A drop ends the visit by itself; a leave is reported only when the drag goes away or is
  // cancelled.
  EXPECT_EQ(std::count(target.events.begin(), target.events.end(), "leave"), 0);
  EXPECT_EQ(target.text, L"Phrase");
  EXPECT_EQ(target.at, (Point{40, 50}));  // client coordinates of the target
  EXPECT_TRUE(target.imageShown);
  EXPECT_EQ(DragImageWindow(), nullptr);
  EXPECT_EQ(GetCapture(), nullptr);
  // The tree selected the dragged item, and saw no click.
  EXPECT_EQ(SendMessage(tree, TVM_GETNEXTITEM, TVGN_CARET, 0), reinterpret_cast<LRESULT>(item));
}

TEST_F(UiDragDrop, EscapeCancelsAndTheTargetIsLeft) {
  SetFocus(source);
  DataSource data;
  // The 2 counts the letter and its terminating zero.
  data.CacheData(CF_TEXT, "x", 2);
  const Point over = testkit::ScreenPoint(targetWnd, Point{10, 10});
  // Must be set up before DoDragDrop, which blocks. The callback supplies the input once the
  // drag's own loop is running: it enters the target, moves over it and presses Escape.
  testkit::AnswerNextModal([&](Hwnd) {
    testkit::MouseMove(over, MK_LBUTTON);
    testkit::MouseMove(Point{over.x + 5, over.y}, MK_LBUTTON);
    testkit::Key(VK_ESCAPE, true);
  });
  DROPEFFECT e = 0xFF;
  EXPECT_EQ(DoDragDrop(&data, nullptr, DROPEFFECT_COPY, &e), DRAGDROP_S_CANCEL);
  EXPECT_EQ(e, DROPEFFECT_NONE);
  ASSERT_FALSE(target.events.empty());
  EXPECT_EQ(target.events.front(), "enter");
  EXPECT_EQ(target.events.back(), "leave");
  EXPECT_EQ(GetCapture(), nullptr);
  // Releases the key pressed in the callback, so that it does not stay down for the tests that
  // follow.
  testkit::Key(VK_ESCAPE, false);
  testkit::PumpPending();
}

TEST_F(UiDragDrop, RefusedDropAndEffectsOutsideTheAllowedSet) {
  DataSource data;
  data.CacheData(CF_TEXT, "x", 2);
  const Point over = testkit::ScreenPoint(targetWnd, Point{10, 10});
  // Runs one complete drag over the target with the given allowed effects. It empties the event
  // log first, so checks after a call concern that drag alone.
  auto drag = [&](DROPEFFECT allowed, DROPEFFECT* e) {
    target.events.clear();
    testkit::AnswerNextModal([&](Hwnd) {
      testkit::MouseMove(over, MK_LBUTTON);
      testkit::MouseMove(over, 0);  // the button goes up over the target
    });
    return DoDragDrop(&data, nullptr, allowed, e);
  };
  DROPEFFECT e = 0xFF;
  target.answer = DROPEFFECT_NONE;
  EXPECT_EQ(drag(DROPEFFECT_COPY, &e), DRAGDROP_S_CANCEL);
  EXPECT_EQ(e, DROPEFFECT_NONE);
  // A refused release ends like a cancel: the target is told to leave and gets no drop.
  EXPECT_EQ(target.events.back(), "leave");
  // A link offered where only copy is allowed is no effect.
  target.answer = DROPEFFECT_LINK;
  EXPECT_EQ(drag(DROPEFFECT_COPY, &e), DRAGDROP_S_CANCEL);
  EXPECT_EQ(std::count(target.events.begin(), target.events.end(), "drop"), 0);
  // The same answer now counts, because link is in the allowed set; the effect handed back is the
  // allowed one the target chose.
  EXPECT_EQ(drag(DROPEFFECT_COPY | DROPEFFECT_LINK, &e), DRAGDROP_S_DROP);
  EXPECT_EQ(e, DROPEFFECT_LINK);
  EXPECT_EQ(DROPEFFECT_LINK, 4u);
  // Bad arguments.
  EXPECT_EQ(DoDragDrop(nullptr, nullptr, DROPEFFECT_COPY, &e), E_POINTER);
  EXPECT_EQ(DoDragDrop(&data, nullptr, DROPEFFECT_COPY, nullptr), E_POINTER);
  // One target per window.
  RecordingTarget second;
  // The fixture's target is still registered for this window, so the second registration is turned
  // down.
  EXPECT_FALSE(second.Register(targetWnd));
}
