/*
 * Renders a code-stream component into a region of a view buffer in increments, and lets several
 * streams take turns on one opened code-stream. The order of calls is init, which opens or joins
 * the code-stream, configure_geometry, which turns a scale into discard levels and expansion
 * factors, attach_buffer, which names the wanted region, and then repeated decompress_increment.
 * Progress regions are held in rendering coordinates, and rendering_offset converts between these
 * and composition coordinates. Streams on the same code-stream share its restrictions and
 * orientation, so a stream that changes them first stops the passes running there.
 */
#include "tessal/compositor/compositor_stream.h"

#include <cmath>

#include "tessal/codecs/j2k_kit.h"

namespace {

// Division in C++ truncates toward zero, so the quotient is raised only when there is a remainder
// and the signs agree: 7/2 gives 4, -7/2 gives -3. b must not be zero.
std::int32_t CeilDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a > 0) == (b > 0))) ++q;
  return static_cast<std::int32_t>(q);
}

zor_dims Moved(zor_dims r, zor_coords by) {
  r.pos = r.pos + by;
  return r;
}

// The rational form of an expansion factor over `extent` samples.
void Rational(double factor, std::int64_t extent, std::int32_t& num, std::int32_t& den) {
  if (factor == 1.0) {
    num = den = 1;
    return;
  }
  // The extent serves as denominator, halved while the numerator would pass 2^30, so both fit 32
  // bits. A factor of 0.75 over 1000 samples becomes 750/1000; the ceiling keeps the fraction from
  // falling below the factor.
  std::int64_t d = std::max<std::int64_t>(extent, 1);
  while (d >= 2 && static_cast<double>(d) * factor > 1073741824.0) d /= 2;
  const double n = std::ceil(static_cast<double>(d) * factor);
  num = static_cast<std::int32_t>(std::clamp(n, 1.0, 2147483647.0));
  den = static_cast<std::int32_t>(d);
}

}  // namespace

kdrc_stream16::kdrc_stream16(zor_region_compositor16* o) : owner(o) {}

kdrc_stream16::~kdrc_stream16() {
  // The pass must end first: stop clears the shared busy flag, and leave_shared may delete the
  // code-stream the decompressor is reading.
  stop();
  leave_shared();
}

void kdrc_stream16::stop() {
  if (!started) return;
  decompressor.finish();
  started = false;
  if (shared != nullptr) shared->busy = false;
}

void kdrc_stream16::reset_progress() {
  stop();
  // The empty regions sit at the origin of active_region, so a caller that changes active_region
  // sets it before calling this.
  valid_region = zor_dims(active_region.pos.y, active_region.pos.x, 0, 0);
  region_in_process = incomplete_region = partially_complete = valid_region;
  is_complete = false;
  priority = 256;
}

void kdrc_stream16::stop_all_on_shared() {
  if (shared == nullptr) return;
  for (kdrc_stream16* s = shared->head; s != nullptr; s = s->next_codestream_user) s->stop();
}

void kdrc_stream16::leave_shared() {
  if (shared == nullptr) return;
  if (prev_codestream_user != nullptr) prev_codestream_user->next_codestream_user = next_codestream_user;
  else shared->head = next_codestream_user;
  if (next_codestream_user != nullptr) next_codestream_user->prev_codestream_user = prev_codestream_user;
  next_codestream_user = prev_codestream_user = nullptr;
  // The last stream to leave deletes the shared code-stream; the others need no owner among them.
  if (shared->head == nullptr) delete shared;
  shared = nullptr;
}

// Also serves to link a new stream, whose two links are null, which is how init enters the list.
// Passes on the code-stream are stopped even when this stream is already the head.
void kdrc_stream16::move_to_head() {
  if (shared == nullptr) return;
  kdrc_shared_codestream16* s = shared;
  if (s->head != this) {
    if (prev_codestream_user != nullptr) prev_codestream_user->next_codestream_user = next_codestream_user;
    if (next_codestream_user != nullptr) next_codestream_user->prev_codestream_user = prev_codestream_user;
    prev_codestream_user = nullptr;
    next_codestream_user = s->head;
    if (s->head != nullptr) s->head->prev_codestream_user = this;
    s->head = this;
  }
  stop_all_on_shared();
}

