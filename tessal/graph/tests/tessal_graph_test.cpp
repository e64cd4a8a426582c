// A server graph in GBN mode with the real pipeline rules over a study made at test time with
// DCMTK, resolved through a scripted resolver, ending in the network renderer on a recording
// channel.
#include "tessal/graph/tessal_graph.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/base/clock.h"
#include "tessal/channels/network_channel.h"
#include "tessal/dicomparser/parser_component.h"
#include "tessal/engine/pipeline_rules.h"
#include "tessal/engine/sample_allocator.h"
#include "tessal/filters/network_source.h"
#include "tessal/filters/renderers.h"
#include "tessal/filters/sample_header.h"
#include "tessal/server/tessal_config.h"
#include "tessal/server/tests/parsing_test_util.h"

using namespace tsl;
using parsing_test::Bytes;

namespace {

using Identity = std::pair<std::int32_t, std::int32_t>;

// Polls every 2 ms and answers false once the time is up. The condition is called without a lock
// held, and here it usually takes the channel's lock itself.
bool WaitFor(const std::function<bool()>& done, std::uint64_t ms = 30000) {
  const std::uint64_t until = plat::TickCount64() + ms;
  while (!done()) {
    if (plat::TickCount64() > until) return false;
    plat::Sleep(2);
  }
  return true;
}

// Rebuilds every object written to it; keeps failure messages.
class RecordingChannel : public CZorUnknown, public IServerNetworkChannel {
 public:
  RecordingChannel() : CZorUnknown(L"RecordingChannel", nullptr) { NonDelegatingAddRef(); }
  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
    if (iid == IID_INetworkChannel || iid == IID_IServerNetworkChannel)
      return ZorGetInterface(static_cast<IServerNetworkChannel*>(this), out);
    return CZorUnknown::NonDelegatingQueryInterface(iid, out);
  }
  HRESULT Close() override { return S_OK; }
  HRESULT Abort() override { return 5023; }
  bool IsConnected() override { return true; }
  HRESULT ReadData(void*, std::uint32_t) override { return E_FAIL; }
  HRESULT SendData(const void* data, std::uint32_t length) override {
    // The length is checked before the header is read, because reading it takes a fixed number of
    // bytes.
    if (length < kSampleHeaderSize) return E_FAIL;
    const auto* b = static_cast<const std::uint8_t*>(data);
    const SSampleHeader h = SSampleHeader::Read(b);
    if (!h.FitsIn(length)) return E_FAIL;
    std::lock_guard<std::mutex> g(lock);
    // Objects are told apart by token and frame, so {12, 2} is frame 2 of the request with token
    // 12.
    const Identity id{h.first, h.second};
    ++writes[id];
    if (h.PacketType() == PKT_FAILURE) {
      std::uint32_t code = 0;
      // The code takes bytes 58 to 61 and the text begins at 62. The text is read up to its first
      // zero byte, so it has to be terminated.
      std::memcpy(&code, b + 58, 4);
      failures[id] = {code, std::string(reinterpret_cast<const char*>(b) + 62)};
      return S_OK;
    }
    // These packets are accepted but kept out of the object, so that it holds pixel or header data
    // alone.
    if (h.PacketType() == PKT_IDENTITY || h.PacketType() == PKT_FORMAT) return S_OK;
    auto& bytes = objects[id];
    // The object grows to the end of the packet: offset 100 with 50 bytes of payload needs 150.
    // The packets of an object can therefore come in any order.
    if (bytes.size() < h.offset + h.payloadLength) bytes.resize(h.offset + h.payloadLength);
    std::memcpy(bytes.data() + h.offset, b + h.headerSize, h.payloadLength);
    // Counts last packets and not just whether one came, so an object that is sent twice shows up
    // as 2.
    if (h.flags & FLAG_LAST) ++complete[id];
    return S_OK;
  }
  HRESULT ReadHeader() override { return S_OK; }
  HRESULT GetHeaders(IString**, wchar_t*) override { return S_FALSE; }
  HRESULT GetCookies(IString**, wchar_t*) override { return S_FALSE; }
  HRESULT ClearHeaders() override { return S_OK; }
  HRESULT SetHeader(const wchar_t*, const wchar_t*) override { return S_OK; }
  HRESULT GetHeader(const wchar_t*, wchar_t*, DWORD*) override { return S_FALSE; }
  HRESULT SetCookie(const wchar_t*, const wchar_t*) override { return S_OK; }
  HRESULT GetCookie(const wchar_t*, wchar_t*, DWORD*) override { return S_FALSE; }
  HRESULT GetVerb(wchar_t*, DWORD*) override { return E_FAIL; }
  HRESULT SendResponseHeader() override { return S_OK; }

