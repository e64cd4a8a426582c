// DICOM person names (PN): three component groups (alphabetic, ideographic, phonetic) of five
// components each (family, given, middle, prefix, suffix), parsed from and encoded to the bytes
// of one value through the object's character set.
#pragma once

#include <array>
#include <string>

class CDicomCharset;

struct SPersonNameValue {
  std::array<std::wstring, 15> components;  // group after group

  std::wstring& At(int group, int component) { return components[static_cast<std::size_t>(group * 5 + component)]; }
  const std::wstring& At(int group, int component) const {
    return components[static_cast<std::size_t>(group * 5 + component)];
  }
  // Groups up to the last one with a component; 0 when all are empty.
  int GetGroupCount() const;
  // "^" between components, "=" between groups, nothing trailing.
  std::wstring Format() const;
  // Throws transcoder_exception_t 3 for a group above 64 characters with its separators.
  std::string Encode(CDicomCharset& converter) const;
  // Throws transcoder_exception_t 4 above three groups, 5 above five components.
  void Parse(const std::string& bytes, CDicomCharset& converter);
};
