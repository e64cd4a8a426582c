// JPIP streaming of code-streams that opj_compress writes: served in growing windows,
// gathered in the client cache, rebuilt and decoded by opj_decompress; the message syntax
// and the refusals of crafted messages.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tessal/codecs/j2k_kit.h"
#include "tessal/codecs/jpip_cache.h"
#include "tessal/codecs/jpip_messages.h"
#include "tessal/codecs/jpip_serve.h"
#include "tessal/codecs/tests/j2k_test_util.h"

namespace {

using j2ktest::Bytes;

// A PGM or PPM of `comps` components of `bits` bits with a gradient and noise.
Bytes MakePnm(int w, int h, int comps, int bits, std::uint32_t seed) {
  // Magic, size and largest value: 8 bits give 255, 16 bits give 65535. PNM samples take two bytes
  // once the largest value passes 255.
  std::string head = std::string(comps == 3 ? "P6" : "P5") + "\n" + std::to_string(w) + " " +
                     std::to_string(h) + "\n" + std::to_string((1 << bits) - 1) + "\n";
  Bytes out(head.begin(), head.end());
  const int maxv = (1 << bits) - 1;
  std::uint32_t s = seed;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < comps; ++c) {
        // Unsigned arithmetic wraps modulo 2^32, so a seed yields the same noise on each machine.
        // The shift by 28 below keeps the top four bits, 0 to 15.
        s = s * 1664525u + 1013904223u;
        // The divisor is larger than the greatest weight, so the gradient alone stays below maxv.
        // The noise can push it over, and the mask then wraps: with 8 bits 250 + 15 = 265 becomes
        // 9.
        const int v = ((x * 7 + y * 3 + c * 50) * maxv / (w * 7 + h * 3 + 150) + static_cast<int>(s >> 28)) & maxv;
        // PNM stores two-byte samples with the high byte first.
        if (bits > 8) out.push_back(static_cast<std::uint8_t>(v >> 8));
        out.push_back(static_cast<std::uint8_t>(v));
      }
  return out;
}

// Feeds every message of a chunk to the cache; false on a refused or malformed message.
bool Feed(kdu::kdu_cache& cache, const Bytes& chunk, kdu::jpip_parse_state& state, int* eor) {
  // The state belongs to the caller and runs on from chunk to chunk, because a short header form
  // leaves out the class or code-stream and takes it from the message before. A chunk must end on
  // a message boundary, since a cut message counts as a failure.
  std::size_t pos = 0;
  while (pos < chunk.size()) {
    kdu::jpip_message m;
    if (kdu::jpip_read_message(chunk.data() + pos, chunk.size() - pos, state, m) != kdu::jpip_read_result::ok)
      return false;
    // An end-of-response message carries a reason and nothing for the cache. For the others the
    // wire class is halved, because an odd class is the even one below it with an auxiliary field:
    // 0 and 1 both become bin class 0, and 6, the main header, becomes 3.
    if (m.eor) {
      if (eor) *eor = m.reason;
    } else if (!cache.add_to_databin(static_cast<int>(m.cls >> 1), m.codestream, m.bin_id, m.body,
                                     m.offset, m.length, m.complete)) {
      return false;
    }
    // The body follows its header directly, so both lengths together lead to the next message.
    pos += m.header_length + static_cast<std::size_t>(m.length);
  }
  return true;
}

struct Case {
  const char* name;
  int width, height, comps, bits;
  // Appended to the opj_compress command after the input and output names.
  std::vector<std::string> args;
};

class JpipStream : public ::testing::TestWithParam<Case> {};

