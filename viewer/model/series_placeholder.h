// A placeholder of a hanging protocol: its layout data (with the hanging features), the split
// part flag, an explicit base-series value, a source series and an assigned series.
#pragma once

#include <cstdint>

#include "viewer/model/sequence_layout_data.h"

class CSequence;

class CSeriesPlaceholder {
 public:
  CSequenceLayoutData m_layoutData;
  bool m_splitPart = false;
  std::intptr_t m_baseSeries = 0;  // explicit base-series value, 0 for none
  CSequence* m_sourceSeries = nullptr;
  CSequence* m_series = nullptr;  // the assigned series
  int m_displayKind = 0;
  int m_order = 0;
};
