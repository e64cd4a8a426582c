// The filters toolbar pane over a study document of six images (two pages of three), some
// without a slice: targets and button texts, Apply, Clone, Apply To All after an Apply, Undo,
// Reset, and Cancel's question and restore.
#include <gtest/gtest.h>

#include <map>

#include "platform/ui/framework/frame.h"
#include "platform/ui/framework/docking.h"
#include "viewer/editors/filters_toolbar.h"
#include "viewer/editors/tests/editors_fixture.h"
#include "viewer/imaging/image_filters.h"

using namespace editortest;
namespace ui = plat::ui;
namespace win = plat::ui::win;
namespace ids = filters_toolbar;

namespace {

// An image's filters as a list with an undo of the last.
class Image : public IFilterImage {
 public:
  // Takes ownership and appends at the end, so the list keeps the order in which filters were
  // applied; Names and the undo both depend on that order.
  void AddFilter(std::unique_ptr<CFilterModel> filter) override { list.Add(std::move(filter)); }
  void UndoLastFilter() override {
    // With nothing to undo the call does nothing, so an undo over several targets can include
    // images that have no filters.
    if (list.IsEmpty()) return;
    // The list is rebuilt from clones of everything but the last entry and then moved into place.
    // The condition i + 1 < GetSize() leaves out the last index: for three filters it copies 0 and
    // 1, for one filter it copies none and the list ends empty.
    CFilterList shorter;
    for (std::size_t i = 0; i + 1 < list.GetSize(); ++i) shorter.Add(list.GetAt(i)->Clone());
    list = std::move(shorter);
  }
  bool CanUndoLastFilter() const override { return !list.IsEmpty(); }
  bool HasFilters() const override { return !list.IsEmpty(); }
  void UndoAllFilters() override { list.Clear(); }
  CFilterList GetFilters() const override { return list; }
  void SetFilters(const CFilterList& filters) override { list = filters; }
  // The filters' types and parameter texts.
  std::vector<std::wstring> Names() const {
    // One text per filter in list order, type number first, so a CFilterMedian(3) reads "3:3".
    // Comparing these vectors checks kind, parameter and order at once; a filter with no parameter
    // text ends at the colon, as in "8:".
    std::vector<std::wstring> names;
    for (std::size_t i = 0; i < list.GetSize(); ++i)
      names.push_back(std::to_wstring(list.GetAt(i)->GetType()) + L":" +
                      list.GetAt(i)->GetParameters());
    return names;
  }
  CFilterList list;
};

// Stands in for the study document and lets a test set the page, the selection and the gaps
// directly. Changing these fields notifies nobody, so tests that move the page or change the
// selection call RefreshTargets before they look at the targets.
class Document : public IFilterDocument {
 public:
  Document() : images(6) {}
  int GetImageCount() const override { return static_cast<int>(images.size()); }
  IFilterImage* GetImage(int index) override {
    // A null pointer means there is nothing to filter here: the index is out of range or the image
    // was listed in noSlice. The pane has to skip such images rather than stop at them.
    if (index < 0 || index >= GetImageCount() || noSlice.count(index)) return nullptr;
    return &images[static_cast<std::size_t>(index)];
  }
  int GetViewportCount() const override { return 3; }
  int GetCurrentPage() const override { return page; }
  int GetPageImage(int position) const override {
    // Turns a viewport position into an image index: page 1, position 2 gives 1 * 3 + 2 = 5.
    // Positions past the last image and those listed in empty give -1, the value that marks a
    // viewport without an image.
    const int index = page * 3 + position;
    return index < GetImageCount() && !empty.count(index) ? index : -1;
  }
  std::vector<int> GetSelectedImages() const override { return selection; }
  void RepaintView() override { ++repaints; }

