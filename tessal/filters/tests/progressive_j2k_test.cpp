// The Xal levels and the chunk decompress filter: levels decoded by opj_decompress, the
// resume point, and a whole chain source -> Xal -> chunkifier -> chunk decompress.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

#include "tessal/channels/tests/wire_test_util.h"
#include "tessal/codecs/tests/j2k_test_util.h"
#include "tessal/filters/progressive_j2k.h"
#include "tessal/filters/tests/wire_pipeline.h"

using namespace tsl;
using filtertest::RecordingGraph;
using wirepipe::ObjectSource;
using wirepipe::SObject;
using wiretest::WaitFor;

namespace {

// Ends a chain under test: it keeps a byte copy of each sample it gets, header included, so a test
// can look at the data after the sample itself has gone back to its allocator. Samples can arrive
// while the test thread is polling, so got is only touched under lock.
class CapturePin : public CBaseInputPin {
 public:
  CapturePin() : CBaseInputPin(0xFFFFFFFFu, L"CapturePin", nullptr, nullptr) {}
  HRESULT GetFilter(IBaseFilter** filter) override {
    *filter = nullptr;
    return S_OK;
  }
  HRESULT ReceiveMultiple(IMediaSample** samples, std::int32_t count, std::int32_t* processed) override {
    for (std::int32_t i = 0; i < count; ++i) {
      CSampleAccess access(samples[i]);
      std::lock_guard<std::mutex> g(lock);
      // The valid length is copied, not the buffer's capacity, so a test can compare the size of a
      // captured entry with the header's payloadLength plus 58.
      got.emplace_back(access.Data(), access.Data() + samples[i]->GetActualDataLength());
    }
    if (processed) *processed = count;
    return S_OK;
  }
  std::size_t Count() {
    std::lock_guard<std::mutex> g(lock);
    return got.size();
  }
  // Returns a copy, so the caller can go on reading after the lock is released and while further
  // samples are appended. An index past the end throws from at().
  std::vector<std::uint8_t> At(std::size_t i) {
    std::lock_guard<std::mutex> g(lock);
    return got.at(i);
  }
  std::mutex lock;
  std::vector<std::vector<std::uint8_t>> got;

 protected:
  void OnReset() override { ResetPin(); }
};

SMediaType Raw16(int w, int h) {
  SMediaType mt;
  mt.kind = 8;
  mt.width = w;
  mt.height = h;
  mt.bits = 16;
  mt.samples = 1;
  mt.colorSpace = 17;
  return mt;
}

// Builds a slope with up to 63 of noise added per pixel. The generator starts from a fixed seed,
// so each run gives the same image. At the 256x192 used below the largest possible value is 255 *
// 150 + 191 * 97 + 63 = 56840, so no pixel wraps around 65536; a much larger image would wrap.
std::vector<std::uint8_t> Image16(int w, int h) {
  std::vector<std::uint8_t> v(static_cast<std::size_t>(w) * h * 2);
  std::uint32_t s = 5;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      s = s * 1664525u + 1013904223u;
      const std::uint16_t p = static_cast<std::uint16_t>(x * 150 + y * 97 + (s >> 26));
      // The vector holds bytes, so the 16-bit value goes in with memcpy and not through a cast
      // pointer.
      std::memcpy(&v[(static_cast<std::size_t>(y) * w + x) * 2], &p, 2);
    }
  return v;
}

