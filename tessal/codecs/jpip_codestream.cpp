/*
 * Reads the main and tile headers of a JPEG 2000 code-stream and works out from them the tile,
 * resolution, precinct and code-block geometry, the packet order and the precinct numbering. The
 * main header must parse first, since it sizes the component and tile tables that the queries
 * index; a tile header then overrides the coding of its own tile. Queries go through the coding in
 * force for a tile, so their answers can change once its header is read. Separately, a precinct
 * parser built from the code-block grids walks packet headers to find where each packet ends,
 * keeping state from one layer to the next.
 */
#include "tessal/codecs/jpip_codestream.h"

#include <algorithm>
#include <climits>
#include <limits>

namespace kdu {

namespace {

std::uint32_t Get16(const std::uint8_t* p) { return static_cast<std::uint32_t>(p[0] << 8 | p[1]); }
std::uint32_t Get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}
// Rounds up for a of zero or more only, because integer division truncates towards zero: -4 over 2
// would give -1, not -2.
std::int64_t CeilDiv(std::int64_t a, std::int64_t b) { return (a + b - 1) / b; }
// Works for negative a as well, as the shift rounds down: a = -1, e = 1 gives 0. The band origins
// in precinct_bands rely on this.
std::int64_t CeilPow2(std::int64_t a, int e) { return (a + (std::int64_t{1} << e) - 1) >> e; }
std::int64_t FloorPow2(std::int64_t a, int e) { return a >> e; }

bool Fail(std::string* error, const char* text) {
  if (error) *error = text;
  return false;
}

// Bounds that keep every walk over the structure small enough to finish.
constexpr std::int64_t kMaxTileComps = std::int64_t{1} << 22;
constexpr std::int64_t kMaxPacketsPerTile = std::int64_t{1} << 24;
constexpr std::int64_t kMaxPacketsTotal = std::int64_t{1} << 25;

}  // namespace

// Every check runs on a local style first, so a rejected segment leaves coding as it was. The
// style goes to each component whose flag in per_comp_set is clear, which lets a COC win whether
// it comes before or after the COD.
bool jpip_codestream_structure::ReadCod(const std::uint8_t* p, std::size_t n, jpip_coding& coding,
                                        bool* per_comp_set, std::string* error) {
  if (n < 10) return Fail(error, "short COD");
  const int scod = p[0];
  jpip_comp_coding cc;
  cc.levels = p[5];
  // The low four bits hold the exponent minus two, so a stored 4 becomes 6, a code-block 64
  // samples wide. Each exponent may reach 10, but together they may not pass 12, that is 4096
  // samples.
  cc.cb_w = (p[6] & 15) + 2;
  cc.cb_h = (p[7] & 15) + 2;
  cc.cb_style = p[8];
  if (p[1] > 4) return Fail(error, "unknown progression order");
  const int layers = static_cast<int>(Get16(p + 2));
  if (layers < 1) return Fail(error, "no quality layers");
  if (cc.levels > 32 || cc.cb_w > 10 || cc.cb_h > 10 || cc.cb_w + cc.cb_h > 12)
    return Fail(error, "coding style out of range");
  if (cc.cb_style & 0xC0) return Fail(error, "code-block style not modelled");
  if (scod & 1) {
    // One precinct byte follows for each resolution, levels + 1 in all; with 5 levels the segment
    // needs at least 16 bytes.
    if (n < 10 + static_cast<std::size_t>(cc.levels) + 1) return Fail(error, "short COD");
    cc.precincts.assign(p + 10, p + 10 + cc.levels + 1);
    // Resolution 0 may have exponent 0, but above it precinct_bands halves the precinct for the
    // subbands and would shift by -1.
    for (int r = 1; r <= cc.levels; ++r)
      if (cc.ppx(r) == 0 || cc.ppy(r) == 0) return Fail(error, "precinct size out of range");
  }
  coding.order = p[1];
  coding.layers = layers;
  coding.mct = p[4];
  coding.sop = (scod & 2) != 0;
  coding.eph = (scod & 4) != 0;
  for (std::size_t c = 0; c < coding.comps.size(); ++c)
    if (!per_comp_set[c]) coding.comps[c] = cc;
  return true;
}

bool jpip_codestream_structure::ReadCoc(const std::uint8_t* p, std::size_t n, jpip_coding& coding,
                                        bool* per_comp_set, std::string* error) {
  // The component index takes one byte with up to 256 components and two bytes above that, so SIZ
  // must have set the component count before this runs.
  const std::size_t cbytes = comps_.size() < 257 ? 1 : 2;
  if (n < cbytes + 6) return Fail(error, "short COC");
  const std::size_t c = cbytes == 1 ? p[0] : Get16(p);
  if (c >= comps_.size()) return Fail(error, "COC of a missing component");
  p += cbytes;
  n -= cbytes;
  jpip_comp_coding cc;
  cc.levels = p[1];
  cc.cb_w = (p[2] & 15) + 2;
  cc.cb_h = (p[3] & 15) + 2;
  cc.cb_style = p[4];
  if (cc.levels > 32 || cc.cb_w > 10 || cc.cb_h > 10 || cc.cb_w + cc.cb_h > 12)
    return Fail(error, "coding style out of range");
  if (cc.cb_style & 0xC0) return Fail(error, "code-block style not modelled");
  if (p[0] & 1) {
    // Here n no longer counts the component index: six fixed bytes are followed by levels + 1
    // precinct bytes, so 5 levels need 12.
    if (n < 6 + static_cast<std::size_t>(cc.levels) + 1) return Fail(error, "short COC");
    cc.precincts.assign(p + 6, p + 6 + cc.levels + 1);
    for (int r = 1; r <= cc.levels; ++r)
      if (cc.ppx(r) == 0 || cc.ppy(r) == 0) return Fail(error, "precinct size out of range");
  }
  coding.comps[c] = cc;
  per_comp_set[c] = true;
  return true;
}

