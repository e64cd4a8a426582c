/*
 * Opens a JPEG 2000 code-stream held in memory and turns regions of one component into scaled
 * 16-bit samples, with OpenJPEG doing the decoding. The code-stream object keeps all the bytes and
 * answers geometry questions in the orientation asked for, while its decode works in the stored
 * orientation. The decompressor walks a rendered region band by band, maps each band back to
 * source samples, decodes those and picks one source sample per output pixel. Call start, then
 * process until the incomplete region is empty, then finish. A decoder may be kept between bands,
 * and it points into the code-stream's bytes.
 */
#include "tessal/compositor/region_kit.h"

#include <openjpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tessal/codecs/j2k_kit.h"

namespace {

// A view of bytes owned elsewhere, which must stay in place while a decoder uses it. The callbacks
// keep pos at or below size, so size - pos cannot wrap around.
struct MemoryStream {
  const std::uint8_t* data;
  std::uint64_t size;
  std::uint64_t pos = 0;
};

OPJ_SIZE_T StreamRead(void* buffer, OPJ_SIZE_T count, void* user) {
  auto* s = static_cast<MemoryStream*>(user);
  // All bits set is OpenJPEG's sign for the end of the stream; a return of 0 would not say that.
  if (s->pos >= s->size) return static_cast<OPJ_SIZE_T>(-1);
  const std::uint64_t n = std::min<std::uint64_t>(count, s->size - s->pos);
  std::memcpy(buffer, s->data + s->pos, n);
  s->pos += n;
  return static_cast<OPJ_SIZE_T>(n);
}
// Moves as far as the data allows and returns the distance really moved: from position 10, a skip
// of -25 stops at 0 and returns -10.
OPJ_OFF_T StreamSkip(OPJ_OFF_T count, void* user) {
  auto* s = static_cast<MemoryStream*>(user);
  if (count < 0) {
    const std::uint64_t back = std::min<std::uint64_t>(static_cast<std::uint64_t>(-count), s->pos);
    s->pos -= back;
    return -static_cast<OPJ_OFF_T>(back);
  }
  const std::uint64_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(count), s->size - s->pos);
  s->pos += n;
  return static_cast<OPJ_OFF_T>(n);
}
// Seeking to exactly the end is allowed; anything beyond is refused and the position stays.
OPJ_BOOL StreamSeek(OPJ_OFF_T offset, void* user) {
  auto* s = static_cast<MemoryStream*>(user);
  if (offset < 0 || static_cast<std::uint64_t>(offset) > s->size) return OPJ_FALSE;
  s->pos = static_cast<std::uint64_t>(offset);
  return OPJ_TRUE;
}

// Messages pile up in the owning Decoder's string, so a later failure can quote them all.
void OnError(const char* msg, void* user) {
  if (msg != nullptr) *static_cast<std::string*>(user) += msg;
}
void OnQuiet(const char*, void*) {}

// One OpenJPEG decoder over the bytes, its header read.
struct Decoder {
  opj_codec_t* codec = nullptr;
  opj_stream_t* stream = nullptr;
  opj_image_t* image = nullptr;
  // OpenJPEG is given the addresses of mem and errors, so a Decoder must stay where it was
  // constructed and must not be copied or moved.
  MemoryStream mem;
  std::string errors;

