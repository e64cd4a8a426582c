// The built-in templates in a headless graphic view: item boxes against the layout's cell
// geometry in a 406 x 306 pane, a 200 x 200 small window, left and right mammograms and the
// edit grid with placeholders; each render is compared with its PNG in tests/data/renders
// (a differing render is left as actual-<name>.png beside the capture; ZOR_WRITE_REFERENCES=1
// writes the references).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "platform/ui/testkit.h"
#include "platform/ui/window.h"
#include "platform/ui/wnd.h"
#include "viewer/annotations/annotation_pane.h"
#include "viewer/annotations/annotation_pane_layout.h"
#include "viewer/annotations/data_provider.h"
#include "viewer/annotations/tests/fake_image.h"
#include "viewer/annotations/tests/test_support.h"
#include "viewer/model/modality.h"
#include "viewer/scene/graphic_view.h"

namespace {

namespace ui = plat::ui;
namespace w = plat::ui::win;

// A black ground the size of its rectangle, so that the captures do not depend on what the view
// paints behind the texts.
class CBlack : public CGraphic {
 public:
  void OnDraw(ui::Dc* dc) override {
    const ui::Size s = GetSize();
    dc->FillSolidRect(0, 0, s.cx, s.cy, w::RGB(0, 0, 0));
  }
};

// A file that cannot be opened reads as empty, so a missing reference counts as a difference.
std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One window with a view, a black ground and an annotation pane, fed by a fake image. The
// constructor leaves the pane without a template: a test sets one, may check the boxes, and then
// calls CompareWithReference.
struct Render {
  Render(int width, int height, int modality, const std::wstring& laterality)
      : provider(&image) {
    image.modality = image.studyModality = modality;
    image.laterality = laterality;
    image.columns = image.rows = 512;
    image.ps0 = image.ps1 = 0.5;
    image.zoom = 1;
    host.CreateEx(0, ui::RegisterWndClass(0), L"render host", w::WS_POPUP | w::WS_VISIBLE, 40,
                  40, width, height, nullptr, nullptr);
    view = new CGraphicView;
    view->Create(nullptr, L"render view", w::WS_CHILD | w::WS_VISIBLE,
                 ui::Rect{0, 0, width, height}, &host, 1);
    view->OnInitialUpdate();
    view->GetRoot()->SetContentSize(width, height, false);
    // Added before the pane so that it lies under the texts and does not cover them.
    cfc::ref<CBlack> ground(new CBlack);
    view->GetRoot()->AddChild(ground.get());
    ground->SetRect(ui::Rect{0, 0, width, height});
    pane = cfc::ref<CAnnotationPane>(new CAnnotationPane(modality));
    SAnnotationViewKind kind;
    // 96 dpi, about 3.78 pixels per millimetre, is fixed here so that sizes do not follow the
    // screen of the machine.
    kind.pixelsPerMmX = kind.pixelsPerMmY = 96 / 25.4;
    pane->SetViewKind(kind);
    view->GetRoot()->AddChild(pane.get());
    pane->SetRect(ui::Rect{0, 0, width, height});
    pane->SetDataProvider(&provider);
  }
  // Runs before the members are destroyed, so the window is gone and its pending messages are
  // handled while the pane, provider and image still exist.
  ~Render() {
    if (ui::IsWindow(host.m_hWnd)) host.DestroyWindow();
    ui::testkit::PumpPending();
  }
  // Repaints, captures the host window and compares the PNG files byte by byte. A failed ASSERT
  // leaves just this function, and the calling test goes on.
  void CompareWithReference(const std::string& name) {
    view->RedrawWindow(nullptr, nullptr, w::RDW_INVALIDATE | w::RDW_ERASE | w::RDW_UPDATENOW);
    ui::testkit::PumpPending();
    const auto dir = std::filesystem::temp_directory_path() /
                     ("zor-annrender-" + std::to_string(plat::ProcessId()));
    std::filesystem::create_directories(dir);
    const std::string file = (dir / (name + ".png")).string();
    ASSERT_TRUE(ui::testkit::CaptureWindow(host.m_hWnd, file));
    const std::string reference = std::string(ZOR_TEST_DATA) + "/renders/" + name + ".png";
    if (std::getenv("ZOR_WRITE_REFERENCES")) {
      std::filesystem::create_directories(std::filesystem::path(reference).parent_path());
      std::filesystem::copy_file(file, reference,
                                 std::filesystem::copy_options::overwrite_existing);
      return;
    }
    const bool same = Bytes(file) == Bytes(reference);
    if (!same)
      std::filesystem::copy_file(file, dir / ("actual-" + name + ".png"),
                                 std::filesystem::copy_options::overwrite_existing);
    EXPECT_TRUE(same) << name << " differs from " << reference << " (render " << file << ")";
  }
  // The image is declared before the provider, which takes its address in the constructor and is
  // destroyed before it.
  annotation_test::CFakeImage image;
  CAnnotationDataProvider provider;
  ui::Window host;
  CGraphicView* view = nullptr;
  cfc::ref<CAnnotationPane> pane;
};

// The visible item boxes of every cell against the grid: left-aligned items start at the
// cell's left, right-aligned ones end at its right, the top row starts at TOP.
void CheckCells(CAnnotationPane& pane, bool small) {
  auto* layout = dynamic_cast<CAnnotationPaneLayout*>(pane.GetLayout());
  ASSERT_NE(layout, nullptr);
  const ui::Size size = pane.GetSize();
  // Visible headers and footers take their height away from the grid; hidden ones take nothing.
  int headers = 0, footers = 0;
  for (auto& g : pane.GetHeaderGraphics())
    if (g->GetFlags() & CGraphic::kVisible) headers += g->GetRect().bottom - g->GetRect().top;
  for (auto& g : pane.GetFooterGraphics())
    if (g->GetFlags() & CGraphic::kVisible) footers += g->GetRect().bottom - g->GetRect().top;
  // The margin is 3 pixels on each side. In a 406 x 306 pane without headers or footers the grid
  // runs from 3 to 303, a column is 133.33 wide and a row 100 high.
  const int top = 3 + headers, bottom = size.cy - 3 - footers;
  auto& cells = pane.GetCellGraphics();
  const double cw = (size.cx - 6) / 3.0, rh = (bottom - top) / 3.0;
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) {
      // Truncated after the margin is added: column 2 starts at 266.67 + 3, which gives 269.
      const int x = static_cast<int>(c * cw + 3), y = static_cast<int>(r * rh + top);
      bool first = true;
      for (auto& g : cells[c][r]) {
        if (!(g->GetFlags() & CGraphic::kVisible)) continue;
        if (small) {
          EXPECT_TRUE(g->GetItem()->IsShownInSmallWindow());
        }
        const ui::Rect box = g->GetRect();
        // An item without text has no width and its place is not checked. It also leaves `first`
        // alone, so the next item with text is the one held against the cell's edge.
        if (box.right == box.left) continue;  // no text
        if (g->GetAlignment() == 0) {
          EXPECT_EQ(box.left, x) << "cell " << c << "," << r;
        }
        if (g->GetAlignment() == 1) {
          // Start and width are truncated separately, so the right edge of column 2 is 269 + 133 =
          // 402 and not 403. The layout has to round in the same way.
          EXPECT_EQ(box.right, x + static_cast<int>(cw)) << "cell " << c << "," << r;
        }
        if (r == 0 && first) {
          EXPECT_EQ(box.top, y) << "cell " << c << ",0";
        }
        // In the bottom row it is the first item of the list, not the last, that touches the lower
        // edge.
        if (r == 2 && first) {
          EXPECT_EQ(box.bottom, y + static_cast<int>(rh)) << "cell " << c << ",2";
        }
        first = false;
      }
    }
}