// The structure counts as usable only when the last line sets main_ok_. A failure part way leaves
// it false while some fields already hold new values, so callers must not query the geometry after
// a false return.
bool jpip_codestream_structure::parse_main_header(const std::uint8_t* data, std::size_t size,
                                                  std::string* error) {
  main_ok_ = false;
  if (size < 2 || Get16(data) != 0xFF4F) return Fail(error, "no SOC marker");
  std::size_t pos = 2;
  bool have_siz = false, have_cod = false;
  std::vector<std::uint8_t> coc_set;
  while (pos + 4 <= size) {
    const std::uint32_t marker = Get16(data + pos);
    const std::size_t len = Get16(data + pos + 2);
    // The length field counts its own two bytes but not the marker, hence the minimum of 2 and the
    // step of 2 + len at the end of the loop.
    if ((marker >> 8) != 0xFF || len < 2 || pos + 2 + len > size) return Fail(error, "damaged marker segment");
    const std::uint8_t* body = data + pos + 4;
    const std::size_t n = len - 2;
    if (marker == 0xFF51) {
      if (have_siz || n < 36) return Fail(error, "bad SIZ");
      const std::int64_t xsiz = Get32(body + 2), ysiz = Get32(body + 6);
      const std::int64_t xo = Get32(body + 10), yo = Get32(body + 14);
      tw_ = Get32(body + 18);
      th_ = Get32(body + 22);
      tx0_ = Get32(body + 26);
      ty0_ = Get32(body + 30);
      const std::size_t csiz = Get16(body + 34);
      if (csiz < 1 || csiz > 16384 || n < 36 + 3 * csiz) return Fail(error, "bad SIZ");
      // The tile grid must start at or before the image origin and its first tile must reach past
      // that origin. Without this the first column or row of tiles would hold no image samples,
      // and the tile count below would include them.
      if (xsiz <= xo || ysiz <= yo || tw_ < 1 || th_ < 1 || tx0_ > xo || ty0_ > yo ||
          tx0_ + tw_ <= xo || ty0_ + th_ <= yo)
        return Fail(error, "bad SIZ geometry");
      image_ = {xo, yo, xsiz, ysiz};
      // Tiles are counted from the grid origin, not the image origin: an image edge at 1000 with
      // tiles of 256 from 0 gives 4 columns, the last one clipped by tile_rect.
      const std::int64_t tx = CeilDiv(xsiz - tx0_, tw_), ty = CeilDiv(ysiz - ty0_, th_);
      if (tx * ty > 65535) return Fail(error, "too many tiles");
      tiles_x_ = static_cast<int>(tx);
      tiles_y_ = static_cast<int>(ty);
      if (tx * ty * static_cast<std::int64_t>(csiz) > kMaxTileComps) return Fail(error, "too many tile-components");
      comps_.assign(csiz, Comp{});
      for (std::size_t c = 0; c < csiz; ++c) {
        const std::uint8_t* s = body + 36 + 3 * c;
        // The low seven bits store the precision minus one and the top bit the sign, so 0x87 means
        // 8 bits, signed.
        comps_[c].precision = (s[0] & 0x7F) + 1;
        comps_[c].is_signed = (s[0] & 0x80) != 0;
        comps_[c].dx = s[1];
        comps_[c].dy = s[2];
        if (comps_[c].precision > 38 || comps_[c].dx < 1 || comps_[c].dy < 1)
          return Fail(error, "bad SIZ component");
      }
      // The component list gets its full size here because ReadCod fills the entries it finds and
      // ReadCoc indexes them; that is why coding markers ahead of SIZ are refused.
      main_coding_ = jpip_coding();
      main_coding_.comps.assign(csiz, jpip_comp_coding());
      coc_set.assign(csiz, 0);
      have_siz = true;
    } else if (marker == 0xFF52 || marker == 0xFF53) {
      if (!have_siz) return Fail(error, "coding style before SIZ");
      bool* set = reinterpret_cast<bool*>(coc_set.data());
      if (marker == 0xFF52) {
        if (have_cod) return Fail(error, "second COD");
        if (!ReadCod(body, n, main_coding_, set, error)) return false;
        have_cod = true;
      } else if (!ReadCoc(body, n, main_coding_, set, error)) {
        return false;
      }
    } else if (marker == 0xFF5F) {
      // packet_sequence applies a single progression order to the whole tile, so a stream that
      // switches order would be laid out wrongly.
      return Fail(error, "progression changes are not modelled");
    } else if (marker == 0xFF60) {
      // parse_packet expects each packet header directly in front of its body, which does not hold
      // when headers are packed into a marker segment.
      return Fail(error, "packed packet headers are not modelled");
    } else if (marker == 0xFF90 || marker == 0xFF93 || marker == 0xFFD9) {
      return Fail(error, "tile data in the main header");
    }
    pos += 2 + len;
  }
  // The loop ends once fewer than four bytes remain, so one to three stray bytes after the last
  // segment are caught here.
  if (pos != size) return Fail(error, "damaged main header");
  if (!have_siz || !have_cod) return Fail(error, "SIZ or COD missing");
  main_coc_.assign(coc_set.begin(), coc_set.end());
  // The walks over the tiles stay bounded.
  std::int64_t packets = 0;
  for (std::size_t c = 0; c < comps_.size(); ++c) {
    const jpip_comp_coding& cc = main_coding_.comps[c];
    for (int r = 0; r <= cc.levels; ++r) {
      const int shift = cc.levels - r;
      // The estimate uses the nominal tile size and pads it, since a tile that is not aligned to
      // the precinct grid can touch more precincts than its size suggests. For a width of 1024 and
      // a precinct exponent of 8 at full resolution, (1026 >> 8) + 2 gives 6 columns, where at
      // most 5 can occur.
      const std::int64_t w = CeilPow2(CeilDiv(tw_, comps_[c].dx), shift) + 2;
      const std::int64_t h = CeilPow2(CeilDiv(th_, comps_[c].dy), shift) + 2;
      packets += ((w >> cc.ppx(r)) + 2) * ((h >> cc.ppy(r)) + 2);
      if (packets * main_coding_.layers > kMaxPacketsPerTile) return Fail(error, "too many packets");
    }
  }
  if (packets * main_coding_.layers * num_tiles() > kMaxPacketsTotal) return Fail(error, "too many packets");
  total_packets_ = packets * main_coding_.layers * num_tiles();
  // A new main header drops the coding of all tile headers read before it, so these have to be
  // parsed again.
  tile_coding_.assign(static_cast<std::size_t>(num_tiles()), jpip_coding());
  tile_set_.assign(static_cast<std::size_t>(num_tiles()), false);
  main_ok_ = true;
  return true;
}