  std::vector<Image> images;
  // Used as sets: lookups go through count, so the presence of the key decides and an entry set to
  // false would still count.
  std::map<int, bool> noSlice, empty;
  int page = 0;
  std::vector<int> selection;
  int repaints = 0;
};

class FiltersToolbar : public Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    // The definitions go through the shared store, because Open builds a second list over the same
    // store. They have to be saved before a pane opens. Entry 0 becomes the median, entry 1 the
    // filter of type 8.
    MemoryFilterList seed(store);
    seed.Add(CImageFilter(L"Median", std::make_unique<CFilterMedian>(3)));
    seed.Add(CImageFilter(L"Smooth", CreateFilter(8)));
    ASSERT_TRUE(seed.Save());
    frame = new ui::FrameWnd;
    ASSERT_TRUE(frame->Create(nullptr, L"Study", win::WS_OVERLAPPEDWINDOW,
                              ui::Rect{20, 20, 820, 620}));
  }
  void TearDown() override {
    // The frame is still null when an assertion in SetUp ended it before the frame was made;
    // TearDown runs even then.
    if (frame) frame->DestroyWindow();
  }
  // Opens the pane over the document.
  void Open() {
    pane = std::make_unique<CFiltersToolBar>(std::make_unique<MemoryFilterList>(store));
    ASSERT_TRUE(pane->Create(frame, &doc, 7301));
  }
  std::wstring ButtonText(int id) { return Text(pane->m_hWnd, id); }
  void Choose(int entry) {
    // Sets the selection without sending a WM_COMMAND, so the pane has to find the chosen entry
    // when the filter is applied.
    ui::SendMessage(Item(pane->m_hWnd, ids::kFilters), win::CB_SETCURSEL,
                    static_cast<win::WPARAM>(entry), 0);
  }

  ui::App app;
  Store store;
  Document doc;
  ui::FrameWnd* frame = nullptr;
  // Declared last and so destroyed first, while the document and the store it was given still
  // exist.
  std::unique_ptr<CFiltersToolBar> pane;
};

TEST_F(FiltersToolbar, TargetsAndButtonTextsFollowThePageAndTheSelection) {
  struct Case {
    const char* what;
    int page;
    std::vector<int> selection;
    std::vector<int> targets;
    bool fromSelection;
    const wchar_t* apply;
    const wchar_t* clone;
  };
  // Page 0 shows images 0 to 2 and page 1 images 3 to 5. In the first case the selection {4, 2, 0}
  // loses image 4, which is on the other page, and the rest keeps the order of selection, not of
  // the page. When no selected image is visible the whole page is the target.
  const Case cases[] = {
      {"two selected on the page, one elsewhere", 0, {4, 2, 0}, {2, 0}, true,
       L"Apply to Visible Selected Images", L"Clone to Visible Selected Images"},
      {"one selected on the page", 1, {4}, {4}, true, L"Apply to Visible Selected Image",
       L"Clone to Visible Selected Image"},
      {"selected only elsewhere: the page", 1, {0}, {3, 4, 5}, false, L"Apply to visible Images",
       L"Clone to visible Images"},
      {"no selection", 0, {}, {0, 1, 2}, false, L"Apply to visible Images",
       L"Clone to visible Images"},
  };
  Open();
  for (const Case& c : cases) {
    doc.page = c.page;
    doc.selection = c.selection;
    pane->RefreshTargets();
    EXPECT_EQ(pane->GetTargets(), c.targets) << c.what;
    EXPECT_EQ(pane->IsFromSelection(), c.fromSelection) << c.what;
    EXPECT_EQ(pane->GetCurrentTarget(), c.targets.front()) << c.what;
    EXPECT_EQ(ButtonText(ids::kApply), c.apply) << c.what;
    EXPECT_EQ(ButtonText(ids::kClone), c.clone) << c.what;
    // True for a selection on another page too, even where the targets fall back to the page and
    // IsFromSelection is false.
    EXPECT_EQ(pane->HasSelection(), !c.selection.empty()) << c.what;
  }
  // A one-image page: the last page holds image 6 only when the document has 7 images; an
  // empty position stands in.
  doc.empty[4] = doc.empty[5] = true;
  doc.page = 1;
  doc.selection.clear();
  pane->RefreshTargets();
  // An empty viewport keeps its place as -1, so without a selection the target list has one entry
  // per viewport and callers must expect negative entries.
  EXPECT_EQ(pane->GetTargets(), (std::vector<int>{3, -1, -1}));
}

