/*
 * Renders a code-stream step by step into a 16-bit view buffer. Streams move between an active
 * list, whose front one is drawn, and a cached list kept for reuse. Setters mostly record what is
 * wanted and mark the configuration pending; the next query or render step resolves it, fitting
 * the view to the composition, sizing the buffer and painting the background. Rendering first
 * hands out the queued pending regions and only then asks a stream to decompress. A component or
 * layer and a scale must both be set before anything can be configured.
 */
#include "tessal/compositor/region_compositor.h"

#include <algorithm>
#include <new>
#include <string>

#include "tessal/codecs/j2k_kit.h"
#include "tessal/compositor/compositor_stream.h"

namespace {

[[noreturn]] void CompositorError(const std::string& detail) {
  kdu::kdu_raise_error("Error in Kakadu Region Compositor:\n" + detail);
}

}  // namespace

zor_region_compositor16::zor_region_compositor16(kdu::kdu_thread_env* env, void* queue) {
  set_zavazu_thread(env, queue);
}

// Virtual calls made from a destructor stop at this class, so a derived class that overrides
// dispose_buffer must call release_resources in its own destructor to get its buffers back.
zor_region_compositor16::~zor_region_compositor16() { release_resources(); }

// Streams go before the buffer because they have been attached to it. Everything is left empty or
// null, so a second call does nothing more.
void zor_region_compositor16::release_resources() {
  while (!active_.empty()) take_out_of_use(active_.front(), true);
  for (kdrc_stream16* s : cached_) delete s;
  cached_.clear();
  if (buffer_ != nullptr) release_buffer(buffer_);
  buffer_ = nullptr;
  buffer_size_ = zor_coords();
  pending_.clear();
}

// An environment that does not exist counts as none, and without an environment the queue is
// dropped too. A new queue under the same environment is accepted even while streams are running.
kdu::kdu_thread_env* zor_region_compositor16::set_zavazu_thread(kdu::kdu_thread_env* env,
                                                                void* queue) {
  kdu::kdu_thread_env* previous = env_;
  if (env != nullptr && !env->exists()) env = nullptr;
  if (env == nullptr) queue = nullptr;
  if (env == env_ && queue == env_queue_) return previous;
  auto check = [&](kdrc_stream16* s) {
    if (s->started && s->env != env)
      kdu::kdu_raise_error(
          "Kakadu Error:\nAttempting to change the zavazu thread associated with a "
          "`zor_region_compositor16' object, or move between multi-threaded and single-threaded "
          "zavazu, while processing in the previous thread or environment is still going on.");
  };
  // Every stream is checked before anything is changed, so a refusal leaves the compositor and all
  // its streams on the old environment.
  for (kdrc_stream16* s : active_) check(s);
  for (kdrc_stream16* s : cached_) check(s);
  env_ = env;
  env_queue_ = queue;
  for (kdrc_stream16* s : active_) s->set_zavazu_environment(env, queue);
  for (kdrc_stream16* s : cached_) s->set_zavazu_environment(env, queue);
  return previous;
}

zor_compositor_buf16* zor_region_compositor16::provide_buffer(zor_coords, zor_coords&, bool) {
  return nullptr;
}

void zor_region_compositor16::dispose_buffer(zor_compositor_buf16*) {}

zor_compositor_buf16* zor_region_compositor16::allocate_buffer(zor_coords min_size,
                                                               zor_coords& actual,
                                                               bool read_zavazu_required) {
  // Preset so that an override of provide_buffer that returns a buffer without touching the size
  // still yields a usable one.
  actual = min_size;
  zor_compositor_buf16* buf = provide_buffer(min_size, actual, read_zavazu_required);
  if (buf == nullptr) {
    // The product is taken in 64 bits: 70000 by 70000 is 4.9 billion samples, more than 32 bits
    // hold. Both signs are tested as well, since two negative sides would give a positive count.
    const std::int64_t count = static_cast<std::int64_t>(min_size.y) * min_size.x;
    if (min_size.y < 0 || min_size.x < 0 || count > static_cast<std::int64_t>(SIZE_MAX / 4))
      throw std::bad_alloc();
    // An empty view still gets one sample, so the buffer pointer is never null after a successful
    // call.
    const auto n = static_cast<std::size_t>(count > 0 ? count : 1);
    std::uint16_t* samples = new (std::nothrow) std::uint16_t[n];
    // The second attempt uses the throwing form, so running out of memory leaves here as
    // std::bad_alloc.
    if (samples == nullptr) samples = new std::uint16_t[n];
    buf = new (std::nothrow) zor_compositor_buf16;
    if (buf == nullptr) {
      delete[] samples;
      throw std::bad_alloc();
    }
    // Set again because provide_buffer may have altered the size and still returned null.
    actual = min_size;
    buf->row_gap = actual.x;
    buf->samples = samples;
    buf->set_read_zavazu(read_zavazu_required);
    // This flag decides in release_buffer whether the buffer is deleted here or handed back
    // through dispose_buffer.
    buf->owned = true;
  }
  buf->alloc_rows = actual.y;
  buf->alloc_cols = actual.x;
  return buf;
}

