// A streaming DICOM reader: walks a file or buffer once, front to back, and reports every
// element, item, delimiter and pixel data fragment with its position, without building a tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/base/status.h"
#include "tessal/dicomparser/dictionary.h"

namespace dicomparser {

class ByteSource;

inline constexpr std::uint32_t kUndefinedLength = 0xFFFFFFFFu;
inline constexpr std::uint32_t kItemTag = 0xFFFEE000u;
inline constexpr std::uint32_t kItemDelimitationTag = 0xFFFEE00Du;
inline constexpr std::uint32_t kSequenceDelimitationTag = 0xFFFEE0DDu;
inline constexpr std::uint32_t kPixelDataTag = 0x7FE00010u;

enum class EventKind : std::uint8_t {
  kElement,      // a data element; sequences and encapsulated pixel data open with it
  kItem,         // an item of a sequence begins
  kItemEnd,      // an item ends: its delimitation item, or the end of its defined length
  kSequenceEnd,  // a sequence or encapsulated pixel data ends
  kOffsetTable,  // the basic offset table, the first item of encapsulated pixel data
  kFragment,     // a further item of encapsulated pixel data
};

// One level of nesting: the sequence and the number (from 0) of its item.
struct PathStep {
  std::uint32_t sequenceTag;
  std::uint32_t item;
};

struct Event {
  EventKind kind = EventKind::kElement;
  std::uint32_t tag = 0;           // group << 16 | element; items and delimiters carry (FFFE,xxxx)
  Vr vr = 0;                       // 0 for items, delimiters and fragments
  std::uint32_t length = 0;        // value length as encoded, kUndefinedLength when undefined;
                                   // 0 for an end without delimitation item
  std::uint64_t offset = 0;        // the element's first byte; an end without delimiter: the end
  std::uint64_t valueOffset = 0;   // first byte after the length field
  std::span<const PathStep> path;  // the items that hold the element, outermost first
  std::uint32_t index = 0;         // item number within its sequence, fragment number (from 0)
  bool delimiter = false;          // an end: a delimitation item is present in the data
  bool sequence = false;           // the element opens a sequence (SQ, or UN of undefined length)
  bool encapsulated = false;       // the element opens encapsulated pixel data (ends likewise)
  bool bigEndian = false;          // byte order of the value
  bool valueRead = false;          // value holds the whole value
  const std::uint8_t* value = nullptr;
  std::span<const std::uint32_t> offsets;  // kOffsetTable: the table's entries

  std::size_t depth() const { return path.size(); }
};

class Handler {
 public:
  virtual ~Handler() = default;
  // Returns false to stop the walk (the parse then ends with E_ABORT).
  virtual bool OnEvent(const Event& event) = 0;
};

enum class Syntax : std::uint8_t {
  kImplicitLittle,
  kExplicitLittle,
  kExplicitBig,
  kDeflatedExplicitLittle,
};

struct ParseOptions {
  std::uint32_t maxDepth = 64;          // sequences nested deeper fail the parse
  std::uint32_t valueLimit = 1u << 20;  // non-bulk values up to this size are read for the handler
  std::size_t chunkSize = 256 * 1024;   // read size over sources that are not in memory
};

struct ParseInfo {
  bool preamble = false;            // 128 bytes and "DICM" lead the file
  bool metaHeader = false;          // group 0002 is present
  std::uint64_t datasetOffset = 0;  // where the data set after group 0002 begins
  std::string transferSyntax;       // (0002,0010) without padding; empty when absent
  Syntax syntax = Syntax::kExplicitLittle;
  std::uint64_t endOffset = 0;  // position reached (of the inflated stream when deflated)
  HRESULT status = S_OK;
  std::string message;  // what went wrong, when status fails
  std::uint64_t errorOffset = 0;
};

// Walks source and reports it to handler. Group 0002 is read as explicit VR little endian;
// the data set after it as its transfer syntax says (implicit or explicit VR little endian,
// explicit VR big endian, deflated explicit VR little endian; every other syntax is explicit
// VR little endian). Without a transfer syntax the coding is recognised from the first
// element. In a deflated data set the offsets count positions of the inflated stream, which
// starts where group 0002 ends (so they go on from the file's own offsets).
// Returns S_OK, HRESULT_FROM_WIN32(ERROR_INVALID_DATA) for malformed data, E_ABORT when the
// handler stopped, E_OUTOFMEMORY, or E_FAIL on a read error; info (optional) tells more.
HRESULT ParseDicom(ByteSource& source, Handler& handler, const ParseOptions& options,
                   ParseInfo* info);

}  // namespace dicomparser
