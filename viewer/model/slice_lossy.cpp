// Whether and how a slice's image was compressed with loss.
#include <cwctype>

#include <vector>

#include "viewer/foundation/control_section.h"
#include "viewer/model/compression_names.h"
#include "viewer/model/slice.h"

namespace {

// Keeps empty parts: "a;;b" gives three, and empty text gives one empty part.
std::vector<std::wstring> Split(const std::wstring& text, wchar_t separator) {
  std::vector<std::wstring> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    out.push_back(text.substr(start, at == std::wstring::npos ? std::wstring::npos : at - start));
    if (at == std::wstring::npos) return out;
    start = at + 1;
  }
}

}  // namespace

// Pairs each method with the ratio at the same index: "10\5" with two methods adds "name : 10\name
// : 5". Clearing m_lossyFetched lets GetLossyInfo ask the header again.
void CSlice::ReadLossyInfo() {
  m_lossyText = SectionText(L"LossyInfo");
  m_lossyFetched = false;
  if (!m_section || !m_section->NodeExsist(L"Comp")) return;
  // Transfer-syntax suffix; ratios; methods, the lists separated by "\".
  const std::vector<std::wstring> fields = Split(SectionText(L"Comp"), L';');
  if (fields.size() < 3) return;
  const std::vector<std::wstring> ratios = Split(fields[1], L'\\');
  const std::vector<std::wstring> methods = Split(fields[2], L'\\');
  // An empty list still splits into one part, so comparing the sizes alone would let it through.
  if (fields[2].empty() || ratios.size() != methods.size() || (fields[1].empty() && fields[2].empty())) {
    return;
  }
  for (std::size_t i = 0; i < methods.size(); ++i) {
    if (i > 0) m_lossyText += L'\\';
    m_lossyText += LossyMethodName(LossyMethodFromTerm(methods[i])) + L" : " + ratios[i];
  }
}

void CSlice::SetHeaderLookup(HeaderLookup lookup, void* context) {
  CLock hold(&GetSliceLock(), INFINITE);
  m_headerLookup = lookup;
  m_headerContext = context;
}

// Asks the header lookup once, after the metadata have arrived. An empty answer keeps the existing
// text and is not asked for again.
bool CSlice::GetLossyInfo(std::wstring& out) {
  CLock hold(&GetSliceLock(), INFINITE);
  if (!m_lossyFetched && m_headerLookup && !IsWaitingForMetadata()) {
    const std::wstring fetched = m_headerLookup(m_headerContext, L"LossyInfo");
    if (!fetched.empty()) m_lossyText = fetched;
    m_lossyFetched = true;
  }
  if (m_lossyText.empty()) return false;
  out = m_lossyText;
  return true;
}

// Lossless is assumed unless the attribute says "lossy", in any letter case.
bool CSlice::IsLosslessAvailable() const {
  if (!m_section) return true;
  auto best = m_section->GetData(L"BEST_QUALITY_AVAILABLE");
  if (!best) return true;
  std::wstring v = *best;
  for (auto& c : v) c = static_cast<wchar_t>(std::towupper(c));
  return v != L"LOSSY";
}

// Asks the lookup on every call, while holding the slice lock; without a lookup the output stays
// unchanged.
bool CSlice::GetHeaderText(const wchar_t* key, std::wstring& out) const {
  CLock hold(&GetSliceLock(), INFINITE);
  if (!m_headerLookup) return false;
  out = m_headerLookup(m_headerContext, key);
  return !out.empty();
}
