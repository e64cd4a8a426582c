// The study envelope over loopback: a study opened from the stand-in's start-up reply asks
// the stand-in for its highest series number, and the late multi-frame image of the XA sample
// explodes into the frame sections the stand-in itself lists. A plain HTTP layout server
// answers the default-layout requests the stand-in does not (the recommended layouts).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/base/clock.h"
#include "platform/base/folders.h"
#include "platform/base/sysinfo.h"
#include "platform/base/text.h"
#include "platform/ipc/process.h"
#include "viewer/foundation/app_state.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/model/res_store.h"
#include "viewer/model/resource_loader.h"
#include "viewer/model/session_info.h"
#include "viewer/model/study.h"
#include "viewer/model/study_layout_data.h"
#include "viewer/model/tests/study_envelope_doubles.h"
#include "viewer/transports/http_common.h"
#include "viewer/transports/libcurl_cache.h"

namespace fs = std::filesystem;
using namespace envelope_test;

namespace {

// Serves as the study identifier and as the base name of the reply file that StudyFile reads.
constexpr const char* kStudy = "XACINE";

// A file that is not there reads as an empty string, so a log not yet written simply contains no
// match.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Starts the helper process once for the whole program and gives the tests its port, password,
// replies and logs. The object is on the heap and never deleted, so the exit handler can still use
// it.
struct Peers {
  static Peers& Get() {
    static Peers* peers = [] {
      auto* p = new Peers;
      // The process number keeps the folders of test programs running side by side apart.
      p->dir = plat::TempDir() / ("zor_envelope_peers_" + std::to_string(plat::ProcessId()));
      fs::remove_all(p->dir);
      fs::create_directories(p->dir);
      plat::ProcessStart start;
      start.program = "python3";
      start.args = {(fs::path(ZOR_TEST_DATA) / "envelope_peers.py").wstring(),
                    fs::path(PACS_STANDIN_PROGRAM).wstring(), fs::path(ZOR_SAMPLES_DIR).wstring(),
                    p->dir.wstring(), plat::Utf8ToWide(kStudy)};
      // Waits up to two minutes for the helper to write ready.ini, looking every 20 ms. The
      // unsigned subtraction stays right when the tick count wraps. If the start fails or time
      // runs out, the values stay empty and SetUp reports it.
      if (p->process.Start(start) == ERROR_SUCCESS)
        for (std::uint32_t t0 = plat::TickCount(); plat::TickCount() - t0 < 120000; plat::Sleep(20))
          if (fs::exists(p->dir / "ready.ini")) break;
      p->ready.LoadControlFile((p->dir / "ready.ini").wstring(), false, true);
      // The stop file asks the helper to end by itself. It gets 20 seconds before it is
      // terminated, and the folder is removed only afterwards, with an error code so that nothing
      // is thrown during exit.
      std::atexit([] {
        Peers& q = Get();
        std::ofstream((q.dir / "stop").string()).put('\n');
        if (q.process.IsStarted() && q.process.Wait(20000) != WAIT_OBJECT_0) q.process.Terminate(1);
        std::error_code ignored;
        fs::remove_all(q.dir, ignored);
      });
      return p;
    }();
    return *peers;
  }
  // Gives an empty string for a missing section or key, which is how the tests notice that the
  // helpers never came up.
  std::wstring Value(const wchar_t* key) {
    CBasicControlSection* s = ready.FindSection(L"ready");
    return s ? s->GetData(key, L"") : L"";
  }
  // The study file of the start-up reply: the essentials alone, or with the image sections.
  std::unique_ptr<CConfigFileLoader> StudyFile(bool withImages) {
    std::string text = Slurp(dir / (std::string(kStudy) + ".txt"));
    const std::size_t begin = text.find("<study>\n");
    const std::size_t end = text.find("</study>");
    if (begin == std::string::npos || end == std::string::npos) return nullptr;
    // The 8 is the length of the opening tag with its line break, so the text starts at the first
    // section.
    text = text.substr(begin + 8, end - begin - 8);
    const std::size_t essentials = text.find("</essentials>\n");
    // The closing essentials tag with its line break is 14 characters. Erasing it joins the image
    // sections to the essentials, while cutting the text there leaves them out. Without the tag,
    // both variants are the whole text.
    if (essentials != std::string::npos) {
      if (withImages)
        text.erase(essentials, 14);
      else
        text.resize(essentials);
    }
    auto loader = std::make_unique<CConfigFileLoader>();
    if (!loader->LoadControlMessage(plat::Utf8ToWide(text), false)) return nullptr;
    return loader;
  }
  std::string Log(const char* name) { return Slurp(dir / name); }

