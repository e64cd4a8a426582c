// The image-priority graph painted headless into a bitmap from a double adapter: the priority
// order, the texts of flags and kinds, the sampling of fractions, the chart clamping, the
// bands against a reference PNG and the grey frame without an adapter.
#include "viewer/printeditor/priority_graph.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/ui/gdi.h"
#include "viewer/model/tests/headless.h"
#include "viewer/scene/tests/render_check.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;

namespace {

// Drives the priority graph's sampling and drawing with in-memory doubles and checks the results
// as values and as pixels. FillThree puts collections into an Adapter, whose Index points the
// Cache at their images by the first number of the load position. SampleImageCollection and
// DrawPriorityGraph then read collections, priorities and cache state back through the adapter.
// Bitmap gives the drawing calls a memory surface whose pixels the tests read. Images must be in
// place before Index runs, because the cache keeps plain pointers into the collections' vectors.
SLoadPriority P(__int128 v) { return SLoadPriority::FromInt128(v); }

struct Image {
  SGraphLoadPosition position;
  __int128 priority = 0;
  std::uint64_t received = 0, total = 0;
  bool complete = false;
};

// Looks images up by the first number of the position alone, so those numbers must differ between
// collections; FillThree uses 100, 200 and 300 upwards.
class Cache : public IGraphCacheState {
 public:
  // Borrowed pointers into Collection::images. A vector that grows after Index may move its images
  // and leave these dangling.
  std::map<std::int32_t, const Image*> byFirst;
  bool GetAmounts(const SGraphLoadPosition& p, std::uint64_t* received, std::uint64_t* total) override {
    auto it = byFirst.find(p.first);
    // A total of 0 is answered as unknown with the outputs untouched, so image 7 of FillThree can
    // reach its expected fraction of 1 only through IsComplete.
    if (it == byFirst.end() || it->second->total == 0) return false;
    *received = it->second->received;
    *total = it->second->total;
    return true;
  }
  bool IsComplete(const SGraphLoadPosition& p, bool* complete) override {
    auto it = byFirst.find(p.first);
    if (it == byFirst.end()) return false;
    *complete = it->second->complete;
    return true;
  }
};

class Collection : public IGraphImageCollection, public IGraphCollectionPriorities {
 public:
  std::vector<Image> images;
  std::int32_t flags = 0, stream = 0, kind = 0;
  bool status = true;
  std::map<std::wstring, std::wstring> properties;
  int steps = 0;

  int GetImageCount() override { return static_cast<int>(images.size()); }
  // The caller provides room for count positions, and count must not exceed GetImageCount, as
  // neither is checked here.
  int GetLoadPositions(SGraphLoadPosition* positions, int count) override {
    for (int i = 0; i < count; ++i) positions[i] = images[static_cast<std::size_t>(i)].position;
    return count;
  }
  std::int32_t GetFlags() override { return flags; }
  std::int32_t GetStreamId() override { return stream; }
  std::int32_t GetKind() override { return kind; }
  bool GetStatus() override { return status; }
  std::shared_ptr<IGraphCollectionPriorities> GetPriorities() override {
    // Shares ownership with the collection while pointing at its priorities base, so a caller
    // holding only this face keeps the whole object alive.
    return std::shared_ptr<IGraphCollectionPriorities>(shared_from_this, this);
  }
  std::map<std::wstring, std::wstring> GetProperties() override { return properties; }
  SLoadPriority GetLoadPriority(int i) override { return P(images[static_cast<std::size_t>(i)].priority); }
  // Counts the calls, so a test can see that the sampler reports one step per image.
  void AfterImage(int) override { ++steps; }
  // A strong reference to the collection itself. This cycle keeps it alive until the Adapter's
  // destructor breaks it.
  std::shared_ptr<void> shared_from_this;
};

class Adapter : public IGraphViewerAdapter {
 public:
  std::vector<std::shared_ptr<Collection>> collections;
  std::shared_ptr<Cache> cache = std::make_shared<Cache>();
  std::int32_t mode = 7;