  Decoder(const std::vector<std::uint8_t>& bytes, bool strict, int reduce, int layers)
      : mem{bytes.data(), bytes.size()} {
    codec = opj_create_decompress(OPJ_CODEC_J2K);
    if (codec == nullptr) kdu::kdu_raise_error("Could not create a JPEG 2000 decoder.");
    opj_set_error_handler(codec, OnError, &errors);
    opj_set_warning_handler(codec, OnQuiet, nullptr);
    opj_set_info_handler(codec, OnQuiet, nullptr);
    opj_dparameters_t p;
    opj_set_default_decoder_parameters(&p);
    // The number of highest resolution levels to leave out. A layer count of 0 on the next line
    // means all quality layers.
    p.cp_reduce = static_cast<OPJ_UINT32>(reduce);
    p.cp_layer = static_cast<OPJ_UINT32>(layers);
    if (!opj_setup_decoder(codec, &p)) Fail("Could not set up the JPEG 2000 decoder.");
    // With strict mode off, OpenJPEG accepts a truncated code-stream and decodes what is there.
    opj_decoder_set_strict_mode(codec, strict ? OPJ_TRUE : OPJ_FALSE);
    stream = opj_stream_create(1 << 16, OPJ_TRUE);
    if (stream == nullptr) Fail("Could not create a JPEG 2000 stream.");
    opj_stream_set_user_data(stream, &mem, nullptr);
    // OpenJPEG works out how many bytes remain from this length.
    opj_stream_set_user_data_length(stream, mem.size);
    opj_stream_set_read_function(stream, StreamRead);
    opj_stream_set_skip_function(stream, StreamSkip);
    opj_stream_set_seek_function(stream, StreamSeek);
    if (!opj_read_header(stream, codec, &image) || image == nullptr)
      Fail("The JPEG 2000 code-stream header cannot be read.");
  }
  ~Decoder() { Close(); }
  // The pointers are cleared so that the destructor can run after an earlier Close without freeing
  // twice.
  void Close() {
    if (image != nullptr) opj_image_destroy(image);
    if (stream != nullptr) opj_stream_destroy(stream);
    if (codec != nullptr) opj_destroy_codec(codec);
    image = nullptr;
    stream = nullptr;
    codec = nullptr;
  }
  // Closes before raising because the destructor does not run for an object whose constructor
  // throws; the codec and stream would leak otherwise.
  [[noreturn]] void Fail(const std::string& what) {
    std::string text = what;
    if (!errors.empty()) text += "\n" + errors;
    Close();
    kdu::kdu_raise_error(text);
  }
};

// Division truncates toward zero, which is already the ceiling when the signs differ, so only
// matching signs need a step up: 7 / 2 gives 4 and -7 / 2 gives -3.
std::int32_t CeilDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a > 0) == (b > 0))) ++q;
  return static_cast<std::int32_t>(q);
}
// The mirror case, stepping down only when the signs differ: -7 / 2 gives -4. Flipped regions have
// negative coordinates, so plain division would be off by one there.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

// A decoder together with the settings it was built for, which decode compares to see whether it
// can be used again.
struct zor_j2k_decode_state {
  Decoder decoder;
  int comp, discard, layers;
  zor_j2k_decode_state(const std::vector<std::uint8_t>& bytes, bool strict, int c, int d, int l)
      : decoder(bytes, strict, d, l), comp(c), discard(d), layers(l) {}
};

// Placed after the struct because delete needs the complete type to run the decoder's destructor.
void zor_j2k_decode_state_deleter::operator()(zor_j2k_decode_state* state) const { delete state; }

struct zor_j2k_codestream::Header {
  std::int64_t x0, y0, x1, y1;  // image area on the reference grid
  struct Comp {
    int dx, dy, precision;
    bool sgnd;
  };
  std::vector<Comp> comps;
  bool mct = false;  // the first three components carry a colour transform
};

