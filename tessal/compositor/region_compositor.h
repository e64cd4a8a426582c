// Incremental rendering of one raw JPEG 2000 code-stream into a buffer of unsigned 16-bit
// samples (one per pixel) at a chosen scale and orientation, for a chosen view region. Each
// rendering step decompresses a bounded amount and reports the part of the buffer that
// changed.
//
// Errors are the JPEG 2000 kit's: the text "Error in Kakadu Region Compositor:" and the detail
// go through kdu::kdu_raise_error, which throws kdu::kdu_error_text. Errors met while decoding
// propagate as the same exception; the owner then deletes the compositor.
#pragma once

#include <cstdint>
#include <vector>

#include "tessal/compositor/compositor_buf.h"
#include "tessal/compositor/compositor_types.h"

namespace kdu {
class kdu_compressed_source;
class kdu_thread_env;
}  // namespace kdu

class kdrc_stream16;

class zor_region_compositor16 {
 public:
  explicit zor_region_compositor16(kdu::kdu_thread_env* env = nullptr, void* env_queue = nullptr);
  virtual ~zor_region_compositor16();
  zor_region_compositor16(const zor_region_compositor16&) = delete;
  zor_region_compositor16& operator=(const zor_region_compositor16&) = delete;

  virtual void release_resources();
  // Returns the previous environment.
  virtual kdu::kdu_thread_env* set_zavazu_thread(kdu::kdu_thread_env* env, void* env_queue);
  virtual bool render_increment(int suggested_increment, zor_dims& new_region);
  // Application-supplied buffers; the defaults supply none, so the compositor allocates.
  virtual zor_compositor_buf16* provide_buffer(zor_coords min_size, zor_coords& actual_size,
                                               bool read_zavazu_required);
  virtual void dispose_buffer(zor_compositor_buf16* buffer);

  // The source stays the caller's and must outlive the compositor.
  void create(kdu::kdu_compressed_source* source, int cache_size = 256000);
  // Forgets every code-stream read from the source (for a source whose content grew); the
  // next set_single_component reads it again. Buffer, scale and view stay.
  void refresh_source();
  bool add_compositing_layer(int layer_idx, zor_dims source_dims, zor_dims target_dims,
                             bool transpose, bool vflip, bool hflip, int frame_idx,
                             int field_handling);
  int set_single_component(int codestream_idx, int component_idx,
                           bool zavazu_codestream_components);
  void set_orientation_and_scale(bool transpose, bool vflip, bool hflip, float scale);
  bool get_composition_extent(zor_dims& region);
  // Bit values: 1 scale too small, 2 flip impossible, 4 scale too large, 8 fewer resolution
  // levels than the rendering needed.
  int get_scale_faults() const { return scale_faults_; }
  float suggest_scale(const zor_dims* region, float anchor_scale, float min_scale,
                      float max_scale, int* layer_idx, int* codestream_idx, int* component_idx,
                      bool avoid_subsampling);
  void set_view_region(const zor_dims& region, int background = -1);
  zor_compositor_buf16* get_view_buffer(zor_dims& region);

  // Buffers (allocate_buffer raises std::bad_alloc when memory is exhausted).
  zor_compositor_buf16* allocate_buffer(zor_coords min_size, zor_coords& actual_size,
                                        bool read_zavazu_required);
  void release_buffer(zor_compositor_buf16* buffer);

  // State for callers that inspect it.
  bool is_processing_complete() const { return processing_complete_; }
  const kdrc_pending_regions16& pending() const { return pending_; }
  const zor_dims& view_region() const { return view_region_; }
  kdrc_stream16* active_stream() const { return active_.empty() ? nullptr : active_.front(); }
  int persistent_cache_size() const { return cache_size_; }
  bool is_persistent() const { return persistent_; }
  kdu::kdu_thread_env* zavazu_env() const { return env_; }
  void* zavazu_queue() const { return env_queue_; }

 private:
  friend class kdrc_stream16;
  bool update_configuration();
  kdrc_stream16* obtain_stream(int codestream_idx, int layer_idx);
  void take_out_of_use(kdrc_stream16* stream, bool to_delete);

  kdu::kdu_compressed_source* source_ = nullptr;
  int resilience_ = 0;
  bool persistent_ = true;
  int cache_size_ = 256000;
  float aggregation_threshold_ = 0.9f;
  bool scale_set_ = false;
  int max_quality_layers_ = 65536;
  bool vflip_ = false, hflip_ = false, transpose_ = false;
  float scale_ = 1.0f;
  int scale_faults_ = 0;
  zor_dims composition_extent_;
  zor_compositor_buf16* buffer_ = nullptr;
  zor_dims view_region_;
  zor_coords buffer_size_;
  std::uint16_t background_ = 0xFFFF;
  bool processing_complete_ = true;
  bool configuration_pending_ = true;
  std::vector<kdrc_stream16*> active_;
  std::vector<kdrc_stream16*> cached_;
  kdrc_pending_regions16 pending_;
  kdu::kdu_thread_env* env_ = nullptr;
  void* env_queue_ = nullptr;
};