void kdrc_stream16::move_to_tail() {
  if (shared == nullptr) return;
  kdrc_shared_codestream16* s = shared;
  if (next_codestream_user != nullptr) {
    if (prev_codestream_user != nullptr) prev_codestream_user->next_codestream_user = next_codestream_user;
    else s->head = next_codestream_user;
    next_codestream_user->prev_codestream_user = prev_codestream_user;
    // The list is not empty here, since this stream had a successor, so the walk starts from a
    // valid node.
    kdrc_stream16* tail = s->head;
    while (tail->next_codestream_user != nullptr) tail = tail->next_codestream_user;
    tail->next_codestream_user = this;
    prev_codestream_user = tail;
    next_codestream_user = nullptr;
  }
  stop_all_on_shared();
}

void kdrc_stream16::init(kdu::kdu_compressed_source* source, kdrc_stream16* sharing) {
  codestream_idx = layer_idx = 0;
  if (sharing != nullptr && sharing->shared != nullptr) {
    shared = sharing->shared;
  } else {
    auto* s = new kdrc_shared_codestream16;
    s->persistent = persistent;
    s->cache_size = cache_size;
    try {
      // Opening can throw. The holder is deleted and shared stays unset, so the destructor finds
      // nothing to leave.
      s->codestream = std::make_unique<zor_j2k_codestream>(source);
    } catch (...) {
      delete s;
      throw;
    }
    s->image = s->codestream->get_dims(-1);
    shared = s;
  }
  // Joins the list and stops running passes before the appearance and restrictions of the
  // code-stream are changed below.
  move_to_head();
  zor_j2k_codestream& cs = *shared->codestream;
  cs.change_appearance(false, false, false);
  cs.apply_input_restrictions(0, 0, false);

  single_component = -1;
  zavazu_mode = 0;
  // A greyscale code-stream maps to one colour channel; three components to three.
  num_colour_channels = num_channels = cs.get_num_components() == 3 ? 3 : 1;
  channel_component = 0;
  first_channel_component = geometry_component = channel_component;
  max_discard_levels = cs.get_min_dwt_levels();
  fill_level_subsampling();
  can_flip = cs.can_flip();
  started = false;
  configured = false;
  reset_progress();
}

void kdrc_stream16::fill_level_subsampling() {
  zor_j2k_codestream& cs = *shared->codestream;
  // level_subsampling has 33 entries, for 0 to 32 discarded levels. The loop counts down so that
  // the code-stream is left with no levels discarded.
  max_discard_levels = std::min(max_discard_levels, 32);
  min_scale = max_scale = -1.0f;
  cs.change_appearance(false, false, false);
  for (int i = max_discard_levels; i >= 0; --i) {
    cs.apply_input_restrictions(i, 0, zavazu_mode == 1);
    // The component count is read once the restrictions for this mode are in force. An index past
    // the end falls back to the last component: with three components, a request for 5 becomes 2,
    // and select_component returns that value.
    if (i == max_discard_levels && single_component >= 0 &&
        single_component >= cs.get_num_components())
      single_component = geometry_component = cs.get_num_components() - 1;
    level_subsampling[i] = cs.get_subsampling(geometry_component);
  }
}

int kdrc_stream16::select_component(int k, int m) {
  if (k < 0) m = 0;
  if (k == single_component && m == zavazu_mode) return single_component;
  min_scale = max_scale = -1.0f;
  stop_all_on_shared();
  single_component = k;
  zavazu_mode = m;
  geometry_component = k >= 0 ? k : first_channel_component;
  fill_level_subsampling();
  configured = false;
  // The old samples belong to another component, so the caller has to run configure_geometry and
  // attach_buffer again before rendering goes on.
  buffer = nullptr;
  reset_progress();
  return single_component;
}