// Copies the whole source into memory from offset 0, then reads just the header through a
// temporary decoder. A read result of 0 or less ends the copying.
zor_j2k_codestream::zor_j2k_codestream(kdu::kdu_compressed_source* source) {
  if (source == nullptr) kdu::kdu_raise_error("No compressed source to open.");
  source->seek(0);
  std::uint8_t chunk[1 << 16];
  for (int n; (n = source->read(chunk, sizeof chunk)) > 0;) bytes_.insert(bytes_.end(), chunk, chunk + n);
  Decoder d(bytes_, false, 0, 0);
  header_ = std::make_unique<Header>();
  header_->x0 = d.image->x0;
  header_->y0 = d.image->y0;
  header_->x1 = d.image->x1;
  header_->y1 = d.image->y1;
  if (opj_codestream_info_v2_t* info = opj_get_cstr_info(d.codec)) {
    header_->mct = info->m_default_tile_info.mct != 0;
    opj_destroy_cstr_info(&info);
  }
  for (OPJ_UINT32 c = 0; c < d.image->numcomps; ++c) {
    const opj_image_comp_t& ic = d.image->comps[c];
    header_->comps.push_back({static_cast<int>(ic.dx), static_cast<int>(ic.dy),
                              static_cast<int>(ic.prec), ic.sgnd != 0});
  }
  if (header_->comps.empty() || header_->x1 <= header_->x0 || header_->y1 <= header_->y0)
    kdu::kdu_raise_error("The JPEG 2000 code-stream has no image.");
  // 32 is the largest number of decomposition levels JPEG 2000 permits, so any component can only
  // lower it.
  min_levels_ = 32;
  if (opj_codestream_info_v2_t* info = opj_get_cstr_info(d.codec)) {
    // Only a single-tile code-stream lets decode keep its decoder from one region to the next.
    single_tile_ = info->tw * info->th == 1;
    // Resolutions are one more than levels, so 6 resolutions mean 5 levels. The smallest count
    // over the components is kept, as every component can drop that many.
    for (OPJ_UINT32 c = 0; c < info->nbcomps; ++c)
      min_levels_ = std::min<int>(min_levels_,
                                  static_cast<int>(info->m_default_tile_info.tccp_info[c].numresolutions) - 1);
    opj_destroy_cstr_info(&info);
  }
  min_levels_ = std::max(0, min_levels_);
}

zor_j2k_codestream::~zor_j2k_codestream() = default;

// Discard levels recorded here shape get_dims and get_subsampling, while decode takes its own
// discard and layer arguments; callers must pass matching values or the coordinates will disagree.
void zor_j2k_codestream::apply_input_restrictions(int discard_levels, int max_layers,
                                                  bool codestream_components) {
  discard_ = std::clamp(discard_levels, 0, 32);
  max_layers_ = max_layers;
  codestream_components_ = codestream_components;
}

// Changes only the reported geometry and the mapping done by the decompressor. Decoded samples
// keep the stored orientation.
void zor_j2k_codestream::change_appearance(bool transpose, bool vflip, bool hflip) {
  transpose_ = transpose;
  vflip_ = vflip;
  hflip_ = hflip;
}

int zor_j2k_codestream::get_num_components() const { return static_cast<int>(header_->comps.size()); }

int zor_j2k_codestream::get_bit_depth(int comp) const {
  return header_->comps.at(static_cast<std::size_t>(comp)).precision;
}

bool zor_j2k_codestream::get_signed(int comp) const {
  return header_->comps.at(static_cast<std::size_t>(comp)).sgnd;
}

// A negative component asks for the reference grid itself. With dy 1, dx 2 and two discarded
// levels the result is 4 by 8, or 8 by 4 when transposed.
zor_coords zor_j2k_codestream::get_subsampling(int comp) const {
  const Header::Comp& c = header_->comps.at(static_cast<std::size_t>(std::max(comp, 0)));
  // The cap at 30 keeps the shift within a signed 32-bit integer.
  const int f = 1 << std::min(discard_, 30);
  zor_coords s(c.dy * f, c.dx * f);
  if (comp < 0) s = zor_coords(f, f);
  return transpose_ ? zor_coords(s.x, s.y) : s;
}

zor_dims zor_j2k_codestream::get_dims(int comp) const {
  const std::int64_t f = std::int64_t{1} << std::min(discard_, 30);
  std::int64_t dy = f, dx = f;
  if (comp >= 0) {
    const Header::Comp& c = header_->comps.at(static_cast<std::size_t>(comp));
    dy *= c.dy;
    dx *= c.dx;
  }
  // Both edges are rounded up, as JPEG 2000 places samples: a width of 101 with dx 2 and one
  // discarded level gives 26 columns.
  const std::int32_t y0 = CeilDiv(header_->y0, dy), y1 = CeilDiv(header_->y1, dy);
  const std::int32_t x0 = CeilDiv(header_->x0, dx), x1 = CeilDiv(header_->x1, dx);
  zor_dims r(y0, x0, y1 - y0, x1 - x0);
  // Transposition comes first, so the flips act on the apparent rows and columns. A flip sends
  // index p to -p, so 26 columns from 0 become -25 to 0. The decompressor undoes these steps in
  // reverse order.
  if (transpose_) r = zor_dims(r.pos.x, r.pos.y, r.size.x, r.size.y);
  if (vflip_) r.pos.y = 1 - r.pos.y - r.size.y;
  if (hflip_) r.pos.x = 1 - r.pos.x - r.size.x;
  return r;
}

