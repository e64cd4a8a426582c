// A placeholder of a hanging protocol: its layout data (with the hanging features), the split
// part flag, an explicit base-series value, a source series and an assigned series.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "viewer/model/sequence_layout_data.h"

class CSequence;
class CControlSectionModel;

// Where a layout's placeholder came from: a copy of its section, its copy and window numbers
// and the series key (lower case). Copying copies the section.
struct SPlaceholderRecord {
  std::unique_ptr<CControlSectionModel> section;
  int copyNumber = 0;
  int windowNumber = 0;
  std::wstring seriesKey;

  SPlaceholderRecord();
  SPlaceholderRecord(const SPlaceholderRecord& other);
  SPlaceholderRecord& operator=(const SPlaceholderRecord& other);
  SPlaceholderRecord(SPlaceholderRecord&&) noexcept;
  SPlaceholderRecord& operator=(SPlaceholderRecord&&) noexcept;
  ~SPlaceholderRecord();
};

class CSeriesPlaceholder {
 public:
  CSequenceLayoutData m_layoutData;
  bool m_splitPart = false;
  std::intptr_t m_baseSeries = 0;  // explicit base-series value, 0 for none
  CSequence* m_sourceSeries = nullptr;
  CSequence* m_series = nullptr;  // the assigned series
  int m_displayKind = 0;
  int m_order = 0;
  // From the hanging protocol's placeholder.
  int m_copyFlag = 0;
  int m_copyNumber = 0;
  int m_windowNumber = 0;
  SPlaceholderRecord m_record;
};
