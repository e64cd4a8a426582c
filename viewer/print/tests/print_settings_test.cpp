// The navigator options in their preferences section, and the dictation configuration from
// the configuration files and from the stand-in server over HTTPS.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/base/clock.h"
#include "platform/base/env.h"
#include "platform/base/folders.h"
#include "platform/base/sysinfo.h"
#include "platform/base/text.h"
#include "platform/ipc/process.h"
#include "viewer/foundation/app_state.h"
#include "viewer/foundation/control_file.h"
#include "viewer/model/res_store.h"
#include "viewer/model/session_info.h"
#include "viewer/print/dictation_conf.h"
#include "viewer/print/navigator_options.h"
#include "viewer/transports/http_common.h"
#include "viewer/transports/libcurl_cache.h"

namespace fs = std::filesystem;

TEST(NavigatorOptions, DefaultsPartialLoadsAndTheMinimumKeyWithItsBlank) {
  CNavigatorOptions o;
  CBasicConfigFileLoader file;
  ASSERT_TRUE(file.LoadControlStream(L"[Navigator]\nWrap Thumbnails=0\n", false));
  o.Load(file.FindSection(L"Navigator"));
  EXPECT_FALSE(o.wrapThumbnails);
  EXPECT_EQ(o.minThumbnails, 4);
  EXPECT_EQ(o.maxThumbnails, 15);
  EXPECT_TRUE(o.showZavazuionNumber);
  EXPECT_TRUE(o.limitThumbnailStretch);
  EXPECT_EQ(o.lineColor, 0xFFFFFFu);
  EXPECT_EQ(o.lineWidth, 1);
  o.Load(nullptr);  // changes nothing
  EXPECT_FALSE(o.wrapThumbnails);

  // Saved, the minimum's key keeps its leading blank; a file read back trims its keys, and
  // the minimum is still found.
  o.minThumbnails = 6;
  o.maxThumbnails = 20;
  o.lineColor = 0x00FF8040;
  o.downloadProgressIndicator = true;
  CBasicConfigFileLoader out;
  CBasicControlSection* section = out.AddSection(L"Navigator");
  o.Save(section);
  EXPECT_EQ(section->GetData(L" Min Thumbnails to fit screen", L""), L"6");
  EXPECT_FALSE(section->NodeExsist(L"Min Thumbnails to fit screen"));
  CNavigatorOptions same;
  same.Load(section);
  EXPECT_EQ(same.minThumbnails, 6);
  EXPECT_EQ(same.lineColor, 0x00FF8040u);
  EXPECT_TRUE(same.downloadProgressIndicator);
  EXPECT_FALSE(same.wrapThumbnails);

  CBasicConfigFileLoader reread;
  ASSERT_TRUE(reread.LoadControlStream(
      L"[Navigator]\n Min Thumbnails to fit screen=7\nMax Thumbnails to fit screen=9\n", false));
  CNavigatorOptions fromFile;
  fromFile.Load(reread.FindSection(L"Navigator"));
  EXPECT_EQ(fromFile.minThumbnails, 7);
  EXPECT_EQ(fromFile.maxThumbnails, 9);
}

TEST(DictationConf, ConfigurationFilesAndTheStudySwitches) {
  CDictationConf::ResetForTests();
  CBasicConfigFileLoader none;
  ASSERT_TRUE(none.LoadControlStream(L"[OTHER]\nDC Server=x\n", false));
  EXPECT_TRUE(CDictationConf::LoadFromConfig(&none));
  EXPECT_TRUE(CDictationConf::LoadFromConfig(nullptr));
  EXPECT_EQ(CDictationConf::GetServer(), L"");
  CBasicConfigFileLoader config;
  ASSERT_TRUE(config.LoadControlStream(
      L"[DC_INTEGRATION]\nDC Server=dictation.example.org:9000\nDC Auto Launch Reporting=yes\n"
      L"DC Auto Close Kx On Report Sign=0\n",
      false));
  EXPECT_TRUE(CDictationConf::LoadFromConfig(&config));
  EXPECT_EQ(CDictationConf::GetServer(), L"dictation.example.org:9000");
  CBasicControlSection* dc = config.FindSection(L"DC_INTEGRATION");
  EXPECT_TRUE(CDictationConf::IsAutoLaunchReporting(dc));
  EXPECT_FALSE(CDictationConf::IsAutoCloseOnReportSign(dc));
  EXPECT_FALSE(CDictationConf::IsAutoLaunchReporting(nullptr));
  EXPECT_FALSE(CDictationConf::GetSetting(dc, L"DC Missing"));
  // A configured server: the shell's first call keeps it and asks nothing.
  EXPECT_EQ(CDictationConf::EnsureServer(&none, true), L"dictation.example.org:9000");
  CDictationConf::ResetForTests();
}

