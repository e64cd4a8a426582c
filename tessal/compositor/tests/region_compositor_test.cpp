/*
 * Drives the region compositor from encoded code-stream to rendered samples and compares the
 * result with opj_decompress, with a second compositor or with known sample values. Test pictures
 * are made as PGM files, encoded by opj_compress or by the kit's own encoder, and handed over
 * through a memory source. The calls follow one order: create, choose a component, set orientation
 * and scale, read the extent, set the view region, then render until render_increment returns
 * false. The opj command line tools must be on the path for the tests that encode through the
 * shell.
 */
#include "tessal/compositor/region_compositor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "tessal/base/tests/scratch_dir.h"
#include "tessal/codecs/j2k_kit.h"
#include "tessal/codecs/j2k_memory.h"
#include "tessal/compositor/compositor_stream.h"

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

// A folder of its own for each test, removed afterwards.
class Folder : public tsl_test::ScratchFolder {
 public:
  Folder() : ScratchFolder("tessal-compositor-") {}
};

Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
void WriteAll(const std::string& path, const Bytes& b) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<long>(b.size()));
}
// The parentheses make a subshell, so the redirection covers the whole command even if it holds
// several. The result is the exit code, or -1 when the shell did not end normally.
int Shell(const std::string& cmd) {
  const int rc = std::system(("( " + cmd + " ) >/dev/null 2>&1").c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// A PGM of `bits` bits (16-bit samples big-endian) with a gradient and noise.
Bytes MakePgm(int w, int h, int bits, std::uint32_t seed) {
  // The fixed seed gives the same picture on every run, so a failure can be repeated.
  std::mt19937 rng(seed);
  const std::string head = "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n" +
                           std::to_string((1 << bits) - 1) + "\n";
  Bytes out(head.begin(), head.end());
  const std::uint32_t max = (1u << bits) - 1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The ramp ends just below the maximum and the noise adds 0 to 31, so the sum can pass it
      // and is clamped next. For 257 x 190 at 12 bits the last sample is 957 * 4095 / 961 = 4077
      // before noise, and 4077 + 31 is above 4095.
      std::uint32_t v = (static_cast<std::uint32_t>(x * 3 + y) * max) / static_cast<std::uint32_t>(3 * w + h) + rng() % 32;
      if (v > max) v = max;
      if (bits > 8) out.push_back(static_cast<std::uint8_t>(v >> 8));
      out.push_back(static_cast<std::uint8_t>(v));
    }
  return out;
}

// Samples of a PGM written by opj_decompress, as numbers.
std::vector<std::uint32_t> PgmSamples(const Bytes& f, int& w, int& h) {
  // Parsing starts behind the two characters of the magic number; the three numbers that follow
  // are width, height and maximum value, with comment lines allowed before each.
  std::size_t pos = 2;
  int v[3] = {0, 0, 0};
  for (int& x : v) {
    for (;;) {
      while (std::isspace(f[pos])) ++pos;
      if (f[pos] != '#') break;
      while (f[pos] != '\n') ++pos;
    }
    while (std::isdigit(f[pos])) x = x * 10 + (f[pos++] - '0');
  }
  // Exactly one white-space byte ends the header. Skipping more would swallow first samples that
  // happen to have the value of a blank or a line feed.
  ++pos;
  w = v[0];
  h = v[1];
  std::vector<std::uint32_t> out;
  // A maximum above 255 means two bytes per sample, high byte first.
  for (; pos < f.size(); pos += v[2] > 255 ? 2 : 1)
    out.push_back(v[2] > 255 ? (f[pos] << 8) | f[pos + 1] : f[pos]);
  return out;
}

struct Rendered {
  int width = 0, height = 0;
  // Rows are packed without a gap, so sample (y, x) is at y * width + x.
  std::vector<std::uint16_t> samples;
  std::int64_t reported = 0;  // area of all reported changes
  int increments = 0;
};

// The calling order of the decompress filter: scale, extent, view region, render to the end.
Rendered RenderAll(zor_region_compositor16& comp, float scale, int increment = 256000) {
  // The caller must have chosen a component already. The view is the whole extent, so the samples
  // cover the complete picture at that scale.
  Rendered out;
  comp.set_orientation_and_scale(false, false, false, scale);
  zor_dims extent;
  EXPECT_TRUE(comp.get_composition_extent(extent)) << "faults " << comp.get_scale_faults();
  comp.set_view_region(extent, -1);
  zor_dims r;
  while (comp.render_increment(increment, r)) {
    out.reported += r.area();
    ++out.increments;
  }
  zor_dims region;
  zor_compositor_buf16* buf = comp.get_view_buffer(region);
  EXPECT_NE(buf, nullptr);
  if (buf == nullptr) return out;
  int gap = 0;
  const std::uint16_t* s = buf->get_buf(gap);
  out.width = region.size.x;
  out.height = region.size.y;
  for (int y = 0; y < region.size.y; ++y)
    out.samples.insert(out.samples.end(), s + y * gap, s + y * gap + region.size.x);
  return out;
}

// Kit errors are thrown as a C string. An empty result means that nothing was thrown, and an
// exception of another type passes through to the test.
std::string KitError(const std::function<void()>& f) {
  try {
    f();
  } catch (const char* text) {
    return text;
  }
  return "";
}

class Compositor : public ::testing::Test {
 protected:
  Bytes Encode(int w, int h, int bits, const std::string& opts, const std::string& name) {
    WriteAll(dir_.File(name + ".pgm"), MakePgm(w, h, bits, 17));
    // The expectation does not stop the test: when the encoder fails, this is reported and the
    // test goes on with whatever the file holds.
    EXPECT_EQ(Shell("opj_compress -i '" + dir_.File(name + ".pgm") + "' -o '" + dir_.File(name + ".j2k") +
                    "' " + opts),
              0);
    return ReadAll(dir_.File(name + ".j2k"));
  }
  // opj_decompress's picture of a code-stream at `reduce` discarded levels.
  std::vector<std::uint32_t> Peer(const Bytes& j2k, int reduce, int& w, int& h, const char* extra = "") {
    // Each call overwrites the same two files, so the samples are read back before returning.
    WriteAll(dir_.File("peer.j2k"), j2k);
    EXPECT_EQ(Shell("opj_decompress -quiet -i '" + dir_.File("peer.j2k") + "' -o '" +
                    dir_.File("peer.pgm") + "' -r " + std::to_string(reduce) + " " + extra),
              0);
    return PgmSamples(ReadAll(dir_.File("peer.pgm")), w, h);
  }
  Folder dir_;
};

TEST_F(Compositor, RendersLikeThePeerAtEveryScale) {
  struct Case {
    const char* what;
    int w, h, bits;
    const char* opts;
  } cases[] = {
      {"8-bit lossless", 300, 200, 8, ""},
      {"12-bit lossless, tiles", 257, 190, 12, "-t 64,64"},
      {"8-bit lossy, precincts", 320, 240, 8, "-r 30 -c [64,64],[64,64],[32,32]"},
  };
  for (const Case& c : cases) {
    const Bytes j2k = Encode(c.w, c.h, c.bits, c.opts, "img");
    // The bytes are declared before the source and the source before the compositor, so they are
    // destroyed in the reverse order and outlive their users.
    zorkdu::zor_buffer_file_source source(j2k.data(), static_cast<kdu::kdu_long>(j2k.size()));
    zor_region_compositor16 comp;
    comp.create(&source, 256000);
    ASSERT_TRUE(comp.add_compositing_layer(0, {}, {}, false, false, false, 0, 2));
    EXPECT_EQ(comp.set_single_component(0, 0, false), 0);
    for (int reduce : {0, 1, 2}) {
      SCOPED_TRACE(std::string(c.what) + ", reduce " + std::to_string(reduce));
      // At full size the first picture has 300 x 200 = 60000 samples, so steps of about 20000 need
      // several calls.
      const Rendered got = RenderAll(comp, 1.0f / static_cast<float>(1 << reduce), 20000);
      int pw = 0, ph = 0;
      const std::vector<std::uint32_t> peer = Peer(j2k, reduce, pw, ph);
      ASSERT_EQ(got.width, pw);
      ASSERT_EQ(got.height, ph);
      EXPECT_GT(got.increments, 1) << "rendered in several steps";
      // The sum of the areas would be too large if a band were reported twice and too small if one
      // were left out.
      EXPECT_EQ(got.reported, static_cast<std::int64_t>(pw) * ph);
      ASSERT_EQ(got.samples.size(), peer.size());
      // Rendered samples fill 16 bits from the top: a 12-bit value is shifted down by 4 and an
      // 8-bit one by 8 before comparing. Mismatches are counted, so a bad picture gives one
      // failure and not thousands.
      std::size_t wrong = 0;
      for (std::size_t i = 0; i < peer.size(); ++i)
        if (static_cast<std::uint32_t>(got.samples[i] >> (16 - c.bits)) != peer[i]) ++wrong;
      EXPECT_EQ(wrong, 0u);
    }
  }
}

TEST_F(Compositor, TruncatedCodeStreamRendersLikeThePeerWithoutStrictness) {
  Bytes j2k = Encode(256, 256, 8, "", "cut");
  // Half of the bytes are dropped, so the main header survives but packets are missing. Resilience
  // is left at its default, and the peer needs its own option to accept such a file.
  j2k.resize(j2k.size() / 2);
  zorkdu::zor_buffer_file_source source(j2k.data(), static_cast<kdu::kdu_long>(j2k.size()));
  zor_region_compositor16 comp;
  comp.create(&source);
  comp.set_single_component(0, 0, false);
  const Rendered got = RenderAll(comp, 1.0f);
  int pw, ph;
  const std::vector<std::uint32_t> peer = Peer(j2k, 0, pw, ph, "-allow-partial");
  ASSERT_EQ(got.samples.size(), peer.size());
  for (std::size_t i = 0; i < peer.size(); ++i) ASSERT_EQ(static_cast<std::uint32_t>(got.samples[i] >> 8), peer[i]) << i;
}

TEST_F(Compositor, ProgressReportingAndBackground) {
  const Bytes j2k = Encode(128, 96, 8, "", "p");
  zorkdu::zor_buffer_file_source source(j2k.data(), static_cast<kdu::kdu_long>(j2k.size()));
  zor_region_compositor16 comp;
  comp.create(&source);
  comp.set_single_component(0, 0, false);
  comp.set_orientation_and_scale(false, false, false, 1.0f);
  zor_dims extent;
  ASSERT_TRUE(comp.get_composition_extent(extent));
  // Height comes before width: 96 rows of 128 samples.
  EXPECT_EQ(extent, zor_dims(0, 0, 96, 128));
  comp.set_view_region(extent, -1);
  zor_dims r;
  ASSERT_TRUE(comp.render_increment(128 * 10, r));
  EXPECT_EQ(r, zor_dims(0, 0, 10, 128)) << "the first band";
  zor_dims region;
  int gap = 0;
  const std::uint16_t* s = comp.get_view_buffer(region)->get_buf(gap);
  // Row 50 lies below the ten rows rendered so far and still shows the background that -1 asked
  // for.
  EXPECT_EQ(s[50 * gap + 3], 0xFFFF) << "not rendered yet";
  // Setting the same orientation and scale again does not restart.
  comp.set_orientation_and_scale(false, false, false, 1.0f);
  // The first band counts already. 96 rows in steps of 10 give nine full bands and one of 6 rows;
  // a restart would render the first band again and make the count 11.
  int bands = 1;
  while (comp.render_increment(128 * 10, r) && !r.is_empty()) ++bands;
  EXPECT_EQ(bands, 10);
  EXPECT_TRUE(r.is_empty()) << "one call reports nothing new";
  EXPECT_FALSE(comp.render_increment(1000, r));
  // The picture's value here is at most 31 + 31 = 62 of 255, so a rendered sample cannot be
  // mistaken for the background. The pointer taken before the remaining bands still refers to the
  // view buffer.
  EXPECT_NE(s[50 * gap + 3], 0xFFFF);
}

TEST_F(Compositor, MovingTheViewRendersOnlyTheNewStrips) {
  const Bytes j2k = Encode(200, 160, 8, "", "m");
  zorkdu::zor_buffer_file_source source(j2k.data(), static_cast<kdu::kdu_long>(j2k.size()));
  zor_region_compositor16 comp;
  comp.create(&source);
  comp.set_single_component(0, 0, false);
  comp.set_orientation_and_scale(false, false, false, 1.0f);
  zor_dims extent;
  ASSERT_TRUE(comp.get_composition_extent(extent));
  comp.set_view_region(zor_dims(0, 0, 100, 120), -1);
  zor_dims r;
  while (comp.render_increment(256000, r)) {
  }
  // Down by 8 rows: only 8 x 120 samples are new.
  comp.set_view_region(zor_dims(8, 0, 100, 120), -1);
  // Rows 8 to 99 are in both views and are kept; only rows 100 to 107 have to be rendered.
  std::int64_t reported = 0;
  while (comp.render_increment(256000, r)) reported += r.area();
  EXPECT_EQ(reported, 8 * 120);
  kdrc_stream16* stream = comp.active_stream();
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->valid_region, zor_dims(8, 0, 100, 120));
  // A whole-image render elsewhere gives the same samples in the overlap.
  zor_dims region;
  int gap = 0;
  const std::uint16_t* s = comp.get_view_buffer(region)->get_buf(gap);
  // The reference has its own source and compositor, so it shares no state with the one whose view
  // was moved.
  zorkdu::zor_buffer_file_source source2(j2k.data(), static_cast<kdu::kdu_long>(j2k.size()));
  zor_region_compositor16 ref;
  ref.create(&source2);
  ref.set_single_component(0, 0, false);
  const Rendered all = RenderAll(ref, 1.0f);
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 120; ++x)
      ASSERT_EQ(s[y * gap + x], all.samples[static_cast<std::size_t>(y + 8) * 200 + x]) << y << "," << x;
  // A move that keeps less than a quarter renders the whole new region again.
  comp.set_view_region(zor_dims(60, 80, 100, 120), -1);
  // The views share rows 60 to 107 and columns 80 to 119, which is 48 * 40 = 1920 of 12000
  // samples, or 16 percent.
  reported = 0;
  while (comp.render_increment(256000, r)) reported += r.area();
  EXPECT_EQ(reported, 100 * 120);
}

