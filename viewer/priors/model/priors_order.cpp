/*
 * Finds the place of a new record in a history list that is already sorted, and drops studies
 * without images. The sorted-list class reads a key from every record up front, then scans those
 * keys instead of the records, so its key vector must stay index for index in step with the
 * caller's list. The two one-shot inserts build that class for a single record, while the ECG
 * insert walks the list itself and compares dates alone.
 */
#include "viewer/priors/model/priors_order.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cwchar>

namespace {

// Dates are counted in days, so this is 0.5 / 86400.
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
    // Dividing back detects the wrap-around: unless the multiplication overflowed, next / 10 gives
    // v again.
    if (next / 10 != v) return ~0ULL;
    v = next;
  }
  return v;
}

}  // namespace

bool OrdinalLess(const std::wstring& a, const std::wstring& b) {
  // A character beyond U+FFFF compares as its surrogate pair.
  auto key = [](wchar_t ch) -> std::uint64_t {
    const auto c = static_cast<std::uint32_t>(ch);
    if (c < 0x10000) return static_cast<std::uint64_t>(c) << 16;
    // U+1F600 becomes D83D DE00 and so sorts before U+FF5E, though its code point is larger.
    return (static_cast<std::uint64_t>(0xD800 + ((c - 0x10000) >> 10)) << 16) |
           (0xDC00 + ((c - 0x10000) & 0x3FF));
  };
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [&](wchar_t x, wchar_t y) { return key(x) < key(y); });
}

bool SameStudyDate(const DateValue& a, const DateValue& b) {
  return std::fabs(a.date - b.date) < kHalfSecond;
}

CPriorsOrderedList::CPriorsOrderedList(PriorList& list, bool xds) : m_list(list), m_xds(xds) {
  // The keys mirror the list by index, so nothing else may add, remove or reorder records while
  // Insert is still to be called.
  m_keys.reserve(list.size());
  for (const PriorPtr& p : list) {
    m_keys.push_back(KeyOf(*p));
    if (!m_keys.back().id.empty()) m_ids.insert(m_keys.back().id);
  }
}

CPriorsOrderedList::SKey CPriorsOrderedList::KeyOf(const CPriorStudy& record) const {
  SKey k;
  const DateValue d = record.GetStudyDate();
  k.valid = Valid(d);
  k.date = d.date;
  k.id = m_xds ? record.GetReportLink() : record.GetServerStudyId();
  // An empty id also counts as digits, with number 0, so it sorts after the positive numeric ids
  // of the same date.
  k.digits = AllDigits(k.id);
  if (k.digits) k.number = IdNumber(k.id);
  return k;
}

bool CPriorsOrderedList::Has(const std::wstring& id) const {
  return !id.empty() && m_ids.count(id) != 0;
}

// Whether the new record goes before r on equal dates.
bool CPriorsOrderedList::PlaceBefore(const SKey& n, const SKey& r) const {
  // A record without a report link never moves ahead of an equal-dated one; it lands behind them.
  if (m_xds) return !n.id.empty() && !r.id.empty() && OrdinalLess(r.id, n.id);
  if (n.digits && r.digits) return r.number < n.number;
  if (!n.digits && !r.digits) return OrdinalLess(n.id, r.id);
  return n.digits && !r.digits;
}

void CPriorsOrderedList::Insert(PriorPtr record) {
  SKey key = KeyOf(*record);
  // Starts at the end, which is where an undated record or the oldest dated one stays.
  std::size_t at = m_keys.size();
  if (key.valid) {
    // Before the first dated record it precedes; a dated record never goes behind an undated
    // one, so undated records stay at the end.
    for (std::size_t i = 0; i < m_keys.size(); ++i) {
      const SKey& r = m_keys[i];
      if (!r.valid) {
        at = i;
        break;
      }
      const bool same = std::fabs(r.date - key.date) < kHalfSecond;
      // With equal dates and ids 5, 3, "A", a new id 4 passes 5 and stops at 3, giving 5, 4, 3,
      // "A".
      if ((!same && r.date < key.date) || (same && PlaceBefore(key, r))) {
        at = i;
        break;
      }
    }
  }
  // The id has to be copied into the set before the next line moves the key away.
  if (!key.id.empty()) m_ids.insert(key.id);
  m_keys.insert(m_keys.begin() + static_cast<std::ptrdiff_t>(at), std::move(key));
  m_list.insert(m_list.begin() + static_cast<std::ptrdiff_t>(at), std::move(record));
}

void InsertByPriorsOrder(PriorList& list, PriorPtr record) {
  CPriorsOrderedList(list, false).Insert(std::move(record));
}

void InsertByXdsOrder(PriorList& list, PriorPtr record) {
  CPriorsOrderedList(list, true).Insert(std::move(record));
}

void InsertByEcgOrder(PriorList& list, PriorPtr record) {
  const DateValue d = record->GetStudyDate();
  auto it = list.begin();
  for (; it != list.end(); ++it) {
    const DateValue rd = (*it)->GetStudyDate();
    // Undated records are stepped over, and an equal date does not stop the scan, so a new ECG
    // goes behind those of the same time.
    if (Valid(rd) && !SameStudyDate(rd, d) && rd.date < d.date) break;
  }
  list.insert(it, std::move(record));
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
                              // A status below 10 matches neither narrower flag, so such a study
                              // goes only when f.all is set.
                              return f.all || (f.cancelled && status == 10) ||
                                     (f.nonCancelled && status > 10);
                            }),
             list.end());
}