// The region is in the component's stored orientation at the given discard level. On success
// samples holds it row by row; failures raise an error after dropping the decoder.
void zor_j2k_codestream::decode(int comp, int discard, int max_layers, const zor_dims& region,
                                std::vector<std::int32_t>& samples,
                                zor_j2k_decode_state_ptr* state) const {
  const Header::Comp& c = header_->comps.at(static_cast<std::size_t>(comp));
  // 65535 is the most layers a code-stream can have, so anything from there up becomes OpenJPEG's
  // 0 for all layers.
  const int layers = max_layers >= 65535 ? 0 : std::max(0, max_layers);
  const bool strict = resilience_ == 1;
  // OpenJPEG decodes one tile again over another area with the code-blocks it already has.
  zor_j2k_decode_state_ptr local;
  // Without a caller's slot, or with several tiles, the decoder lives only for this call.
  zor_j2k_decode_state_ptr& slot = state != nullptr && single_tile_ ? *state : local;
  if (slot && (slot->comp != comp || slot->discard != discard || slot->layers != layers)) slot.reset();
  const bool fresh = !slot;
  if (fresh) {
    slot.reset(new zor_j2k_decode_state(bytes_, strict, comp, discard, layers));
    // An output component of a colour-transformed code-stream needs all three inputs of the
    // inverse transform.
    const auto& cs = header_->comps;
    // The inverse transform combines the three components sample by sample, so it applies only if
    // they share the same subsampling.
    const bool colour = !codestream_components_ && header_->mct && comp < 3 && cs.size() >= 3 &&
                        cs[0].dx == cs[1].dx && cs[0].dx == cs[2].dx && cs[0].dy == cs[1].dy &&
                        cs[0].dy == cs[2].dy;
    const auto index = static_cast<OPJ_UINT32>(comp);
    // OpenJPEG applies the inverse transform only when no component selection is made.
    if (!colour && !opj_set_decoded_components(slot->decoder.codec, 1, &index, OPJ_FALSE)) {
      slot.reset();
      kdu::kdu_raise_error("Could not select the component to decode.");
    }
  }
  Decoder& d = slot->decoder;
  const std::int64_t fy = static_cast<std::int64_t>(c.dy) << discard;
  const std::int64_t fx = static_cast<std::int64_t>(c.dx) << discard;
  // OpenJPEG wants the area on the full reference grid, whatever the reduction. Clipping matters
  // at the edges: 26 columns at a step of 4 reach 104, cut back to an image edge of 101, which
  // rounds up to 26 again.
  const std::int64_t y0 = std::max(header_->y0, region.pos.y * fy);
  const std::int64_t x0 = std::max(header_->x0, region.pos.x * fx);
  const std::int64_t y1 = std::min(header_->y1, static_cast<std::int64_t>(region.bottom()) * fy);
  const std::int64_t x1 = std::min(header_->x1, static_cast<std::int64_t>(region.right()) * fx);
  const bool ok =
      opj_set_decode_area(d.codec, d.image, static_cast<OPJ_INT32>(x0), static_cast<OPJ_INT32>(y0),
                          static_cast<OPJ_INT32>(x1), static_cast<OPJ_INT32>(y1)) &&
      opj_decode(d.codec, d.stream, d.image);
  if (!ok) {
    // Copied first, since resetting the slot destroys the decoder that holds the messages.
    std::string errors = d.errors;
    slot.reset();
    // A reused decoder may fail because of what it did before, so the region is tried once more
    // with a new one. That call starts with an empty slot, so it cannot recurse again.
    if (!fresh) return decode(comp, discard, max_layers, region, samples, state);
    kdu::kdu_raise_error("Could not decode the JPEG 2000 code-stream region." +
                         (errors.empty() ? std::string() : "\n" + errors));
  }
  const opj_image_comp_t* ic = nullptr;
  if (static_cast<OPJ_UINT32>(comp) < d.image->numcomps && d.image->comps[comp].data != nullptr)
    ic = &d.image->comps[comp];
  for (OPJ_UINT32 i = 0; ic == nullptr && i < d.image->numcomps; ++i)
    if (d.image->comps[i].data != nullptr) ic = &d.image->comps[i];
  // The caller indexes the samples by the region it asked for, so any other size would lead it
  // outside the array.
  if (ic == nullptr || static_cast<std::int64_t>(ic->w) != region.size.x ||
      static_cast<std::int64_t>(ic->h) != region.size.y) {
    slot.reset();
    kdu::kdu_raise_error("The decoded region does not have the size asked for.");
  }
  samples.assign(ic->data, ic->data + static_cast<std::size_t>(ic->w) * ic->h);
}