  std::shared_ptr<Collection> Add() {
    auto c = std::make_shared<Collection>();
    c->shared_from_this = c;  // an aliasing owner for the priority face
    collections.push_back(c);
    return c;
  }
  // Must run again after images are added or moved. Positions whose first number is 0 or less are
  // left out, and of two images with the same number the later one wins.
  void Index() {
    for (auto& c : collections)
      for (const Image& i : c->images)
        if (i.position.first > 0) cache->byFirst[i.position.first] = &i;
  }
  std::vector<std::shared_ptr<IGraphImageCollection>> GetCollections() override {
    return {collections.begin(), collections.end()};
  }
  std::int32_t GetPositionMode() override { return mode; }
  std::shared_ptr<IGraphCacheState> GetCacheState() override { return cache; }
  ~Adapter() override {
    // Breaks the ownership cycle, without which the collections would never be freed. The vector
    // still holds its own reference here, so no collection dies in the middle of the reset.
    for (auto& c : collections) c->shared_from_this.reset();
  }
};

// Three collections: active with eight images, a navigator with a negative priority and an
// invisible global stack whose status is false (it is the one sampled last).
void FillThree(Adapter& a) {
  // Image i gets priority 10 * (i % 4), giving 0, 10, 20, 30, 0, 10, 20, 30, and i of 7 received.
  // Each priority is thus shared by two images, which the grouping checks rely on.
  auto c0 = a.Add();
  c0->flags = EICS_ACTIVE | EICS_VISIBLE;
  c0->stream = 11;
  c0->kind = 0;
  c0->properties = {{L"series", L"2"}, {L"q", L"90"}};
  for (int i = 0; i < 8; ++i)
    c0->images.push_back({{100 + i, 0}, 10 * (i % 4), static_cast<std::uint64_t>(i), 7, false});
  c0->images[2].position = {-1, -1};  // no load position
  c0->images[7] = {{107, 0}, 30, 0, 0, true};  // complete without amounts
  auto c1 = a.Add();
  c1->flags = EICS_NAVIGATOR | EICS_FOR_CINE;
  c1->stream = 12;
  c1->kind = 1;
  // The priorities are -5, 5, 10, 15 and 20, and one of two is received for each image.
  for (int i = 0; i < 5; ++i) c1->images.push_back({{200 + i, 1}, i == 0 ? -5 : 5 * i, 1, 2, false});
  auto c2 = a.Add();
  c2->flags = 0;
  c2->stream = 13;
  c2->kind = 3;
  c2->status = false;
  for (int i = 0; i < 4; ++i) c2->images.push_back({{300 + i, 2}, 1000, 4, 4, false});
  // Comes last because the pointers it stores are good only once the image vectors have stopped
  // growing.
  a.Index();
}

class Bitmap {
 public:
  Bitmap(int width, int height) : w_(width), h_(height) {
    dc.CreateCompatibleDC(nullptr);
    bitmap_ = ui::CreateCompatibleBitmap(dc.GetSafeHdc(), width, height);
    // The previous bitmap is kept because GDI wants it selected back before the new one is
    // deleted, which the destructor does in that order.
    old_ = dc.SelectObject(bitmap_);
  }
  ~Bitmap() {
    dc.SelectObject(old_);
    ui::DeleteObject(bitmap_);
  }
  // Drops the top byte so that the value compares equal to a plain RGB colour.
  w::COLORREF At(int x, int y) { return ui::GetPixel(dc.GetSafeHdc(), x, y) & 0xFFFFFF; }
  scenetest::SPixels Pixels() {
    scenetest::SPixels p;
    p.width = w_;
    p.height = h_;
    for (int y = 0; y < h_; ++y)
      for (int x = 0; x < w_; ++x) {
        const w::COLORREF c = At(x, y);
        // A COLORREF holds red in its low byte, while the pixels here hold it in the high one, so
        // red and blue change places: 0x0000FF for pure red becomes 0xFF0000.
        p.px.push_back((c & 0xFF) << 16 | (c & 0xFF00) | ((c >> 16) & 0xFF));
      }
    return p;
  }
  ui::Dc dc;

