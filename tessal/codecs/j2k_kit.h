// The JPEG 2000 kit of the codecs: a small set of classes with the names and meanings of the
// kit interface the buffer routines are written against, carried out by OpenJPEG.
//
// - Messages: errors and warnings go to process-wide handlers (kdu_customize_errors and
//   kdu_customize_warnings). An error writes its heading and text through the error handler,
//   ends the message and throws the text exception: a `const char*` pointing at
//   kdu_error_text ("kdu_error"). Catch it as `catch (const char* text)`.
// - Argument lists (kdu_args) and parameter attributes of the form Name=value (kdu_params).
// - Compressed sources and targets; OpenJPEG reads and writes through them.
// - JP2 boxes: the family source and box reader, the JP2 reader, and the JP2 writer.
// - Sample lines (kdu_line_buf) in the four representations, image readers and writers.
// - The code-stream decoder and encoder over OpenJPEG, and the thread environment.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kdu {

using kdu_byte = std::uint8_t;
using kdu_int16 = std::int16_t;
using kdu_int32 = std::int32_t;
using kdu_uint16 = std::uint16_t;
using kdu_uint32 = std::uint32_t;
using kdu_long = std::int64_t;

// ---------------------------------------------------------------------------------------
// Messages and errors

// The text every kit error throws a pointer to.
extern const char kdu_error_text[];

// A sink of message text.
class kdu_message {
 public:
  virtual ~kdu_message() = default;
  virtual void put_text(const wchar_t* /*text*/) {}
  virtual void put_text(const char* /*text*/) {}
  // Ends a line group; end_of_message ends the message.
  virtual void flush(bool /*end_of_message*/ = false) {}
  virtual void start_message() {}
};

// Breaks text into lines of at most `line_length` columns (at spaces where it can) and hands
// the lines to its output. Guarded: several threads may write at once (their texts may
// interleave, never corrupt each other).
class kdu_message_formatter : public kdu_message {
 public:
  explicit kdu_message_formatter(kdu_message* output, int line_length = 79);
  void put_text(const char* text) override;
  void flush(bool end_of_message = false) override;
  void start_message() override;

 private:
  void EmitLine(const std::string& line);  // under mutex_

  std::mutex mutex_;
  kdu_message* output_;
  int line_length_;
  std::string pending_;
};

// Installs the process-wide handlers (null: messages go nowhere).
void kdu_customize_errors(kdu_message* handler);
void kdu_customize_warnings(kdu_message* handler);

// Writes "J2K Error:" and the text through the error handler, ends the message and throws
// kdu_error_text.
[[noreturn]] void kdu_raise_error(const std::string& text);
// Writes "J2K Warning:" and the text through the warning handler; the work goes on.
void kdu_raise_warning(const std::string& text);
// Writes a report (no heading) through the warning handler.
void kdu_report(const std::string& text);

// ---------------------------------------------------------------------------------------
// Argument lists

// The words of a command line after the program name. Words are consumed by find/advance;
// words left over are unrecognised. With a switch pattern (such as "-s"), "<pattern> <file>"
// is replaced by the white-space separated words of the file (an unreadable file is a kit
// error).
class kdu_args {
 public:
  kdu_args(int argc, const char* const argv[], const char* switch_pattern = nullptr);

  const char* get_prog_name() const { return prog_.c_str(); }
  // The first word not yet consumed; it becomes the current word. Null when none is left.
  const char* get_first();
  // The first unconsumed word equal to `pattern`, made current; null when there is none.
  const char* find(const char* pattern);
  // Consumes the current word when remove_last is set and moves to the next unconsumed
  // word, which is returned (null at the end).
  const char* advance(bool remove_last = true);
  // Writes every unconsumed word to `out` (one per line) and returns how many there are.
  int show_unrecognized(kdu_message& out);

 private:
  std::string prog_;
  std::vector<std::string> words_;
  std::vector<bool> consumed_;
  std::size_t current_ = 0;  // words_.size(): no current word
};

// ---------------------------------------------------------------------------------------
// Parameter attributes

