/*
 * Collects pieces of JPEG 2000 data-bins, in whatever order they arrive, and serves what is held
 * as one codestream that can be read like a file. add_to_databin joins pieces into a contiguous
 * prefix per bin and parses the main header once it is complete; until then the rebuilt stream is
 * empty. rebuild_codestream then walks the packet sequence, putting empty packets where data is
 * lacking. data_mutex_ covers the bins, the structure and dirty_, while built_ and pos_ are used
 * outside it, so reading belongs to one thread at a time.
 */
#include "tessal/codecs/jpip_cache.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace kdu {

namespace {

std::uint32_t Get16(const kdu_byte* p) { return static_cast<std::uint32_t>(p[0] << 8 | p[1]); }

void Put16(std::vector<kdu_byte>& out, std::uint32_t v) {
  out.push_back(static_cast<kdu_byte>(v >> 8));
  out.push_back(static_cast<kdu_byte>(v));
}

// Copies marker segments except those whose lengths would no longer hold.
void CopySegments(const kdu_byte* p, std::size_t n, std::size_t pos, std::vector<kdu_byte>& out) {
  // A segment is the 2-byte marker plus len bytes, and len counts its own two, so a len of 10
  // moves on by 12. A segment that is cut short ends the copy.
  while (pos + 4 <= n) {
    const std::uint32_t marker = Get16(p + pos);
    const std::size_t len = Get16(p + pos + 2);
    if (len < 2 || pos + 2 + len > n) break;
    // TLM, PLM and PLT list tile-part and packet lengths, which change when packets are emptied
    // and each tile becomes a single tile-part.
    if (marker != 0xFF55 && marker != 0xFF57 && marker != 0xFF58)
      out.insert(out.end(), p + pos, p + pos + 2 + len);
    pos += 2 + len;
  }
}

}  // namespace

bool kdu_cache::BinExists(int cls, kdu_long id) {
  // Tile and precinct counts are unknown before the main header is parsed, so no id can be ruled
  // out yet.
  if (!header_parsed_) return true;
  const int tiles = structure_.num_tiles();
  switch (cls) {
    case KDU_MAIN_HEADER_DATABIN:
    case KDU_META_DATABIN:
      return id == 0;
    case KDU_TILE_HEADER_DATABIN:
    case KDU_TILE_DATABIN:
      return id >= 0 && id < tiles;
    case KDU_PRECINCT_DATABIN: {
      int t, c, r, p;
      return id >= 0 && structure_.decode_precinct_id(static_cast<std::uint64_t>(id), &t, &c, &r, &p);
    }
    default:
      return false;
  }
}

kdu_cache::Bin* kdu_cache::Find(int cls, kdu_long id) {
  auto it = bins_.find({cls, id});
  return it == bins_.end() ? nullptr : &it->second;
}

