// annoview: an image with an annotation template in a headless view.
//
//   annoview --header FILE [--template default|mr|document|mpr|keyimage] [--size WxH]
//            [--zoom Z] [--frame N] [--png OUT.png] [--text]
//
// FILE is an image section ("[IMAGE#1#1]" with the header values) as the image cache keeps
// it. --png writes the view (the pane over black), --text prints every item's place (header,
// footer or cell column,row), field id and text, one a line. Exit code 0 on success, 1 for bad
// arguments, 2 for an unreadable header or a view that cannot be shown or written.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/base/text.h"
#include "platform/ui/gdi.h"
#include "platform/ui/presenter.h"
#include "platform/ui/testkit.h"
#include "platform/ui/window.h"
#include "platform/ui/wnd.h"
#include "viewer/annotations/annotation_pane.h"
#include "viewer/annotations/annotation_template.h"
#include "viewer/annotations/data_provider.h"
#include "viewer/annotations/slice_image.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/model/image_envelope.h"
#include "viewer/model/slice.h"
#include "viewer/scene/graphic_view.h"

namespace {

namespace ui = plat::ui;
namespace w = plat::ui::win;

// The ground under the annotations. It fills whatever size its rectangle gives it.
class CBlack : public CGraphic {
 public:
  void OnDraw(ui::Dc* dc) override {
    const ui::Size s = GetSize();
    dc->FillSolidRect(0, 0, s.cx, s.cy, w::RGB(0, 0, 0));
  }
};

// Returns the exit code for bad arguments, so a caller can write `return Usage()`.
int Usage() {
  std::fprintf(stderr,
               "usage: annoview --header FILE [--template default|mr|document|mpr|keyimage] "
               "[--size WxH] [--zoom Z] [--frame N] [--png OUT.png] [--text]\n");
  return 1;
}

// An unknown name gives an empty reference, which main turns into the usage text.
CAnnotationTemplateRef TemplateNamed(const std::string& name) {
  if (name == "default") return MakeDefaultTemplate();
  if (name == "mr") return MakeMrTemplate();
  if (name == "document") return MakeDocumentTemplate();
  if (name == "mpr") return MakeMprTemplate(4);
  if (name == "keyimage") return MakeKeyImageSeriesTemplate();
  return CAnnotationTemplateRef();
}

std::string Utf8(const std::wstring& text) { return plat::WideToUtf8(text); }

}  // namespace