 private:
  int w_, h_;
  w::HBITMAP bitmap_;
  w::HGDIOBJ old_;
};

std::string Scratch() {
  // The process id keeps test processes running at the same time out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("priority_graph_test." + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir.string();
}

class PriorityGraphTest : public ::testing::Test {
 protected:
  void SetUp() override { model_test::Headless(); }
  // The adapter is set globally, so it is cleared even when a test stops early at a failed
  // assertion; otherwise the next test would start with it.
  void TearDown() override { SetGraphViewerAdapter(nullptr); }
};

}  // namespace

TEST(LoadPriority, OrderTextAndWords) {
  const SLoadPriority big = P(static_cast<__int128>(1) << 100);
  // With 16-bit words counted from the most significant, bit 100 lies in word 1, which covers bits
  // 96 to 111, as 1 << 4 = 0x0010.
  EXPECT_EQ(big.words[1], 0x0010);
  EXPECT_EQ(big.ToInt128(), static_cast<__int128>(1) << 100);
  struct Case {
    __int128 a, b;
  };
  // The pairs cross zero, cross the 16-bit word border at 65536 and differ only in high words.
  // Comparing the words as unsigned throughout would put -1 above 0.
  const Case ordered[] = {{-2, -1}, {-1, 0}, {0, 1}, {1, 65536}, {65535, 65536},
                          {-(static_cast<__int128>(1) << 120), 5}, {3, static_cast<__int128>(1) << 100}};
  for (const Case& c : ordered) {
    // The label is cut to 64 bits, so the pair starting at -(1 << 120) would be reported as 0.
    EXPECT_TRUE(P(c.a) < P(c.b)) << static_cast<long long>(c.a);
    EXPECT_FALSE(P(c.b) < P(c.a)) << static_cast<long long>(c.a);
  }
  EXPECT_EQ(P(0).ToDecimal(), L"0");
  EXPECT_EQ(P(-1234567).ToDecimal(), L"-1234567");
  EXPECT_EQ(big.ToDecimal(), L"1267650600228229401496703205376");
  // Shifted as unsigned because the bit lands on the sign. This value has no positive counterpart
  // in 128 bits, so a conversion that simply negates would overflow.
  const __int128 lowest = static_cast<__int128>(static_cast<unsigned __int128>(1) << 127);
  EXPECT_EQ(P(lowest).ToDecimal(), L"-170141183460469231731687303715884105728");
}

TEST(PriorityGraphTexts, FlagsAndKinds) {
  // The names come out in a fixed order, whatever order the flags are combined in. Bit 64 has no
  // name: it is ignored beside known flags, and alone it counts as no flag.
  const std::pair<std::int32_t, std::wstring> flags[] = {
      {0, L"EICS_INVISIBLE"},
      {EICS_VISIBLE, L"EICS_VISIBLE"},
      {EICS_NAVIGATOR | EICS_ACTIVE | EICS_MAX_PRIORITY, L"EICS_NAVIGATOR|EICS_ACTIVE|EICS_MAX_PRIORITY"},
      {31 | 64, L"EICS_NAVIGATOR|EICS_VISIBLE|EICS_ACTIVE|EICS_FOR_CINE|EICS_MAX_PRIORITY"},
      {64, L"EICS_INVISIBLE"}};
  for (const auto& [f, text] : flags) EXPECT_EQ(CollectionFlagsText(f), text) << f;
  const std::pair<std::int32_t, std::wstring> kinds[] = {
      {0, L"Sequence"}, {1, L"Navigator"}, {2, L"Key Images"}, {3, L"Global Stack"}, {4, L""}, {-1, L""}};
  for (const auto& [k, name] : kinds) EXPECT_EQ(CollectionKindName(k), name) << k;
}

