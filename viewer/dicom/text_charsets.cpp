/*
 * Turns DICOM text values into wide strings and back through a CDicomCharset, removes
 * character-set escape sequences from stored values, and corrects the term list in (0008,0005).
 * Decoding and encoding both reset the charset's designations first, so no state carries over from
 * an earlier value. Stripping splits the declared terms, looks each one up in a table of escape
 * sequences and erases the matches. The object-level functions follow one pattern: read the raw
 * bytes, cut them at the first zero byte, edit the text, then remove the element and set it again
 * under its old VR.
 */
#include "viewer/dicom/text_charsets.h"

#include <map>
#include <mutex>

#include "platform/base/format.h"
#include "platform/base/text.h"
#include "viewer/core/debug_trace.h"
#include "viewer/core/dicom_charset.h"
#include "viewer/core/transcoder_error.h"
#include "viewer/dicom/dicom_texts.h"
#include "viewer/dicom/element_functions.h"
#include "viewer/foundation/exceptions.h"

namespace {

using EscapeTable = std::map<std::string, std::vector<std::string>>;

// The table is built once; look-ups never insert, so it is only read after that.
const EscapeTable& Escapes() {
  static EscapeTable table;
  static std::once_flag once;
  // Threads that arrive during the first call wait here until the table is filled, so none of them
  // sees it half built.
  std::call_once(once, [] {
    const std::string esc = "\x1B";
    const struct {
      const char* suffix;
      // One term may have several sequences: "13" has two, and stripping treats each of them
      // separately.
      std::vector<std::string> sequences;
    } rows[] = {
        {"6", {esc + "(B"}},   {"100", {esc + "-A"}}, {"101", {esc + "-B"}},
        {"109", {esc + "-C"}}, {"110", {esc + "-D"}}, {"144", {esc + "-L"}},
        {"127", {esc + "-G"}}, {"126", {esc + "-F"}}, {"138", {esc + "-H"}},
        {"148", {esc + "-M"}}, {"13", {esc + "(J", esc + ")I"}}, {"166", {esc + "-T"}},
        {"87", {esc + "$B"}},  {"159", {esc + "$(D"}}, {"149", {esc + "$)C"}},
        {"165", {esc + "$)E"}},
    };
    // Each row is entered under both spellings, so "ISO_IR 100" and "ISO 2022 IR 100" give the
    // same sequences. Look-ups compare the whole key, so a term with a trailing blank is not
    // found.
    for (const auto& row : rows) {
      table[std::string("ISO_IR ") + row.suffix] = row.sequences;
      table[std::string("ISO 2022 IR ") + row.suffix] = row.sequences;
    }
    // Listed with no sequences, so a look-up gives the same empty result as for an unlisted term.
    table["ISO_IR 192"] = {};
  });
  return table;
}

bool IsTextVr(int vr) {
  return vr == VR_LO || vr == VR_LT || vr == VR_SH || vr == VR_ST || vr == VR_PN || vr == VR_UT;
}

// Empty parts keep their place: "A", "", "B" becomes A\\B, with two backslashes in a row.
std::wstring Join(const std::vector<std::wstring>& parts) {
  std::wstring out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? L"\\" : L"") + parts[i];
  return out;
}

// Takes the text up to the first zero byte, which also drops any padding behind it. The found flag
// tells a missing element from one that is present but empty.
std::string ReadCharacterSetBytes(CtnObject* object, bool* found) {
  SDicomRawValue raw;
  bool complete = false;
  DicomGetRaw(&raw, object, DcmTag(0x0008, 0x0005), &complete);
  *found = raw.owns;
  std::string text(raw.bytes.begin(), raw.bytes.end());
  const std::size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  return text;
}

// Writes (0008,0005) again with the text and its zero byte counted.
bool RewriteCharacterSet(CtnObject* object, const std::string& text, int vr) {
  DicomRemoveElement(object, DcmTag(0x0008, 0x0005));
  std::string bytes = text;
  bytes.push_back('\0');
  if (bytes.size() % 2) bytes.push_back(' ');
  return DicomSetRaw(object, DcmTag(0x0008, 0x0005), bytes.data(), text.size() + 1, vr);
}

}  // namespace

bool DicomIsTextVr(int vr, const wchar_t* characterSet) {
  return IsTextVr(vr) && (!characterSet || *characterSet);
}