  int Complete(const Identity& id) {
    std::lock_guard<std::mutex> g(lock);
    // Looks the entry up without creating it. Polling for an object that has not come must not
    // change the number of entries, which one test checks.
    const auto it = complete.find(id);
    return it == complete.end() ? 0 : it->second;
  }
  bool Failed(const Identity& id) {
    std::lock_guard<std::mutex> g(lock);
    return failures.count(id) != 0;
  }
  // Guards the maps against the threads that deliver packets. A test that reads the maps directly
  // holds it, but must not hold it while calling Complete, Failed or WaitFor on them, since the
  // mutex is not recursive.
  std::mutex lock;
  std::map<Identity, Bytes> objects;
  std::map<Identity, int> complete, writes;
  std::map<Identity, std::pair<std::uint32_t, std::string>> failures;
};

// Reports the scripted paths synchronously, as the archive resolvers do.
class ScriptedResolver : public CZorUnknown, public IResolver {
 public:
  ScriptedResolver() : CZorUnknown(L"ScriptedResolver", nullptr) { NonDelegatingAddRef(); }
  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IResolver) return ZorGetInterface(static_cast<IResolver*>(this), out);
    return CZorUnknown::NonDelegatingQueryInterface(iid, out);
  }
  HRESULT Connect(const wchar_t*, const wchar_t*, const wchar_t*, const wchar_t*, bool) override {
    return S_OK;
  }
  HRESULT Resolve(IResolverCallback* callback, const wchar_t* study) override {
    ++resolves;
    // Holds the resolve open, so that requests can be made while it runs. The count above is
    // raised first and so shows a resolve that has begun.
    if (delayMs) plat::Sleep(delayMs);
    // The callbacks run on the thread that called Resolve, and all are made before it returns. The
    // list is read without a lock, so tests fill it before the resolve starts.
    for (const auto& [sop, path] : paths) callback->OnResolvedPath(study, sop.c_str(), path.c_str(), L"", 1);
    return paths.empty() ? S_FALSE : S_OK;
  }
  HRESULT GetStatus() override { return S_OK; }
  HRESULT IsConnected() override { return S_OK; }
  HRESULT SetShareManager(INetworkShareManager*) override { return S_OK; }
  std::vector<std::pair<std::wstring, std::wstring>> paths;
  // Raised on the resolving thread and read by the test, hence atomic.
  std::atomic<int> resolves{0};
  unsigned delayMs = 0;
};

class Cache : public CZorUnknown, public IResolverCache {
 public:
  explicit Cache(ScriptedResolver* r) : CZorUnknown(L"Cache", nullptr), resolver(r) {
    NonDelegatingAddRef();
  }
  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT GetResolver(const wchar_t*, const wchar_t*, IUnknown** out) override {
    // The caller gets a reference of its own, on top of the one the fixture holds and releases in
    // TearDown.
    resolver->NonDelegatingAddRef();
    *out = static_cast<IResolver*>(resolver);
    return S_OK;
  }
  HRESULT SetResolverClsid(const GUID*) override { return S_OK; }
  HRESULT DoResolver(const wchar_t*, const wchar_t*, const wchar_t*, const wchar_t*, std::int32_t,
                     std::int32_t, bool) override {
    return S_OK;
  }
  HRESULT ReleaseResolver(IUnknown*) override { return S_OK; }
  HRESULT SetCallback(IResolverCallback*) override { return S_OK; }
  HRESULT SetShareManager(INetworkShareManager*) override { return S_OK; }
  ScriptedResolver* resolver;
};