zor_dims kdrc_stream16::configure_geometry(zor_coords placement, bool t, bool vf, bool hf,
                                           float scale, int& faults) {
  const bool was_configured = configured;
  // A failed call leaves configured false, so the next successful one counts as changed and starts
  // afresh.
  const bool same = was_configured && placement == last_placement && t == transpose && vf == vflip &&
                    hf == hflip && scale == last_scale;
  if (placement != last_placement) min_scale = max_scale = -1.0f;
  transpose = t;
  vflip = vf;
  hflip = hf;
  last_placement = placement;
  last_scale = scale;
  configured = false;
  const zor_dims none;

  if ((vf || hf) && !can_flip) {
    faults |= 2;
    return none;
  }
  // min_scale and max_scale remember limits found by earlier failed calls and reject a scale
  // without repeating the work. Both start at -1, which rejects no positive scale.
  if (scale < min_scale) {
    faults |= 1;
    return none;
  }
  if (max_scale > 0.0f && scale > max_scale) {
    faults |= 4;
    return none;
  }
  stop_all_on_shared();
  zor_j2k_codestream& cs = *shared->codestream;

  cs.change_appearance(false, false, false);
  cs.apply_input_restrictions(0, 0, zavazu_mode == 1);
  const zor_dims full = cs.get_dims(geometry_component);
  const double W = full.size.x, H = full.size.y;
  const zor_coords s0 = level_subsampling[0];
  const double fc = scale / s0.x, fr = scale / s0.y;
  const double tc = std::min(0.1, 2.0 * s0.x / W), tr = std::min(0.1, 2.0 * s0.y / H);

  // Takes the first level at which both axes need an expansion of at least 0.6. With subsampling
  // 1, 2, 4 and scale 0.2 the expansions are 0.2, 0.4 and 0.8, so two levels are discarded. If
  // none qualifies, the deepest level is used and the checks below decide.
  int d = max_discard_levels;
  for (int i = 0; i <= max_discard_levels; ++i)
    if (level_subsampling[i].x * fc >= 0.6 && level_subsampling[i].y * fr >= 0.6) {
      d = i;
      break;
    }
  double ec = level_subsampling[d].x * fc, er = level_subsampling[d].y * fr;
  // Snaps to exactly 1 when the difference is tiny over the whole image, which gives the fraction
  // 1/1. For a width of 1000 and subsampling 1 the tolerance is 0.002, so 0.999 becomes 1.
  if (std::fabs(ec - 1.0) < tc) ec = 1.0;
  if (std::fabs(er - 1.0) < tr) er = 1.0;

  double P, Xc, Xr;
  zor_region_decompressor::get_safe_expansion_factors(P, Xc, Xr);
  if (ec > 1.1 * Xc || er > 1.1 * Xr) {
    faults |= 4;
    const double ratio = std::max(ec / Xc, er / Xr);
    // Expansion grows in proportion to scale, so dividing by the worse overshoot gives the scale
    // that just meets the limit.
    max_scale = static_cast<float>(scale / ratio);
    return none;
  }
  if (er * ec < 0.9 * P) {
    faults |= 1;
    // The product of both expansions grows with the square of the scale, hence the root: a product
    // at a quarter of P suggests twice the scale.
    min_scale = static_cast<float>(std::sqrt(P / (er * ec)) * scale);
    return none;
  }

  zor_coords num, den;
  Rational(ec, full.size.x, num.x, den.x);
  Rational(er, full.size.y, num.y, den.y);
  discard_levels = d;
  cs.apply_input_restrictions(d, 0, zavazu_mode == 1);
  cs.change_appearance(t, vf, hf);
  // The fractions were worked out on the unrotated image, while the code-stream now reports
  // transposed dimensions, so the axes must be exchanged to match.
  if (t) {
    std::swap(num.x, num.y);
    std::swap(den.x, den.y);
  }
  expand_numerator = num;
  expand_denominator = den;

  const zor_dims comp = cs.get_dims(geometry_component);
  // The smallest numerator that still yields one output sample per axis. For 3 samples and
  // denominator 1000 it is 334: a numerator of 300 would give 0.9 of a sample and is refused, with
  // min_scale derived from 335/300.
  const std::int32_t need_x = CeilDiv(den.x, std::max(comp.size.x, 1));
  const std::int32_t need_y = CeilDiv(den.y, std::max(comp.size.y, 1));
  if (num.x < need_x || num.y < need_y) {
    faults |= 1;
    min_scale = static_cast<float>(scale * std::max(static_cast<double>(need_x + 1) / num.x,
                                                    static_cast<double>(need_y + 1) / num.y));
    return none;
  }

  full_region = zor_region_decompressor::get_rendered_image_dims(comp, num, den);
  zor_dims result(0, 0, full_region.size.y, full_region.size.x);
  if (t) result = zor_dims(0, 0, result.size.x, result.size.y);
  const std::int64_t extent =
      std::max<std::int64_t>(result.bottom(), result.right());
  if (extent > 0x7FFFF000) {
    faults |= 4;
    max_scale = static_cast<float>(2147418112.0 / static_cast<double>(extent) * scale);
    return none;
  }
  if (t) result = zor_dims(result.pos.x, result.pos.y, result.size.x, result.size.y);
  // A flip mirrors the range about 0: a height of 100 changes rows 0 to 99 into -99 to 0. Adding
  // rendering_offset to a composition position gives the position in full_region.
  if (vf) result.pos.y = 1 - result.size.y - result.pos.y;
  if (hf) result.pos.x = 1 - result.size.x - result.pos.x;
  rendering_offset = full_region.pos - result.pos;
  // With unchanged settings the buffer and the valid region survive, though a running pass was
  // already stopped above. Otherwise attach_buffer must be called again.
  if (!same) {
    buffer = nullptr;
    reset_progress();
  }
  configured = true;
  return result;
}

