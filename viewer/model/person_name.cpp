/*
 * Turns a person name between its fifteen stored strings, display text and the bytes of one value.
 * Parse splits at "=" and then at "^" and decodes each piece; Encode walks the same two levels
 * back, and Format does so without a character set. Writing drops trailing empty parts through
 * LastComponent, while inner empty ones keep their delimiters. Parse and Encode reset the
 * converter's designations first, so nothing carries over from an earlier value.
 */
#include "viewer/model/person_name.h"

#include "platform/base/text.h"
#include "viewer/core/dicom_charset.h"
#include "viewer/core/transcoder_error.h"

namespace {

int LastComponent(const SPersonNameValue& name, int group) {
  // Searches from the end, so gaps before the last filled component do not matter; -1 marks an
  // empty group.
  for (int k = 4; k >= 0; --k)
    if (!name.At(group, k).empty()) return k;
  return -1;
}

// The pieces of the bytes between delimiters, never inside an escape stretch or a multi-byte
// character.
std::vector<std::string> Split(CDicomCharset& converter, const std::string& bytes, char delimiter) {
  std::string g0, g1;
  // Under ISO 2022 the splitter needs the initial sets to tell a delimiter from a byte of a
  // multi-byte character.
  if (converter.GetMode() == CDicomCharset::MODE_ISO2022) converter.GetInitialEscapes(g0, g1);
  CDicomValueSplitter splitter;
  splitter.Init(converter.GetMode(), bytes, std::string(1, delimiter), g0, g1);
  std::vector<std::string> pieces;
  const int count = splitter.GetCount();
  for (int i = 0; i < count; ++i) {
    int offset = 0, length = 0;
    if (!splitter.GetValue(i, offset, length)) break;
    pieces.push_back(bytes.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length)));
  }
  return pieces;
}

}  // namespace

int SPersonNameValue::GetGroupCount() const {
  for (int g = 2; g >= 0; --g)
    if (LastComponent(*this, g) >= 0) return g + 1;
  return 0;
}

std::wstring SPersonNameValue::Format() const {
  std::wstring out;
  const int n = GetGroupCount();
  for (int g = 0; g < n; ++g) {
    const int k = LastComponent(*this, g);
    // An empty group has k = -1 and adds nothing but its "=": a name with only the second group
    // filled gives "=X", and components A, empty, B give "A^^B".
    for (int j = 0; j <= k; ++j) {
      out += At(g, j);
      if (j < k) out += L'^';
    }
    if (g + 1 < n) out += L'=';
  }
  return out;
}

std::string SPersonNameValue::Encode(CDicomCharset& converter) const {
  converter.ResetDesignations();
  std::string out;
  const int n = GetGroupCount();
  for (int g = 0; g < n; ++g) {
    const int k = LastComponent(*this, g);
    // Starts with the group's k separators; the characters are added before encoding, so escape
    // bytes do not count. Components of 30, 31 and 1 characters make 62 + 2 = 64 and pass.
    std::size_t size = k > 0 ? static_cast<std::size_t>(k) : 0;
    for (int j = 0; j <= k; ++j) {
      const std::wstring& component = At(g, j);
      if (!component.empty()) {
        out += converter.Encode(plat::WideToUtf16(component));
        // Returns to the initial sets before the delimiter, which Parse expects to find there.
        if (converter.GetMode() == CDicomCharset::MODE_ISO2022) converter.ReturnToInitial(out);
        size += component.size();
      }
      if (j < k) out += '^';
    }
    if (size > 64) throw PN_GROUP_LEN_GT_64;
    if (g + 1 < n) out += '=';
  }
  return out;
}

void SPersonNameValue::Parse(const std::string& bytes, CDicomCharset& converter) {
  // Cleared before anything can throw, so a failed parse never leaves parts of the previous name.
  for (std::wstring& c : components) c.clear();
  converter.ResetDesignations();
  const std::vector<std::string> groups = Split(converter, bytes, '=');
  if (groups.size() > 3) throw TOO_MANY_GROUPS_IN_PN;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (groups[g].empty()) continue;
    const std::vector<std::string> parts = Split(converter, groups[g], '^');
    if (parts.size() > 5) throw TOO_MANY_COMPS_IN_PN_GROUP;
    for (std::size_t k = 0; k < parts.size(); ++k)
      if (!parts[k].empty())
        components[g * 5 + k] = plat::Utf16ToWide(converter.Decode(parts[k]));
  }
}
