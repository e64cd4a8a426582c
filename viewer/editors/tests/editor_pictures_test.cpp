// Pictures of the dialogs and the pane, pixel for pixel against reference PNGs in the data
// folder (ZOR_WRITE_REFERENCES=1 writes them): the filters list 254, the new-filter dialog 257,
// the radius editor 1805 (Minimum), the N/M/A editor 1804 and the filters toolbar 1810.
#include <gtest/gtest.h>

#include <functional>

#include "platform/ui/controls/controls.h"
#include "platform/ui/framework/docking.h"
#include "platform/ui/framework/frame.h"
#include "viewer/editors/filters_list_dlg.h"
#include "viewer/editors/filters_toolbar.h"
#include "viewer/editors/gl_editor.h"
#include "viewer/model/palette.h"
#include "viewer/editors/tests/editors_fixture.h"
#include "viewer/imaging/image_filters.h"
#include "viewer/scene/tests/render_check.h"

using namespace editortest;
namespace ui = plat::ui;
namespace win = plat::ui::win;
using plat::ui::testkit::AnswerNextModal;

namespace {

// Each test gets a new fixture object and so its own seeded store; changes made by one test can't
// show up in another's pictures.
class EditorPictures : public Fixture {
 protected:
  void SetUp() override {
    // The base goes first because it starts the headless presenter and loads the resources that
    // the dialogs need.
    Fixture::SetUp();
    SeedThreeDefinitions(store);
    // A store becomes present only through a successful save, so this proves that the seeding
    // reached it before a picture is taken.
    ASSERT_TRUE(store.present);
  }

  // The window's area of its top-level surface, painted whole, with the focus on a button so
  // that no caret blinks into the picture.
  static scenetest::SPixels Picture(ui::Hwnd hwnd, int focus) {
    // Climbs from a pane or control to the window that owns the surface. The style is tested as
    // well as the parent because GetParent also returns the owner of a popup, and the climb must
    // stop at a dialog that has one.
    ui::Hwnd top = hwnd;
    while (ui::GetParent(top) && (ui::GetWindowLongPtr(top, win::GWL_STYLE) & win::WS_CHILD))
      top = ui::GetParent(top);
    // SW_SHOWNA shows the window without activating it, so the focus isn't moved by this step.
    if (!ui::IsWindowVisible(top)) ui::ShowWindow(top, win::SW_SHOWNA);
    if (focus) ui::SetFocus(Item(hwnd, focus));
    // Repaints the window with all its children at once; the pending messages are then pumped so
    // that late painting is in the surface before the capture.
    ui::RedrawWindow(top, nullptr, nullptr,
                     win::RDW_INVALIDATE | win::RDW_ERASE | win::RDW_ALLCHILDREN | win::RDW_UPDATENOW);
    ui::testkit::PumpPending();
    // Window handles repeat across the test processes that run at once: the name holds the pid.
    const std::string file = Artefact(std::string("editor-") + std::to_string(ui::GetDlgCtrlID(hwnd)) +
                                      "-" + std::to_string(plat::ProcessId()) + "-" +
                                      std::to_string(reinterpret_cast<std::uintptr_t>(hwnd)) + ".png");
    // Both rectangles are in screen coordinates, so their difference is the place inside the
    // captured surface. With the top window at (100, 80) and the pane at (130, 110), the crop
    // starts at (30, 30) and has the pane's size. For a dialog that is its own top window the
    // offset is (0, 0).
    scenetest::SPixels whole;
    EXPECT_TRUE(ui::testkit::CaptureWindow(hwnd, file));
    EXPECT_TRUE(scenetest::ReadPng(file, &whole));
    ui::Rect outer, inner;
    ui::GetWindowRect(top, &outer);
    ui::GetWindowRect(hwnd, &inner);
    return whole.Crop(inner.left - outer.left, inner.top - outer.top, inner.Width(), inner.Height());
  }

  static void Compare(const scenetest::SPixels& picture, const std::string& name) {
    scenetest::ExpectMatchesReference(picture, ZOR_TEST_DATA, name, plat::TempDir().string());
  }

