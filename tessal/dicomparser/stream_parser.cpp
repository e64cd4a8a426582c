/*
 * Walks DICOM data once from front to back and turns it into events for a handler. ParseDicom
 * builds a reader, which hides whether bytes come from memory, from a chunked source or out of
 * zlib, and a walker, whose methods recurse: a data set calls into a sequence, which calls back
 * for the contents of an item. They share the reader's position, which only moves forward, so a
 * value is used or skipped before the next header is read. The walker's methods return false to
 * end the walk, after storing the status, message and offset that ParseDicom copies out.
 */
#include "tessal/dicomparser/stream_parser.h"

#include <zlib.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "tessal/dicomparser/byte_source.h"

namespace dicomparser {

namespace {

// Stands both for an item or data set without a defined end and for the unknown size of an
// inflated stream.
constexpr std::uint64_t kNoEnd = std::numeric_limits<std::uint64_t>::max();
// Must stay a multiple of 4, so that no offset table entry is split between two steps.
constexpr std::size_t kTableChunk = 64 * 1024;

// The bytes 08 00 give 0x0008 in little endian and 0x0800 in big endian.
inline std::uint16_t Read16(const std::uint8_t* p, bool big) {
  return big ? static_cast<std::uint16_t>((p[0] << 8) | p[1])
             : static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t Read32(const std::uint8_t* p, bool big) {
  return big ? (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                   (std::uint32_t{p[2]} << 8) | p[3]
             : p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
                   (std::uint32_t{p[3]} << 24);
}

inline bool IsUpper(std::uint8_t c) {
  return c >= 'A' && c <= 'Z';
}

// Sequential access to the data with a position: straight over a buffer in memory, through a
// chunk buffer over other sources, and through zlib once the deflated part begins.
class Reader {
 public:
  enum class Error { kNone, kRead, kCorrupt, kMemory };

  // The chunk has a lower bound because Skip advances an inflated stream by chunks; with a chunk
  // of 0 its loop would never finish.
  Reader(ByteSource& source, std::size_t chunk)
      : source_(source),
        memory_(source.Contiguous()),
        size_(source.Size()),
        chunk_(std::max<std::size_t>(chunk, 64)) {}

  ~Reader() {
    // The flag is set only after inflateInit2 succeeded, so inflateEnd never sees an uninitialised
    // stream.
    if (inflating_) inflateEnd(&zs_);
  }

  std::uint64_t Pos() const { return pos_; }
  // Where the data ends, as far as it is known.
  std::uint64_t Limit() const { return inflating_ ? kNoEnd : size_; }
  Error error() const { return error_; }

  // Makes n bytes at Pos() available through Data(); false when fewer are left.
  bool Fill(std::size_t n) {
    if (memory_ && !inflating_) return n <= size_ - pos_;
    // The middle test matters after a Skip that jumped past the buffer: without it the unsigned
    // subtraction that follows would wrap. With start_ 0, length_ 8192 and pos_ 8190, a request
    // for 8 bytes finds only 2 and goes to Refill.
    if (pos_ >= start_ && pos_ - start_ <= length_ && n <= length_ - (pos_ - start_)) return true;
    return Refill(n);
  }

  // Valid only for bytes a preceding Fill granted, and only until the next Fill, which may move or
  // reallocate the buffer.
  const std::uint8_t* Data() const {
    return memory_ && !inflating_ ? memory_ + pos_ : buffer_.data() + (pos_ - start_);
  }

  void Consume(std::size_t n) { pos_ += n; }

  bool Skip(std::uint64_t n) {
    if (!inflating_) {
      // Comparing with the bytes left, instead of adding n to the position, keeps a huge n from
      // overflowing. Nothing is read here; the next Fill loads data at the new position.
      if (n > size_ - pos_) return false;
      pos_ += n;
      return true;
    }
    // Inflated bytes can't be jumped over, so they are produced and dropped one chunk at a time.
    while (n > 0) {
      const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(n, chunk_));
      if (!Fill(step)) return false;
      pos_ += step;
      n -= step;
    }
    return true;
  }

  // No byte is left (false as well when reading the next byte failed: see error()).
  bool AtEnd() {
    if (!inflating_) return pos_ >= size_;
    // The inflated size is unknown in advance, so the only way to find the end is to try for one
    // more byte.
    return !Fill(1) && error_ == Error::kNone;
  }

  // From Pos() on, the source holds a raw deflate stream; positions go on counting the
  // inflated bytes.
  bool StartInflate() {
    std::memset(&zs_, 0, sizeof zs_);
    // Negative window bits tell zlib to expect raw deflate data without a zlib header or checksum.
    if (inflateInit2(&zs_, -MAX_WBITS) != Z_OK) {
      error_ = Error::kMemory;
      return false;
    }
    inflating_ = true;
    // From here two positions run side by side: pos_ counts inflated bytes and compressedPos_
    // counts source bytes. If the data set starts at 400, its first inflated byte also has
    // position 400. Setting length_ to 0 drops compressed bytes that were buffered earlier.
    compressedPos_ = pos_;
    start_ = pos_;
    length_ = 0;
    return true;
  }

 private:
  bool Refill(std::size_t n) {
    // Keep the bytes from Pos() that are already buffered.
    std::size_t keep = 0;
    if (pos_ >= start_ && pos_ < start_ + length_) {
      keep = static_cast<std::size_t>(start_ + length_ - pos_);
      std::memmove(buffer_.data(), buffer_.data() + (pos_ - start_), keep);
    }
    start_ = pos_;
    length_ = keep;
    if (!inflating_) {
      // Too few bytes left is not a reader error: error_ stays kNone, and the walker then reports
      // its own message for the place.
      if (n > size_ - pos_) return false;
      // Reads start small (most headers are a few kilobytes) and grow to the chunk size.
      const std::size_t step = std::min(readSize_, chunk_);
      readSize_ = std::min(readSize_ * 2, chunk_);
      // Since Fill has failed, n is larger than keep, and the check above leaves at least n bytes
      // in the source, so want - keep is positive.
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(std::max(n, step), size_ - pos_));
      if (buffer_.size() < want) buffer_.resize(want);
      length_ += source_.ReadAt(pos_ + keep, buffer_.data() + keep, want - keep);
      // A short read is accepted as long as it covers the n bytes asked for.
      if (length_ < n) {
        error_ = Error::kRead;
        return false;
      }
      return true;
    }
    // One call of inflate may yield less than n bytes, so the loop goes on until there are enough,
    // the stream ends or an error is set.
    const std::size_t want = std::max(n, chunk_);
    if (buffer_.size() < want) buffer_.resize(want);
    while (length_ < n && !streamEnd_ && error_ == Error::kNone) Inflate(want);
    return length_ >= n;
  }

  // Inflates into the buffer after the bytes it holds, up to want bytes in all.
  void Inflate(std::size_t want) {
    // New input is supplied only once zlib has used up the old, because compressedPos_ advances by
    // the bytes consumed and must match the start of the next input.
    if (zs_.avail_in == 0) {
      if (compressedPos_ >= size_) {
        error_ = Error::kCorrupt;  // the stream stops before its end
        return;
      }
      if (memory_) {
        const std::uint64_t left = size_ - compressedPos_;
        zs_.next_in = const_cast<Bytef*>(memory_ + compressedPos_);
        // avail_in is a 32-bit count in zlib, so larger data in memory is passed in pieces of at
        // most 1 GiB.
        zs_.avail_in = static_cast<uInt>(std::min<std::uint64_t>(left, 1u << 30));
      } else {
        if (input_.size() < chunk_) input_.resize(chunk_);
        const std::size_t got = source_.ReadAt(compressedPos_, input_.data(), input_.size());
        if (got == 0) {
          error_ = Error::kRead;
          return;
        }
        zs_.next_in = input_.data();
        zs_.avail_in = static_cast<uInt>(got);
      }
    }
    const uInt before = zs_.avail_in;
    zs_.next_out = buffer_.data() + length_;
    zs_.avail_out = static_cast<uInt>(want - length_);
    const uInt room = zs_.avail_out;
    const int rc = inflate(&zs_, Z_NO_FLUSH);
    compressedPos_ += before - zs_.avail_in;
    length_ += room - zs_.avail_out;
    if (rc == Z_STREAM_END) {
      // Source bytes after the end of the deflate stream are ignored; a later Fill that needs more
      // fails without an error, which AtEnd takes as a regular end.
      streamEnd_ = true;
    } else if (zs_.avail_in == before && zs_.avail_out == room) {
      error_ = Error::kCorrupt;  // no progress
    } else if (rc == Z_MEM_ERROR) {
      error_ = Error::kMemory;
    } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
      error_ = Error::kCorrupt;
    }
  }

