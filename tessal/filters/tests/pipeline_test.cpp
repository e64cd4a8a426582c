// Server and client graphs over loopback sockets: objects made by a file-source stand-in go
// through chunkifiers and the network renderer on two channels; the client's network source,
// the decompress filters its rules choose and the viewer renderer give them back.
#include <gtest/gtest.h>

#include "tessal/channels/tests/wire_test_util.h"
#include "tessal/codecs/tests/codec_test_util.h"
#include "tessal/filters/tests/wire_pipeline.h"
#include "tessal/server/tessal_config.h"

using namespace wirepipe;
using wiretest::WaitFor;

namespace {

// Repeatable pseudo-random bytes. The multiplier is odd, so different seeds give different
// starting states and mixed-up payloads show. The top byte is used because the low bits of this
// generator repeat in short cycles.
std::vector<std::uint8_t> Pattern(std::size_t n, std::uint32_t seed) {
  std::vector<std::uint8_t> v(n);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return v;
}

// Describes a payload of any length as a one-row, 8-bit, one-sample image, so width * height *
// samples equals the byte count.
tsl::SMediaType RawType(std::size_t bytes) {
  tsl::SMediaType mt;
  mt.kind = 6;
  mt.width = static_cast<std::int32_t>(bytes);
  mt.height = 1;
  mt.bits = 8;
  mt.samples = 1;
  return mt;
}

// Both forms of the wire: socket channels, or HTTP through the front end of platform/net.
class WirePipelineTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { Conf::Application.m_bUseHttpClientChannel.store(GetParam()); }
  // Runs after a failed ASSERT as well, so the process-wide switch does not leak into the next
  // test.
  void TearDown() override { Conf::Application.m_bUseHttpClientChannel.store(false); }
};

TEST_P(WirePipelineTest, ThousandsOfObjectsArriveIntactOverTwoChannels) {
  Server server(65536, GetParam());
  std::vector<SObject> objects;
  for (int i = 0; i < 2000; ++i) {
    // Every tenth object has 100000 to 249999 bytes, the others 1 to 20000. For i = 10 it is
    // 100000 + 79190 = 179190.
    const std::size_t size = i % 10 == 0 ? 100000 + (i * 7919) % 150000 : 1 + (i * 104729) % 20000;
    objects.push_back({{i + 1, i % 3}, RawType(size), Pattern(size, static_cast<std::uint32_t>(i))});
  }
  Client client;
  ASSERT_EQ(client.Connect(server.port, L"first", 7), S_OK);
  ASSERT_EQ(client.Connect(server.port, L"second", 7), S_OK);
  // Both requests must have reached the server before objects are added, so that both channels are
  // there from the first object on.
  ASSERT_TRUE(WaitFor([&] { return server.requests.load() == 2; }));
  for (const auto& o : objects) ASSERT_TRUE(server.AddObject(o));
  ASSERT_TRUE(WaitFor([&] { return client.recorder->CompleteCount() == objects.size(); }, 240000))
      << client.recorder->CompleteCount() << " of " << objects.size() << ", "
      << server.shared.writes.load() << " writes";
  std::size_t intact = 0;
  // operator[] gives an empty payload for an id that did not arrive. Sizes start at 1, so a
  // missing object cannot count as intact.
  for (const auto& o : objects) intact += client.recorder->objects[o.id] == o.payload;
  EXPECT_EQ(intact, objects.size());
  EXPECT_EQ(server.shared.moves.load(), 0);
  std::uint32_t chunks = 0;
  for (auto* c : server.chunkifiers) chunks += c->ChunksDelivered();
  // There are 200 large objects; two chunks for each would make just 400, so the bound asks for
  // more than that.
  EXPECT_GT(chunks, 400u);  // the large objects were cut
  EXPECT_EQ(server.renderer->ChannelCount(), 2u);
}

