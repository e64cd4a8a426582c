// JPEG lossless compression of the sample CT's 120 frames through the save job's media
// compression (one fragment per frame), beside DCMTK's lossless encoder (process 14, selection
// value 1) on the same frames in the same run. Counters: MB/s of raw pixels.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcpixel.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmjpeg/djencode.h"
#include "dcmtk/dcmjpeg/djrplol.h"
#include "viewer/dicom/dicom_module.h"
#include "viewer/dicom/element_functions.h"
#include "viewer/dicom/media_compression.h"

namespace fs = std::filesystem;

namespace {

// Compares two lossless JPEG encoders on the same CT frames, which are read once from disk into
// one contiguous buffer. The first benchmark describes that buffer to the media compression and
// compresses it into a new object; the second wraps it in a DCMTK dataset and asks for the JPEG
// representation. Both report throughput against the raw pixel size, so the figures compare
// directly whatever size the compressed output has.
constexpr int kSide = 512;

int CodecOf(int type) { return type == 12 ? 13 : 15; }

struct SFrames {
  SFrames() {
    std::vector<fs::path> files;
    for (const auto& f : fs::recursive_directory_iterator(fs::path(ZOR_SAMPLES_DIR) / "CTPHANTOM"))
      if (f.is_regular_file()) files.push_back(f.path());
    // Directory iteration has no specified order; sorting by path keeps the frame order the same
    // from run to run.
    std::sort(files.begin(), files.end());
    for (const fs::path& f : files) {
      DcmFileFormat file;
      if (file.loadFile(f.c_str()).bad()) std::abort();
      const Uint16* words = nullptr;
      unsigned long count = 0;
      // The count is in 16-bit words, hence the doubling below: 512 x 512 gives 262,144 words and
      // 524,288 bytes. The pointer refers to the dataset's own memory, so the pixels are copied
      // before the file object goes.
      if (file.getDataset()->findAndGetUint16Array(DCM_PixelData, words, &count).bad()) std::abort();
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(words);
      pixels.insert(pixels.end(), bytes, bytes + count * 2);
      ++frames;
    }
    // The DCMTK benchmark writes "120" as its number of frames, so any other total would
    // contradict the buffer.
    if (frames != 120) std::abort();
  }
  std::vector<std::uint8_t> pixels;
  int frames = 0;
};

SFrames& Frames() {
  // Loaded on the first call, which each benchmark makes ahead of its timed loop.
  static SFrames f;
  return f;
}

void BM_MediaCompressionLossless(benchmark::State& state) {
  SFrames& f = Frames();
  SCompressionInput input;
  input.pixels = f.pixels.data();
  input.size = f.pixels.size();
  input.frameCount = f.frames;
  input.description.rows = input.description.columns = kSide;
  input.description.bitsAllocated = input.description.bitsStored = 16;
  input.description.frameSize = kSide * kSide * 2;
  input.description.colourLayout = 4;
  CMediaCompression compression(&CodecOf);
  compression.SetType(IMediaCompression::kJpegLossless);
  for (auto _ : state) {
    // Each iteration compresses into a new object; creating and closing it are part of the timing.
    CtnObject object = CreateDcmObject(0);
    if (!compression.Compress(input, &object)) state.SkipWithError("compression failed");
    DicomCloseObject(&object);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(f.pixels.size()));
}
BENCHMARK(BM_MediaCompressionLossless)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_DcmtkLosslessSV1(benchmark::State& state) {
  SFrames& f = Frames();
  // Without registered encoders chooseRepresentation cannot produce the JPEG form.
  DJEncoderRegistration::registerCodecs();
  DcmDataset source;
  source.putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
  source.putAndInsertString(DCM_SOPInstanceUID, "1.2.826.0.1.3680043.2.1125.9.1");
  source.putAndInsertUint16(DCM_SamplesPerPixel, 1);
  source.putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
  source.putAndInsertString(DCM_NumberOfFrames, "120");
  source.putAndInsertUint16(DCM_Rows, kSide);
  source.putAndInsertUint16(DCM_Columns, kSide);
  source.putAndInsertUint16(DCM_BitsAllocated, 16);
  source.putAndInsertUint16(DCM_BitsStored, 16);
  source.putAndInsertUint16(DCM_HighBit, 15);
  source.putAndInsertUint16(DCM_PixelRepresentation, 1);
  // The length is a number of 16-bit values, so the byte size is halved.
  source.putAndInsertUint16Array(DCM_PixelData, reinterpret_cast<const Uint16*>(f.pixels.data()),
                                 f.pixels.size() / 2);
  // Predictor (selection value) 1 and point transform 0, so no low bits are dropped.
  const DJ_RPLossless params(1, 0);
  for (auto _ : state) {
    // A dataset keeps a representation once it is made, so a second request on the same one would
    // have nothing to encode. The copy is therefore needed in each iteration, and its cost is in
    // the timing.
    DcmDataset copy(source);
    if (copy.chooseRepresentation(EXS_JPEGProcess14SV1, &params).bad())
      state.SkipWithError("DCMTK compression failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(f.pixels.size()));
}
BENCHMARK(BM_DcmtkLosslessSV1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

