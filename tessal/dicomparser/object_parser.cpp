/*
 * Turns the events of one DICOM walk into wide-text callbacks. Parse resolves the path to a file
 * or a byte range of it, and ParseSource runs ParseDicom over those bytes with a Collector as the
 * handler. The Collector looks at an event twice: first to keep character sets and file facts up
 * to date, then to build text for the elements that the Request selects. Sequences are gathered on
 * a stack of frames and delivered as one text when the outermost one closes. ReportFacts needs the
 * finished facts, so it runs after a successful walk; a non-zero callback result ends the run with
 * E_ABORT.
 */
#include "tessal/dicomparser/object_parser.h"

#include <algorithm>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/paths.h"
#include "tessal/base/object_path.h"
#include "tessal/dicomparser/byte_source.h"
#include "tessal/dicomparser/stream_parser.h"
#include "tessal/dicomparser/value_text.h"

namespace dicomparser {

namespace {

// The nested form uses all four marks; the flat form uses kNestOpen alone, between a tag and its
// value.
constexpr wchar_t kValueMark = 0x0002;
constexpr wchar_t kNestOpen = 0x0003;
constexpr wchar_t kNestClose = 0x0004;
constexpr wchar_t kElementEnd = 0x0005;

constexpr std::uint32_t kCharsetTag = 0x00080005;
constexpr std::uint32_t kTransferSyntaxTag = 0x00020010;
constexpr std::uint32_t kNumberOfFramesTag = 0x00280008;
constexpr std::uint32_t kModalityLutTag = 0x00283000;
constexpr std::uint32_t kVoiLutTag = 0x00283010;
constexpr std::uint32_t kItemTagBase = 0xFFFF0000;  // items are reported as FFFF0001, FFFF0002...

// Upper limit on the bytes read from the first fragment. A frame header that starts beyond it is
// not found, and the precision element is then left out.
constexpr std::size_t kPrecisionProbe = 64 * 1024;

inline bool IsOverlayGroup(std::uint32_t group) {
  // The mask drops bits 1 to 7 and keeps bit 0, so odd groups fail: 6001 stays 6001. 6020 passes
  // the mask as 6000 and is turned away by the upper bound.
  return (group & 0xFF01) == 0x6000 && group <= 0x601E;
}

// Elements the file itself may carry under the tags of the file-describing elements; they
// are not reported, so that the described values cannot be shadowed.
bool IsDescribingTag(std::uint32_t tag) {
  const std::uint32_t group = tag >> 16, element = tag & 0xFFFF;
  if (group == 0x3333 || group == 0x3113) return true;
  // Group 6001 is odd, so the overlay test below would not catch this tag.
  if (tag == 0x60010102) return true;
  return IsOverlayGroup(group) && element >= 0x3001 && element <= 0x3003;
}

// Elements always reported, whatever the request: those the streaming engine reads to
// describe the image.
bool IsImageTag(std::uint32_t tag) {
  switch (tag) {
    case kTransferSyntaxTag:
    case 0x00080060:
    case 0x00280002:
    case 0x00280004:
    case kNumberOfFramesTag:
    case 0x00280010:
    case 0x00280011:
    case 0x00280100:
    case 0x00280101:
    case 0x00280102:
    case 0x00280103:
    case kModalityLutTag:
    case kVoiLutTag:
    case 0x7FD11010:
    case kPixelDataTag:
      return true;
    default:
      // Takes in whole overlay groups. ReportElement asks IsDescribingTag first, so elements 3001
      // to 3003 of these groups still stay out.
      return IsOverlayGroup(tag >> 16);
  }
}

bool IsLutItemElement(std::uint32_t tag) {
  return tag == 0x00283002 || tag == 0x00283003 || tag == 0x00283004 || tag == 0x00283006;
}

void PutHex(std::wstring& out, std::uint32_t value, int digits) {
  static const char kHex[] = "0123456789ABCDEF";
  // Highest digit first: 0x28 with four digits gives "0028". Bits above the requested digits are
  // dropped.
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
    out.push_back(kHex[(value >> shift) & 0xF]);
}

void PutTagName(std::wstring& out, std::uint32_t tag) {
  out.push_back(L'(');
  PutHex(out, tag >> 16, 4);
  out.push_back(L',');
  PutHex(out, tag & 0xFFFF, 4);
  out.push_back(L')');
}

void PutDecimal(std::wstring& out, std::int64_t v) {
  out += std::to_wstring(v);
}

// The attribute request: "(gggg,eeee)|(gggg,eeee)..." for the top level, then for sequences
// "~(gggg,eeee)>(gggg,eeee);(gggg,eeee)..." naming the elements reported in their items.
class Request {
 public:
  explicit Request(const wchar_t* text) {
    if (!text || !*text) return;
    // Cleared by any non-empty text, even one in which no tag can be parsed; the top level then
    // reports just the image elements.
    all_ = false;
    const std::wstring_view request(text);
    std::size_t start = 0;
    bool first = true;
    // The bound is inclusive so that an empty last piece is still visited; after it start becomes
    // size() + 1 and the loop ends.
    while (start <= request.size()) {
      std::size_t cut = request.find(L'~', start);
      if (cut == std::wstring_view::npos) cut = request.size();
      const std::wstring_view piece = request.substr(start, cut - start);
      if (first) {
        AddTags(piece, L'|', general_);
      } else {
        const std::size_t arrow = piece.find(L'>');
        std::uint32_t tag;
        if (arrow != std::wstring_view::npos && ParseTag(piece.substr(0, arrow), &tag)) {
          // Indexing creates the entry even when the list turns out empty. ItemTags then returns
          // an empty list rather than null, and the items of that sequence report no elements. A
          // sequence named twice gets both lists.
          AddTags(piece.substr(arrow + 1), L';', items_[tag]);
        }
      }
      first = false;
      start = cut + 1;
    }
    // Wants and ReportElement use binary_search, which needs sorted lists. Duplicates do no harm.
    std::sort(general_.begin(), general_.end());
    for (auto& [tag, list] : items_) std::sort(list.begin(), list.end());
  }

