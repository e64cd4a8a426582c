// uistyle --style <index> --png <file>: renders a gallery of the viewer's look in a style
// (a main frame with menu bar, toolbar and status bar, MDI child frames and a dialog caption),
// headless, and writes it to a PNG. The colour scheme is a small demonstration table.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <cstring>
#include <memory>
#include <string>

#include "platform/ui/framework/bars.h"
#include "platform/ui/framework/frame.h"
#include "platform/ui/menu.h"
#include "platform/ui/presenter.h"
#include "platform/ui/testkit.h"
#include "platform/ui/theme.h"
#include "viewer/ui/color_scheme.h"
#include "viewer/ui/nc_window.h"
#include "viewer/ui/visual_manager.h"

using namespace plat::ui;
using namespace plat::ui::win;

namespace {

// A demonstration colour scheme: light and dark tables of the ids the painting reads.
class DemoScheme : public IColorSchemeSource {
 public:
  // Goes by the dark argument, not by dark_. For an unlisted id it returns false and leaves c as
  // it was, so the caller must look at the result before using c.
  bool LookupColor(bool dark, int id, COLORREF& c) const override {
    // The ids have bit 31 set, so they are negative as int. The cast is needed for the labels:
    // 0x80000040 is an unsigned constant and would not fit a switch over int.
    switch (static_cast<unsigned>(id)) {
      case 0x80000040: c = dark ? RGB(72, 72, 76) : RGB(246, 248, 252); return true;
      case 0x80000041: c = dark ? RGB(44, 44, 48) : RGB(214, 222, 236); return true;
      case 0x80000070: c = dark ? RGB(38, 38, 42) : RGB(232, 238, 246); return true;
      case 0x80000071: c = dark ? RGB(230, 230, 230) : RGB(81, 67, 57); return true;
      case 0x80000073: c = dark ? RGB(90, 90, 94) : RGB(180, 190, 206); return true;
      case 0x80000074: c = dark ? RGB(50, 50, 54) : RGB(240, 243, 248); return true;
      case 0x80000075: c = dark ? RGB(20, 20, 22) : RGB(150, 164, 186); return true;
      case 0x80000076: c = dark ? RGB(200, 120, 40) : RGB(255, 220, 140); return true;
      case 0x80000120: c = dark ? RGB(16, 16, 18) : RGB(196, 204, 216); return true;
      case 0x80000125: c = dark ? RGB(200, 120, 40) : RGB(150, 164, 186); return true;
      case 0x80000130: c = dark ? RGB(30, 30, 34) : RGB(250, 250, 250); return true;
      case 0x80000170: c = dark ? RGB(240, 240, 240) : RGB(81, 67, 57); return true;
      case 0x80000171: c = dark ? RGB(200, 120, 40) : RGB(96, 128, 176); return true;
      case 0x80000172: c = dark ? RGB(64, 64, 70) : RGB(206, 220, 240); return true;
      case 0x80000173: c = dark ? RGB(110, 110, 116) : RGB(250, 252, 255); return true;
      case 0x80000174: c = dark ? RGB(150, 150, 150) : RGB(120, 110, 100); return true;
      case 0x80000175: c = dark ? RGB(40, 40, 44) : RGB(170, 180, 196); return true;
      case 0x80000176: c = dark ? RGB(48, 48, 52) : RGB(232, 236, 242); return true;
      case 0x80000177: c = dark ? RGB(36, 36, 40) : RGB(214, 220, 230); return true;
      case 0x80000178: c = dark ? RGB(70, 70, 74) : RGB(244, 246, 250); return true;
      case 0x80000179: c = dark ? RGB(20, 20, 20) : RGB(40, 30, 20); return true;
      case 0x80000192: c = dark ? RGB(150, 30, 30) : RGB(220, 90, 90); return true;
      default: return false;
    }
  }
  bool IsSchemeOn() const override { return true; }
  bool IsAlternate() const override { return dark_; }
  void SelectAlternate(bool a) override { dark_ = a; }

