/*
 * Serves a raw code-stream file as JPIP data-bins. Opening the file builds an index: the main
 * header as a byte range, the tile headers as copies in memory, and for each precinct a list of
 * packet extents in the file. The serve object borrows that index and counts what has been sent of
 * each bin. The window selects precinct bins and how far each should be sent, and
 * generate_increments sends the difference, fetching packet bytes from the file. The target has to
 * be open before initialize and stay valid until destroy.
 */
#include "tessal/codecs/jpip_serve.h"

#include <algorithm>
#include <map>
#include <memory>

#include "platform/base/fileio.h"
#include "platform/base/status.h"
#include "tessal/codecs/j2k_kit.h"

namespace kdu {

namespace {

std::uint32_t Get16(const std::uint8_t* p) { return static_cast<std::uint32_t>(p[0] << 8 | p[1]); }
std::uint32_t Get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

bool Fail(std::string* error, const char* text) {
  if (error) *error = text;
  return false;
}

constexpr std::uint32_t kInvalidData = 13;  // ERROR_INVALID_DATA

}  // namespace

kdu_servex::~kdu_servex() { close(); }

// Returns 0 on success, a Win32 code when the file cannot be opened, or kInvalidData when its
// contents are refused. The error text is set only in the last case.
std::uint32_t kdu_servex::open(const std::string& path, std::string* error) {
  close();
  file_ = std::fopen(path.c_str(), "rb");
  if (file_ == nullptr) {
    const std::uint32_t code = plat::Win32FromErrno(errno);
    // Zero means success to the caller, so an errno without a mapping must still give a nonzero
    // code.
    return code != 0 ? code : 2;
  }
  path_ = path;
  position_ = 0;
  if (!Split(error)) {
    close();
    structure_ = jpip_codestream_structure();
    return kInvalidData;
  }
  return 0;
}

void kdu_servex::close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  structure_ = jpip_codestream_structure();
  tile_headers_.clear();
  precincts_.clear();
  main_ = {0, 0};
  file_size_ = 0;
}

// Gives up only the handle. Unlike close, it keeps the index, the path and the position, so
// serving can resume through reopen_file_handles.
void kdu_servex::close_file_handles() {
  if (file_ == nullptr) return;
  const long pos = std::ftell(file_);
  if (pos >= 0) position_ = static_cast<std::uint64_t>(pos);
  std::fclose(file_);
  file_ = nullptr;
}

bool kdu_servex::reopen_file_handles() {
  if (file_ != nullptr) return true;
  if (path_.empty()) return false;
  file_ = std::fopen(path_.c_str(), "rb");
  if (file_ == nullptr) return false;
  if (std::fseek(file_, static_cast<long>(position_), SEEK_SET) != 0) return false;
  return true;
}

void kdu_servex::read(std::uint64_t offset, std::uint32_t length, std::vector<std::uint8_t>& out) {
  // Reopens on demand, so a read works after close_file_handles without the caller doing anything.
  if (file_ == nullptr && !reopen_file_handles()) kdu_raise_error("The served file cannot be reopened.");
  // Bytes are appended, since ReadBin passes a chunk that already holds the message header.
  const std::size_t at = out.size();
  out.resize(at + length);
  std::uint32_t got = 0;
  // One read may deliver less than was asked for. Zero bytes counts as an error, as the loop would
  // otherwise not end.
  while (got < length) {
    std::uint32_t n = 0;
    if (plat::ReadFileAt(file_, offset + got, out.data() + at + got, length - got, &n) != 0 || n == 0)
      kdu_raise_error("The served file ends early or cannot be read.");
    got += n;
  }
  position_ = offset + length;
}