  ByteSource& source_;
  const std::uint8_t* memory_;
  std::uint64_t size_;
  std::size_t chunk_;
  // Doubles with each read up to chunk_: with a chunk of 256 KiB the steps are 8, 16, 32, 64, 128
  // and then 256 KiB.
  std::size_t readSize_ = 8 * 1024;
  std::uint64_t pos_ = 0;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t start_ = 0;  // position of buffer_[0]
  std::size_t length_ = 0;   // bytes held in buffer_
  Error error_ = Error::kNone;
  bool inflating_ = false;
  bool streamEnd_ = false;
  z_stream zs_{};
  std::uint64_t compressedPos_ = 0;
  std::vector<std::uint8_t> input_;
};

// Passed by value down the recursion, so a nested sequence can switch its coding without affecting
// the elements that follow it.
struct Coding {
  bool explicitVr;
  bool bigEndian;
};

// Carries the place and length field of an item delimitation item from Dataset back to Sequence,
// which needs them for the kItemEnd event.
struct Delimiter {
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
};

const char* ItemTagName(std::uint32_t tag) {
  switch (tag) {
    case kItemTag:
      return "an item";
    case kItemDelimitationTag:
      return "an item delimitation item";
    case kSequenceDelimitationTag:
      return "a sequence delimitation item";
    default:
      return "an unknown item tag";
  }
}

class Walker {
 public:
  Walker(Reader& reader, Handler& handler, const ParseOptions& options)
      : r_(reader), handler_(handler), options_(options) {}