// Works on a copy of the main coding and stores it only at the end, so a tile header that fails
// leaves the tile's coding as it was. An empty header is accepted and gives the tile the main
// coding unchanged.
bool jpip_codestream_structure::parse_tile_header(int tile, const std::uint8_t* data,
                                                  std::size_t size, std::string* error) {
  if (!main_ok_ || tile < 0 || tile >= num_tiles()) return Fail(error, "no such tile");
  jpip_coding coding = main_coding_;
  // The flags start clear instead of carrying over the main header's COC marks, so a tile COD
  // replaces even those styles. The resulting precedence is tile COC, tile COD, main COC, main
  // COD.
  std::vector<std::uint8_t> coc_set(comps_.size(), 0);
  bool have_cod = false;
  std::size_t pos = 0;
  while (pos + 4 <= size) {
    const std::uint32_t marker = Get16(data + pos);
    const std::size_t len = Get16(data + pos + 2);
    if ((marker >> 8) != 0xFF || len < 2 || pos + 2 + len > size) return Fail(error, "damaged tile header");
    const std::uint8_t* body = data + pos + 4;
    bool* set = reinterpret_cast<bool*>(coc_set.data());
    if (marker == 0xFF52) {
      if (have_cod) return Fail(error, "second COD");
      // A tile COD replaces the main header's styles, a tile COC stays.
      std::vector<std::uint8_t> keep = coc_set;
      if (!ReadCod(body, len - 2, coding, reinterpret_cast<bool*>(keep.data()), error)) return false;
      have_cod = true;
    } else if (marker == 0xFF53) {
      if (!ReadCoc(body, len - 2, coding, set, error)) return false;
    } else if (marker == 0xFF5F) {
      return Fail(error, "progression changes are not modelled");
    } else if (marker == 0xFF61) {
      return Fail(error, "packed packet headers are not modelled");
    }
    pos += 2 + len;
  }
  if (pos != size) return Fail(error, "damaged tile header");
  std::int64_t packets = 0;
  for (std::size_t c = 0; c < comps_.size(); ++c) {
    const jpip_comp_coding& cc = coding.comps[c];
    const jpip_rect tr = tile_rect(tile);
    for (int r = 0; r <= cc.levels; ++r) {
      const int shift = cc.levels - r;
      const std::int64_t w = CeilPow2(CeilDiv(tr.width(), comps_[c].dx), shift) + 2;
      const std::int64_t h = CeilPow2(CeilDiv(tr.height(), comps_[c].dy), shift) + 2;
      packets += ((w >> cc.ppx(r)) + 2) * ((h >> cc.ppy(r)) + 2);
      if (packets * coding.layers > kMaxPacketsPerTile) return Fail(error, "too many packets");
    }
  }
  // The sum already holds the main header's estimate for all tiles, at most kMaxPacketsTotal, and
  // tile headers add to it; hence the limit of twice that constant.
  total_packets_ += packets * coding.layers;
  if (total_packets_ > 2 * kMaxPacketsTotal) return Fail(error, "too many packets");
  tile_coding_[static_cast<std::size_t>(tile)] = std::move(coding);
  tile_set_[static_cast<std::size_t>(tile)] = true;
  return true;
}

// A tile whose header has not been read answers with the main coding. Precinct numbers and grids
// computed before its header arrives can therefore differ from those computed afterwards.
const jpip_coding& jpip_codestream_structure::coding(int tile) const {
  if (tile >= 0 && static_cast<std::size_t>(tile) < tile_set_.size() && tile_set_[static_cast<std::size_t>(tile)])
    return tile_coding_[static_cast<std::size_t>(tile)];
  return main_coding_;
}

// Subsampling is applied first and the discarded levels second, both rounding up, which equals one
// division by the product: an edge at 1001 with dx 2 and one level discarded gives 501, then 251.
jpip_rect jpip_codestream_structure::comp_rect(int c, int discard) const {
  const Comp& k = comps_[static_cast<std::size_t>(c)];
  jpip_rect r{CeilDiv(image_.x0, k.dx), CeilDiv(image_.y0, k.dy), CeilDiv(image_.x1, k.dx),
              CeilDiv(image_.y1, k.dy)};
  return {CeilPow2(r.x0, discard), CeilPow2(r.y0, discard), CeilPow2(r.x1, discard),
          CeilPow2(r.y1, discard)};
}