class TessalGraphTest : public parsing_test::ParsingFixture {
 protected:
  void SetUp() override {
    ParsingFixture::SetUp();
    // The classes are registered before the graph is made, so that it can create its filters,
    // rules and parser from them.
    TslRegisterFilterClasses();
    TslRegisterPipelineRulesClass();
    TslRegisterGraphClasses();
    RegisterObjectParserClasses();  // the host's DICOM parser component
    graph = new CTessalGraph;
    graph->NonDelegatingAddRef();
    rules = new CPipelineRules;
    rules->NonDelegatingAddRef();
    allocator = new CMediaSampleAllocator;
    allocator->NonDelegatingAddRef();
    allocator->Initialize(L"", 1 << 20, 0, nullptr, std::uint64_t{4} << 30, 1);
    graph->SetRules(rules);
    graph->SetAllocator(allocator);
    // All parameters are zero apart from the mode in the first byte.
    std::uint8_t block[kGraphParametersSize] = {};
    block[0] = 6;  // GBN
    graph->SetGraphParameters(block);
    IBaseFilter* r = nullptr;
    ASSERT_EQ(graph->GetRenderer(&r), S_OK);
    auto* face = Query<INetworkRenderer>(r, IID_INetworkRenderer);
    ASSERT_NE(face, nullptr);
    // The channel is attached before any request is made, so no packet is missed. The two
    // references used to reach the renderer are released right after.
    face->AddNetworkChannel(channel);
    face->Release();
    r->Release();
  }
  void TearDown() override {
    // The graph is reset and let go before the objects it works with, so that its work does not
    // meet a released resolver or channel.
    graph->Reset();
    graph->NonDelegatingRelease();
    rules->NonDelegatingRelease();
    allocator->NonDelegatingRelease();
    cache->NonDelegatingRelease();
    resolver->NonDelegatingRelease();
    channel->NonDelegatingRelease();
    ParsingFixture::TearDown();
  }
  // A native object's pixel bytes.
  Bytes Pixels(const std::string& path) {
    const auto elements = parsing_test::Locate(path);
    // Tag (7FE0,0010) is the DICOM Pixel Data element. An object without it makes the lookup
    // throw, which fails the test.
    const auto& p = elements.at(0x7FE00010);
    return parsing_test::Slice(Contents(path), p.valueOffset, p.length);
  }
  ITessalBllGraph* Bll() { return static_cast<ITessalBllGraph*>(graph); }

  CTessalGraph* graph = nullptr;
  CPipelineRules* rules = nullptr;
  CMediaSampleAllocator* allocator = nullptr;
  RecordingChannel* channel = new RecordingChannel;
  ScriptedResolver* resolver = new ScriptedResolver;
  // Members are initialized in the order they are declared, so this one has to stay below the
  // resolver it is given.
  Cache* cache = new Cache(resolver);
};

const wchar_t kStudy[] = L"1.2.3.4.5";