bool kdu_cache::add_to_databin(int cls, kdu_long codestream, kdu_long bin_id, const kdu_byte* data,
                               kdu_long offset, kdu_long num_bytes, bool is_complete, bool, bool) {
  std::lock_guard<std::mutex> guard(data_mutex_);
  // offset is tested against cap_ before the subtraction, which also keeps offset + num_bytes
  // below from overflowing.
  if (codestream != 0 || cls < 0 || cls > KDU_META_DATABIN || bin_id < 0 || offset < 0 ||
      num_bytes < 0 || (num_bytes > 0 && data == nullptr) || offset > cap_ || num_bytes > cap_ - offset)
    return false;
  if (!BinExists(cls, bin_id)) return false;
  const kdu_long end = offset + num_bytes;
  Bin* existing = Find(cls, bin_id);
  // Once the length is known, no piece may run past it or claim another: with 500 final, a piece
  // ending at 520 is refused, and so is a last piece ending at 480.
  if (existing != nullptr && existing->final_length >= 0 &&
      (end > existing->final_length || (is_complete && end != existing->final_length)))
    return false;
  const kdu_long prefix = existing ? existing->Prefix() : 0;
  // With a prefix of 100, 50 bytes at offset 80 add only 30, copied below from data + 20. The
  // limit is tested before bins_ is indexed, so a refused piece leaves no empty bin behind.
  const kdu_long add = offset <= prefix ? std::max<kdu_long>(0, end - prefix) : num_bytes;
  if (add > cap_ - total_) return false;
  Bin& b = bins_[{cls, bin_id}];
  if (offset <= prefix) {
    if (end > prefix) {
      b.data.insert(b.data.end(), data + (prefix - offset), data + num_bytes);
      total_ += end - prefix;
    }
  } else if (num_bytes > 0) {
    // Of two pieces at the same offset the longer is kept. Pieces that overlap at different
    // offsets each count in full until they are merged.
    auto& seg = b.later[offset];
    if (static_cast<kdu_long>(seg.size()) < num_bytes) {
      total_ += num_bytes - static_cast<kdu_long>(seg.size());
      seg.assign(data, data + num_bytes);
    }
  }
  // Bytes past a gap join the prefix once the gap is filled.
  while (!b.later.empty() && b.later.begin()->first <= b.Prefix()) {
    auto it = b.later.begin();
    const kdu_long at = it->first, len = static_cast<kdu_long>(it->second.size());
    const kdu_long p = b.Prefix();
    // The whole piece leaves total_ and only its new part comes back: 20 bytes at 150 meeting a
    // prefix of 160 take off 20 and add 10.
    total_ -= len;
    if (at + len > p) {
      b.data.insert(b.data.end(), it->second.begin() + (p - at), it->second.end());
      total_ += at + len - p;
    }
    b.later.erase(it);
  }
  if (is_complete) b.final_length = end;
  dirty_ = true;
  if (cls == KDU_MAIN_HEADER_DATABIN && !header_parsed_ && b.Complete()) {
    std::string error;
    header_parsed_ = structure_.parse_main_header(b.data.data(), static_cast<std::size_t>(b.final_length), &error);
  } else if (cls == KDU_TILE_HEADER_DATABIN && header_parsed_ && b.Complete()) {
    structure_.parse_tile_header(static_cast<int>(bin_id), b.data.data(), static_cast<std::size_t>(b.final_length), nullptr);
  }
  return true;
}

int kdu_cache::get_databin_length(int cls, kdu_long codestream, kdu_long bin_id, bool* is_complete) {
  std::lock_guard<std::mutex> guard(data_mutex_);
  if (is_complete) *is_complete = false;
  if (codestream != 0) return 0;
  Bin* b = Find(cls, bin_id);
  if (b == nullptr) return 0;
  if (is_complete) *is_complete = b->Complete();
  return static_cast<int>(std::min<kdu_long>(b->Prefix(), 0x7FFFFFFF));
}

void kdu_cache::set_read_scope(int cls, kdu_long, kdu_long bin_id) {
  scope_cls_ = cls;
  scope_id_ = bin_id;
}

const jpip_codestream_structure* kdu_cache::structure() {
  std::lock_guard<std::mutex> guard(data_mutex_);
  return header_parsed_ ? &structure_ : nullptr;
}