int jpip_codestream_structure::max_layers() const {
  int m = main_coding_.layers;
  for (std::size_t t = 0; t < tile_set_.size(); ++t)
    if (tile_set_[t]) m = std::max(m, tile_coding_[t].layers);
  return m;
}

// The lowest level count over all tiles and components, so it is the number of levels that every
// tile-component can discard. INT_MAX survives only when there is no tile-component, and then the
// result is 0.
int jpip_codestream_structure::min_levels() const {
  int m = INT_MAX;
  for (int t = 0; t < num_tiles(); ++t)
    for (const jpip_comp_coding& cc : coding(t).comps) m = std::min(m, cc.levels);
  return m == INT_MAX ? 0 : m;
}

// Tiles are numbered row by row and clipped to the image. With an image 1000 wide and tiles of 256
// from 0, tile 3 covers 768 to 1000. The main header must be parsed, as tiles_x_ is a divisor.
jpip_rect jpip_codestream_structure::tile_rect(int tile) const {
  const std::int64_t p = tile % tiles_x_, q = tile / tiles_x_;
  return {std::max(tx0_ + p * tw_, image_.x0), std::max(ty0_ + q * th_, image_.y0),
          std::min(tx0_ + (p + 1) * tw_, image_.x1), std::min(ty0_ + (q + 1) * th_, image_.y1)};
}

jpip_rect jpip_codestream_structure::tile_comp_rect(int tile, int c) const {
  const jpip_rect t = tile_rect(tile);
  const Comp& k = comps_[static_cast<std::size_t>(c)];
  return {CeilDiv(t.x0, k.dx), CeilDiv(t.y0, k.dy), CeilDiv(t.x1, k.dx), CeilDiv(t.y1, k.dy)};
}

// Resolution 0 is the smallest and r equal to the level count is full size; a larger r would make
// the shift negative. An edge at 1000 with 5 levels becomes 32 at r = 0.
jpip_rect jpip_codestream_structure::res_rect(int tile, int c, int r) const {
  const jpip_rect t = tile_comp_rect(tile, c);
  const int shift = coding(tile).comps[static_cast<std::size_t>(c)].levels - r;
  return {CeilPow2(t.x0, shift), CeilPow2(t.y0, shift), CeilPow2(t.x1, shift), CeilPow2(t.y1, shift)};
}

// Precincts are anchored at coordinate 0, not at the tile corner, so the count is taken between
// grid lines: a resolution from 100 to 600 with exponent 8 spans 3 - 0 = 3 columns. An empty
// resolution or an r out of range gives 0 by 0.
void jpip_codestream_structure::precinct_grid(int tile, int c, int r, int* pw, int* ph) const {
  const jpip_comp_coding& cc = coding(tile).comps[static_cast<std::size_t>(c)];
  *pw = *ph = 0;
  if (r < 0 || r > cc.levels) return;
  const jpip_rect rr = res_rect(tile, c, r);
  if (rr.width() == 0 || rr.height() == 0) return;
  const int ex = cc.ppx(r), ey = cc.ppy(r);
  *pw = static_cast<int>(CeilPow2(rr.x1, ex) - FloorPow2(rr.x0, ex));
  *ph = static_cast<int>(CeilPow2(rr.y1, ey) - FloorPow2(rr.y0, ey));
}

int jpip_codestream_structure::num_precincts(int tile, int c, int r) const {
  int pw, ph;
  precinct_grid(tile, c, r, &pw, &ph);
  return pw * ph;
}

// Gives the code-block grid of precinct p in each subband: one entry for r = 0, otherwise three,
// in the order HL, LH, HH. p counts row by row and must be within the precinct grid. A band with
// no samples in the precinct keeps its default entry, so the positions in the result stay fixed.
std::vector<jpip_band_grid> jpip_codestream_structure::precinct_bands(int tile, int c, int r,
                                                                      int p) const {
  const jpip_comp_coding& cc = coding(tile).comps[static_cast<std::size_t>(c)];
  int pw, ph;
  precinct_grid(tile, c, r, &pw, &ph);
  std::vector<jpip_band_grid> out(r == 0 ? 1 : 3);
  if (pw == 0 || ph == 0) return out;
  const jpip_rect tc = tile_comp_rect(tile, c);
  const jpip_rect rr = res_rect(tile, c, r);
  const int ex = cc.ppx(r), ey = cc.ppy(r);
  const std::int64_t tlx = FloorPow2(rr.x0, ex) << ex, tly = FloorPow2(rr.y0, ey) << ey;
  const int level = cc.levels - r;
  // Above resolution 0 a subband has half the resolution's sampling, so a precinct covers half the
  // width and height there.
  const int gx = r == 0 ? ex : ex - 1, gy = r == 0 ? ey : ey - 1;
  // tlx is a multiple of 1 << ex with ex at least 1 when r > 0, so halving it is exact. With ex 8,
  // tlx 256 and the second column, the precinct starts at 128 + 128 = 256 in the band.
  const std::int64_t cbgx0 = (r == 0 ? tlx : CeilPow2(tlx, 1)) + static_cast<std::int64_t>(p % pw) * (std::int64_t{1} << gx);
  const std::int64_t cbgy0 = (r == 0 ? tly : CeilPow2(tly, 1)) + static_cast<std::int64_t>(p / pw) * (std::int64_t{1} << gy);
  // A code-block cannot be larger than the precinct's share of the band: cb_w 6 with a precinct
  // exponent of 6 above resolution 0 gives blocks 32 wide.
  const int bx = std::min(cc.cb_w, gx), by = std::min(cc.cb_h, gy);
  for (std::size_t b = 0; b < out.size(); ++b) {
    jpip_rect band;
    if (r == 0) {
      band = {CeilPow2(tc.x0, level), CeilPow2(tc.y0, level), CeilPow2(tc.x1, level), CeilPow2(tc.y1, level)};
    } else {
      const int id = static_cast<int>(b) + 1;
      // Bit 0 of id marks horizontal high-pass and bit 1 vertical high-pass; each shifts the
      // band's sampling origin by 1 << level.
      const std::int64_t ox = (id & 1) ? std::int64_t{1} << level : 0;
      const std::int64_t oy = (id >> 1) ? std::int64_t{1} << level : 0;
      band = {CeilPow2(tc.x0 - ox, level + 1), CeilPow2(tc.y0 - oy, level + 1),
              CeilPow2(tc.x1 - ox, level + 1), CeilPow2(tc.y1 - oy, level + 1)};
    }
    if (band.width() == 0 || band.height() == 0) continue;
    const std::int64_t x0 = std::max(cbgx0, band.x0), x1 = std::min(cbgx0 + (std::int64_t{1} << gx), band.x1);
    const std::int64_t y0 = std::max(cbgy0, band.y0), y1 = std::min(cbgy0 + (std::int64_t{1} << gy), band.y1);
    const std::int64_t cw = CeilPow2(x1, bx) - FloorPow2(x0, bx);
    const std::int64_t ch = CeilPow2(y1, by) - FloorPow2(y0, by);
    // The block count alone does not show an empty overlap: x0 = x1 = 10 with blocks of 4 gives 3
    // - 2 = 1, so the extents are tested too.
    if (cw > 0 && ch > 0 && x1 > x0 && y1 > y0) {
      out[b].cw = static_cast<int>(cw);
      out[b].ch = static_cast<int>(ch);
    }
  }
  return out;
}