// A group of kit parameter attributes, written "Name=value" or "Name:C<n>=value" for the
// component n. The value is one or more records separated by commas, a record being one
// field or "{f1,f2,...}". Fields are integers, reals, "yes"/"no", a name of the attribute's
// set, or '|'-joined flags.
//
// Groups: 'S' image size (Sdims, Sprecision, Ssigned, Scomponents, Sorigin, Ssampling,
// Stiles, Stile_origin), 'M' multi-component (Mcomponents, Mprecision, Msigned), 'C' coding
// (Clayers, Clevels, Creversible, Ckernels, Cycc, Corder, Cblk, Cprecincts, Cuse_sop,
// Cuse_eph, Cmodes, Creslengths, Clev_weights, Cband_weights), 'Q' quantisation (Qguard).
class kdu_params {
 public:
  // The attribute groups (letters) this object accepts.
  explicit kdu_params(const char* groups);
  ~kdu_params();
  kdu_params(kdu_params&&) noexcept;
  kdu_params& operator=(kdu_params&&) noexcept;

  // Takes one word: true when it names an attribute of these groups (and is stored); false
  // for any other word; a kit error for an attribute whose value has the wrong form or
  // that cannot be given for a component.
  bool parse_string(const char* text);

  // Field `field` of record `record` for component `comp` (-1: the general value); a
  // component without its own value takes the general one. False when not set.
  bool get(const char* name, int comp, int record, int field, int& value) const;
  bool get(const char* name, int comp, int record, int field, bool& value) const;
  bool get(const char* name, int comp, int record, int field, float& value) const;
  // Records given for the attribute (0 when not set).
  int get_num_records(const char* name, int comp) const;
  // True when a value was given for the component itself (comp -1: the general value).
  bool is_set(const char* name, int comp) const;
  // True when the attribute is set for any component or generally.
  bool is_set_anywhere(const char* name) const;

  // Replaces the value with one record (set) or one field of record 0.
  void set(const char* name, int comp, int field, int value);
  void set(const char* name, int comp, int field, bool value);

  // "Name[:C<n>]=value" lines of every attribute set, in attribute order.
  std::string textualize() const;

  struct Store;

 private:
  std::unique_ptr<Store> store_;
};

// ---------------------------------------------------------------------------------------
// Compressed sources and targets

enum : int {
  KDU_SOURCE_CAP_SEQUENTIAL = 1,
  KDU_SOURCE_CAP_SEEKABLE = 2,
  KDU_SOURCE_CAP_CACHED = 4,
  KDU_SOURCE_CAP_IN_MEMORY = 8,
};

class kdu_compressed_source {
 public:
  virtual ~kdu_compressed_source() = default;
  virtual bool close() { return true; }
  virtual int get_capabilities() { return KDU_SOURCE_CAP_SEQUENTIAL; }
  // Up to num_bytes bytes; 0 at the end.
  virtual int read(kdu_byte* buf, int num_bytes) = 0;
  virtual bool seek(kdu_long /*offset*/) { return false; }
  virtual kdu_long get_pos() { return -1; }
  virtual kdu_byte* access_memory(kdu_long& /*pos*/, kdu_byte*& /*lim*/) { return nullptr; }
  virtual bool set_tileheader_scope(int /*tnum*/, int /*num_tiles*/) { return false; }
  virtual bool set_precinct_scope(kdu_long /*unique_id*/) { return false; }
  // The number of bytes the source holds from its start; -1 when it is not known. The
  // decoder needs it to decode a code-stream that ends early.
  virtual kdu_long get_length() { return -1; }
};

class kdu_compressed_target {
 public:
  virtual ~kdu_compressed_target() = default;
  virtual bool close() { return true; }
  virtual bool start_rewrite(kdu_long /*backtrack*/) { return false; }
  virtual bool end_rewrite() { return false; }
  virtual bool write(const kdu_byte* buf, int num_bytes) = 0;
  virtual void set_target_size(kdu_long /*num_bytes*/) {}
};

// ---------------------------------------------------------------------------------------
// JP2 boxes

inline constexpr kdu_uint32 jp2_signature_4cc = 0x6A502020;   // 'jP  '
inline constexpr kdu_uint32 jp2_file_type_4cc = 0x66747970;   // 'ftyp'
inline constexpr kdu_uint32 jp2_header_4cc = 0x6A703268;      // 'jp2h'
inline constexpr kdu_uint32 jp2_codestream_4cc = 0x6A703263;  // 'jp2c'

