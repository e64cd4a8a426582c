/*
 * Turns a metadata attribute into display text by looking its key up in a table of mapping
 * functions. Initialize builds the table from a configuration section and then lays the built-in
 * entries over it; GetMappedValue picks the function and calls it, and keys without an entry go
 * through map_buildStringFilter. A lock guards the table, and a caller that cannot get it in time
 * receives an empty result. The date-to-time pairs are filled once in the constructor, so
 * GetTimeKeyForDate reads them without locking.
 */
#include "viewer/model/attribute_mapping.h"

#include <string>
#include <utility>

#include "viewer/core/debug_trace.h"
#include "viewer/model/metadata.h"
#include "viewer/model/model_helpers.h"

using namespace AttributeMapping;

namespace {

constexpr DWORD kMappingTimeOut = 60000;

// Date keys and their companion time keys (0: none).
const std::pair<std::uint32_t, std::uint32_t> kDateTimeKeys[] = {
    {0x00080020u, 0x00080030u}, {0x00080021u, 0x00080031u}, {0x00080022u, 0x00080032u},
    {0x00080023u, 0x00080033u}, {0x00091039u, 0u},          {0x0009103Bu, 0u},
    {0x0009103Du, 0u},          {0x0009100Du, 0u}};

std::wstring HexText(HRESULT hr) {
  wchar_t buffer[16];
  std::swprintf(buffer, 16, L"%08X", static_cast<unsigned>(hr));
  return buffer;
}

// The exception base takes narrow text, so characters beyond ASCII become question marks.
std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out += static_cast<char>(c < 0x80 ? c : '?');
  return out;
}

}  // namespace

CComErrorException::CComErrorException(HRESULT hr)
    : std::runtime_error("COM error 0x" + Narrow(HexText(hr))), m_hr(hr) {}

CMappingManager::CMappingManager() : m_extraTimeKeys{0x00080033u, 0x00181072u} {
  for (const auto& [date, time] : kDateTimeKeys) m_dateToTime.emplace(date, time);
}

CMappingManager* CMappingManager::GetInstance() {
  static CMappingManager instance;
  return &instance;
}

// Blanks are dropped first, so a key written as "0008 0020" parses like 00080020.
std::uint32_t CMappingManager::ParseKeyText(const std::wstring& text) {
  std::wstring compact;
  for (wchar_t c : text)
    if (c != L' ') compact += c;
  return ParseHex(compact);
}

MappingFunction CMappingManager::FunctionOfName(const std::wstring& name) {
  static const std::pair<const wchar_t*, MappingFunction> kNamed[] = {
      {L"map_buildStringFilter", map_buildStringFilter},
      {L"map_getNumericValue", map_getNumericValue},
      {L"map_isDocument", map_isDocument},
      {L"map_getSUVbw", map_getSUVbw},
      {L"map_setOverlayType", map_setOverlayType}};
  for (const auto& [n, function] : kNamed)
    if (name == n) return function;
  // An unknown name still gets a table entry, so such a key does not fall back to the string
  // filter.
  return MapUnknownFunction;
}

void CMappingManager::Initialize(const IMappingSection& section) {
  CLock hold(&m_sync, kMappingTimeOut);
  if (hold.IsTimeOut()) {
    DebugTrace(L"\nCMappingManager::Initialize: the mapping lock was not had");
    return;
  }
  m_functions.clear();
  bool unnamed = false;
  const int count = section.GetCount();
  for (int i = 0; i < count; ++i) {
    const std::wstring keyText = section.GetKeyText(i);
    const std::optional<std::wstring> name = section.GetFunctionName(i);
    // An entry without a function name is skipped but remembered, so the rest of the table is
    // still built before the exception at the end.
    if (!name) {
      DebugTrace(L"\nCMappingManager::Initialize: mapping entry %d (%s) names no function", i,
                 keyText.c_str());
      unnamed = true;
      continue;
    }
    // emplace keeps the first of two entries with the same key.
    m_functions.emplace(ParseKeyText(keyText), FunctionOfName(*name));
  }
  // Plain assignment, so date and time keys override whatever the section named for them.
  for (const auto& [date, time] : m_dateToTime) {
    m_functions[date] = MapDate;
    if (time != 0) m_functions[time] = MapTime;
  }
  for (std::uint32_t time : m_extraTimeKeys) m_functions[time] = MapTime;
  // These two use emplace and so yield to the section, while the built-in list below replaces its
  // entries.
  m_functions.emplace(0x00280009u, MapFrameRate);
  m_functions.emplace(0x00282110u, MapLossyCompression);
  const std::pair<std::uint32_t, MappingFunction> kBuiltIn[] = {
      {0x00280051u, MapCorrectionsApplied}, {0x00280004u, MapPhotometricInterpretation},
      {0x00541002u, MapCountsSource},       {0x00180010u, MapContrastAgentFlag},
      {0x3333001Du, MapContrastAgentText},  {0x00280030u, MapPixelSpacing},
      {0x00281050u, GetVOIAttribute},       {0x00281051u, GetVOIAttribute},
      {0x00281056u, GetVOIAttribute},       {0x00200062u, GetImageLaterality},
      {0x00540220u, MapViewCode},           {0x00200020u, GetPatientOrientation},
      {0x00200037u, GetImageOrientation}};
  for (const auto& [key, function] : kBuiltIn) m_functions[key] = function;
  // Thrown only once the table is complete, so a caller that catches it can go on using the
  // mappings.
  if (unnamed) throw CComErrorException(E_FAIL);
}

std::wstring CMappingManager::GetMappedValue(const CMetaData* metadata, std::uint32_t key,
                                             const int* frame) {
  if (!metadata) return std::wstring();
  CLock hold(&m_sync, kMappingTimeOut);
  if (hold.IsTimeOut()) {
    DebugTrace(L"\nCMappingManager::GetMappedValue: the mapping lock was not had (key %x)", key);
    return std::wstring();
  }
  const auto it = m_functions.find(key);
  // The function runs with the lock still held, so a slow one delays other threads.
  if (it != m_functions.end()) return it->second(metadata, key, frame);
  return map_buildStringFilter(metadata, key, frame);
}

bool CMappingManager::GetTimeKeyForDate(std::uint32_t dateKey, std::uint32_t& timeKey) const {
  const auto it = m_dateToTime.find(dateKey);
  // A date key paired with 0 has no time key: 00091039 returns false and leaves timeKey alone,
  // while 00080020 gives 00080030.
  if (it == m_dateToTime.end() || it->second == 0) return false;
  timeKey = it->second;
  return true;
}

std::vector<std::uint32_t> CMappingManager::GetMappedKeys() {
  std::vector<std::uint32_t> keys;
  CLock hold(&m_sync, kMappingTimeOut);
  // An empty list can therefore mean a timeout as well as an empty table.
  if (hold.IsTimeOut()) return keys;
  for (const auto& entry : m_functions) keys.push_back(entry.first);
  return keys;
}
