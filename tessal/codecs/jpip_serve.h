// The server side of JPIP streaming (a JPP-stream of ISO/IEC 15444-9): a serve target that
// splits a raw JPEG 2000 code-stream file into main-header, tile-header and precinct
// data-bins, and a serve object that keeps a model of what its client has received and
// answers one view window at a time with the data-bin increments it still lacks, packed
// into chunks of whole messages.
//
// Errors of the serve object are thrown as the kit's text exception (`const char*`).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tessal/codecs/jpip_codestream.h"
#include "tessal/codecs/jpip_messages.h"

namespace kdu {

struct kdu_dims {
  int pos_y = 0, pos_x = 0, size_y = 0, size_x = 0;
};

// A JPIP view window: the frame size the client wants the image at (rounded to a
// resolution level), the region within it, the components and a quality-layer limit.
struct kdu_window {
  int frame_size_y = 0, frame_size_x = 0;
  int round_direction = 1;  // 1: the smallest level at least as large as the frame
  kdu_dims region;
  std::vector<int> components;   // empty: all
  std::vector<int> codestreams;  // empty: 0
  int max_layers = 0;            // 0: all
  void init() { *this = kdu_window(); }
};

// The file served: a raw code-stream, split into data-bins once at open. The file itself
// is read where each increment needs it; its handle may be closed between requests.
class kdu_servex {
 public:
  kdu_servex() = default;
  ~kdu_servex();
  kdu_servex(const kdu_servex&) = delete;
  kdu_servex& operator=(const kdu_servex&) = delete;

  // 0, or the system error of the open (a Win32 number); a code-stream that cannot be
  // modelled gives ERROR_INVALID_DATA with the reason in `error`.
  std::uint32_t open(const std::string& path, std::string* error = nullptr);
  void close();
  bool is_open() const { return structure_.has_main_header(); }
  // Closes the file handle, remembering its position; reopen opens it again read-only and
  // goes back there.
  void close_file_handles();
  bool reopen_file_handles();
  bool file_handle_open() const { return file_ != nullptr; }
  const std::string& path() const { return path_; }

  const jpip_codestream_structure& structure() const { return structure_; }

  struct Extent {
    std::uint64_t offset;
    std::uint32_t length;
  };
  // Bins: main header (one extent), tile headers (held), precincts (one extent a packet).
  const Extent& main_header() const { return main_; }
  const std::vector<std::uint8_t>& tile_header(int tile) const { return tile_headers_[static_cast<std::size_t>(tile)]; }
  const std::vector<Extent>& precinct_packets(std::uint64_t id) const { return precincts_[static_cast<std::size_t>(id)]; }
  std::uint64_t num_precincts() const { return precincts_.size(); }
  // Reads file bytes; a kit error when the file cannot give them.
  void read(std::uint64_t offset, std::uint32_t length, std::vector<std::uint8_t>& out);

 private:
  bool Split(std::string* error);

  std::string path_;
  std::FILE* file_ = nullptr;
  std::uint64_t position_ = 0;
  std::uint64_t file_size_ = 0;
  jpip_codestream_structure structure_;
  Extent main_{0, 0};
  std::vector<std::vector<std::uint8_t>> tile_headers_;
  std::vector<std::vector<Extent>> precincts_;
};

// One client's view of a serve target.
class kdu_serve {
 public:
  kdu_serve() = default;
  virtual ~kdu_serve() = default;

  // max_chunk_bytes: the largest chunk generate_increments makes.
  void initialize(kdu_servex* target, int max_chunk_bytes, int chunk_prefix_bytes,
                  bool ignore_relevance_info);
  void destroy();
  bool exists() const { return target_ != nullptr; }

  void set_window(const kdu_window& window);
  // The increments of the current window the client still lacks, at most max_bytes
  // (decreased by what was produced), in chunks of whole messages of at most the smaller
  // of the suggested and the maximum chunk size. Each chunk's first message names its
  // class and code-stream (decoupled chunks).
  std::vector<std::vector<std::uint8_t>> generate_increments(int suggested_chunk_bytes,
                                                             int& max_bytes, bool align,
                                                             bool use_extended_message_headers,
                                                             bool decouple_chunks);
  // True when the current window has nothing left to send.
  bool window_done() const;
  // True when every data-bin of the code-stream has been sent whole.
  bool image_done() const;

  // The window's discarded levels and the precincts it covers (for tests).
  int window_discard_levels() const;

 private:
  struct Want {
    int cls;
    std::uint64_t id;
    std::uint64_t target;  // bytes of the bin the window needs
  };
  std::vector<Want> WindowBins(int layer) const;
  std::uint64_t BinLength(int cls, std::uint64_t id) const;
  std::uint64_t PrecinctPrefix(std::uint64_t id, int layers) const;
  std::uint64_t& Sent(int cls, std::uint64_t id);
  std::uint64_t SentConst(int cls, std::uint64_t id) const;
  void ReadBin(int cls, std::uint64_t id, std::uint64_t offset, std::uint32_t length,
               std::vector<std::uint8_t>& out);

  kdu_servex* target_ = nullptr;
  int max_chunk_ = 0;
  kdu_window window_;
  std::uint64_t main_sent_ = 0;
  std::vector<std::uint64_t> tile_sent_;
  std::vector<std::uint64_t> precinct_sent_;
};

}  // namespace kdu