  bool all() const { return all_; }
  bool Wants(std::uint32_t tag) const {
    return all_ || std::binary_search(general_.begin(), general_.end(), tag);
  }
  // The elements reported in the items of a sequence; null: all of them.
  const std::vector<std::uint32_t>* ItemTags(std::uint32_t sequence) const {
    // The pointer is kept in Frame::filter during the walk. It stays valid because the map does
    // not change after construction and ParseSource keeps the Request alive longer than the
    // Collector.
    const auto it = items_.find(sequence);
    return it == items_.end() ? nullptr : &it->second;
  }

 private:
  static bool ParseTag(std::wstring_view text, std::uint32_t* tag) {
    while (!text.empty() && text.front() == L' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == L' ') text.remove_suffix(1);
    // Exactly "(gggg,eeee)" once the outer spaces are gone. On failure *tag is left untouched, so
    // callers must check the result first.
    if (text.size() != 11 || text[0] != L'(' || text[5] != L',' || text[10] != L')') return false;
    std::uint32_t v = 0;
    // Positions of the eight hex digits, passing over the comma at 5: "(0028,0010)" gives
    // 0x00280010.
    for (std::size_t i : {1, 2, 3, 4, 6, 7, 8, 9}) {
      const wchar_t c = text[i];
      unsigned d;
      if (c >= L'0' && c <= L'9')
        d = static_cast<unsigned>(c - L'0');
      else if (c >= L'a' && c <= L'f')
        d = static_cast<unsigned>(c - L'a' + 10);
      else if (c >= L'A' && c <= L'F')
        d = static_cast<unsigned>(c - L'A' + 10);
      else
        return false;
      v = (v << 4) | d;
    }
    *tag = v;
    return true;
  }

  static void AddTags(std::wstring_view list, wchar_t separator, std::vector<std::uint32_t>& out) {
    std::size_t start = 0;
    while (start <= list.size()) {
      std::size_t cut = list.find(separator, start);
      if (cut == std::wstring_view::npos) cut = list.size();
      std::uint32_t tag;
      // A piece that is no tag is dropped without failing the rest of the request.
      if (ParseTag(list.substr(start, cut - start), &tag)) out.push_back(tag);
      start = cut + 1;
    }
  }

  bool all_ = true;
  std::vector<std::uint32_t> general_;
  std::map<std::uint32_t, std::vector<std::uint32_t>> items_;
};

// Where the value of one LUT element lies. The bytes themselves are not held, just their position
// and length.
struct LutPart {
  std::uint32_t tag;
  Vr vr;
  std::uint64_t offset;
  std::uint32_t length;
};

struct Overlay {
  Vr vr = 0;
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
};

// The descriptor and the data arrive as separate elements, so each has its own flag; ReportFacts
// needs both for all three colours.
struct PaletteColour {
  bool descriptor = false;
  bool data = false;
  std::int64_t entries = 0, first = 0, bits = 0;
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
};

// What the walk found out about the file.
struct FileFacts {
  bool pixels = false;  // top-level (7FE0,0010)
  bool encapsulated = false;
  bool pixelsOpen = false;  // inside its fragments
  Vr pixelVr = 0;
  std::uint64_t pixelOffset = 0;
  std::uint32_t pixelLength = 0;
  std::uint64_t pixelEnd = 0;  // encapsulated: its sequence delimitation item
  std::uint32_t offsetTableEntries = 0;
  std::uint32_t fragments = 0;
  std::uint64_t firstFragmentOffset = 0;
  std::uint32_t firstFragmentLength = 0;
  std::int64_t numberOfFrames = 0;
  std::map<std::uint32_t, Overlay> overlays;  // by group
  PaletteColour palette[3];
};

// One open sequence or item of the element being reported.
struct Frame {
  Frame(std::uint32_t t, bool i, const std::vector<std::uint32_t>* f)
      : tag(t), item(i), filter(f) {}
  std::uint32_t tag;
  bool item;
  const std::vector<std::uint32_t>* filter;  // sequences: what their items report (null: all)
  std::wstring body;
  std::uint32_t items = 0;  // sequences: items reported so far
  bool lut = false;         // a LUT sequence at the top level
  std::vector<std::vector<LutPart>> lutItems;
};

// Two stacks run side by side here: charsets_ follows the items of skipped sequences too, while
// frames_ holds just what is being reported. The request, name and context are borrowed and must
// outlive the object.
class Collector final : public Handler {
 public:
  Collector(ElementTextForm form, const Request& request, ElementCallback callback, void* context,
            const wchar_t* name)
      : form_(form), request_(request), callback_(callback), context_(context), name_(name) {
    // The entry for the top level, used until a character set element replaces it. Observe does
    // not pop it.
    charsets_.push_back(Charset::kLatin1);
  }