// Every window's rebuilt code-stream decodes to a full-size image; after the last window
// the image equals the original's.
TEST_P(JpipStream, WindowsRebuildToTheOriginal) {
  // The windows grow in size and layers for one component after another. Each reply passes through
  // Feed into a single cache that is not emptied in between, so every rebuilt stream holds what
  // earlier windows brought.
  const Case& c = GetParam();
  j2ktest::TempDir dir;
  const std::string pnm = dir.File(c.comps == 3 ? "in.ppm" : "in.pgm");
  const std::string j2k = dir.File("in.j2k");
  const std::string ext = c.comps == 3 ? ".ppm" : ".pgm";
  j2ktest::WriteFile(pnm, MakePnm(c.width, c.height, c.comps, c.bits, 7));
  std::vector<std::string> args = {"-i", pnm, "-o", j2k};
  args.insert(args.end(), c.args.begin(), c.args.end());
  ASSERT_EQ(j2ktest::Run("opj_compress", args), 0) << c.name;
  // The reference is the decoded original code-stream and not the PNM, so any coding loss drops
  // out of the comparison.
  ASSERT_EQ(j2ktest::Run("opj_decompress", {"-i", j2k, "-o", dir.File("ref" + ext)}), 0);
  const Bytes ref = j2ktest::ReadFile(dir.File("ref" + ext));

  kdu::kdu_servex target;
  std::string why;
  ASSERT_EQ(target.open(j2k, &why), 0u) << why;
  kdu::kdu_serve serve;
  // Limits a chunk to 2000 - 58 = 1942 bytes, which is checked below on each chunk.
  serve.initialize(&target, 2000 - 58, 0, true);
  kdu::kdu_cache cache;
  // Kept across windows like the cache, so that a header may lean on the last message of an
  // earlier reply.
  kdu::jpip_parse_state state;
  const int layers = target.structure().max_layers();
  int windows = 0;
  for (int comp = 0; comp < target.structure().num_components(); ++comp) {
    // f takes 0.25, 0.5, 0.75 and 1, and for each size the layer limit climbs in steps of 5 to the
    // full count.
    for (double f = 0.25; f <= 1.0001; f += 0.25)
      for (int limit = 5;; limit += 5) {
        // 5 / 2 is 2 in integer arithmetic, so a last step of fewer than two layers is merged into
        // the one before. 12 layers give the limits 5, 10 and 12; with 6 layers 6 - 5 = 1, so 5
        // becomes 6 at once. The clamp also makes the final limit exactly the layer count, at
        // which the loop ends.
        if (layers - limit < 5 / 2 || limit > layers) limit = layers;
        kdu::kdu_window w;
        // Adding 0.5 rounds to the nearest integer: 150 * 0.25 = 37.5 gives 38.
        w.frame_size_x = static_cast<int>(c.width * f + 0.5);
        w.frame_size_y = static_cast<int>(c.height * f + 0.5);
        w.components = {comp};
        w.max_layers = limit;
        serve.set_window(w);
        // A budget this large lets a single call deliver the whole window, which window_done then
        // confirms.
        int max_bytes = 0x7FFFFFFF;
        const auto chunks = serve.generate_increments(65536, max_bytes, true, true, true);
        EXPECT_TRUE(serve.window_done());
        for (const Bytes& ch : chunks) {
          ASSERT_LE(ch.size(), 2000u - 58);
          ASSERT_TRUE(Feed(cache, ch, state, nullptr)) << c.name;
        }
        const std::string out = dir.File("w" + std::to_string(++windows) + ".j2k");
        // Built from whatever the cache holds so far. Much of the image may still be absent, yet
        // the decoder has to accept the stream.
        j2ktest::WriteFile(out, cache.rebuild_codestream());
        ASSERT_EQ(j2ktest::Run("opj_decompress", {"-i", out, "-o", out + ext}), 0) << c.name << " window " << windows;
        int w2 = 0, h2 = 0;
        j2ktest::FromPnm(j2ktest::ReadFile(out + ext), &w2, &h2);
        EXPECT_EQ(w2, c.width);
        EXPECT_EQ(h2, c.height);
        if (limit >= layers) break;
      }
  }
  // The last window of each component asked for full size and all layers, so nothing should be
  // left to send.
  EXPECT_TRUE(serve.image_done());
  const std::string last = dir.File("w" + std::to_string(windows) + ".j2k" + ext);
  EXPECT_TRUE(j2ktest::ReadFile(last) == ref) << c.name;
}

