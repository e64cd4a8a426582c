// One image change on a 512 x 512 view with the MR template (a new data provider, the rebuild,
// the layout and the paint of its items) beside drawing the same texts with plain DrawText on
// the same surface.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/gdi.h"
#include "platform/ui/testkit.h"
#include "platform/ui/window.h"
#include "platform/ui/wnd.h"
#include "viewer/annotations/annotation_pane.h"
#include "viewer/annotations/annotation_template.h"
#include "viewer/annotations/data_provider.h"
#include "viewer/scene/graphic_view.h"

namespace {

namespace ui = plat::ui;
namespace w = plat::ui::win;

// An MR image with the header values the template's items read.
class CBenchImage : public IAnnotationImage {
 public:
  bool HasSlice() const override { return true; }
  bool IsHeaderComplete() const override { return true; }
  // Presence is derived from the text, so the two can't disagree: a name that GetValueText doesn't
  // know counts as absent.
  bool HasValue(const std::wstring& name) const override { return !GetValueText(name).empty(); }
  std::wstring GetValueText(const std::wstring& name) const override {
    if (name == L"Series Number") return L"4";
    if (name == L"Repetition Time") return L"450.0";
    if (name == L"Echo Time") return L"12.5";
    if (name == L"Slice Location") return L"-35.25";
    return L"";
  }
  // The default is returned just for absent names. Texts that are present go through stod, which
  // throws on text that doesn't start with a number, so a value added above has to be numeric if
  // it is read this way; "450.0" gives 450.
  double GetValueNumber(const std::wstring& name, double def) const override {
    const std::wstring text = GetValueText(name);
    return text.empty() ? def : std::stod(text);
  }
  int GetModalityCode() const override { return 2; }
  int GetImageNumber() const override { return 12; }
  int GetColumns() const override { return 512; }
  int GetRows() const override { return 512; }
  double GetPixelSpacing(int) const override { return 0.5; }
  double GetZoom() const override { return 1; }
  double GetSliceThickness() const override { return 5; }
  SAnnotationWindow GetPaletteWindow() const override { return {}; }
};

// The order of construction matters: the headless platform starts before any window is made, the
// host exists before the view that becomes its child, and the view has had its initial update
// before its root is used for the pane.
struct Scene {
  Scene() {
    ui::testkit::StartHeadless(ui::testkit::OneScreen(1024, 768), "/tmp");
    host.CreateEx(0, ui::RegisterWndClass(0), L"bench", w::WS_POPUP | w::WS_VISIBLE, 0, 0, 512,
                  512, nullptr, nullptr);
    view = new CGraphicView;
    view->Create(nullptr, L"bench view", w::WS_CHILD | w::WS_VISIBLE, ui::Rect{0, 0, 512, 512},
                 &host, 1);
    view->OnInitialUpdate();
    view->GetRoot()->SetContentSize(512, 512, false);
    // The member keeps its own reference to the pane, while AddChild gets the plain pointer.
    pane = cfc::ref<CAnnotationPane>(new CAnnotationPane(2));
    view->GetRoot()->AddChild(pane.get());
    pane->SetRect(ui::Rect{0, 0, 512, 512});
    tmpl = MakeMrTemplate();
    dc.CreateCompatibleDC(nullptr);
    bitmap = ui::CreateCompatibleBitmap(nullptr, 512, 512);
    // A new memory DC has only a tiny default bitmap in GDI, so without this one the drawing would
    // have no 512 x 512 surface to land on.
    dc.SelectObject(bitmap);
  }
  ui::Window host;
  CGraphicView* view = nullptr;
  cfc::ref<CAnnotationPane> pane;
  CAnnotationTemplateRef tmpl;
  ui::Dc dc;
  w::HBITMAP bitmap = nullptr;
  CBenchImage image;
};

// The scene is created on first use and never deleted, so no window or DC is torn down during
// static destruction at exit. Both benchmarks draw into its one DC and must leave the pane without
// a provider for the next.
Scene& TheScene() {
  static Scene* scene = new Scene;
  return *scene;
}

void BM_ImageChangeWithMrTemplate(benchmark::State& state) {
  Scene& s = TheScene();
  for (auto _ : state) {
    // The provider is created within the timed loop, so its construction and destruction count as
    // part of an image change.
    auto provider = std::make_unique<CAnnotationDataProvider>(&s.image);
    // With the template off, the provider is exchanged first and the template is set afterwards,
    // so the items are built against the new provider.
    s.pane->SetTemplate(nullptr);
    s.pane->SetDataProvider(provider.get());
    s.pane->SetTemplate(s.tmpl.get());
    s.pane->Draw(&s.dc);
    // The pane holds a raw pointer to the provider, which dies at the end of this iteration, so it
    // has to be detached first.
    s.pane->SetDataProvider(nullptr);
    benchmark::DoNotOptimize(s.pane->GetChildCount());
  }
}
BENCHMARK(BM_ImageChangeWithMrTemplate)->Unit(benchmark::kMicrosecond);

// The pane is used once, ahead of timing, to build the items whose texts and rectangles are
// collected; the loop then draws those without the pane.
void BM_PlainDrawTextOfTheSameTexts(benchmark::State& state) {
  Scene& s = TheScene();
  CAnnotationDataProvider provider(&s.image);
  s.pane->SetDataProvider(&provider);
  s.pane->SetTemplate(nullptr);
  s.pane->SetTemplate(s.tmpl.get());
  struct Text {
    std::wstring text;
    ui::Rect rect;
  };
  std::vector<Text> texts;
  // Children of other kinds are passed over, as are items that return no text.
  for (int i = 0; i < s.pane->GetChildCount(); ++i)
    if (auto* g = dynamic_cast<CAnnotationGraphic*>(s.pane->GetChild(i)))
      if (auto text = g->GetText()) texts.push_back({*text, g->GetRect()});
  // The collected entries own copies of the text and rectangle, so the pane can drop its items and
  // then the provider, which is a local of this function.
  s.pane->SetTemplate(nullptr);
  s.pane->SetDataProvider(nullptr);
  w::LOGFONT lf;
  lf.lfHeight = 16;
  const w::HFONT font = ui::CreateFontIndirect(&lf);
  for (auto _ : state) {
    const w::HGDIOBJ old = s.dc.SelectObject(font);
    for (Text& t : texts) {
      // The copy is made for each draw and its cost is part of the measured time.
      std::wstring copy = t.text;
      // The flags draw an ampersand literally instead of as an underline mark, and shorten a text
      // too long for its rectangle with an ellipsis.
      ui::DrawText(s.dc.m_hDC, copy, &t.rect, w::DT_NOPREFIX | w::DT_END_ELLIPSIS);
    }
    // The earlier font goes back in each iteration, so the font is no longer selected when it is
    // deleted after the loop; GDI doesn't free an object that a DC still holds.
    s.dc.SelectObject(old);
  }
  state.counters["texts"] = static_cast<double>(texts.size());
  ui::DeleteObject(font);
}
BENCHMARK(BM_PlainDrawTextOfTheSameTexts)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
