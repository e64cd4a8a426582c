/*
 * Converts DICOM bytes to UTF-16 and back, either whole through a code page or piecewise under ISO
 * 2022. There, decode() cuts the bytes into escape sequences, which Designate turns into current
 * sets, and runs of one byte kind, which DecodeRun converts; encode() picks a set for each stretch
 * of characters and writes an escape sequence when that set is not yet current. Both directions
 * share initial_, current_ and tag_, which outlive a call, so callers have to reset or return to
 * the initial sets between values. Character sets are held as plain pointers and are not freed
 * here.
 */
#include "viewer/core/dicom_transcoder.h"

#include <algorithm>

#include "platform/base/charset.h"
#include "viewer/core/coded_charset.h"
#include "viewer/core/transcoder_error.h"

namespace {

constexpr char kEsc = 0x1B;
constexpr char16_t kTagHigh = 0xDB40;
constexpr char16_t kTagLow = 0xDC00;       // tag character c is kTagHigh, kTagLow + c
constexpr char16_t kLanguageTag = 0xDC01;  // U+E0001 LANGUAGE TAG
constexpr char16_t kCancelTag = 0xDC7F;    // U+E007F CANCEL TAG

bool IsSpaceOrDel(char16_t u) {
  return u == 0x20 || u == 0x7F;
}
bool IsHighSurrogate(char16_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLowSurrogate(char16_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

// These values index kSlots in decode(), so the order of both has to stay in step.
enum ERun { kGl, kGr, kC0, kC1 };

ERun RunKind(std::uint8_t b) {
  if (b >= 0xA0) return kGr;
  if (b >= 0x80) return kC1;
  if (b >= 0x20) return kGl;
  return kC0;
}

bool IsSpaceByte(std::uint8_t b) {
  return b == 0x20 || b == 0x7F;
}

// Entries may be null, since a slot can be without an initial set.
const Coded_Character_Set* const* Find(const Coded_Character_Set* const* sets, int count,
                                       const std::string& sequence) {
  for (int i = 0; i < count; ++i) {
    const Coded_Character_Set* s = sets[i];
    if (s && (s->g0_sequence() == sequence || s->g1_sequence() == sequence)) return &sets[i];
  }
  return nullptr;
}

}  // namespace

// --- code pages ---

std::u16string Windows_CP_Transcoder::decode(const std::string& bytes) {
  // Empty input is answered first, because an empty result further down is taken as a failed
  // conversion.
  if (bytes.empty()) return std::u16string();
  std::u16string text = plat::CodePageToUtf16(code_page_, bytes);
  if (text.empty()) throw CP_UNSUPPORTED;
  return text;
}

std::string Windows_CP_Transcoder::encode(const std::u16string& text) {
  if (text.empty()) return std::string();
  std::string bytes = plat::Utf16ToCodePage(code_page_, text);
  if (bytes.empty()) throw CP_UNSUPPORTED;
  return bytes;
}

std::unique_ptr<Transcoder_base> Windows_CP_Transcoder::clone() const {
  return std::make_unique<Windows_CP_Transcoder>(*this);
}

// --- ISO 2022 ---

ISO2022_Transcoder::ISO2022_Transcoder() = default;

// The copy starts with the same designations and language tag, and points to the same character
// sets.
std::unique_ptr<Transcoder_base> ISO2022_Transcoder::clone() const {
  return std::make_unique<ISO2022_Transcoder>(*this);
}

// An override may supply a set instead. encode() uses it without adding it to the lists and throws
// UNKNOWN_UNICODE if it is null.
const Coded_Character_Set* ISO2022_Transcoder::unknown_character(char16_t, const std::u16string&) {
  throw UNKNOWN_UNICODE;
}

const Coded_Character_Set* ISO2022_Transcoder::unknown_escape(const std::string&) {
  throw UNKNOWN_ESC;
}

void ISO2022_Transcoder::add_character_set(const Coded_Character_Set* set) {
  if (!set) return;
  auto& list = set->kind() == Coded_Character_Set::CONTROL_SET ? control_ : graphic_;
  for (auto& existing : list) {
    if (existing->name() == set->name()) {
      // Replacing in place keeps the set's rank, which matters because Designate and ChooseSet
      // search the lists from the back.
      existing = set;
      return;
    }
  }
  list.push_back(set);
}

const Coded_Character_Set* ISO2022_Transcoder::find_available(const std::string& name) const {
  for (const auto* list : {&graphic_, &control_}) {
    for (const Coded_Character_Set* s : *list) {
      if (s->name() == name) return s;
    }
  }
  return nullptr;
}

// Writes no escape sequences, unlike the return_ methods, so it belongs where reader and writer
// both start afresh.
void ISO2022_Transcoder::reset() {
  for (int i = 0; i < 4; ++i) current_[i] = initial_[i];
  tag_.clear();
}

// Compares sequences rather than pointers, so a set with the same sequence is not designated
// again. With initial G0 "(B" and current G0 "$B" it appends ESC ( B. `boundary` matters only when
// the second slot has no initial set; otherwise that slot returns to its initial set either way.
void ISO2022_Transcoder::ReturnPair(ESlot first, ESlot second, bool required, bool boundary,
                                    std::string& out) {
  const Coded_Character_Set* initialFirst = initial_[first];
  if (!initialFirst) {
    if (required) throw NO_PRIMARY_G0;
  } else if (!current_[first] || current_[first]->g0_sequence() != initialFirst->g0_sequence()) {
    // A set without a sequence becomes current silently, as there is nothing to write.
    if (!initialFirst->g0_sequence().empty()) {
      out.push_back(kEsc);
      out += initialFirst->g0_sequence();
    }
    current_[first] = initialFirst;
  }
  const Coded_Character_Set* initialSecond = initial_[second];
  if (!initialSecond) {
    // Without an initial set the slot's initial state is "nothing designated": at a value or
    // line boundary the designation is dropped (no bytes), so that the next use designates
    // the set again, as readers expect after a delimiter or line end.
    if (boundary) current_[second] = nullptr;
  } else if (!current_[second] || current_[second]->g1_sequence() != initialSecond->g1_sequence()) {
    if (!initialSecond->g1_sequence().empty()) {
      out.push_back(kEsc);
      out += initialSecond->g1_sequence();
    }
    current_[second] = initialSecond;
  }
}

void ISO2022_Transcoder::return_graphic_to_initial(std::string& out) {
  ReturnPair(G0, G1, true, true, out);
}

void ISO2022_Transcoder::return_control_to_initial(std::string& out) {
  ReturnPair(C0, C1, false, true, out);
}

// Looks the sequence up in the initial sets, then in the graphic and control lists, latest
// addition first, and asks unknown_escape last. A sequence already in force changes nothing.
void ISO2022_Transcoder::Designate(const std::string& sequence) {
  if ((current_[G0] && current_[G0]->g0_sequence() == sequence) ||
      (current_[G1] && current_[G1]->g1_sequence() == sequence) ||
      (current_[C0] && current_[C0]->g0_sequence() == sequence) ||
      (current_[C1] && current_[C1]->g1_sequence() == sequence)) {
    return;
  }
  const Coded_Character_Set* set = nullptr;
  if (auto found = Find(initial_, 4, sequence)) set = *found;
  for (auto it = graphic_.rbegin(); !set && it != graphic_.rend(); ++it) {
    if ((*it)->g0_sequence() == sequence || (*it)->g1_sequence() == sequence) set = *it;
  }
  for (auto it = control_.rbegin(); !set && it != control_.rend(); ++it) {
    if ((*it)->g0_sequence() == sequence || (*it)->g1_sequence() == sequence) set = *it;
  }
  if (!set) set = unknown_escape(sequence);
  if (!set) throw UNKNOWN_ESC;
  // The matching sequence decides the slot: a set's G0 sequence puts it in G0 or C0, anything else
  // in G1 or C1.
  const bool asG0 = set->g0_sequence() == sequence;
  const bool control = set->kind() == Coded_Character_Set::CONTROL_SET;
  current_[control ? (asG0 ? C0 : C1) : (asG0 ? G0 : G1)] = set;
}

void ISO2022_Transcoder::DecodeRun(ESlot slot, const std::string& bytes, std::size_t begin,
                                   std::size_t end, std::u16string& out) {
  // A slot with nothing designated falls back to its initial set; with neither, the run cannot be
  // decoded.
  const Coded_Character_Set* set = current_[slot] ? current_[slot] : initial_[slot];
  if (!set) throw NULL_CHARSET;
  const auto& tags = set->language_tags();
  // When the set has language tags and the current one is not among them, the set's first tag goes
  // into the text, so that encode() can prefer the same set for shared characters. Tag "ja" is
  // written as DB40 DC01, DB40 DC6A, DB40 DC61.
  if (!tags.empty() && std::find(tags.begin(), tags.end(), tag_) == tags.end()) {
    tag_ = set->first_language_tag();
    out.push_back(kTagHigh);
    out.push_back(kLanguageTag);
    for (char16_t c : tag_) {
      out.push_back(kTagHigh);
      out.push_back(static_cast<char16_t>(kTagLow + (c & 0x7F)));
    }
  }
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::size_t size = static_cast<std::size_t>(set->code_size());
  std::size_t i = begin;
  while (i < end) {
    // Space and DEL take one byte even in a two-byte set, so they are copied before the character
    // size is applied.
    if (IsSpaceByte(data[i])) {
      out.push_back(data[i]);
      ++i;
      continue;
    }
    // An incomplete last character becomes U+FFFD: three bytes in a two-byte set give one
    // character and one U+FFFD.
    if (end - i < size) {
      out.push_back(0xFFFD);
      break;
    }
    out.push_back(set->decode(data + i));
    i += size;
  }
}

std::u16string ISO2022_Transcoder::decode(const std::string& bytes) {
  std::u16string out;
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    if (data[i] == kEsc) {
      std::size_t j = i + 1;
      int intermediates = 0;
      // Accepts at most two intermediate bytes before the final byte. For ESC $ ) C at i = 0, j
      // stops at 3, Designate gets "$)C" and decoding goes on at 4.
      while (j < n && intermediates < 2 && data[j] >= 0x20 && data[j] <= 0x2D) {
        ++j;
        ++intermediates;
      }
      if (j >= n) break;  // cut off by the end: dropped
      if (data[j] < 0x30 || data[j] > 0x7E) throw ILLEGAL_ESC;
      Designate(bytes.substr(i + 1, j - i));
      i = j + 1;
      continue;
    }
    // Leading spaces and DEL take the kind of what follows them (G0 before an escape sequence
    // or the end); spaces and DEL inside a run belong to it.
    std::size_t j = i;
    while (j < n && IsSpaceByte(data[j])) ++j;
    // For the bytes 20 C1 41 the space joins C1 in a G1 run, and 41 starts a G0 run. A run holds
    // at least one byte, because data[i] is not ESC here, so the loop moves on.
    const ERun kind = j < n && data[j] != kEsc ? RunKind(data[j]) : kGl;
    while (j < n && data[j] != kEsc && (IsSpaceByte(data[j]) || RunKind(data[j]) == kind)) ++j;
    static const ESlot kSlots[] = {G0, G1, C0, C1};
    DecodeRun(kSlots[kind], bytes, i, j, out);
    i = j;
  }
  return out;
}

// One character may be in several sets, so the first pass accepts only sets that match the current
// language tag and the second drops that condition. Within a pass the initial sets come first,
// then the lists from the back.
const Coded_Character_Set* ISO2022_Transcoder::ChooseSet(char16_t unit) {
  std::vector<const Coded_Character_Set*> candidates(initial_, initial_ + 4);
  candidates.insert(candidates.end(), graphic_.rbegin(), graphic_.rend());
  candidates.insert(candidates.end(), control_.rbegin(), control_.rend());
  for (const Coded_Character_Set* s : candidates) {
    if (s && s->holds(unit, tag_) && s->has_language_tag(tag_)) return s;
  }
  for (const Coded_Character_Set* s : candidates) {
    if (s && s->holds(unit, tag_)) return s;
  }
  return unknown_character(unit, tag_);
}

std::string ISO2022_Transcoder::encode(const std::u16string& input) {
  std::string out;
  if (input.empty()) return out;
  std::u16string text;
  // If composing fails, the input is encoded as it stands.
  if (!plat::ComposeUtf16(input, text)) text = input;

  // A language tag is gathered here and takes effect at the next character that is not a
  // surrogate; CANCEL TAG clears the current tag at once.
  bool collecting = false;
  std::u16string collected;
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const char16_t u = text[i];
    if (IsHighSurrogate(u)) {
      // Only tag characters are accepted among surrogate pairs; a character with another high
      // surrogate throws.
      if (u != kTagHigh) throw UNSUPPORTED_SURROGATE_H;
      if (i + 1 >= n || !IsLowSurrogate(text[i + 1])) throw ILLEGAL_SURROGATE_L;
      const char16_t low = text[i + 1];
      if (low == kLanguageTag) {
        collecting = true;
        collected.clear();
      } else if (low >= kTagLow + 0x20 && low <= kTagLow + 0x7E) {
        // Tag characters without a LANGUAGE TAG before them are skipped.
        if (collecting) collected.push_back(static_cast<char16_t>(low - kTagLow));
      } else if (low == kCancelTag) {
        tag_.clear();
        collecting = false;
        collected.clear();
      } else {
        throw UNSUPPORTED_SURROGATE_L;
      }
      i += 2;
      continue;
    }
    if (IsLowSurrogate(u)) throw ILLEGAL_SURROGATE_H;
    if (collecting) {
      // Folding to lower case makes "JA" and "ja" the same tag, as DecodeRun compares tags
      // exactly.
      for (char16_t& c : collected) {
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
      }
      tag_ = collected;
      collecting = false;
      collected.clear();
    }

    const bool space = IsSpaceOrDel(u);
    if (space) ReturnPair(G0, G1, true, false, out);  // a space keeps the G1 designation

    const Coded_Character_Set* set = nullptr;
    int slot = -1;
    // A set already designated is used before a new one is chosen, which saves an escape sequence.
    // A space takes the first occupied slot, which is G0 after the ReturnPair above.
    for (int s = G0; s <= C1; ++s) {
      if (current_[s] && (space || current_[s]->holds(u, tag_))) {
        set = current_[s];
        slot = s;
        break;
      }
    }
    if (!set) {
      set = ChooseSet(u);
      if (!set) throw UNKNOWN_UNICODE;
      const bool control = set->kind() == Coded_Character_Set::CONTROL_SET;
      const ESlot first = control ? C0 : G0;
      const ESlot second = control ? C1 : G1;
      // A set with only one sequence goes to the slot of that sequence. One with both goes to the
      // second slot only when the first is taken and the second is free, so that a set already in
      // G0 can stay there beside it.
      if (set->g0_sequence().empty()) {
        slot = second;
      } else if (set->g1_sequence().empty() || !current_[first] || current_[second]) {
        slot = first;
      } else {
        slot = second;
      }
      const std::string& sequence = slot == first ? set->g0_sequence() : set->g1_sequence();
      if (!sequence.empty()) {
        out.push_back(kEsc);
        out += sequence;
      }
      current_[slot] = set;
    }
    // The graphic sets are restored before the control character is written, so the next line
    // starts from the initial state.
    if (set->kind() == Coded_Character_Set::CONTROL_SET)
      return_graphic_to_initial(out);  // line end

    // G1 and C1 codes are sent with the top bit set: code 30 21 goes out as B0 A1.
    const bool high = slot == G1 || slot == C1;
    const std::size_t size = static_cast<std::size_t>(set->code_size());
    const bool startsWithSpace = space;
    // Writes characters with the chosen set for as long as it holds them, at least one per pass. A
    // surrogate ends the stretch so that the outer loop can handle tags.
    for (;;) {
      const char16_t c = text[i];
      if (IsSpaceOrDel(c)) {
        out.push_back(static_cast<char>(c));
      } else {
        std::uint8_t code[2] = {0, 0};
        if (!set->encode(c, tag_, code)) throw UNKNOWN_UNICODE;
        for (std::size_t k = 0; k < size; ++k) {
          out.push_back(static_cast<char>(high ? code[k] | 0x80 : code[k]));
        }
      }
      ++i;
      if (i >= n) break;
      const char16_t next = text[i];
      if (IsHighSurrogate(next) || IsLowSurrogate(next)) break;
      if (IsSpaceOrDel(next)) {
        // A stretch that began with another character stops at a space, because the outer loop has
        // to return G0 to its initial set before writing it. A stretch that began with a space has
        // already done so and may take more.
        if (!startsWithSpace) break;
      } else if (!set->holds(next, tag_)) {
        break;
      }
    }
  }
  return out;
}