// Puts a whole image into one sample: the 58-byte header, then the pixels. endOffset equals
// objectLength, which marks the payload as the complete object. The caller gets the one reference;
// XalRig passes it on to the source pin, which releases it. Returns null if the allocator has no
// sample to give.
IMediaSample* ImageSample(IMediaSampleAllocator* a, const std::vector<std::uint8_t>& pixels) {
  SSampleHeader h;
  h.first = 7;
  h.second = 1;
  h.flags = PKT_COMPLETE | FLAG_LAST;
  h.payloadLength = pixels.size();
  h.endOffset = h.objectLength = h.objectLength2 = pixels.size();
  IMediaSample* s = nullptr;
  if (a->GetSample(&s, static_cast<std::uint32_t>(58 + pixels.size())) != S_OK) return nullptr;
  std::uint8_t head[58];
  h.Write(head);
  s->Write(head, 58, 0, s->GetSize());
  s->Write(pixels.data(), static_cast<std::uint32_t>(pixels.size()), 58, s->GetSize());
  // Receivers go by this length and not by the buffer size, which may be larger than what was
  // asked for.
  s->SetActualDataLength(static_cast<std::uint32_t>(58 + pixels.size()));
  return s;
}

// source -> Xal [-> chunkifier -> chunk decompress] -> capture.
struct XalRig {
  // Wires the chain from the source down. Each filter made here gets a reference of the rig's own,
  // which the destructor gives back after the filter has left the graph. With decode false the
  // capture pin sits directly behind the Xal filter and sees its levels unsplit.
  XalRig(int w, int h, bool decode, const std::uint8_t* resume = nullptr, std::uint32_t sampleSize = 16384)
      : graph(new RecordingGraph(sampleSize)), pixels(Image16(w, h)) {
    source = new ObjectSource;
    source->NonDelegatingAddRef();
    graph->AddFilter(source, L"Source");
    xal = new CXalCompressTransformFilter;
    xal->NonDelegatingAddRef();
    // The record has to be set before the source pin is connected: from then on the pin counts as
    // ready, and the first sample could be processed without it.
    if (resume) xal->SetResumeRecord(resume);
    graph->AddFilter(xal, L"Xal");
    capture = new CapturePin;
    capture->NonDelegatingAddRef();
    IMediaSample* s = ImageSample(graph->Allocator(), pixels);
    // The payload stays empty because the sample already holds the pixels; Add takes only the
    // identity and the type from this object.
    SObject o{{7, 1}, Raw16(w, h), {}};
    auto* pin = source->Add(s, o);
    IPin* xin = nullptr;
    IPin* xout = nullptr;
    xal->GetPin(0, PINDIR_INPUT, &xin);
    xal->GetPin(0, PINDIR_OUTPUT, &xout);
    SMediaType mt = Raw16(w, h);
    EXPECT_EQ(pin->Connect(xin, &mt, nullptr), S_OK);
    if (decode) {
      chunkifier = new CChunkifierTransformFilter;
      chunkifier->NonDelegatingAddRef();
      graph->AddFilter(chunkifier, L"Chunkifier");
      dumb = new CDumbJ2kDecompressFilter;
      dumb->NonDelegatingAddRef();
      graph->AddFilter(dumb, L"Dumb");
      IPin *cin, *cout, *din, *dout;
      chunkifier->GetPin(0, PINDIR_INPUT, &cin);
      chunkifier->GetPin(0, PINDIR_OUTPUT, &cout);
      dumb->GetPin(0, PINDIR_INPUT, &din);
      dumb->GetPin(0, PINDIR_OUTPUT, &dout);
      EXPECT_EQ(xout->Connect(cin, &mt, nullptr), S_OK);
      EXPECT_EQ(cout->Connect(din, &mt, nullptr), S_OK);
      SMediaType raw = mt;
      // Only the kind differs from the type used on the earlier links; width, height and bit depth
      // stay as they were.
      raw.kind = 6;
      EXPECT_EQ(dout->Connect(capture, &raw, nullptr), S_OK);
      // GetPin handed out a reference for each pin, and all four are given back once the links are
      // made.
      for (IPin* p : {cin, cout, din, dout}) p->Release();
    } else {
      EXPECT_EQ(xout->Connect(capture, &mt, nullptr), S_OK);
    }
    xin->Release();
    xout->Release();
  }
  // Runs in two passes: all filters and the capture pin are reset before the first one is
  // released, so no filter is still passing data to a neighbour that has gone. The graph goes
  // last, since the filters leave it and the image sample came from its allocator. Filters that
  // were not made are null and are skipped.
  ~XalRig() {
    for (CBaseFilter* f : std::initializer_list<CBaseFilter*>{xal, chunkifier, dumb, source})
      if (f) f->Reset();
    capture->Reset();
    for (CBaseFilter* f : std::initializer_list<CBaseFilter*>{xal, chunkifier, dumb, source})
      if (f) {
        f->LeaveGraph();
        f->NonDelegatingRelease();
      }
    capture->NonDelegatingRelease();
    graph->Drop();
  }
  RecordingGraph* graph;
  // The source image, kept so that the last decoded level can be compared with it byte for byte.
  std::vector<std::uint8_t> pixels;
  ObjectSource* source;
  CXalCompressTransformFilter* xal;
  CChunkifierTransformFilter* chunkifier = nullptr;
  CDumbJ2kDecompressFilter* dumb = nullptr;
  CapturePin* capture;
};