  bool OnEvent(const Event& e) override {
    // Must come before Report: a character set element has to take effect, and facts have to be
    // gathered, even where the request leaves the element out.
    Observe(e);
    return Report(e);
  }

  // Reports one element made here (the file-describing elements).
  bool ReportMade(std::uint32_t tag, const std::wstring& value) {
    // No selection is applied here, as these elements do not come from the data set.
    text_.clear();
    if (form_ == ElementTextForm::kNested) {
      PutHex(text_, tag, 8);
      text_.push_back(kValueMark);
      text_ += value;
      text_.push_back(kElementEnd);
    } else {
      PutTagName(text_, tag);
      text_.push_back(kNestOpen);
      text_ += value;
    }
    return Deliver(text_);
  }

  const FileFacts& facts() const { return facts_; }
  bool stopped() const { return stopped_; }
  std::int32_t stopCode() const { return stopCode_; }

 private:
  void Observe(const Event& e) {
    if (e.kind == EventKind::kItem) {
      // An item starts with the character set of the data set around it. A character set element
      // inside the item changes this copy alone, and the end of the item brings the outer one
      // back.
      charsets_.push_back(charsets_.back());
      return;
    }
    if (e.kind == EventKind::kItemEnd) {
      if (charsets_.size() > 1) charsets_.pop_back();
      return;
    }
    if (e.kind == EventKind::kElement && e.tag == kCharsetTag && e.valueRead) {
      charsets_.back() = CharsetOf(e.value, e.length);
    }
    // Facts describe the top-level image. Pixel data or palettes inside a sequence item must not
    // replace them.
    if (e.depth() != 0) return;
    switch (e.kind) {
      case EventKind::kElement:
        ObserveTopElement(e);
        break;
      case EventKind::kOffsetTable:
        if (facts_.pixelsOpen)
          facts_.offsetTableEntries = static_cast<std::uint32_t>(e.offsets.size());
        break;
      case EventKind::kFragment:
        if (facts_.pixelsOpen) {
          // Only the first fragment's place is kept; ReportFacts uses it for the single-frame
          // position and for the precision probe.
          if (facts_.fragments == 0) {
            facts_.firstFragmentOffset = e.valueOffset;
            facts_.firstFragmentLength = e.length;
          }
          ++facts_.fragments;
        }
        break;
      case EventKind::kSequenceEnd:
        if (e.encapsulated && facts_.pixelsOpen) {
          facts_.pixelsOpen = false;
          facts_.pixelEnd = e.offset;
        }
        break;
      default:
        break;
    }
  }