#ifdef ZOR_TESSAL_STREAM
// The client in a process of its own: the tessal-stream tool reads the server's graph over
// loopback and writes every finished image to a file.
TEST_P(WirePipelineTest, TwoProcessesOverLoopback) {
  Server server(65536, GetParam());
  const auto dir = std::filesystem::path(plat::TempDir()) /
                   ("zor-wire-2p-" + std::to_string(::getpid()));
  // The socket and HTTP runs can share a process id and so a directory; files left by one must not
  // pass for output of the other.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  plat::Process client;
  plat::ProcessStart start;
  start.program = ZOR_TESSAL_STREAM;
  // The tool's last ten arguments are in the order AddHost takes them, from host and port to
  // session, graph number and cookie. The count of 300 must equal the number of objects added
  // below, as the test then waits for the tool to exit by itself.
  start.args = {L"--count", L"300", L"--idle", L"30000", L"--out", dir.wstring(), L"127.0.0.1",
                std::to_wstring(server.port), L"0", L"", L"0", L"0", L"two", L"5", L"", L""};
  if (GetParam()) start.args.insert(start.args.begin(), L"--http");
  ASSERT_EQ(client.Start(start), static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_TRUE(WaitFor([&] { return server.requests.load() == 1; }));
  std::vector<SObject> objects;
  for (int i = 0; i < 300; ++i) {
    const std::size_t size = i % 7 == 0 ? 70000 + i * 977 : 10 + i * 31;
    objects.push_back({{i + 1, 0}, RawType(size), Pattern(size, static_cast<std::uint32_t>(i) + 99)});
    ASSERT_TRUE(server.AddObject(objects.back()));
  }
  ASSERT_EQ(client.Wait(120000), static_cast<DWORD>(WAIT_OBJECT_0));
  // Starts as a failure, so an exit code that could not be read does not pass for 0.
  DWORD code = 1;
  client.GetExitCode(&code);
  EXPECT_EQ(code, 0u);
  std::size_t intact = 0;
  for (const auto& o : objects) {
    // The tool names a file after both parts of the identity, so object (1, 0) is read from
    // 1_0.raw.
    const std::string bytes = wiretest::ReadAll(
        dir / (std::to_string(o.id.first) + "_" + std::to_string(o.id.second) + ".raw"));
    intact += bytes == std::string(o.payload.begin(), o.payload.end());
  }
  EXPECT_EQ(intact, objects.size());
  std::filesystem::remove_all(dir);
}
#endif

INSTANTIATE_TEST_SUITE_P(Wire, WirePipelineTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Http" : "Socket"; });

// kind goes into the media type, from which the client picks its decoder. tolerance is the largest
// difference allowed in one sample: 0 for the lossless codecs, 2 for lossy JPEG, where two correct
// decoders may round differently.
struct Codec {
  const char* name;
  const char* encode;  // the DCMTK command that makes the encoded file
  const char* decode;  // the DCMTK command that gives the reference pixels
  std::uint32_t kind;
  codectest::Geometry g;
  int tolerance;
};

class WireCodecTest : public ::testing::TestWithParam<std::tuple<Codec, bool>> {
 protected:
  void TearDown() override { Conf::Application.m_bUseHttpClientChannel.store(false); }
};

TEST_P(WireCodecTest, EncodedObjectsDecodeToTheirOriginals) {
  const Codec& c = std::get<0>(GetParam());
  const bool http = std::get<1>(GetParam());
  // Process id, codec name and transport are all in the path, so cases running side by side do not
  // overwrite each other's files.
  const auto dir = std::filesystem::path(plat::TempDir()) /
                   ("zor-wire-codec-" + std::to_string(::getpid()) + "-" + c.name +
                    (http ? "-http" : ""));
  std::filesystem::create_directories(dir);
  const codectest::Bytes pixels = c.g.bitsAllocated > 8
                                      ? codectest::CtImage(c.g.rows, c.g.columns, c.g.bitsStored,
                                                           c.g.isSigned, 11)
                                      : codectest::Image8(c.g.rows, c.g.columns, c.g.samples, 11);
  ASSERT_TRUE(codectest::WriteDicom((dir / "raw.dcm").string(), c.g, pixels));
  ASSERT_EQ(codectest::Run(std::string(c.encode) + " " + (dir / "raw.dcm").string() + " " +
                           (dir / "enc.dcm").string()),
            0);
  // The reference is DCMTK's own decoding of the encoded file, not the original pixels. What lossy
  // coding discards is therefore missing on both sides, and the comparison measures the decoder
  // alone.
  ASSERT_EQ(codectest::Run(std::string(c.decode) + " " + (dir / "enc.dcm").string() + " " +
                           (dir / "ref.dcm").string()),
            0);
  const codectest::Bytes stream = codectest::ReadEncapsulated((dir / "enc.dcm").string());
  const codectest::Bytes reference = codectest::ReadPixels((dir / "ref.dcm").string());
  // Stream and reference are in memory by now, so the files can go before the first ASSERT on
  // their contents.
  std::filesystem::remove_all(dir);
  ASSERT_FALSE(stream.empty());

  Conf::Application.m_bUseHttpClientChannel.store(http);
  Server server(1 << 20, http);
  Client client;
  ASSERT_EQ(client.Connect(server.port, L"codec", 3), S_OK);
  ASSERT_TRUE(WaitFor([&] { return server.requests.load() == 1; }));
  tsl::SMediaType mt = codectest::Media(c.g);
  mt.kind = c.kind;
  // Takes the allocated width, not the stored one: Rle16 holds 12-bit values in 16 bits, and the
  // decoded size must match the reference at two bytes a sample.
  mt.bits = static_cast<std::uint8_t>(c.g.bitsAllocated);
  SObject o{{42, 0}, mt, stream};
  ASSERT_TRUE(server.AddObject(o));
  ASSERT_TRUE(WaitFor([&] { return client.recorder->CompleteCount() == 1; }, 60000));
  const auto& decoded = client.recorder->objects[o.id];
  ASSERT_EQ(decoded.size(), reference.size());
  EXPECT_LE(codectest::MaxDifference(codectest::Bytes(decoded.begin(), decoded.end()), reference,
                                     c.g.bitsAllocated > 8),
            c.tolerance);
}

// Six codecs over two transports make twelve tests; the transport suffix keeps their names apart,
// as in Rle16Http and Rle16Socket.
INSTANTIATE_TEST_SUITE_P(
    Codecs, WireCodecTest,
    ::testing::Combine(::testing::Values(
        Codec{"RleGrey", "dcmcrle", "dcmdrle", 1, {120, 97, 8, 8, 1, false}, 0},
        Codec{"RleRgb", "dcmcrle", "dcmdrle", 1, {64, 50, 8, 8, 3, false}, 0},
        Codec{"Rle16", "dcmcrle", "dcmdrle", 1, {80, 60, 16, 12, 1, false}, 0},
        Codec{"Baseline", "dcmcjpeg +eb", "dcmdjpeg", 13, {128, 96, 8, 8, 1, false}, 2},
        Codec{"Extended12", "dcmcjpeg +ee", "dcmdjpeg", 14, {100, 120, 16, 12, 1, false}, 2},
        Codec{"Lossless", "dcmcjpeg +e1", "dcmdjpeg", 15, {90, 70, 16, 16, 1, false}, 0}),
                       ::testing::Values(false, true)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "Http" : "Socket");
    });

}  // namespace
