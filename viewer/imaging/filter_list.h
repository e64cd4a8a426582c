// The ordered, owning list of a frame's image filters. Copies hold clones of the filters.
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
  CFilterList(const CFilterList& other) { Assign(other); }
  CFilterList& operator=(const CFilterList& other) {
    Assign(other);
    return *this;
  }
  CFilterList(CFilterList&&) = default;
  CFilterList& operator=(CFilterList&&) = default;

  // Deletes every filter held, then appends a clone of each of the other's, in order (a
  // filter that cannot be cloned is left out). Assigning a list to itself changes nothing.
  void Assign(const CFilterList& other) {
    if (&other == this) return;
    std::vector<std::unique_ptr<CFilterModel>> copies;
    copies.reserve(other.m_filters.size());
    for (const auto& f : other.m_filters) {
      if (auto copy = f->Clone()) copies.push_back(std::move(copy));
    }
    m_filters = std::move(copies);
  }
  // Same count, and each of this list's filters equal to the other's at the same position.
  bool IsEqual(const CFilterList& other) const {
    if (m_filters.size() != other.m_filters.size()) return false;
    for (std::size_t i = 0; i < m_filters.size(); ++i) {
      if (!m_filters[i]->IsEqual(*other.m_filters[i])) return false;
    }
    return true;
  }

  // Deletes every filter.
  void Clear() { m_filters.clear(); }
  std::size_t GetSize() const { return m_filters.size(); }
  bool IsEmpty() const { return m_filters.empty(); }
  CFilterModel* GetAt(std::size_t i) const { return m_filters[i].get(); }
  // Takes ownership; a null filter is not added.
  void Add(std::unique_ptr<CFilterModel> filter) {
    if (filter) m_filters.push_back(std::move(filter));
  }

 private:
  std::vector<std::unique_ptr<CFilterModel>> m_filters;
};