  void ObserveTopElement(const Event& e) {
    const std::uint32_t group = e.tag >> 16, element = e.tag & 0xFFFF;
    if (e.tag == kPixelDataTag) {
      // The first top-level pixel data element counts. A second one neither overwrites its
      // position nor reopens pixelsOpen.
      if (facts_.pixels) return;
      facts_.pixels = true;
      facts_.encapsulated = e.encapsulated;
      facts_.pixelsOpen = e.encapsulated;
      facts_.pixelVr = e.vr;
      facts_.pixelOffset = e.valueOffset;
      facts_.pixelLength = e.length;
    } else if (e.tag == kNumberOfFramesTag) {
      std::wstring text;
      AppendValue(text, e, Charset::kLatin1, Reserved::kControls);
      facts_.numberOfFrames = LeadingInteger(text);
    } else if (IsOverlayGroup(group) && element == 0x3000 && !e.sequence) {
      // Keyed by group, so each overlay plane has its own record; a repeated element replaces the
      // earlier position.
      Overlay& o = facts_.overlays[group];
      o.vr = e.vr;
      o.offset = e.valueOffset;
      o.length = e.length;
    } else if (e.tag >= 0x00281101 && e.tag <= 0x00281103 && e.valueRead && e.length >= 6) {
      PaletteColour& c = facts_.palette[e.tag - 0x00281101];
      const bool big = e.bigEndian;
      // Reads the i-th 16-bit word in the byte order of the event: bytes 00 01 are 256 in little
      // endian and 1 in big endian. The length test of at least 6 covers words 0 to 2.
      auto word = [&](int i) {
        const std::uint8_t* p = e.value + 2 * i;
        return static_cast<std::uint16_t>(big ? (p[0] << 8) | p[1] : p[0] | (p[1] << 8));
      };
      c.descriptor = true;
      c.entries = word(0);
      // With SS the first mapped value is signed: 0xFFF0 becomes -16 instead of 65520.
      c.first = e.vr == vr::SS ? static_cast<std::int16_t>(word(1)) : word(1);
      c.bits = word(2);
    } else if (e.tag >= 0x00281201 && e.tag <= 0x00281203 && !e.sequence) {
      PaletteColour& c = facts_.palette[e.tag - 0x00281201];
      c.data = true;
      c.offset = e.valueOffset;
      c.length = e.length;
    }
  }

  // Builds the element texts; returns false when the callback stopped the parse.
  bool Report(const Event& e) {
    // Fragments and offset tables matter to Observe alone and yield no element text.
    if (e.kind == EventKind::kOffsetTable || e.kind == EventKind::kFragment) return true;
    // This end must not reach CloseSequence, which would pop a frame belonging to some other
    // sequence.
    if (e.kind == EventKind::kSequenceEnd && e.encapsulated) return true;
    if (skipping_) {
      // Sequences nested in the skipped one end at a greater depth, so their ends do not finish
      // the skipping.
      if (e.kind == EventKind::kSequenceEnd && e.depth() == skipDepth_) skipping_ = false;
      return true;
    }
    switch (e.kind) {
      case EventKind::kElement:
        return ReportElement(e);
      // Separates item texts in the flat form: bodies A and B become "A@B". Nothing is written
      // while the sequence body is still empty, so leading empty items leave no mark.
      case EventKind::kItem:
        if (form_ == ElementTextForm::kFlat && !frames_.back().body.empty())
          frames_.back().body.push_back(L'@');
        frames_.emplace_back(e.tag, true, nullptr);
        // The sequence is looked up again by index because emplace_back may have moved the frames.
        // The empty list added here gives an item without LUT elements its number in LutText as
        // well.
        if (frames_[frames_.size() - 2].lut) frames_[frames_.size() - 2].lutItems.emplace_back();
        return true;
      case EventKind::kItemEnd: {
        // Moved out before the pop destroys the frame; the sequence below it is then the top of
        // the stack.
        Frame item = std::move(frames_.back());
        frames_.pop_back();
        Frame& sequence = frames_.back();
        const std::uint32_t number = ++sequence.items;
        if (form_ == ElementTextForm::kNested) {
          PutHex(sequence.body, kItemTagBase + number, 8);
          sequence.body.push_back(kValueMark);
          sequence.body.push_back(kNestOpen);
          sequence.body += item.body;
          sequence.body.push_back(kNestClose);
          sequence.body.push_back(kElementEnd);
        } else {
          sequence.body += item.body;
        }
        return true;
      }
      case EventKind::kSequenceEnd:
        return CloseSequence();
      default:
        return true;
    }
  }