TEST_F(Compositor, ScaleFaultsAndSuggestedScales) {
  // Three resolutions mean two decomposition levels, so 1/4 is the smallest scale reached by
  // discarding levels alone.
  const Bytes j2k = Encode(256, 256, 8, "-n 3", "s");
  zorkdu::zor_buffer_file_source source(j2k.data(), static_cast<kdu::kdu_long>(j2k.size()));
  zor_region_compositor16 comp;
  comp.create(&source);
  comp.set_single_component(0, 0, false);
  zor_dims extent;
  comp.set_orientation_and_scale(false, false, false, 0.001f);
  EXPECT_FALSE(comp.get_composition_extent(extent));
  EXPECT_EQ(comp.get_scale_faults(), 1);
  // The suggestion has to be usable as it is: it is set as the scale below and must give an
  // extent.
  const float s = comp.suggest_scale(nullptr, 0.001f, 0.001f, 0.001f, nullptr, nullptr, nullptr, false);
  EXPECT_GT(s, 0.001f);
  comp.set_orientation_and_scale(false, false, false, s);
  ASSERT_TRUE(comp.get_composition_extent(extent)) << comp.get_scale_faults();
  EXPECT_GE(extent.size.x, 1);

  comp.set_orientation_and_scale(false, false, false, 2.0e7f);
  EXPECT_FALSE(comp.get_composition_extent(extent));
  EXPECT_EQ(comp.get_scale_faults(), 4);

  // At 1/4 two levels are discarded and no resampling is left.
  comp.set_orientation_and_scale(false, false, false, 0.25f);
  ASSERT_TRUE(comp.get_composition_extent(extent));
  EXPECT_EQ(extent, zor_dims(0, 0, 64, 64));
  // 256 / 4 = 64 in each direction, and both factors are 1/1 because the discarded levels account
  // for the whole reduction.
  EXPECT_EQ(comp.active_stream()->discard_levels, 2);
  EXPECT_EQ(comp.active_stream()->expand_numerator, zor_coords(1, 1));
  EXPECT_EQ(comp.active_stream()->expand_denominator, zor_coords(1, 1));
  // Within the tolerance of 1 the factor is exactly 1.
  comp.set_orientation_and_scale(false, false, false, 1.005f);
  ASSERT_TRUE(comp.get_composition_extent(extent));
  // Taken literally, 1.005 * 256 = 257.28 would no longer give the size of the original.
  EXPECT_EQ(extent, zor_dims(0, 0, 256, 256));
  // A scale between levels resamples.
  const Rendered odd = RenderAll(comp, 0.75f);
  EXPECT_EQ(odd.width, 192);
  EXPECT_EQ(odd.height, 192);
}

