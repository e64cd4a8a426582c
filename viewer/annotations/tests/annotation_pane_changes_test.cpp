// Image changes from loading threads: four threads notify 10,000 times while the pane paints,
// rebuilds and is destroyed; at most one message 1139 waits per view and no change reaches a
// destroyed pane (ASan).
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/ui/gdi.h"
#include "platform/ui/testkit.h"
#include "platform/ui/window.h"
#include "platform/ui/wnd.h"
#include "viewer/annotations/annotation_pane.h"
#include "viewer/annotations/data_provider.h"
#include "viewer/annotations/tests/test_support.h"

namespace {

namespace ui = plat::ui;
namespace w = plat::ui::win;

// The listener: changes are handed out under its lock, removal takes it.
class CListener : public IImageChangeSource {
 public:
  void AddPane(CAnnotationPane* pane, const void*) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_panes.insert(pane);
  }
  // Waits for a running Notify to finish. Once it returns, no loader is inside the pane or can
  // reach it again, so the pane may be destroyed.
  void RemovePane(CAnnotationPane* pane) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_panes.erase(pane);
  }
  // The lock is held during the calls into the panes. The mutex is not recursive, so
  // OnImageChanged must not add or remove a pane on the same thread.
  void Notify(w::LPARAM argument) {
    std::lock_guard<std::mutex> lock(m_lock);
    for (CAnnotationPane* pane : m_panes) pane->OnImageChanged(argument);
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_panes.size();
  }

 private:
  std::mutex m_lock;
  std::set<CAnnotationPane*> m_panes;
};

// The view window: takes each 1139 and checks that no second one waits behind it.
class CViewWindow : public ui::Window {
 public:
  w::BOOL OnWndMsg(w::UINT message, w::WPARAM wParam, w::LPARAM lParam,
                   w::LRESULT* result) override {
    if (message == kImageChangedMessage) {
      ++taken;
      w::MSG waiting;
      // Looks for that one message without removing it, so a second one is counted here and still
      // delivered later.
      if (ui::PeekMessage(&waiting, m_hWnd, kImageChangedMessage, kImageChangedMessage,
                          plat::PM_NOREMOVE))
        ++doubled;
      // Tells the pane that its message has been taken. The pointer is null between panes, when
      // messages of the previous one may still arrive.
      if (pane) pane->TakeImageChangeMessage();
      *result = 0;
      return 1;
    }
    return ui::Window::OnWndMsg(message, wParam, lParam, result);
  }
  CAnnotationPane* pane = nullptr;
  int taken = 0;
  int doubled = 0;
};

TEST(AnnPaneChanges, LoadersNotifyWhileThePanePaintsRebuildsAndDies) {
  CListener listener;
  CViewWindow view;
  ASSERT_TRUE(view.CreateEx(0, ui::RegisterWndClass(0), L"changes", w::WS_POPUP, 0, 0, 10, 10,
                            nullptr, nullptr));
  CAnnotationDataProvider provider(nullptr);
  CAnnotationTemplateRef tmpl(new CAnnotationTemplate(L"changes", true, true));
  tmpl->GetHeaders().push_back(CAnnotationRef(
      new CAnnotation(2, 0, L"Arial", 16, 0xFFFFFF, 0, 0, false, false)));
  tmpl->AddToCell(1, 1, CAnnotationRef(
      new CAnnotation(3, 2, L"Arial", 16, 0xFFFFFF, 0, 0, false, false)));
  // Only an address is needed as the image, and the listener ignores it.
  const int image = 0;
  std::atomic<bool> stop{false};
  std::atomic<int> notified{0};
  std::vector<std::thread> loaders;
  for (int t = 0; t < 4; ++t)
    loaders.emplace_back([&] {
      // Each thread notifies at least 2500 times, 10,000 in all, and then carries on until stop is
      // set, so loaders are running during every pane's life.
      for (int n = 0; n < 2500 || !stop.load(); ++n) {
        listener.Notify(n);
        ++notified;
      }
    });
  ui::Dc dc;
  dc.CreateCompatibleDC(nullptr);
  const w::HBITMAP bitmap = ui::CreateCompatibleBitmap(nullptr, 406, 306);
  const w::HGDIOBJ old = dc.SelectObject(bitmap);
  int panes = 0;
  while (panes < 20) {
    cfc::ref<CAnnotationPane> pane(new CAnnotationPane(1));
    pane->SetImageChangeSource(&listener);
    // The window and the change source are set before the slice, so the pane is fully wired when
    // changes begin to arrive.
    pane->SetNotifyWindow(view.m_hWnd);
    view.pane = pane.get();
    pane->SetRect(ui::Rect{0, 0, 406, 306});
    pane->SetDataProvider(&provider);
    pane->SetTemplate(tmpl.get());
    pane->SetSlice(&image);
    for (int i = 0; i < 5; ++i) {
      pane->Rebuild();
      pane->Draw(&dc);
      // Delivers the queued messages on this thread, between paints, as a message loop would.
      ui::testkit::PumpPending();
    }
    // The view forgets the pane before it goes; changes queued for it are taken unanswered.
    view.pane = nullptr;
    // Clears the slice and drops the reference while the loaders are still notifying, which is the
    // race under test.
    pane->SetSlice(nullptr);
    pane = cfc::ref<CAnnotationPane>();
    ++panes;
    ui::testkit::PumpPending();
  }
  stop = true;
  for (auto& l : loaders) l.join();
  EXPECT_GE(notified.load(), 10000);
  // Empties the queue before the counters are read.
  ui::testkit::PumpPending();
  // No pane may have left its registration behind.
  EXPECT_EQ(listener.Count(), 0u);
  EXPECT_EQ(view.doubled, 0) << "a second 1139 waited behind the first";
  EXPECT_GT(view.taken, 0);
  dc.SelectObject(old);
  ui::DeleteObject(bitmap);
  view.DestroyWindow();
}

}  // namespace
