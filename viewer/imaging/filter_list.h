// A list of image filters.
#pragma once

class CFilterList {
 public:
  CFilterList() = default;
  virtual ~CFilterList() = default;
  CFilterList(const CFilterList&) = delete;
  CFilterList& operator=(const CFilterList&) = delete;
};