// Each side is scaled by itself, and a small side keeps its size. At level 1 a width of 200
// becomes 200 / 3 = 66, rounded down, while the height of 90 stays; at level 0 that same 90 is
// halved to 45, but 60 is kept. Level 2 leaves both sides alone.
TEST(XalLevels, SizesFollowTheTable) {
  struct {
    int level, w, h, ew, eh;
  } cases[] = {{0, 200, 90, 100, 45}, {1, 200, 90, 66, 90}, {2, 200, 90, 200, 90},
               {0, 60, 60, 60, 60},   {1, 512, 300, 170, 100}};
  for (const auto& c : cases) {
    int w, h;
    CXalCompressTransformFilter::LevelSize(c.level, c.w, c.h, &w, &h);
    EXPECT_EQ(w, c.ew) << c.level << " " << c.w;
    EXPECT_EQ(h, c.eh) << c.level << " " << c.h;
  }
}

// The three levels of a 16-bit image decode with opj_decompress: level 2 equal to the input,
// levels 0 and 1 at their sizes.
TEST(XalLevels, ThreeCodeStreamsDecodeWithOpenJpeg) {
  const int w = 256, h = 192;
  XalRig rig(w, h, false);
  ASSERT_TRUE(WaitFor([&] { return rig.capture->Count() == 3; }));
  j2ktest::TempDir dir;
  // For 256x192, level 0 halves both sides and level 1 divides them by three: 256 / 3 gives 85 and
  // 192 / 3 gives 64.
  const int sizes[3][2] = {{128, 96}, {85, 64}, {256, 192}};
  for (int level = 0; level < 3; ++level) {
    const auto s = rig.capture->At(static_cast<std::size_t>(level));
    const SSampleHeader hd = SSampleHeader::Read(s.data());
    EXPECT_EQ(hd.level, level);
    EXPECT_EQ(hd.levelKind, 3);
    // Offset 0 together with a payload as long as objectLength2 means that a level arrives as one
    // complete code stream, which is why it can be written to a file as it is.
    EXPECT_EQ(hd.offset, 0u);
    EXPECT_EQ(hd.payloadLength, s.size() - 58);
    EXPECT_EQ(hd.objectLength2, hd.payloadLength);
    // The mask removes the packet type in the low byte. Each level is a unit of its own, so it has
    // both the start and the end flag, but only level 2 closes the object.
    EXPECT_EQ(hd.flags & 0xFF00u, (level == 2 ? FLAG_LAST : 0u) | FLAG_UNIT_END | FLAG_UNIT_START);
    const std::string file = dir.File("l" + std::to_string(level) + ".jp2");
    j2ktest::WriteFile(file, std::vector<std::uint8_t>(s.begin() + 58, s.end()));
    // Asserted, not just expected, because the next step reads the file that this command writes.
    ASSERT_EQ(j2ktest::Run("opj_decompress", {"-i", file, "-o", file + ".pgm"}), 0) << level;
    int dw = 0, dh = 0;
    const auto decoded = j2ktest::FromPnm(j2ktest::ReadFile(file + ".pgm"), &dw, &dh);
    EXPECT_EQ(dw, sizes[level][0]);
    EXPECT_EQ(dh, sizes[level][1]);
    // Levels 0 and 1 have fewer pixels than the input, so only their sizes can be checked against
    // known values.
    if (level == 2) {
      EXPECT_TRUE(decoded == rig.pixels);
    }
  }
  EXPECT_EQ(rig.xal->Level(), 3);
}

