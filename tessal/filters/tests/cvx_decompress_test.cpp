// The Cvx decompress filter on a multi-resolution stream of the Clarvex module, chunked at
// its level offsets: a full-size image after every chunk, the last equal to the input.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

#include "tessal/channels/tests/wire_test_util.h"
#include "tessal/codecs/clarvex_module.h"
#include "tessal/codecs/tests/clarvex_test_util.h"
#include "tessal/filters/cvx_decompress.h"
#include "tessal/filters/tests/wire_pipeline.h"

using namespace tsl;
using filtertest::RecordingGraph;
using wiretest::WaitFor;

namespace {

using Bytes = std::vector<std::uint8_t>;

// End of the test graph: keeps a copy of each sample it receives, header included. The mutex lets
// the test poll Count() while samples are still arriving.
class Capture : public CBaseInputPin {
 public:
  Capture() : CBaseInputPin(0xFFFFFFFFu, L"Capture", nullptr, nullptr) {}
  HRESULT GetFilter(IBaseFilter** filter) override {
    *filter = nullptr;
    return S_OK;
  }
  HRESULT ReceiveMultiple(IMediaSample** samples, std::int32_t count, std::int32_t* processed) override {
    for (std::int32_t i = 0; i < count; ++i) {
      CSampleAccess access(samples[i]);
      std::lock_guard<std::mutex> g(lock);
      // Copies up to the actual data length, not the buffer size, so the size of each entry can be
      // checked as 58 plus the pixels.
      got.emplace_back(access.Data(), access.Data() + samples[i]->GetActualDataLength());
    }
    if (processed) *processed = count;
    return S_OK;
  }
  std::size_t Count() {
    std::lock_guard<std::mutex> g(lock);
    return got.size();
  }
  std::mutex lock;
  std::vector<Bytes> got;