TEST_F(TessalGraphTest, NativeObjectsAreResolvedParsedAndRenderedForTheirTokens) {
  const std::string single = MakeDicom("single", parsing_test::ImageDump(32, 24, 1, ""));
  const std::string multi = MakeDicom("multi", parsing_test::ImageDump(16, 20, 3, ""));
  ASSERT_FALSE(single.empty());
  ASSERT_FALSE(multi.empty());
  resolver->paths = {{L"1.1", plat::Utf8ToWide(single)}, {L"1.2", plat::Utf8ToWide(multi)}};
  // Long enough for the request that follows RenderStudyAsync to arrive while the resolve is still
  // running.
  resolver->delayMs = 100;
  // Before the resolve, during it and after it.
  EXPECT_EQ(Bll()->RenderObject(kStudy, L"1.1", 11, 0, 0, EOT_IMAGE, nullptr), S_OK);
  ASSERT_EQ(Bll()->RenderStudyAsync(cache, L"node", L"arch", kStudy), S_OK);
  EXPECT_EQ(Bll()->RenderObject(kStudy, L"1.2", 12, 0, 0, EOT_IMAGE, nullptr), S_OK);
  ASSERT_TRUE(WaitFor([&] { return channel->Complete({11, 0}) == 1; }));
  // Frames 2 and 1 are asked for in reverse and later than frame 0, so delivery follows the
  // requests and not the order in the file.
  EXPECT_EQ(Bll()->RenderObject(kStudy, L"1.2", 12, 2, 0, EOT_IMAGE, nullptr), S_OK);
  EXPECT_EQ(Bll()->RenderObject(kStudy, L"1.2", 12, 1, 0, EOT_IMAGE, nullptr), S_OK);
  ASSERT_TRUE(WaitFor([&] {
    return channel->Complete({12, 0}) && channel->Complete({12, 1}) && channel->Complete({12, 2});
  })) << channel->Complete({12, 0}) << channel->Complete({12, 1}) << channel->Complete({12, 2});
  // Leaves time for a second delivery to arrive before the counts are compared with 1.
  plat::Sleep(100);
  std::lock_guard<std::mutex> g(channel->lock);
  EXPECT_EQ(channel->objects[Identity(11, 0)], Pixels(single));
  const Bytes all = Pixels(multi);
  // The three frames are equal in size, so frame j is the slice that starts at j times a third of
  // the pixel data.
  const std::size_t frame = all.size() / 3;
  for (int j = 0; j < 3; ++j) {
    EXPECT_EQ(channel->objects[Identity(12, j)],
              parsing_test::Slice(all, static_cast<std::uint64_t>(j) * frame, frame))
        << j;
    EXPECT_EQ(channel->complete[Identity(12, j)], 1) << j;  // delivered once
  }
  // All requests, early and late, are served by one resolve of the study.
  EXPECT_EQ(resolver->resolves.load(), 1);
}