  Store store;
};

TEST_F(EditorPictures, FiltersListAndNewFilterDialogs) {
  scenetest::SPixels list, newFilter;
  CFiltersListDlg dialog(nullptr, nullptr, std::make_unique<MemoryFilterList>(store));
  // The answer is registered before DoModal, which blocks until the dialog closes. The callback
  // takes the picture while the dialog is open and then presses Cancel to let DoModal return.
  AnswerNextModal([&](ui::Hwnd hwnd) {
    dialog.GetListCtrl().SetItemState(1, win::LVIS_SELECTED, win::LVIS_SELECTED);
    list = Picture(hwnd, win::IDCANCEL);
    Press(hwnd, win::IDCANCEL);
  });
  dialog.DoModal();
  CNewFilterTypeDlg type;
  AnswerNextModal([&](ui::Hwnd hwnd) {
    newFilter = Picture(hwnd, win::IDCANCEL);
    Press(hwnd, win::IDCANCEL);
  });
  type.DoModal();
  // Compared after both dialogs are closed, from the pixels kept in the locals.
  Compare(list, "filters_list_254.png");
  Compare(newFilter, "new_filter_257.png");
}

TEST_F(EditorPictures, RadiusAndNmaEditors) {
  struct Case {
    int type;
    const char* name;
  };
  // The two filter types lead to different editor dialogs: type 6 to the radius editor and type 2
  // to the N/M/A editor.
  for (const Case& c : {Case{6, "edit_minimum_1805.png"}, Case{2, "edit_unsharp_mask_1804.png"}}) {
    CImageFilter definition(L"Mine", CreateFilter(c.type));
    auto editor = CreateFilterEditor(nullptr, nullptr, definition);
    ASSERT_NE(editor, nullptr);
    scenetest::SPixels picture;
    AnswerNextModal([&](ui::Hwnd hwnd) {
      picture = Picture(hwnd, win::IDCANCEL);
      Press(hwnd, win::IDCANCEL);
    });
    editor->DoModal();
    Compare(picture, c.name);
  }
}

// An empty document with a layout: four viewports on page 0, each reporting -1 as its image, so
// GetImage has nothing to hand out.
class NoImages : public IFilterDocument {
 public:
  int GetImageCount() const override { return 0; }
  IFilterImage* GetImage(int) override { return nullptr; }
  int GetViewportCount() const override { return 4; }
  int GetCurrentPage() const override { return 0; }
  int GetPageImage(int) const override { return -1; }
  std::vector<int> GetSelectedImages() const override { return {}; }
  void RepaintView() override {}
};

TEST_F(EditorPictures, FiltersToolbarPane) {
  ui::App app;
  auto* frame = new ui::FrameWnd;
  ASSERT_TRUE(frame->Create(nullptr, L"Study", win::WS_OVERLAPPEDWINDOW, ui::Rect{0, 0, 600, 500}));
  // Declared before the pane, which receives its address, so that it outlives the pane.
  NoImages doc;
  CFiltersToolBar pane(std::make_unique<MemoryFilterList>(store));
  ASSERT_TRUE(frame->EnableDocking(win::CBRS_ALIGN_ANY));
  ASSERT_TRUE(pane.Create(frame, &doc, 7301));
  frame->DockPane(&pane);
  frame->ShowWindow(win::SW_SHOWNA);
  Compare(Picture(pane.m_hWnd, filters_toolbar::kDone), "filters_toolbar_1810.png");
  frame->DestroyWindow();
}

// Two stored presets, a CT one and an automatic one.
class TwoPresets : public IPresetStore {
 public:
  std::vector<SPresetEntry> LoadList() override {
    std::vector<SPresetEntry> list(2);
    list[0].key.escapedName = L"Abdomen";
    list[0].values = {L"Abdomen", L"CT", L"System"};
    list[1].key.escapedName = L"Auto";
    list[1].values = {L"AUTO", L"AUTO", L"System"};
    return list;
  }
  // Tells the presets apart by the key's escaped name, which LoadList sets. Any key other than
  // "Abdomen" yields the automatic palette, so the result is never null.
  std::shared_ptr<SPalette> LoadPreset(const Config::SResourceId& key) override {
    auto p = std::make_shared<SPalette>(40, 440);
    if (key.escapedName == L"Abdomen") {
      p->SetManual();
      p->SetWindow(40, 440);
      p->modality = 1;
      p->SetName(L"Abdomen");
    } else {
      p->ResetToAuto();
      p->modality = 0;
      p->SetName(L"AUTO");
    }
    return p;
  }
  // Saving and deleting report success but change nothing, so LoadList keeps returning the same
  // two entries.
  bool SavePreset(SPalette&) override { return true; }
  bool AskNewResourceName(SPalette&) override { return false; }
  bool DeletePreset(const Config::SResourceId&) override { return true; }
  bool IsWebLoadMode() const override { return true; }
};

// The editor is created modeless, so its pictures are taken directly, without a modal answer. The
// first shows the page it opens with, the second the page after the button next to kAuto is
// pressed.
TEST_F(EditorPictures, PresetEditorWithEachPage) {
  TwoPresets presets;
  CGLEditor editor(&presets, nullptr, nullptr, std::make_unique<MemoryFilterList>(store));
  ASSERT_TRUE(editor.Create(gl_editor::kTemplate, nullptr));
  Compare(Picture(editor.m_hWnd, gl_editor::kNew), "preset_editor_131_auto.png");
  Press(editor.m_hWnd, gl_editor::kAuto + 1);
  Compare(Picture(editor.m_hWnd, gl_editor::kNew), "preset_editor_131_parameters.png");
  editor.DestroyWindow();
}

}  // namespace
