// The visual manager: the shipped descriptions and their bitmaps, the light/dark choice with
// the fixed overrides, descriptions of another TYPE, a style without a description, the
// re-entrancy guard of the colour update and the first load racing non-client paints.
#include <chrono>
#include <gtest/gtest.h>

#include <thread>

#include "platform/ui/resources.h"
#include "platform/ui/testkit.h"
#include "viewer/ui/app_shell.h"
#include "viewer/ui/style_description.h"
#include "viewer/ui/style_schema.h"
#include "viewer/ui/tests/test_frames.h"
#include "viewer/ui/tests/ui_fixture.h"
#include "viewer/ui/visual_manager.h"

using namespace plat::ui;
using namespace plat::ui::win;

namespace {

std::wstring W(const char* s) {
  return std::wstring(s, s + std::strlen(s));
}

}  // namespace

TEST(UiStyles, ShippedDescriptionsParseAndNameBitmapsOfTheirCellSizeTimesStates) {
  uitest::Headless();
  for (const auto& style : style_schema::kStyles) {
    const std::wstring prefix = W(style.prefix);
    const Resources::Data data = Resources::Find(
        L"STYLE_XML", (prefix + L"IDX_OFFICE2007_STYLE").c_str(), Resources::Program());
    ASSERT_TRUE(data) << style.prefix;
    CStyleDescription d;
    ASSERT_TRUE(d.Parse(data.bytes, data.size)) << style.prefix;
    std::wstring number;
    EXPECT_TRUE(d.Value("VERSION/NUMBER", number));
    EXPECT_EQ(number, L"2007");
    int named = 0;
    for (const auto& block : style_schema::kImages) {
      if (!d.Find(block.path)) continue;
      ++named;
      std::wstring size;
      ASSERT_TRUE(d.Value(std::string(block.path) + "/SIZE", size)) << block.path;
      Size cell;
      ASSERT_TRUE(TagManager::ParseSize(size, cell));
      const std::wstring id = prefix + L"IDB_OFFICE2007_" + W(block.bitmap);
      HBITMAP bm = LoadPng(Resources::Program(), id.c_str());
      ASSERT_NE(bm, nullptr) << style.prefix << block.bitmap;
      BITMAP info;
      GetObject(bm, sizeof(info), &info);
      EXPECT_EQ(info.bmWidth, cell.cx) << block.bitmap;
      EXPECT_EQ(info.bmHeight, cell.cy * block.states) << block.bitmap;
      DeleteObject(bm);
    }
    EXPECT_EQ(named, std::string(style.prefix) == "AQUA_" ? 112 : 124) << style.prefix;
  }
  // Index 5 ships nothing.
  EXPECT_FALSE(Resources::Find(L"STYLE_XML", L"ZORDARK_IDX_OFFICE2007_STYLE", Resources::Program()));
}

TEST(UiStyles, DescriptionReaderRefusesWhatDoesNotParse) {
  struct Case {
    const char* text;
    bool ok;
  };
  const std::string deep = [] {
    std::string s;
    for (int i = 0; i < 40; ++i) s += "<A>";
    for (int i = 0; i < 40; ++i) s += "</A>";
    return s;
  }();
  const Case cases[] = {
      {"<STYLE><GLOBALS><BarFace>1, 2, 3</BarFace></GLOBALS></STYLE>", true},
      {"<STYLE><GLOBALS><BarFace>1, 2, 3</GLOBALS></STYLE>", false},            // not well-formed
      {"<!DOCTYPE STYLE SYSTEM \"http://127.0.0.1:1/x.dtd\"><STYLE/>", true},   // never fetched
      {"<!DOCTYPE S [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><S>&x;</S>", false},
      {deep.c_str(), false},                                                   // too deep
      {"", false},
  };
  for (const Case& c : cases) {
    CStyleDescription d;
    EXPECT_EQ(d.Parse(reinterpret_cast<const std::uint8_t*>(c.text), std::strlen(c.text)), c.ok)
        << c.text;
    if (!c.ok) {
      EXPECT_EQ(d.Root(), nullptr);
    }
  }
  CStyleDescription d;
  const char* text = "<STYLE><GLOBALS><BarFace> 1, 2, 3 </BarFace></GLOBALS></STYLE>";
  ASSERT_TRUE(d.Parse(reinterpret_cast<const std::uint8_t*>(text), std::strlen(text)));
  std::wstring v;
  EXPECT_TRUE(d.Value("GLOBALS/BarFace", v));
  EXPECT_EQ(v, L"1, 2, 3");
  EXPECT_FALSE(d.Value("GLOBALS", v));  // not a leaf
}