// Scales both edges by num / den and rounds up, so 101 columns at 1/2 give 51. This pairs with the
// rounding down in process: the last column, 50, maps back to source column 100, still inside.
zor_dims zor_region_decompressor::get_rendered_image_dims(const zor_dims& comp, zor_coords num,
                                                          zor_coords den) {
  const std::int64_t y0 = CeilDiv(static_cast<std::int64_t>(comp.pos.y) * num.y, den.y);
  const std::int64_t y1 = CeilDiv(static_cast<std::int64_t>(comp.bottom()) * num.y, den.y);
  const std::int64_t x0 = CeilDiv(static_cast<std::int64_t>(comp.pos.x) * num.x, den.x);
  const std::int64_t x1 = CeilDiv(static_cast<std::int64_t>(comp.right()) * num.x, den.x);
  auto clamp32 = [](std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
  };
  return zor_dims(clamp32(y0), clamp32(x0), clamp32(y1 - y0), clamp32(x1 - x0));
}

void zor_region_decompressor::get_safe_expansion_factors(double& min_prod, double& max_x,
                                                         double& max_y) {
  min_prod = 1.0 / 64.0;  // at most 8 source samples per rendered sample in each direction
  max_x = max_y = 1048576.0;
}

// Only records the job; decoding begins in process. The factors must be positive because they are
// used as divisors. The code-stream must live until finish, and finish must come before starting
// on another one, since a kept decoder is matched by component, discard levels and layers alone.
bool zor_region_decompressor::start(const zor_j2k_codestream& codestream, int component,
                                    int discard_levels, int max_layers, const zor_dims& region,
                                    zor_coords num, zor_coords den, int stretch_precision) {
  if (num.y < 1 || num.x < 1 || den.y < 1 || den.x < 1) return false;
  codestream_ = &codestream;
  component_ = component;
  discard_ = discard_levels;
  max_layers_ = max_layers;
  region_ = region;
  num_ = num;
  den_ = den;
  stretch_ = stretch_precision;
  return true;
}

