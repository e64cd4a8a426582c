// The client side of JPIP streaming: a cache of data-bins per class (main header, tile
// headers, precincts of code-stream 0), filled from JPIP messages, read as a compressed
// source. Reading from the start (seek to 0) gives a linear code-stream rebuilt from what
// the cache holds: the main header, one tile-part per tile, and the packets of every
// precinct in the tile's progression, an empty packet for each layer a precinct lacks.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "tessal/codecs/j2k_kit.h"
#include "tessal/codecs/jpip_codestream.h"

namespace kdu {

class kdu_cache : public kdu_compressed_source {
 public:
  kdu_cache() = default;
  ~kdu_cache() override = default;

  // Stores an increment (cls is the data-bin class). False, with nothing stored, for a
  // code-stream other than 0, a negative offset or length, bytes past the size cap, or,
  // once the main header is complete, a bin the code-stream does not have.
  bool add_to_databin(int cls, kdu_long codestream, kdu_long bin_id, const kdu_byte* data,
                      kdu_long offset, kdu_long num_bytes, bool is_complete,
                      bool add_as_most_recent = true, bool mark_if_augmented = false);
  // Bytes held from the start of the bin; completeness when asked.
  int get_databin_length(int cls, kdu_long codestream, kdu_long bin_id, bool* is_complete = nullptr);
  void set_read_scope(int cls, kdu_long codestream, kdu_long bin_id);
  void acquire_lock() { mutex_.lock(); }
  void release_lock() { mutex_.unlock(); }
  // Bytes of all bins together may not pass this (default 2 GiB).
  void set_size_cap(kdu_long bytes) { cap_ = bytes; }
  kdu_long get_total_bytes() const { return total_; }

  // The code-stream the cache holds now (empty while the main header is incomplete).
  std::vector<kdu_byte> rebuild_codestream();
  // Set when the main header is complete and could be read.
  const jpip_codestream_structure* structure();

  // Compressed-source face over the rebuilt code-stream.
  int get_capabilities() override { return KDU_SOURCE_CAP_SEQUENTIAL | KDU_SOURCE_CAP_SEEKABLE; }
  int read(kdu_byte* buf, int num_bytes) override;
  bool seek(kdu_long offset) override;
  kdu_long get_pos() override { return pos_; }
  kdu_long get_length() override;

 private:
  struct Bin {
    std::vector<kdu_byte> data;                       // the bytes held from the start
    std::map<kdu_long, std::vector<kdu_byte>> later;  // bytes past a gap, by offset
    kdu_long final_length = -1;
    kdu_long Prefix() const { return static_cast<kdu_long>(data.size()); }
    bool Complete() const { return final_length >= 0 && Prefix() >= final_length; }
  };
  bool BinExists(int cls, kdu_long id);
  Bin* Find(int cls, kdu_long id);
  void EnsureBuilt();

  std::mutex mutex_;       // the kit lock of the owner
  std::mutex data_mutex_;  // the bins, against reads on the decoding thread
  std::map<std::pair<int, kdu_long>, Bin> bins_;
  kdu_long cap_ = kdu_long{2} << 30;
  kdu_long total_ = 0;
  bool header_parsed_ = false;
  jpip_codestream_structure structure_;
  std::vector<kdu_byte> built_;
  bool dirty_ = true;
  kdu_long pos_ = 0;
  int scope_cls_ = -1;
  kdu_long scope_id_ = 0;
};

}  // namespace kdu
