// The navigator options in their preferences section, and the dictation configuration from
// the configuration files and from the stand-in server over HTTPS.
#include <gtest/gtest.h>

#include <string>

#include "platform/base/text.h"
#include "viewer/foundation/app_state.h"
#include "viewer/foundation/control_file.h"
#include "viewer/model/res_store.h"
#include "viewer/model/session_info.h"
#include "viewer/model/tests/standin_peer.h"
#include "viewer/print/dictation_conf.h"
#include "viewer/print/navigator_options.h"
#include "viewer/transports/http_common.h"
#include "viewer/transports/libcurl_cache.h"

TEST(NavigatorOptions, DefaultsPartialLoadsAndTheMinimumKeyWithItsBlank) {
  CNavigatorOptions o;
  CBasicConfigFileLoader file;
  // Only one key is given, so every option checked after it must still have its default: loading
  // overwrites what the section contains and nothing else.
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
  // The section is used directly without going through text, so the key still has its leading
  // blank here. The file read further down has the trimmed key, and Load has to find the minimum
  // under both forms.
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
  // The server name is static and outlives a test, so it is reset before and after; otherwise the
  // empty name expected below would depend on which test ran earlier.
  CDictationConf::ResetForTests();
  CBasicConfigFileLoader none;
  ASSERT_TRUE(none.LoadControlStream(L"[OTHER]\nDC Server=x\n", false));
  // A file without the section, or no file at all, is not an error: the answer is true and the
  // server name stays empty.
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
  // "yes" switches a setting on and "0" switches it off. A missing section or a missing key reads
  // as off.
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
model_test::StandinPeer& Peer() {
  // The blanks around the configured server name are deliberate: the test below expects the name
  // without them.
  return model_test::StandinPeer::Get("zor_print_dictation", STANDIN_LAUNCHER, PACS_STANDIN_PROGRAM,
                                      {}, "dictation_server =   dictation.example.org:9000  \n");
}

}  // namespace

TEST(DictationConf, AskedOfTheServerOverHttpsAndKeptWhenTheServerFails) {
  SilentMode = true;
  model_test::StandinPeer& peer = Peer();
  ASSERT_FALSE(peer.Value(L"port").empty()) << "no stand-in";
  // The order matters: certificate, transport, login and security level must all be in place
  // before the session is loaded. The peer's own certificate serves as the CA file, so that the
  // HTTPS connection can be verified.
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
  // "Default" is not taken as a server name; it makes EnsureServer ask the server, unlike the
  // configured name in the test before.
  ASSERT_TRUE(config.LoadControlStream(L"[DC_INTEGRATION]\nDC Server=Default\n", false));
  EXPECT_EQ(CDictationConf::EnsureServer(&config, true), L"dictation.example.org:9000");
  // The log shows session id and exid as ***, so the check covers the request path and the
  // presence of both values without knowing them.
  EXPECT_NE(peer.Log().find("/dictateinfo;jsessionid=***?exid=***&"), std::string::npos)
      << peer.Log();

  // A server that cannot be reached leaves the text as it was.
  SServerZavazuInfo gone = CResStore::GetLoadCtrl();
  // Nothing is expected to listen on port 1, so the request fails at the connection. The name
  // learned before must survive that failure.
  gone.server = L"127.0.0.1:1";
  CResStore::SetLoadCtrl(gone);
  EXPECT_FALSE(CDictationConf::LoadFromServer());
  EXPECT_EQ(CDictationConf::GetServer(), L"dictation.example.org:9000");
  // The security level applies to the whole process, so it is lowered again for the tests that
  // follow.
  SetWebSecurityLevel(0);
  CDictationConf::ResetForTests();
}