// Precincts of a tile-component are numbered through its resolutions from the lowest up, then
// interleaved by component and tile. With 4 tiles and 3 components, tile 1, component 2 and
// sequence number 5 give 1 + (2 + 15) * 4 = 69.
std::uint64_t jpip_codestream_structure::precinct_id(int tile, int c, int r, int p) const {
  std::uint64_t s = static_cast<std::uint64_t>(p);
  for (int q = 0; q < r; ++q) s += static_cast<std::uint64_t>(num_precincts(tile, c, q));
  const std::uint64_t T = static_cast<std::uint64_t>(num_tiles()), C = comps_.size();
  return static_cast<std::uint64_t>(tile) + (static_cast<std::uint64_t>(c) + s * C) * T;
}

// Undoes precinct_id: 69 with 4 tiles and 3 components gives tile 1, rest 17, component 2,
// sequence 5, which is then counted down through the resolutions. False means the sequence number
// lies past the last precinct or no main header is parsed; r and p are set only on success.
bool jpip_codestream_structure::decode_precinct_id(std::uint64_t id, int* tile, int* c, int* r,
                                                   int* p) const {
  if (!main_ok_) return false;
  const std::uint64_t T = static_cast<std::uint64_t>(num_tiles()), C = comps_.size();
  *tile = static_cast<int>(id % T);
  const std::uint64_t rest = id / T;
  *c = static_cast<int>(rest % C);
  std::uint64_t s = rest / C;
  const int levels = coding(*tile).comps[static_cast<std::size_t>(*c)].levels;
  for (int q = 0; q <= levels; ++q) {
    const std::uint64_t n = static_cast<std::uint64_t>(num_precincts(*tile, *c, q));
    if (s < n) {
      *r = q;
      *p = static_cast<int>(s);
      return true;
    }
    s -= n;
  }
  return false;
}

