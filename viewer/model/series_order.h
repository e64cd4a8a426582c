// The display order of a study's series: the envelope's series order (which may start with the
// marker 99999), the map from series key to position and the map from order entry to series,
// with the neighbour of a series in that order. The series are seen through a small view, so
// the order works over any series list; the envelope turns indices into its series.
#pragma once

#include <map>
#include <vector>

class ISeriesOrderView {
 public:
  virtual ~ISeriesOrderView() = default;
  virtual int GetSeriesCount() const = 0;
  // Left out of the display order.
  virtual bool IsHidden(int index) const = 0;
  // Documents or key images reformatted: skipped by the neighbour walk.
  virtual bool IsSpecial(int index) const = 0;
  virtual int GetSeriesNumber(int index) const = 0;
  virtual int GetSeriesKey(int index) const = 0;
  // The first image carries the mark of its image record.
  virtual bool IsFirstImageMarked(int index) const = 0;
};

class CSeriesOrder {
 public:
  static constexpr int kMarker = 99999;

  // The order: rebuilt (series numbers ascending, stable; with markedLast the series whose
  // first image is marked go last) when the number of displayable series changed or
  // markedLast is set; an order with an index out of range is dropped first.
  std::vector<int> GetSeriesOrder(const ISeriesOrderView& series, bool markedLast);
  void SetSeriesOrder(const ISeriesOrderView& series, const std::vector<int>& order);
  // Series key -> position, after a rebuild when the order's length is not the number of
  // displayable series.
  std::map<int, int> GetSeriesOrderMap(const ISeriesOrderView& series);
  // Position in the order -> series index, for the entries whose series exists and is not
  // special (the marker has none).
  void BuildPositionMap(const ISeriesOrderView& series);
  // The series index after (or before) the series in the order, -1 for none; with wrap the
  // walk goes round.
  int GetAdjacentSeries(const ISeriesOrderView& series, int index, bool previous, bool wrap);
  void Clear();

 private:
  static int CountDisplayable(const ISeriesOrderView& series);

  std::vector<int> m_seriesOrder;
  std::map<int, int> m_orderByKey;
  std::map<int, int> m_positionToSeries;
};