int main(int argc, char** argv) {
  std::string header, templateName = "default", png;
  int width = 406, height = 306, frame = 0;
  double zoom = 1;
  bool text = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Steps `i` forward, so the value is not read as an option in the next round. At the end of
    // the line it returns null and leaves `i` alone.
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "--header") {
      const char* v = next();
      if (!v) return Usage();
      header = v;
    } else if (a == "--template") {
      const char* v = next();
      if (!v) return Usage();
      templateName = v;
    } else if (a == "--size") {
      const char* v = next();
      // Both numbers must be read: "800x600" gives 2 and passes, while "800" gives 1 and ends in
      // the usage text.
      if (!v || std::sscanf(v, "%dx%d", &width, &height) != 2 || width <= 0 || height <= 0)
        return Usage();
    } else if (a == "--zoom") {
      const char* v = next();
      if (!v) return Usage();
      zoom = std::atof(v);
      // atof gives 0 for text that is no number, so this check rejects that as well as zero and
      // negative values.
      if (zoom <= 0) return Usage();
    } else if (a == "--frame") {
      const char* v = next();
      if (!v) return Usage();
      // Text that is no number becomes 0, the same as the default.
      frame = std::atoi(v);
    } else if (a == "--png") {
      const char* v = next();
      if (!v) return Usage();
      png = v;
    } else if (a == "--text") {
      text = true;
    } else {
      return Usage();
    }
  }
  if (header.empty()) return Usage();
  // Fonts need the presenter: it starts before any template is made.
  const auto dir = std::filesystem::temp_directory_path() / "zor-annoview";
  std::filesystem::create_directories(dir);
  // The screen is at least 640 by 480 and has a margin of 100 each way, so the default view of 406
  // by 306 gets a screen of 740 by 580.
  if (!ui::testkit::StartHeadless(ui::testkit::OneScreen(std::max(width, 640) + 100,
                                                         std::max(height, 480) + 100),
                                  dir.string()))
    return 2;
  // The name can be checked only now, because making the template needs the running presenter. A
  // wrong name is therefore reported later than other bad arguments.
  CAnnotationTemplateRef tmpl = TemplateNamed(templateName);
  if (!tmpl) return Usage();
  std::ifstream in(header, std::ios::binary);
  if (!in) return 2;
  std::stringstream bytes;
  bytes << in.rdbuf();
  CBasicConfigFileLoader loader;
  // The whole file is read into memory and converted from UTF-8 before it is parsed.
  if (!loader.LoadControlStream(plat::Utf8ToWide(bytes.str()), false)) return 2;
  SServerZavazuInfo location;
  auto slice = std::make_unique<CSlice>(location);
  SImageIdentity identity;
  // Only a pointer is handed over. The loader is declared before the slice and so outlives it.
  identity.loader = &loader;
  identity.frameOffset = frame;
  if (!slice->InitFromImageSection(identity)) return 2;
  // The envelope takes the slice over, and `slice` is empty from here on.
  CImageEnvelope envelope(std::move(slice));
  envelope.SetZoom(zoom);
  CSliceAnnotationImage image(nullptr, &envelope, nullptr);
  // Image and provider point to the objects declared before them, so this order also makes them go
  // away in the right sequence.
  CAnnotationDataProvider provider(&image);

  int status = 0;
  {
    // The block makes the window and the references to the graphics end before StopPresenter is
    // called.
    ui::Window host;
    host.CreateEx(0, ui::RegisterWndClass(0), L"annoview", w::WS_POPUP | w::WS_VISIBLE, 0, 0,
                  width, height, nullptr, nullptr);
    auto* view = new CGraphicView;
    view->Create(nullptr, L"annoview", w::WS_CHILD | w::WS_VISIBLE,
                 ui::Rect{0, 0, width, height}, &host, 1);
    view->OnInitialUpdate();
    view->GetRoot()->SetContentSize(width, height, false);
    cfc::ref<CBlack> ground(new CBlack);
    // Added before the pane, so that the pane is drawn on top of it.
    view->GetRoot()->AddChild(ground.get());
    ground->SetRect(ui::Rect{0, 0, width, height});
    cfc::ref<CAnnotationPane> pane(new CAnnotationPane(image.GetModalityCode()));
    view->GetRoot()->AddChild(pane.get());
    pane->SetRect(ui::Rect{0, 0, width, height});
    pane->SetDataProvider(&provider);
    pane->SetTemplate(tmpl.get());
    if (text) {
      // Finds an item by comparing pointers, first in the header, then in the footer, then in the
      // cells, where the first index is the column and the second the row. An item in none of them
      // gives "?".
      auto place = [&](CAnnotationGraphic* g) -> std::string {
        for (auto& h : pane->GetHeaderGraphics())
          if (h.get() == g) return "header";
        for (auto& f : pane->GetFooterGraphics())
          if (f.get() == g) return "footer";
        auto& cells = pane->GetCellGraphics();
        for (size_t c = 0; c < cells.size(); ++c)
          for (size_t r = 0; r < cells[c].size(); ++r)
            for (auto& x : cells[c][r])
              if (x.get() == g) return "cell " + std::to_string(c) + "," + std::to_string(r);
        return "?";
      };
      // Children that are not annotation graphics are skipped. An item without text still gets its
      // line, with an empty last field.
      for (int i = 0; i < pane->GetChildCount(); ++i)
        if (auto* g = dynamic_cast<CAnnotationGraphic*>(pane->GetChild(i)))
          std::printf("%s\t%d\t%s\n", place(g).c_str(), g->GetItem()->GetFieldId(),
                      Utf8(g->GetText().value_or(L"")).c_str());
    }
    if (!png.empty()) {
      // Paints at once, and the pump then handles what is still queued, so the capture shows the
      // finished view.
      view->RedrawWindow(nullptr, nullptr, w::RDW_INVALIDATE | w::RDW_ERASE | w::RDW_UPDATENOW);
      ui::testkit::PumpPending();
      // Only notes the failure, so the window and the presenter are still taken down in order.
      if (!ui::testkit::CaptureWindow(host.m_hWnd, png)) status = 2;
    }
    host.DestroyWindow();
    // Handles the messages left by the destruction while the presenter is still running.
    ui::testkit::PumpPending();
  }
  ui::StopPresenter();
  return status;
}
