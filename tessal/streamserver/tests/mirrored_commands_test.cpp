// A client adapter's collections mirrored to the streaming server over HTTP: the posted "L"
// lines reach the server graph's own adapter, which rebuilds equal collections.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/sysinfo.h"
#include "platform/base/text.h"
#include "platform/ipc/process.h"
#include "platform/net/http_server.h"
#include "tessal/adapter/viewer_adapter_impl.h"
#include "tessal/adapter/tests/collection_compare.h"
#include "tessal/base/com_helpers.h"
#include "tessal/channels/http_server_channel.h"
#include "tessal/channels/network_channel.h"
#include "tessal/channels/tests/wire_test_util.h"
#include "tessal/engine/class_factory.h"
#include "tessal/engine/filter_interfaces.h"
#include "tessal/engine/pipeline_rules.h"
#include "tessal/filters/network_source.h"
#include "tessal/server/tessal_config.h"
#include "tessal/streamserver/tessalhost.h"

namespace {

using RQS::CViewerAdapter;
using RQS::IImageCollection;
using RQS::IImageCollectionAnalysis;
using tsl::CTessalhost;
using tsl::ITessalhost;
using tsl::SObjectId;


struct Callback : CZorUnknown, RQS::IViewerAdapterCallbackInterface {
  Callback() : CZorUnknown(L"Callback", nullptr) {}
  // Both bases take part in GetOwner, so the override settles it by forwarding to the CZorUnknown
  // side.
  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT OnImageData(const void*, const void*) override { return S_OK; }
};

// Counts the "L" lines the server's adapter is handed, in front of the adapter's own handler.
struct CountingHandler : CZorUnknown, tsl::ICommandHandler {
  CountingHandler() : CZorUnknown(L"CountingHandler", nullptr) {}
  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT OnCommand(ITessalhost*, IUnknown*, const wchar_t*) override { return S_OK; }
};

// Fixture with a streaming server in this process and an HTTP server in front of it. The client
// posts to the HTTP port, and the callback set up here turns the request into a channel for
// OnRequest.
class MirroredCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registration comes first because the HTTP callback below creates its channel by class id
    // through TessalCreateInstance.
    tsl::TslRegisterStreamServerClasses();
    tsl::TslRegisterFilterClasses();
    tsl::TslRegisterChannelClasses();
    tsl::TslRegisterPipelineRulesClass();
    // The configuration is shared by the whole process, so the values changed here are kept for
    // TearDown to put back.
    saved_ = Conf::Application.m_vNetworkEndpoints;
    savedWatchdog_ = Conf::Application.m_nWatchdogTimeoutSeconds;
    // The server starts only with a listener of its own.
    Conf::SNetworkEndpoint point;
    point.m_sTessalhostIP = L"127.0.0.1";
    // Port 0 lets the system choose a free port. The test has no use for the number, since its
    // client goes through the HTTP front end.
    point.m_nTessalGraphPort = 0;
    Conf::Application.m_vNetworkEndpoints = {point};
    Conf::Application.m_nWatchdogTimeoutSeconds = 0;
    server_ = new CTessalhost;
    // The fixture's own reference, given back in TearDown; it keeps the server alive for the HTTP
    // callback.
    server_->NonDelegatingAddRef();
    ASSERT_EQ(Host()->Initialize(), S_OK);
    front_ = std::make_unique<plat::HttpServer>([this](plat::HttpRequestContext& context) {
      void* p = nullptr;
      if (TessalCreateInstance(CLSID_HttpServerChannel, nullptr, 0, tsl::IID_IServerNetworkChannel,
                               &p) != S_OK)
        return;
      auto* channel = static_cast<tsl::IServerNetworkChannel*>(p);
      auto* http =
          tsl::Query<tsl::IHttpServerNetworkChannel>(channel, tsl::IID_IHttpServerNetworkChannel);
      // The context belongs to the running HTTP request and is lent to the channel. It is taken
      // back after OnRequest and before the releases, so a channel that outlived the callback
      // would hold no stale pointer.
      http->SetContext(&context);
      Host()->OnRequest(channel);
      http->SetContext(nullptr);
      http->Release();
      channel->Release();
    });
    ASSERT_TRUE(front_->Start("127.0.0.1", 0));
    folder_ = std::filesystem::temp_directory_path() /
              ("zor-mirror-" + std::to_string(plat::ProcessId()));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    // The graphs go first, then the HTTP server, and the reference last: the callback uses server_
    // and must not run once that is released.
    Host()->Reset();
    front_->Stop();
    server_->NonDelegatingRelease();
    Conf::Application.m_vNetworkEndpoints = saved_;
    Conf::Application.m_nWatchdogTimeoutSeconds = savedWatchdog_;
    std::filesystem::remove_all(folder_);
  }
  ITessalhost* Host() { return static_cast<ITessalhost*>(server_); }
  std::vector<std::int32_t> Ids() {
    // Passed in as the room in the array and read back as the number of ids written, which the
    // resize below then applies.
    std::uint32_t count = 16;
    std::vector<std::int32_t> ids(count);
    Host()->GetGraphIds(ids.data(), &count);
    ids.resize(count);
    return ids;
  }

  CTessalhost* server_ = nullptr;
  std::unique_ptr<plat::HttpServer> front_;
  std::vector<Conf::SNetworkEndpoint> saved_;
  std::int32_t savedWatchdog_ = 0;
  std::filesystem::path folder_;
};

