// The user preferences dialog headless: each page opened by its index, a second open, OK
// without a change, page rules through the controls, the multi-monitor page on two screens,
// the smart hanging protocol dialog, PNG references of the pages.
#include "viewer/commands/user_preferences_sheet.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "platform/base/folders.h"
#include "platform/base/paths.h"
#include "platform/base/sysinfo.h"
#include "platform/base/text.h"
#include "platform/ipc/process.h"
#include "platform/ui/controls/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/testkit.h"
#include "platform/ui/tests/presenter_environment.h"
#include "platform/ui/window.h"
#include "viewer/foundation/control_file.h"
#include "viewer/foundation/control_section.h"
#include "viewer/model/image_palette.h"
#include "viewer/print/navigator_options.h"
#include "viewer/settings/app_settings.h"
#include "viewer/settings/monitor_settings.h"
#include "viewer/settings/scroll_options.h"
#include "viewer/settings/settings_resources.h"
#include "viewer/settings/shp_options.h"
#include "viewer/scene/tests/render_check.h"
#include "viewer/settings/user_preferences.h"

namespace ui = plat::ui;
namespace win = plat::ui::win;
namespace fs = std::filesystem;

namespace {

// The preferences resource in memory.
class MemoryStore : public Config::IResourceServices {
 public:
  class Loader : public Config::IResourceLoader {
   public:
    explicit Loader(MemoryStore& store) : m_store(store) {}
    // A request that was never stored fails before the model is touched; otherwise the stored text
    // is parsed into this loader's own model.
    bool Load(const std::wstring& request, DWORD) override {
      auto it = m_store.files.find(request);
      return it != m_store.files.end() && m_model.LoadControlStream(it->second, false);
    }
    // Writes the model back as text under the same key that Load reads, so a later loader sees the
    // saved state. The counter lets tests prove that nothing was written.
    bool Save(const std::wstring& request, DWORD) override {
      ++m_store.stores;
      m_store.files[request] = m_model.SaveToText();
      return true;
    }
    CControlFileModel& GetModel() override { return m_model; }
    bool IsCached() const override { return false; }
    const Config::SLoadCtrl* GetLoadCtrl() const override { return nullptr; }