 private:
  // Holds only what SelectAlternate last set and IsAlternate reports.
  bool dark_ = true;
};

// Frames whose non-client area the visual manager paints.
template <class Base, NcKind Kind>
class Painted : public Base, public INcPaintWindow, public IMdiChildCaption {
 public:
  NcKind GetNcKind() const override { return Kind; }
  bool IsChildActive() const override { return childActive; }
  bool IsMarked() const override { return marked; }
  // Rebuilds the caption buttons from the window's current layout, so they follow a change of size
  // or style. It runs before each frame paint.
  void MakeButtons() {
    const NcLayout l = GetNcLayout(this->m_hWnd);
    // buttons holds plain pointers into owned, so both lists are emptied and refilled together;
    // pointers from before this call are dead afterwards.
    owned.clear();
    buttons.clear();
    for (auto [hit, r] : {std::pair<UINT, Rect>{HTCLOSE, l.closeButton},
                          std::pair<UINT, Rect>{HTMAXBUTTON, l.maxButton},
                          std::pair<UINT, Rect>{HTMINBUTTON, l.minButton}}) {
      // An empty rectangle means the layout has no such button, so none is made for it.
      if (r.IsEmpty()) continue;
      owned.push_back(std::make_unique<CaptionButton>(hit));
      owned.back()->m_rect = r;
      buttons.push_back(owned.back().get());
    }
  }
  // Lets the visual manager paint the frame on WM_NCPAINT and WM_NCACTIVATE. If it declines, or
  // for other messages, the base class handles the message as usual.
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_NCPAINT || message == WM_NCACTIVATE) {
      // The default handling goes first, since anything it draws in the caption would otherwise
      // end up on top of the visual manager's painting.
      if (message == WM_NCACTIVATE) this->Default();
      MakeButtons();
      // For WM_NCACTIVATE the 1 lets the activation change go ahead, while a handled WM_NCPAINT
      // returns 0.
      if (VisualManager::GetInstance()->OnNcPaint(this, buttons, Rect{}))
        return message == WM_NCACTIVATE ? 1 : 0;
    }
    return Base::WindowProc(message, wParam, lParam);
  }
  // Read through IsChildActive and IsMarked while painting; a change shows only after the next
  // repaint.
  bool childActive = true, marked = false;
  std::vector<std::unique_ptr<CaptionButton>> owned;
  std::vector<CaptionButton*> buttons;
};

using GalleryMain = Painted<MdiFrameWnd, NcKind::Other>;
using GalleryChild = Painted<MdiChildWnd, NcKind::ZorMdiChild>;
using GalleryDialog = Painted<FrameWnd, NcKind::ZorDialog>;

// Paints frame and client separately: the redraw flags do not include the frame, so WM_NCPAINT is
// sent for it, with wParam 1 standing for the whole frame. RDW_UPDATENOW makes the client paint
// happen before the call returns.
void RepaintAll(Window* w) {
  w->SendMessage(WM_NCPAINT, 1, 0);
  w->RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

}  // namespace