// Header objects asked for the whole object (frame -1), as the viewer's header batch asks:
// before the resolve, while the parse an image request started runs, and after it. Headers
// go out as frame 0 of their token.
TEST_F(TessalGraphTest, WholeObjectHeaderRequestsAreAnsweredOnce) {
  const std::string a = MakeDicom("header_a", parsing_test::ImageDump(32, 24, 1, ""));
  const std::string b = MakeDicom("header_b", parsing_test::ImageDump(16, 20, 3, ""));
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  auto headerOf = [this](const std::string& path) {
    // The expected header is the file up to the Pixel Data element. With explicit VR the element
    // begins 12 bytes before its value: 4 for the tag, 2 for the VR, 2 reserved and 4 for the
    // length.
    const Bytes all = Contents(path);
    return Bytes(all.begin(), all.begin() + static_cast<long>(parsing_test::Locate(path).at(0x7FE00010).valueOffset - 12));
  };
  resolver->paths = {{L"2.1", plat::Utf8ToWide(a)}, {L"2.2", plat::Utf8ToWide(b)}};
  resolver->delayMs = 100;
  // For this object the header is the first thing asked for, so its parse has to start without an
  // image request.
  EXPECT_EQ(Bll()->RenderObject(kStudy, L"2.1", 41, -1, 0, EOT_DICOM_HEADER, nullptr), S_OK);
  // Here an image request comes first, and the header request with token 43 below has to join the
  // work that this one sets off.
  EXPECT_EQ(Bll()->RenderObject(kStudy, L"2.2", 42, 0, 0, EOT_IMAGE, nullptr), S_OK);
  ASSERT_EQ(Bll()->RenderStudyAsync(cache, L"node", L"arch", kStudy), S_OK);
  EXPECT_EQ(Bll()->RenderObject(kStudy, L"2.2", 43, -1, 0, EOT_DICOM_HEADER, nullptr), S_OK);
  ASSERT_TRUE(WaitFor([&] { return channel->Complete({41, 0}) && channel->Complete({43, 0}); }))
      << channel->Complete({41, 0}) << channel->Complete({43, 0});
  // Waits for the image as well, so that the next two requests meet objects that have been dealt
  // with.
  ASSERT_TRUE(WaitFor([&] { return channel->Complete({42, 0}) == 1; }));
  // Once the parse has ended the stored description answers at once.
  EXPECT_EQ(Bll()->RenderObject(kStudy, L"2.1", 44, -1, 0, EOT_DICOM_HEADER, nullptr), S_OK);
  EXPECT_EQ(Bll()->RenderObject(kStudy, L"2.2", 45, -1, 0, EOT_DICOM_HEADER, nullptr), S_OK);
  ASSERT_TRUE(WaitFor([&] { return channel->Complete({44, 0}) && channel->Complete({45, 0}); }));
  plat::Sleep(100);
  std::lock_guard<std::mutex> g(channel->lock);
  // Tokens 41 and 44 ask for the first file, 43 and 45 for the second. The early and the late
  // answer to the same question must have the same bytes.
  for (const auto& [token, path] : std::map<std::int32_t, std::string>{{41, a}, {43, b}, {44, a}, {45, b}}) {
    EXPECT_EQ(channel->objects[Identity(token, 0)], headerOf(path)) << token;
    EXPECT_EQ(channel->complete[Identity(token, 0)], 1) << token;  // answered once
    EXPECT_EQ(channel->failures.count(Identity(token, 0)), 0u) << token;
  }
}

TEST_F(TessalGraphTest, AnUnknownInstanceFailsAtOnceWithStudyAndInstance) {
  const std::string single = MakeDicom("single", parsing_test::ImageDump(8, 8, 1, ""));
  resolver->paths = {{L"1.1", plat::Utf8ToWide(single)}};
  // Accepted, because before the resolve nobody can tell that the instance is missing. The failure
  // comes when the resolve ends without it.
  EXPECT_EQ(Bll()->RenderObject(kStudy, L"9.9", 21, 0, 0, EOT_IMAGE, nullptr), S_OK);
  ASSERT_EQ(Bll()->RenderStudyAsync(cache, L"node", L"arch", kStudy), S_OK);
  ASSERT_TRUE(WaitFor([&] { return channel->Failed({21, 0}); }));
  // After the resolve: at once.
  EXPECT_EQ(Bll()->RenderObject(kStudy, L"9.8", 22, 0, 0, EOT_IMAGE, nullptr), S_OK);
  ASSERT_TRUE(WaitFor([&] { return channel->Failed({22, 0}); }));
  std::lock_guard<std::mutex> g(channel->lock);
  for (const Identity& id : {Identity{21, 0}, Identity{22, 0}}) {
    // An instance that was not found has a code of its own, one above the 0x1009199C that the next
    // test expects for an object that cannot be parsed.
    EXPECT_EQ(channel->failures[id].first, 0x1009199Du);
    EXPECT_NE(channel->failures[id].second.find("Study: 1.2.3.4.5"), std::string::npos);
  }
  EXPECT_NE(channel->failures[Identity(22, 0)].second.find("Instance: 9.8"), std::string::npos);
}