float kdrc_stream16::suggest_scale(float anchor, float lo, float hi, bool avoid_subsampling) const {
  double a = anchor;
  if (a < lo) a = lo;
  if (a > hi) a = hi;
  const zor_coords s0 = level_subsampling[0];
  const double tc = a / s0.x, tr = a / s0.y;
  const double u = lo / a, w = hi / a;
  bool have_in = false, have_out = false;
  double in_choice = 1.0, out_choice = 1.0, in_dist = 0.0, out_dist = 0.0;
  // Looks for the factor nearest 1 that makes the expansion at some level a whole number. For
  // anchor 0.3, limits 0.2 to 0.5 and subsampling 1, 2, 4, the expansion at the third level is
  // 1.2; factor 1/1.2 beats 2/1.2, and the result is 0.25.
  for (int i = 0; i <= max_discard_levels; ++i) {
    const double Dc = level_subsampling[i].x * tc, Dr = level_subsampling[i].y * tr;
    const double cands[4] = {std::ceil(Dc) / Dc, std::floor(Dc) / Dc, std::ceil(Dr) / Dr,
                             std::floor(Dr) / Dr};
    for (double v : cands) {
      // An expansion below 1 has a floor of 0, which would suggest scale 0, so that candidate is
      // dropped.
      if (!(v != 0.0) || !std::isfinite(v)) continue;
      const double dist = v < 1.0 ? 1.0 / v : v;
      if (v >= u && v <= w) {
        if (!have_in || dist < in_dist) {
          in_choice = v;
          in_dist = dist;
          have_in = true;
        }
      } else if (!have_out || dist < out_dist) {
        out_choice = v;
        out_dist = dist;
        have_out = true;
      }
    }
    // Even the lowest permitted scale now enlarges both axes, so deeper levels are not tried.
    if (Dc * u > 1.0 && Dr * u > 1.0) break;
    // The deepest level still has to shrink the image. When that is acceptable, the anchor itself
    // is kept.
    if (i == max_discard_levels && (Dc < 1.0 || Dr < 1.0) && !avoid_subsampling) {
      in_choice = 1.0;
      have_in = true;
    }
  }
  if (have_in) return static_cast<float>(a * in_choice);
  if (have_out && avoid_subsampling) return static_cast<float>(a * out_choice);
  return static_cast<float>(a);
}