// Orders 0 and 1 nest plain loops over layer and resolution. Orders 2 to 4 walk positions on the
// reference grid and emit a precinct, with all its layers, where its corner is met.
std::vector<jpip_packet_ref> jpip_codestream_structure::packet_sequence(int tile) const {
  std::vector<jpip_packet_ref> out;
  const jpip_coding& cod = coding(tile);
  const int C = num_components();
  int maxres = 0;
  for (const jpip_comp_coding& cc : cod.comps) maxres = std::max(maxres, cc.levels + 1);
  auto nres = [&](int c) { return cod.comps[static_cast<std::size_t>(c)].levels + 1; };
  if (cod.order == 0 || cod.order == 1) {
    auto emit_rc = [&](int l, int r) {
      for (int c = 0; c < C; ++c) {
        // Components may have different level counts, so one with fewer resolutions simply has no
        // packets at the higher ones.
        if (r >= nres(c)) continue;
        const int n = num_precincts(tile, c, r);
        for (int p = 0; p < n; ++p) out.push_back({l, r, c, p});
      }
    };
    if (cod.order == 0) {
      for (int l = 0; l < cod.layers; ++l)
        for (int r = 0; r < maxres; ++r) emit_rc(l, r);
    } else {
      for (int r = 0; r < maxres; ++r)
        for (int l = 0; l < cod.layers; ++l) emit_rc(l, r);
    }
    return out;
  }
  // Position-driven orders.
  const jpip_rect t = tile_rect(tile);
  std::vector<std::uint8_t> seen;
  // base gives the first index in seen for each component and resolution, which lets one flat
  // array hold a flag per precinct of the tile.
  std::vector<std::size_t> base(static_cast<std::size_t>(C) * static_cast<std::size_t>(maxres) + 1, 0);
  {
    std::size_t acc = 0;
    for (int c = 0; c < C; ++c)
      for (int r = 0; r < maxres; ++r) {
        base[static_cast<std::size_t>(c * maxres + r)] = acc;
        if (r < nres(c)) acc += static_cast<std::size_t>(num_precincts(tile, c, r));
      }
    seen.assign(acc, 0);
  }
  // The closest spacing of precinct edges over the component's resolutions, in reference grid
  // units: dx 2, precinct exponent 8 and two levels below full size give 2 << 10 = 2048.
  auto step_of = [&](int c, bool horizontal) {
    std::int64_t m = 0;
    const jpip_comp_coding& cc = cod.comps[static_cast<std::size_t>(c)];
    for (int r = 0; r < nres(c); ++r) {
      const int e = (horizontal ? cc.ppx(r) : cc.ppy(r)) + cc.levels - r;
      if (e >= 31) continue;
      const std::int64_t d = static_cast<std::int64_t>(horizontal ? comps_[static_cast<std::size_t>(c)].dx
                                                                  : comps_[static_cast<std::size_t>(c)].dy) << e;
      m = m == 0 ? d : std::min(m, d);
    }
    return m;
  };
  std::int64_t gdx = 0, gdy = 0;
  for (int c = 0; c < C; ++c) {
    const std::int64_t a = step_of(c, true), b = step_of(c, false);
    if (a) gdx = gdx == 0 ? a : std::min(gdx, a);
    if (b) gdy = gdy == 0 ? b : std::min(gdy, b);
  }
  auto visit = [&](int r, int c, std::int64_t x, std::int64_t y) {
    if (r >= nres(c)) return;
    const jpip_comp_coding& cc = cod.comps[static_cast<std::size_t>(c)];
    const Comp& k = comps_[static_cast<std::size_t>(c)];
    const int level = cc.levels - r;
    const int rpx = cc.ppx(r) + level, rpy = cc.ppy(r) + level;
    if (rpx >= 31 || rpy >= 31) return;
    const std::int64_t ddx = static_cast<std::int64_t>(k.dx) << level, ddy = static_cast<std::int64_t>(k.dy) << level;
    const std::int64_t trx0 = CeilDiv(t.x0, ddx), try0 = CeilDiv(t.y0, ddy);
    const std::int64_t trx1 = CeilDiv(t.x1, ddx), try1 = CeilDiv(t.y1, ddy);
    // A precinct row starts where y falls on its grid line, or at the tile's top edge when the row
    // began above the tile. With dy 1 at full resolution, a tile starting at 100 and precincts of
    // 256, rows are taken at 100 and then at 256.
    if (!((y % (static_cast<std::int64_t>(k.dy) << rpy) == 0) || (y == t.y0 && ((try0 << level) % (std::int64_t{1} << rpy)))))
      return;
    if (!((x % (static_cast<std::int64_t>(k.dx) << rpx) == 0) || (x == t.x0 && ((trx0 << level) % (std::int64_t{1} << rpx)))))
      return;
    int pw, ph;
    precinct_grid(tile, c, r, &pw, &ph);
    if (pw == 0 || ph == 0 || trx0 == trx1 || try0 == try1) return;
    // The column is counted from the first precinct that touches the tile: x = 256 in a tile
    // starting at 100, with exponent 8, gives 1 - 0 = 1.
    const std::int64_t pi = FloorPow2(CeilDiv(x, ddx), cc.ppx(r)) - FloorPow2(trx0, cc.ppx(r));
    const std::int64_t pj = FloorPow2(CeilDiv(y, ddy), cc.ppy(r)) - FloorPow2(try0, cc.ppy(r));
    if (pi < 0 || pj < 0 || pi >= pw || pj >= ph) return;
    const int p = static_cast<int>(pi + pj * pw);
    std::uint8_t& s = seen[base[static_cast<std::size_t>(c * maxres + r)] + static_cast<std::size_t>(p)];
    // Only the first visit emits packets; a second one would repeat them and put every later
    // packet out of step.
    if (s) return;
    s = 1;
    for (int l = 0; l < cod.layers; ++l) out.push_back({l, r, c, p});
  };
  if (gdx == 0 || gdy == 0) return out;
  if (cod.order == 2) {
    for (int r = 0; r < maxres; ++r)
      for (std::int64_t y = t.y0; y < t.y1; y += gdy - (y % gdy))
        for (std::int64_t x = t.x0; x < t.x1; x += gdx - (x % gdx))
          for (int c = 0; c < C; ++c) visit(r, c, x, y);
  } else if (cod.order == 3) {
    // Each step goes to the next multiple of the spacing and not a full spacing ahead, so from 100
    // with 256 the walk continues at 256 and 512, on the grid lines that visit tests for.
    for (std::int64_t y = t.y0; y < t.y1; y += gdy - (y % gdy))
      for (std::int64_t x = t.x0; x < t.x1; x += gdx - (x % gdx))
        for (int c = 0; c < C; ++c)
          for (int r = 0; r < nres(c); ++r) visit(r, c, x, y);
  } else {
    for (int c = 0; c < C; ++c) {
      const std::int64_t dx = step_of(c, true), dy = step_of(c, false);
      if (dx == 0 || dy == 0) continue;
      for (std::int64_t y = t.y0; y < t.y1; y += dy - (y % dy))
        for (std::int64_t x = t.x0; x < t.x1; x += dx - (x % dx))
          for (int r = 0; r < nres(c); ++r) visit(r, c, x, y);
    }
  }
  return out;
}