  bool Run(ParseInfo& info);
  HRESULT status() const { return status_; }
  const std::string& message() const { return message_; }
  std::uint64_t errorOffset() const { return errorOffset_; }

 private:
  bool Dataset(Coding c, std::uint64_t end, std::uint64_t limit, bool undefinedItem,
               Delimiter* delimiter);
  bool Sequence(std::uint32_t tag, std::uint32_t length, std::uint64_t valueOffset, Coding c,
                std::uint64_t limit);
  bool PixelSequence(Coding c, std::uint64_t limit);

  // The path is a view of path_, not a copy, so it holds only during the handler's call; a handler
  // that keeps an event must copy the steps.
  Event Make(EventKind kind, std::uint32_t tag, std::uint64_t offset, bool big) const {
    Event e;
    e.kind = kind;
    e.tag = tag;
    e.offset = offset;
    e.valueOffset = offset;
    e.path = std::span<const PathStep>(path_.data(), path_.size());
    e.bigEndian = big;
    return e;
  }

  bool Emit(const Event& e) {
    // A refusal by the handler is stored like a failure, with the event's offset, and the false
    // return unwinds the recursion.
    if (handler_.OnEvent(e)) return true;
    status_ = E_ABORT;
    message_ = "the parse was stopped by its receiver";
    errorOffset_ = e.offset;
    return false;
  }

  bool Fail(std::uint64_t offset, const char* format, ...) __attribute__((format(printf, 3, 4)));
  bool ReadFailure(std::uint64_t offset, const char* what);