class UiVisualManager : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::Headless();
    VisualManager::SetDefaultManager(UI_RUNTIME_CLASS(CZorVisualManager));
    VisualManager::DestroyInstance();
    VisualManagerOffice2007::CleanStyle();
  }
  void TearDown() override {
    VisualManager::DestroyInstance();
    VisualManagerOffice2007::CleanStyle();
    Resources::SetCurrent(Resources::Program());
  }
  // Starts the look as the application does and waits for the initialisation thread.
  CZorVisualManager* StartAndWait() {
    const int before = CZorVisualManager::s_updatesRun;
    StartVisualStyle();
    EXPECT_TRUE(testkit::PumpUntil([&] { return CZorVisualManager::s_updatesRun > before; }, 20000));
    return CZorVisualManager::Get();
  }
  uitest::SchemeDouble scheme;
};

TEST_F(UiVisualManager, LightsChooseTheSchemeTheOwnStyleAndTheFixedOverrides) {
  struct Case {
    bool lights;
    int index;
    const wchar_t* prefix;
    COLORREF title, menuDisabled;
  };
  const Case cases[] = {{true, 6, L"CORELIGHT_", RGB(81, 67, 57), RGB(165, 151, 142)},
                        {false, 7, L"COREDARK_", RGB(255, 255, 255), RGB(111, 111, 111)}};
  scheme.lightTable[0x80000120] = RGB(1, 2, 3);
  scheme.darkTable[0x80000120] = RGB(4, 5, 6);
  for (const Case& c : cases) {
    VisualManager::DestroyInstance();
    SetLightsFlag(c.lights);
    CZorVisualManager* vm = StartAndWait();
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(scheme.alternate, !c.lights);
    EXPECT_EQ(CZorVisualManager::GetStyleIndex(), c.index);
    const auto style = vm->Style();
    EXPECT_TRUE(style->accepted);
    EXPECT_EQ(style->prefix, c.prefix);
    EXPECT_EQ(style->Color("MAINWND/CAPTION/ActiveTitleText", 0), c.title);
    EXPECT_EQ(style->Color("BARS/MENUBAR/TextDisabled", 0), c.menuDisabled);
    EXPECT_FALSE(style->Bool("MAINWND/CAPTION/TextCenter", true));  // TRUE in the description
    EXPECT_EQ(style->captionFont.lfHeight, -14);                   // -12 x 1.2
    EXPECT_EQ(style->captionFont.lfWeight, 480);
    EXPECT_EQ(std::wstring(style->captionFont.lfFaceName), L"Arial");
    EXPECT_EQ(style->Color("MAINWND/MainClientArea", 0), c.lights ? RGB(1, 2, 3) : RGB(4, 5, 6));
    EXPECT_TRUE(style->BitmapCaptions());
    ASSERT_NE(style->Image("SYS_BTN_CLOSE"), nullptr);
    EXPECT_EQ(style->Image("SYS_BTN_CLOSE")->States(), 4);
    // The switch to the current style with a module set does not reload.
    const int runs = CZorVisualManager::s_updatesRun;
    EXPECT_TRUE(CZorVisualManager::SetStyle(c.index));
    EXPECT_EQ(CZorVisualManager::s_updatesRun, runs);
  }
  // The option's values.
  ApplyLightsOption(L"on");
  EXPECT_TRUE(GetLightsFlag());
  ApplyLightsOption(L"maybe");
  EXPECT_TRUE(GetLightsFlag());
  ApplyLightsOption(L"off");
  EXPECT_FALSE(GetLightsFlag());
}