// A pending resume point (level 1, 1000 bytes) makes the next sample carry level 1's bytes
// from 1000 on, without the start flag; then level 2 follows.
TEST(XalLevels, ResumePointRestartsTheSeries) {
  // Bytes 4 and 5, E8 03, are read low byte first: 0x03E8 = 1000, the offset expected in the first
  // sample.
  const std::uint8_t point[12] = {1, 1, 1, 0, 0xE8, 0x03, 0, 0, 0, 0, 0, 0};
  XalRig rig(256, 192, false, point);
  // Two samples, not three: level 0 is not sent again.
  ASSERT_TRUE(WaitFor([&] { return rig.capture->Count() == 2; }));
  const auto s = rig.capture->At(0);
  const SSampleHeader hd = SSampleHeader::Read(s.data());
  EXPECT_EQ(hd.level, 1);
  EXPECT_EQ(hd.offset, 1000u);
  EXPECT_EQ(hd.endOffset, hd.objectLength2);
  // The sample carries the rest of the level in one piece: its payload is the level's total less
  // the 1000 bytes skipped.
  EXPECT_EQ(hd.payloadLength + 1000u, hd.objectLength2);
  EXPECT_EQ(hd.flags & FLAG_UNIT_START, 0u);
  EXPECT_EQ(SSampleHeader::Read(rig.capture->At(1).data()).level, 2);
}

// Through the chunk decompress filter every step gives a full-size image; the last one is
// the input.
TEST(DumbJ2kDecompress, EveryStepIsFullSizeAndTheLastIsLossless) {
  const int w = 256, h = 192;
  XalRig rig(w, h, true);
  // The outcome is asserted only after the graph's events have been checked, so an error reported
  // by a filter shows up even when the chain never finishes.
  const bool done = WaitFor([&] { return rig.dumb->Output()->IsFinished(); });
  IPin *xo, *co, *dout;
  rig.xal->GetPin(0, PINDIR_OUTPUT, &xo);
  rig.chunkifier->GetPin(0, PINDIR_OUTPUT, &co);
  rig.dumb->GetPin(0, PINDIR_OUTPUT, &dout);
  // (The chunkifier may report a step that found its queue empty.)
  for (const auto& e : rig.graph->Events(3))
    EXPECT_TRUE(e.sender != xo && e.sender != dout) << std::hex << e.p1;
  xo->Release(); co->Release(); dout->Release();
  ASSERT_TRUE(done) << rig.capture->Count();
  // Levels that arrive before the decoder runs are merged into one step, so a loaded machine
  // may give fewer images than levels.
  const std::size_t n = rig.capture->Count();
  ASSERT_GE(n, 1u);
  for (std::size_t i = 0; i < n; ++i) {
    const auto s = rig.capture->At(i);
    const SSampleHeader hd = SSampleHeader::Read(s.data());
    EXPECT_EQ(hd.PacketType(), PKT_COMPLETE);
    // 256 * 192 * 2 = 98304 bytes at every step. Levels 0 and 1 decode to smaller images, so this
    // holds only if the filter scales them back up.
    EXPECT_EQ(hd.payloadLength, static_cast<std::uint64_t>(w) * h * 2) << i;
    EXPECT_EQ(s.size(), 58u + w * h * 2) << i;
  }
  const auto last = rig.capture->At(n - 1);
  EXPECT_TRUE(std::vector<std::uint8_t>(last.begin() + 58, last.end()) == rig.pixels);
  // Once the last image is out, neither the output pin nor the filter may hold on to its buffers.
  EXPECT_FALSE(rig.dumb->Output()->HoldsReusableSample());
  EXPECT_FALSE(rig.dumb->HoldsCodeStream());
}