namespace {

// The stand-in with a dictation server configured, started once for the program.
struct Peer {
  static Peer& Get() {
    static Peer* peer = [] {
      auto* p = new Peer;
      p->dir = plat::TempDir() / ("zor_print_dictation_" + std::to_string(plat::ProcessId()));
      fs::remove_all(p->dir);
      fs::create_directories(p->dir);
      plat::SetEnv("STANDIN_EXTRA_CONFIG", "dictation_server =   dictation.example.org:9000  \n");
      plat::ProcessStart start;
      start.program = "python3";
      start.args = {fs::path(STANDIN_LAUNCHER).wstring(), fs::path(PACS_STANDIN_PROGRAM).wstring(),
                    p->dir.wstring()};
      if (p->process.Start(start) == ERROR_SUCCESS) {
        for (std::uint32_t t0 = plat::TickCount(); plat::TickCount() - t0 < 60000; plat::Sleep(20))
          if (fs::exists(p->dir / "ready.ini")) break;
      }
      p->ready.LoadControlFile((p->dir / "ready.ini").wstring(), false, true);
      std::atexit([] {
        Peer& q = Get();
        std::ofstream((q.dir / "stop").string()).put('\n');
        if (q.process.IsStarted() && q.process.Wait(20000) != WAIT_OBJECT_0) q.process.Terminate(1);
        std::error_code ignored;
        fs::remove_all(q.dir, ignored);
      });
      return p;
    }();
    return *peer;
  }
  std::wstring Value(const wchar_t* key) {
    CBasicControlSection* s = ready.FindSection(L"ready");
    return s ? s->GetData(key, L"") : L"";
  }
  std::string Log() {
    std::ifstream in(dir / "requests.log", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir;
  plat::Process process;
  CBasicConfigFileLoader ready;
};

}  // namespace

TEST(DictationConf, AskedOfTheServerOverHttpsAndKeptWhenTheServerFails) {
  SilentMode = true;
  Peer& peer = Peer::Get();
  ASSERT_FALSE(peer.Value(L"port").empty()) << "no stand-in";
  STransportSettings settings;
  settings.caFile = plat::WideToUtf8(peer.Value(L"cert"));
  SetTransportSettings(settings);
  InstallLibCurlCacheCreator();
  SServerZavazuInfo info;
  info.transportKind = TRANSPORT_HTTP;  // raised to HTTPS by the security level
  info.server = L"127.0.0.1:" + peer.Value(L"port");
  info.login = L"reader:" + peer.Value(L"password") + L":Sample Hospital";
  info.memoryMode = 0;
  CResStore::SetLoadCtrl(info);
  SetWebSecurityLevel(1);
  ASSERT_TRUE(s_session_info.LoadFromServer());

  CDictationConf::ResetForTests();
  CBasicConfigFileLoader config;
  ASSERT_TRUE(config.LoadControlStream(L"[DC_INTEGRATION]\nDC Server=Default\n", false));
  EXPECT_EQ(CDictationConf::EnsureServer(&config, true), L"dictation.example.org:9000");
  EXPECT_NE(peer.Log().find("/dictateinfo;jsessionid=***?exid=***&"), std::string::npos)
      << peer.Log();

  // A server that cannot be reached leaves the text as it was.
  SServerZavazuInfo gone = CResStore::GetLoadCtrl();
  gone.server = L"127.0.0.1:1";
  CResStore::SetLoadCtrl(gone);
  EXPECT_FALSE(CDictationConf::LoadFromServer());
  EXPECT_EQ(CDictationConf::GetServer(), L"dictation.example.org:9000");
  SetWebSecurityLevel(0);
  CDictationConf::ResetForTests();
}
