// The template manager over the server store against servlets that fail: a port that refuses,
// a server that holds the request past the transport's time-out, one that answers an HTML page.
// Every waiter is released with an empty list.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/folders.h"
#include "platform/base/sysinfo.h"
#include "platform/ipc/process.h"
#include "viewer/annotations/template_manager.h"
#include "viewer/annotations/tests/template_doubles.h"
#include "viewer/annotations/tests/test_support.h"
#include "viewer/cache/cache_factory.h"
#include "viewer/foundation/app_state.h"
#include "viewer/model/res_store.h"
#include "viewer/transports/libcurl_cache.h"

namespace fs = std::filesystem;

namespace {

using M = CAnnotationTemplateManager;

// The fault server in the given mode; its port, or 0.
class FaultServer {
 public:
  explicit FaultServer(const std::string& mode) {
    portFile =
        plat::TempDir() / ("zor_ann_fault_" + mode + "_" + std::to_string(plat::ProcessId()));
    fs::remove(portFile);
    plat::ProcessStart start;
    start.program = "python3";
    start.args = {(fs::path(ZOR_TEST_DATA) / "fault_server.py").wstring(), plat::Utf8ToWide(mode),
                  portFile.wstring()};
    if (process.Start(start) != ERROR_SUCCESS) return;
    for (std::uint32_t t0 = plat::TickCount(); plat::TickCount() - t0 < 30000; plat::Sleep(20))
      if (fs::exists(portFile)) break;
    std::ifstream(portFile) >> port;
  }
  ~FaultServer() {
    if (process.IsStarted()) process.Terminate(1);
    std::error_code ignored;
    fs::remove(portFile, ignored);
  }
  fs::path portFile;
  plat::Process process;
  int port = 0;
};

void PointAt(int port) {
  SServerZavazuInfo info;
  info.transportKind = TRANSPORT_HTTP;
  info.server = L"127.0.0.1:" + std::to_wstring(port);
  info.objectName = L"gettest";
  info.memoryMode = 0;
  info.majorVersion = 3;
  CResStore::SetLoadCtrl(info);
  SetWebSecurityLevel(0);
}

// Eight waiters during an asynchronous refresh; answers how many were released with an empty
// list, and the time it took.
int Waiters(std::chrono::milliseconds& took) {
  const auto t0 = std::chrono::steady_clock::now();
  M::AsyncRefresh();
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 8; ++i)
    waiters.emplace_back([&] {
      if (M::GetCount() == 1 && M::GetTemplateNameForModality(1).empty() && !M::GetTemplate(L"A") &&
          M::GetNextTemplateName(L"", 1) == L"Overlay Off")
        ++released;
    });
  for (std::thread& t : waiters) t.join();
  took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  return released;
}

class TemplateFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    SilentMode = true;
    annotation_test::RecordMessages();
    InstallLibCurlCacheCreator();
    CCacheFactory::GetInstance()->GetSettings()->requestTimeout = 1500;
  }
};

TEST_F(TemplateFaults, StallPastTheTransportTimeOut) {
  FaultServer server("stall");
  ASSERT_NE(server.port, 0);
  PointAt(server.port);
  std::chrono::milliseconds took{};
  EXPECT_EQ(Waiters(took), 8);
  EXPECT_GE(took.count(), 1000);
  EXPECT_LT(took.count(), 30000);
}

TEST_F(TemplateFaults, GarbageReply) {
  FaultServer server("garbage");
  ASSERT_NE(server.port, 0);
  PointAt(server.port);
  std::chrono::milliseconds took{};
  EXPECT_EQ(Waiters(took), 8);
}

TEST_F(TemplateFaults, RefusedConnection) {
  int port = 0;
  {
    FaultServer server("garbage");
    port = server.port;
  }
  ASSERT_NE(port, 0);
  PointAt(port);  // nobody listens there any more
  std::chrono::milliseconds took{};
  EXPECT_EQ(Waiters(took), 8);
}

}  // namespace
