// One code-stream component rendered into the compositor's view buffer, and the opened
// code-stream that streams of the same code-stream share.
#pragma once

#include <cstdint>
#include <memory>

#include "tessal/compositor/compositor_buf.h"
#include "tessal/compositor/region_kit.h"

namespace kdu {
class kdu_compressed_source;
class kdu_thread_env;
}  // namespace kdu

class zor_region_compositor16;
class kdrc_stream16;

// Jointly held by the streams in its list, with no reference count: the stream that empties the
// list deletes it.
class kdrc_shared_codestream16 {
 public:
  bool persistent = true;
  int cache_size = 0;
  std::unique_ptr<zor_j2k_codestream> codestream;
  zor_dims image;           // all components
  kdrc_stream16* head = nullptr;  // most recently used first
  bool busy = false;        // a stream has a pass started on it
};

// The fields are public and tied together by the methods, so changing a region or an orientation
// directly would leave progress and offsets inconsistent.
class kdrc_stream16 : public zor_uncovered_source {
 public:
  explicit kdrc_stream16(zor_region_compositor16* owner);
  ~kdrc_stream16() override;

  void init(kdu::kdu_compressed_source* source, kdrc_stream16* sharing_stream);
  int select_component(int component, int zavazu_mode);
  // Returns an empty region on failure and sets bits in scale_faults without clearing earlier
  // ones: 1 scale too small, 2 flip impossible, 4 scale too large.
  zor_dims configure_geometry(zor_coords placement, bool transpose, bool vflip, bool hflip,
                              float scale, int& scale_faults);
  float suggest_scale(float anchor, float min_scale, float max_scale, bool avoid_subsampling) const;
  void attach_buffer(zor_compositor_buf16* buffer, const zor_dims& region, bool reset);
  // Returns false without a buffer or when the geometry became invalid; true does not mean that
  // new_region holds samples.
  bool decompress_increment(int suggested_increment, zor_dims& new_region, int& scale_faults);
  int uncovered_parts(const zor_dims& region, zor_dims out[6]) const override;
  void set_zavazu_environment(kdu::kdu_thread_env* env, void* queue);
  void stop();
  void reset_progress();

  // The shared code-stream's list.
  void move_to_head();
  void move_to_tail();
  void leave_shared();
  void stop_all_on_shared();

  zor_region_compositor16* owner;
  bool persistent = true;
  int cache_size = 0;
  bool in_use = false;
  int max_quality_layers = 65536;
  kdu::kdu_thread_env* env = nullptr;
  void* env_queue = nullptr;
  int num_colour_channels = 0, num_channels = 0;
  int channel_component = -1;  // source component of the only colour channel
  zor_region_decompressor decompressor;
  kdrc_shared_codestream16* shared = nullptr;
  kdrc_stream16* next_codestream_user = nullptr;
  kdrc_stream16* prev_codestream_user = nullptr;
  // Indexed by the number of discarded levels; entries up to max_discard_levels are filled.
  zor_coords level_subsampling[33];
  int max_discard_levels = 0;
  int single_component = -1;
  int first_channel_component = -1;
  int geometry_component = -1;
  int zavazu_mode = 0;
  bool can_flip = true;
  bool configured = false;
  bool transpose = false, vflip = false, hflip = false;
  float last_scale = 0.0f;
  zor_coords last_placement;
  int discard_levels = 0;
  zor_coords expand_numerator{1, 1}, expand_denominator{1, 1};
  zor_dims full_region;
  // Added to a composition position, gives the rendering position.
  zor_coords rendering_offset;
  // Limits learned from failed configurations; -1 means none known.
  float min_scale = -1.0f, max_scale = -1.0f;
  zor_compositor_buf16* buffer = nullptr;
  // Rendering position of the first sample in buffer.
  zor_coords buffer_origin;
  // In rendering coordinates. valid_region holds finished passes; the last three describe the
  // current pass and count as progress only while started is true.
  zor_dims active_region, valid_region, region_in_process, incomplete_region, partially_complete;
  bool started = false;
  bool is_complete = false;
  int priority = 256;
  int codestream_idx = -1, layer_idx = -1;

  // The stream list of the compositor.
  kdrc_stream16* next = nullptr;

 private:
  void fill_level_subsampling();
  void update_priority();
};