// A JP2 family file read from a compressed source (not owned).
class jp2_family_src {
 public:
  void open(kdu_compressed_source* source);
  void close() { source_ = nullptr; }
  bool exists() const { return source_ != nullptr; }
  kdu_compressed_source* source() const { return source_; }

 private:
  kdu_compressed_source* source_ = nullptr;
};

// One box read from where the family source stands.
class jp2_input_box {
 public:
  // Reads the box header; false when the source holds too few bytes for one.
  bool open(jp2_family_src* src);
  void close() { open_ = false; }
  kdu_uint32 get_box_type() const { return open_ ? type_ : 0; }
  // Bytes of the box body; -1 when the box runs to the end of the file.
  kdu_long get_remaining_bytes() const { return body_; }
  kdu_long get_header_length() const { return header_; }

 private:
  bool open_ = false;
  kdu_uint32 type_ = 0;
  kdu_long header_ = 0;
  kdu_long body_ = -1;
};

// The JP2 reader: checks the signature and file-type boxes and reads the header boxes up to
// the contiguous code-stream box.
class jp2_source {
 public:
  // True when the family starts with a JP2 signature box and a file-type box that names
  // the JP2 brand among its compatible brands.
  bool open(jp2_family_src* src);
  // Reads the boxes up to the code-stream box; a kit error for a damaged header.
  bool read_header();
  void close();
  // Offset of the first code-stream byte in the family.
  kdu_long get_codestream_offset() const { return codestream_offset_; }
  int get_num_colours() const { return num_colours_; }
  bool has_palette() const { return palette_; }

 private:
  jp2_family_src* src_ = nullptr;
  kdu_long codestream_offset_ = -1;
  int num_colours_ = 0;
  bool palette_ = false;
};

// The JP2 writer on a compressed target (not owned).
class jp2_family_tgt {
 public:
  void open(kdu_compressed_target* target) { target_ = target; }
  void close() { target_ = nullptr; }
  bool exists() const { return target_ != nullptr; }
  kdu_compressed_target* target() const { return target_; }

 private:
  kdu_compressed_target* target_ = nullptr;
};

class jp2_target {
 public:
  void open(jp2_family_tgt* tgt);
  // The image description of the header.
  void set_dimensions(int height, int width, const std::vector<int>& precisions,
                      const std::vector<bool>& is_signed);
  // An enumerated colour space (16 sRGB, 17 greyscale, 18 sYCC) and its number of colours.
  void set_colour(int enumerated_space, int num_colours);
  // The last component is an alpha channel of the colours.
  void set_alpha(bool alpha) { alpha_ = alpha; }
  // A box of the given type and body written after the header.
  void add_box(kdu_uint32 type, const std::vector<kdu_byte>& body);
  // Signature, file type, JP2 header and the added boxes.
  void write_header();
  // The contiguous code-stream box holding the given code-stream.
  void write_codestream(const kdu_byte* data, std::size_t size);
  int get_num_colours() const { return num_colours_; }

 private:
  void WriteBox(kdu_uint32 type, const std::vector<kdu_byte>& body);

  jp2_family_tgt* tgt_ = nullptr;
  int height_ = 0, width_ = 0;
  std::vector<int> precisions_;
  std::vector<bool> signed_;
  int colour_space_ = 17;
  int num_colours_ = 1;
  bool alpha_ = false;
  std::vector<std::pair<kdu_uint32, std::vector<kdu_byte>>> boxes_;
};

// True when the source's first box is a JP2 signature box. Consumes bytes of the source.
bool is_jp2_stream(kdu_compressed_source* source);

// ---------------------------------------------------------------------------------------
// Sample lines

inline constexpr int KDU_FIX_POINT = 13;  // fraction bits of 16-bit fixed-point samples

struct kdu_sample16 {
  kdu_int16 ival;
};
struct kdu_sample32 {
  union {
    float fval;
    kdu_int32 ival;
  };
};