int main(int argc, char** argv) {
  int style = 7;
  std::string png;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--style") == 0 && i + 1 < argc)
      style = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--png") == 0 && i + 1 < argc)
      png = argv[++i];
    else {
      std::fprintf(stderr, "usage: uistyle --style <0-7> --png <file>\n");
      return 1;
    }
  }
  // The output file is required, whereas the style falls back to 7.
  if (png.empty()) {
    std::fprintf(stderr, "usage: uistyle --style <0-7> --png <file>\n");
    return 1;
  }
  // The clock value in the name keeps runs from sharing a working folder.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("zor-uistyle-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(dir);
  if (!testkit::StartHeadless(testkit::OneScreen(1280, 800), dir.string())) {
    std::fprintf(stderr, "uistyle: no headless presenter\n");
    return 1;
  }
  // From here on errors set this code instead of returning, so that the clean-up below still runs:
  // 2 for a style without an accepted description, 3 for a PNG that could not be written.
  int code = 0;
  {
    // Lives on the stack while the painting code holds its address, so the source is set back to
    // nullptr before this block ends.
    DemoScheme scheme;
    SetColorSchemeSource(&scheme);
    // Passes false for style 6 and true for any other index, the default 7 included.
    SelectColorScheme(style != 6);
    VisualManager::SetDefaultManager(UI_RUNTIME_CLASS(CZorVisualManager));
    CZorVisualManager::SetStyleIndex(style);
    CZorVisualManager* vm = CZorVisualManager::Get();
    if (!vm || !vm->Style()->accepted) {
      std::fprintf(stderr, "uistyle: style %d has no description\n", style);
      code = 2;
    } else {
      App app(L"uistyle");
      auto* main = new GalleryMain;
      main->Create(nullptr, L"Vardex - CT Chest (Gallery)", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                   Rect{20, 20, 1020, 720});
      app.m_pMainWnd = main;
      // Docking is enabled before the first DockPane call below.
      main->EnableDocking(CBRS_ALIGN_ANY);
      HMENU menu = CreateMenu();
      for (const wchar_t* item : {L"&File", L"&Edit", L"&View", L"&Tools", L"&Help"}) {
        HMENU popup = CreatePopupMenu();
        // One placeholder entry is enough, because the popups are not opened for the picture.
        AppendMenu(popup, MF_STRING, 100, L"Item");
        AppendMenu(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(popup), item);
      }
      auto* menuBar = new MenuBar;
      menuBar->m_bAutoDestroy = TRUE;
      menuBar->CreateEx(main);
      menuBar->CreateFromMenu(menu, TRUE);
      // The menu was only the model for the bar and is not needed after CreateFromMenu.
      DestroyMenu(menu);
      main->DockPane(menuBar);
      auto* toolbar = new ToolBar;
      toolbar->m_bAutoDestroy = TRUE;
      toolbar->CreateEx(main);
      const UINT ids[] = {101, 102, 0, 103, 104, 105};
      // The count covers the 0 entry as well: six entries for five command ids. Change it together
      // with the array.
      toolbar->SetButtons(ids, 6);
      main->DockPane(toolbar);
      auto* status = new StatusBar;
      status->m_bAutoDestroy = TRUE;
      status->Create(main);
      const UINT indicators[] = {0, ID_INDICATOR_CAPS};
      status->SetIndicators(indicators, 2);
      main->AddPane(status);
      // Lays out the frame once all three bars are attached and before the child windows are
      // created.
      main->RecalcLayout();

      auto* a = new GalleryChild;
      a->Create(nullptr, L"CT 1/3 Axial", WS_CHILD | WS_VISIBLE | WS_OVERLAPPEDWINDOW,
                Rect{10, 10, 430, 300}, main);
      auto* b = new GalleryChild;
      b->Create(nullptr, L"CT 2/3 Coronal", WS_CHILD | WS_VISIBLE | WS_OVERLAPPEDWINDOW,
                Rect{450, 10, 870, 300}, main);
      // Set after Create, so a paint during creation may still show the active look; the repaint
      // rounds below bring the frame up to date. The first child keeps the default and is the
      // active one.
      b->childActive = false;
      auto* c = new GalleryChild;
      c->Create(nullptr, L"CT 3/3 Sagittal (marked)", WS_CHILD | WS_VISIBLE | WS_OVERLAPPEDWINDOW,
                Rect{10, 320, 430, 540}, main);
      c->childActive = false;
      c->marked = true;
      // A popup, not a child: it is a window of its own lying over the main frame, at x 640 to
      // 1000 inside the frame's 20 to 1020.
      auto* dialog = new GalleryDialog;
      dialog->Create(nullptr, L"Layout Manager", WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE,
                     Rect{640, 380, 1000, 560}, main);
      // Pending messages are delivered before each repaint, so that sizes and states are settled
      // when the frames are drawn. The dialog comes last because it lies on top.
      for (int i = 0; i < 3; ++i) {
        testkit::PumpPending();
        for (Window* w : std::initializer_list<Window*>{main, a, b, c, dialog}) RepaintAll(w);
      }
      // The picture is taken from the monitor, so both top-level windows must be presented to it
      // first; the child frames come along with the main frame.
      testkit::PresentWhole(main->m_hWnd);
      testkit::PresentWhole(dialog->m_hWnd);
      if (!testkit::CaptureMonitor(0, png)) {
        std::fprintf(stderr, "uistyle: cannot write %s\n", png.c_str());
        code = 3;
      } else {
        std::printf("uistyle: style %d (%ls) written to %s\n", style, vm->Style()->prefix.c_str(),
                    png.c_str());
      }
      // The dialog goes before the frame it was created on, and both go before the visual manager
      // that paints them.
      dialog->DestroyWindow();
      main->DestroyWindow();
    }
    VisualManager::DestroyInstance();
    SetColorSchemeSource(nullptr);
  }
  StopPresenter();
  return code;
}