// Works in four steps that depend on each other: find the main header, walk the tile-parts to
// collect header segments and body extents, apply the tile headers, then parse the packets of each
// tile in progression order.
bool kdu_servex::Split(std::string* error) {
  if (std::fseek(file_, 0, SEEK_END) != 0) return Fail(error, "file not seekable");
  const long size = std::ftell(file_);
  if (size < 0) return Fail(error, "file not seekable");
  file_size_ = static_cast<std::uint64_t>(size);
  std::fseek(file_, 0, SEEK_SET);
  // The whole file is in memory during indexing; afterwards only tile headers and extents are
  // kept.
  std::vector<std::uint8_t> data(file_size_);
  if (!data.empty() && std::fread(data.data(), 1, data.size(), file_) != data.size())
    return Fail(error, "file cannot be read");
  const std::size_t n = data.size();
  if (n < 2 || Get16(data.data()) != 0xFF4F) return Fail(error, "not a raw code-stream");
  // Main header: up to the first SOT.
  std::size_t pos = 2;
  // A segment's length field counts itself but not the two-byte marker, hence the step of 2 + len
  // and the refusal of lengths under 2.
  while (pos + 4 <= n && Get16(&data[pos]) != 0xFF90) {
    const std::size_t len = Get16(&data[pos + 2]);
    if (len < 2) return Fail(error, "damaged main header");
    pos += 2 + len;
  }
  // The loop above also stops when the data runs out. Asking for the 12 bytes of a whole SOT
  // segment covers that case too.
  if (pos + 12 > n) return Fail(error, "no tile-part");
  if (!structure_.parse_main_header(data.data(), pos, error)) return false;
  main_ = {0, static_cast<std::uint32_t>(pos)};
  const int tiles = structure_.num_tiles();
  tile_headers_.assign(static_cast<std::size_t>(tiles), {});
  // Tile data: the tile-parts' bodies of each tile, in order (file offset, length).
  std::vector<std::vector<Extent>> bodies(static_cast<std::size_t>(tiles));
  // Ends at the first marker that is not SOT, such as the end-of-code-stream marker, or when too
  // few bytes are left for one.
  while (pos + 12 <= n && Get16(&data[pos]) == 0xFF90) {
    if (Get16(&data[pos + 2]) != 10) return Fail(error, "bad SOT");
    const std::uint32_t tile = Get16(&data[pos + 4]);
    std::uint64_t psot = Get32(&data[pos + 6]);
    if (tile >= static_cast<std::uint32_t>(tiles)) return Fail(error, "tile index out of range");
    // A zero length means that the tile-part runs to the end of the data.
    if (psot == 0) psot = n - pos;
    // 14 is the smallest tile-part: 12 bytes of SOT segment and the two of SOD.
    if (psot < 14 || pos + psot > n) return Fail(error, "tile-part length out of range");
    const std::size_t end = pos + static_cast<std::size_t>(psot);
    std::size_t q = pos + 12;
    for (;;) {
      if (q + 2 > end) return Fail(error, "tile-part without SOD");
      const std::uint32_t marker = Get16(&data[q]);
      if (marker == 0xFF93) break;
      if (q + 4 > end) return Fail(error, "damaged tile-part header");
      const std::size_t len = Get16(&data[q + 2]);
      if (len < 2 || q + 2 + len > end) return Fail(error, "damaged tile-part header");
      if (marker == 0xFF61) return Fail(error, "packed packet headers are not modelled");
      if (marker != 0xFF58) {  // packet lengths no longer hold once packets are regrouped
        // Segments from all tile-parts of a tile are joined in file order and form its tile header
        // bin, without SOT and SOD.
        std::vector<std::uint8_t>& th = tile_headers_[tile];
        th.insert(th.end(), data.begin() + static_cast<std::ptrdiff_t>(q),
                  data.begin() + static_cast<std::ptrdiff_t>(q + 2 + len));
      }
      q += 2 + len;
    }
    q += 2;
    bodies[tile].push_back({q, static_cast<std::uint32_t>(end - q)});
    pos = end;
  }
  // Applied before any precinct or packet is asked for, because COD and COC overrides can change
  // the precinct geometry and the progression.
  for (int t = 0; t < tiles; ++t) {
    const std::vector<std::uint8_t>& th = tile_headers_[static_cast<std::size_t>(t)];
    if (!structure_.parse_tile_header(t, th.data(), th.size(), error)) return false;
  }
  const std::uint64_t ids = structure_.num_precinct_ids();
  // Checked before the allocation below, which makes one entry per identifier; the limit is
  // 67,108,864.
  if (ids > (std::uint64_t{1} << 26)) return Fail(error, "too many precincts");
  precincts_.assign(static_cast<std::size_t>(ids), {});
  for (int t = 0; t < tiles; ++t) {
    const jpip_coding& cod = structure_.coding(t);
    // The progression may interleave precincts, and a parser's tag trees and block state carry
    // over from one packet to the next, so each precinct keeps its own parser for the whole tile.
    std::map<std::uint64_t, std::unique_ptr<jpip_precinct_parser>> parsers;
    const std::vector<jpip_packet_ref> seq = structure_.packet_sequence(t);
    std::size_t part = 0, at = 0;  // within bodies[t]
    const std::vector<Extent>& parts = bodies[static_cast<std::size_t>(t)];
    for (const jpip_packet_ref& ref : seq) {
      // A loop rather than a single test, because tile-parts with empty bodies have to be stepped
      // over as well.
      while (part < parts.size() && at >= parts[part].length) {
        ++part;
        at = 0;
      }
      if (part >= parts.size()) break;  // a truncated tile: the rest is missing
      const std::uint64_t id = structure_.precinct_id(t, ref.comp, ref.res, ref.precinct);
      auto& parser = parsers[id];
      if (!parser)
        parser = std::make_unique<jpip_precinct_parser>(
            structure_.precinct_bands(t, ref.comp, ref.res, ref.precinct),
            cod.comps[static_cast<std::size_t>(ref.comp)].cb_style, cod.sop, cod.eph);
      const Extent& e = parts[part];
      std::size_t length = 0;
      // The parser sees only what is left of this tile-part, so a packet is not followed across a
      // tile-part boundary.
      const int r = parser->parse_packet(&data[e.offset + at], e.length - at, ref.layer, &length);
      if (r < 0) return Fail(error, "damaged packet header");
      if (r == 0) {
        at = e.length;  // the tile-part ends inside the packet: skip to the next one
        continue;
      }
      // Packets are stored in sequence order, and PrecinctPrefix takes the entry at index l as the
      // one for layer l.
      precincts_[static_cast<std::size_t>(id)].push_back({e.offset + at, static_cast<std::uint32_t>(length)});
      at += length;
    }
  }
  return true;
}