// Fields are name, width, height, components, bits and encoder options. -r lists compression
// ratios, one quality layer each, so the first case has 12 layers. Others vary precincts, tiles,
// progression order, colour transform, code-block modes and tile-parts; -M 5 is bypass (1) plus
// termination of each pass (4). 210 x 170 with 64 x 80 tiles leaves partial tiles at the edges.
const Case kCases[] = {
    {"layers12", 160, 120, 1, 8, {"-n", "6", "-r", "200,150,100,80,60,40,30,20,10,5,2,1"}},
    {"layers6_16bit", 150, 100, 1, 16, {"-r", "100,50,20,10,5,1"}},
    {"precincts_sop_eph", 200, 130, 1, 12, {"-r", "80,40,20,10,5,2,1", "-c", "[64,64],[32,32]", "-SOP", "-EPH"}},
    {"tiles", 210, 170, 1, 12, {"-r", "80,40,20,10,5,1", "-t", "64,80"}},
    {"rlcp", 120, 90, 1, 8, {"-r", "50,20,10,5,1", "-p", "RLCP"}},
    {"rpcl", 120, 90, 1, 12, {"-r", "50,20,10,5,1", "-p", "RPCL", "-c", "[32,32],[32,32],[16,16]"}},
    {"pcrl", 130, 96, 1, 12, {"-r", "50,20,10,5,1", "-p", "PCRL", "-c", "[64,64],[32,32]", "-t", "70,60"}},
    {"cprl", 100, 100, 1, 16, {"-r", "50,20,10,5,1", "-p", "CPRL", "-c", "[32,32]"}},
    {"rgb_mct", 96, 80, 3, 8, {"-r", "50,20,10,5,1", "-mct", "1"}},
    {"rgb_no_mct", 96, 80, 3, 12, {"-r", "50,20,10,5,1", "-mct", "0", "-p", "RPCL", "-c", "[32,32]"}},
    {"bypass_termall", 100, 80, 1, 12, {"-r", "40,20,10,5,1", "-M", "5", "-b", "16,16"}},
    {"tile_parts", 128, 128, 1, 8, {"-r", "40,20,10,5,1", "-t", "64,64", "-TP", "R", "-PLT"}},
};

