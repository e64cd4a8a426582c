/*
 * Chooses a transcoder from the Specific Character Set text, converts values with it, and finds
 * value boundaries in encoded bytes. SetCharacterSet fixes mode_ and transcoder_ together; in ISO
 * 2022 mode the first value fills the initial G0 and G1 sets, and the sets of the recognised
 * values become available for escape sequences. With an empty first value, Decode and Encode need
 * different initial sets and switch between them on demand. CDicomValueSplitter uses no
 * transcoder: Init gives it the mode and the initial escapes, and it then scans the raw bytes only
 * as far as a request needs.
 */
#include "viewer/core/dicom_charset.h"

#include "viewer/core/coded_charset.h"
#include "viewer/core/dicom_transcoder.h"
#include "viewer/core/transcoder_error.h"

namespace {

constexpr std::uint32_t kCodePageGb18030 = 54936;
constexpr std::uint32_t kCodePageUtf8 = 65001;

// `ending` is matched against the end of a value, so one row serves both spellings of a term:
// "ISO_IR 100" and "ISO 2022 IR 100" both end in "IR 100".
struct SDefinedTerm {
  const char* ending;
  const char* g0;  // registry names, null for none
  const char* g1;
  bool may_be_first;
};

const SDefinedTerm kDefinedTerms[] = {
    {"IR 6", "ISO_IR_6", nullptr, true},
    {"IR 100", "ISO_IR_6", "ISO_IR_100", true},
    {"IR 101", "ISO_IR_6", "ISO_IR_101", true},
    {"IR 109", "ISO_IR_6", "ISO_IR_109", true},
    {"IR 110", "ISO_IR_6", "ISO_IR_110", true},
    {"IR 144", "ISO_IR_6", "ISO_IR_144", true},
    {"IR 127", "ISO_IR_6", "ISO_IR_127", true},
    {"IR 126", "ISO_IR_6", "ISO_IR_126", true},
    {"IR 138", "ISO_IR_6", "ISO_IR_138", true},
    {"IR 148", "ISO_IR_6", "ISO_IR_148", true},
    {"IR 166", "ISO_IR_6", "ISO_IR_166", true},
    {"IR 13", "ISO_IR_14", "ISO_IR_13", true},
    {"ISO 2022 GBK", "ISO_IR_6", "ISO_IR_58", true},
    {"ISO 2022 GB2312", "ISO_IR_6", "ISO_IR_58", true},
    {"IR 87", "ISO_IR_87", nullptr, false},
    {"IR 159", "ISO_IR_159", nullptr, false},
    {"IR 149", nullptr, "ISO_IR_149", false},
};

// The row whose text first occurs in `value` at its very end; an empty value is row 0.
const SDefinedTerm* FindDefinedTerm(const std::string& value) {
  if (value.empty()) return &kDefinedTerms[0];
  for (const SDefinedTerm& term : kDefinedTerms) {
    const std::string ending = term.ending;
    // The match has to reach the end of the value. In "ISO_IR 138" the row "IR 13" is found at 4
    // and stops at 9, not at the length 10, so it is passed over and "IR 138" matches later.
    const std::size_t pos = value.find(ending);
    if (pos != std::string::npos && pos + ending.size() == value.size()) return &term;
  }
  return nullptr;
}

std::vector<std::string> SplitValues(const std::string& value) {
  std::vector<std::string> values;
  std::size_t start = 0;
  for (;;) {
    const std::size_t pos = value.find('\\', start);
    // For the last value `pos` is npos, and substr cuts the oversized count at the end of the
    // text. An empty text still gives one empty value, which SetCharacterSet relies on when it
    // takes front().
    values.push_back(value.substr(start, pos - start));
    if (pos == std::string::npos) break;
    start = pos + 1;
  }
  return values;
}

const Coded_Character_Set* RegistrySet(const char* name, int use) {
  const Coded_Character_Set* set = GetCodedCharacterSet(name, use);
  if (!set) throw NAMED_PRIMARY_SET_NOT_FOUND;
  return set;
}

}  // namespace

CDicomCharset::CDicomCharset(const std::string& specificCharacterSet) {
  SetCharacterSet(specificCharacterSet);
}

CDicomCharset::~CDicomCharset() = default;

ISO2022_Transcoder* CDicomCharset::Iso2022() const {
  // The cast relies on SetCharacterSet pairing MODE_ISO2022 with an ISO2022_Transcoder. Null tells
  // the callers that the mode has no designations.
  return mode_ == MODE_ISO2022 ? static_cast<ISO2022_Transcoder*>(transcoder_.get()) : nullptr;
}