// One line of samples centred on zero. Absolute lines hold integers (reversible coding);
// others hold fixed-point (16-bit, KDU_FIX_POINT fraction bits, nominal range -0.5..0.5)
// or floats (nominal range -0.5..0.5).
class kdu_line_buf {
 public:
  void create(int width, bool absolute, bool use_shorts);
  int get_width() const { return width_; }
  bool is_absolute() const { return absolute_; }
  bool is_short() const { return shorts_; }
  kdu_sample16* get_buf16() { return shorts_ ? b16_.data() : nullptr; }
  kdu_sample32* get_buf32() { return shorts_ ? nullptr : b32_.data(); }
  const kdu_sample16* get_buf16() const { return shorts_ ? b16_.data() : nullptr; }
  const kdu_sample32* get_buf32() const { return shorts_ ? nullptr : b32_.data(); }

 private:
  int width_ = 0;
  bool absolute_ = true;
  bool shorts_ = true;
  std::vector<kdu_sample16> b16_;
  std::vector<kdu_sample32> b32_;
};

// The representation the kit uses for a component of `precision` bits: 16-bit samples
// unless `precise` or the precision needs more (above 16 for integers, above 13 for
// fixed point).
bool kdu_use_shorts(int precision, bool reversible, bool precise);

// ---------------------------------------------------------------------------------------
// Image readers and writers

class kdu_image_in_base {
 public:
  virtual ~kdu_image_in_base() = default;
  // The next line of the component for tile column x_tnum; false when none is left.
  virtual bool get(int comp_idx, kdu_line_buf& line, int x_tnum) = 0;
};

class kdu_image_out_base {
 public:
  virtual ~kdu_image_out_base() = default;
  virtual void put(int comp_idx, kdu_line_buf& line, int x_tnum) = 0;
};

// Height, width, precision and signedness of each output component.
class kdu_image_dims {
 public:
  void add_component(int height, int width, int bit_depth, bool is_signed);
  int get_num_components() const { return static_cast<int>(comps_.size()); }
  int get_height(int c) const { return comps_.at(static_cast<std::size_t>(c)).height; }
  int get_width(int c) const { return comps_.at(static_cast<std::size_t>(c)).width; }
  int get_bit_depth(int c) const { return comps_.at(static_cast<std::size_t>(c)).bit_depth; }
  bool get_signed(int c) const { return comps_.at(static_cast<std::size_t>(c)).is_signed; }

 private:
  struct Comp {
    int height, width, bit_depth;
    bool is_signed;
  };
  std::vector<Comp> comps_;
};

// ---------------------------------------------------------------------------------------
// Thread environment

// A group of worker threads lent to one call at a time. The owner thread counts as the
// first thread: after create() the group has 1 thread, add_thread() adds one more up to
// max_threads. The decoder and encoder run that many OpenJPEG worker threads.
class kdu_thread_env {
 public:
  static constexpr int max_threads = 64;

  bool exists() const { return threads_ > 0; }
  bool create();
  bool add_thread();
  int get_num_threads() const { return threads_; }
  // Ends the group's threads; the group no longer exists.
  bool destroy();

 private:
  int threads_ = 0;
};

// ---------------------------------------------------------------------------------------
// Code-stream decoder

// What to decode.
struct kdu_decode_request {
  bool jp2 = false;                    // the source is a JP2 file
  kdu_long jp2_codestream_offset = 0;  // its first code-stream byte
  bool raw_components = false;         // code-stream components, not the file's colours
  bool codestream_components = false;  // before the colour and multi-component transforms
  bool want_alpha = true;              // the file's alpha channel
  bool fussy = false;                  // strict code-stream parsing
  double max_bits_per_pixel = 0;       // > 0: parse only this many compressed bits per pixel
  int skip_components = 0;
  int discard_levels = 0;
  int max_layers = 0;  // 0: all
  bool region = false;
  double region_top = 0, region_left = 0, region_height = 1, region_width = 1;
  bool transpose = false, vflip = false, hflip = false;
  int num_threads = 0;
  bool precise = false;
  // > 0: a whole-image request whose output components (after the discarded levels) hold more
  // samples than this is refused after the headers, before anything is decoded.
  kdu_long max_samples = 0;
};