std::wstring DicomDecodeText(CDicomCharset& charset, const std::string& raw, int vr) {
  const bool textMode = IsTextVr(vr);
  std::vector<std::wstring> values;
  try {
    charset.ResetDesignations();
    std::string g0, g1;
    charset.GetInitialEscapes(g0, g1);
    CDicomValueSplitter splitter;
    // The splitter works with the charset's mode and initial escapes and gives offsets into the
    // raw bytes, so each value is cut out of the undecoded text and decoded on its own.
    splitter.Init(charset.GetMode(), raw, "\\", g0, g1);
    const int count = splitter.GetCount();
    for (int i = 0; i < count; ++i) {
      int offset = 0, length = 0;
      if (!splitter.GetValue(i, offset, length)) break;
      const std::string value = raw.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
      if (textMode) {
        values.push_back(plat::Utf16ToWide(charset.Decode(value)));
      } else {
        std::wstring wide;
        // Other VRs are widened byte by byte. Going through unsigned char keeps 0xE9 as 0x00E9,
        // where a signed char would give a negative value.
        for (unsigned char c : value) wide += static_cast<wchar_t>(c);
        values.push_back(wide);
      }
    }
  } catch (transcoder_exception_t code) {
    DebugTrace(L"%s\n", plat::Format(DicomText(23007).c_str(), static_cast<int>(code)).c_str());
    // With no bytes there is nothing to decode another way. Otherwise the values decoded so far
    // are dropped and the whole raw text, backslashes included, is read as UTF-8, or in the ANSI
    // code page if it is not valid UTF-8.
    if (raw.empty()) return Join(values);
    std::wstring out;
    if (plat::TryUtf8ToWide(raw, out)) return out;
    return plat::AnsiToWide(raw);
  } catch (CBaseException& e) {
    // Unlike a transcoder error, this keeps the values decoded before the exception and joins them
    // below.
    DebugTrace(L"%s\n", e.GetMessage().c_str());
  }
  return Join(values);
}

std::string DicomEncodeTexts(CDicomCharset& charset, const std::vector<std::wstring>& texts,
                             int vr) {
  const bool textMode = IsTextVr(vr);
  std::string out;
  try {
    charset.ResetDesignations();
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (i) out += '\\';
      if (textMode) {
        out += charset.Encode(plat::WideToUtf16(texts[i]));
        // Done after each text, so the next backslash is written in the initial state and the
        // following value starts from it.
        charset.ReturnToInitial(out);
      } else {
        // Keeps the low byte of each character, the reverse of the widening in DicomDecodeText for
        // characters up to 0xFF.
        for (wchar_t c : texts[i]) out += static_cast<char>(c & 0xFF);
      }
    }
  } catch (transcoder_exception_t code) {
    DebugTrace(L"**ERROR** %s\n",
               (plat::Format(DicomText(23007).c_str(), static_cast<int>(code)) + L"\n" +
                TranscoderErrorText(code)).c_str());
    return {};
  }
  return out;
}

std::vector<std::string> DicomEscapeSequences(const std::string& term) {
  const EscapeTable& table = Escapes();
  const auto it = table.find(term);
  return it == table.end() ? std::vector<std::string>{} : it->second;
}