// ---- serve object

void kdu_serve::initialize(kdu_servex* target, int max_chunk_bytes, int, bool) {
  // The pointer is borrowed: destroy clears it without closing or deleting the target.
  target_ = target;
  // The floor applies to this limit only; a smaller `suggested` in generate_increments still makes
  // smaller chunks.
  max_chunk_ = std::max(max_chunk_bytes, 32);
  main_sent_ = 0;
  const int tiles = target->structure().num_tiles();
  tile_sent_.assign(static_cast<std::size_t>(tiles), 0);
  precinct_sent_.assign(static_cast<std::size_t>(target->num_precincts()), 0);
  // Identifiers no precinct has (tiles with fewer precincts) count as sent.
  const jpip_codestream_structure& s = target->structure();
  // The value 1 stands for an empty bin that has been sent, which is what image_done expects from
  // a BinLength of 0.
  for (std::size_t id = 0; id < precinct_sent_.size(); ++id) {
    int t, c, r, p;
    if (!s.decode_precinct_id(id, &t, &c, &r, &p)) precinct_sent_[id] = 1;
  }
  window_.init();
}

void kdu_serve::destroy() {
  target_ = nullptr;
  tile_sent_.clear();
  precinct_sent_.clear();
  main_sent_ = 0;
}

// The sent counts are left alone, so bytes delivered for an earlier window are not sent again.
void kdu_serve::set_window(const kdu_window& window) { window_ = window; }

