// A headless MDI main window with study windows over test documents and views.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "platform/ui/framework/frame.h"
#include "platform/ui/testkit.h"
#include "platform/ui/window.h"
#include "viewer/views/child_frame.h"
#include "viewer/views/tests/fake_series.h"
#include "viewer/views/tests/views_fixture.h"
#include "viewer/views/zor2_doc.h"
#include "viewer/views/zor2_view.h"

namespace viewstest {

// The image view as these tests see it: records what the frames and documents ask of it.
class TestView : public CZor2View {
  UI_DECLARE_DYNCREATE(TestView)
 public:
  void StepSeries(int direction) override { steps.push_back(direction); }
  void TakeSliceGraphics(IViewSlice*) override { ++graphicsTaken; }
  std::vector<int> steps;
  std::atomic<int> graphicsTaken{0};
};

class TestSeriesDoc : public CZor2Doc {
  UI_DECLARE_DYNCREATE(TestSeriesDoc)
 public:
  TestSeriesDoc() { RegisterDocument(this); }
  ~TestSeriesDoc() override { UnregisterDocument(this); }
};

// A study window whose caption buttons sit at fixed screen x ranges of the caption.
class TestChildFrame : public CChildFrame {
  UI_DECLARE_DYNCREATE(TestChildFrame)
 public:
  int HitCaptionButton(plat::ui::Point screen) override {
    plat::ui::Rect w{};
    plat::ui::GetWindowRect(m_hWnd, &w);
    const int x = screen.x - w.left;
    if (screen.y - w.top > 24) return kNoButton;
    if (x < 20) return kSeriesDragButton;
    if (x < 40) return kSyncButton;
    if (x < 60) return kFirstStepButton;
    if (x < 80) return kSecondStepButton;
    if (x < 100) return kAutoScrollButton;
    return kNoButton;
  }
};

class FrameFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    Headless();
    main_ = new plat::ui::MdiFrameWnd;
    ASSERT_TRUE(main_->Create(nullptr, L"Vardex", plat::ui::win::WS_OVERLAPPEDWINDOW |
                                                      plat::ui::win::WS_VISIBLE,
                              plat::ui::Rect{0, 0, 1400, 1000}));
  }
  void TearDown() override { CloseMain(); }
  // Destroys the main window with its study windows (before the test's series go).
  void CloseMain() {
    if (main_ && plat::ui::IsWindow(main_->m_hWnd)) main_->DestroyWindow();
    main_ = nullptr;
    plat::ui::testkit::PumpPending();
  }
  // A study window over a new document showing the series (attached before the frame is
  // made, as the template does).
  TestChildFrame* Open(IViewSeries* series, TestSeriesDoc** docOut = nullptr) {
    auto* doc = new TestSeriesDoc;
    if (series) doc->PrepareSequence(series);
    plat::ui::CreateContext context;
    context.m_pCurrentDoc = doc;
    context.m_pNewViewClass = UI_RUNTIME_CLASS(TestView);
    auto* frame = new TestChildFrame;
    frame->SetOwnerFrame(main_);  // its workspace: the main window's client area
    if (!frame->Create(nullptr, L"", plat::ui::win::WS_CHILD | plat::ui::win::WS_OVERLAPPEDWINDOW,
                       plat::ui::MdiChildWnd::rectDefault, main_, &context)) {
      return nullptr;
    }
    if (series) doc->AttachSequence(series);
    if (docOut) *docOut = doc;
    return frame;
  }
  plat::ui::Rect InClient(plat::ui::Hwnd h) {
    plat::ui::Rect r{};
    plat::ui::GetWindowRect(h, &r);
    plat::ui::MapWindowPoints(nullptr, main_->m_hWndMDIClient, &r);
    return r;
  }
  plat::ui::MdiFrameWnd* main_ = nullptr;
  FakeStudy study_;
};

}  // namespace viewstest