// Doubles a 4x2 image to 8x4 for several pixel layouts. A 12-bit sample takes two bytes like a
// 16-bit one, so its result is 8 * 4 * 2 = 64 bytes. Four samples per pixel and signed 8-bit data
// are refused.
TEST(ResizeImage, LayoutsAndFactor) {
  struct {
    int bits, samples;
    bool is_signed, ok;
    std::size_t bytes;
  } cases[] = {{16, 1, true, true, 2}, {12, 1, false, true, 2}, {8, 1, false, true, 1},
               {8, 3, false, true, 3}, {8, 4, false, false, 0}, {8, 1, true, false, 0}};
  for (const auto& c : cases) {
    SMediaType mt;
    mt.width = 4;
    mt.height = 2;
    mt.bits = static_cast<std::uint8_t>(c.bits);
    mt.samples = static_cast<std::uint8_t>(c.samples);
    mt.isSigned = c.is_signed;
    // Four bytes per pixel cover the widest layout in the table. All bytes are equal, so the
    // result must show the same value whichever way it is resized.
    std::vector<std::uint8_t> src(4 * 2 * 4, 0x40);
    for (bool smooth : {true, false}) {
      std::vector<std::uint8_t> out;
      std::size_t size = 0;
      EXPECT_EQ(ResizeImage(src.data(), &out, &size, mt, 8, 4, smooth), c.ok) << c.bits << "x" << c.samples;
      if (c.ok) {
        EXPECT_EQ(size, 8 * 4 * c.bytes);
        EXPECT_EQ(out[0], 0x40);
      }
    }
  }
  // A signed image keeps its sign through the cubic resize.
  SMediaType mt;
  mt.width = 2;
  mt.height = 1;
  mt.bits = 16;
  mt.samples = 1;
  mt.isSigned = 1;
  const std::int16_t src[2] = {-1000, -1000};
  std::vector<std::uint8_t> out;
  std::size_t size = 0;
  ASSERT_TRUE(ResizeImage(reinterpret_cast<const std::uint8_t*>(src), &out, &size, mt, 4, 2, true));
  std::int16_t first;
  std::memcpy(&first, out.data(), 2);
  EXPECT_EQ(first, -1000);
  // The output vector must come in empty; one with a single byte in it is refused. That is why the
  // loop above makes a new vector for each call.
  std::vector<std::uint8_t> used(1);
  EXPECT_FALSE(ResizeImage(reinterpret_cast<const std::uint8_t*>(src), &used, &size, mt, 4, 2, true));
}

}  // namespace