  // At the top level the request and the image elements decide. Inside items only the filter of
  // the enclosing sequence does, so a tag from the general list gains nothing there. Returns false
  // just when the callback stops the parse.
  bool ReportElement(const Event& e) {
    const bool top = frames_.empty();
    if (top) {
      if (IsDescribingTag(e.tag) || !(request_.Wants(e.tag) || IsImageTag(e.tag))) return Skip(e);
    } else {
      // The top of the stack is the open item; the sequence that owns it lies directly below.
      Frame& sequence = frames_[frames_.size() - 2];
      // Noted before the filter is applied, so the LUT text stays complete even if the request
      // leaves these elements out of the items.
      if (sequence.lut && frames_.size() == 2 && IsLutItemElement(e.tag) && !e.sequence) {
        sequence.lutItems.back().push_back(LutPart{e.tag, e.vr, e.valueOffset, e.length});
      }
      if (sequence.filter &&
          !std::binary_search(sequence.filter->begin(), sequence.filter->end(), e.tag)) {
        return Skip(e);
      }
    }
    if (e.sequence) {
      if (form_ == ElementTextForm::kFlat && !top) return Skip(e);  // items hold one level
      // The sequence is not delivered yet. Its frame collects the items until CloseSequence, and
      // its filter is looked up by its own tag, whatever the nesting level.
      Frame f(e.tag, false, request_.ItemTags(e.tag));
      f.lut = top && (e.tag == kModalityLutTag || e.tag == kVoiLutTag);
      frames_.push_back(std::move(f));
      return true;
    }
    if (top) {
      text_.clear();
      if (form_ == ElementTextForm::kNested) {
        PutHex(text_, e.tag, 8);
        text_.push_back(kValueMark);
        AppendValue(text_, e, charsets_.back(), Reserved::kControls);
        text_.push_back(kElementEnd);
      } else {
        PutTagName(text_, e.tag);
        text_.push_back(kNestOpen);
        // Remembers where the value starts; if AppendValue adds nothing, the tag already written
        // is abandoned, since text_ is cleared before its next use.
        const std::size_t mark = text_.size();
        AppendValue(text_, e, charsets_.back(), Reserved::kControls);
        if (text_.size() == mark) return true;  // an empty value is not reported in this form
      }
      return Deliver(text_);
    }
    std::wstring& body = frames_.back().body;
    if (form_ == ElementTextForm::kNested) {
      PutHex(body, e.tag, 8);
      body.push_back(kValueMark);
      AppendValue(body, e, charsets_.back(), Reserved::kControls);
      body.push_back(kElementEnd);
    } else {
      // Elements of an item are joined by a backslash: "(0008,0100,T1)\(0008,0102,DCM)".
      if (!body.empty()) body.push_back(L'\\');
      body.push_back(L'(');
      PutHex(body, e.tag >> 16, 4);
      body.push_back(L',');
      PutHex(body, e.tag & 0xFFFF, 4);
      body.push_back(L',');
      AppendValue(body, e, charsets_.back(), Reserved::kItemElements);
      body.push_back(L')');
    }
    return true;
  }

  // Leaves an element out without stopping the walk. For a sequence this also drops the events
  // inside it, up to the end at the same depth; Observe still sees them.
  bool Skip(const Event& e) {
    if (e.sequence) {
      skipping_ = true;
      skipDepth_ = e.depth();
    }
    return true;
  }

  bool CloseSequence() {
    Frame sequence = std::move(frames_.back());
    frames_.pop_back();
    std::wstring value;
    if (sequence.lut) value = LutText(sequence.lutItems);
    // Chosen after the pop: an outermost sequence is written to text_, a nested one is appended to
    // the body of the item that holds it. Only text_ may be cleared, as that body already holds
    // earlier elements.
    std::wstring& out = frames_.empty() ? text_ : frames_.back().body;
    if (frames_.empty()) out.clear();
    if (form_ == ElementTextForm::kNested) {
      PutHex(out, sequence.tag, 8);
      out.push_back(kValueMark);
      // Empty unless this is a top-level LUT sequence, which carries the LUT text and then its
      // items as well.
      out += value;
      out.push_back(kNestOpen);
      out += sequence.body;
      out.push_back(kNestClose);
      out.push_back(kElementEnd);
    } else {
      // In the flat form the LUT text takes the place of the items. A sequence left without any
      // text is not reported.
      if (!sequence.lut) value = std::move(sequence.body);
      if (value.empty()) return true;
      PutTagName(out, sequence.tag);
      out.push_back(kNestOpen);
      out += value;
    }
    // A nested sequence goes out with the outermost one, in a single callback.
    return frames_.empty() ? Deliver(text_) : true;
  }

