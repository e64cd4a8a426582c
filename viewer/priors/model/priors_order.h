// The orders in which a patient's history lists its records, and the zero-image filter.
#pragma once

#include <memory>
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

struct SZeroImageFilter {
  bool all = false;
  bool cancelled = false;
  bool nonCancelled = false;
  bool Any() const { return all || cancelled || nonCancelled; }
};

// Removes the local, online, image-less studies the flags name (structured reports and studies
// with reports kept).
void ApplyZeroImageFilter(PriorList& list, const SZeroImageFilter& filter);
