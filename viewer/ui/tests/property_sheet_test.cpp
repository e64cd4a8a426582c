// The property sheet bases over the headless window layer: the modeless sheet leaves its owner
// usable and ends on OK, Cancel and destruction; page activation calls; the close-all-pop-ups
// operation of another thread closes an open sheet.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "viewer/ui/property_sheet.h"
#include "viewer/ui/tests/ctl_fixture.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;
using ui::Point;
using ui::Rect;

namespace {

// Keeps the activation calls in the order they came, so a test can check their number as well as
// their direction: true then false means the page was entered and then left.
class ClientPage : public CZorPropertyPage, public CUIUpdateClient {
 public:
  ClientPage() : CZorPropertyPage(707, 0) {}
  std::vector<bool> calls;
  void OnActivate(bool active) override { calls.push_back(active); }
};

// Gives each test a visible owner window of 500 by 400 whose messages can be looked up in host.
// The scheme double lives as long as the fixture, so it outlasts the sheets, which are locals of
// the test bodies.
class SheetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::Headless();
    ASSERT_TRUE(owner.CreateEx(0, ctltest::HostClass(), L"Owner", w::WS_POPUP | w::WS_VISIBLE, 40,
                               40, 500, 400, nullptr, nullptr));
    // Ties the host to the window, so the clicks sent to the owner later can be counted in host.
    ui::SetProp(owner.m_hWnd, L"ctltest.host", &host);
  }
  // The property goes before the window does, as window properties must be removed while the
  // window still exists.
  void TearDown() override {
    ui::RemoveProp(owner.m_hWnd, L"ctltest.host");
    owner.DestroyWindow();
  }
  ui::Window owner;
  ctltest::Host host;
  uitest::SchemeDouble scheme;
};

TEST_F(SheetTest, ModelessSheetLeavesItsOwnerUsableAndEndsOnOkCancelAndDestruction) {
  // Destroying the window without pressing a button has to give the same result as Cancel, so a
  // caller of DoModal needs no third case.
  const struct {
    const char* how;
    int result;
  } endings[] = {{"ok", w::IDOK}, {"cancel", w::IDCANCEL}, {"destroy", w::IDCANCEL}};
  for (const auto& e : endings) {
    CModelessPropertySheet sheet(L"Preferences", &owner);
    CZorPropertyPage page(707, 0);
    sheet.AddPage(&page);
    bool ownerEnabled = false, clickReached = false;
    // The answer has to be registered before DoModal, which does not return until the sheet has
    // ended. The lambda runs while the sheet is up and leaves its findings in locals, which are
    // checked after DoModal returns.
    ui::testkit::AnswerNextModal([&](ui::Hwnd) {
      ownerEnabled = ui::IsWindowEnabled(owner.m_hWnd) != 0;
      // Drops what the owner received while the sheet was opening, so the count below starts from
      // nothing.
      host.seen.clear();
      ui::ShowWindow(sheet.m_hWnd, w::SW_SHOW);
      ui::testkit::PumpPending();
      // A point of the owner that the sheet does not cover.
      Point at = ui::testkit::ScreenPoint(owner.m_hWnd, Point{5, 5});
      // Tries a grid of 500 points, 25 across and 20 down, and keeps the last one where the owner
      // itself is the topmost window. Points under the sheet answer with another window and are
      // passed over.
      for (int y = 5; y < 400; y += 20)
        for (int x = 5; x < 500; x += 20) {
          const Point p = ui::testkit::ScreenPoint(owner.m_hWnd, Point{x, y});
          if (ui::WindowFromPoint(p) == owner.m_hWnd) at = p;
        }
      ui::testkit::Click(at);
      // The loop clicks the same owner three times in quick succession, so a later click may
      // arrive as a double click. Either message proves that the owner was not blocked.
      clickReached = ui::testkit::PumpUntil([&] { return host.Count(w::WM_LBUTTONDOWN) + host.Count(w::WM_LBUTTONDBLCLK) > 0; }, 3000);
      if (std::string(e.how) == "ok")
        sheet.PressButton(w::PSBTN_OK);
      else if (std::string(e.how) == "cancel")
        sheet.PressButton(w::PSBTN_CANCEL);
      else
        ui::DestroyWindow(sheet.m_hWnd);
    });
    EXPECT_EQ(sheet.DoModal(), e.result) << e.how;
    EXPECT_TRUE(ownerEnabled) << e.how;
    EXPECT_TRUE(clickReached) << "a click into the owner reaches it while the sheet runs: " << e.how;
    EXPECT_FALSE(ui::IsWindow(sheet.m_hWnd)) << e.how;
  }
}