TEST(PriorityGraphSampling, SnapshotsGroupsAndFractions) {
  Adapter a;
  FillThree(a);
  a.mode = 6;
  // The cache still points at the removed images, but nothing looks them up, since their positions
  // went with them.
  a.collections[1]->images.clear();  // no images: no snapshot
  SPriorityGraphSamples samples;
  for (const auto& c : a.GetCollections()) SampleImageCollection(a, c, samples);
  ASSERT_EQ(samples.snapshots.size(), 2u);
  EXPECT_EQ(samples.lastSampled.get(), a.collections[2].get());
  const SCollectionSnapshot& s = *samples.snapshots[0];
  EXPECT_EQ(s.streamId, 11);
  EXPECT_EQ(s.mode, 6);
  EXPECT_EQ(s.properties.at(L"q"), L"90");
  EXPECT_EQ(a.collections[0]->steps, 8);
  // Image 0: received 0 of 7 and not complete; 1: 1/7; 2: no position; 7: complete.
  const float want[] = {0.0f, 1.0f / 7, 0.0f, 3.0f / 7, 4.0f / 7, 5.0f / 7, 6.0f / 7, 1.0f};
  for (int i = 0; i < 8; ++i) {
    EXPECT_FLOAT_EQ(s.loaded[static_cast<std::size_t>(i)], want[i]) << i;
    EXPECT_FLOAT_EQ(s.decompressed[static_cast<std::size_t>(i)], want[i]) << i;
    EXPECT_EQ(s.present[static_cast<std::size_t>(i)], i == 2 ? 0.0f : 1.0f) << i;
  }
  ASSERT_EQ(s.groups.size(), 4u);
  // An image without a position is still grouped by its priority, so image 2 stands beside image
  // 6.
  EXPECT_EQ(s.groups.at(P(20)), (std::vector<int>{2, 6}));
  // The combined map: the second snapshot's entries are 1 x 65536 + i.
  EXPECT_EQ(samples.combined.at(P(1000)), (std::vector<std::int32_t>{65536, 65537, 65538, 65539}));
  // Entries of the first snapshot are 0 x 65536 + i, so images 0 and 4 appear as plain indices.
  EXPECT_EQ(samples.combined.at(P(0)), (std::vector<std::int32_t>{0, 4}));

  // Without a cache state every image is absent with fraction 0.
  a.cache.reset();
  SPriorityGraphSamples bare;
  SampleImageCollection(a, a.collections[0], bare);
  ASSERT_EQ(bare.snapshots.size(), 1u);
  for (float f : bare.snapshots[0]->present) EXPECT_EQ(f, 0.0f);
  for (float f : bare.snapshots[0]->loaded) EXPECT_EQ(f, 0.0f);
}

TEST_F(PriorityGraphTest, ChartsClampToTheMaximum) {
  Bitmap b(40, 20);
  const ui::Rect all{0, 0, 40, 20};
  b.dc.FillSolidRect(&all, w::RGB(255, 255, 255));
  // Four bars of 10 pixels: 0.5, 2 (clamped to 1), 0, 1; no outline.
  DrawFractionChart(b.dc, 0, 0, 40, 20, 1.0f, {0.5f, 2.0f, 0.0f, 1.0f}, w::RGB(0, 0, 255), 1, 0);
  // A value of 0.5 fills 10 of the 20 rows from the bottom, rows 10 to 19, so row 11 is painted
  // and row 9 is not.
  EXPECT_EQ(b.At(5, 19), w::RGB(0, 0, 255));
  EXPECT_EQ(b.At(5, 11), w::RGB(0, 0, 255));
  EXPECT_EQ(b.At(5, 9), w::RGB(255, 255, 255)) << "half the height";
  EXPECT_EQ(b.At(15, 0), w::RGB(0, 0, 255)) << "clamped to the top";
  EXPECT_EQ(b.At(25, 19), w::RGB(255, 255, 255)) << "zero high";
  EXPECT_EQ(b.At(35, 0), w::RGB(0, 0, 255));
  // A maximum of 0 draws every value at 0.
  b.dc.FillSolidRect(&all, w::RGB(255, 255, 255));
  DrawCountChart(b.dc, 0, 0, 40, 20, 0, {3, 5}, w::RGB(255, 0, 0), 1, 0);
  EXPECT_EQ(b.At(10, 10), w::RGB(255, 255, 255));
  // Priorities above the maximum are drawn at it.
  b.dc.FillSolidRect(&all, w::RGB(255, 255, 255));
  // Two bars of 20 pixels: 50 of 100 reaches half the height, and 1 << 90, too wide for 64 bits,
  // must still clamp to the full height.
  DrawPriorityChart(b.dc, 0, 0, 40, 20, P(100), {P(50), P(static_cast<__int128>(1) << 90)},
                    w::RGB(0, 128, 0), 1, 1);
  EXPECT_EQ(b.At(10, 15), w::RGB(0, 128, 0));
  EXPECT_EQ(b.At(10, 5), w::RGB(255, 255, 255));
  EXPECT_EQ(b.At(30, 2), w::RGB(0, 128, 0));
  EXPECT_EQ(b.At(20, 10), 0u) << "the outline between the bars";
}

