/*
 * Builds the lists of attributes to ask the DICOM parser for from an ini file. Load reads the
 * general list, then the list of each modality, and collects the tags marked "SQ"; from these it
 * works through the "SEQ#" sections until no new sequence appears. The maps hold the tags as
 * numbers, while the two request strings keep them as text.
 */
#include "tessal/server/metadata_config.h"

#include <cwchar>
#include <set>

#include "tessal/base/text_helpers.h"
#include "tessal/engine/control_file.h"
#include "tessal/server/tessal_config.h"

CMetadataConf Conf::Metadata;

namespace {

using tsl::CBasicConfigFileLoader;
using tsl::CControlSectionModel;

constexpr wchar_t kModalities[] = L"MODALITIES";

}  // namespace

std::int32_t htoi(const std::wstring& text) {
  std::wstring upper = text;
  make_upper(upper);
  std::size_t i = upper.compare(0, 2, L"0X") == 0 ? 2 : 0;
  std::uint32_t value = 0;
  for (; i < upper.size(); ++i) {
    const wchar_t c = upper[i];
    std::uint32_t digit;
    if (c >= L'0' && c <= L'9')
      digit = static_cast<std::uint32_t>(c - L'0');
    else if (c >= L'A' && c <= L'F')
      digit = static_cast<std::uint32_t>(c - L'A' + 10);
    else
      break;
    value = (value << 4) | digit;
  }
  return static_cast<std::int32_t>(value);
}

// "(0028,3006)" gives "00283006" and so 0x00283006. Only the length is checked, not the brackets
// or the comma, and a character that is no hexadecimal digit ends the number early. The cast
// restores groups from 8000 up, which htoi returns as negative.
std::uint32_t CMetadataConf::TagToDWORD(const std::wstring& tag) {
  if (tag.size() != 11) return 0;
  return static_cast<std::uint32_t>(htoi(tag.substr(1, 4) + tag.substr(6, 4)));
}

std::wstring CMetadataConf::GetConfigFilePath() {
  std::wstring path = Conf::GetConfigFilePath();
  const std::size_t cut = path.find_last_of(L"\\/");
  path.erase(cut == std::wstring::npos ? 0 : cut + 1);
  return path + L"TessalMetadataConfig.ini";
}

bool CMetadataConf::Load(bool force) {
  if (m_bLoaded && !force) return true;
  return Load(GetConfigFilePath().c_str());
}

bool CMetadataConf::Load(const wchar_t* path) {
  CBasicConfigFileLoader file;
  // Returns before m_bLoaded is set, so a failed first load is tried again by the next unforced
  // Load.
  if (!path || !file.LoadControlFile(std::wstring(path), 0)) return false;
  m_bLoaded = true;

  std::set<std::wstring> sequences;
  auto readList = [&](const CControlSectionModel& section, const std::wstring& modality) {
    std::vector<STagRequest>& list = m_mapTagRequests[modality];
    const bool general = modality == kGeneralTags;
    for (std::size_t i = 0; i < section.GetCount(); ++i) {
      const std::wstring key = section.GetKeyName(i);
      const bool sequence = section.GetValue(i) == L"SQ";
      list.push_back({TagToDWORD(key), sequence ? TAG_SEQUENCE : TAG_ATTRIBUTE});
      if (general) {
        if (!m_sGeneralRequest.empty()) m_sGeneralRequest += L'|';
        m_sGeneralRequest += key;
      }
      if (sequence) sequences.insert(key);
    }
  };

  if (const CControlSectionModel* general = file.FindSection(kGeneralTags))
    readList(*general, kGeneralTags);
  if (const CControlSectionModel* modalities = file.FindSection(kModalities)) {
    for (std::size_t i = 0; i < modalities->GetCount(); ++i) {
      // The value is the number of a section, not a list: CT=1 files the tags of "MODALITY#1"
      // under CT, and several modalities can share one section.
      const long n = std::wcstol(modalities->GetValue(i).c_str(), nullptr, 10);
      const std::wstring name = L"MODALITY#" + std::to_wstring(n);
      if (const CControlSectionModel* list = file.FindSection(name))
        readList(*list, modalities->GetKeyName(i));
    }
  }

  // Sequences level by level; each tag text once, so a sequence holding itself ends.
  std::set<std::wstring> done;
  while (!sequences.empty()) {
    std::set<std::wstring> next;
    for (const std::wstring& text : sequences) {
      // The test is needed here as well as at the queueing below: if A and B are on one level and
      // A holds B, B is queued for the next level before its own turn comes, and is then dropped
      // there.
      if (!done.insert(text).second) continue;
      const CControlSectionModel* section = file.FindSection(L"SEQ#" + text);
      if (!section) continue;
      std::vector<std::uint32_t>& items = m_mapSequenceItems[TagToDWORD(text)];
      std::wstring piece = L"~" + text + L">";
      for (std::size_t i = 0; i < section->GetCount(); ++i) {
        const std::wstring key = section->GetKeyName(i);
        if (i > 0) piece += L';';
        piece += key;
        items.push_back(TagToDWORD(key));
        if (section->GetValue(i) == L"SQ" && !done.count(key)) next.insert(key);
      }
      m_sSequenceRequest += piece;
    }
    sequences = std::move(next);
  }
  return true;
}

std::wstring CMetadataConf::GetParameterText() const {
  std::wstring text;
  for (const auto& [name, value] : m_mapParameters) text += name + L"=" + value + L";";
  return text;
}
