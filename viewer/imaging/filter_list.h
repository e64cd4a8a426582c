// The ordered, owning list of a frame's image filters. The list operations the frame uses are
// here; copying a list (clones) and comparing two lists come with the filter classes.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "viewer/foundation/filter_kernel.h"

class CFilterList {
 public:
  CFilterList() = default;
  virtual ~CFilterList() = default;
  CFilterList(const CFilterList&) = delete;
  CFilterList& operator=(const CFilterList&) = delete;
  CFilterList(CFilterList&&) = default;
  CFilterList& operator=(CFilterList&&) = default;

  // Deletes every filter.
  void Clear() { m_filters.clear(); }
  std::size_t GetSize() const { return m_filters.size(); }
  bool IsEmpty() const { return m_filters.empty(); }
  CFilterModel* GetAt(std::size_t i) const { return m_filters[i].get(); }
  // Takes ownership.
  void Add(std::unique_ptr<CFilterModel> filter) { m_filters.push_back(std::move(filter)); }

 private:
  std::vector<std::unique_ptr<CFilterModel>> m_filters;
};