std::vector<kdu_byte> kdu_cache::rebuild_codestream() {
  std::lock_guard<std::mutex> guard(data_mutex_);
  std::vector<kdu_byte> out;
  Bin* main = Find(KDU_MAIN_HEADER_DATABIN, 0);
  if (!header_parsed_ || main == nullptr || !main->Complete()) return out;
  const jpip_codestream_structure& s = structure_;
  out.insert(out.end(), main->data.begin(), main->data.begin() + 2);  // SOC
  CopySegments(main->data.data(), static_cast<std::size_t>(main->final_length), 2, out);
  std::vector<kdu_byte> empty;
  for (int t = 0; t < s.num_tiles(); ++t) {
    const std::size_t sot = out.size();
    Put16(out, 0xFF90);
    Put16(out, 10);
    Put16(out, static_cast<std::uint32_t>(t));
    out.insert(out.end(), {0, 0, 0, 0, 0, 1});  // Psot (below), TPsot 0, TNsot 1
    Bin* th = Find(KDU_TILE_HEADER_DATABIN, t);
    if (th != nullptr && th->Complete())
      CopySegments(th->data.data(), static_cast<std::size_t>(th->final_length), 0, out);
    Put16(out, 0xFF93);
    const jpip_coding& cod = s.coding(t);
    struct Cursor {
      std::unique_ptr<jpip_precinct_parser> parser;
      Bin* bin = nullptr;
      std::size_t at = 0;
      bool exhausted = false;
    };
    // Packets of different precincts can interleave in the sequence, so each precinct keeps its
    // own parser and read offset between packets.
    std::map<std::uint64_t, Cursor> cursors;
    for (const jpip_packet_ref& ref : s.packet_sequence(t)) {
      const std::uint64_t id = s.precinct_id(t, ref.comp, ref.res, ref.precinct);
      Cursor& cur = cursors[id];
      if (!cur.parser) {
        cur.parser = std::make_unique<jpip_precinct_parser>(
            s.precinct_bands(t, ref.comp, ref.res, ref.precinct),
            cod.comps[static_cast<std::size_t>(ref.comp)].cb_style, cod.sop, cod.eph);
        cur.bin = Find(KDU_PRECINCT_DATABIN, static_cast<kdu_long>(id));
        cur.exhausted = cur.bin == nullptr;
      }
      std::size_t length = 0;
      if (!cur.exhausted) {
        const std::size_t held = cur.bin->data.size();
        if (cur.at < held &&
            cur.parser->parse_packet(cur.bin->data.data() + cur.at, held - cur.at, ref.layer, &length) == 1) {
          out.insert(out.end(), cur.bin->data.begin() + static_cast<std::ptrdiff_t>(cur.at),
                     cur.bin->data.begin() + static_cast<std::ptrdiff_t>(cur.at + length));
          cur.at += length;
          continue;
        }
        // Without this packet's length the start of the next one is unknown, so the precinct's
        // remaining packets are all written as empty ones.
        cur.exhausted = true;
      }
      jpip_empty_packet(cod.sop, cod.eph, out);
    }
    // Psot counts from the first byte of the SOT marker and can be known only now. It sits 6 bytes
    // in, after the marker, its length and the tile index, high byte first.
    const std::size_t psot = out.size() - sot;
    out[sot + 6] = static_cast<kdu_byte>(psot >> 24);
    out[sot + 7] = static_cast<kdu_byte>(psot >> 16);
    out[sot + 8] = static_cast<kdu_byte>(psot >> 8);
    out[sot + 9] = static_cast<kdu_byte>(psot);
  }
  Put16(out, 0xFFD9);
  return out;
}

void kdu_cache::EnsureBuilt() {
  bool dirty;
  {
    std::lock_guard<std::mutex> guard(data_mutex_);
    // Clearing the flag before the build lets a piece added meanwhile set it again for the next
    // call. The lock must end first, because rebuild_codestream takes the same non-recursive
    // mutex.
    dirty = dirty_;
    dirty_ = false;
  }
  if (dirty) built_ = rebuild_codestream();
}

bool kdu_cache::seek(kdu_long offset) {
  // Only a seek to 0 brings in new data; other seeks stay within the bytes already built. An
  // offset equal to the size is accepted, and read then returns 0.
  if (offset == 0) EnsureBuilt();
  if (offset < 0 || offset > static_cast<kdu_long>(built_.size())) return false;
  pos_ = offset;
  return true;
}

int kdu_cache::read(kdu_byte* buf, int num_bytes) {
  if (num_bytes <= 0 || pos_ >= static_cast<kdu_long>(built_.size())) return 0;
  const int n = static_cast<int>(std::min<kdu_long>(num_bytes, static_cast<kdu_long>(built_.size()) - pos_));
  std::memcpy(buf, built_.data() + pos_, static_cast<std::size_t>(n));
  pos_ += n;
  return n;
}

kdu_long kdu_cache::get_length() {
  // A rebuild here leaves pos_ alone, so a caller that wants the new stream from its start must
  // seek to 0.
  EnsureBuilt();
  return static_cast<kdu_long>(built_.size());
}

}  // namespace kdu