INSTANTIATE_TEST_SUITE_P(OpenJpeg, JpipStream, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// ---- message syntax

TEST(JpipMessages, VbasNumbersAndHeaderForms) {
  // A number takes seven bits a byte, highest group first, with the top bit set on all but the
  // last byte: 300 = 2 * 128 + 44 becomes 0x82 0x2C. 127, 128 and 16384 lie where another byte
  // becomes necessary.
  struct {
    std::uint64_t value;
    Bytes wire;
  } vbas[] = {{0, {0x00}}, {127, {0x7F}}, {128, {0x81, 0x00}}, {300, {0x82, 0x2C}}, {16384, {0x81, 0x80, 0x00}}};
  for (const auto& v : vbas) {
    Bytes out;
    kdu::jpip_put_vbas(v.value, out);
    EXPECT_EQ(out, v.wire) << v.value;
    EXPECT_EQ(kdu::jpip_vbas_length(v.value), v.wire.size());
  }
  // Form 3 (class and code-stream), form 2 (new class), form 1 (both kept); the completion
  // bit; a bin identifier past four bits; the auxiliary field of an odd class.
  kdu::jpip_parse_state w;
  Bytes m;
  // The arguments run class, code-stream, bin, offset, length, completion. Only the header is
  // written, so the test itself appends as many body bytes as the length announces.
  kdu::jpip_put_header(6, 0, 0, 0, 2, true, w, m);
  m.insert(m.end(), {0xAA, 0xBB});
  kdu::jpip_put_header(2, 0, 20, 5, 1, false, w, m);
  m.push_back(0xCC);
  kdu::jpip_put_header(2, 0, 21, 0, 0, true, w, m);
  kdu::jpip_put_header(1, 0, 3, 0, 1, false, w, m);
  m.push_back(0xDD);
  kdu::jpip_put_eor(kdu::JPIP_EOR_WINDOW_DONE, m);
  // The first byte holds, from the top, a continuation bit, two form bits, the completion bit and
  // four bits of the bin identifier. 0x70 is form 3, complete, bin 0. 0xC0 is form 2 with another
  // byte to follow, since 20 does not fit in four bits, and that byte is 0x14.
  const Bytes expect = {0x70, 0x06, 0x00, 0x00, 0x02, 0xAA, 0xBB,  // form 3, complete, main header
                        0xC0, 0x14, 0x02, 0x05, 0x01, 0xCC,        // form 2, id 20 in two bytes
                        0xB0, 0x15, 0x00, 0x00,                    // form 1, complete, id 21
                        0x43, 0x01, 0x00, 0x01, 0x00, 0xDD,        // form 2, class 1 with aux 0
                        0x00, 0x02, 0x00};                          // end of response
  EXPECT_EQ(m, expect);
  // The reader starts from a fresh state, so it has to recover omitted classes from the bytes
  // alone.
  kdu::jpip_parse_state r;
  std::size_t pos = 0;
  struct Want {
    bool eor;
    std::int64_t cls, id, offset, length;
    bool complete;
  } want[] = {{false, 6, 0, 0, 2, true}, {false, 2, 20, 5, 1, false}, {false, 2, 21, 0, 0, true},
              {false, 1, 3, 0, 1, false}, {true, 0, 0, 0, 0, false}};
  for (const Want& wt : want) {
    kdu::jpip_message msg;
    ASSERT_EQ(kdu::jpip_read_message(m.data() + pos, m.size() - pos, r, msg), kdu::jpip_read_result::ok);
    EXPECT_EQ(msg.eor, wt.eor);
    if (!wt.eor) {
      EXPECT_EQ(msg.cls, wt.cls);
      EXPECT_EQ(msg.bin_id, wt.id);
      EXPECT_EQ(msg.offset, wt.offset);
      EXPECT_EQ(msg.length, wt.length);
      EXPECT_EQ(msg.complete, wt.complete);
    } else {
      EXPECT_EQ(msg.reason, kdu::JPIP_EOR_WINDOW_DONE);
    }
    pos += msg.header_length + static_cast<std::size_t>(msg.length);
  }
  // Landing exactly on the end shows that the header and body lengths add up.
  EXPECT_EQ(pos, m.size());
  // Every end-of-response reason reads back.
  for (int reason : {1, 2, 4, 5, 6}) {
    Bytes e;
    kdu::jpip_put_eor(reason, e);
    kdu::jpip_message msg;
    kdu::jpip_parse_state st;
    ASSERT_EQ(kdu::jpip_read_message(e.data(), e.size(), st, msg), kdu::jpip_read_result::ok);
    EXPECT_TRUE(msg.eor);
    EXPECT_EQ(msg.reason, reason);
  }
}

TEST(JpipMessages, CraftedHeadersAreRefused) {
  // Two limits are met at their first bad value: the offset 88 80 80 80 00 is 8 * 128^4 = 2^31,
  // and the code-stream number is 128^9 = 2^63. The main header has bin 0 only. 0x10 sets the
  // completion bit without a form, unlike the 0x00 that ends a response. The two cut messages are
  // incomplete rather than illegal, because further bytes could still finish them.
  struct {
    const char* name;
    Bytes wire;
    kdu::jpip_read_result result;
  } cases[] = {
      {"form 0", {0x10, 0x06, 0x00, 0x00, 0x01, 0x00}, kdu::jpip_read_result::illegal},
      {"form 1 without a previous class", {0x20, 0x00, 0x01, 0x00}, kdu::jpip_read_result::illegal},
      {"main header id 1", {0x71, 0x06, 0x00, 0x00, 0x01, 0x00}, kdu::jpip_read_result::too_large},
      {"main header id 1, class 7", {0x71, 0x07, 0x00, 0x00, 0x01, 0x00, 0x00}, kdu::jpip_read_result::too_large},
      {"offset past 31 bits", {0x60, 0x00, 0x00, 0x88, 0x80, 0x80, 0x80, 0x00, 0x01, 0x00}, kdu::jpip_read_result::too_large},
      {"bin id past 63 bits",
       {0xF1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x00, 0x00},
       kdu::jpip_read_result::too_large},
      {"code-stream past 63 bits",
       {0x60, 0x00, 0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00, 0x00, 0x00},
       kdu::jpip_read_result::too_large},
      {"header cut", {0x60, 0x00}, kdu::jpip_read_result::incomplete},
      {"body cut", {0x60, 0x00, 0x00, 0x00, 0x05, 0x01, 0x02}, kdu::jpip_read_result::incomplete},
  };
  for (const auto& c : cases) {
    kdu::jpip_parse_state st;
    kdu::jpip_message msg;
    EXPECT_EQ(kdu::jpip_read_message(c.wire.data(), c.wire.size(), st, msg), c.result) << c.name;
    // -1 is the value before the first message. Had a refused message left its class behind, a
    // later form 1 header would inherit it.
    EXPECT_EQ(st.cls, -1) << c.name;  // nothing taken over from a refused message
  }
}

// Once the main header is known, bins the code-stream lacks are refused; so are other
// code-streams and bytes past the size cap.
TEST(JpipCache, BinsPastTheCodestreamAreRefused) {
  j2ktest::TempDir dir;
  const std::string pgm = dir.File("in.pgm");
  j2ktest::WriteFile(pgm, MakePnm(64, 48, 1, 8, 3));
  ASSERT_EQ(j2ktest::Run("opj_compress", {"-i", pgm, "-o", dir.File("a.j2k"), "-n", "3"}), 0);
  kdu::kdu_servex target;
  ASSERT_EQ(target.open(dir.File("a.j2k")), 0u);
  kdu::kdu_serve serve;
  serve.initialize(&target, 4000, 0, true);
  kdu::kdu_window w;
  w.max_layers = 1;
  serve.set_window(w);
  // With the main header received, the cache knows the structure of the code-stream and can judge
  // the bins added by hand below.
  int max_bytes = static_cast<int>(target.main_header().length) + 8;  // the main header only
  kdu::kdu_cache cache;
  cache.set_size_cap(100000);
  kdu::jpip_parse_state st;
  for (const Bytes& ch : serve.generate_increments(65536, max_bytes, true, true, true))
    ASSERT_TRUE(Feed(cache, ch, st, nullptr));
  // Three resolutions of one untiled component with one precinct each, so the valid identifiers
  // are 0 to 2.
  const std::uint64_t precincts = target.num_precincts();
  EXPECT_EQ(precincts, 3u);  // one per resolution
  const kdu::kdu_byte b[4] = {1, 2, 3, 4};
  // In turn: 3 is the first identifier past the end, an untiled image has no tile 1, code-stream 1
  // is not the one being served, and 99999 + 4 passes the cap of 100000.
  EXPECT_FALSE(cache.add_to_databin(kdu::KDU_PRECINCT_DATABIN, 0, static_cast<kdu::kdu_long>(precincts), b, 0, 4, false));
  EXPECT_FALSE(cache.add_to_databin(kdu::KDU_TILE_HEADER_DATABIN, 0, 1, b, 0, 4, false));
  EXPECT_FALSE(cache.add_to_databin(kdu::KDU_PRECINCT_DATABIN, 1, 0, b, 0, 4, false));
  EXPECT_FALSE(cache.add_to_databin(kdu::KDU_PRECINCT_DATABIN, 0, 0, b, 99999, 4, false));
  EXPECT_TRUE(cache.add_to_databin(kdu::KDU_PRECINCT_DATABIN, 0, 1, b, 0, 4, false));
  EXPECT_EQ(cache.get_databin_length(kdu::KDU_PRECINCT_DATABIN, 0, 2), 0);
  // Bytes past a gap count only when the gap is filled.
  EXPECT_TRUE(cache.add_to_databin(kdu::KDU_PRECINCT_DATABIN, 0, 2, b, 2, 2, true));
  // Bytes 2 and 3 came flagged as complete, which fixes the end at 4, but without 0 and 1 the
  // usable length is still 0. The flag starts as true so that the call has to clear it.
  bool complete = true;
  EXPECT_EQ(cache.get_databin_length(kdu::KDU_PRECINCT_DATABIN, 0, 2, &complete), 0);
  EXPECT_FALSE(complete);
  // Bytes 0 to 2 close the gap and overlap byte 2. That makes four contiguous bytes and, as the
  // end is already known, a complete bin.
  EXPECT_TRUE(cache.add_to_databin(kdu::KDU_PRECINCT_DATABIN, 0, 2, b, 0, 3, false));
  EXPECT_EQ(cache.get_databin_length(kdu::KDU_PRECINCT_DATABIN, 0, 2, &complete), 4);
  EXPECT_TRUE(complete);
  EXPECT_FALSE(cache.add_to_databin(kdu::KDU_PRECINCT_DATABIN, 0, 2, b, 4, 1, false));  // past its end
}

TEST(JpipServe, ProgressionChangesAndMissingFilesAreRefused) {
  j2ktest::TempDir dir;
  // One target serves both refusals, so a failed open has to leave it fit for another try.
  kdu::kdu_servex target;
  EXPECT_EQ(target.open(dir.File("missing.j2k")), 2u);  // ERROR_FILE_NOT_FOUND
  const std::string pgm = dir.File("in.pgm");
  j2ktest::WriteFile(pgm, MakePnm(64, 48, 1, 8, 3));
  // -POC puts a change of progression order into the stream. open has to answer it with an error
  // and a reason, and leave the target closed.
  ASSERT_EQ(j2ktest::Run("opj_compress", {"-i", pgm, "-o", dir.File("a.j2k"), "-POC", "T1=0,0,1,2,1,LRCP"}), 0);
  std::string why;
  EXPECT_NE(target.open(dir.File("a.j2k"), &why), 0u);
  EXPECT_FALSE(why.empty());
  EXPECT_FALSE(target.is_open());
}

}  // namespace
