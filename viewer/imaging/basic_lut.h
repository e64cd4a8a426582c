// A DICOM-style lookup table (entry count, first mapped value, bits per entry, entries) with
// the 16-bit index table that turns a working value into an output value.
#pragma once

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "viewer/foundation/sharable.h"
#include "viewer/imaging/zoom.h"

struct SLutDescriptor {
  std::int32_t entryCount = 0;
  std::int32_t firstValue = 0;
  std::int16_t bitsPerEntry = 0;
  std::wstring text;
};

class CBasicLUT : public cfc::sharable {
 public:
  CBasicLUT(const std::wstring& name, const SLutDescriptor& descriptor,
            const std::vector<std::int32_t>& entries, const std::wstring& secondText,
            bool signedOutput);
  ~CBasicLUT() override = default;

  // Stores a changed input description and, with buildNow, builds the table when stale.
  // Answers the bits per entry.
  int SetInputDescription(int bits, bool isSigned, bool buildNow);
  // False for first >= last; a new range marks the table stale.
  bool SetRange(int first, int last);
  // Builds the index table when it is stale, has entries and input bits are set.
  void EnsureBuilt();
  // The first non-empty further table, else the index table, else null.
  const std::uint16_t* GetIndexTable() const;
  // Entries in the table GetIndexTable answers (0 for none).
  std::size_t GetIndexTableSize() const;

  const std::wstring& GetName() const { return m_name; }
  const std::wstring& GetSecondText() const { return m_secondText; }
  const SLutDescriptor& GetDescriptor() const { return m_descriptor; }
  int GetEntryCount() const { return m_descriptor.entryCount; }
  int GetFirstValue() const { return m_descriptor.firstValue; }
  int GetBitsPerEntry() const { return m_descriptor.bitsPerEntry; }
  int GetInputBits() const { return m_nInputBits; }
  bool IsInputSigned() const { return m_bInputSigned; }
  bool IsSignedOutput() const { return m_bSignedOutput; }
  int GetRangeFirst() const { return m_nRangeFirst; }
  int GetRangeLast() const { return m_nRangeLast; }
  int GetSmallestEntry() const { return m_nSmallest; }
  int GetLargestEntry() const { return m_nLargest; }
  bool IsStale() const { return m_bStale; }
  const std::vector<std::int32_t>& GetEntries() const { return m_entries; }
  // The further tables, filled by their owners; a filled one takes precedence.
  std::vector<std::uint16_t>& GetFurtherTable(int i) { return m_further[i]; }

 private:
  void BuildIndexTable();

  std::wstring m_name;
  std::wstring m_secondText;
  SLutDescriptor m_descriptor;
  int m_nInputBits = 0;
  bool m_bInputSigned = false;
  bool m_bSignedOutput = false;
  int m_nSmallest = INT_MAX;
  int m_nLargest = 0;
  bool m_bStale = true;
  int m_nRangeFirst = 0;
  int m_nRangeLast = 0;
  std::unique_ptr<CZoom> m_pZoom;
  std::vector<std::int32_t> m_entries;
  std::vector<std::uint16_t> m_further[3];
  std::vector<std::uint16_t> m_indexTable;
};
