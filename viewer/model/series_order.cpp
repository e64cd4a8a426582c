/*
 * Keeps the display order of a study's series and finds a series' neighbour in it. The order is
 * rebuilt only when its length no longer matches the displayable series or marked series must go
 * last, so an order given to SetSeriesOrder otherwise survives. The key map is written together
 * with the order, while the position map is only cleared then and refilled by the next
 * GetAdjacentSeries.
 */
#include "viewer/model/series_order.h"

#include <algorithm>
#include <set>
#include <tuple>

int CSeriesOrder::CountDisplayable(const ISeriesOrderView& series) {
  int n = 0;
  for (int i = 0; i < series.GetSeriesCount(); ++i) n += !series.IsHidden(i);
  return n;
}

std::vector<int> CSeriesOrder::GetSeriesOrder(const ISeriesOrderView& series, bool markedLast) {
  bool marker = false;
  if (!m_seriesOrder.empty()) {
    marker = m_seriesOrder.front() == kMarker;
    // The marker is left out of the range check, since 99999 would look like an index out of
    // range. The flag outlives the clear, so a rebuilt order gets its marker back.
    const auto first = m_seriesOrder.begin() + (marker ? 1 : 0);
    if (first != m_seriesOrder.end() &&
        *std::max_element(first, m_seriesOrder.end()) >= series.GetSeriesCount())
      m_seriesOrder.clear();
  }
  // The marker is not a series: {99999, 2, 0, 1} counts as 3 stored entries.
  const int stored =
      static_cast<int>(m_seriesOrder.size()) - (marker && !m_seriesOrder.empty() ? 1 : 0);
  if (CountDisplayable(series) != stored || markedLast) {
    struct STriple {
      int index;
      int number;
      int key;
    };
    std::vector<STriple> triples;
    std::set<int> markedKeys;
    for (int i = 0; i < series.GetSeriesCount(); ++i) {
      if (series.IsHidden(i)) continue;
      triples.push_back({i, series.GetSeriesNumber(i), series.GetSeriesKey(i)});
      // Marks are collected by key, so a series that shares its key with a marked one also goes
      // last.
      if (markedLast && series.IsFirstImageMarked(i)) markedKeys.insert(series.GetSeriesKey(i));
    }
    // Both steps are stable, so equal numbers keep their list order. Numbers 3, 1, 2 give the
    // indices 1, 2, 0; if series 1 is marked, the result is 2, 0, 1.
    std::stable_sort(triples.begin(), triples.end(),
                     [](const STriple& a, const STriple& b) { return a.number < b.number; });
    if (markedLast) {
      std::stable_partition(triples.begin(), triples.end(),
                            [&](const STriple& t) { return markedKeys.count(t.key) == 0; });
    }
    m_orderByKey.clear();
    m_seriesOrder.clear();
    if (marker) m_seriesOrder.push_back(kMarker);
    for (std::size_t p = 0; p < triples.size(); ++p) {
      m_orderByKey[triples[p].key] = static_cast<int>(p);
      m_seriesOrder.push_back(triples[p].index);
    }
    m_positionToSeries.clear();
  }
  return m_seriesOrder;
}

void CSeriesOrder::SetSeriesOrder(const ISeriesOrderView& series, const std::vector<int>& order) {
  m_seriesOrder = order;
  m_orderByKey.clear();
  for (std::size_t p = 0; p < order.size(); ++p) {
    // The marker and indices out of range stay in the order but get no key entry, as they have no
    // series to ask for a key.
    if (order[p] >= 0 && order[p] < series.GetSeriesCount())
      m_orderByKey[series.GetSeriesKey(order[p])] = static_cast<int>(p);
  }
  m_positionToSeries.clear();
}

std::map<int, int> CSeriesOrder::GetSeriesOrderMap(const ISeriesOrderView& series) {
  const bool marker = !m_seriesOrder.empty() && m_seriesOrder.front() == kMarker;
  if (static_cast<int>(m_seriesOrder.size()) - (marker ? 1 : 0) != CountDisplayable(series))
    GetSeriesOrder(series, false);
  return m_orderByKey;
}

void CSeriesOrder::BuildPositionMap(const ISeriesOrderView& series) {
  m_positionToSeries.clear();
  // Position in the order -> the series at that position, so the map runs in display order.
  for (std::size_t p = 0; p < m_seriesOrder.size(); ++p) {
    const int entry = m_seriesOrder[p];
    if (entry >= 0 && entry < series.GetSeriesCount() && !series.IsSpecial(entry))
      m_positionToSeries[static_cast<int>(p)] = entry;
  }
}

int CSeriesOrder::GetAdjacentSeries(const ISeriesOrderView& series, int index, bool previous,
                                    bool wrap) {
  if (m_seriesOrder.empty()) GetSeriesOrder(series, false);
  if (m_positionToSeries.empty()) BuildPositionMap(series);
  if (index < 0 || index >= series.GetSeriesCount() || series.IsHidden(index)) return -1;
  const auto at = std::find(m_seriesOrder.begin(), m_seriesOrder.end(), index);
  const int position =
      at == m_seriesOrder.end() ? -1 : static_cast<int>(at - m_seriesOrder.begin());
  int neighbour = -1;
  if (position >= 0) {
    const int next = previous ? position - 1 : position + 1;
    if (next >= 0 && next < static_cast<int>(m_seriesOrder.size())) neighbour = m_seriesOrder[next];
  }
  // The ends are handled before the plain neighbour. In the order {0, 1, 2}, going forward from 2
  // has place 2, and 3 >= 3 returns the first series; going back from 0 returns the last.
  if (wrap && !m_positionToSeries.empty()) {
    int place = -1, i = 0;
    for (const auto& [entry, s] : m_positionToSeries) {
      if (s == index) place = i;
      ++i;
    }
    // The walkable length: the order without its marker and without the special series.
    int length = 0;
    for (int entry : m_seriesOrder)
      length += entry >= 0 && entry < series.GetSeriesCount() && !series.IsSpecial(entry);
    if (!previous && place + 1 >= length) return m_positionToSeries.begin()->second;
    if (previous && place - 1 < 0) return m_positionToSeries.rbegin()->second;
  }
  // A marker next to the first series fails the range test here, so without wrap that series has
  // no predecessor.
  if (neighbour >= 0 && neighbour < series.GetSeriesCount() && !series.IsSpecial(neighbour))
    return neighbour;
  return -1;
}

void CSeriesOrder::Clear() {
  m_seriesOrder.clear();
  m_orderByKey.clear();
  m_positionToSeries.clear();
}