void zor_region_compositor16::release_buffer(zor_compositor_buf16* buffer) {
  if (buffer == nullptr) return;
  if (buffer->owned) delete buffer;
  else dispose_buffer(buffer);
}

// A negative cache size turns persistence off; zero or more leaves it on. The object counts as
// created once it holds a non-null source.
void zor_region_compositor16::create(kdu::kdu_compressed_source* source, int cache_size) {
  if (source_ != nullptr)
    CompositorError(
        "Attempting to invoke `zor_region_compositor16::create' on an object which has already "
        "been created.");
  source_ = source;
  cache_size_ = cache_size;
  persistent_ = cache_size >= 0;
}

// No stream is active afterwards, so update_configuration keeps failing until a layer or component
// is chosen again.
void zor_region_compositor16::refresh_source() {
  while (!active_.empty()) take_out_of_use(active_.front(), true);
  for (kdrc_stream16* s : cached_) delete s;
  cached_.clear();
  pending_.clear();
  configuration_pending_ = true;
}

// Looks for a cached stream of the same code-stream and layer and revives it, or else builds a new
// one. Along the way it remembers the first stream found on the same code-stream, active ones
// first, and passes it to init as the one to share with. The result is put at the front of the
// active list, where active_stream looks.
kdrc_stream16* zor_region_compositor16::obtain_stream(int c, int) {
  const int l = 0;
  kdrc_stream16* share = nullptr;
  for (kdrc_stream16* s : active_)
    if (s->codestream_idx == c && s->layer_idx >= 0) {
      share = s;
      break;
    }
  kdrc_stream16* found = nullptr;
  for (auto it = cached_.begin(); it != cached_.end(); ++it) {
    kdrc_stream16* s = *it;
    if (s->codestream_idx != c) continue;
    if (share == nullptr) share = s;
    if (s->layer_idx == l) {
      found = s;
      cached_.erase(it);
      break;
    }
  }
  if (found != nullptr) {
    active_.insert(active_.begin(), found);
    found->in_use = true;
    found->move_to_head();
  } else {
    auto* s = new kdrc_stream16(this);
    s->persistent = persistent_;
    s->cache_size = cache_size_;
    s->set_zavazu_environment(env_, env_queue_);
    active_.insert(active_.begin(), s);
    s->in_use = true;
    try {
      s->init(source_, share);
    } catch (...) {
      // The new stream was inserted at the front, so that is the entry to drop; without this the
      // list would keep a deleted pointer.
      active_.erase(active_.begin());
      delete s;
      throw;
    }
    s->codestream_idx = c;
    s->layer_idx = l;
    found = s;
  }
  if (found->shared != nullptr && found->shared->codestream)
    found->shared->codestream->set_resilience(std::min(resilience_, 3));
  found->max_quality_layers = max_quality_layers_;
  return found;
}

// Only a stream with a layer index of zero or more can be cached, and only if deletion was not
// asked for. In the other cases the stream is deleted and the caller's pointer is dead on return.
void zor_region_compositor16::take_out_of_use(kdrc_stream16* s, bool to_delete) {
  auto it = std::find(active_.begin(), active_.end(), s);
  if (it != active_.end()) active_.erase(it);
  s->in_use = false;
  s->move_to_tail();
  if (s->layer_idx >= 0 && !to_delete) {
    cached_.insert(cached_.begin(), s);
    return;
  }
  auto ct = std::find(cached_.begin(), cached_.end(), s);
  if (ct != cached_.end()) cached_.erase(ct);
  delete s;
}

// The index is tested before any stream is touched, so a bad one changes nothing. If selecting the
// component fails, the stream is deleted rather than cached and the exception goes on.
bool zor_region_compositor16::add_compositing_layer(int layer_idx, zor_dims, zor_dims, bool, bool,
                                                    bool, int, int) {
  if (layer_idx != 0)
    CompositorError(
        "Invalid compositing layer index supplied to "
        "`zor_region_compositor16::add_compositing_layer'.");
  if (!active_.empty()) take_out_of_use(active_.front(), false);
  kdrc_stream16* s = obtain_stream(0, 0);
  try {
    s->select_component(-1, 0);
  } catch (...) {
    take_out_of_use(s, true);
    throw;
  }
  configuration_pending_ = true;
  return true;
}