void CDicomCharset::SetCharacterSet(const std::string& value) {
  transcoder_.reset();
  decode_default_ = false;
  first_value_.clear();
  if (value.find("GB18030") != std::string::npos || value.find("IR 165") != std::string::npos) {
    transcoder_ = std::make_unique<Windows_CP_Transcoder>(kCodePageGb18030);
    mode_ = MODE_GB18030;
    return;
  }
  if (value.find("ISO_IR 192") != std::string::npos ||
      value.find("ISO IR 192") != std::string::npos) {
    transcoder_ = std::make_unique<Windows_CP_Transcoder>(kCodePageUtf8);
    mode_ = MODE_UTF8;
    return;
  }
  // The mode has to be set before Iso2022() is called, because that returns null in the other
  // modes.
  mode_ = MODE_ISO2022;
  transcoder_ = std::make_unique<ISO2022_Transcoder>();
  ISO2022_Transcoder* t = Iso2022();
  const std::vector<std::string> values = SplitValues(value);
  first_value_ = values.front();
  SetPrimaryRepertoire(first_value_);
  t->set_initial(ISO2022_Transcoder::C0, RegistrySet("DICOM_C0", Coded_Character_Set::G0_USE));
  // set_initial leaves the current designations alone; reset() brings the new initial sets into
  // use.
  t->reset();
  for (const std::string& v : values) {
    const SDefinedTerm* term = FindDefinedTerm(v);
    // An unknown later value is skipped, whereas an unknown first value has already thrown in
    // SetPrimaryRepertoire.
    if (!term) continue;
    if (term->g0) t->add_character_set(RegistrySet(term->g0, Coded_Character_Set::G0_USE));
    if (term->g1) t->add_character_set(RegistrySet(term->g1, Coded_Character_Set::G1_USE));
  }
}

void CDicomCharset::SetPrimaryRepertoire(const std::string& value) {
  ISO2022_Transcoder* t = Iso2022();
  const SDefinedTerm* term = FindDefinedTerm(value);
  if (!term) throw INVALID_PRIMARY_TERM;
  if (!term->may_be_first) throw INVALID_PRIMARY_CHARSET;
  auto lookUp = [t](const char* name, int use) -> const Coded_Character_Set* {
    if (!name) return nullptr;
    if (const Coded_Character_Set* set = t->find_available(name)) return set;
    return RegistrySet(name, use);
  };
  t->set_initial(ISO2022_Transcoder::G0, lookUp(term->g0, Coded_Character_Set::G0_USE));
  t->set_initial(ISO2022_Transcoder::G1, lookUp(term->g1, Coded_Character_Set::G1_USE));
}

std::u16string CDicomCharset::Decode(const std::string& bytes) {
  if (!transcoder_) throw NULL_CHARSET;
  // With an empty first value the initial G1 set is empty, and a byte from 0xA0 up would throw
  // NULL_CHARSET unless an escape sequence had designated a set. Decoding therefore switches to
  // the IR 100 row once; decode_default_ remembers this until Encode switches back.
  if (mode_ == MODE_ISO2022 && first_value_.empty() && !decode_default_) {
    decode_default_ = true;
    SetPrimaryRepertoire("IR 100");
    Iso2022()->reset();
  }
  return transcoder_->decode(bytes);
}

std::string CDicomCharset::Encode(const std::u16string& text) {
  if (!transcoder_) throw NULL_CHARSET;
  // Undoes the switch made by Decode, so that text is not written with a G1 set that the empty
  // first value does not declare. GetInitialEscapes and ReturnToInitial also work from whichever
  // initial sets are in force.
  if (mode_ == MODE_ISO2022 && first_value_.empty() && decode_default_) {
    decode_default_ = false;
    SetPrimaryRepertoire("");
    Iso2022()->reset();
  }
  return transcoder_->encode(text);
}

void CDicomCharset::ResetDesignations() {
  if (ISO2022_Transcoder* t = Iso2022()) t->reset();
}

void CDicomCharset::ReturnToInitial(std::string& bytes) {
  ISO2022_Transcoder* t = Iso2022();
  if (!t) return;
  t->return_graphic_to_initial(bytes);
  t->return_control_to_initial(bytes);
  t->clear_language_tag();
}

