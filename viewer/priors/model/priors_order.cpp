#include "viewer/priors/model/priors_order.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cwchar>

namespace {

constexpr double kHalfSecond = 5.787037037037037e-6;

bool Valid(const DateValue& d) { return d.status == DateStatus::valid; }

bool AllDigits(const std::wstring& id) {
  return std::all_of(id.begin(), id.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

// Numeric ids read as integers (an empty id is 0; overlong ones saturate).
unsigned long long IdNumber(const std::wstring& id) {
  unsigned long long v = 0;
  for (wchar_t c : id) {
    const unsigned long long next = v * 10 + static_cast<unsigned>(c - L'0');
    if (next / 10 != v) return ~0ULL;
    v = next;
  }
  return v;
}

// Whether the new record goes before r under the equal-date rule of the priors order.
bool IdsPlaceBefore(const std::wstring& newId, const std::wstring& rId) {
  const bool newDigits = AllDigits(newId), rDigits = AllDigits(rId);
  if (newDigits && rDigits) return IdNumber(rId) < IdNumber(newId);
  if (!newDigits && !rDigits) return OrdinalLess(newId, rId);
  return newDigits && !rDigits;
}

template <class Tie>
void InsertDated(PriorList& list, PriorPtr record, Tie tie) {
  const DateValue d = record->GetStudyDate();
  if (!Valid(d)) {
    list.push_back(std::move(record));
    return;
  }
  // A dated record never goes behind an undated one: undated records stay at the end.
  auto firstUndated = list.end();
  for (auto it = list.begin(); it != list.end(); ++it) {
    const DateValue rd = (*it)->GetStudyDate();
    if (!Valid(rd)) {
      if (firstUndated == list.end()) firstUndated = it;
      continue;
    }
    const bool same = SameStudyDate(rd, d);
    if ((!same && rd.date < d.date) || (same && tie(*record, **it))) {
      list.insert(it, std::move(record));
      return;
    }
  }
  list.insert(firstUndated, std::move(record));
}

}  // namespace

bool OrdinalLess(const std::wstring& a, const std::wstring& b) {
  // A character beyond U+FFFF compares as its surrogate pair.
  auto key = [](wchar_t ch) -> std::uint64_t {
    const auto c = static_cast<std::uint32_t>(ch);
    if (c < 0x10000) return static_cast<std::uint64_t>(c) << 16;
    return (static_cast<std::uint64_t>(0xD800 + ((c - 0x10000) >> 10)) << 16) |
           (0xDC00 + ((c - 0x10000) & 0x3FF));
  };
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [&](wchar_t x, wchar_t y) { return key(x) < key(y); });
}

bool SameStudyDate(const DateValue& a, const DateValue& b) {
  return std::fabs(a.date - b.date) < kHalfSecond;
}

void InsertByPriorsOrder(PriorList& list, PriorPtr record) {
  InsertDated(list, std::move(record), [](const CPriorStudy& n, const CPriorStudy& r) {
    return IdsPlaceBefore(n.GetServerStudyId(), r.GetServerStudyId());
  });
}

void InsertByXdsOrder(PriorList& list, PriorPtr record) {
  InsertDated(list, std::move(record), [](const CPriorStudy& n, const CPriorStudy& r) {
    const std::wstring a = n.GetReportLink(), b = r.GetReportLink();
    return !a.empty() && !b.empty() && OrdinalLess(b, a);
  });
}

void InsertByEcgOrder(PriorList& list, PriorPtr record) {
  InsertDated(list, std::move(record), [](const CPriorStudy&, const CPriorStudy&) { return false; });
}

void ApplyZeroImageFilter(PriorList& list, const SZeroImageFilter& f) {
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const PriorPtr& p) {
                              if (p->IsRemote() || p->GetArchiveState() != 1 ||
                                  p->GetImagesCount() != 0)
                                return false;
                              if (p->GetModality().find(L"SR") != std::wstring::npos) return false;
                              const int notes = p->GetNotesState();
                              if (notes == 3 || notes == 4 || notes == 5) return false;
                              const int status = p->GetQpacsStudyStatus();
                              return f.all || (f.cancelled && status == 10) ||
                                     (f.nonCancelled && status > 10);
                            }),
             list.end());
}