// Renders one full-width band from the top of incomplete and shrinks it by that much. origin is
// the rendered position of the buffer's first sample. If decoding raises an error, incomplete is
// unchanged and new_region is empty.
bool zor_region_decompressor::process(std::uint16_t* buffer, zor_coords origin, int row_gap,
                                      int suggested_increment, zor_dims& incomplete,
                                      zor_dims& new_region) {
  new_region = zor_dims(incomplete.pos.y, incomplete.pos.x, 0, 0);
  if (codestream_ == nullptr || incomplete.is_empty()) return false;
  const zor_j2k_codestream& cs = *codestream_;
  const std::int64_t width = incomplete.size.x;
  // Rounds the suggestion up to whole rows, at least one: 10000 samples at width 640 give 16 rows.
  const int rows = static_cast<int>(std::clamp<std::int64_t>(
      (std::max(suggested_increment, 1) + width - 1) / width, 1, incomplete.size.y));
  const zor_dims band(incomplete.pos.y, incomplete.pos.x, rows, incomplete.size.x);

  // The apparent source samples the band needs, then the same region in the code-stream's
  // own orientation.
  const std::int64_t ay0 = FloorDiv(static_cast<std::int64_t>(band.pos.y) * den_.y, num_.y);
  // One past the source row of the last rendered row. Enlarging by 3, rows 10 to 19 need source
  // rows 3 to 6, so this is 7.
  const std::int64_t ay1 = FloorDiv((static_cast<std::int64_t>(band.bottom()) - 1) * den_.y, num_.y) + 1;
  const std::int64_t ax0 = FloorDiv(static_cast<std::int64_t>(band.pos.x) * den_.x, num_.x);
  const std::int64_t ax1 = FloorDiv((static_cast<std::int64_t>(band.right()) - 1) * den_.x, num_.x) + 1;
  zor_dims src(static_cast<std::int32_t>(ay0), static_cast<std::int32_t>(ax0),
               static_cast<std::int32_t>(ay1 - ay0), static_cast<std::int32_t>(ax1 - ax0));
  if (cs.vflipped()) src.pos.y = 1 - src.pos.y - src.size.y;
  if (cs.hflipped()) src.pos.x = 1 - src.pos.x - src.size.x;
  if (cs.transposed()) src = zor_dims(src.pos.x, src.pos.y, src.size.x, src.size.y);
  cs.decode(component_, discard_, max_layers_, src, samples_, &state_);

  const int P = cs.get_bit_depth(component_);
  const bool sgnd = cs.get_signed(component_);
  // Signed samples are shifted to start at zero: at 8 bits, -128 becomes 0.
  const std::int64_t offset = sgnd ? (std::int64_t{1} << (P - 1)) : 0;
  const std::int64_t max_in = (std::int64_t{1} << P) - 1;
  auto convert = [&](std::int64_t v) -> std::uint16_t {
    // Lossy decoding can overshoot the nominal range, so values are clamped before scaling.
    v = std::clamp<std::int64_t>(v + offset, 0, max_in);
    // Stretches so that full scale maps to full scale: with P 8 and a stretch of 12, 255 becomes
    // 4095, which the shift below turns into 65520. Without a stretch, 255 would end as 65280.
    if (P < stretch_) v = (v * ((std::int64_t{1} << stretch_) - 1) + max_in / 2) / max_in;
    const int bits = std::max(P, stretch_);
    v = bits <= 16 ? (v << (16 - bits)) : (v >> (bits - 16));
    return static_cast<std::uint16_t>(std::min<std::int64_t>(v, 65535));
  };

  std::vector<std::int64_t> col_index(static_cast<std::size_t>(band.size.x));
  for (int c = 0; c < band.size.x; ++c) {
    std::int64_t ax = FloorDiv(static_cast<std::int64_t>(band.pos.x + c) * den_.x, num_.x);
    // Negating matches the flip in get_dims and leads back to the stored column.
    if (cs.hflipped()) ax = -ax;
    col_index[static_cast<std::size_t>(c)] = ax;
  }
  for (int r = 0; r < band.size.y; ++r) {
    std::int64_t ay = FloorDiv(static_cast<std::int64_t>(band.pos.y + r) * den_.y, num_.y);
    if (cs.vflipped()) ay = -ay;
    std::uint16_t* out = buffer + static_cast<std::int64_t>(band.pos.y + r - origin.y) * row_gap +
                         (band.pos.x - origin.x);
    for (int c = 0; c < band.size.x; ++c) {
      const std::int64_t ax = col_index[static_cast<std::size_t>(c)];
      // For a transposed view the apparent column is the stored row, so the two swap after the
      // flips are undone.
      const std::int64_t oy = cs.transposed() ? ax : ay;
      const std::int64_t ox = cs.transposed() ? ay : ax;
      // Stays within samples_ because src was built from the same mapping and decode has checked
      // the size.
      const std::size_t i =
          static_cast<std::size_t>((oy - src.pos.y) * src.size.x + (ox - src.pos.x));
      out[c] = convert(samples_[i]);
    }
  }
  incomplete.pos.y += rows;
  incomplete.size.y -= rows;
  if (incomplete.size.y <= 0) incomplete.size = {0, 0};
  new_region = band;
  return true;
}

// Drops the kept decoder and the sample memory, which clear alone would hold on to. Until the next
// start, process returns false.
bool zor_region_decompressor::finish() {
  codestream_ = nullptr;
  state_.reset();
  samples_.clear();
  samples_.shrink_to_fit();
  return true;
}