  fs::path dir;
  plat::Process process;
  CBasicConfigFileLoader ready;
};

class ModelStudyEnvelopeLoopback : public ::testing::Test {
 protected:
  // The order matters: the certificate, the cache creator and the load control must be in place
  // before the session information is fetched from the server. These settings are global to the
  // program, so a test that changes the load control has to restore it.
  static void SetUpTestSuite() {
    SilentMode = true;
    Peers& peers = Peers::Get();
    STransportSettings settings;
    settings.caFile = plat::WideToUtf8(peers.Value(L"cert"));
    SetTransportSettings(settings);
    InstallLibCurlCacheCreator();
    SServerZavazuInfo info;
    info.transportKind = TRANSPORT_HTTPS;
    info.server = L"127.0.0.1:" + peers.Value(L"port");
    info.login = L"reader:" + peers.Value(L"password") + L":Sample Hospital";
    info.memoryMode = 0;
    CResStore::SetLoadCtrl(info);
    SetWebSecurityLevel(0);
    s_session_info.LoadFromServer();
  }
  // A fatal failure in SetUp keeps the test body from running, so missing helpers give one clear
  // message instead of many failed requests.
  void SetUp() override { ASSERT_FALSE(Peers::Get().Value(L"port").empty()) << "no peers"; }

