// Which attributes the DICOM parser is asked for: a list for every object ("GENERAL_TAGS"),
// a list per modality, and the item attributes of every sequence attribute. The server build
// reads them from "TessalMetadataConfig.ini" beside "TessalConfig.ini"; the viewer build
// never loads it, so there every list and the request text stay empty.
//
// A tag text is 11 characters, "(gggg,eeee)" in hexadecimal.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class CMetadataConf {
 public:
  enum ETagKind : std::uint8_t { TAG_ATTRIBUTE = 1, TAG_SEQUENCE = 16 };

  struct STagRequest {
    std::uint32_t tag = 0;  // group x 65536 + element
    std::uint8_t kind = TAG_ATTRIBUTE;
  };

  // The pseudo-modality whose list applies to every object.
  static constexpr const wchar_t* kGeneralTags = L"GENERAL_TAGS";

  CMetadataConf() = default;
  virtual ~CMetadataConf() = default;
  CMetadataConf(const CMetadataConf&) = delete;
  CMetadataConf& operator=(const CMetadataConf&) = delete;

  // As Conf::GetConfigFilePath, ending in "TessalMetadataConfig.ini".
  static std::wstring GetConfigFilePath();
  // True at once when loaded and not forced; else loads GetConfigFilePath().
  bool Load(bool force);
  // Adds the file's lists to those held; false (nothing changed) when it cannot be read.
  bool Load(const wchar_t* path);
  // Writes nothing.
  bool Save() { return false; }

  // The characters 2-5 and 7-10 (from 1) of an 11-character text read with htoi; else 0.
  static std::uint32_t TagToDWORD(const std::wstring& tag);

  // The attribute request for the parser: the general text, then the sequence text.
  std::wstring GetRequestText() const { return m_sGeneralRequest + m_sSequenceRequest; }
  // The name/value parameters as "name=value;" pieces (no code fills them).
  std::wstring GetParameterText() const;

  std::map<std::wstring, std::vector<STagRequest>> m_mapTagRequests;
  std::wstring m_sGeneralRequest;   // "GENERAL_TAGS" tag texts joined by '|'
  std::map<std::uint32_t, std::vector<std::uint32_t>> m_mapSequenceItems;
  std::wstring m_sSequenceRequest;  // "~" sequence ">" items joined by ';', per sequence
  std::map<std::wstring, std::wstring> m_mapParameters;
  bool m_bLoaded = false;
};

// Upper-cased, an optional "0X" skipped, hexadecimal digits from the left up to the first
// other character; no overflow check (the value wraps).
std::int32_t htoi(const std::wstring& text);