int kdu_serve::window_discard_levels() const {
  if (target_ == nullptr) return 0;
  const jpip_codestream_structure& s = target_->structure();
  const jpip_rect img = s.image_rect();
  const int max_d = s.min_levels();
  // Without a frame size the smallest image is chosen. The limit is the lowest level count of all
  // tile-components, so each of them still has a resolution to give.
  if (window_.frame_size_x <= 0 || window_.frame_size_y <= 0) return max_d;
  int d = 0;
  for (int k = 1; k <= max_d; ++k) {
    // Both edges are divided by 2^k rounding up, and then subtracted. With x0 = 1, x1 = 10 and k =
    // 1 this gives 5 - 1 = 4, not half of 9.
    const std::int64_t w = ((img.x1 + (std::int64_t{1} << k) - 1) >> k) - ((img.x0 + (std::int64_t{1} << k) - 1) >> k);
    const std::int64_t h = ((img.y1 + (std::int64_t{1} << k) - 1) >> k) - ((img.y0 + (std::int64_t{1} << k) - 1) >> k);
    // For a round_direction of 0 or more, d ends at the last level whose image still covers the
    // frame both ways. A width of 1000 starting at 0 against a frame of 400 gives 500, then 250,
    // so the width allows d = 1.
    if (window_.round_direction >= 0 ? (w >= window_.frame_size_x && h >= window_.frame_size_y)
                                     : (w > window_.frame_size_x || h > window_.frame_size_y))
      d = k;
    else
      break;
  }
  return d;
}

// Bins are counted in sent bytes + 1, so that 0 means "nothing sent yet" even for an empty bin.
std::uint64_t& kdu_serve::Sent(int cls, std::uint64_t id) {
  // The main header is a single bin, so its id is ignored. Classes other than the two headers
  // index the precinct counts, and ids are not range-checked here.
  if (cls == KDU_MAIN_HEADER_DATABIN) return main_sent_;
  if (cls == KDU_TILE_HEADER_DATABIN) return tile_sent_[static_cast<std::size_t>(id)];
  return precinct_sent_[static_cast<std::size_t>(id)];
}

std::uint64_t kdu_serve::SentConst(int cls, std::uint64_t id) const {
  return const_cast<kdu_serve*>(this)->Sent(cls, id);
}

std::uint64_t kdu_serve::BinLength(int cls, std::uint64_t id) const {
  if (cls == KDU_MAIN_HEADER_DATABIN) return target_->main_header().length;
  if (cls == KDU_TILE_HEADER_DATABIN) return target_->tile_header(static_cast<int>(id)).size();
  // The layer limit is far above any real layer count, so all packets are summed.
  return PrecinctPrefix(id, 1 << 30);
}

std::uint64_t kdu_serve::PrecinctPrefix(std::uint64_t id, int layers) const {
  std::uint64_t n = 0;
  const auto& packets = target_->precinct_packets(id);
  // Packets of 40, 25 and 60 bytes give 65 for two layers. A list shorter than `layers` gives the
  // sum of what it has.
  for (std::size_t l = 0; l < packets.size() && static_cast<int>(l) < layers; ++l) n += packets[l].length;
  return n;
}

std::vector<kdu_serve::Want> kdu_serve::WindowBins(int layer) const {
  // The precincts of the window's components and resolutions, the packet of `layer` each.
  std::vector<Want> out;
  const jpip_codestream_structure& s = target_->structure();
  const int d = window_discard_levels();
  for (int t = 0; t < s.num_tiles(); ++t) {
    const jpip_coding& cod = s.coding(t);
    // A max_layers of 0 or less sets no limit beyond the tile's own layer count.
    const int limit = window_.max_layers > 0 ? std::min(window_.max_layers, cod.layers) : cod.layers;
    if (layer >= limit) continue;
    for (int c = 0; c < s.num_components(); ++c) {
      if (!window_.components.empty() &&
          std::find(window_.components.begin(), window_.components.end(), c) == window_.components.end())
        continue;
      // Discarded levels come off the top: 5 levels with d = 2 leaves resolutions 0 to 3.
      const int rmax = std::max(cod.comps[static_cast<std::size_t>(c)].levels - d, 0);
      for (int r = 0; r <= rmax; ++r) {
        const int np = s.num_precincts(t, c, r);
        for (int p = 0; p < np; ++p) {
          const std::uint64_t id = s.precinct_id(t, c, r, p);
          out.push_back({KDU_PRECINCT_DATABIN, id, PrecinctPrefix(id, layer + 1)});
        }
      }
    }
  }
  return out;
}

