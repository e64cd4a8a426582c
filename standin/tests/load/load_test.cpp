// 200 parallel clients on loopback for 30 seconds: every reply correct, no file descriptor or
// session left behind (memory leaks are LeakSanitizer's to find at exit).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "standin/archive.h"
#include "standin/client.h"
#include "standin/config.h"
#include "standin/server.h"
#include "standin/service.h"

using namespace standin;

namespace {

constexpr int kClients = 200;
constexpr auto kDuration = std::chrono::seconds(30);
// A client stops at this cap or at the deadline, whichever comes first, so the run makes at most
// 200 * 20000 = 4,000,000 image requests.
constexpr int kMaxRequestsPerClient = 20000;

// The iterator's own descriptor is counted too, but in every call alike, so it cancels out when
// two counts are compared.
size_t OpenDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

}  // namespace

TEST(StandinLoad, TwoHundredClientsForThirtySeconds) {
  Config cfg;
  cfg.archive = ZOR_SAMPLES_DIR;
  cfg.bind = "127.0.0.1";
  // Port 0 lets the system pick a free port; HttpPort() tells which one after Start().
  cfg.httpPort = 0;
  cfg.allowPasswordOverHttp = true;
  cfg.users["load"] = User{"load", "", "", HashPassword("pw", 1000)};
  auto archive = Archive::Open(cfg.archive);
  const StudyRecord* ct = archive->FindStudy("CTPHANTOM");
  ASSERT_NE(ct, nullptr);
  // Parallel lists: expected[k] is the frame of files[k]. They are filled before the threads start
  // and only read afterwards, so they need no lock.
  std::vector<std::string> files, expected;
  for (const auto& im : ct->series[0].images) {
    files.push_back(im.file);
    expected.emplace_back();
    ASSERT_EQ(archive->ReadFrame(im.file, expected.back()), Archive::Status::Ok);
  }
  // Taken with the archive open but before the service and server exist, so whatever those two
  // keep open shows up as growth.
  const size_t fdBefore = OpenDescriptors();
  auto service = std::make_shared<Service>(cfg, archive);
  {
    cfg.log = "/dev/null";
    Server server(cfg, service);
    server.Start();
    const uint16_t port = server.HttpPort();
    std::atomic<long> requests{0}, errors{0}, bytes{0};
    std::atomic<int> failedLogins{0};
    const auto deadline = std::chrono::steady_clock::now() + kDuration;
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
      // c is captured by value because the loop changes it. The rest is shared by reference and
      // must outlive the threads, which the joins below ensure.
      clients.emplace_back([&, c] {
        // An exception leaving a thread function would end the whole process, so it is turned into
        // a test failure.
        try {
          HttpClient client("127.0.0.1", port, false);
          const auto login = client.Get("/sessioninfo?institution=&login=load&password=pw&");
          // "WebSessionID=" contains "SessionID=", so the first search finds the right id only
          // while the plain one comes first in the reply.
          const size_t s = login.body.find("SessionID="), w = login.body.find("WebSessionID=");
          if (login.status != 200 || s == std::string::npos || w == std::string::npos) {
            ++failedLogins;
            return;
          }
          // The offsets 13 and 10 skip the labels "WebSessionID=" and "SessionID="; both ids are
          // 32 characters long.
          const std::string base = ";jsessionid=" + login.body.substr(w + 13, 32) +
                                   "?exid=" + login.body.substr(s + 10, 32) + "&url=";
          for (int i = 0; i < kMaxRequestsPerClient && std::chrono::steady_clock::now() < deadline;
               ++i) {
            // Spreads the clients over the images: with 10 files, client 3 starts at 21 % 10 = 1
            // and goes on to 2 and 3.
            const size_t k = static_cast<size_t>(c * 7 + i) % files.size();
            auto r = client.Get("/getimage" + base + files[k]);
            ++requests;
            bytes += static_cast<long>(r.body.size());
            // An error_code header counts as an error even with status 200. Requests 0, 16, 32 and
            // so on compare every byte, the others just the size, which keeps the clients fast.
            if (r.status != 200 || r.headers.count("error_code") ||
                r.headers["content-type"] != "application/raw" ||
                (i % 16 == 0 ? r.body != expected[k] : r.body.size() != expected[k].size()))
              ++errors;
          }
        } catch (const std::exception& e) {
          ADD_FAILURE() << "client " << c << ": " << e.what();
          ++errors;
        }
      });
    }
    for (auto& t : clients) t.join();
    std::printf("load: %ld requests, %.1f MB, %ld errors\n", requests.load(), bytes.load() / 1e6,
                errors.load());
    EXPECT_EQ(failedLogins.load(), 0);
    EXPECT_EQ(errors.load(), 0);
    // Without this, a run that fetched nothing would pass with zero errors.
    EXPECT_GE(requests.load(), kClients);
    // One session per login: image requests must reuse it and not open more.
    EXPECT_EQ(service->Sessions().Count(), static_cast<size_t>(kClients));
    // The clients have closed their connections; the server lets go of them.
    size_t fds = OpenDescriptors();
    // Polls for up to 100 * 50 ms = 5 s, as the server may notice closed connections late.
    for (int i = 0; i < 100 && fds > fdBefore + 8; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      fds = OpenDescriptors();
    }
    EXPECT_LE(fds, fdBefore + 8) << "descriptors before " << fdBefore << ", after " << fds;
    server.Stop();
  }
  // The server is destroyed by now while the service still lives, so at most one descriptor may
  // remain.
  EXPECT_LE(OpenDescriptors(), fdBefore + 1);
}
