// The JPEG 2000 module against the OpenJPEG tools, and its pool of thread environments.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tessal/codecs/j2k_module.h"
#include "tessal/codecs/tests/j2k_test_util.h"
#include "tessal/engine/media_type.h"

namespace {

using j2ktest::Bytes;

// Passes images through CJ2kModule and compares the result with OpenJPEG's decoder, encoder and
// dump output. ModuleCompress and ModuleExpand fill the module's record, run one call on a fresh
// module and return the bytes. The two directions treat memory differently: compression allocates
// the output and leaves it to the caller, while decompression writes into a buffer the caller has
// sized. The pool of thread environments is shared by the modules and survives each of them, so
// its test first fills it from several threads and then clears it with no module alive.
struct Coded {
  HRESULT rc = 0;
  tsl::SCompDecompData data{};
  Bytes bytes;
};

// Compresses raw samples in one call. A quality of 1.0 asks for lossless coding, and a smaller one
// for about that fraction of the raw size.
Coded ModuleCompress(const Bytes& raw, int width, int height, int bits, int samples,
                     float quality) {
  tsl::SMediaType media;
  media.width = width;
  media.height = height;
  media.bits = static_cast<std::uint8_t>(bits);
  media.samples = static_cast<std::uint8_t>(samples);
  // A copy, because the record takes pointers to mutable data and raw is const.
  Bytes input = raw;
  std::uint8_t* in = input.data();
  std::size_t inSize = input.size();
  // Must be null: the module refuses a record whose output pointer is already set.
  std::uint8_t* out = nullptr;
  std::size_t outSize = 0;
  Coded c;
  // The record holds addresses of locals in this function. After the return, only the plain values
  // in c.data, such as nFormat and nCompressedSize, may be read.
  c.data.ppInput = &in;
  c.data.pInputSize = &inSize;
  c.data.ppOutput = &out;
  c.data.pOutputSize = &outSize;
  c.data.fQuality = quality;
  c.data.nFormat = tsl::CODEC_FORMAT_RAW;
  c.data.pMediaType = &media;
  CJ2kModule module;
  c.rc = module.Compress(&c.data);
  // On failure out may stay null, and bytes is then left empty.
  if (out) c.bytes.assign(out, out + outSize);
  delete[] out;
  return c;
}

// Decompresses into raw, whose size on entry is the capacity offered. On success raw is cut to the
// bytes produced. When media is given, the module reports the image size in it.
HRESULT ModuleExpand(const Bytes& coded, Bytes& raw, tsl::SMediaType* media = nullptr) {
  Bytes input = coded;
  std::uint8_t* in = input.data();
  std::size_t inSize = input.size();
  std::uint8_t* out = raw.data();
  std::size_t outSize = raw.size();
  tsl::SCompDecompData d{};
  d.ppInput = &in;
  d.pInputSize = &inSize;
  d.ppOutput = &out;
  d.pOutputSize = &outSize;
  d.nCompressedSize = inSize;
  d.nFormat = tsl::CODEC_FORMAT_J2K;
  d.pMediaType = media;
  CJ2kModule module;
  const HRESULT rc = module.Decompress(&d);
  // Both fields must be reset whether or not decoding worked, so they are checked before rc is
  // looked at.
  EXPECT_EQ(d.nFormat, tsl::CODEC_FORMAT_RAW);
  EXPECT_FLOAT_EQ(d.fQuality, 1.0f);
  if (rc == S_OK) raw.resize(d.nDecompressedSize);
  // Success needs two codes: the return value and, if that is S_OK, the status stored in the
  // record.
  return rc == S_OK ? d.hrStatus : rc;
}

TEST(J2kKitModuleTest, RefusesBadRecords) {
  CJ2kModule module;
  EXPECT_EQ(module.Compress(nullptr), E_POINTER);
  EXPECT_EQ(module.Decompress(nullptr), E_POINTER);

  Bytes raw(16 * 16, 7);
  std::uint8_t* in = raw.data();
  std::size_t inSize = raw.size();
  std::uint8_t busy[4];
  // Any non-null pointer will do to make the output count as occupied.
  std::uint8_t* out = busy;
  std::size_t outSize = 0;
  tsl::SMediaType media;
  media.width = media.height = 16;
  media.bits = 8;
  media.samples = 1;
  tsl::SCompDecompData c{};
  c.ppInput = &in;
  c.pInputSize = &inSize;
  c.ppOutput = &out;
  c.pOutputSize = &outSize;
  c.pMediaType = &media;
  c.fQuality = 1.0f;
  EXPECT_EQ(module.Compress(&c), ERROR_INVALID_PARAMETER);  // output not empty
  // Clears the first defect, so the next call can fail only on its quality of 0. The calls below
  // likewise have one defect each.
  out = nullptr;
  c.fQuality = 0.0f;
  EXPECT_EQ(module.Compress(&c), ERROR_INVALID_PARAMETER);
  c.pMediaType = nullptr;
  c.fQuality = 1.0f;
  EXPECT_EQ(module.Compress(&c), ERROR_INVALID_PARAMETER);

  Bytes target(256);
  std::uint8_t* t = target.data();
  std::size_t cap = target.size();
  tsl::SCompDecompData d{};
  d.ppInput = &in;
  d.pInputSize = &inSize;
  d.ppOutput = &t;
  d.pOutputSize = &cap;
  d.nCompressedSize = inSize;
  d.nFormat = tsl::CODEC_FORMAT_RAW;
  EXPECT_EQ(module.Decompress(&d), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(d.nFormat, tsl::CODEC_FORMAT_RAW);
  // Decompress sets nFormat to RAW even when it refuses, so it has to be set again before the next
  // call.
  d.nFormat = tsl::CODEC_FORMAT_J2K;
  d.nCompressedSize = inSize + 1;  // past the input buffer
  EXPECT_EQ(module.Decompress(&d), ERROR_INVALID_PARAMETER);
  // Not a code-stream: a failure in the record, never success.
  d.nFormat = tsl::CODEC_FORMAT_J2K;
  d.nCompressedSize = inSize;
  // Here the record is well formed and 256 bytes of value 7 are the problem, so the failure is
  // E_FAIL and not ERROR_INVALID_PARAMETER.
  EXPECT_EQ(module.Decompress(&d), E_FAIL);
  EXPECT_EQ(d.hrStatus, E_FAIL);
  EXPECT_EQ(d.nDecompressedSize, 0u);
}

struct LosslessCase {
  // layers is the expected count: 512 x 512 x 12 has a root of 1773, and 1773 / 256 = 6 plus 8
  // gives 14. At 16 bits the root is 2048, giving 8 + 8 = 16. The small images stay below 256 and
  // get 8.
  int width, height, bits, samples, layers;
};

// GoogleTest finds this by its name and prints a failing case in readable form instead of as raw
// bytes.
void PrintTo(const LosslessCase& c, std::ostream* os) {
  *os << c.width << "x" << c.height << "x" << c.bits << "x" << c.samples;
}

class J2kKitModuleLossless : public ::testing::TestWithParam<LosslessCase> {};

TEST_P(J2kKitModuleLossless, OpjDecompressGivesTheInputBackWithTheLayers) {
  const LosslessCase c = GetParam();
  const Bytes raw = j2ktest::MakeImage(c.width, c.height, c.samples, c.bits, false, 11);
  const Coded coded = ModuleCompress(raw, c.width, c.height, c.bits, c.samples, 1.0f);
  ASSERT_EQ(coded.rc, 0);
  EXPECT_EQ(coded.data.nFormat, tsl::CODEC_FORMAT_J2K);
  EXPECT_EQ(coded.data.nCompressedSize, coded.bytes.size());

  j2ktest::TempDir dir;
  j2ktest::WriteFile(dir.File("ours.jp2"), coded.bytes);
  // opj_decompress picks the output format from the file suffix.
  const std::string pnm = dir.File(c.samples == 3 ? "out.ppm" : "out.pgm");
  ASSERT_EQ(j2ktest::Run("opj_decompress", {"-i", dir.File("ours.jp2"), "-o", pnm}), 0);
  EXPECT_EQ(j2ktest::FromPnm(j2ktest::ReadFile(pnm)), raw);

  std::string dump;
  ASSERT_EQ(j2ktest::Run("opj_dump", {"-i", dir.File("ours.jp2")}, &dump), 0);
  EXPECT_NE(dump.find("numlayers=" + std::to_string(c.layers)), std::string::npos) << dump;
  EXPECT_NE(dump.find("qmfbid=1"), std::string::npos);  // reversible 5-3

  // The 64 spare bytes show that the reported size is used: without the cut to nDecompressedSize,
  // back would be longer than raw.
  Bytes back(raw.size() + 64);
  ASSERT_EQ(ModuleExpand(coded.bytes, back), 0);
  EXPECT_EQ(back, raw);
}

// Layers: floor(sqrt(rows x columns x bits)) / 256 + 8.
INSTANTIATE_TEST_SUITE_P(Depths, J2kKitModuleLossless,
                         ::testing::Values(LosslessCase{64, 48, 8, 1, 8},
                                           LosslessCase{512, 512, 12, 1, 14},
                                           LosslessCase{512, 512, 16, 1, 16},
                                           LosslessCase{40, 30, 8, 3, 8}));

TEST(J2kKitModuleTest, LossyStaysWithinTheSizeTarget) {
  const int w = 256, h = 256;
  const Bytes raw = j2ktest::MakeImage(w, h, 1, 12, false, 5);
  const Coded coded = ModuleCompress(raw, w, h, 12, 1, 0.1f);
  ASSERT_EQ(coded.rc, 0);
  // 256 x 256 samples of two bytes are 131072 bytes. A tenth is 13107, so the file may take up to
  // 13619.
  EXPECT_LE(coded.bytes.size(), raw.size() / 10 + 512);  // the target plus the file's boxes
  j2ktest::TempDir dir;
  j2ktest::WriteFile(dir.File("lossy.jp2"), coded.bytes);
  std::string dump;
  ASSERT_EQ(j2ktest::Run("opj_dump", {"-i", dir.File("lossy.jp2")}, &dump), 0);
  EXPECT_NE(dump.find("qmfbid=0"), std::string::npos);  // irreversible 9-7
  EXPECT_NE(dump.find("numlayers=1"), std::string::npos);
  ASSERT_EQ(j2ktest::Run("opj_decompress", {"-i", dir.File("lossy.jp2"), "-o", dir.File("o.pgm")}),
            0);
  const Bytes decoded = j2ktest::FromPnm(j2ktest::ReadFile(dir.File("o.pgm")));
  // Size alone would pass for a ruined image, so the error is bounded too, measured on the 12-bit
  // scale.
  EXPECT_GT(j2ktest::Psnr(decoded, raw, 12), 30.0);
}

TEST(J2kKitModuleTest, DecodesOpjCompressStreamsLikeOpjDecompressAndReportsTheSize) {
  struct Case {
    int bits, comps;
    std::vector<std::string> extra;
  };
  const Case cases[] = {{8, 1, {}}, {12, 1, {}}, {16, 1, {}}, {8, 3, {}}, {8, 3, {"-mct", "0"}},
                        {12, 1, {"-r", "20"}}};
  for (const Case& c : cases) {
    // Packs both numbers into one for failure messages: 12 bits and 1 component show as 121.
    SCOPED_TRACE(c.bits * 10 + c.comps);
    const int w = 96, h = 80;
    const Bytes raw = j2ktest::MakeImage(w, h, c.comps, c.bits, false, 3);
    j2ktest::TempDir dir;
    const std::string in = dir.File(c.comps == 3 ? "in.ppm" : "in.pgm");
    j2ktest::WriteFile(in, j2ktest::ToPnm(raw, w, h, c.comps, c.bits));
    std::vector<std::string> args = {"-i", in, "-o", dir.File("s.j2k")};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    ASSERT_EQ(j2ktest::Run("opj_compress", args), 0);
    const std::string out = dir.File(c.comps == 3 ? "o.ppm" : "o.pgm");
    ASSERT_EQ(j2ktest::Run("opj_decompress", {"-i", dir.File("s.j2k"), "-o", out}), 0);
    // The tool's result is the reference, not raw, because the "-r 20" case loses detail and need
    // not give the input back.
    const Bytes peer = j2ktest::FromPnm(j2ktest::ReadFile(out));

    // Exactly the needed size, so a capacity check that is too strict fails here and one that is
    // too lax fails on the smaller buffer below.
    Bytes ours(peer.size());
    tsl::SMediaType media;
    ASSERT_EQ(ModuleExpand(j2ktest::ReadFile(dir.File("s.j2k")), ours, &media), 0);
    EXPECT_EQ(ours, peer);
    EXPECT_EQ(media.width, w);
    EXPECT_EQ(media.height, h);
    // One byte too little: refused, nothing written past the buffer.
    Bytes small(peer.size() - 1);
    EXPECT_NE(ModuleExpand(j2ktest::ReadFile(dir.File("s.j2k")), small), 0);
  }
}

TEST(J2kKitModuleTest, PoolCapacityAndReuse) {
  const std::pair<int, int> capacities[] = {{1, 5}, {2, 5}, {3, 5}, {4, 10}, {6, 20}, {8, 20},
                                            {64, 20}};
  for (auto [processors, capacity] : capacities)
    EXPECT_EQ(CKduThreadEnvCache::CapacityFor(processors), capacity) << processors;

  const Bytes raw = j2ktest::MakeImage(64, 64, 1, 12, false, 9);
  const Bytes coded = ModuleCompress(raw, 64, 64, 12, 1, 1.0f).bytes;
  ASSERT_FALSE(coded.empty());
  // Atomic because eight threads add to it.
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 4; ++i) {
        // Each round has its own buffer and its own module, so the threads share just the constant
        // input and the module's pool.
        Bytes out(raw.size());
        if (ModuleExpand(coded, out) == 0 && out == raw) ++good;
      }
    });
  for (auto& t : threads) t.join();
  // 8 threads times 4 rounds, each with the right pixels.
  EXPECT_EQ(good.load(), 32);
  CKduThreadEnvCache* pool = CJ2kModule::GetThreadEnvCache();
  // Environments stay in the pool after the modules that used them are gone, up to its limit.
  EXPECT_GE(pool->GetCount(), 1);
  EXPECT_LE(pool->GetCount(), pool->GetLimit());

  {
    CJ2kModule alive;
    CJ2kModule::ClearThreadCache();  // a module exists: the pool stays
    EXPECT_EQ(CJ2kModule::GetThreadEnvCache(), pool);
  }
  // Counted after alive has been destroyed, so the drop that follows comes from clearing the pool
  // alone.
  const std::int32_t before = CZorBaseObject::ObjectsActive();
  CJ2kModule::ClearThreadCache();
  EXPECT_LT(CZorBaseObject::ObjectsActive(), before);  // the pooled environments are gone
}

TEST(J2kKitModuleTest, SelfTestRoundTripsARawFile) {
  // Test receives only a path, and raw samples carry no description, so these dimensions must stay
  // in step with what Test expects.
  const Bytes raw = j2ktest::MakeImage(640, 476, 3, 8, false, 2);
  j2ktest::TempDir dir;
  j2ktest::WriteFile(dir.File("test.raw"), raw);
  const std::string narrow = dir.File("test.raw");
  // Widens character by character, which is right for plain ASCII paths only.
  const std::wstring path(narrow.begin(), narrow.end());
  EXPECT_TRUE(CJ2kModule::Test(path.c_str()));
  EXPECT_FALSE(CJ2kModule::Test(L"/nonexistent/test.raw"));
}

}  // namespace