   private:
    MemoryStore& m_store;
    CBasicConfigFileLoader m_model;
  };
  // The name itself becomes the key of files, which is why the tests look up plain resource names
  // there.
  std::wstring FormatResourceRequestForType(const std::wstring& name, int, bool, int) override {
    return name;
  }
  std::unique_ptr<Config::IResourceLoader> CreateControlFileLoader(int, const std::wstring&,
                                                                   bool) override {
    return std::make_unique<Loader>(*this);
  }
  Config::IResourceLoader* FindCachedControlFile(const Config::SResourceCacheKey&, bool) override {
    return nullptr;
  }
  Config::SLoadCtrl GetLoadCtrl() override {
    Config::SLoadCtrl c;
    c.transportKind = 3;
    // This user turns up again in the section name of Monitor.ini, which the two-screen test
    // expects to start with USER=reader.
    c.loginUser = L"reader";
    return c;
  }
  std::map<std::wstring, std::wstring> files;
  int stores = 0;
};

// The scratch folder goes when the tests end.
class ScratchCleanup : public ::testing::Environment {
 public:
  void TearDown() override;
};

// The folder is made on the first call and shared by the tests of this process; the process id
// keeps runs at the same time apart.
fs::path Scratch() {
  static const fs::path dir = [] {
    fs::path d = plat::TempDir() / ("zor-prefs-sheet-" + std::to_string(plat::ProcessId()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// The error code version does not throw, so a file that cannot be removed does not disturb the end
// of the run.
void ScratchCleanup::TearDown() {
  std::error_code ignored;
  fs::remove_all(Scratch(), ignored);
}
::testing::Environment* const kScratchCleanup =
    ::testing::AddGlobalTestEnvironment(new ScratchCleanup);

// The static makes the start happen once per process, on the first test that needs it. The two
// screens set here are also what the monitor page finds when no monitor service replaces them.
void Headless() {
  static const bool ok = [] {
    const bool started = ui::testkit::StartHeadless(ui::testkit::TwoScreens(), Scratch().string());
    ui::InitCommonControls();
    return started;
  }();
  (void)ok;
}

// These files land beside the test program and not in the scratch folder, so they remain after the
// run for someone to look at.
std::string Artefact(const std::string& name) {
  const auto dir = plat::ProgramDir() / "artefacts";
  fs::create_directories(dir);
  return (dir / name).string();
}

// The window painted whole and captured (names hold the pid: handles repeat across processes).
scenetest::SPixels Picture(ui::Hwnd hwnd) {
  // Focus changes how a control is drawn, so it goes to Cancel first and the picture does not
  // depend on what was clicked before.
  ui::SetFocus(ui::GetDlgItem(hwnd, win::IDCANCEL));
  ui::RedrawWindow(hwnd, nullptr, nullptr,
                   win::RDW_INVALIDATE | win::RDW_ERASE | win::RDW_ALLCHILDREN | win::RDW_UPDATENOW);
  // The redraw paints at once, but messages it leaves in the queue could still change the window,
  // so they are handled before the capture.
  ui::testkit::PumpPending();
  const std::string file = Artefact("prefs-" + std::to_string(plat::ProcessId()) + "-" +
                                    std::to_string(reinterpret_cast<std::uintptr_t>(hwnd)) + ".png");
  scenetest::SPixels whole;
  // These are EXPECT checks because an ASSERT needs a function returning void; on failure the
  // caller gets an empty or partial picture.
  EXPECT_TRUE(ui::testkit::CaptureWindow(hwnd, file));
  EXPECT_TRUE(scenetest::ReadPng(file, &whole));
  std::error_code ignored;
  fs::remove(file, ignored);
  return whole;
}

// Gives each test a fresh store and preferences object, and opens the sheet through Run. Option
// objects reached through Instance() live for the whole process, so a test that relies on their
// values sets them itself.
class PreferencesSheet : public ::testing::Test {
 protected:
  void SetUp() override {
    Headless();
    // The store must be in place before Load, which reads the text put into files just below.
    Config::SetResourceServices(&store);
    // The progress bar starts hidden, so one click on its box is a real change that must be saved.
    store.files[L"Default.UserPreferences"] = L"[Misc]\nHide ProgressBar=1\n";
    ASSERT_TRUE(prefs.Load());
    Config::SSettingsLocation& location = Config::SettingsLocation();
    // All three folders point into the scratch folder, so files written by the pages stay out of a
    // real installation.
    location.settingsFolder = plat::Utf8ToWide((Scratch() / "user").string());
    location.programFilesFolder = plat::Utf8ToWide((Scratch() / "prefix").string());
    location.programFolder = plat::Utf8ToWide((Scratch() / "prefix" / "bin").string());
    fs::create_directories(Scratch() / "prefix" / "bin");
    // Comes after the folders are set, because its path is built from one of them.
    fs::create_directories(plat::NativePath(Config::GetProgramFilesFolder() + L"Plurant.3\\ZOR"));
  }
  void TearDown() override {
    // The store is a member of the fixture and dies with it, so the global pointer must be cleared
    // first.
    Config::SetResourceServices(nullptr);
    // The services may hold lambdas that refer to local variables of the finished test; an empty
    // set drops them.
    SetPreferencesServices({});
  }

  // Opens the sheet on a page; fn sees it up.
  void Run(int page, const std::function<void(CUserPreferencesSheet&)>& fn) {
    // The handler is registered first because ShowUserPreferences does not return until the sheet
    // closes. It runs while the sheet is up, calls fn, and then cancels the sheet if fn has not
    // closed it.
    ui::testkit::AnswerNextModal([&](ui::Hwnd) {
      CUserPreferencesSheet* sheet = GetOpenPreferencesSheet();
      ASSERT_NE(sheet, nullptr);
      fn(*sheet);
      // The order of the tests matters: after an OK inside fn there may be no sheet left, so the
      // pointer is used only once the open sheet has been confirmed.
      if (GetOpenPreferencesSheet() && ui::IsWindow(sheet->m_hWnd)) sheet->PressButton(win::PSBTN_CANCEL);
    });
    ShowUserPreferences(nullptr, page, prefs);
  }
  // BM_CLICK acts like a user's click and notifies the page; pumping afterwards handles whatever
  // the page posted in reply.
  static void Click(CPreferencesPage& page, int id) {
    ui::SendMessage(page.Item(id), win::BM_CLICK, 0, 0);
    ui::testkit::PumpPending();
  }

  MemoryStore store;
  // Misc is tied to the shared options object, so Load fills that object and SaveAll writes from
  // it.
  CUserPreferences prefs{std::vector<CUserPreferences::SSection>{
      {L"SCROLL", nullptr, true}, {L"Misc", &CMiscOptions::Instance(), true}}};
};

TEST_F(PreferencesSheet, EachPageOpensByItsIndexAndASecondOpenReturnsAtOnce) {
  std::vector<scenetest::SPixels> pictures;
  for (int page = 0; page < CUserPreferencesSheet::kPageCount; ++page) {
    // The flags live outside the handler and are checked after the sheet has closed, so a handler
    // that never ran also fails the test.
    bool nestedReturned = false;
    int active = -1;
    Run(page, [&](CUserPreferencesSheet& sheet) {
      active = sheet.GetActiveIndex();
      // Asks for a different page while the sheet is open. The call must return at once and leave
      // the first sheet as the open one, or a second modal loop would start inside this handler.
      ShowUserPreferences(nullptr, (page + 1) % 12, prefs);  // the dialog is up
      nestedReturned = true;
      EXPECT_EQ(GetOpenPreferencesSheet(), &sheet);
      EXPECT_TRUE(ui::IsWindow(sheet.Page(page).m_hWnd));
      pictures.push_back(Picture(sheet.m_hWnd));
    });
    EXPECT_EQ(active, page);
    EXPECT_TRUE(nestedReturned);
    // Once the sheet is closed the record of it must be empty, otherwise the next round would be
    // refused as a second open.
    EXPECT_EQ(GetOpenPreferencesSheet(), nullptr);
  }
  EXPECT_EQ(store.stores, 0) << "Cancel stores nothing";
  // Pixel for pixel against the references of the data folder (ZOR_WRITE_REFERENCES=1
  // writes them); the overlays page holds the swatch list and the colour picker.
  ASSERT_EQ(pictures.size(), 12u);
  // The pictures were added in page order, so the position in the list is also the page number in
  // the reference name.
  for (int page = 0; page < 12; ++page)
    scenetest::ExpectMatchesReference(pictures[static_cast<std::size_t>(page)], ZOR_TEST_DATA,
                                      "prefs_page_" + std::to_string(page) + ".png",
                                      plat::TempDir().string());
}

TEST_F(PreferencesSheet, OkWithoutAChangeStoresNothingAndAChangeIsSaved) {
  // Starts at -1, so a 0 afterwards proves that the handler ran and read the count.
  int saves = -1;
  Run(6, [&](CUserPreferencesSheet& sheet) {
    sheet.SendMessage(win::WM_COMMAND, win::IDOK, 0);
    // The count is read after OK but inside the handler, while the sheet object still exists.
    saves = sheet.SaveCount();
  });
  EXPECT_EQ(saves, 0);
  EXPECT_EQ(store.stores, 0);

  Run(6, [&](CUserPreferencesSheet& sheet) {
    Click(sheet.Page(6), 43081);  // "Hide Loading Progress Bar" off
    sheet.SendMessage(win::WM_COMMAND, win::IDOK, 0);
    saves = sheet.SaveCount();
  });
  EXPECT_EQ(saves, 1);
  // The store counts across both runs, so 1 also confirms that the first OK wrote nothing.
  EXPECT_EQ(store.stores, 1);
  EXPECT_FALSE(CMiscOptions::Instance().hideProgressBar);
  // The saved text is checked as well as the option, because the option alone would not prove that
  // the change reached the store.
  EXPECT_NE(store.files[L"Default.UserPreferences"].find(L"Hide ProgressBar=0"), std::wstring::npos);
}

TEST_F(PreferencesSheet, MousePageModesAndTheMemoryLimit) {
  // Scroll options are shared by the whole process, so values left by another test are reset
  // before the page reads them.
  GetScrollOptions() = CScrollOptions();
  GetScrollOptions().limitMemory = 0;
  Run(0, [&](CUserPreferencesSheet& sheet) {
    CPreferencesPage& page = sheet.Page(0);
    std::wstring told;
    // Registered before the clicks, because a message box opened by one of them would hold up the
    // SendMessage until somebody answers.
    ui::testkit::AnswerNextModal([&](ui::Hwnd box) {
      told = ui::GetWindowText(box);
      // Posted and not sent, so the box handles OK in its own message loop after this handler has
      // returned.
      ui::PostMessage(box, win::WM_COMMAND, win::IDOK, 0);
    });
    Click(page, 43374);  // Dynamic
    EXPECT_TRUE(page.Checked(1669));
    // Ticked and disabled at once: dynamic scrolling shows maintain speed as on but gives the user
    // no say in it, matching maintainEnabled in MouseStates.
    EXPECT_FALSE(ui::IsWindowEnabled(page.Item(1669)));
    EXPECT_FALSE(ui::IsWindowVisible(page.Item(1488)));
    EXPECT_EQ(page.ToolTipCount(), 5);
    Click(page, 43056);
    ui::SetDlgItemText(page.m_hWnd, 43057, L"250");
    Click(page, 43060);
    sheet.SendMessage(win::WM_COMMAND, win::IDOK, 0);
  });
  EXPECT_TRUE(GetScrollOptions().ultrafast);
  // The typed 250 is stored as 100, the cap that MemoryLimitFromText puts on a percentage.
  EXPECT_EQ(GetScrollOptions().maxMemory, 100);
  EXPECT_EQ(GetScrollOptions().percentage, 1);
}

TEST_F(PreferencesSheet, OverlayListKeepsOneColourAndTheStudyCategoryCombos) {
  // A COLORREF holds blue, green and red from the high byte down, so 0x0000FF is red, 0x00FF00
  // green and 0x00FFFF yellow.
  const win::COLORREF one = 0x0000FF;
  SColorSpecs::Instance().SetColors(&one, 1);
  // A width of 2 is what makes the page below show "2 pt" with a solid, disabled style, the rule
  // CategoryStates holds.
  CStudyCategoryIndication::Instance().entries[0].lineWidth = 2;
  CStudyCategoryIndication::Instance().entries[0].drawFrame = true;
  CStudyCategoryIndication::Instance().entries[0].color = 0x00FFFF;
  scenetest::SPixels framed;
  Run(1, [&](CUserPreferencesSheet& sheet) {
    CPreferencesPage& page = sheet.Page(1);
    // Setting the selection by message does not notify the parent, so the LBN_SELCHANGE that
    // updates the buttons is sent by hand.
    ui::SendMessage(page.Item(746), win::LB_SETCURSEL, 0, 0);
    page.SendMessage(win::WM_COMMAND, win::MAKEWPARAM(746, win::LBN_SELCHANGE),
                     reinterpret_cast<win::LPARAM>(page.Item(746)));
    EXPECT_FALSE(ui::IsWindowEnabled(page.Item(1003))) << "one colour left: no Delete";
    EXPECT_TRUE(ui::IsWindowEnabled(page.Item(1002)));
    SPreferencesServices green;
    // Takes the place of the colour dialog: it fills in green and returns true, as if the user had
    // pressed OK.
    green.chooseColour = [](ui::Window*, win::COLORREF& c) {
      c = 0x00FF00;
      return true;
    };
    SetPreferencesServices(green);
    Click(page, 1001);  // Add green
    // The list now holds two colours, so one may be deleted again.
    EXPECT_TRUE(ui::IsWindowEnabled(page.Item(1003)));
    Click(page, 691);  // colour overlays off: the list and its buttons off
    EXPECT_FALSE(ui::IsWindowEnabled(page.Item(746)));
    EXPECT_FALSE(ui::IsWindowEnabled(page.Item(1001)));
    sheet.SetActivePage(3);
    ui::testkit::PumpPending();
    CPreferencesPage& category = sheet.Page(3);
    EXPECT_EQ(category.ComboText(1756), L"2 pt");
    EXPECT_EQ(category.ComboText(1257), L"Solid");
    EXPECT_FALSE(ui::IsWindowEnabled(category.Item(1257)));
    Click(category, 1760);  // double line on the primary frame
    // The picture must be taken before OK, which closes the window.
    framed = Picture(sheet.m_hWnd);
    sheet.SendMessage(win::WM_COMMAND, win::IDOK, 0);
  });
  scenetest::ExpectMatchesReference(framed, ZOR_TEST_DATA, "prefs_category_frames.png",
                                    plat::TempDir().string());
  // OK applies the overlays page too, although the category page was in front when it was pressed.
  EXPECT_EQ(SColorSpecs::Instance().GetColorCount(), 2);
  EXPECT_EQ(SColorSpecs::Instance().GetColor(1), 0x00FF00u);
  EXPECT_FALSE(SColorSpecs::Instance().GetColorOverlays());
}

TEST_F(PreferencesSheet, NavigatorSpinsWindowLevelingAndTheSuvRadios) {
  // With minimum and maximum both at 6, a step down of the maximum has no room at all.
  CNavigatorOptions::Instance().maxThumbnails = 6;
  CNavigatorOptions::Instance().minThumbnails = 6;
  CMiscOptions::Instance().proportionalWL = L"";
  SPreferencesServices services;
  // Only unit 1 is available, the case in which the SUV rules disable the check box and keep the
  // first radio selected.
  services.suvUnitAvailable = [](int unit) { return unit == 1; };
  int petPalettes = 0;
  services.reapplyPetPalettes = [&] { ++petPalettes; };
  SetPreferencesServices(services);
  Run(2, [&](CUserPreferencesSheet& sheet) {
    CPreferencesPage& nav = sheet.Page(2);
    // Builds the notification a spin control sends before it changes. A delta of -1 would turn 6
    // into 5, below the minimum of 6, so the text must stay at 6.
    win::NMUPDOWN change;
    change.hdr.hwndFrom = nav.Item(1266);
    change.hdr.idFrom = 1266;
    change.hdr.code = win::UDN_DELTAPOS;
    change.iDelta = -1;
    nav.SendMessage(win::WM_NOTIFY, 1266, reinterpret_cast<win::LPARAM>(&change));
    EXPECT_EQ(ui::GetDlgItemText(nav.m_hWnd, 1736), L"6") << "never below the minimum";

    sheet.SetActivePage(8);
    ui::testkit::PumpPending();
    CPreferencesPage& wl = sheet.Page(8);
    // No modality is chosen yet, so there is nothing the proportional box could apply to.
    EXPECT_FALSE(ui::IsWindowEnabled(wl.Item(1154)));
    wl.SelectComboText(43264, L"CT");
    // The selection was made in code, so the change notification a user's choice would cause is
    // sent by hand.
    wl.SendMessage(win::WM_COMMAND, win::MAKEWPARAM(43264, win::CBN_SELCHANGE),
                   reinterpret_cast<win::LPARAM>(wl.Item(43264)));
    EXPECT_TRUE(ui::IsWindowEnabled(wl.Item(1154)));
    // The stored text is empty, so CT has no entry and starts unticked. Ticking it puts the slider
    // at 8, and that value is saved as CT:8; on OK.
    EXPECT_FALSE(wl.Checked(1154));
    Click(wl, 1154);
    EXPECT_EQ(wl.SliderPosition(1488), 8);

    sheet.SetActivePage(6);
    ui::testkit::PumpPending();
    CPreferencesPage& misc = sheet.Page(6);
    EXPECT_FALSE(ui::IsWindowEnabled(misc.Item(43391))) << "only Kbq/ml: the group is off";
    EXPECT_TRUE(misc.Checked(43387));
    sheet.SendMessage(win::WM_COMMAND, win::IDOK, 0);
  });
  EXPECT_EQ(CMiscOptions::Instance().proportionalWL, L"CT:8;");
  EXPECT_EQ(petPalettes, 1) << "the PET images re-apply their palette on Apply";
  // The refused step must leave the stored option alone as well as the text on the page.
  EXPECT_EQ(CNavigatorOptions::Instance().maxThumbnails, 6);
}

TEST_F(PreferencesSheet, ThreeDAnchorsPageWithoutAWorkstationLink) {
  SPreferencesServices services;
  // Two server addresses separated by a semicolon, one with a port and path and one without.
  services.vqServers = [] { return std::wstring(L"https://vq.example:8443/x;https://b/"); };
  SetPreferencesServices(services);
  Run(4, [&](CUserPreferencesSheet& sheet) {
    CPreferencesPage& page = sheet.Page(4);
    EXPECT_EQ(page.ComboText(43297), L"High lossy (33:1)");
    // The compression choice is shown but cannot be changed, while control 5010 depends on the
    // server text, as the second run shows.
    EXPECT_FALSE(ui::IsWindowEnabled(page.Item(43297)));
    EXPECT_TRUE(ui::IsWindowEnabled(page.Item(5010)));
    EXPECT_FALSE(ui::IsWindowVisible(page.Item(43230)));
  });
  services.vqServers = [] { return std::wstring(L"vq.example"); };  // no "//"
  SetPreferencesServices(services);
  // Opens a new sheet, because the server text has changed since the first one was built.
  Run(4, [&](CUserPreferencesSheet& sheet) {
    EXPECT_FALSE(ui::IsWindowEnabled(sheet.Page(4).Item(5010)));
  });
}

// Monitor.ini read by python3's configparser: section names and "section|key=value" lines.
std::string ReadIni(const fs::path& ini) {
  const fs::path out = Scratch() / "ini.txt";
  // The stream is a temporary, closed at the end of this statement, so the script is complete on
  // disk before python starts. In the script, optionxform keeps the case of the keys, without
  // which MONITOR 1 would come back in small letters, and utf-8-sig skips a byte order mark.
  std::ofstream(Scratch() / "ini.py")
      << "import configparser, sys\n"
         "p = configparser.ConfigParser(interpolation=None, strict=False, delimiters=('=',))\n"
         "p.optionxform = str\n"
         "p.read(sys.argv[1], encoding='utf-8-sig')\n"
         "with open(sys.argv[2], 'w') as f:\n"
         "    for s in p.sections():\n"
         "        for k, v in p.items(s):\n"
         "            f.write(f'{s}|{k}={v}\\n')\n";
  plat::ProcessStart start;
  start.program = "python3";
  start.args = {(Scratch() / "ini.py").wstring(), ini.wstring(), out.wstring()};
  plat::Process process;
  // A python that does not start or takes longer than 30 seconds gives an empty text, and the
  // searches in the test then fail.
  if (process.Start(start) != ERROR_SUCCESS || process.Wait(30000) != WAIT_OBJECT_0) return {};
  std::ifstream in(out);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(PreferencesSheet, MonitorPageOnTwoScreensSavesMySettingOnce) {
  std::vector<unsigned> messages;
  Run(7, [&](CUserPreferencesSheet& sheet) {
    CPreferencesPage& page = sheet.Page(7);
    // Arms a reply for one message box and adds an element to messages when a box appears, so the
    // size of the list is the number of boxes seen.
    auto answer = [&] {
      ui::testkit::AnswerNextModal([&](ui::Hwnd box) {
        messages.push_back(0);
        ui::PostMessage(box, win::WM_COMMAND, win::IDOK, 0);
      });
    };
    EXPECT_TRUE(ui::IsWindowVisible(page.Item(43242)));
    EXPECT_TRUE(ui::IsWindowVisible(page.Item(43243)));
    EXPECT_FALSE(ui::IsWindowVisible(page.Item(43244)));
    // Exclude the second screen (an outer one), then "My Setting" twice.
    page.SendMessage(win::WM_COMMAND, win::MAKEWPARAM(43243, win::STN_CLICKED),
                     reinterpret_cast<win::LPARAM>(page.Item(43243)));
    // List 43260 shows the excluded monitors, here just the second screen.
    EXPECT_EQ(ui::SendMessage(page.Item(43260), win::LB_GETCOUNT, 0, 0), 1);
    answer();
    Click(page, 43255);
    // Remembered separately, so the checks can tell the box of the first click from one the second
    // click should not cause.
    const std::size_t afterFirst = messages.size();
    answer();
    Click(page, 43255);
    EXPECT_EQ(afterFirst, 1u) << "Monitor Setting saved.";
    EXPECT_EQ(messages.size(), 1u) << "no change: no second save";
    ui::testkit::AnswerNextModal({});  // drop the unused answer
  });
  const std::string ini = ReadIni(plat::NativePath(Config::ProgramFilesMonitorIniPath()));
  // The user name is followed by the arrangement text of the two screens, so another arrangement
  // gets a section of its own.
  const std::string section =
      "USER=reader@SETTING=0:1920:1080:32:0;1:1280:1024:8:0;";
  // 1920 x 1080 is 2,073,600 pixels, which DisplayClassByPixels puts in class 1, hence
  // RESOLUTION=1. The device name reads \\.\DISPLAY1 once the C++ escapes are resolved.
  EXPECT_NE(ini.find(section + "|MONITOR 1=\\\\.\\DISPLAY1:1920:1080:32:0;EXCLUDED=0;GRAYSCALE=0;RESOLUTION=1;"),
            std::string::npos)
      << ini;
  // The search text ends after EXCLUDED=1, so the remaining values of the second monitor are left
  // unchecked.
  EXPECT_NE(ini.find(section + "|MONITOR 2=\\\\.\\DISPLAY2:1280:1024:8:0;EXCLUDED=1;"), std::string::npos)
      << ini;
}

TEST_F(PreferencesSheet, MonitorPageOnFourMonitorsRefusesAnInterruptedExclusion) {
  SPreferencesServices services;
  // Replaces the real screens with four equal ones side by side, starting at x = 0, 1920, 3840 and
  // 5760.
  services.monitors = [] {
    std::vector<prefs_rules::SMonitor> four;
    for (int i = 0; i < 4; ++i)
      four.push_back(prefs_rules::SMonitor{L"D" + std::to_wstring(i), L"Panel " + std::to_wstring(i),
                                           1920, 1200, 32, 0, 1920 * i, 0});
    return four;
  };
  SetPreferencesServices(services);
  std::vector<std::wstring> told;
  Run(7, [&](CUserPreferencesSheet& sheet) {
    CPreferencesPage& page = sheet.Page(7);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(ui::IsWindowVisible(page.Item(43242 + i)));
    // Controls for monitors beyond the fourth stay hidden.
    EXPECT_FALSE(ui::IsWindowVisible(page.Item(43246)));
    auto toggle = [&](int i) {
      page.SendMessage(win::WM_COMMAND, win::MAKEWPARAM(43242 + i, win::STN_CLICKED),
                       reinterpret_cast<win::LPARAM>(page.Item(43242 + i)));
    };
    // Excluding the first and third leaves the second and fourth in use with a gap between them,
    // the pattern true, false, true, false that ExclusionIsUninterrupted turns down.
    toggle(0);
    toggle(2);
    EXPECT_FALSE(ui::IsWindowEnabled(page.Item(43236))) << "an excluded monitor's check box";
    ui::testkit::AnswerNextModal([&](ui::Hwnd box) {
      // The message sits in a static child of the box, not in its title, so the children are
      // walked and their texts collected.
      for (ui::Hwnd c = ui::GetWindow(box, win::GW_CHILD); c; c = ui::GetWindow(c, win::GW_HWNDNEXT))
        if (ui::GetClassName(c) == L"Static") told.push_back(ui::GetWindowText(c));
      ui::PostMessage(box, win::WM_COMMAND, win::IDOK, 0);
    });
    Click(page, 43255);
    // The refusal changes nothing on the page: both monitors are still listed as excluded, so the
    // user can correct the choice.
    EXPECT_EQ(ui::SendMessage(page.Item(43260), win::LB_GETCOUNT, 0, 0), 2);
  });
  bool refused = false;
  for (const std::wstring& t : told)
    refused = refused || t == L"Only uninterrupted space allowed, user can only exclude outer monitors";
  EXPECT_TRUE(refused);
  EXPECT_FALSE(fs::exists(plat::NativePath(Config::ProgramFilesMonitorIniPath()))) << "nothing saved";
}

TEST_F(PreferencesSheet, ShpDialogStoresWithPetCtAndMgUnchangeable) {
  // MG starts on and CT off, so the captions below show both states and the click on CT has
  // something to change.
  GetSHPOptions().Set(L"MG", 1);
  GetSHPOptions().Set(L"CT", 0);
  bool stored = false;
  // The dialog calls this on OK; the outer variable keeps the result for the check after the
  // dialog has closed.
  CUserPreference_SHP dialog(nullptr, [&] {
    stored = StoreShpModalityPreferences();
    return stored;
  });
  ui::testkit::AnswerNextModal([&](ui::Hwnd hwnd) {
    EXPECT_EQ(ui::GetWindowText(hwnd), L"Smart Reading Protocol Preferences");
    EXPECT_FALSE(ui::IsWindowEnabled(ui::GetDlgItem(hwnd, 46034)));  // MG
    EXPECT_FALSE(ui::IsWindowEnabled(ui::GetDlgItem(hwnd, 46023)));  // PET/CT
    EXPECT_EQ(ui::GetWindowText(ui::GetDlgItem(hwnd, 46034)), L"ON");
    EXPECT_EQ(ui::GetWindowText(ui::GetDlgItem(hwnd, 46005)), L"OFF");
    // A click on a modality button switches its caption and its setting together, here from OFF to
    // ON.
    ui::SendMessage(ui::GetDlgItem(hwnd, 46005), win::BM_CLICK, 0, 0);
    EXPECT_EQ(ui::GetWindowText(ui::GetDlgItem(hwnd, 46005)), L"ON");
    EXPECT_TRUE(ui::testkit::CaptureWindow(hwnd, Artefact("prefs_shp.png")));
    ui::SendMessage(hwnd, win::WM_COMMAND, win::IDOK, 0);
  });
  dialog.DoModal();
  EXPECT_TRUE(stored);
  EXPECT_EQ(GetSHPOptions().Get(L"CT"), 1);
  // MG was disabled in the dialog and must come through the save unchanged.
  EXPECT_EQ(GetSHPOptions().Get(L"MG"), 1);
  // Keys of the map are case sensitive, and this resource name starts with a small d. If nothing
  // was stored, the lookup gives an empty text and the searches below fail.
  const std::wstring text = store.files[L"default.SHPModalityPreferences"];
  EXPECT_NE(text.find(L"[shp_modality_pref]"), std::wstring::npos) << plat::WideToUtf8(text);
  EXPECT_NE(text.find(L"CT=1"), std::wstring::npos);
}

TEST_F(PreferencesSheet, TheVoiLutQuestionStoresItsAnswer) {
  // Starts as unanswered, so the flag found set at the end can only come from this dialog.
  CMiscOptions::Instance().voiLutChoiceMade = false;
  CDlgVoiLutOption dialog(nullptr, prefs);
  ui::testkit::AnswerNextModal([&](ui::Hwnd hwnd) {
    // The box starts ticked, so the single click below means no.
    EXPECT_EQ(ui::IsDlgButtonChecked(hwnd, 43079), static_cast<win::UINT>(win::BST_CHECKED));
    ui::SendMessage(ui::GetDlgItem(hwnd, 43079), win::BM_CLICK, 0, 0);
    ui::SendMessage(hwnd, win::WM_COMMAND, win::IDOK, 0);
  });
  dialog.DoModal();
  EXPECT_TRUE(dialog.Stored());
  // Answering no still counts as an answer: the choice is recorded as made while the option itself
  // is off.
  EXPECT_TRUE(CMiscOptions::Instance().voiLutChoiceMade);
  EXPECT_FALSE(CMiscOptions::Instance().useVoiLut);
  EXPECT_NE(store.files[L"Default.UserPreferences"].find(L"Use VoiLut=0"), std::wstring::npos);
}

}  // namespace