void kdu_serve::ReadBin(int cls, std::uint64_t id, std::uint64_t offset, std::uint32_t length,
                        std::vector<std::uint8_t>& out) {
  if (cls == KDU_MAIN_HEADER_DATABIN) {
    target_->read(target_->main_header().offset + offset, length, out);
  } else if (cls == KDU_TILE_HEADER_DATABIN) {
    const auto& th = target_->tile_header(static_cast<int>(id));
    out.insert(out.end(), th.begin() + static_cast<std::ptrdiff_t>(offset),
               th.begin() + static_cast<std::ptrdiff_t>(offset + length));
  } else {
    // Packets are not contiguous in the file: read each one's part of the range.
    std::uint64_t at = 0;
    for (const auto& e : target_->precinct_packets(id)) {
      // Intersects the packet's span within the bin with the requested range. With packets of 100
      // and 50 bytes, offset 80 and length 40 read the last 20 bytes of the first and the first 20
      // of the second.
      const std::uint64_t lo = std::max(at, offset), hi = std::min(at + e.length, offset + length);
      if (lo < hi) target_->read(e.offset + (lo - at), static_cast<std::uint32_t>(hi - lo), out);
      at += e.length;
      if (at >= offset + length) break;
    }
  }
}

// Continues from the sent counts, so repeated calls walk through the window. max_bytes goes in as
// the budget and comes out reduced by the bytes charged, or as 0 when the next header would not
// leave room for a body byte.
std::vector<std::vector<std::uint8_t>> kdu_serve::generate_increments(int suggested, int& max_bytes,
                                                                      bool, bool, bool) {
  std::vector<std::vector<std::uint8_t>> chunks;
  if (target_ == nullptr) return chunks;
  const int chunk_size = suggested > 0 ? std::min(suggested, max_chunk_) : max_chunk_;
  std::vector<std::uint8_t> cur;
  jpip_parse_state state;
  // Resetting the state makes the first header of each chunk name its class and code-stream, so a
  // chunk can be read without the ones before it.
  auto flush = [&] {
    if (!cur.empty()) chunks.push_back(std::move(cur));
    cur.clear();
    state = jpip_parse_state();
  };
  // Sends bin bytes up to `to`; false once the byte budget is used up.
  auto send = [&](int cls, std::uint64_t id, std::uint64_t to) {
    std::uint64_t& sent = Sent(cls, id);
    const std::uint64_t total = BinLength(cls, id);
    std::uint64_t from = sent > 0 ? sent - 1 : 0;
    // The test for 0 lets an empty bin through once, as a message without a body that carries the
    // completion flag.
    while (sent == 0 || from < to) {
      if (max_bytes <= 0) return false;
      const auto wire_cls = static_cast<std::int64_t>(cls) << 1;
      // Measured with the largest possible length. The steps below only reduce n, so the real
      // header is no longer than this and the budget is never undercharged.
      std::size_t hdr = jpip_header_length(wire_cls, 0, static_cast<std::int64_t>(id),
                                           static_cast<std::int64_t>(from), static_cast<std::int64_t>(to - from), state);
      // A message needs room for at least one body byte. After a flush the header is measured
      // again, because the reset state makes it longer.
      if (cur.size() + hdr + 1 > static_cast<std::size_t>(chunk_size) && !cur.empty()) {
        flush();
        continue;
      }
      std::uint64_t n = to - from;
      // The fallback of 1 keeps the loop moving when the header alone fills an empty chunk; such a
      // chunk ends up larger than chunk_size.
      const std::uint64_t space = static_cast<std::size_t>(chunk_size) > cur.size() + hdr
                                      ? static_cast<std::size_t>(chunk_size) - cur.size() - hdr : 1;
      n = std::min(n, space);
      if (static_cast<std::uint64_t>(max_bytes) <= hdr) {
        max_bytes = 0;
        return false;
      }
      n = std::min<std::uint64_t>(n, static_cast<std::uint64_t>(max_bytes) - hdr);
      // The flag refers to the whole bin, not to `to`: with 300 bytes in the bin and a target of
      // 200 it stays clear until a later layer reaches 300.
      const bool complete = from + n == total;
      jpip_put_header(wire_cls, 0, static_cast<std::int64_t>(id), static_cast<std::int64_t>(from),
                      static_cast<std::int64_t>(n), complete, state, cur);
      ReadBin(cls, id, from, static_cast<std::uint32_t>(n), cur);
      max_bytes -= static_cast<int>(hdr + n);
      from += n;
      // Updated after each message, so a send cut off by the budget resumes at the next byte.
      sent = from + 1;
      if (cur.size() >= static_cast<std::size_t>(chunk_size)) flush();
    }
    return true;
  };
  const jpip_codestream_structure& s = target_->structure();
  // Headers go first because the packets cannot be interpreted without them.
  bool budget = send(KDU_MAIN_HEADER_DATABIN, 0, BinLength(KDU_MAIN_HEADER_DATABIN, 0));
  for (int t = 0; budget && t < s.num_tiles(); ++t)
    budget = send(KDU_TILE_HEADER_DATABIN, static_cast<std::uint64_t>(t),
                  BinLength(KDU_TILE_HEADER_DATABIN, static_cast<std::uint64_t>(t)));
  const int layers = s.max_layers();
  // All wanted precincts reach layer l before any moves on to l + 1, so a budget that runs out
  // part way leaves the window at nearly even quality.
  for (int l = 0; budget && l < layers; ++l)
    for (const Want& w : WindowBins(l)) {
      // A bin that ends before this layer (a truncated file) still has to be sent complete.
      if (!(budget = send(w.cls, w.id, w.target))) break;
    }
  flush();
  return chunks;
}