bool DicomStripEscapes(std::string& value, const std::string& specificCharacterSet) {
  std::vector<std::string> terms;
  // Text can switch back to the default repertoire with its own escape even when that term is not
  // declared, so it is added unless either spelling is present. For "\ISO 2022 IR 149" the terms
  // become "ISO 2022 IR 6" and "ISO 2022 IR 149", and both ESC ( B and ESC $ ) C are removed.
  if (specificCharacterSet.find("ISO 2022 IR 6") == std::string::npos &&
      specificCharacterSet.find("ISO_IR 6") == std::string::npos)
    terms.push_back("ISO 2022 IR 6");
  std::string rest = specificCharacterSet;
  // A leading backslash stands for an empty first term, which has no sequences to look up.
  if (!rest.empty() && rest[0] == '\\') rest.erase(0, 1);
  std::size_t start = 0;
  while (true) {
    const std::size_t end = rest.find('\\', start);
    terms.push_back(rest.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  bool removed = false;
  for (const std::string& term : terms) {
    for (const std::string& sequence : DicomEscapeSequences(term)) {
      if (sequence.empty()) continue;
      // The search restarts at the beginning after each removal, so a sequence that forms when the
      // bytes around a removed one close up is removed as well.
      for (std::size_t at = value.find(sequence); at != std::string::npos; at = value.find(sequence)) {
        value.erase(at, sequence.size());
        removed = true;
      }
    }
  }
  return removed;
}

bool DicomStripEscapesForIr165(CtnObject* object, const std::string& specificCharacterSet) {
  if (!object || !*object) return false;
  if (specificCharacterSet.find("165") == std::string::npos) return true;
  // Held for the whole pass, so that no other holder of this lock can come between reading,
  // removing and setting an element.
  std::lock_guard<std::recursive_mutex> g(CtnLock());
  bool rewritten = false;
  for (const SDicomElementRecord& r : DicomListElements(object)) {
    const std::uint16_t group = static_cast<std::uint16_t>(r.tag >> 16);
    // Skips the file meta group, the pixel data group, a zero tag and elements without a value.
    if (group == 0x0002 || group == 0x7FE0 || r.tag == 0 || r.length == 0) continue;
    // The null character set leaves just the VR to decide.
    if (!DicomIsTextVr(r.vr, nullptr)) continue;
    SDicomRawValue raw;
    bool complete = false;
    DicomGetRaw(&raw, object, r.tag, &complete);
    if (!raw.owns) continue;
    std::string value(raw.bytes.begin(), raw.bytes.end());
    const std::size_t nul = value.find('\0');
    if (nul != std::string::npos) value.resize(nul);
    // Values without any of the sequences stay untouched and are not written again.
    if (!DicomStripEscapes(value, specificCharacterSet)) continue;
    std::string bytes = value;
    bytes.push_back('\0');
    if (!DicomRemoveElement(object, r.tag)) continue;
    if (!DicomSetRaw(object, r.tag, bytes.data(), bytes.size(), r.vr)) return false;
    rewritten = true;
  }
  return rewritten;
}

// Replaces the first term containing "149" with "ISO 2022 IR 149", unless that spelling is already
// there. "ISO_IR 100\ISO_IR 149" becomes "ISO_IR 100\ISO 2022 IR 149". A lone "ISO_IR 149" becomes
// "\ISO 2022 IR 149", because a term using code extensions belongs after a first value, which may
// be empty.
bool DicomFixKoreanCharacterSet(CtnObject* object) {
  if (!object || !*object) return false;
  bool found = false;
  const std::string value = ReadCharacterSetBytes(object, &found);
  if (!found) return false;
  const std::size_t at149 = value.find("149");
  if (at149 == std::string::npos || value.find("ISO 2022 IR 149") != std::string::npos) return false;
  // The term runs from the backslash before "149", or from the start of the text, to the end of
  // those three digits.
  const std::size_t slash = value.rfind('\\', at149);
  const std::size_t begin = slash == std::string::npos ? 0 : slash + 1;
  const std::string term = value.substr(begin, at149 + 3 - begin);
  if (term == "ISO 2022 IR 149") return false;
  const std::size_t first = value.find(term);
  if (first == std::string::npos) return false;
  const std::string replacement = first == 0 ? "\\ISO 2022 IR 149" : "ISO 2022 IR 149";
  std::string fixed = value;
  fixed.replace(first, term.size(), replacement);
  // The VR has to be read before the rewrite, which removes the element.
  SDicomElementRecord r;
  DicomGetElement(object, DcmTag(0x0008, 0x0005), &r);
  return RewriteCharacterSet(object, fixed, r.vr);
}

// Looks at the first occurrence alone. "ISO 2022 IR 87" at the start becomes "\ISO 2022 IR 87",
// while "ISO 2022 IR 6\ISO 2022 IR 87" stays as it is and gives false.
bool DicomEnsureBackslashBefore(std::string& text, const std::string& term) {
  const std::size_t at = text.find(term);
  if (at == std::string::npos) return false;
  if (at > 0 && text[at - 1] == '\\') return false;
  text.replace(at, term.size(), "\\" + term);
  return true;
}

bool DicomFixMultiByteCharacterSets(CtnObject* object) {
  if (!object || !*object) return false;
  bool found = false;
  std::string value = ReadCharacterSetBytes(object, &found);
  if (!found || value.empty()) return false;
  bool changed = false;
  // The |= operator does not short-circuit, so each term is checked even after an earlier change.
  // "ISO 2022 IR 87\ISO 2022 IR 159" gains a backslash at the front, and the second term already
  // has one.
  changed |= DicomEnsureBackslashBefore(value, "ISO 2022 IR 149");
  changed |= DicomEnsureBackslashBefore(value, "ISO 2022 IR 87");
  changed |= DicomEnsureBackslashBefore(value, "ISO 2022 IR 159");
  // IR 165 is looked at just when IR 58 needed no backslash.
  if (DicomEnsureBackslashBefore(value, "ISO 2022 IR 58"))
    changed = true;
  else
    changed |= DicomEnsureBackslashBefore(value, "ISO 2022 IR 165");
  if (!changed) return false;
  SDicomElementRecord r;
  DicomGetElement(object, DcmTag(0x0008, 0x0005), &r);
  return RewriteCharacterSet(object, value, r.vr);
}
