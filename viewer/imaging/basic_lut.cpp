/*
 * Turns a lookup table's entries into a flat 16-bit table with one slot per possible input value.
 * Setting the input description or the range only records it, and the table is built when
 * EnsureBuilt finds it stale, so readers must trigger that build first. A narrowed or widened
 * range is resampled through CZoom before the slots are filled.
 */
#include "viewer/imaging/basic_lut.h"

#include <algorithm>

CBasicLUT::CBasicLUT(const std::wstring& name, const SLutDescriptor& descriptor,
                     const std::vector<std::int32_t>& entries, const std::wstring& secondText,
                     bool signedOutput)
    : m_name(name),
      m_secondText(secondText),
      m_descriptor(descriptor),
      m_bSignedOutput(signedOutput),
      m_nRangeFirst(descriptor.firstValue),
      m_nRangeLast(descriptor.firstValue + descriptor.entryCount - 1),
      m_pZoom(new CZoom),
      m_entries(entries) {
  m_pZoom->SetSourceSize(descriptor.entryCount, 1);
}

int CBasicLUT::SetInputDescription(int bits, bool isSigned, bool buildNow) {
  if (bits != m_nInputBits || isSigned != m_bInputSigned) {
    m_nInputBits = bits;
    m_bInputSigned = isSigned;
    if (buildNow) EnsureBuilt();
  }
  return m_descriptor.bitsPerEntry;
}

bool CBasicLUT::SetRange(int first, int last) {
  // Tested before the order check, so a one-entry table, whose first and last are equal, may have
  // its own range set again.
  if (first == m_nRangeFirst && last == m_nRangeLast) return true;
  if (first >= last) return false;
  m_nRangeFirst = first;
  m_nRangeLast = last;
  m_bStale = true;
  return true;
}

void CBasicLUT::EnsureBuilt() {
  if (m_entries.empty() || !m_bStale || m_nInputBits == 0) return;
  // One entry or signed output gets no index table but still counts as built. Missing input bits
  // leave the table stale, so a later call can build it.
  if (m_entries.size() > 1 && !m_bSignedOutput) BuildIndexTable();
  m_bStale = false;
}

const std::uint16_t* CBasicLUT::GetIndexTable() const {
  for (const auto& t : m_further) {
    if (!t.empty()) return t.data();
  }
  return m_indexTable.empty() ? nullptr : m_indexTable.data();
}

std::size_t CBasicLUT::GetIndexTableSize() const {
  for (const auto& t : m_further) {
    if (!t.empty()) return t.size();
  }
  return m_indexTable.size();
}

void CBasicLUT::BuildIndexTable() {
  // Index tables are 16-bit: inputs of more bits have no table.
  if (m_nInputBits < 1 || m_nInputBits > 16) return;
  const int n = 1 << m_nInputBits;
  m_indexTable.resize(static_cast<std::size_t>(n), 0);

  const int count = static_cast<int>(m_entries.size());
  std::vector<std::int32_t> resampled;
  const std::vector<std::int32_t>* source = &m_entries;
  if (m_nRangeFirst != m_descriptor.firstValue ||
      m_nRangeLast != m_descriptor.firstValue + m_descriptor.entryCount - 1) {
    int h = m_nRangeLast - m_nRangeFirst;
    if (h < 0) h = 1;
    m_pZoom->SetSourceSize(count, 1);
    m_pZoom->SetOutputSize(h, 1);
    m_pZoom->RebuildTables();
    const STapRecord* taps = m_pZoom->GetHorizontalTaps();
    resampled.resize(static_cast<std::size_t>(h));
    for (int i = 0; i < h && taps != nullptr; ++i) {
      const STapRecord& t = taps[i];
      if (t.sum == 0) continue;
      const int w[4] = {t.w0, t.w1, t.w2, t.w3};
      // The sum is 64-bit because weight times entry, added over four taps, can exceed 32 bits.
      long long acc = 0;
      for (int k = 0; k < 4; ++k) {
        const int at = t.index + k;
        if (w[k] != 0 && at >= 0 && at < count) acc += static_cast<long long>(w[k]) * m_entries[at];
      }
      resampled[i] = static_cast<std::int32_t>(acc / t.sum);
    }
    source = &resampled;
  }

  // Slot 0 stands for the lowest input: -2048 for signed 12-bit input, 0 for unsigned.
  const int start = m_bInputSigned ? -n / 2 : 0;
  const int bitsPerEntry = std::clamp<int>(m_descriptor.bitsPerEntry, 0, 16);
  const std::uint16_t mask = static_cast<std::uint16_t>((1u << bitsPerEntry) - 1u);
  const int size = static_cast<int>(source->size());
  // Entries below the lowest input are passed over: a range from -3000 with start -2048 skips 952.
  const int skip = m_nRangeFirst < start ? start - m_nRangeFirst : 0;
  if (size == 0) return;
  const std::uint16_t first =
      static_cast<std::uint16_t>((skip < size ? (*source)[skip] : (*source)[0]) & mask);

  int pos = 0;
  std::uint16_t last = first;
  const int fillEnd = std::max(start, m_nRangeFirst);
  // Inputs below the range take the first entry and those above it the last. With unsigned 8-bit
  // input and 50 entries from 100, slots 0 to 99 repeat the first, 100 to 149 hold the entries and
  // 150 to 255 repeat the last.
  for (int v = start; v < fillEnd && pos < n; ++v) m_indexTable[pos++] = first;
  for (int s = skip; s < size && pos < n; ++s) {
    last = static_cast<std::uint16_t>((*source)[s] & mask);
    m_indexTable[pos++] = last;
    m_nSmallest = std::min<int>(m_nSmallest, last);
    m_nLargest = std::max<int>(m_nLargest, last);
  }
  for (; pos < n; ++pos) m_indexTable[pos] = last;
}
