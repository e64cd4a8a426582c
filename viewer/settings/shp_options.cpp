/*
 * Keeps a switch per modality code and, on saving, condenses the switches of the current study
 * into the single process-wide one in CReplyOptions. The study's modalities come from an installed
 * provider, are mapped to known codes and looked up in the switch map. One lock guards the
 * provider and another the map, and Save takes them one after the other.
 */
#include "viewer/settings/shp_options.h"

#include <string_view>
#include <vector>

#include "viewer/foundation/control_section.h"
#include "viewer/settings/reply_options.h"

const wchar_t* const CSHPOptions::kCodes[12] = {L"CT", L"MR", L"XA", L"US", L"DX", L"MG",
                                                 L"NM", L"OT", L"PET/CT", L"PT", L"RF", L"CR"};

namespace {

std::mutex g_providerLock;
CurrentStudyModalities g_provider;

std::wstring Trim(std::wstring_view text) {
  const auto first = text.find_first_not_of(L" \t");
  if (first == std::wstring_view::npos) return {};
  const auto last = text.find_last_not_of(L" \t");
  return std::wstring(text.substr(first, last - first + 1));
}

// The code a study modality maps to; empty when it maps to none.
std::wstring CodeOfModality(const std::wstring& modality) {
  // The three spellings of the combined modality share one code; all others must match a code
  // exactly, including case.
  if (modality == L"PET/CT" || modality == L"PT-CT" || modality == L"CT-PT") return L"PET/CT";
  for (const wchar_t* code : CSHPOptions::kCodes)
    if (modality == code) return code;
  return {};
}

}  // namespace

void SetCurrentStudyModalities(CurrentStudyModalities provider) {
  std::lock_guard<std::mutex> hold(g_providerLock);
  g_provider = std::move(provider);
}

CSHPOptions& GetSHPOptions() {
  static CSHPOptions options;
  return options;
}

CSHPOptions::CSHPOptions() {
  for (const wchar_t* code : kCodes) m_switches[code] = 0;
}

int CSHPOptions::Get(const std::wstring& modality) {
  std::lock_guard<std::mutex> hold(m_lock);
  // Indexing inserts an unknown code, but Save writes only the codes of kCodes, so such an entry
  // never reaches the section.
  return m_switches[modality];
}

void CSHPOptions::Set(const std::wstring& modality, int value) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_switches[modality] = value;
}

void CSHPOptions::Load(CBasicControlSection& section) {
  static const wchar_t* const kRead[] = {L"CT", L"MR", L"XA", L"US", L"DX",
                                         L"NM", L"OT", L"PT", L"RF", L"CR"};
  std::lock_guard<std::mutex> hold(m_lock);
  for (const wchar_t* code : kRead)
    if (section.NodeExsist(code)) m_switches[code] = section.GetIntData(code);
}

void CSHPOptions::Save(CBasicControlSection& section) {
  std::wstring modalities;
  {
    std::lock_guard<std::mutex> hold(g_providerLock);
    // The provider runs under its own lock, so it must not call SetCurrentStudyModalities. The
    // switch lock is not yet held, so it may call Get or Set.
    if (g_provider) modalities = g_provider();
  }
  std::vector<std::wstring> codes;
  std::wstring_view rest = modalities;
  while (true) {
    const auto comma = rest.find(L',');
    // With no comma left, the length is npos and the rest is taken whole. "CT, PT-CT,SR" gives CT
    // and PET/CT; SR maps to nothing and is dropped.
    const std::wstring code = CodeOfModality(Trim(rest.substr(0, comma)));
    if (!code.empty()) codes.push_back(code);
    if (comma == std::wstring_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  std::lock_guard<std::mutex> hold(m_lock);
  // The study counts as on only if every mapped code is on: with CT 1 and PET/CT 0 the result is
  // false. Without any mapped code, the process-wide switch keeps its value.
  if (!codes.empty()) {
    bool on = false;
    for (const std::wstring& code : codes) {
      on = m_switches[code] != 0;
      if (!on) break;
    }
    CLock options(&CReplyOptions::OptionLock(), 60000);
    CReplyOptions::Options().shpModalityEnabled = on;
  }
  for (const wchar_t* code : kCodes) section.AddEntry(std::wstring(code), m_switches[code]);
}