void CDicomCharset::GetInitialEscapes(std::string& g0, std::string& g1) const {
  g0.clear();
  g1.clear();
  const ISO2022_Transcoder* t = Iso2022();
  if (!t) return;
  const Coded_Character_Set* initialG0 = t->initial(ISO2022_Transcoder::G0);
  if (!initialG0) throw NO_PRIMARY_G0;
  g0 = initialG0->g0_sequence();
  if (const Coded_Character_Set* initialG1 = t->initial(ISO2022_Transcoder::G1)) {
    g1 = initialG1->g1_sequence();
  }
}

// --- splitter ---

void CDicomValueSplitter::Init(int mode, const std::string& bytes, const std::string& delimiters,
                               const std::string& initialG0, const std::string& initialG1) {
  // The check runs before any member changes, so a throw leaves the former scan intact. The range
  // also keeps out bytes from 0x80 up, which UTF-8 uses within multi-byte characters.
  for (char c : delimiters) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x21 || b > 0x7E) throw SEPARATOR_OUT_OF_RANGE;
  }
  mode_ = mode;
  bytes_ = bytes;
  delimiters_ = delimiters;
  initial_g0_ = initialG0;
  initial_g1_ = initialG1;
  count_ = 0;
  // The -1 acts as a delimiter before the first byte: value k lies between positions_[k] and
  // positions_[k + 1], both excluded.
  positions_.assign(1, -1);
  scan_ = 0;
  done_ = false;
  g0_initial_ = true;
  g1_initial_ = true;
}

// Records the end of one more value and returns true, or returns false once the end of the bytes
// has been recorded. scan_ and the two designation flags carry over between calls.
bool CDicomValueSplitter::FindNext() {
  if (done_) return false;
  const std::size_t n = bytes_.size();
  const bool escapes = mode_ != CDicomCharset::MODE_GB18030 && !initial_g0_.empty();
  while (scan_ < n) {
    const auto b = static_cast<unsigned char>(bytes_[scan_]);
    // The second byte of a GB18030 character can equal a delimiter such as 0x5C, so both are
    // skipped. A four-byte character passes as two such pairs.
    if (mode_ == CDicomCharset::MODE_GB18030 && b >= 0x81) {
      scan_ += 2;
      continue;
    }
    if (escapes && b == 0x1B) {
      std::size_t j = scan_ + 1;
      while (j < n && static_cast<unsigned char>(bytes_[j]) >= 0x20 &&
             static_cast<unsigned char>(bytes_[j]) <= 0x2F) {
        ++j;
      }
      if (j < n) ++j;  // the final byte
      const std::string sequence = bytes_.substr(scan_ + 1, j - scan_ - 1);
      // "(B" and "$B" designate G0, while "$)C" and ")I" do not.
      const bool designatesG0 =
          !sequence.empty() && (sequence[0] == '(' || (sequence[0] == '$' && (sequence.size() < 2 ||
                                                                              sequence[1] != ')')));
      if (designatesG0) {
        g0_initial_ = sequence == initial_g0_;
      } else if (!initial_g1_.empty()) {
        g1_initial_ = sequence == initial_g1_;
      }
      scan_ = j;
      continue;
    }
    // In a two-byte G0 set a delimiter's byte value may be half of a character, so it counts only
    // while the initial sets are in use. After ESC $B, for example, a 0x5C is passed over until
    // the initial G0 sequence returns.
    if (g0_initial_ && g1_initial_ && delimiters_.find(static_cast<char>(b)) != std::string::npos) {
      positions_.push_back(static_cast<int>(scan_));
      ++scan_;
      ++count_;
      return true;
    }
    ++scan_;
  }
  // The end of the bytes closes the last value, so empty input counts as one empty value and "A\"
  // as two.
  positions_.push_back(static_cast<int>(n));
  ++count_;
  done_ = true;
  return true;
}

int CDicomValueSplitter::GetCount() {
  while (FindNext()) {
  }
  return count_;
}

bool CDicomValueSplitter::GetValue(int index, int& offset, int& length) {
  offset = -1;
  length = -1;
  if (index < 0) return false;
  // Value `index` needs the position after it as well. For "AB\C" the positions become -1, 2, 4,
  // and index 1 gives offset 3 and length 1.
  while (static_cast<int>(positions_.size()) <= index + 1 && FindNext()) {
  }
  if (index + 1 >= static_cast<int>(positions_.size())) return false;
  offset = positions_[index] + 1;
  length = positions_[index + 1] - offset;
  return true;
}