// Active streams are retired to the cache before the index is tested, so a rejected index leaves
// no stream active. A negative component index is taken as 0.
int zor_region_compositor16::set_single_component(int codestream_idx, int component_idx,
                                                  bool codestream_components) {
  while (!active_.empty()) take_out_of_use(active_.front(), false);
  configuration_pending_ = true;
  if (codestream_idx != 0)
    CompositorError(
        "Invalid codestream index passed to `zor_region_compositor16::set_single_component'.");
  kdrc_stream16* s = obtain_stream(0, 0);
  return s->select_component(std::max(component_idx, 0), codestream_components ? 1 : 0);
}

void zor_region_compositor16::set_orientation_and_scale(bool transpose, bool vflip, bool hflip,
                                                        float scale) {
  scale_faults_ = 0;
  const bool same = transpose == transpose_ && vflip == vflip_ && hflip == hflip_ && scale == scale_;
  // Identical settings are ignored only when they are already in effect; after a stream change or
  // a failed configuration they still trigger a new one.
  if (scale_set_ && !configuration_pending_ && same) return;
  transpose_ = transpose;
  vflip_ = vflip;
  hflip_ = hflip;
  scale_ = scale;
  scale_set_ = true;
  configuration_pending_ = true;
  if (!same) {
    // The old view was expressed in the old geometry, so it is emptied and the caller has to set a
    // new one. Repeating the same settings keeps it.
    view_region_.size = zor_coords();
    pending_.clear();
  }
}

bool zor_region_compositor16::update_configuration() {
  scale_faults_ = 0;
  kdrc_stream16* s = active_stream();
  if (!scale_set_ || s == nullptr) return false;
  const zor_dims r =
      s->configure_geometry(zor_coords(), transpose_, vflip_, hflip_, scale_, scale_faults_);
  // An empty result withdraws the scale, so later attempts fail until set_orientation_and_scale is
  // called. Read get_scale_faults before trying again, as the next attempt zeroes it.
  if (r.size.y < 1 || r.size.x < 1) {
    scale_set_ = false;
    return false;
  }
  composition_extent_ = r;
  view_region_ = view_region_ & composition_extent_;
  // The buffer is kept when it covers the view in both directions, so it may be larger than the
  // view.
  if (buffer_ == nullptr || buffer_size_.y < view_region_.size.y ||
      buffer_size_.x < view_region_.size.x) {
    if (buffer_ != nullptr) release_buffer(buffer_);
    // Cleared first because allocate_buffer can throw, which would leave a pointer to the released
    // buffer.
    buffer_ = nullptr;
    buffer_ = allocate_buffer(view_region_.size, buffer_size_, true);
  }
  initialise_surface(buffer_, view_region_, nullptr, zor_dims(), background_, false);
  s->attach_buffer(buffer_, view_region_, true);
  pending_.clear();
  // The freshly painted view is queued so that render_increment can report it before any samples
  // are decoded.
  pending_.add_region(view_region_);
  pending_.adjust_for_stream(*s);
  processing_complete_ = false;
  configuration_pending_ = false;
  return true;
}

bool zor_region_compositor16::get_composition_extent(zor_dims& region) {
  if (configuration_pending_ && !update_configuration()) return false;
  region = composition_extent_;
  return true;
}

// The stream's own limits are applied last and override the caller's range, with the upper limit
// winning. Negative bounds mean no limit. Without a stream the anchor is just held in the range: 3
// within 0.5 to 2 gives 2.
float zor_region_compositor16::suggest_scale(const zor_dims*, float anchor, float lo, float hi,
                                             int* layer_idx, int* codestream_idx,
                                             int* component_idx, bool avoid_subsampling) {
  kdrc_stream16* s = active_stream();
  if (layer_idx != nullptr) *layer_idx = -1;
  if (codestream_idx != nullptr) *codestream_idx = s != nullptr ? s->codestream_idx : -1;
  if (component_idx != nullptr)
    *component_idx = s == nullptr ? -1
                     : s->single_component >= 0 ? s->single_component
                                                : s->first_channel_component;
  float min_bound = -1.0f, max_bound = -1.0f;
  float result;
  if (s != nullptr) {
    if (s->last_placement == zor_coords()) {
      if (s->min_scale > min_bound) min_bound = s->min_scale;
      if (s->max_scale > 0.0f) max_bound = s->max_scale;
    }
    result = s->suggest_scale(anchor, lo, hi, avoid_subsampling);
  } else {
    result = std::min(std::max(anchor, lo), hi);
  }
  if (result < min_bound) result = min_bound;
  if (max_bound > 0.0f && result > max_bound) result = max_bound;
  return result;
}

