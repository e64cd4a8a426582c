// The code-stream and region decompressor the compositor renders with, carried out by
// OpenJPEG. Geometry follows the kit conventions: regions are given in the code-stream's
// apparent orientation (transposed first, then flipped: a flip maps a coordinate y to -y) and
// at the current number of discarded resolution levels; a component's subsampling includes
// the factor 2^levels.
//
// Kit errors go through kdu::kdu_raise_error (the text exception kdu::kdu_error_text).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tessal/compositor/compositor_types.h"

namespace kdu {
class kdu_compressed_source;
}

// An OpenJPEG decoder kept open across the bands of one pass.
struct zor_j2k_decode_state;
struct zor_j2k_decode_state_deleter {
  void operator()(zor_j2k_decode_state* state) const;
};
using zor_j2k_decode_state_ptr = std::unique_ptr<zor_j2k_decode_state, zor_j2k_decode_state_deleter>;

// An opened raw code-stream: its bytes (read once from the source) and its header.
class zor_j2k_codestream {
 public:
  // Reads the whole source and its main header; a kit error when it is no code-stream.
  explicit zor_j2k_codestream(kdu::kdu_compressed_source* source);
  ~zor_j2k_codestream();
  zor_j2k_codestream(const zor_j2k_codestream&) = delete;
  zor_j2k_codestream& operator=(const zor_j2k_codestream&) = delete;

  // 0 fast, 1 fussy (strict parsing), 2 resilient, 3 resilient with SOP markers. Every mode
  // but fussy decodes a truncated code-stream as far as its data goes.
  void set_resilience(int level) { resilience_ = level; }
  void apply_input_restrictions(int discard_levels, int max_layers, bool codestream_components);
  void change_appearance(bool transpose, bool vflip, bool hflip);

  int get_num_components() const;
  // The region of component `comp` (-1: the whole image) at the current restrictions.
  zor_dims get_dims(int comp) const;
  zor_coords get_subsampling(int comp) const;
  // The smallest number of wavelet decomposition levels of any tile-component.
  int get_min_dwt_levels() const { return min_levels_; }
  bool can_flip() const { return true; }
  int get_bit_depth(int comp) const;
  bool get_signed(int comp) const;
  int get_discard_levels() const { return discard_; }
  bool transposed() const { return transpose_; }
  bool vflipped() const { return vflip_; }
  bool hflipped() const { return hflip_; }

  // Decodes component `comp` at `discard` levels over `region` (original orientation,
  // component coordinates at that level) into row-major samples; a kit error on failure.
  // With `state`, a code-stream of one tile keeps its decoder (and the code-blocks it has
  // decoded) for the next call with the same component and levels.
  void decode(int comp, int discard, int max_layers, const zor_dims& region,
              std::vector<std::int32_t>& samples, zor_j2k_decode_state_ptr* state = nullptr) const;

  struct Header;

 private:
  std::vector<std::uint8_t> bytes_;
  std::unique_ptr<Header> header_;
  int resilience_ = 0;
  int discard_ = 0;
  int max_layers_ = 0;
  int min_levels_ = 0;
  bool single_tile_ = false;
  bool transpose_ = false, vflip_ = false, hflip_ = false;
  bool codestream_components_ = false;
};

// Renders one component into a buffer of 16-bit samples, band by band.
class zor_region_decompressor {
 public:
  // The region of the rendered image for a component region (apparent, at its level) and
  // rational expansion factors: rendered position r takes the sample at floor(r * den / num).
  static zor_dims get_rendered_image_dims(const zor_dims& component, zor_coords num, zor_coords den);
  // The most reduction (minimum product of the two factors) and expansion (per direction)
  // the decompressor accepts.
  static void get_safe_expansion_factors(double& min_prod, double& max_x, double& max_y);

  // Starts a pass over `region` (rendered coordinates). Samples of fewer than
  // `stretch_precision` bits are first stretched to that many.
  bool start(const zor_j2k_codestream& codestream, int component, int discard_levels,
             int max_layers, const zor_dims& region, zor_coords num, zor_coords den,
             int stretch_precision);
  // Renders about `suggested_increment` samples: the next rows of `incomplete`, which
  // shrinks; they are reported in `new_region`. The buffer's first sample is rendered
  // position `buffer_origin`; rows are `row_gap` samples apart. False once nothing is left.
  bool process(std::uint16_t* buffer, zor_coords buffer_origin, int row_gap,
               int suggested_increment, zor_dims& incomplete, zor_dims& new_region);
  // Ends the pass. A failure met while rendering is reported here as false.
  bool finish();
  bool started() const { return codestream_ != nullptr; }

 private:
  const zor_j2k_codestream* codestream_ = nullptr;
  int component_ = 0;
  int discard_ = 0;
  int max_layers_ = 0;
  int stretch_ = 8;
  zor_dims region_;
  zor_coords num_, den_;
  std::vector<std::int32_t> samples_;
  zor_j2k_decode_state_ptr state_;
};