TEST_F(MirroredCommandsTest, PostedLinesRebuildTheCollectionsInTheServerGraphsAdapter) {
  auto* client = new CViewerAdapter();
  client->NonDelegatingAddRef();
  client->SetMeasurementFolder(folder_.wstring());
  ASSERT_EQ(client->ForceGraphMode(L"LAN"), S_OK);
  ASSERT_EQ(client->Initialise(0), S_OK);
  const std::wstring host = L"127.0.0.1*" + std::to_wstring(front_->Port()) + L"***0**";
  adaptertest::MakeCaseCollections(client, host);
  auto* cb = new Callback();
  cb->NonDelegatingAddRef();
  client->SetCallback(cb);
  // The passes post until nothing is left for the server.
  ASSERT_TRUE(wiretest::WaitFor([&] {
    // Polling drives the work: a pass is woken on each try, and the wait ends once the server has
    // one graph and the client has no host pending.
    client->Wake(true);
    return Ids().size() == 1 && client->GetPendingHosts().empty();
  }, 30000)) << Ids().size() << " graphs, " << client->GetPendingHosts().size() << " hosts pending";
  const std::int32_t graph = Ids().at(0);

  RQS::IViewerAdapter* face = nullptr;
  ASSERT_EQ(Host()->GetGraphAdapter(graph, &face), S_OK);
  // The comparison needs the concrete class. This pointer borrows the reference held through face,
  // so it must not be used after face is released.
  auto* server = dynamic_cast<CViewerAdapter*>(face);
  ASSERT_TRUE(server);
  std::vector<IImageCollection*> mine;
  client->GetCollections(mine);
  // Image lines travel with the pass after their objects' requests.
  auto placed = [&] {
    client->Wake(true);
    if (server->GetCollectionCount() != static_cast<std::int32_t>(mine.size())) return false;
    for (IImageCollection* c : mine) {
      IImageCollection* s = server->FindCollection(c->GetCollectionId());
      bool same = s != nullptr;
      // The test of same comes before the call, so a collection the server does not have yet ends
      // the loop without touching the null pointer.
      for (int i = 0; same && i < 6; ++i) same = c->GetImageAt(i) == s->GetImageAt(i);
      if (s) s->Release();
      if (!same) return false;
    }
    return true;
  };
  ASSERT_TRUE(wiretest::WaitFor(placed, 30000));
  // The polling above gives a bare yes or no. This second walk runs on settled collections and
  // reports which one differs.
  for (IImageCollection* c : mine) {
    IImageCollection* s = server->FindCollection(c->GetCollectionId());
    ASSERT_TRUE(s) << c->GetCollectionId();
    adaptertest::ExpectSameCollection(c, s, 6);
    s->Release();
  }
  // GetCollections handed out references, so they are given back here, before the client is
  // closed.
  for (IImageCollection* c : mine) c->Release();
  face->Release();

  // The letter is the graph's own: another handler for it is refused while the graph lives,
  // and the registration goes with the graph.
  auto* other = new CountingHandler();
  other->NonDelegatingAddRef();
  EXPECT_EQ(Host()->RegisterGraphCommandHandler(graph, 'L', other), S_FALSE);
  client->Close();
  // Closing the client removes the server's graph with some delay, so the handler lookup has to
  // wait for the empty id list.
  EXPECT_TRUE(wiretest::WaitFor([&] { return Ids().empty(); }));
  tsl::ICommandHandler* left = nullptr;
  server_->GetCommandHandler(graph, 'L', &left);
  EXPECT_EQ(left, nullptr);
  other->NonDelegatingRelease();
  client->ResetAdapter(false, false);
  client->NonDelegatingRelease();
  cb->NonDelegatingRelease();
}

}  // namespace
