// The orders in which a patient's history lists its records, and the zero-image filter.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "viewer/model/prior_study.h"

using PriorPtr = std::shared_ptr<CPriorStudy>;
using PriorList = std::vector<PriorPtr>;

// Ordinal order of the texts' 16-bit code units (the order of the manager's keys and ids).
bool OrdinalLess(const std::wstring& a, const std::wstring& b);
struct SOrdinalLess {
  bool operator()(const std::wstring& a, const std::wstring& b) const { return OrdinalLess(a, b); }
};

// Dates closer than half a second are equal.
bool SameStudyDate(const DateValue& a, const DateValue& b);

// Inserts a record into a list kept newest first: undated records go to the end; on equal
// dates numeric ids come first (largest first), then the other ids in ascending order.
void InsertByPriorsOrder(PriorList& list, PriorPtr record);
// As the priors order, but on equal dates a greater report link goes first.
void InsertByXdsOrder(PriorList& list, PriorPtr record);
// Inserts an ECG record before the first dated record older than it (undated ones are not
// listed: the caller drops them).
void InsertByEcgOrder(PriorList& list, PriorPtr record);

// A list kept in the priors (or XDS) order while records are added: each record's date and id
// (or report link) read once, so a reply of many studies parses in O(n²) cheap comparisons.
class CPriorsOrderedList {
 public:
  CPriorsOrderedList(PriorList& list, bool xds);
  // Whether a listed record has the id (the report link for the XDS order); empty never matches.
  bool Has(const std::wstring& id) const;
  void Insert(PriorPtr record);

 private:
  struct SKey {
    bool valid = false;
    double date = 0;
    std::wstring id;  // NCDSTUDY, or REPORT_LINK for the XDS order
    bool digits = false;
    unsigned long long number = 0;
  };
  SKey KeyOf(const CPriorStudy& record) const;
  bool PlaceBefore(const SKey& n, const SKey& r) const;

  PriorList& m_list;
  bool m_xds;
  std::vector<SKey> m_keys;
  std::set<std::wstring, SOrdinalLess> m_ids;
};

struct SZeroImageFilter {
  bool all = false;
  bool cancelled = false;
  bool nonCancelled = false;
  bool Any() const { return all || cancelled || nonCancelled; }
};

// Removes the local, online, image-less studies the flags name (structured reports and studies
// with reports kept).
void ApplyZeroImageFilter(PriorList& list, const SZeroImageFilter& filter);