// Decodes a code-stream or JP2 file with OpenJPEG. open() reads the headers, fixes the output
// components and decodes them; get_line() hands out their rows.
class kdu_codestream_decoder {
 public:
  kdu_codestream_decoder();
  ~kdu_codestream_decoder();
  kdu_codestream_decoder(const kdu_codestream_decoder&) = delete;
  kdu_codestream_decoder& operator=(const kdu_codestream_decoder&) = delete;

  void open(kdu_compressed_source* source, const kdu_decode_request& request);
  // The output components (after restriction, transform and rotation).
  int get_num_components() const;
  int get_height(int c) const;
  int get_width(int c) const;
  int get_bit_depth(int c) const;
  bool get_signed(int c) const;
  bool is_reversible() const;
  // Largest component size of the whole code-stream at full resolution.
  kdu_long get_full_area() const;
  // Quality layers and resolution levels of the code-stream.
  int get_num_layers() const;
  int get_num_levels() const;

  // Row `row` of output component `c` as samples centred on zero, in the representation
  // of `line`, at `precision` bits (aligned at the most significant bits when
  // `msb_aligned`, else at the least); the line's width is the component's width.
  void get_line(int c, int row, kdu_line_buf& line, int precision, bool msb_aligned) const;
  // Writes the code-stream's parameters as text.
  void dump(const std::string& path) const;
  // Compressed bytes read so far.
  kdu_long get_bytes_read() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// ---------------------------------------------------------------------------------------
// Code-stream encoder

struct kdu_encode_component {
  int height = 0, width = 0;  // in the code-stream's geometry
  int precision = 0;
  bool is_signed = false;
  int dy = 1, dx = 1;  // sub-sampling
};

struct kdu_coding_params {
  bool reversible = true;
  int levels = -1;  // -1: 5, fewer for small images
  int layers = 1;
  int ycc = -1;   // -1: not given
  int order = 0;  // 0 LRCP, 1 RLCP, 2 RPCL, 3 PCRL, 4 CPRL
  int cblk_height = 64, cblk_width = 64;
  std::vector<std::pair<int, int>> precincts;  // (height, width), highest resolution first
  bool sop = false, eph = false;
  int modes = 0;  // BYPASS 1, RESET 2, RESTART 4, CAUSAL 8, ERTERM 16, SEGMARK 32
  int guard_bits = -1;
  kdu_long max_bytes = 0;  // whole code-stream, 0: no limit
  int origin_y = 0, origin_x = 0;
  bool tiles = false;
  int tile_height = 0, tile_width = 0, tile_origin_y = 0, tile_origin_x = 0;
};

// Encodes an image with OpenJPEG. Rows go in through put_line in the input's geometry
// (the code-stream geometry rotated back), component by component; flush() codes the image
// into a raw code-stream.
class kdu_codestream_encoder {
 public:
  kdu_codestream_encoder();
  ~kdu_codestream_encoder();
  kdu_codestream_encoder(const kdu_codestream_encoder&) = delete;
  kdu_codestream_encoder& operator=(const kdu_codestream_encoder&) = delete;

  // comps are in the code-stream's geometry; transpose and flips turn an input row into
  // the code-stream's geometry (rotation before compression).
  void create(const std::vector<kdu_encode_component>& comps, const kdu_coding_params& coding,
              bool transpose, bool vflip, bool hflip, bool precise);
  int get_num_components() const;
  // Rows and columns of the image area on the code-stream's canvas.
  int get_image_rows() const;
  int get_image_cols() const;
  // Rows and columns of the input for component c.
  int get_input_height(int c) const;
  int get_input_width(int c) const;
  bool use_shorts(int c) const;
  bool is_reversible() const;
  // Stores the next input row of component c; more rows than the input has are an error.
  void put_line(int c, const kdu_line_buf& line);
  // Codes the image: cumulative byte targets per layer (0: the kit chooses), a comment
  // segment per text, `num_threads` OpenJPEG worker threads. The code-stream is appended
  // to `out`.
  void flush(const std::vector<kdu_long>& layer_bytes, const std::vector<std::string>& comments,
             int num_threads, std::vector<kdu_byte>& out);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kdu