// Returns one past the highest identifier in use, not a count of precincts. With two tiles and one
// component, 3 precincts in tile 0 use 0, 2 and 4, and a single one in tile 1 uses 1; the result
// is 5 although 3 is unused.
std::uint64_t jpip_codestream_structure::num_precinct_ids() const {
  // Identifiers interleave tiles and components, so tiles with fewer precincts leave gaps.
  std::uint64_t n = 0;
  for (int t = 0; t < num_tiles(); ++t)
    for (int c = 0; c < num_components(); ++c) {
      std::uint64_t s = 0;
      for (int r = 0; r <= coding(t).comps[static_cast<std::size_t>(c)].levels; ++r)
        s += static_cast<std::uint64_t>(num_precincts(t, c, r));
      if (s > 0) n = std::max(n, precinct_id(t, c, 0, 0) + (s - 1) * comps_.size() * static_cast<std::uint64_t>(num_tiles()) + 1);
    }
  return n;
}

// ---- packet headers

namespace {

// The packet-header bit reader (a 0xFF byte is followed by a byte of 7 bits).
class BitIn {
 public:
  BitIn(const std::uint8_t* p, std::size_t n) : p_(p), end_(p + n), start_(p) {}
  std::uint32_t Bit() {
    if (ct_ == 0) ByteIn();
    --ct_;
    return (buf_ >> ct_) & 1u;
  }
  std::uint64_t Bits(int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 1 | Bit();
    return v;
  }
  // If the last header byte is 0xFF, a stuffed byte follows it and belongs to the header, so it is
  // consumed before the body starts.
  void Align() {
    if ((buf_ & 0xFF) == 0xFF) ByteIn();
    ct_ = 0;
  }
  bool Overrun() const { return overrun_; }
  std::size_t Used() const { return static_cast<std::size_t>(p_ - start_); }

 private:
  // The previous byte stays in the upper half of buf_, so 0xFF00 after the shift means that byte
  // was 0xFF and only 7 bits follow. Past the end the reader yields zero bits and sets overrun_,
  // which callers have to check before trusting a value.
  void ByteIn() {
    buf_ = (buf_ << 8) & 0xFFFF;
    ct_ = buf_ == 0xFF00 ? 7 : 8;
    if (p_ < end_) buf_ |= *p_++;
    else overrun_ = true;
  }
  const std::uint8_t* p_;
  const std::uint8_t* end_;
  const std::uint8_t* start_;
  std::uint32_t buf_ = 0;
  int ct_ = 0;
  bool overrun_ = false;
};

int FloorLog2(int v) {
  int l = 0;
  while (v > 1) {
    v >>= 1;
    ++l;
  }
  return l;
}

}  // namespace

// Each level halves the one below, rounding up, until a single root remains: 5 by 3 becomes 3 by
// 2, 2 by 1, 1 by 1. INT_MAX marks a value not decoded yet, and state is the lower bound proved so
// far. An empty band gets no levels.
void jpip_precinct_parser::InitTree(TagTree& tree, int w, int h) {
  tree.w = w;
  tree.h = h;
  tree.levels_w.clear();
  tree.levels_h.clear();
  tree.value.clear();
  tree.state.clear();
  if (w <= 0 || h <= 0) return;
  int lw = w, lh = h;
  for (;;) {
    tree.levels_w.push_back(lw);
    tree.levels_h.push_back(lh);
    tree.value.emplace_back(static_cast<std::size_t>(lw) * static_cast<std::size_t>(lh), INT_MAX);
    tree.state.emplace_back(static_cast<std::size_t>(lw) * static_cast<std::size_t>(lh), 0);
    if (lw == 1 && lh == 1) break;
    lw = (lw + 1) / 2;
    lh = (lh + 1) / 2;
  }
}

jpip_precinct_parser::jpip_precinct_parser(const std::vector<jpip_band_grid>& bands, int cb_style,
                                           bool sop, bool eph)
    : style_(cb_style), sop_(sop), eph_(eph) {
  bands_.resize(bands.size());
  for (std::size_t b = 0; b < bands.size(); ++b) {
    bands_[b].grid = bands[b];
    InitTree(bands_[b].incl, bands[b].cw, bands[b].ch);
    InitTree(bands_[b].zero, bands[b].cw, bands[b].ch);
    bands_[b].blocks.assign(static_cast<std::size_t>(bands[b].cw) * static_cast<std::size_t>(bands[b].ch), Block{});
  }
}

int jpip_precinct_parser::SegMax(const Block& b, bool first) const {
  if (style_ & 0x04) return 1;  // a segment per pass
  // With this style bit the first segment takes 10 passes, then segments of 2 and 1 alternate; the
  // size of the previous segment in seg_max tells which comes next.
  if (style_ & 0x01) return first ? 10 : (b.seg_max == 1 || b.seg_max == 10) ? 2 : 1;
  return 109;
}

namespace {

// The tag-tree decode: true when the leaf's value is below the threshold.
template <class Tree, class Bits>
bool TagDecode(Tree& tree, int x, int y, int threshold, Bits& bits) {
  // Goes from the root to the leaf, carrying low down because no node is smaller than its parent.
  // A 0 bit raises the bound and a 1 bit fixes the value: with a single node and threshold 2, the
  // bits 0, 1 give the value 1 and the result true. State is kept, so later calls read only the
  // bits still needed.
  const int levels = static_cast<int>(tree.value.size());
  int low = 0;
  for (int lv = levels - 1; lv >= 0; --lv) {
    const std::size_t i = static_cast<std::size_t>((y >> lv) * tree.levels_w[static_cast<std::size_t>(lv)] + (x >> lv));
    int& nlow = tree.state[static_cast<std::size_t>(lv)][i];
    int& value = tree.value[static_cast<std::size_t>(lv)][i];
    if (low > nlow) nlow = low;
    else low = nlow;
    while (low < threshold && low < value) {
      if (bits.Bit()) value = low;
      else ++low;
      if (bits.Overrun()) return false;
    }
    nlow = low;
  }
  const std::size_t leaf = static_cast<std::size_t>(y * tree.levels_w[0] + x);
  return tree.value[0][leaf] < threshold;
}

}  // namespace