TEST_F(Compositor, FlipsAndTransposeGiveTheTurnedPicture) {
  const Bytes j2k = Encode(60, 40, 8, "-n 2", "f");
  zorkdu::zor_buffer_file_source source(j2k.data(), static_cast<kdu::kdu_long>(j2k.size()));
  zor_region_compositor16 comp;
  comp.create(&source);
  comp.set_single_component(0, 0, false);
  // This upright picture is the reference for all the cases below, which reuse the same
  // compositor.
  const Rendered plain = RenderAll(comp, 1.0f);
  struct Case {
    bool t, v, h;
  } cases[] = {{false, true, false}, {false, false, true}, {true, false, false}, {true, true, true}};
  for (const Case& c : cases) {
    comp.set_orientation_and_scale(c.t, c.v, c.h, 1.0f);
    zor_dims extent;
    ASSERT_TRUE(comp.get_composition_extent(extent));
    comp.set_view_region(extent, -1);
    zor_dims r;
    while (comp.render_increment(256000, r)) {
    }
    zor_dims region;
    int gap = 0;
    const std::uint16_t* s = comp.get_view_buffer(region)->get_buf(gap);
    // The source has 40 rows of 60 samples, so transposing gives 60 rows of 40.
    ASSERT_EQ(region.size, c.t ? zor_coords(60, 40) : zor_coords(40, 60));
    for (int y = 0; y < region.size.y; ++y)
      for (int x = 0; x < region.size.x; ++x) {
        // Maps an output position back to source row oy and column ox. With all three set, output
        // (0, 0) starts at source (0, 0), the vertical flip makes the column 59 and the horizontal
        // one the row 39.
        int oy = c.t ? x : y, ox = c.t ? y : x;
        // Flips act on the turned picture: its rows are the source columns when transposed.
        if (c.v) (c.t ? ox : oy) = (c.t ? 59 - ox : 39 - oy);
        if (c.h) (c.t ? oy : ox) = (c.t ? 39 - oy : 59 - ox);
        ASSERT_EQ(s[y * gap + x], plain.samples[static_cast<std::size_t>(oy) * 60 + ox])
            << c.t << c.v << c.h << " at " << y << "," << x;
      }
  }
}