  // A LUT sequence's value: its items joined by "@", each the item's number and then, for
  // each of its LUT elements, "\" "(gggg,eeee);VR;value offset;value length".
  static std::wstring LutText(const std::vector<std::vector<LutPart>>& items) {
    std::wstring text;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) text.push_back(L'@');
      PutDecimal(text, static_cast<std::int64_t>(i + 1));
      for (const LutPart& part : items[i]) {
        text.push_back(L'\\');
        PutTagName(text, part.tag);
        text.push_back(L';');
        char name[3];
        for (char c : VrName(part.vr, name)) text.push_back(static_cast<wchar_t>(c));
        text.push_back(L';');
        PutDecimal(text, static_cast<std::int64_t>(part.offset));
        text.push_back(L';');
        PutDecimal(text, part.length);
      }
    }
    return text;
  }

  bool Deliver(const std::wstring& text) {
    // The callback gets a pointer into a buffer that is reused for later elements, so the text
    // holds just for the duration of the call.
    const std::int32_t rc = callback_(name_, text.c_str(), context_);
    if (rc == 0) return true;
    stopped_ = true;
    stopCode_ = rc;
    return false;
  }

  ElementTextForm form_;
  const Request& request_;
  ElementCallback callback_;
  void* context_;
  const wchar_t* name_;
  // One entry for the top level plus one for each open item; the last is in force.
  std::vector<Charset> charsets_;
  // Alternates sequence, item, sequence, item from the bottom up. Empty means the top level.
  std::vector<Frame> frames_;
  std::wstring text_;
  bool skipping_ = false;
  // Meaningful only while skipping_ is set.
  std::size_t skipDepth_ = 0;
  bool stopped_ = false;
  std::int32_t stopCode_ = 0;
  FileFacts facts_;
};

// The sample precision a JPEG, JPEG-LS or JPEG 2000 codestream declares; 0 when the bytes
// are none of those or do not say.
int CodedPrecision(const std::uint8_t* p, std::size_t n) {
  // JPEG and JPEG-LS: steps from marker to marker until a frame header turns up.
  if (n >= 4 && p[0] == 0xFF && p[1] == 0xD8) {
    std::size_t i = 2;
    while (i + 1 < n) {
      if (p[i] != 0xFF) return 0;
      while (i < n && p[i] == 0xFF) ++i;  // fill bytes
      if (i >= n) return 0;
      const std::uint8_t marker = p[i++];
      // TEM, the restart markers and SOI stand alone, with no length field to read.
      if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;
      if (marker == 0xD9 || marker == 0xDA) return 0;  // no frame header before the scan
      if (i + 2 > n) return 0;
      const std::size_t length = (std::size_t{p[i]} << 8) | p[i + 1];
      // C0 to CF are frame headers except C4 (Huffman tables), C8 (reserved) and CC (arithmetic
      // conditioning); F7 is the JPEG-LS frame header.
      const bool frame = (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                          marker != 0xCC) ||
                         marker == 0xF7;
      // The precision byte follows the two length bytes. In FF D8 FF C0 00 11 08, i is 4 after the
      // marker, the length is 17 and p[6] gives 8.
      if (frame) return i + 2 < n && length >= 3 ? p[i + 2] : 0;
      // The length counts its own two bytes, so a smaller one is malformed and could not lead to
      // the next marker.
      if (length < 2) return 0;
      i += length;
    }
    return 0;
  }
  // JPEG 2000: SOC directly followed by SIZ. The component count sits at bytes 40 and 41, hence
  // the minimum of 42.
  if (n >= 42 && p[0] == 0xFF && p[1] == 0x4F && p[2] == 0xFF && p[3] == 0x51) {
    const std::size_t components = (std::size_t{p[40]} << 8) | p[41];
    int precision = 0;
    for (std::size_t c = 0; c < components && 42 + 3 * c < n; ++c) {
      // Each component takes three bytes. The first holds the precision minus one, with the sign
      // flag in the top bit: 0x0B means 12 bits and 0x8F means 16. The largest component wins.
      precision = std::max(precision, (p[42 + 3 * c] & 0x7F) + 1);
    }
    return precision;
  }
  return 0;
}

std::wstring Widen(const std::string& text) {
  // Copies char by char without decoding, which suits ASCII text.
  return std::wstring(text.begin(), text.end());
}

// Reports the elements that describe the file; false when the callback stopped.
bool ReportFacts(Collector& c, const ParseInfo& info, ByteSource& source) {
  const FileFacts& f = c.facts();
  const std::uint64_t size = source.Size();
  auto number = [](std::int64_t v) { return std::to_wstring(v); };
  auto u64 = [](std::uint64_t v) { return std::to_wstring(v); };

  std::int64_t frames = 0, fragments = 0;
  // Without pixel data the reported offset is the size of the source and the length is 0.
  std::uint64_t pixelOffset = size, pixelLength = 0, frameOffset = 0, frameLength = 0;
  if (f.pixels) {
    pixelOffset = f.pixelOffset;
    if (f.encapsulated) {
      // Runs up to the sequence delimitation item, so it includes item headers and not just the
      // coded bytes.
      pixelLength = f.pixelEnd - f.pixelOffset;
      fragments = f.fragments;
      // The offset table outranks the Number of Frames element, which is used when the table is
      // empty and counts as 1 when missing or not positive.
      if (f.fragments == 0)
        frames = 0;
      else if (f.offsetTableEntries > 0)
        frames = f.offsetTableEntries;
      else
        frames = f.numberOfFrames > 0 ? f.numberOfFrames : 1;
      // A frame position is given only when one fragment holds the whole frame. Three fragments
      // with an empty table and no frame count give one frame without a position.
      if (frames == 1 && f.fragments == 1) {
        frameOffset = f.firstFragmentOffset;
        frameLength = f.firstFragmentLength;
      }
    } else {
      pixelLength = f.pixelLength;
      frames = f.numberOfFrames > 0 ? f.numberOfFrames : 1;
      if (frames == 1) {
        frameOffset = f.pixelOffset;
        frameLength = f.pixelLength;
      }
    }
  }
  const bool big = info.syntax == Syntax::kExplicitBig;
  if (!c.ReportMade(0x31130016, u64(size))) return false;
  if (!c.ReportMade(0x33330005, u64(pixelOffset))) return false;
  if (!c.ReportMade(0x33330006, u64(pixelLength))) return false;
  if (!c.ReportMade(0x33330007, big ? L"1" : L"0")) return false;
  if (!c.ReportMade(0x33330008, number(frames))) return false;
  if (!c.ReportMade(0x33330009, number(fragments))) return false;
  if (frameLength > 0) {
    if (!c.ReportMade(0x3333000A, u64(frameOffset))) return false;
    if (!c.ReportMade(0x3333000B, u64(frameLength))) return false;
  }
  const PaletteColour* p = f.palette;
  // The palette is reported as a whole or not at all. A red table of 256 entries starting at 0
  // with 16 bits, stored at 2048 in 512 bytes, reads "0;256;0;16;2048;512".
  if (p[0].descriptor && p[0].data && p[1].descriptor && p[1].data && p[2].descriptor &&
      p[2].data) {
    // colour;entries;first mapped;bits;data offset;data length, red\green\blue
    std::wstring text;
    for (int i = 0; i < 3; ++i) {
      if (i > 0) text.push_back(L'\\');
      text += number(i) + L';' + number(p[i].entries) + L';' + number(p[i].first) + L';' +
              number(p[i].bits) + L';' + u64(p[i].offset) + L';' + number(p[i].length);
    }
    if (!c.ReportMade(0x3333001C, text)) return false;
  }
  // A deflated data set is stored compressed, so its fragments cannot be read from the source at
  // their offsets.
  if (f.pixels && f.encapsulated && f.fragments > 0 &&
      info.syntax != Syntax::kDeflatedExplicitLittle) {
    std::vector<std::uint8_t> probe(std::min<std::size_t>(f.firstFragmentLength, kPrecisionProbe));
    const std::size_t got = source.ReadAt(f.firstFragmentOffset, probe.data(), probe.size());
    // Only the bytes really read are examined, so a short read is no problem.
    const int precision = CodedPrecision(probe.data(), got);
    if (precision > 0 && !c.ReportMade(0x60010102, number(precision))) return false;
  }
  for (const auto& [group, o] : f.overlays) {
    char name[3];
    // Builds the tag within the overlay's own group: 6002 gives (6002,3001) to (6002,3003). The
    // map yields the groups in ascending order.
    const std::uint32_t base = group << 16;
    if (!c.ReportMade(base | 0x3001, u64(o.offset))) return false;
    if (!c.ReportMade(base | 0x3002, number(o.length))) return false;
    if (!c.ReportMade(base | 0x3003, Widen(std::string(VrName(o.vr, name))))) return false;
  }
  return true;
}

struct Failure {
  HRESULT code;
  std::wstring message;
};

// Common exit for failures once the arguments are checked. The message lives as long as f, so
// onError must copy what it wants to keep.
HRESULT Fail(const Failure& f, void* context, ErrorCallback onError, std::int32_t* errorCode) {
  *errorCode = f.code;
  if (onError) onError(f.code, f.message.c_str(), context);
  return f.code;
}

// Splits at "," and ";" into non-empty pieces.


}  // namespace