// Returns 1 and sets length for a whole packet, 0 when more bytes are needed, -1 for a header out
// of range; in the last two cases the state is restored and length untouched. Packets of a
// precinct must come in layer order from 0, as inclusion, length and segment state carry over.
int jpip_precinct_parser::parse_packet(const std::uint8_t* data, std::size_t size, int layer,
                                       std::size_t* length) {
  std::size_t pos = 0;
  if (sop_) {
    if (size < 2) return 0;
    // The SOP marker may be missing even when the coding style allows it, so it is skipped only if
    // present.
    if (data[0] == 0xFF && data[1] == 0x91) {
      if (size < 6) return 0;
      pos = 6;
    }
  }
  // The parse works on a copy of the state so that an incomplete packet leaves it as it was.
  std::vector<Band> saved = bands_;
  BitIn bits(data + pos, size - pos);
  std::uint64_t body = 0;
  const bool present = bits.Bit() != 0;
  if (present) {
    for (Band& band : bands_) {
      for (int y = 0; y < band.grid.ch; ++y)
        for (int x = 0; x < band.grid.cw; ++x) {
          Block& b = band.blocks[static_cast<std::size_t>(y * band.grid.cw + x)];
          bool included;
          // A block not seen so far is coded in the inclusion tag tree, which tells whether its
          // first layer is at most this one; after that one bit per packet is enough.
          if (b.passes == 0 && b.seg_max == 0) included = TagDecode(band.incl, x, y, layer + 1, bits);
          else included = bits.Bit() != 0;
          if (bits.Overrun()) break;
          if (!included) continue;
          const bool first = b.seg_max == 0;
          if (first) {
            // The count of missing bit-planes is found by raising the threshold until the tree
            // answers true. It is not stored, but its bits must be consumed to reach the next
            // field.
            int i = 0;
            while (!TagDecode(band.zero, x, y, i, bits)) {
              if (bits.Overrun() || ++i > 74) break;
            }
            if (i > 74) {
              bands_ = std::move(saved);
              return -1;
            }
            b.lblock = 3;
          }
          // The number of new passes has a prefix code: 0 is 1, 10 is 2, 11 with two bits gives 3
          // to 5, five more bits give 6 to 36, seven more give 37 to 164. So 1101 reads as 4.
          int n;
          if (!bits.Bit()) n = 1;
          else if (!bits.Bit()) n = 2;
          else if ((n = static_cast<int>(bits.Bits(2))) != 3) n += 3;
          else if ((n = static_cast<int>(bits.Bits(5))) != 31) n += 6;
          else n = 37 + static_cast<int>(bits.Bits(7));
          int inc = 0;
          while (bits.Bit() && !bits.Overrun()) ++inc;
          b.lblock += inc;
          // The limit keeps a length field at 46 bits or less, since a segment has at most 109
          // passes and adds at most 6, which fits the 64-bit result of Bits.
          if (b.lblock > 40) {
            bands_ = std::move(saved);
            return -1;
          }
          if (first) {
            b.seg_max = SegMax(b, true);
            // A segment can run on over several packets, so a new one is opened only for a new
            // block or when the last one is full.
            b.seg_passes = 0;
          } else if (b.seg_passes == b.seg_max) {
            b.seg_max = SegMax(b, false);
            b.seg_passes = 0;
          }
          while (n > 0 && !bits.Overrun()) {
            // Each segment touched has its own length field of lblock plus log2 of its passes. For
            // 12 first passes split 10 and 2 with lblock 3, that is 6 bits and then 4.
            const int take = std::min(b.seg_max - b.seg_passes, n);
            body += bits.Bits(b.lblock + FloorLog2(take));
            b.seg_passes += take;
            b.passes += take;
            n -= take;
            if (n > 0) {
              b.seg_max = SegMax(b, false);
              b.seg_passes = 0;
            }
          }
          if (bits.Overrun()) break;
        }
      if (bits.Overrun()) break;
    }
  }
  if (bits.Overrun()) {
    bands_ = std::move(saved);
    return 0;
  }
  // Aligning may itself need one more byte, so the overrun test has to be repeated after it.
  bits.Align();
  if (bits.Overrun()) {
    bands_ = std::move(saved);
    return 0;
  }
  pos += bits.Used();
  if (eph_) {
    if (size - pos < 2) {
      bands_ = std::move(saved);
      return 0;
    }
    if (data[pos] == 0xFF && data[pos + 1] == 0x92) pos += 2;
  }
  // A packet counts only when its body is complete; otherwise the caller can retry with more data,
  // since the state is back to that before the packet.
  if (body > size - pos) {
    bands_ = std::move(saved);
    return 0;
  }
  *length = pos + static_cast<std::size_t>(body);
  return 1;
}

// The zero byte starts with a 0 bit, which parse_packet reads as a packet with no body. The
// markers follow the coding style, so the result is 1 to 9 bytes long; the SOP sequence number is
// left at zero.
void jpip_empty_packet(bool sop, bool eph, std::vector<std::uint8_t>& out) {
  if (sop) out.insert(out.end(), {0xFF, 0x91, 0x00, 0x04, 0x00, 0x00});
  out.push_back(0x00);
  if (eph) out.insert(out.end(), {0xFF, 0x92});
}

}  // namespace kdu
