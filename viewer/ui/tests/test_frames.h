// Test windows whose non-client area the visual manager paints: a frame of a chosen kind
// (with the child-frame caption parts) and a main-frame double of the caption services.
#pragma once

#include <memory>
#include <vector>

#include "platform/ui/framework/bars.h"
#include "platform/ui/framework/frame.h"
#include "platform/ui/theme.h"
#include "viewer/ui/nc_window.h"
#include "viewer/ui/title_bar.h"
#include "viewer/ui/visual_manager.h"

namespace uitest {

// Creates real framework windows whose non-client painting goes to the visual manager, and stands
// in for the main frame's caption services. WM_NCPAINT hands the frame and its caption buttons to
// the shared manager, and WM_NCACTIVATE takes the same path by sending a new WM_NCPAINT. The
// buttons are built after the window exists, because their rectangles come from its non-client
// layout. The main-frame double registers itself for as long as it lives, answers from public
// fields that a test sets, and records the commands it receives.
class TestFrame : public plat::ui::FrameWnd, public INcPaintWindow, public IMdiChildCaption {
  UI_DECLARE_MESSAGE_MAP()
 public:
  static TestFrame* Make(NcKind kind, const plat::ui::Rect& rect, const wchar_t* title,
                         DWORD style = plat::ui::win::WS_OVERLAPPEDWINDOW) {
    auto* f = new TestFrame(kind);
    // WS_VISIBLE is added to whatever style is passed, so the window may paint during Create, when
    // the button list is still empty.
    if (!f->Create(nullptr, title, style | plat::ui::win::WS_VISIBLE, rect)) return nullptr;
    f->MakeButtons();
    return f;
  }
  NcKind GetNcKind() const override { return kind; }
  bool IsChildActive() const override { return childActive; }
  bool IsMarked() const override { return marked; }
  void DrawMarker(plat::ui::Dc* dc, const plat::ui::Rect& r) override {
    // The bar keeps 4 pixels free above and below: in a rectangle 20 high it starts 4 down and is
    // 12 high.
    dc->FillSolidRect(r.left + 2, r.top + 4, 10, r.Height() - 8, plat::ui::win::RGB(255, 200, 0));
  }
  void MakeButtons() {
    const plat::ui::NcLayout l = plat::ui::GetNcLayout(m_hWnd);
    // The button rectangles are a snapshot of the layout, so call this again after a change of
    // size or style. The raw pointers point into the owned objects, so both lists have to be
    // emptied and refilled together.
    owned.clear();
    buttons.clear();
    const std::pair<plat::ui::win::UINT, plat::ui::Rect> made[] = {
        {plat::ui::win::HTCLOSE, l.closeButton},
        {plat::ui::win::HTMAXBUTTON, l.maxButton},
        {plat::ui::win::HTMINBUTTON, l.minButton}};
    for (const auto& [hit, r] : made) {
      auto b = std::make_unique<plat::ui::CaptionButton>(hit);
      b->m_rect = r;
      buttons.push_back(b.get());
      owned.push_back(std::move(b));
    }
  }
  // A wParam of 1 asks for the whole frame instead of a region. The message is sent, not posted,
  // so pixels can be read as soon as this returns.
  void PaintNc() { SendMessage(plat::ui::win::WM_NCPAINT, 1, 0); }
  plat::ui::win::LRESULT OnNcPaintMsg(plat::ui::win::WPARAM, plat::ui::win::LPARAM) {
    // A false result means the manager did not paint, and the default frame drawing takes over.
    if (!plat::ui::VisualManager::GetInstance()->OnNcPaint(this, buttons, plat::ui::Rect{}))
      return Default();
    return 0;
  }
  plat::ui::win::LRESULT OnNcActivateMsg(plat::ui::win::WPARAM, plat::ui::win::LPARAM) {
    PaintNc();
    // Default is not called, so the system does not draw its own caption over the manager's. A
    // nonzero result lets the activation change go ahead.
    return 1;
  }

  NcKind kind;
  bool childActive = true;
  bool marked = false;
  std::vector<std::unique_ptr<plat::ui::CaptionButton>> owned;
  std::vector<plat::ui::CaptionButton*> buttons;

 private:
  explicit TestFrame(NcKind k) : kind(k) {}
};

inline const plat::ui::MessageMap& TestFrame::GetThisMessageMap() {
  static const auto map = plat::ui::MessageMap::Of<TestFrame, plat::ui::FrameWnd>({
      plat::ui::OnMessage(plat::ui::win::WM_NCPAINT, &TestFrame::OnNcPaintMsg),
      plat::ui::OnMessage(plat::ui::win::WM_NCACTIVATE, &TestFrame::OnNcActivateMsg),
  });
  return map;
}

// The main frame's caption services over a test frame.
class MainFrameDouble : public IMainFrameCaption {
 public:
  // The frame is not owned and must outlive the double. Keep one double alive at a time, since the
  // destructor registers null whatever was registered before.
  explicit MainFrameDouble(plat::ui::Window* frame) : frame_(frame) { SetMainFrameCaption(this); }
  ~MainFrameDouble() override { SetMainFrameCaption(nullptr); }
  plat::ui::Window* GetFrameWindow() override { return frame_; }
  bool IsFrameActive() const override { return active; }
  bool GetAlternateCaption() const override { return false; }
  std::vector<std::unique_ptr<plat::ui::Font>>& CaptionFonts() override { return fonts; }
  CaptionFontHolder& GetCaptionFontHolder() override { return holder; }
  std::wstring GetStatusText() const override { return status; }
  // The width is 3.2 times the height, cut to an integer: a height of 22 gives 70.4 and so 70.
  int GetProgressWidth(int h) const override { return showLoading ? static_cast<int>(h * 0.4 * 8) : 0; }
  bool IsLoadingDisplaySuppressed() const override { return suppressed; }
  const std::vector<CCustomTitleBar*>& GetTitleBars() const override { return bars; }
  void OnTitleBarSysCommand(plat::ui::win::UINT command, plat::ui::win::LPARAM) override {
    commands.push_back(command);
  }
  void OnTitleBarClose() override { ++closes; }
  void SetToolbarGradient(plat::ui::win::COLORREF, plat::ui::win::COLORREF, int) override {
    ++gradients;
  }
  void RunViewCommand(plat::ui::win::UINT id) override { viewCommands.push_back(id); }
  int GetConnectionClass() const override { return connectionClass; }

  bool active = true, showLoading = false, suppressed = false;
  std::wstring status;
  int closes = 0, gradients = 0, connectionClass = 6;
  std::vector<plat::ui::win::UINT> commands, viewCommands;
  std::vector<std::unique_ptr<plat::ui::Font>> fonts;
  CaptionFontHolder holder;
  std::vector<CCustomTitleBar*> bars;

 private:
  plat::ui::Window* frame_;
};

}  // namespace uitest