HRESULT CObjectParser::Parse(const wchar_t* path, const wchar_t* request, ElementCallback onElement,
                             std::int32_t* objectCount, void* context, ErrorCallback onError,
                             std::int32_t* errorCode) const {
  // Returns without calling onError, since errorCode itself may be the null pointer. Request,
  // context and onError may be null.
  if (!path || !onElement || !objectCount || !errorCode) return E_POINTER;
  *objectCount = 0;
  *errorCode = 0;
  tsl::SObjectPath named;
  if (!tsl::SplitObjectPath(path, &named))
    return Fail({E_INVALIDARG, L"The path names no file"}, context, onError, errorCode);

  HRESULT status = S_OK;
  std::unique_ptr<FileSource> file;
  try {
    // Translated share paths are Windows-style ("<folder>\\<relative path>").
    file = FileSource::Open(plat::NativePath(named.name), &status);
  } catch (const std::bad_alloc&) {
    status = E_OUTOFMEMORY;
  }
  if (!file) {
    return Fail({status, L"Cannot open the file \"" + named.name + L"\""}, context, onError,
                errorCode);
  }
  if (named.hasRange) {
    // Subtracting avoids the overflow that offset + length could cause, and the first test keeps
    // the subtraction from wrapping. With size 1000, offset 900 and length 200, 200 exceeds 100
    // and the range is refused.
    if (named.offset > file->Size() || named.length > file->Size() - named.offset) {
      return Fail({E_INVALIDARG, L"The byte range of \"" + std::wstring(path) +
                                     L"\" does not lie within the file"},
                  context, onError, errorCode);
    }
    WindowSource window(*file, named.offset, named.length);
    // The element callback receives the full path text, range included, as its name.
    return ParseSource(window, path, request, onElement, objectCount, context, onError, errorCode);
  }
  return ParseSource(*file, path, request, onElement, objectCount, context, onError, errorCode);
}