TEST_F(UiVisualManager, ManagerStylesTypeAndMissingDescriptions) {
  SetLightsFlag(false);
  CZorVisualManager* vm = StartAndWait();
  ASSERT_NE(vm, nullptr);
  const auto dark = vm->Style();

  // Aqua: TYPE 11 gives gradient captions.
  ASSERT_TRUE(CZorVisualManager::SetStyle(2));
  EXPECT_EQ(vm->Style()->type, 11);
  EXPECT_FALSE(vm->Style()->BitmapCaptions());
  EXPECT_EQ(vm->Style()->prefix, L"AQUA_");

  // Index 5 has no description: nothing changes.
  const auto before = vm->Style();
  EXPECT_FALSE(CZorVisualManager::SetStyle(5));
  EXPECT_EQ(CZorVisualManager::GetStyleIndex(), 2);
  EXPECT_EQ(vm->Style(), before);

  // With a module that has one, TYPE 2 reads as 20 and the overrides still hold.
  HMODULE pack = LoadLibrary(L"viewer_ui_test_styles.dll");
  ASSERT_NE(pack, nullptr);
  Resources::SetCurrent(pack);
  ASSERT_TRUE(CZorVisualManager::SetStyle(5));
  const auto five = vm->Style();
  EXPECT_EQ(five->type, 20);
  EXPECT_EQ(five->prefix, L"ZORDARK_");
  EXPECT_EQ(five->Color("GLOBALS/BarFace", 0), RGB(10, 20, 30));
  EXPECT_EQ(five->captionFont.lfHeight, -24);  // the block's -20 x 1.2
  EXPECT_EQ(five->captionFont.lfWeight, 840);
  EXPECT_FALSE(five->Bool("MAINWND/CAPTION/TextCenter", true));
  EXPECT_EQ(five->Image("SYS_BTN_CLOSE"), nullptr);  // it names no bitmaps
  Resources::SetCurrent(Resources::Program());
  FreeLibrary(pack);
  (void)dark;
}

TEST_F(UiVisualManager, AnUpdateEnteredDuringAnotherReturnsAtOnce) {
  SetLightsFlag(true);
  // The first update switches the style, and the platform's resource switch comes back into
  // the update: refused there.
  const int refused = CZorVisualManager::s_updatesRefused;
  CZorVisualManager* vm = StartAndWait();
  ASSERT_NE(vm, nullptr);
  EXPECT_EQ(CZorVisualManager::s_updatesRefused, refused + 1);
  // A later switch re-runs the update once.
  const int before = CZorVisualManager::s_updatesRun;
  ASSERT_TRUE(CZorVisualManager::SetStyle(7));
  EXPECT_EQ(CZorVisualManager::s_updatesRun, before + 1);
  // Updates started together: each one either ran or was refused, and the look is whole.
  const int runs = CZorVisualManager::s_updatesRun, ref = CZorVisualManager::s_updatesRefused;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([vm] { vm->OnUpdateSystemColors(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ((CZorVisualManager::s_updatesRun - runs) + (CZorVisualManager::s_updatesRefused - ref), 8);
  EXPECT_GE(CZorVisualManager::s_updatesRun - runs, 1);
  EXPECT_EQ(vm->Style()->prefix, L"COREDARK_");
  EXPECT_NE(vm->Style()->Image("MAINBORDER_CAPTION"), nullptr);
}

TEST_F(UiVisualManager, FirstLoadRacingNonClientPaintsKeepsOneLook) {
  SetLightsFlag(false);
  uitest::TestFrame* frame = uitest::TestFrame::Make(NcKind::Other, Rect{40, 40, 440, 240}, L"Race");
  ASSERT_NE(frame, nullptr);
  COLORREF reference = 0;
  // Each run loads a whole style (over a hundred pictures), which under the sanitizers and a
  // loaded machine takes a second or more: 40 runs keep the test well inside its time-out.
  for (int run = 0; run < 40; ++run) {
    VisualManager::DestroyInstance();
    VisualManagerOffice2007::CleanStyle();
    const int before = CZorVisualManager::s_updatesRun;
    StartVisualStyle();
    // Paint while the initialisation thread loads: the paint waits for the manager or shows
    // the look of the moment.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (CZorVisualManager::s_updatesRun == before &&
           std::chrono::steady_clock::now() < deadline)
      frame->PaintNc();
    ASSERT_NE(CZorVisualManager::s_updatesRun, before)
        << "run " << run << ": the style never loaded (refused "
        << CZorVisualManager::s_updatesRefused << ")";
    frame->PaintNc();
    const COLORREF c = testkit::WindowPixel(frame->m_hWnd, Point{200, -12});
    if (run == 0) reference = c;
    ASSERT_EQ(c, reference) << "run " << run;
  }
  frame->DestroyWindow();
}