TEST_F(Compositor, ErrorsAndComponentClamping) {
  // Three components written by the kit's encoder; the last is rendered for an index too high.
  kdu::kdu_codestream_encoder enc;
  enc.create({{16, 24, 8, false, 1, 1}, {16, 24, 8, false, 1, 1}, {16, 24, 8, false, 1, 1}},
             kdu::kdu_coding_params{}, false, false, false, false);
  kdu::kdu_line_buf line;
  line.create(24, true, true);
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 16; ++r) {
      // The line takes samples with the mid-level of 128 removed: the components hold -60, -20 and
      // 20, which render as 68, 108 and 148.
      for (int x = 0; x < 24; ++x) line.get_buf16()[x].ival = static_cast<std::int16_t>(c * 40 - 60);
      enc.put_line(c, line);
    }
  Bytes j2k;
  enc.flush({}, {}, 0, j2k);
  zorkdu::zor_buffer_file_source source(j2k.data(), static_cast<kdu::kdu_long>(j2k.size()));
  zor_region_compositor16 comp;
  comp.create(&source);
  // A compositor that is already open refuses a second create.
  EXPECT_EQ(KitError([&] { comp.create(&source); }), "kdu_error");
  EXPECT_EQ(KitError([&] { comp.add_compositing_layer(1, {}, {}, false, false, false, 0, 2); }), "kdu_error");
  EXPECT_EQ(KitError([&] { comp.set_single_component(1, 0, false); }), "kdu_error");
  // Component 7 does not exist, so the last one, 2, is used and its index returned. A code-stream
  // index out of range is an error instead, as checked just above.
  EXPECT_EQ(comp.set_single_component(0, 7, false), 2);
  const Rendered last = RenderAll(comp, 1.0f);
  ASSERT_EQ(last.samples.size(), 16u * 24u);
  EXPECT_EQ(last.samples[0] >> 8, 128 + 20);
  EXPECT_EQ(comp.set_single_component(0, 0, false), 0);
  EXPECT_EQ(comp.active_stream()->priority, 256) << "a new component restarts";
  EXPECT_EQ(RenderAll(comp, 1.0f).samples[5] >> 8, 128 - 60);

  // A code-stream begins with the bytes FF 4F, which these are not. create still goes through; the
  // error comes when a component is chosen, and rendering afterwards returns false without
  // throwing.
  const Bytes junk(64, 0x11);
  zorkdu::zor_buffer_file_source bad(junk.data(), 64);
  zor_region_compositor16 broken;
  broken.create(&bad);
  EXPECT_EQ(KitError([&] { broken.set_single_component(0, 0, false); }), "kdu_error");
  zor_dims r;
  EXPECT_FALSE(broken.render_increment(1000, r));
}

}  // namespace