  Reader& r_;
  Handler& handler_;
  const ParseOptions& options_;
  std::vector<PathStep> path_;
  std::vector<std::uint32_t> offsets_;
  bool inMeta_ = false;
  // Points into the caller's ParseInfo; Dataset fills it while reading group 0002, and Run picks
  // the coding from it afterwards.
  std::string* transferSyntax_ = nullptr;
  HRESULT status_ = S_OK;
  std::string message_;
  std::uint64_t errorOffset_ = 0;
};

// Returns false in every case, so callers can report and leave in one statement. Messages longer
// than 255 characters are cut.
bool Walker::Fail(std::uint64_t offset, const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  status_ = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
  message_ = text;
  errorOffset_ = offset;
  return false;
}

bool Walker::ReadFailure(std::uint64_t offset, const char* what) {
  // An error of the reader takes precedence over the caller's text, since missing bytes are then a
  // consequence and not a flaw in the structure; the text is used only when the data simply ran
  // out.
  switch (r_.error()) {
    case Reader::Error::kRead:
      status_ = E_FAIL;
      message_ = "the file could not be read";
      errorOffset_ = offset;
      return false;
    case Reader::Error::kCorrupt:
      return Fail(offset, "the deflated data set is corrupt or cut short");
    case Reader::Error::kMemory:
      status_ = E_OUTOFMEMORY;
      message_ = "out of memory";
      errorOffset_ = offset;
      return false;
    case Reader::Error::kNone:
      break;
  }
  return Fail(offset, "%s", what);
}

bool Walker::Run(ParseInfo& info) {
  transferSyntax_ = &info.transferSyntax;
  // Taken before any inflating, so this is the real size of the source.
  const std::uint64_t size = r_.Limit();
  if (size == 0) return Fail(0, "the file is empty");
  if (size >= 132 && r_.Fill(132) && std::memcmp(r_.Data() + 128, "DICM", 4) == 0) {
    info.preamble = true;
    r_.Consume(132);
  }
  if (r_.Fill(2) && Read16(r_.Data(), false) == 0x0002) {
    info.metaHeader = true;
    inMeta_ = true;
    if (!Dataset(Coding{true, false}, kNoEnd, size, false, nullptr)) return false;
    inMeta_ = false;
  }
  // Must be taken before StartInflate, while the position still is an offset in the file.
  info.datasetOffset = r_.Pos();

  const std::string& ts = info.transferSyntax;
  Coding c{true, false};
  if (ts == "1.2.840.10008.1.2") {
    info.syntax = Syntax::kImplicitLittle;
    c.explicitVr = false;
  } else if (ts == "1.2.840.10008.1.2.2") {
    info.syntax = Syntax::kExplicitBig;
    c.bigEndian = true;
  } else if (ts == "1.2.840.10008.1.2.1.99") {
    info.syntax = Syntax::kDeflatedExplicitLittle;
  } else if (ts.empty() && r_.Fill(6)) {
    // No transfer syntax: the byte order that gives the smaller first group, explicit VR
    // when a value representation follows the tag.
    const std::uint8_t* p = r_.Data();
    // A first group 0008 stored as 08 00 reads as 8 in little endian and 2048 in big endian; the
    // smaller value wins, so little endian is chosen.
    c.bigEndian = Read16(p, true) < Read16(p, false);
    c.explicitVr = IsKnownVr(MakeVr(static_cast<char>(p[4]), static_cast<char>(p[5])));
    info.syntax = !c.explicitVr ? Syntax::kImplicitLittle
                  : c.bigEndian ? Syntax::kExplicitBig
                                : Syntax::kExplicitLittle;
    // Implicit VR is defined for little endian only, so the byte order guess is dropped.
    if (!c.explicitVr) c.bigEndian = false;
  } else {
    info.syntax = Syntax::kExplicitLittle;
  }
  // StartInflate has to come before the call of Dataset below, because Limit() then changes from
  // the source size to kNoEnd.
  if (info.syntax == Syntax::kDeflatedExplicitLittle && !r_.StartInflate()) {
    return ReadFailure(r_.Pos(), "");
  }
  if (!Dataset(c, kNoEnd, r_.Limit(), false, nullptr)) return false;
  info.endOffset = r_.Pos();
  return true;
}

// Reads the elements of a data set: the top level (end kNoEnd, not an item), an item of
// defined length (end set) or an item of undefined length (undefinedItem: up to its
// delimitation item). limit bounds every value: the end of the enclosing defined lengths or
// of the data. In group 0002 (inMeta_) it stops before the first element of another group.
bool Walker::Dataset(Coding c, std::uint64_t end, std::uint64_t limit, bool undefinedItem,
                     Delimiter* delimiter) {
  const bool big = c.bigEndian;
  for (;;) {
    const std::uint64_t pos = r_.Pos();
    if (end != kNoEnd) {
      // An item of length 0 returns here at once, without events of its own.
      if (pos >= end) return true;
    } else if (!undefinedItem) {
      if (r_.AtEnd()) {
        if (r_.error() != Reader::Error::kNone) return ReadFailure(pos, "");
        return true;
      }
    } else if (pos >= limit) {
      return Fail(pos, "an item of undefined length has no item delimitation item");
    }
    // The group is tested at the top level only, as elements inside an item may belong to other
    // groups. A single byte left over also ends group 0002; the following data set then reports
    // it.
    if (inMeta_ && path_.empty() && (!r_.Fill(2) || Read16(r_.Data(), false) != 0x0002)) {
      return true;  // group 0002 ends here
    }
    // Each check below subtracts from bound. Values are checked against it before they are read,
    // so the position never passes it and the unsigned difference can't wrap.
    const std::uint64_t bound = end != kNoEnd ? end : limit;
    if (bound - pos < 8) {
      return end != kNoEnd || undefinedItem
                 ? Fail(pos, "an element header crosses the end of its item")
                 : Fail(pos, "the data ends inside an element header");
    }
    if (!r_.Fill(8)) {
      return ReadFailure(pos, undefinedItem
                                  ? "an item of undefined length has no item delimitation item"
                                  : "the data ends inside an element header");
    }
    const std::uint8_t* p = r_.Data();
    const std::uint16_t group = Read16(p, big);
    const std::uint16_t element = Read16(p + 2, big);
    const std::uint32_t tag = (std::uint32_t{group} << 16) | element;
    if (group == 0xFFFE) {
      // The delimiter is written only for an item of undefined length, which is why Run may pass a
      // null pointer.
      if (tag == kItemDelimitationTag && undefinedItem) {
        delimiter->offset = pos;
        delimiter->length = Read32(p + 4, big);
        r_.Consume(8);
        return true;
      }
      return Fail(pos, "%s (FFFE,%04X) stands where an element was expected", ItemTagName(tag),
                  element);
    }

    Vr v;
    std::uint32_t length;
    unsigned header = 8;
    if (c.explicitVr) {
      if (!IsUpper(p[4]) || !IsUpper(p[5])) {
        return Fail(pos, "element (%04X,%04X) has an invalid value representation", group, element);
      }
      v = MakeVr(static_cast<char>(p[4]), static_cast<char>(p[5]));
      if (HasLongLength(v)) {
        // The test for 8 bytes was not enough for the long header: with 10 bytes left in an item,
        // the 4-byte length field would reach past its end.
        if (bound - pos < 12) {
          return Fail(pos, "the header of element (%04X,%04X) crosses the end of its %s", group,
                      element, end != kNoEnd || undefinedItem ? "item" : "data");
        }
        if (!r_.Fill(12)) return ReadFailure(pos, "the data ends inside an element header");
        // Fill may have moved the buffer, so the old pointer can no longer be used.
        p = r_.Data();
        length = Read32(p + 8, big);
        header = 12;
      } else {
        length = Read16(p + 6, big);
      }
    } else {
      v = ImplicitVr(tag);
      length = Read32(p + 4, big);
    }
    r_.Consume(header);
    const std::uint64_t valueOffset = pos + header;

    const bool undefined = length == kUndefinedLength;
    // Decided by tag and length alone, so it also applies under implicit VR. SQ is a sequence with
    // either kind of length, but UN only with an undefined one; UN of defined length is reported
    // as a plain value.
    const bool pixels = undefined && tag == kPixelDataTag;
    const bool sequence = !pixels && (v == vr::SQ || (undefined && v == vr::UN));
    if (undefined && !pixels && !sequence) {
      char name[3];
      return Fail(pos, "element (%04X,%04X) %s has an undefined length", group, element,
                  VrName(v, name).data());
    }
    // kUndefinedLength is itself an odd number and larger than most bounds, so it must be kept out
    // of these checks.
    if (!undefined) {
      if (length & 1) {
        return Fail(pos, "element (%04X,%04X) has an odd value length %u", group, element, length);
      }
      if (length > bound - valueOffset) {
        return Fail(pos, "the value length %u of element (%04X,%04X) runs past the end of %s",
                    length, group, element, bound == r_.Limit() ? "the data" : "its item");
      }
    }

    Event e = Make(EventKind::kElement, tag, pos, big);
    e.vr = v;
    e.length = length;
    e.valueOffset = valueOffset;
    if (sequence) {
      // The path has one step per enclosing item, so it is empty for a top-level sequence. With a
      // limit of 64, a sequence inside 64 items fails, which also bounds the recursion.
      if (path_.size() >= options_.maxDepth) {
        return Fail(pos, "sequences are nested deeper than %u levels", options_.maxDepth);
      }
      e.sequence = true;
      if (!Emit(e)) return false;
      // Sequences of undefined length marked UN hold implicit VR little endian items.
      const Coding inner = v == vr::UN ? Coding{false, false} : c;
      if (!Sequence(tag, length, valueOffset, inner, bound)) return false;
      continue;
    }
    if (pixels) {
      e.encapsulated = true;
      if (!Emit(e)) return false;
      if (!PixelSequence(c, bound)) return false;
      continue;
    }
    // The value is handed over as a pointer into the reader's data, so the bytes are consumed only
    // after the handler returns. Bulk or larger values are announced by position and then skipped.
    if (!IsBulkVr(v) && length <= options_.valueLimit) {
      if (!r_.Fill(length)) return ReadFailure(pos, "the data ends inside a value");
      e.valueRead = true;
      e.value = r_.Data();
      if (inMeta_ && tag == 0x00020010) {
        // Padding has to go because Run compares the whole string: a 17-character identifier
        // padded to 18 bytes would match nothing.
        std::size_t n = length;
        while (n > 0 && (e.value[n - 1] == 0 || e.value[n - 1] == ' ')) --n;
        transferSyntax_->assign(reinterpret_cast<const char*>(e.value), n);
      }
      if (!Emit(e)) return false;
      r_.Consume(length);
    } else {
      if (!Emit(e)) return false;
      if (!r_.Skip(length)) return ReadFailure(pos, "the data ends inside a value");
    }
  }
}

bool Walker::Sequence(std::uint32_t tag, std::uint32_t length, std::uint64_t valueOffset, Coding c,
                      std::uint64_t limit) {
  const bool big = c.bigEndian;
  const bool defined = length != kUndefinedLength;
  // The sum can't overflow, since Dataset has already checked the length against its bound.
  const std::uint64_t inner = defined ? valueOffset + length : limit;
  const unsigned group = tag >> 16, element = tag & 0xFFFF;
  for (std::uint32_t index = 0;; ++index) {
    const std::uint64_t pos = r_.Pos();
    // A defined length ends the sequence without a delimiter, so the event keeps length 0 and
    // delimiter false. A delimitation item found inside a defined length is rejected below as a
    // misplaced tag.
    if (defined && pos >= inner) {
      Event e = Make(EventKind::kSequenceEnd, kSequenceDelimitationTag, pos, big);
      return Emit(e);
    }
    const char* missing = defined
                              ? "an item header crosses the end of its sequence"
                              : "a sequence of undefined length has no sequence delimitation item";
    if (inner - pos < 8) return Fail(pos, "%s", missing);
    if (!r_.Fill(8)) return ReadFailure(pos, missing);
    const std::uint8_t* p = r_.Data();
    const std::uint32_t itemTag = (std::uint32_t{Read16(p, big)} << 16) | Read16(p + 2, big);
    const std::uint32_t itemLength = Read32(p + 4, big);
    if (itemTag == kSequenceDelimitationTag && !defined) {
      r_.Consume(8);
      Event e = Make(EventKind::kSequenceEnd, itemTag, pos, big);
      e.length = itemLength;
      e.valueOffset = pos + 8;
      e.delimiter = true;
      return Emit(e);
    }
    if (itemTag != kItemTag) {
      return Fail(pos, "sequence (%04X,%04X) holds (%04X,%04X) where an item was expected", group,
                  element, itemTag >> 16, itemTag & 0xFFFF);
    }
    r_.Consume(8);
    const bool itemDefined = itemLength != kUndefinedLength;
    if (itemDefined) {
      if (itemLength & 1) return Fail(pos, "an item has an odd length %u", itemLength);
      if (itemLength > inner - (pos + 8)) {
        return Fail(pos, "item %u of sequence (%04X,%04X) runs past the end of %s", index + 1,
                    group, element, defined ? "the sequence" : "the data");
      }
    }
    Event item = Make(EventKind::kItem, kItemTag, pos, big);
    item.length = itemLength;
    item.valueOffset = pos + 8;
    item.index = index;
    if (!Emit(item)) return false;

    // Pushed after the kItem event and popped before kItemEnd, so both carry the path of the
    // sequence itself and name the item by index; only the elements in between see the new step.
    path_.push_back(PathStep{tag, index});
    Delimiter d;
    // An item header at 200 with length 40 ends at 248. Without a defined length the end is open,
    // but the limit still keeps elements within the enclosing bounds.
    const std::uint64_t itemEnd = itemDefined ? pos + 8 + itemLength : kNoEnd;
    if (!Dataset(c, itemEnd, itemDefined ? itemEnd : inner, !itemDefined, &d)) return false;
    path_.pop_back();

    Event done =
        Make(EventKind::kItemEnd, kItemDelimitationTag, itemDefined ? itemEnd : d.offset, big);
    done.index = index;
    if (!itemDefined) {
      done.delimiter = true;
      done.length = d.length;
      done.valueOffset = d.offset + 8;
    }
    if (!Emit(done)) return false;
  }
}

// Items are flat here and need a defined length, so there is no recursion and the path stays
// unchanged.
bool Walker::PixelSequence(Coding c, std::uint64_t limit) {
  const bool big = c.bigEndian;
  for (std::uint32_t count = 0;; ++count) {
    const std::uint64_t pos = r_.Pos();
    const char* missing = "encapsulated pixel data has no sequence delimitation item";
    if (limit - pos < 8) return Fail(pos, "%s", missing);
    if (!r_.Fill(8)) return ReadFailure(pos, missing);
    const std::uint8_t* p = r_.Data();
    const std::uint32_t tag = (std::uint32_t{Read16(p, big)} << 16) | Read16(p + 2, big);
    const std::uint32_t length = Read32(p + 4, big);
    if (tag == kSequenceDelimitationTag) {
      r_.Consume(8);
      Event e = Make(EventKind::kSequenceEnd, tag, pos, big);
      e.length = length;
      e.valueOffset = pos + 8;
      e.delimiter = true;
      e.encapsulated = true;
      return Emit(e);
    }
    if (tag != kItemTag) {
      return Fail(pos, "encapsulated pixel data holds (%04X,%04X) where an item was expected",
                  tag >> 16, tag & 0xFFFF);
    }
    if (length == kUndefinedLength) {
      return Fail(pos, "an item of encapsulated pixel data has an undefined length");
    }
    if (length & 1)
      return Fail(pos, "an item of encapsulated pixel data has an odd length %u", length);
    if (length > limit - (pos + 8)) {
      return Fail(pos, "an item of encapsulated pixel data runs past the end of the data");
    }
    r_.Consume(8);
    Event e = Make(count == 0 ? EventKind::kOffsetTable : EventKind::kFragment, tag, pos, big);
    e.length = length;
    e.valueOffset = pos + 8;
    // Item 0 is the offset table, even when empty, so item 1 becomes fragment 0.
    e.index = count == 0 ? 0 : count - 1;
    if (count == 0) {
      if (length % 4) {
        return Fail(pos, "the basic offset table length %u is not a multiple of 4", length);
      }
      offsets_.clear();
      // A table of 100000 bytes is read as 65536 and then 34464 bytes, giving 25000 entries,
      // without needing it whole in the reader's buffer.
      for (std::uint32_t left = length; left > 0;) {
        const std::size_t step = std::min<std::size_t>(left, kTableChunk);
        if (!r_.Fill(step)) return ReadFailure(pos, "the data ends inside the basic offset table");
        const std::uint8_t* q = r_.Data();
        for (std::size_t i = 0; i < step; i += 4) offsets_.push_back(Read32(q + i, big));
        r_.Consume(step);
        left -= static_cast<std::uint32_t>(step);
      }
      // A view of offsets_, which the next encapsulated pixel data clears and refills.
      e.offsets = std::span<const std::uint32_t>(offsets_.data(), offsets_.size());
      if (!Emit(e)) return false;
    } else {
      if (!Emit(e)) return false;
      if (!r_.Skip(length)) return ReadFailure(pos, "the data ends inside a fragment");
    }
  }
}

}  // namespace

HRESULT ParseDicom(ByteSource& source, Handler& handler, const ParseOptions& options,
                   ParseInfo* info) {
  ParseInfo local;
  ParseInfo& out = info ? *info : local;
  // Clears results of an earlier parse in the same structure; on success status and message keep
  // these defaults.
  out = ParseInfo{};
  try {
    Reader reader(source, options.chunkSize);
    Walker walker(reader, handler, options);
    if (walker.Run(out)) return S_OK;
    out.status = walker.status();
    out.message = walker.message();
    out.errorOffset = walker.errorOffset();
  } catch (const std::bad_alloc&) {
    out.status = E_OUTOFMEMORY;
    out.message = "out of memory";
  }
  return out.status;
}

}  // namespace dicomparser