 protected:
  void OnReset() override { ResetPin(); }
};

Bytes Compress(const Bytes& pixels, int rows, int cols) {
  ImageInfo info = cvtest::MakeImage(rows, cols, 16, false);
  // A copy, since the record wants a pointer to writable input.
  Bytes input = pixels;
  std::uint8_t* in = input.data();
  CodecSize inSize = input.size();
  std::uint8_t* out = nullptr;
  CodecSize outSize = 0;
  SCompDecompData record{};
  record.ppInput = &in;
  record.pInputSize = &inSize;
  record.ppOutput = &out;
  record.pOutputSize = &outSize;
  record.pMediaType = &info;
  CClarvexModule module;
  EXPECT_EQ(module.Compress(&record), S_OK);
  // Takes over the output buffer as an array, so it is freed once the returned vector has copied
  // it. A null output gives an empty vector, which the caller asserts against.
  std::unique_ptr<std::uint8_t[]> owned(out);
  return out ? Bytes(out, out + outSize) : Bytes();
}

// Wraps the bytes from 'from' up to, not including, 'to' as a partial sample of identity 9/1. For
// 10 to 20 the payload length is 10, the offset 10, the end offset 20 and the actual length 68.
// The caller owns the returned reference.
IMediaSample* Chunk(IMediaSampleAllocator* a, const Bytes& stream, std::size_t from, std::size_t to, bool last) {
  SSampleHeader h;
  h.first = 9;
  h.second = 1;
  h.flags = PKT_PARTIAL | FLAG_UNIT_END | (last ? FLAG_LAST : 0);
  h.payloadLength = to - from;
  h.offset = from;
  h.endOffset = to;
  h.objectLength = h.objectLength2 = stream.size();
  IMediaSample* s = nullptr;
  a->GetSample(&s, static_cast<std::uint32_t>(58 + to - from));
  std::uint8_t head[58];
  h.Write(head);
  s->Write(head, 58, 0, s->GetSize());
  s->Write(stream.data() + from, static_cast<std::uint32_t>(to - from), 58, s->GetSize());
  s->SetActualDataLength(static_cast<std::uint32_t>(58 + to - from));
  return s;
}

// The first chunk enters through the source pin when the pins are connected; the later ones are
// handed straight to SetInputSample.
TEST(CvxDecompress, ChunksAtLevelOffsetsDecodeAfterEveryChunk) {
  const int rows = 512, cols = 512;
  const Bytes pixels = cvtest::CtLike(rows, cols, 3, false);
  const Bytes stream = Compress(pixels, rows, cols);
  ASSERT_FALSE(stream.empty());
  std::vector<std::size_t> sizes;
  const std::size_t levels = CClarvexModule::GetLayerSize(stream.data(), sizes);
  ASSERT_GE(levels, 2u);
  std::vector<std::size_t> cuts;  // coarsest level first
  // Walks the sizes from the last entry to the first and keeps only growing ones, so no chunk is
  // empty: sizes 900, 300, 300 give the cuts 300 and 900.
  for (std::size_t i = levels; i-- > 0;)
    if (cuts.empty() || sizes[i] > cuts.back()) cuts.push_back(sizes[i]);
  // Bytes behind the largest level get a chunk of their own, so the chunks together cover the
  // whole stream.
  if (cuts.back() < stream.size()) cuts.push_back(stream.size());

  RecordingGraph* graph = new RecordingGraph(65536);
  auto* source = new wirepipe::ObjectSource;
  // The test's own reference, given back at the end, keeps the object usable after it has left the
  // graph.
  source->NonDelegatingAddRef();
  graph->AddFilter(source, L"Source");
  auto* cvx = new CCvxDecompressFilter;
  cvx->NonDelegatingAddRef();
  graph->AddFilter(cvx, L"Cvx");
  auto* capture = new Capture;
  capture->NonDelegatingAddRef();
  SMediaType mt;
  mt.kind = 12;
  mt.subtype = 27;
  mt.width = cols;
  mt.height = rows;
  mt.bits = 16;
  mt.samples = 1;
  IMediaSample* first = Chunk(graph->Allocator(), stream, 0, cuts[0], cuts.size() == 1);
  auto* pin = source->Add(first, wirepipe::SObject{{9, 1}, mt, {}});
  IPin *in = nullptr, *out = nullptr;
  cvx->GetPin(0, PINDIR_INPUT, &in);
  cvx->GetPin(0, PINDIR_OUTPUT, &out);
  ASSERT_EQ(pin->Connect(in, &mt, nullptr), S_OK);
  SMediaType raw = mt;
  raw.kind = 6;
  ASSERT_EQ(out->Connect(capture, &raw, nullptr), S_OK);
  ASSERT_TRUE(WaitFor([&] { return capture->Count() == 1; }));
  for (std::size_t k = 1; k < cuts.size(); ++k) {
    // Each chunk starts where the one before ended, and only the final one carries FLAG_LAST.
    IMediaSample* s = Chunk(graph->Allocator(), stream, cuts[k - 1], cuts[k], k + 1 == cuts.size());
    EXPECT_EQ(cvx->SetInputSample(s), S_OK);
    s->Release();
    // Waiting here before the next chunk ties each image to its chunk; sending them all at once
    // would only prove the total.
    ASSERT_TRUE(WaitFor([&] { return capture->Count() == k + 1; })) << k;
  }
  // The image count alone does not show that the filter has let go of its data, so both are
  // awaited.
  ASSERT_TRUE(WaitFor([&] { return cvx->DataCount() == 0 && capture->Count() == cuts.size(); }));
  {
    std::lock_guard<std::mutex> g(capture->lock);
    for (const Bytes& s : capture->got) EXPECT_EQ(s.size(), 58 + pixels.size());
    const Bytes last(capture->got.back().begin() + 58, capture->got.back().end());
    // Ends as the index of the first differing byte, so a failure shows where the images part.
    std::size_t diff = 0;
    while (diff < last.size() && last[diff] == pixels[diff]) ++diff;
    EXPECT_EQ(diff, pixels.size()) << capture->got.size() << " images, " << cuts.size() << " chunks";
  }
  EXPECT_EQ(cvx->DataCount(), 0);
  // A chunk of another image size, or one past the held buffer, is refused.
  IMediaSample* bad = Chunk(graph->Allocator(), stream, 10, 20, false);
  {
    CSampleAccess a(bad);
    SSampleHeader h = SSampleHeader::Read(a.Data());
    // The payload is still 10 bytes, so it would run from 5 bytes before the end of the stream to
    // 5 bytes past it.
    h.offset = stream.size() - 5;
    std::uint8_t head[58];
    h.Write(head);
    std::memcpy(a.Data(), head, 58);
  }
  EXPECT_EQ(cvx->SetInputSample(bad), ERROR_INVALID_PARAMETER);
  bad->Release();
  // A complete sample whose end offset is below its total.
  IMediaSample* partial = Chunk(graph->Allocator(), stream, 0, 100, false);
  {
    CSampleAccess a(partial);
    SSampleHeader h = SSampleHeader::Read(a.Data());
    // Replaces all flags, while the end offset stays 100 and the object length stays that of the
    // whole stream.
    h.flags = PKT_COMPLETE;
    std::uint8_t head[58];
    h.Write(head);
    std::memcpy(a.Data(), head, 58);
  }
  EXPECT_EQ(cvx->SetInputSample(partial), ERROR_INVALID_PARAMETER);
  partial->Release();
  in->Release();
  out->Release();
  // Everything is reset before the filters leave the graph, and the test's references go after
  // that. The graph is dropped last, as its allocator supplied the samples.
  cvx->Reset();
  source->Reset();
  capture->Reset();
  cvx->LeaveGraph();
  source->LeaveGraph();
  cvx->NonDelegatingRelease();
  source->NonDelegatingRelease();
  capture->NonDelegatingRelease();
  graph->Drop();
}

TEST(CvxDecompress, Ybr422ToRgb) {
  // Two groups of two luma bytes and a shared chroma pair, with four spare bytes, because 8 bytes
  // grow to 12 in place.
  std::uint8_t px[12] = {100, 200, 128, 128, 50, 60, 228, 28, 0, 0, 0, 0};
  CCvxDecompressFilter::ConvertYbr422ToRgb(px, 12);
  // Chroma 128 is neutral, so the first pair is grey at 100 and 200. The second pair shares its
  // chroma, so green and blue differ by the luma step of 10 (86 and 96, 223 and 233), while red is
  // held at 0 in both.
  const std::uint8_t want[12] = {100, 100, 100, 200, 200, 200, 0, 86, 223, 0, 96, 233};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(px[i], want[i]) << i;
}

}  // namespace