TEST_F(PriorityGraphTest, BandsOfThreeCollectionsMatchTheReference) {
  auto adapter = std::make_shared<Adapter>();
  FillThree(*adapter);
  Bitmap b(400, 320);
  SPriorityGraphOptions all{true, true, true, true};
  const ui::Rect client{0, 0, 400, 320};
  b.dc.FillSolidRect(&client, w::RGB(128, 128, 128));
  // The 316 rows are split among three collections and the combined band, so the bands start at
  // rows 2, 81, 160 and 239.
  DrawPriorityGraph(b.dc, {2, 2, 398, 318}, adapter.get(), all);
  // Four bands of 79: red frame (active), magenta (navigator), none (no flag); each within
  // grey, as the collection sampled last answers false to its status query.
  EXPECT_EQ(b.At(3, 10), w::RGB(255, 0, 0));
  EXPECT_EQ(b.At(6, 10), w::RGB(128, 128, 128));
  EXPECT_EQ(b.At(3, 90), w::RGB(255, 0, 255));
  EXPECT_EQ(b.At(3, 170), w::RGB(128, 128, 128));
  EXPECT_EQ(b.At(2, 240), w::RGB(255, 0, 0)) << "the combined band's frame";
  scenetest::ExpectMatchesReference(b.Pixels(), ZOR_TEST_DATA, "priority_graph.png", Scratch());
}

TEST_F(PriorityGraphTest, AnEmptyCollectionLeavesASurplusMagentaBand) {
  auto adapter = std::make_shared<Adapter>();
  FillThree(*adapter);
  adapter->collections[0]->images.clear();
  Bitmap b(200, 160);
  // The height is still divided by four, 40 rows each, although only two collections give a
  // snapshot. Row 100 therefore lies in band 2, for which no snapshot is left.
  DrawPriorityGraph(b.dc, {0, 0, 200, 160}, adapter.get(), {});
  EXPECT_EQ(b.At(2, 5), w::RGB(255, 0, 255)) << "the navigator now in band 0";
  EXPECT_EQ(b.At(50, 20), w::RGB(200, 200, 200)) << "its images all present";
  EXPECT_EQ(b.At(2, 45), w::RGB(128, 128, 128)) << "the global stack in band 1";
  EXPECT_EQ(b.At(100, 100), w::RGB(255, 0, 255)) << "the surplus band";
}

TEST_F(PriorityGraphTest, ControlWithoutAnAdapterShowsOnlyTheGreyFrame) {
  CPriorityGraph graph(nullptr);
  Bitmap b(60, 40);
  graph.Paint(b.dc, {0, 0, 60, 40});
  EXPECT_EQ(b.At(0, 0), 0u);
  EXPECT_EQ(b.At(59, 39), 0u);
  EXPECT_EQ(b.At(30, 20), w::RGB(128, 128, 128));
  // The adapter is taken at the next paint and kept.
  auto adapter = std::make_shared<Adapter>();
  FillThree(*adapter);
  // Set after the graph was built and painted once, so the next paint has to pick it up.
  SetGraphViewerAdapter(adapter);
  graph.Paint(b.dc, {0, 0, 60, 40});
  // Clearing the global reference first leaves the local pointer as one owner, so a count of 2 or
  // more shows that the graph holds another.
  SetGraphViewerAdapter(nullptr);
  EXPECT_EQ(b.At(30, 37), w::RGB(255, 0, 0)) << "the combined band";
  EXPECT_GE(adapter.use_count(), 2) << "held by the graph";
}