namespace {

// Makes one chunk of a level, its body filled with level + 1. A nonzero valid sets a data length
// that disagrees with the header: with length 500 and valid 68 the header promises 500 bytes but
// only 10 count as present. Zero means the true length.
IMediaSample* ChunkSample(IMediaSampleAllocator* a, std::uint64_t offset, std::uint64_t length, std::uint64_t total,
                          std::uint8_t level, std::uint32_t flags, std::uint32_t valid = 0) {
  SSampleHeader h;
  h.first = 7;
  h.second = 1;
  h.flags = PKT_CHUNK | flags;
  h.payloadLength = length;
  h.offset = offset;
  h.endOffset = offset + length;
  h.objectLength = h.objectLength2 = total;
  h.level = level;
  IMediaSample* s = nullptr;
  a->GetSample(&s, static_cast<std::uint32_t>(58 + length));
  std::uint8_t head[58];
  h.Write(head);
  s->Write(head, 58, 0, s->GetSize());
  std::vector<std::uint8_t> body(static_cast<std::size_t>(length), static_cast<std::uint8_t>(level + 1));
  if (length) s->Write(body.data(), static_cast<std::uint32_t>(length), 58, s->GetSize());
  s->SetActualDataLength(valid ? valid : static_cast<std::uint32_t>(58 + length));
  return s;
}

// The merge of queued chunks on its own: duplicates and stale levels are ignored, the next
// level replaces the buffer, and chunks that do not fit what is held are refused.
TEST(DumbJ2kDecompress, MergeRules) {
  auto* allocator = new CMediaSampleAllocator;
  allocator->NonDelegatingAddRef();
  allocator->Initialize(L"", 65536, 0, nullptr, std::uint64_t{1} << 30, 1);
  // The filter is in no graph, and each chunk is merged by a direct call, so a result always
  // belongs to the chunk queued just before it.
  auto* f = new CDumbJ2kDecompressFilter;
  f->NonDelegatingAddRef();
  IPin* in = nullptr;
  f->GetPin(0, PINDIR_INPUT, &in);
  // No upstream pin is connected here, so the test hands the allocator to the input pin itself.
  dynamic_cast<IMemInputPin*>(in)->NotifyAllocator(allocator, 0);
  auto queue = [&](IMediaSample* s) {
    EXPECT_EQ(f->QueueInputSample(s), S_OK);
    // The filter has to keep its own reference to a queued sample, because the test drops its one
    // before the merge.
    s->Release();
  };
  EXPECT_EQ(f->MergeQueuedChunks(), S_FALSE);  // nothing queued
  queue(ChunkSample(allocator, 0, 100, 300, 0, FLAG_UNIT_START));
  EXPECT_EQ(f->MergeQueuedChunks(), S_OK);
  // Bytes 20 to 70 lie within the 100 already held, so there is nothing to add.
  queue(ChunkSample(allocator, 20, 50, 300, 0, 0));  // inside what is held
  EXPECT_EQ(f->MergeQueuedChunks(), kJ2kChunkIgnored);
  queue(ChunkSample(allocator, 100, 50, 400, 0, 0));  // another total
  EXPECT_EQ(f->MergeQueuedChunks(), ERROR_INVALID_PARAMETER);
  // 290 + 50 = 340 is more than the level's total of 300.
  queue(ChunkSample(allocator, 290, 50, 300, 0, 0));  // past the buffer
  EXPECT_EQ(f->MergeQueuedChunks(), ERROR_INVALID_PARAMETER);
  queue(ChunkSample(allocator, 100, 500, 300, 0, 0, 58 + 10));  // past its own sample
  EXPECT_EQ(f->MergeQueuedChunks(), ERROR_INVALID_PARAMETER);
  // Level 1 starts afresh with its own total of 120, so the 300 of level 0 no longer applies.
  queue(ChunkSample(allocator, 0, 60, 120, 1, FLAG_UNIT_START));  // the next level
  EXPECT_EQ(f->MergeQueuedChunks(), S_OK);
  queue(ChunkSample(allocator, 100, 100, 300, 0, 0));  // a stale level
  EXPECT_EQ(f->MergeQueuedChunks(), kJ2kChunkIgnored);
  queue(ChunkSample(allocator, 5, 0, 0, 0, FLAG_UNIT_START, 40));  // shorter than a header
  EXPECT_EQ(f->MergeQueuedChunks(), E_FAIL);
  // A refused chunk does not throw away what was merged before it: the first 60 bytes of level 1
  // are still there.
  EXPECT_TRUE(f->HoldsCodeStream());
  in->Release();
  f->Reset();
  f->NonDelegatingRelease();
  allocator->NonDelegatingRelease();
}

}  // namespace