void kdrc_stream16::attach_buffer(zor_compositor_buf16* buf, const zor_dims& region, bool reset) {
  buffer = buf;
  buffer_origin = region.pos + rendering_offset;
  const zor_dims r = Moved(region, rendering_offset) & full_region;
  if (reset) {
    active_region = r;
    stop();
    reset_progress();
    return;
  }
  // Without a reset, valid_region is carried over to the new buffer, so that buffer must already
  // hold those samples, at the places given by buffer_origin.
  if (r == active_region) return;
  active_region = r;
  if (started) {
    // A running pass goes on with whatever part of it is still visible, and is stopped when
    // nothing remains to be decoded.
    region_in_process = region_in_process & active_region;
    incomplete_region = incomplete_region & active_region;
    partially_complete = partially_complete & active_region;
    if (incomplete_region.is_empty()) stop();
  }
  valid_region = valid_region & active_region;
  update_priority();
}

void kdrc_stream16::update_priority() {
  if (active_region.is_empty() || active_region == valid_region) {
    is_complete = true;
    priority = 0;
    return;
  }
  is_complete = false;
  std::int64_t done = valid_region.area();
  if (started) done += region_in_process.area() - incomplete_region.area();
  const std::int64_t active = active_region.area();
  // Runs from 256, nothing done, down to 0. With 1000 samples active, 500 valid and 150 of a
  // 250-sample pass finished, 350 x 256 / 1000 gives 89. Integer division can reach 0 slightly
  // early, so is_complete is the real test for the end.
  priority = static_cast<int>(((active - done) * 256) / active);
}