TEST_F(TessalGraphTest, AFailedParseFailsEveryWaitingRequest) {
  const std::string bad = (dir_ / "not-dicom.dcm").string();
  // The file exists and resolves like any other; the failure comes from its contents, 300 equal
  // letters.
  Write("not-dicom.dcm", std::string(300, 'x'));
  resolver->paths = {{L"1.7", plat::Utf8ToWide(bad)}};
  // Two tokens wait for the same object, and one failed parse has to answer both.
  EXPECT_EQ(Bll()->RenderObject(kStudy, L"1.7", 31, 0, 0, EOT_IMAGE, nullptr), S_OK);
  EXPECT_EQ(Bll()->RenderObject(kStudy, L"1.7", 32, 0, 0, EOT_IMAGE, nullptr), S_OK);
  ASSERT_EQ(Bll()->RenderStudyAsync(cache, L"node", L"arch", kStudy), S_OK);
  ASSERT_TRUE(WaitFor([&] { return channel->Failed({31, 0}) && channel->Failed({32, 0}); }));
  // Later requests for the object fail at once as well.
  EXPECT_EQ(Bll()->RenderObject(kStudy, L"1.7", 33, 0, 0, EOT_IMAGE, nullptr), S_OK);
  ASSERT_TRUE(WaitFor([&] { return channel->Failed({33, 0}); }));
  std::lock_guard<std::mutex> g(channel->lock);
  EXPECT_EQ(channel->failures[Identity(33, 0)].first, 0x1009199Cu);
}

TEST_F(TessalGraphTest, ArgumentsAndRepeatedResolves) {
  EXPECT_EQ(Bll()->RenderObject(L"", L"1", 1, 0, 0, EOT_IMAGE, nullptr), ERROR_INVALID_PARAMETER);
  // EOT_COUNT is the bound of the object types and not a type to ask for.
  EXPECT_EQ(Bll()->RenderObject(kStudy, L"1", 1, 0, 0, EOT_COUNT, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Bll()->RenderStudyAsync(nullptr, L"n", L"a", kStudy), E_POINTER);
  EXPECT_EQ(Bll()->RenderStudyAsync(cache, L"", L"a", kStudy), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Bll()->Reserved(1, L"x"), S_FALSE);
  EXPECT_EQ(Bll()->Reserved(0, L"x"), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Bll()->ResolveStudy(resolver, kStudy), S_FALSE);  // no paths: nothing resolved
  EXPECT_EQ(Bll()->ResolveStudy(resolver, kStudy), S_FALSE);  // already resolved
  // Both calls answered S_FALSE for different reasons. The count shows that the second one did not
  // reach the resolver.
  EXPECT_EQ(resolver->resolves.load(), 1);
  EXPECT_EQ(Bll()->RenderObject(kStudy, L"1", 5, 0, 0, EOT_IMAGE, nullptr), S_OK);
  // The same token and frame are already known, so the call adds nothing and says so with S_FALSE.
  EXPECT_EQ(Bll()->RenderObject(kStudy, L"1", 5, 0, 0, EOT_IMAGE, nullptr), S_FALSE);  // registered
  EXPECT_EQ(graph->RenderByToken(nullptr, 1, 0, 1, SMediaType(), EOT_IMAGE, nullptr), E_POINTER);
}

}  // namespace