  TestFactory m_factory;
  TestPriors m_priors;
  TestApplication m_application;
};

TEST_F(ModelStudyEnvelopeLoopback, TheServerGivesTheHighestSeriesNumberAndLateFramesExplode) {
  Peers& peers = Peers::Get();
  std::unique_ptr<CConfigFileLoader> reference = peers.StudyFile(true);
  ASSERT_NE(reference, nullptr);
  CStudyEnvelope envelope(CResStore::GetLoadCtrl());
  // The study is filled with the essentials only, before the opening. The image sections stay out,
  // so the frames found later must come from the explosion and not from the reply.
  ASSERT_TRUE(envelope.GetStudy()->InitFromLoader(peers.StudyFile(false)));
  ASSERT_TRUE(envelope.OpenByStudyId(plat::Utf8ToWide(kStudy), 0));
  ASSERT_GE(envelope.GetSequenceCount(), 1);

  // Walks SERIES#1, SERIES#2 and so on up to the first missing number and keeps the highest series
  // number. The log check below shows that the envelope asked the server for it.
  int local = 0;
  for (int s = 1; CBasicControlSection* series = reference->FindSection(plat::Format(L"SERIES#%d", s)); ++s)
    local = std::max(local, series->GetIntData(L"Series Number"));
  EXPECT_EQ(envelope.GetMaxSeriesNumber(), local);
  EXPECT_NE(peers.Log("requests.log").find("Command=GetMaxSeriesNumber&ncdstudy=XACINE"),
            std::string::npos);

  // The multi-frame object as one late image section.
  CBasicControlSection* firstFrame = reference->FindSection(L"IMAGE#1#1");
  ASSERT_NE(firstFrame, nullptr);
  int frames = 0;
  while (reference->FindSection(plat::Format(L"IMAGE#1#%d", frames + 1))) ++frames;
  ASSERT_GE(frames, 2);
  std::wstring file = firstFrame->GetData(L"Image File", L"");
  // Cuts the frame suffix off to get the file name of the whole object. The name must contain .fr,
  // as resizing to npos would throw.
  file.resize(file.rfind(L".fr"));
  // Bears the name of the first frame but describes the whole object: the frame count, the
  // original identifier and the uncut file. The explosion has to turn this one section into one
  // section per frame.
  CControlSection image(L"IMAGE#1#1");
  image.AddEntry(std::wstring(L"NUMBER_OF_FRAMES"), frames);
  image.AddEntry(std::wstring(L"Image ID"), firstFrame->GetData(L"MF_ORIGINAL_SOP_UID", L""));
  image.AddEntry(std::wstring(L"Image ID Number"),
                 firstFrame->GetData(L"Original Image ID Number", L""));
  image.AddEntry(std::wstring(L"Image File"), file);
  envelope.AddImageSection(&image, true);
  // The frames are made in the background, so the test polls for up to a minute. The assertion
  // after the loop tells a finished explosion from a timeout.
  for (std::uint32_t t0 = plat::TickCount();
       !envelope.IsExploderIdle() && plat::TickCount() - t0 < 60000; plat::Sleep(5)) {
  }
  ASSERT_TRUE(envelope.IsExploderIdle());
  auto* series = dynamic_cast<TestSeries*>(envelope.GetSequence(0));
  EXPECT_EQ(series->GetImageCount(), frames);
  CConfigFileLoader* study = envelope.GetStudy()->GetStudyFileLoader();
  for (int f = 1; f <= frames; ++f) {
    const std::wstring name = plat::Format(L"IMAGE#1#%d", f);
    CBasicControlSection* ours = study->FindSection(name);
    CBasicControlSection* theirs = reference->FindSection(name);
    ASSERT_NE(ours, nullptr) << name;
    // The two defaults differ on purpose: a key missing on both sides compares ? with ! and fails
    // instead of passing as equal.
    for (const wchar_t* key : {L"Image ID", L"Frame Number", L"MF_ORIGINAL_SOP_UID",
                               L"Original Image ID Number"})
      EXPECT_EQ(ours->GetData(key, L"?"), theirs->GetData(key, L"!")) << name << " " << key;
    EXPECT_NE(envelope.FindSliceByUid(theirs->GetData(L"Image ID", L"")), nullptr) << name;
  }
}

// The recommended layout of a level-4 server, asked as the resource store asks it.
std::vector<std::wstring> AskRecommended(CStudyEnvelope& envelope) {
  SServerZavazuInfo info = CResStore::GetLoadCtrl();
  // Changes a copy of the settings, so the store's own load control keeps its request type.
  info.requestType = 8;
  const std::wstring query = L"ResourceType=lay\nAction=GetRecommended\nProfileType=\nStudyModality=" +
                             envelope.GetModalityText() + L"\nSeriesNumber=" +
                             std::to_wstring(envelope.GetDisplayableSeriesCount()) +
                             L"\nScannerGroup=\nStudyDescription=\n\n";
  CCacheHold hold(info);
  std::vector<std::wstring> names;
  if (!hold.Get()) return names;
  const std::string reply = ExecuteResourceRequest(hold.Get(), query);
  // The names follow the mark, which is 13 characters long. Each line is cut at its equals sign, a
  // line without one is kept whole, and empty lines are dropped, such as the rest of the mark's
  // own line.
  const std::size_t mark = reply.find("endHeaderMark");
  if (mark == std::string::npos) return names;
  std::istringstream lines(reply.substr(mark + 13));
  for (std::string line; std::getline(lines, line);) {
    line = line.substr(0, line.find('='));
    if (!line.empty()) names.push_back(plat::Utf8ToWide(line));
  }
  return names;
}

TEST_F(ModelStudyEnvelopeLoopback, DefaultLayoutRequestFormsReachTheLayoutServer) {
  Peers& peers = Peers::Get();
  const SServerZavazuInfo saved = CResStore::GetLoadCtrl();
  SServerZavazuInfo layoutServer = saved;
  layoutServer.transportKind = TRANSPORT_HTTP;
  layoutServer.server = L"127.0.0.1:" + peers.Value(L"layout_port");
  struct Case {
    int level, minor;
    const wchar_t* name;
    const char* logged;     // in the layout server's log
    const wchar_t* loaded;  // the layout's name, empty when none loads
  };
  const Case cases[] = {
      {4, 0, L"", "Action=GetRecommended", L"Layout recommended.lay"},
      {3, 1, L"", "Action=GetRecommended", L"Layout recommended.lay"},
      {3, 0, L"Chest", "ResourceName=Chest", L"Layout Chest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level * 10 + c.minor);
    layoutServer.majorVersion = c.level;
    layoutServer.minorVersion = c.minor;
    // The store and the envelope must name the same server, so this comes before the envelope is
    // made.
    CResStore::SetLoadCtrl(layoutServer);
    TestLayoutServices layouts;
    layouts.m_recommend = AskRecommended;
    {
      CStudyEnvelope envelope(layoutServer);
      ASSERT_TRUE(envelope.GetStudy()->InitFromLoader(peers.StudyFile(false)));
      ASSERT_TRUE(envelope.OpenByStudyId(plat::Utf8ToWide(kStudy), 0));
      // A named layout goes through LoadLayoutVariant and ends up in GetLayoutData, while an
      // unnamed one goes through LoadDefaultLayout and ends up in GetDefaultLayoutData. The check
      // below reads the matching one.
      const bool loaded = *c.name ? envelope.LoadLayoutVariant(c.name, 0, 1)
                                  : envelope.LoadDefaultLayout(L"", 0, 1);
      EXPECT_TRUE(loaded);
      const CStudyLayoutData* layout = *c.name ? envelope.GetLayoutData(0) : envelope.GetDefaultLayoutData(0);
      EXPECT_EQ(layout->m_defaultWindowLevel, c.loaded);
      EXPECT_NE(peers.Log("layout.log").find(c.logged), std::string::npos) << peers.Log("layout.log");
      // The request named the resource, and the human name came from it.
      EXPECT_NE(peers.Log("layout.log").find("ResourceType=lay\nAction=LoadByName\n"), std::string::npos);
      EXPECT_EQ(envelope.GetDefaultLayoutName(), *c.name ? std::wstring(c.name) : L"recommended.lay");
    }
  }
  // A level-2 server is asked with the study's own parameters.
  layoutServer.majorVersion = 2;
  CResStore::SetLoadCtrl(layoutServer);
  {
    TestLayoutServices layouts;
    CStudyEnvelope envelope(layoutServer);
    ASSERT_TRUE(envelope.GetStudy()->InitFromLoader(peers.StudyFile(false)));
    ASSERT_TRUE(envelope.OpenByStudyId(plat::Utf8ToWide(kStudy), 0));
    EXPECT_EQ(envelope.FormatLayoutRequest(L"", 0, 0, 0),
              plat::Format(L"XACINE&study_modality=%s&study_series=%d",
                           envelope.GetModalityText().c_str(), envelope.GetDisplayableSeriesCount()));
    // At level 2 the study's own parameters are the whole request, so the recommendation hook must
    // not be called.
    EXPECT_EQ(layouts.m_recommendedAsked, 0);
  }
  // The store is shared by the whole program, and later tests expect the HTTPS server again.
  CResStore::SetLoadCtrl(saved);
}

}  // namespace
