// Whether and how a slice's image was compressed with loss.
#include <cwctype>

#include "viewer/foundation/control_section.h"
#include "viewer/model/slice.h"

void CSlice::ReadLossyInfo() {
  m_lossyText = SectionText(L"LossyInfo");
  m_lossyFetched = false;
}

void CSlice::SetHeaderLookup(HeaderLookup lookup, void* context) {
  CLock hold(&GetSliceLock(), INFINITE);
  m_headerLookup = lookup;
  m_headerContext = context;
}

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

bool CSlice::IsLosslessAvailable() const {
  if (!m_section) return true;
  auto best = m_section->GetData(L"BEST_QUALITY_AVAILABLE");
  if (!best) return true;
  std::wstring v = *best;
  for (auto& c : v) c = static_cast<wchar_t>(std::towupper(c));
  return v != L"LOSSY";
}