namespace {

// Adds up deliveries and not objects: three objects with one of them sent twice give 4. Takes the
// channel's lock, so the caller must not hold it.
int TotalComplete(RecordingChannel* c) {
  std::lock_guard<std::mutex> g(c->lock);
  int n = 0;
  for (const auto& [id, count] : c->complete) n += count;
  return n;
}

TEST_F(TessalGraphTest, EncapsulatedFramesComeOutWhole) {
  // In dcmcjpeg, +fs 1 limits fragments to 1 kB and -ot leaves the offset table empty. Frames can
  // then span several fragments, and their borders have to be found without a table.
  const std::string jpeg = MakeDicom("jpeg", parsing_test::ImageDump(64, 48, 3, ""),
                                     {"dcmcjpeg +e1 +fs 1 -ot"});
  const std::string rle = MakeDicom("rle", parsing_test::ImageDump(40, 30, 1, ""), {"dcmcrle"});
  ASSERT_FALSE(jpeg.empty());
  ASSERT_FALSE(rle.empty());
  resolver->paths = {{L"2.1", plat::Utf8ToWide(jpeg)}, {L"2.2", plat::Utf8ToWide(rle)}};
  for (int j = 0; j < 3; ++j)
    EXPECT_EQ(Bll()->RenderObject(kStudy, L"2.1", 41, j, 0, EOT_IMAGE, nullptr), S_OK);
  EXPECT_EQ(Bll()->RenderObject(kStudy, L"2.2", 42, 0, 0, EOT_IMAGE, nullptr), S_OK);
  ASSERT_EQ(Bll()->RenderStudyAsync(cache, L"node", L"arch", kStudy), S_OK);
  // Three JPEG frames and one RLE frame make four deliveries.
  ASSERT_TRUE(WaitFor([&] { return TotalComplete(channel) == 4; })) << TotalComplete(channel);
  const auto located = parsing_test::Locate(jpeg).at(0x7FE00010);
  const Bytes file = Contents(jpeg);
  Bytes fragments;  // every fragment's data (the reader lists no offset table item)
  for (std::size_t i = 0; i < located.fragments.size(); ++i) {
    const Bytes f = parsing_test::Slice(file, located.fragments[i], located.fragmentLengths[i]);
    fragments.insert(fragments.end(), f.begin(), f.end());
  }
  std::lock_guard<std::mutex> g(channel->lock);
  Bytes joined;
  for (int j = 0; j < 3; ++j) {
    Bytes f = channel->objects[Identity(41, j)];
    // The frame is added before the zeros are stripped below, because the comparison with the
    // fragments includes their pad bytes.
    joined.insert(joined.end(), f.begin(), f.end());
    while (f.size() > 2 && f.back() == 0) f.pop_back();
    // Frames must open with the JPEG start marker FF D8 and, pads aside, close with the end marker
    // FF D9. A frame cut at a wrong fragment would miss one of them.
    ASSERT_GT(f.size(), 4u);
    EXPECT_EQ(f[0], 0xFF);
    EXPECT_EQ(f[1], 0xD8);
    EXPECT_EQ(f[f.size() - 1], 0xD9) << j;
  }
  // Joined in frame order, the frames must give back every fragment byte, with none lost or
  // repeated at the borders.
  EXPECT_TRUE(joined == fragments);
  const auto rleLocated = parsing_test::Locate(rle).at(0x7FE00010);
  // One RLE frame is stored as one fragment, so the delivered object is compared with that
  // fragment directly.
  ASSERT_EQ(rleLocated.fragments.size(), 1u);
  const Bytes rleFragment =
      parsing_test::Slice(Contents(rle), rleLocated.fragments[0], rleLocated.fragmentLengths[0]);
  EXPECT_TRUE(channel->objects[Identity(42, 0)] == rleFragment);
}

TEST_F(TessalGraphTest, ManyClientThreadsDuringTheResolveLoseAndDoubleNothing) {
  std::vector<std::string> files;
  for (int i = 0; i < 6; ++i) {
    files.push_back(MakeDicom("obj" + std::to_string(i), parsing_test::ImageDump(16, 16, 1, "")));
    resolver->paths.emplace_back(L"3." + std::to_wstring(i), plat::Utf8ToWide(files.back()));
  }
  // The slowest threads wait 20 ms after each of their six requests and so take about 120 ms,
  // which normally lets them all ask while the resolve is still running.
  resolver->delayMs = 200;
  ASSERT_EQ(Bll()->RenderStudyAsync(cache, L"node", L"arch", kStudy), S_OK);
  constexpr int kThreads = 8;
  std::vector<std::thread> clients;
  // Eight threads with six requests each make 48 calls for 6 different token and frame pairs. The
  // thread number is captured by value because the loop goes on changing it.
  for (int t = 0; t < kThreads; ++t)
    clients.emplace_back([&, t] {
      for (int i = 0; i < 6; ++i) {
        // Every thread asks for the same token:frame pairs.
        Bll()->RenderObject(kStudy, (L"3." + std::to_wstring(i)).c_str(), 100 + i, 0, 0,
                            EOT_IMAGE, nullptr);
        plat::Sleep(static_cast<DWORD>(10 * (t % 3)));
      }
    });
  // Joined before anything is checked, since the threads use locals of this test by reference.
  for (auto& c : clients) c.join();
  ASSERT_TRUE(WaitFor([&] { return TotalComplete(channel) == 6; })) << TotalComplete(channel);
  // The wait above can end with the sixth delivery; a seventh needs time to show itself.
  plat::Sleep(300);
  std::lock_guard<std::mutex> g(channel->lock);
  // Six entries together with a count of 1 in each rules out one object sent twice in place of
  // another.
  EXPECT_EQ(channel->complete.size(), 6u);
  for (int i = 0; i < 6; ++i) {
    const Identity id(100 + i, 0);
    EXPECT_EQ(channel->complete[id], 1);  // neither lost nor doubled
    EXPECT_TRUE(channel->objects[id] == Pixels(files[static_cast<std::size_t>(i)]));
  }
  EXPECT_TRUE(channel->failures.empty());
}

TEST_F(TessalGraphTest, AResetDuringAResolveEndsTheRenderStudyThread) {
  const std::string single = MakeDicom("single", parsing_test::ImageDump(8, 8, 1, ""));
  resolver->paths = {{L"1.1", plat::Utf8ToWide(single)}};
  resolver->delayMs = 1500;
  ASSERT_EQ(Bll()->RenderStudyAsync(cache, L"node", L"arch", kStudy), S_OK);
  // Puts the reset inside the resolver's sleep of 1500 ms, with most of it still to come.
  plat::Sleep(100);
  const std::uint64_t t0 = plat::TickCount64();
  graph->Reset();
  // The limit is wide on purpose: the reset may have to wait for the rest of the sleep, but it
  // must not hang.
  EXPECT_LT(plat::TickCount64() - t0, 20000u);
  // Shows that the thread had really entered the resolver and that the reset did not make it
  // resolve again.
  EXPECT_EQ(resolver->resolves.load(), 1);
}

TEST_F(TessalGraphTest, ClientlessTestModeRendersEveryResolvedInstance) {
  const std::string a = MakeDicom("a", parsing_test::ImageDump(8, 8, 1, ""));
  const std::string b = MakeDicom("b", parsing_test::ImageDump(8, 12, 1, ""));
  resolver->paths = {{L"4.1", plat::Utf8ToWide(a)}, {L"4.2", plat::Utf8ToWide(b)}};
  // With this mode on, the graph is expected to make the requests itself: the test calls
  // RenderObject nowhere.
  Conf::Application.m_bClientlessTestMode = true;
  ASSERT_EQ(Bll()->RenderStudyAsync(cache, L"node", L"arch", kStudy), S_OK);
  // The result is kept so that the setting, which the whole process shares, is switched off before
  // the fatal check below can leave the test.
  const bool done = WaitFor([&] { return TotalComplete(channel) == 2; });
  Conf::Application.m_bClientlessTestMode = false;
  ASSERT_TRUE(done) << TotalComplete(channel);
  std::lock_guard<std::mutex> g(channel->lock);
  // The graph chooses the tokens, so the test cannot name them. It checks that there are two
  // different ones, each with frame 0.
  std::set<std::int32_t> tokens;
  for (const auto& [id, count] : channel->complete) {
    EXPECT_EQ(id.second, 0);
    tokens.insert(id.first);
  }
  EXPECT_EQ(tokens.size(), 2u);  // a new token per instance
}

}  // namespace