HRESULT CObjectParser::ParseSource(ByteSource& source, const wchar_t* name, const wchar_t* request,
                                   ElementCallback onElement, std::int32_t* objectCount,
                                   void* context, ErrorCallback onError,
                                   std::int32_t* errorCode) const {
  // Checked again because callers can enter here directly, without Parse.
  if (!name || !onElement || !objectCount || !errorCode) return E_POINTER;
  *objectCount = 0;
  *errorCode = 0;
  try {
    const Request wanted(request);
    Collector collector(form_, wanted, onElement, context, name);
    ParseInfo info;
    const HRESULT hr = ParseDicom(source, collector, ParseOptions{}, &info);
    // A stop by the callback is tested before hr, so it ends as E_ABORT whatever ParseDicom
    // returned. ReportFacts runs only after an unstopped, successful walk, and returns false if
    // the callback stops it too.
    if (collector.stopped() || (SUCCEEDED(hr) && !ReportFacts(collector, info, source))) {
      return Fail({E_ABORT, L"The element callback stopped the parse of \"" + std::wstring(name) +
                                L"\" with " + std::to_wstring(collector.stopCode())},
                  context, onError, errorCode);
    }
    // Elements delivered before the error stay delivered; the caller learns of the failure from
    // the result and from onError.
    if (FAILED(hr)) {
      return Fail({hr, L"Cannot parse \"" + std::wstring(name) + L"\": " + Widen(info.message) +
                           L" (offset " + std::to_wstring(info.errorOffset) + L")"},
                  context, onError, errorCode);
    }
  } catch (const std::bad_alloc&) {
    return Fail({E_OUTOFMEMORY, L"Out of memory"}, context, onError, errorCode);
  }
  *objectCount = 1;
  return S_OK;
}

}  // namespace dicomparser
