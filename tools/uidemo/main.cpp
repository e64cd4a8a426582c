// A small program on the window system: a framed window showing an 8-bit image (drawn from
// its own bits with StretchDIBits) and text. With --png <file> it runs headless, captures the
// window to the file and checks what it drew.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ui/presenter.h"
#include "platform/ui/dc.h"
#include "platform/ui/gdi.h"
#include "platform/ui/testkit.h"
#include "platform/ui/window.h"
#include "platform/ui/wnd.h"

using namespace plat::ui;
using namespace plat::ui::win;

namespace {

// Shows one window with a stretched palette image and some text, and can verify its own drawing.
// DemoApp creates the DemoWindow, whose message map sends WM_PAINT to OnPaint, and OnPaint sets
// the painted flag. In a --png run the idle handler waits for that flag, captures and checks the
// window, then destroys it, which posts the quit message and ends the loop. The check's verdict
// travels through DemoApp::result, because the quit code is 0 either way.
constexpr int kImage = 256;

class DemoWindow : public Window {
 public:
  DemoWindow() {
    // One byte per pixel. The 256-byte rows are already a multiple of four, so they need none of
    // the padding a DIB row otherwise requires.
    bits_.resize(static_cast<std::size_t>(kImage) * kImage);
    for (int y = 0; y < kImage; ++y)
      for (int x = 0; x < kImage; ++x)
        bits_[static_cast<std::size_t>(y) * kImage + static_cast<std::size_t>(x)] =
            static_cast<std::uint8_t>((x + y) / 2);  // a diagonal ramp (stored bottom-up)
    info_.h.biWidth = kImage;
    info_.h.biHeight = kImage;
    info_.h.biBitCount = 8;
    info_.h.biClrUsed = 256;
    // RGBQUAD lists blue first, so index 127 is blue 128, green 127, red 63.
    for (int i = 0; i < 256; ++i)
      info_.colors[i] =
          RGBQUAD{static_cast<BYTE>(255 - i), static_cast<BYTE>(i), static_cast<BYTE>(i / 2), 0};
  }
  // Tells OnIdle that there is something to capture.
  bool painted = false;

  void OnPaint() {
    PaintDc dc(this);
    Rect client;
    GetClientRect(&client);
    dc.FillSolidRect(&client, RGB(32, 40, 56));
    dc.SetStretchBltMode(COLORONCOLOR);
    // Doubles the image to 512 x 512, covering x 20 to 531, which leaves a gap before the text at
    // x 552. Check relies on these positions.
    StretchDIBits(dc, 20, 20, 2 * kImage, 2 * kImage, 0, 0, kImage, kImage, bits_.data(),
                  reinterpret_cast<const BITMAPINFO*>(&info_), DIB_RGB_COLORS, SRCCOPY);
    Font font;
    LOGFONT lf;
    std::wcscpy(lf.lfFaceName, L"Arial");
    lf.lfHeight = -24;
    lf.lfWeight = FW_BOLD;
    font.CreateFontIndirect(&lf);
    HGDIOBJ old = dc.SelectObject(font);
    dc.SetTextColor(RGB(255, 230, 120));
    dc.SetBkMode(TRANSPARENT);
    Rect text{2 * kImage + 40, 20, client.right - 20, client.bottom - 20};
    dc.DrawText(
        L"Zor window system\n\nAn 8-bit image drawn from its own bits, text through DrawText, "
        L"the frame and caption by the default window procedure.",
        &text, DT_WORDBREAK | DT_NOPREFIX);
    // The font is destroyed before dc, being declared after it, so it must be deselected first.
    dc.SelectObject(old);
    painted = true;
  }
  void OnDestroy() { PostQuitMessage(0); }
  UI_DECLARE_MESSAGE_MAP()

 private:
  std::vector<std::uint8_t> bits_;
  // Same layout as a BITMAPINFO with a full colour table, which is what makes the cast in OnPaint
  // work; colors must directly follow the header.
  struct {
    BITMAPINFOHEADER h;
    RGBQUAD colors[256];
  } info_;
};

const MessageMap& DemoWindow::GetThisMessageMap() {
  static const auto map = MessageMap::Of<DemoWindow, Window>({
      plat::ui::On(WM_PAINT, &DemoWindow::OnPaint),
      plat::ui::On(WM_DESTROY, &DemoWindow::OnDestroy),
  });
  return map;
}

class DemoApp : public App {
 public:
  explicit DemoApp(std::string png) : App(L"uidemo"), png_(std::move(png)) {}
  // Stays 0 in an interactive run, where Check is not called.
  int result = 0;

  bool InitInstance() override {
    // The headless screen has to be running before the window is created on it.
    if (!png_.empty() && !testkit::StartHeadless(testkit::OneScreen(1280, 800), ".")) return false;
    window_ = std::make_unique<DemoWindow>();
    if (!window_->CreateEx(0, nullptr, L"Zor window demo", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 60, 60,
                           900, 600, nullptr, nullptr))
      return false;
    m_pMainWnd = window_.get();
    return true;
  }

  BOOL OnIdle(LONG count) override {
    // Acts on the first idle call after a paint; capturing earlier would yield an undrawn window.
    if (!png_.empty() && window_->painted && count == 0) {
      result = Check() ? 0 : 2;
      window_->DestroyWindow();
    }
    return App::OnIdle(count);
  }

 private:
  bool Check() {
    if (!testkit::CaptureWindow(window_->m_hWnd, png_)) {
      std::fprintf(stderr, "uidemo: cannot write %s\n", png_.c_str());
      return false;
    }
    // The image's first pixel (bottom-up: the last stored row), the background, some text.
    const std::uint32_t image = testkit::WindowPixel(window_->m_hWnd, Point{21, 21});
    const std::uint32_t background = testkit::WindowPixel(window_->m_hWnd, Point{5, 5});
    int text = 0;
    // Counts pixels in the text area, from the left edge OnPaint uses, that differ from the
    // background. The test asks for more than 200 of them, not exact shapes, so it does not depend
    // on how glyphs are rasterised.
    for (int y = 20; y < 200; ++y)
      for (int x = 2 * kImage + 40; x < 860; ++x)
        if (testkit::WindowPixel(window_->m_hWnd, Point{x, y}) != background) ++text;
    // 0x202838 is the fill colour RGB(32, 40, 56) written as hex, so a change to that colour in
    // OnPaint must be made here too.
    const bool ok = image != background && background == 0x202838u && text > 200;
    std::printf("uidemo: %s written; image %06x, background %06x, text pixels %d: %s\n",
                png_.c_str(), static_cast<unsigned>(image), static_cast<unsigned>(background), text,
                ok ? "ok" : "wrong");
    return ok;
  }
  std::string png_;
  std::unique_ptr<DemoWindow> window_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string png;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--png") == 0 && i + 1 < argc) {
      png = argv[++i];
    } else {
      std::fprintf(stderr, "usage: uidemo [--png <file>]\n");
      return 1;
    }
  }
  DemoApp app(png);
  const int code = app.RunApp();
  plat::ui::StopPresenter();
  // A failure code from the message loop wins over the check's result.
  return code != 0 ? code : app.result;
}