// Calls OnActivatePage directly from inside the running sheet. Nothing in the callback ends the
// sheet, so DoModal returns only because the second thread closes it.
TEST_F(SheetTest, PageActivationCallsAndCloseAllFromAnotherThread) {
  CZorPropertySheet sheet(L"Sheet", &owner);
  CZorPropertyPage plain(707, 0);
  ClientPage client;
  sheet.AddPage(&plain);
  sheet.AddPage(&client);
  // Starts at a value other than the expected 2, so a result that was not stored fails the check.
  std::atomic<int> closeResult{-1};
  // Declared outside the lambda because the thread must outlive it: it is started while the sheet
  // runs and joined after DoModal has returned.
  std::thread closer;
  bool registered = false;
  ui::testkit::AnswerNextModal([&](ui::Hwnd) {
    EXPECT_TRUE(sheet.OnActivatePage(&client));
    EXPECT_EQ(client.calls, std::vector<bool>{true}) << "only the new page is told";
    sheet.OnActivatePage(&client);
    EXPECT_EQ(client.calls.size(), 1u) << "re-selecting the active page tells nobody";
    sheet.OnActivatePage(&plain);
    EXPECT_EQ(client.calls, (std::vector<bool>{true, false}));
    registered = sheet.Slot() != nullptr;
    // The close request runs on its own thread, which lets this callback return and the sheet's
    // thread go on handling messages while the request is under way.
    closer = std::thread([&] { closeResult = CloseAllModalPopUps(5000); });
  });
  sheet.DoModal();
  closer.join();
  EXPECT_TRUE(registered) << "a modal pop-up while it runs";
  EXPECT_EQ(closeResult.load(), 2) << "closed by the close-all operation";
  EXPECT_EQ(sheet.Slot(), nullptr) << "left the pop-up list with its window";
}

}  // namespace

namespace {

TEST(AnonTab, KeepsItsOwnerAndStaysHiddenWhileTheApplicationIs) {
  uitest::Headless();
  ui::Window parent;
  ASSERT_TRUE(parent.CreateEx(0, ctltest::HostClass(), L"", w::WS_POPUP | w::WS_VISIBLE, 100, 100, 300,
                              200, nullptr, nullptr));
  // A made-up address that is compared and not followed: no object lives there, so nothing may be
  // read through this pointer.
  auto* owner = reinterpret_cast<CCDAnonymizeDlg*>(std::uintptr_t{0x1234});
  CCDAnonTabDlg tab(707, &parent, owner);
  EXPECT_EQ(tab.GetAnonymizeDlg(), owner);
  ASSERT_TRUE(tab.Create(707u, &parent));
  CAppVisibility* visibility = CAppVisibility::GetInstance(true);
  // 0 is the hide command and 5 the show command of ShowWindow. The tab is asked to show after
  // each, and the stored application state decides whether it does.
  visibility->SetShowCmd(0);
  tab.ShowWindow(w::SW_SHOW);
  EXPECT_FALSE(ui::IsWindowVisible(tab.m_hWnd)) << "no showing while the application is hidden";
  visibility->SetShowCmd(5);
  tab.ShowWindow(w::SW_SHOW);
  EXPECT_TRUE(ui::IsWindowVisible(tab.m_hWnd));
  tab.DestroyWindow();
  parent.DestroyWindow();
  // The visibility object is one shared instance, so it is released here to keep its state out of
  // later tests.
  CAppVisibility::ReleaseInstance();
}

}  // namespace
