// Helpers of the reader's tests: temporary folders, the DCMTK command-line tools, files made
// at test time, the element text forms read back the way the streaming engine reads them,
// and small hand-built byte strings.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tessal/dicomparser/stream_parser.h"

namespace dicomparser::test {

// A folder of its own under the system's temporary folder, removed again at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Runs a shell command; stdout goes to *output when given. Returns the exit status.
int Shell(const std::string& command, std::string* output = nullptr);

std::vector<std::uint8_t> ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes);
void WriteText(const std::string& path, const std::string& text);

// The test image: 32 x 32, 16 bits allocated, 12 stored, two frames, an overlay of two
// frames, VOI and Modality LUT sequences, nested sequences three levels deep, private
// elements. Written with dump2dcm as explicit VR little endian.
std::string RichDump();
// The overlay data and pixel data words the rich image holds.
std::vector<std::uint16_t> RichOverlayWords();
std::vector<std::uint16_t> RichPixelWords();
// An 8-bit single-frame monochrome image of 32 x 32.
std::string Mono8Dump();
// An 8-bit PALETTE COLOR image with 256-entry 16-bit tables.
std::string PaletteDump();

// One line of `dcmdump` output.
struct DumpLine {
  int level = 0;  // indentation / 2
  std::uint32_t tag = 0;
  std::string vr;          // as printed ("na", "pi", "xs", "??"...)
  std::string value;       // the printed value (between the VR and the length column)
  bool undefined = false;  // length printed as u/l
  std::uint32_t length = 0;
  bool synthetic = false;  // a delimitation item dcmdump adds for re-encoding
};

struct Dump {
  std::vector<DumpLine> lines;
  std::vector<std::string> syntaxes;  // "# Used TransferSyntax:" lines, in order
};

// dcmdump's listing of a file (all values printed in full, UIDs unmapped).
Dump DcmDump(const std::string& path, bool datasetOnly = false);

// Every event of a parse, with copies of the values that were read.
struct Record {
  EventKind kind;
  std::uint32_t tag;
  Vr vr;
  std::uint32_t length;
  std::uint64_t offset, valueOffset;
  std::size_t depth;
  std::uint32_t index;
  bool delimiter, sequence, encapsulated;
  std::vector<std::uint8_t> value;
  std::vector<std::uint32_t> offsets;
  bool operator==(const Record&) const = default;
};

struct Walk {
  HRESULT status;
  ParseInfo info;
  std::vector<Record> records;
};

Walk WalkFile(const std::string& path, const ParseOptions& options = {});
Walk WalkBytes(const std::vector<std::uint8_t>& bytes, const ParseOptions& options = {});

// The streaming engine's reading of the nested element text form: tag -> value and, for
// sequences and items, the nested elements.
struct Node {
  std::wstring value;
  std::map<std::uint32_t, Node> children;
  bool nested = false;
};
using NodeMap = std::map<std::uint32_t, Node>;
// Adds the elements of one element text; false when the text has stray characters.
bool ReadNestedText(const std::wstring& text, NodeMap& map);

// The server build's reading of the flat form: tag -> value text.
bool ReadFlatText(const std::wstring& text, std::map<std::uint32_t, std::wstring>& map);

// A byte string with little-endian helpers, to hand-build DICOM data.
class Bytes {
 public:
  Bytes& u8(std::uint8_t v);
  Bytes& u16(std::uint16_t v);
  Bytes& u32(std::uint32_t v);
  Bytes& be16(std::uint16_t v);
  Bytes& be32(std::uint32_t v);
  Bytes& text(const std::string& s);
  Bytes& zeros(std::size_t n);
  Bytes& append(const Bytes& other);
  // Explicit VR little endian element (short or long header by VR).
  Bytes& el(std::uint16_t group, std::uint16_t element, const char* vr, const std::string& value);
  // Explicit VR little endian element header with a given length and no value.
  Bytes& head(std::uint16_t group, std::uint16_t element, const char* vr, std::uint32_t length);
  // Implicit VR little endian element header.
  Bytes& ihead(std::uint16_t group, std::uint16_t element, std::uint32_t length);
  // Item tags: (FFFE,E000), (FFFE,E00D), (FFFE,E0DD) with a length.
  Bytes& item(std::uint32_t length);
  Bytes& itemEnd();
  Bytes& sequenceEnd();
  // Preamble, "DICM" and a group 0002 naming transfer syntax ts.
  Bytes& meta(const std::string& ts);
  const std::vector<std::uint8_t>& data() const { return b_; }
  std::size_t size() const { return b_.size(); }

 private:
  std::vector<std::uint8_t> b_;
};

std::string Hex(std::uint32_t tag);

}  // namespace dicomparser::test