TEST_F(FiltersToolbar, OpensWithTheDefinitionsAndTheSnapshot) {
  // Added before Open so that the filter belongs to the state the pane finds when it opens and
  // does not count as a change.
  doc.images[1].AddFilter(std::make_unique<CFilterMaximum>(5));
  Open();
  EXPECT_EQ(ui::GetWindowText(pane->m_hWnd), L"filter toolbar");
  const ui::Hwnd combo = Item(pane->m_hWnd, ids::kFilters);
  // Two entries for the two seeded definitions: this combo has no entry for "no filter", and the
  // first definition is chosen from the start.
  EXPECT_EQ(ui::SendMessage(combo, win::CB_GETCOUNT, 0, 0), 2);
  EXPECT_EQ(ui::SendMessage(combo, win::CB_GETCURSEL, 0, 0), 0);
  EXPECT_TRUE(pane->AnyImageHasFilters());
  EXPECT_TRUE(pane->TargetsHaveFilters());  // image 1 is on the page
  EXPECT_FALSE(pane->CanClone()) << "no clone source before the first Apply";
  EXPECT_TRUE(pane->ConfirmDiscard()) << "nothing changed: no question";
  for (int id : {ids::kApply, ids::kUndoLast, ids::kUndoAll, ids::kReset, ids::kDone, ids::kClone,
                 ids::kApplyToAll, ids::kApplyToSelected, ids::kCancel, ids::kFilters})
    EXPECT_TRUE(Item(pane->m_hWnd, id)) << id;
}

TEST_F(FiltersToolbar, ApplyCloneAndApplyToAll) {
  doc.noSlice[2] = true;
  Open();
  doc.selection = {1};
  // Narrows the targets from the whole page to image 1; without it the next Apply would still work
  // on the targets found at opening.
  pane->RefreshTargets();
  pane->ApplyToTargets();  // Median on image 1
  EXPECT_EQ(doc.images[1].Names(), (std::vector<std::wstring>{L"3:3"}));
  EXPECT_EQ(pane->GetCloneSource(), 1);
  EXPECT_FALSE(pane->CanClone()) << "the clone source is the current target";
  EXPECT_TRUE(pane->CanUndoLast());

  Choose(1);
  pane->ApplyToTargets();  // and the smoothing kernel
  // A second Apply adds to the filters already there, in order, and does not replace them.
  EXPECT_EQ(doc.images[1].Names(), (std::vector<std::wstring>{L"3:3", L"8:"}));

  doc.selection = {0};
  pane->RefreshTargets();
  EXPECT_TRUE(pane->CanClone());
  pane->CloneToTargets();
  EXPECT_EQ(doc.images[0].Names(), doc.images[1].Names());
  // The image cloned to becomes the new clone source, so the Apply To All below starts from image
  // 0.
  EXPECT_EQ(pane->GetCloneSource(), 0);

  // Apply To All copies the clone source's list to every image with a slice.
  doc.images[4].AddFilter(std::make_unique<CFilterMaximum>(7));
  pane->ApplyToAll();
  // Image 4 had a filter of its own just before, and it is gone here: the source's list replaces
  // the old one and is not appended to it.
  for (int i : {0, 1, 3, 4, 5}) {
    EXPECT_EQ(doc.images[static_cast<std::size_t>(i)].Names(),
              (std::vector<std::wstring>{L"3:3", L"8:"}))
        << i;
  }
  EXPECT_TRUE(doc.images[2].Names().empty()) << "no slice, skipped";
  // Two applies, one clone and one Apply To All have run, so each may count on at least one
  // repaint.
  EXPECT_GT(doc.repaints, 3);
}

