// The structure of a raw JPEG 2000 code-stream as JPIP sees it (ISO/IEC 15444-9): the
// geometry of tiles, tile-components, resolutions and precincts, the coding parameters of
// the main and tile headers, the packet sequence of each tile in its progression order, and
// a parser of packet headers (tag trees, pass counts, code-word segment lengths) that finds
// where each packet of one precinct ends.
//
// Code-streams with packed packet headers (PPM, PPT) or progression changes (POC) are not
// modelled: their headers are refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kdu {

// Data-bin classes as the cache keeps them (the message class shifted right by one).
enum : int {
  KDU_PRECINCT_DATABIN = 0,
  KDU_TILE_HEADER_DATABIN = 1,
  KDU_TILE_DATABIN = 2,
  KDU_MAIN_HEADER_DATABIN = 3,
  KDU_META_DATABIN = 4,
};

// Coding style of one tile-component.
struct jpip_comp_coding {
  int levels = 5;        // decomposition levels
  int cb_w = 6, cb_h = 6;  // code-block size exponents
  int cb_style = 0;      // code-block style bits
  std::vector<std::uint8_t> precincts;  // per resolution: PPx | PPy << 4 (empty: 15, 15)
  int ppx(int r) const { return precincts.empty() ? 15 : precincts[static_cast<std::size_t>(r)] & 15; }
  int ppy(int r) const { return precincts.empty() ? 15 : precincts[static_cast<std::size_t>(r)] >> 4; }
};

struct jpip_coding {
  int order = 0;  // 0 LRCP, 1 RLCP, 2 RPCL, 3 PCRL, 4 CPRL
  int layers = 1;
  bool sop = false, eph = false;
  int mct = 0;
  std::vector<jpip_comp_coding> comps;
};

struct jpip_rect {
  std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::int64_t width() const { return x1 > x0 ? x1 - x0 : 0; }
  std::int64_t height() const { return y1 > y0 ? y1 - y0 : 0; }
};

// One packet of a tile's sequence.
struct jpip_packet_ref {
  int layer, res, comp;
  int precinct;  // index within its resolution
};

// The code-block grid of one band of one precinct.
struct jpip_band_grid {
  int cw = 0, ch = 0;
};

class jpip_codestream_structure {
 public:
  // Reads the main header (SOC up to the first SOT). False, with a reason, for a header
  // that is malformed or uses what is not modelled.
  bool parse_main_header(const std::uint8_t* data, std::size_t size, std::string* error);
  // Applies the marker segments of a tile header (no SOT, SOD): COD and COC overrides.
  bool parse_tile_header(int tile, const std::uint8_t* data, std::size_t size, std::string* error);
  bool has_main_header() const { return main_ok_; }

  int num_components() const { return static_cast<int>(comps_.size()); }
  int num_tiles() const { return tiles_x_ * tiles_y_; }
  int precision(int c) const { return comps_[static_cast<std::size_t>(c)].precision; }
  bool is_signed(int c) const { return comps_[static_cast<std::size_t>(c)].is_signed; }
  // The image region on the canvas and the region of component c at `discard` levels.
  jpip_rect image_rect() const { return image_; }
  jpip_rect comp_rect(int c, int discard) const;
  int max_layers() const;  // over all tiles
  int min_levels() const;  // over all tile-components

  const jpip_coding& coding(int tile) const;
  jpip_rect tile_rect(int tile) const;
  jpip_rect tile_comp_rect(int tile, int c) const;
  jpip_rect res_rect(int tile, int c, int r) const;
  // Precinct grid of a resolution (columns, rows).
  void precinct_grid(int tile, int c, int r, int* pw, int* ph) const;
  int num_precincts(int tile, int c, int r) const;
  // The code-block grids of the bands of precinct p of resolution r (one band at r 0,
  // three above).
  std::vector<jpip_band_grid> precinct_bands(int tile, int c, int r, int p) const;
  // The JPIP precinct identifier and its inverse; false for an identifier past the
  // code-stream's precincts.
  std::uint64_t precinct_id(int tile, int c, int r, int p) const;
  bool decode_precinct_id(std::uint64_t id, int* tile, int* c, int* r, int* p) const;
  std::uint64_t num_precinct_ids() const;
  // Every packet of the tile in its progression order.
  std::vector<jpip_packet_ref> packet_sequence(int tile) const;

 private:
  struct Comp {
    int precision = 8;
    bool is_signed = false;
    int dx = 1, dy = 1;
  };
  bool ReadCod(const std::uint8_t* p, std::size_t n, jpip_coding& coding, bool* per_comp_set,
               std::string* error);
  bool ReadCoc(const std::uint8_t* p, std::size_t n, jpip_coding& coding, bool* per_comp_set,
               std::string* error);

  bool main_ok_ = false;
  jpip_rect image_;
  std::int64_t tw_ = 0, th_ = 0, tx0_ = 0, ty0_ = 0;
  int tiles_x_ = 0, tiles_y_ = 0;
  std::vector<Comp> comps_;
  jpip_coding main_coding_;
  std::vector<bool> main_coc_;  // components whose style a main COC gave
  std::vector<jpip_coding> tile_coding_;
  std::vector<bool> tile_set_;
  std::int64_t total_packets_ = 0;  // a bound on the packets of all tiles
};

// Finds the packets of one precinct, one layer after another. The state (inclusion and
// zero bit-plane tag trees, code-block lengths, code-word segments) carries over from
// packet to packet.
class jpip_precinct_parser {
 public:
  jpip_precinct_parser(const std::vector<jpip_band_grid>& bands, int cb_style, bool sop, bool eph);
  // Length of the next packet (of layer `layer`) at data: 1 found, 0 the bytes end inside
  // it, -1 malformed.
  int parse_packet(const std::uint8_t* data, std::size_t size, int layer, std::size_t* length);

 private:
  struct TagTree {
    int w = 0, h = 0;
    std::vector<int> levels_w, levels_h;
    std::vector<std::vector<int>> value, state;  // per level, row-major
  };
  struct Block {
    bool included = false;
    int lblock = 3;
    int passes = 0;       // passes so far
    int seg_passes = 0;   // passes in the current segment
    int seg_max = 0;      // passes the current segment can hold
  };
  static void InitTree(TagTree& tree, int w, int h);
  int SegMax(const Block& b, bool first) const;

  struct Band {
    jpip_band_grid grid;
    TagTree incl, zero;
    std::vector<Block> blocks;
  };
  std::vector<Band> bands_;
  int style_;
  bool sop_, eph_;
};

// An empty packet (SOP when the precinct's packets carry one, the zero header, EPH when
// used).
void jpip_empty_packet(bool sop, bool eph, std::vector<std::uint8_t>& out);

}  // namespace kdu