void zor_region_compositor16::set_view_region(const zor_dims& region, int background) {
  const auto bg = static_cast<std::uint16_t>(background);
  const bool bg_changed = bg != background_ && buffer_ != nullptr;
  background_ = bg;
  // While a configuration is pending the composition extent is not known, so the region is stored
  // as given and update_configuration clips it later.
  if (configuration_pending_) {
    view_region_ = region;
    return;
  }
  const zor_dims old_region = view_region_;
  view_region_ = region & composition_extent_;
  kdrc_stream16* s = active_stream();
  if (buffer_ != nullptr) {
    zor_compositor_buf16* old_buf = buffer_;
    if (buffer_size_.y < view_region_.size.y || buffer_size_.x < view_region_.size.x) {
      // Each side grows on its own and does not shrink: a 100 by 400 buffer asked for 200 by 300
      // becomes 200 by 400.
      zor_coords size(std::max(buffer_size_.y, view_region_.size.y),
                      std::max(buffer_size_.x, view_region_.size.x));
      buffer_ = allocate_buffer(size, buffer_size_, true);
    }
    if (bg_changed)
      initialise_surface(buffer_, view_region_, nullptr, zor_dims(), background_, false);
    else
      initialise_surface(buffer_, view_region_, old_buf, old_region, background_, false);
    // Released only now, since the call above may still have copied the overlapping part out of
    // it.
    if (old_buf != buffer_) release_buffer(old_buf);
    if (s != nullptr) s->attach_buffer(buffer_, view_region_, false);
    processing_complete_ = false;
  }
  const zor_dims overlap = view_region_ & old_region;
  if (bg_changed || overlap.is_empty()) {
    pending_.clear();
    pending_.add_region(view_region_);
  } else {
    pending_.clip_to(view_region_);
    const zor_dims& v = view_region_;
    const zor_dims& o = overlap;
    // The uncovered part of the view is cut into strips that do not overlap: left and right at the
    // overlap's height, top and bottom at full width. Moving from a 100 by 70 view at row 20 to a
    // 100 by 100 view at row 0 gives 80 by 30 on the right and 20 by 100 on top.
    pending_.add_region(zor_dims(o.pos.y, v.pos.x, o.size.y, o.pos.x - v.pos.x));
    pending_.add_region(zor_dims(o.pos.y, o.right(), o.size.y, v.right() - o.right()));
    pending_.add_region(zor_dims(v.pos.y, v.pos.x, o.pos.y - v.pos.y, v.size.x));
    pending_.add_region(zor_dims(o.bottom(), v.pos.x, v.bottom() - o.bottom(), v.size.x));
  }
  for (kdrc_stream16* a : active_) pending_.adjust_for_stream(*a);
}

// False means nothing could be done or nothing is left. True can come with an empty region, as on
// the call that discovers that no stream has work.
bool zor_region_compositor16::render_increment(int suggested_increment, zor_dims& new_region) {
  scale_faults_ = 0;
  new_region = zor_dims();
  if (configuration_pending_ && !update_configuration()) return false;
  if (processing_complete_) return false;
  zor_dims merged;
  if (pending_.take_largest(merged)) {
    std::int64_t area = merged.area();
    zor_dims taken;
    // The loop needs no body: each successful call merges another pending region into the
    // rectangle, until one declines.
    while (pending_.take_aggregated(merged, taken, area, aggregation_threshold_)) {
    }
    new_region = merged;
    return true;
  }
  // Assumed finished until a stream with work is found below.
  processing_complete_ = true;
  kdrc_stream16* best = nullptr;
  for (kdrc_stream16* s : active_) {
    if (s->is_complete) continue;
    if (!s->started && s->shared != nullptr && s->shared->busy) continue;
    // The strict comparison lets the earlier stream in the active list win a tie.
    if (best == nullptr || s->priority > best->priority) best = s;
  }
  if (best != nullptr) {
    processing_complete_ = false;
    if (!best->decompress_increment(suggested_increment, new_region, scale_faults_)) {
      // A failed step withdraws the scale, so the caller must set it again; the fault bits from
      // this call last only until the next one.
      scale_set_ = false;
      configuration_pending_ = true;
      return false;
    }
  }
  return true;
}

// The buffer stays the compositor's, and a later change of view or configuration may replace it,
// so fetch it again after such calls.
zor_compositor_buf16* zor_region_compositor16::get_view_buffer(zor_dims& region) {
  if (configuration_pending_ && !update_configuration()) return nullptr;
  region = view_region_;
  return buffer_;
}