TEST_F(FiltersToolbar, ApplyToAllAndToSelectedWithoutACloneSourceAddTheDefinition) {
  Open();
  Choose(1);
  pane->ApplyToSelected();  // nothing selected: nothing happens
  for (const Image& image : doc.images) EXPECT_TRUE(image.Names().empty());
  doc.selection = {3, 5};
  // Images 3 and 5 are not on page 0 and RefreshTargets was not called, so this command reads the
  // document's selection itself and is not limited to visible images.
  pane->ApplyToSelected();
  EXPECT_EQ(doc.images[3].Names(), (std::vector<std::wstring>{L"8:"}));
  EXPECT_EQ(doc.images[5].Names(), (std::vector<std::wstring>{L"8:"}));
  EXPECT_TRUE(doc.images[4].Names().empty());
  pane->ApplyToAll();
  EXPECT_EQ(doc.images[4].Names(), (std::vector<std::wstring>{L"8:"}));
  // Image 5 now has the filter twice, which shows that ApplyToSelected set no clone source. With
  // one, Apply To All would have copied a list of one filter instead of adding the definition
  // again.
  EXPECT_EQ(doc.images[5].Names(), (std::vector<std::wstring>{L"8:", L"8:"}));
}

TEST_F(FiltersToolbar, UndoResetAndCancel) {
  doc.images[4].AddFilter(std::make_unique<CFilterMedian>(5));
  Open();
  pane->ApplyToTargets();  // Median on 0, 1, 2
  pane->ApplyToTargets();
  // Two applies and one undo leave each target with a single median; the undo takes one filter
  // from each image, not everything since opening.
  pane->UndoLastOnTargets();
  for (int i : {0, 1, 2})
    EXPECT_EQ(doc.images[static_cast<std::size_t>(i)].Names(), (std::vector<std::wstring>{L"3:3"}));
  pane->UndoAllOnTargets();
  EXPECT_FALSE(pane->TargetsHaveFilters());
  EXPECT_TRUE(pane->AnyImageHasFilters()) << "image 4 keeps its own";

  // Apply To All copies the clone source's list, empty now.
  pane->ApplyToAll();
  // Image 4 loses its filter although it was never a target: an empty clone source still counts as
  // a source.
  EXPECT_FALSE(pane->AnyImageHasFilters());
  // After a change, No keeps everything; Yes, then the restore, gives the snapshot back.
  pane->ApplyToTargets();
  std::wstring question;
  // The answer is the button's index, 0 for Yes and 1 for No, and has to be set up before the call
  // that opens the box.
  AnswerBox(1, &question);
  EXPECT_FALSE(pane->ConfirmDiscard());
  EXPECT_EQ(question, L"Are you sure you want to discard your filtering?");
  EXPECT_EQ(doc.images[0].Names(), (std::vector<std::wstring>{L"3:3"}));
  AnswerBox(0);
  EXPECT_TRUE(pane->ConfirmDiscard());
  // ConfirmDiscard only gives the answer; putting the filters back is this separate call.
  pane->RestoreSnapshot();
  EXPECT_TRUE(doc.images[0].Names().empty());
  // Image 4 had lost this filter through Apply To All; it returns because it was there when the
  // pane opened.
  EXPECT_EQ(doc.images[4].Names(), (std::vector<std::wstring>{L"3:5"}));
  EXPECT_TRUE(pane->ConfirmDiscard());

  pane->ApplyToTargets();
  pane->ResetAll();
  // Unlike the restore, a reset also removes the filter image 4 had before the pane was opened.
  EXPECT_FALSE(pane->AnyImageHasFilters());
}

}  // namespace