// With no target there is nothing left to send, so this returns true, whereas image_done returns
// false.
bool kdu_serve::window_done() const {
  if (target_ == nullptr) return true;
  const jpip_codestream_structure& s = target_->structure();
  if (SentConst(KDU_MAIN_HEADER_DATABIN, 0) != BinLength(KDU_MAIN_HEADER_DATABIN, 0) + 1) return false;
  for (int t = 0; t < s.num_tiles(); ++t)
    if (SentConst(KDU_TILE_HEADER_DATABIN, static_cast<std::uint64_t>(t)) !=
        BinLength(KDU_TILE_HEADER_DATABIN, static_cast<std::uint64_t>(t)) + 1)
      return false;
  for (int l = 0; l < s.max_layers(); ++l)
    for (const Want& w : WindowBins(l)) {
      // Zero is tested first because sent - 1 would wrap. More than the target is fine, since an
      // earlier window may have asked for more layers.
      const std::uint64_t sent = SentConst(w.cls, w.id);
      if (sent == 0 || sent - 1 < w.target) return false;
    }
  return true;
}

// Ignores the window: each header and precinct bin must have been sent to its full length,
// including components and resolutions the window leaves out.
bool kdu_serve::image_done() const {
  if (target_ == nullptr) return false;
  if (main_sent_ != BinLength(KDU_MAIN_HEADER_DATABIN, 0) + 1) return false;
  for (std::size_t t = 0; t < tile_sent_.size(); ++t)
    if (tile_sent_[t] != BinLength(KDU_TILE_HEADER_DATABIN, t) + 1) return false;
  for (std::size_t p = 0; p < precinct_sent_.size(); ++p)
    if (precinct_sent_[p] != BinLength(KDU_PRECINCT_DATABIN, p) + 1) return false;
  return true;
}

}  // namespace kdu