bool kdrc_stream16::decompress_increment(int suggested, zor_dims& new_region, int& faults) {
  new_region = zor_dims();
  if (buffer == nullptr || shared == nullptr) return false;
  int row_gap = 0;
  std::uint16_t* samples = buffer->get_buf(row_gap);
  zor_j2k_codestream& cs = *shared->codestream;

  if (!started && !active_region.is_empty()) {
    const zor_dims& a = active_region;
    const zor_dims& v = valid_region;
    // A valid region above a quarter of the active one is kept and extended by one strip per pass;
    // a smaller one is dropped and everything is rendered anew. With the top-left 80x80 of 100x100
    // valid, the right strip (80x20) comes first, which widens the valid region, and the next pass
    // adds the bottom 20 full rows.
    if (v.area() * 4 > a.area()) {
      // The largest strip beside the valid region, so the pass merges into it.
      const zor_dims parts[4] = {
          zor_dims(v.pos.y, a.pos.x, v.size.y, v.pos.x - a.pos.x),
          zor_dims(v.pos.y, v.right(), v.size.y, a.right() - v.right()),
          zor_dims(a.pos.y, v.pos.x, v.pos.y - a.pos.y, v.size.x),
          zor_dims(v.bottom(), v.pos.x, a.bottom() - v.bottom(), v.size.x),
      };
      zor_dims best = parts[0];
      for (int i = 1; i < 4; ++i)
        if (best.is_empty() || parts[i].area() > best.area()) best = parts[i];
      region_in_process = best.is_empty() ? zor_dims(a.pos.y, a.pos.x, 0, 0) : best;
    } else {
      valid_region = zor_dims(a.pos.y, a.pos.x, 0, 0);
      region_in_process = a;
    }
    incomplete_region = region_in_process;
    partially_complete = zor_dims(region_in_process.pos.y, region_in_process.pos.x, 0, 0);
    if (!region_in_process.is_empty()) {
      const int comp = single_component >= 0 ? single_component : channel_component;
      if (!decompressor.start(cs, comp, discard_levels, max_quality_layers, region_in_process,
                              expand_numerator, expand_denominator, 8))
        kdu::kdu_raise_error("The region decompressor could not be started.");
      shared->busy = true;
      started = true;
    }
  }

  bool more = false;
  if (started)
    more = decompressor.process(samples, buffer_origin, row_gap, suggested, incomplete_region,
                                new_region);
  if (started && more && !incomplete_region.is_empty()) {
    // The first increment counts from the top of the pass across its full width; later ones extend
    // that area. uncovered_parts reports it while the pass runs.
    partially_complete = partially_complete.is_empty()
                             ? zor_dims(region_in_process.pos.y, region_in_process.pos.x,
                                        new_region.bottom() - region_in_process.pos.y,
                                        region_in_process.size.x)
                             : partially_complete.bounding(new_region);
  } else if (started) {
    started = false;
    shared->busy = false;
    if (!decompressor.finish()) kdu::kdu_raise_error("Rendering the code-stream region failed.");
    // Decoding can reveal fewer levels than were known when the geometry was set. The chosen
    // discard level then no longer exists, so the result is fault 8 and configure_geometry must be
    // called again.
    max_discard_levels = std::min(cs.get_min_dwt_levels(), 32);
    if (max_discard_levels < discard_levels) {
      discard_levels = max_discard_levels;
      configured = false;
      faults |= 8;
      reset_progress();
      return false;
    }
    if ((vflip || hflip) && !cs.can_flip()) {
      configured = false;
      vflip = hflip = false;
      faults |= 2;
      reset_progress();
      return false;
    }
    region_in_process = region_in_process & active_region;
    valid_region = valid_region & active_region;
    const zor_dims& p = region_in_process;
    zor_dims& v = valid_region;
    // The regions are joined only if they share columns and touch in rows, or the reverse, because
    // then their bounding box holds no unrendered samples. Otherwise the valid region stays as it
    // was.
    if (v.is_empty()) {
      v = p;
    } else if (p.pos.x == v.pos.x && p.size.x == v.size.x && p.pos.y <= v.bottom() &&
               v.pos.y <= p.bottom()) {
      v = v.bounding(p);
    } else if (p.pos.y == v.pos.y && p.size.y == v.size.y && p.pos.x <= v.right() &&
               v.pos.x <= p.right()) {
      v = v.bounding(p);
    }
  }
  // The decompressor reports in rendering coordinates; callers receive composition coordinates.
  new_region.pos = new_region.pos - rendering_offset;
  update_priority();
  return true;
}

int kdrc_stream16::uncovered_parts(const zor_dims& g, zor_dims out[6]) const {
  const zor_dims active = Moved(active_region, zor_coords() - rendering_offset);
  const zor_dims valid = Moved(valid_region, zor_coords() - rendering_offset);
  const zor_dims done = Moved(partially_complete, zor_coords() - rendering_offset);
  // The part of g outside the active region is cut into up to four strips, and the already
  // rendered parts are added. Active samples still to be decoded are left out, since a later
  // increment will report them.
  const zor_dims i = g & active;
  if (i.is_empty()) {
    out[0] = g;
    return 1;
  }
  int n = 0;
  auto add = [&](const zor_dims& r) {
    if (!r.is_empty()) out[n++] = r;
  };
  add(zor_dims(g.pos.y, g.pos.x, i.pos.y - g.pos.y, g.size.x));
  add(zor_dims(i.bottom(), g.pos.x, g.bottom() - i.bottom(), g.size.x));
  add(zor_dims(i.pos.y, g.pos.x, i.size.y, i.pos.x - g.pos.x));
  add(zor_dims(i.pos.y, i.right(), i.size.y, g.right() - i.right()));
  add(g & valid);
  if (started) add(g & done);
  return n;
}

void kdrc_stream16::set_zavazu_environment(kdu::kdu_thread_env* e, void* queue) {
  env = e;
  env_queue = queue;
}