TEST(AnnPaneRender, BuiltInTemplatesInTheirPanes) {
  struct Case {
    const char* name;
    std::function<CAnnotationTemplateRef()> make;
    int width, height, modality;
    const wchar_t* laterality;
  };
  const Case cases[] = {
      {"default-406x306", MakeDefaultTemplate, 406, 306, 1, L""},
      {"mr-406x306", MakeMrTemplate, 406, 306, 2, L""},
      {"mr-200x200", MakeMrTemplate, 200, 200, 2, L""},
      {"keyimage-406x306", MakeKeyImageSeriesTemplate, 406, 306, 1, L""},
  };
  for (const Case& c : cases) {
    Render render(c.width, c.height, c.modality, c.laterality);
    CAnnotationTemplateRef tmpl = c.make();
    render.pane->SetTemplate(tmpl.get());
    // A window is small when neither side exceeds 200, so the 200 x 200 case lies exactly on the
    // limit.
    EXPECT_EQ(render.pane->IsSmallWindow(), c.width <= 200 && c.height <= 200);
    CheckCells(*render.pane, render.pane->IsSmallWindow());
    render.CompareWithReference(c.name);
  }
}

TEST(AnnPaneRender, MammogramsOnTheLeftAndTheRight) {
  for (const wchar_t* side : {L"L", L"R"}) {
    Render render(406, 306, MODALITY_MG, side);
    CAnnotationTemplateRef tmpl = MakeDefaultTemplate();
    render.pane->SetTemplate(tmpl.get());
    // Tells where the texts go, not which breast is shown: for laterality L they move to the right
    // column, for R they stay on the left.
    const bool right = std::wstring(side) == L"L";
    const int x = right ? static_cast<int>(2 * 400 / 3.0 + 3) : 3;
    // The items are still stored under cell [0][0]; just their place on the screen changes. For L
    // they must end at 269 + 133 = 402, in the third column.
    for (auto& g : render.pane->GetCellGraphics()[0][0]) {
      const ui::Rect box = g->GetRect();
      if (box.right == box.left) continue;
      if (right) {
        EXPECT_EQ(box.right, x + 133);
      } else {
        EXPECT_EQ(box.left, 3);
      }
    }
    render.CompareWithReference(right ? "mammo-left" : "mammo-right");
  }
}

TEST(AnnPaneRender, TheEditGridWithPlaceholders) {
  Render render(406, 306, 1, L"");
  CAnnotationTemplateRef tmpl = MakeDefaultTemplate();
  render.pane->SetTemplate(tmpl.get());
  render.pane->SetEditMode(true);
  int placeholders = 0;
  // A placeholder is the last item of its cell and has field id 0. A cell adds at most one to the
  // count, so nine means that each cell of the 3 x 3 grid has its own.
  for (auto& column : render.pane->GetCellGraphics())
    for (auto& cell : column)
      if (!cell.empty() && cell.back()->GetItem()->GetFieldId() == 0) ++placeholders;
  EXPECT_EQ(placeholders, 9);
  render.CompareWithReference("edit-grid");
}

}  // namespace
