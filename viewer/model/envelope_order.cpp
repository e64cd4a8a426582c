/*
 * Turns the envelopes of a series into a display order, a list of load-order indices. Under the
 * map lock a series method makes one plain record per envelope, passes the records to one of three
 * builders and replaces the display order with the answer; if the lock times out, the old order
 * stays. The builders work on the records alone and leave out missing envelopes. Dates are
 * compared with a half-second tolerance and the load index settles ties, while the study order
 * ignores dates and keeps load order inside each group.
 */
#include "viewer/model/envelope_order.h"

#include <algorithm>
#include <cmath>

#include "viewer/core/debug_trace.h"
#include "viewer/model/series_impl.h"
#include "viewer/model/slice.h"

namespace {

// Half a second as a fraction of a day: 0.5 / 86400 = 5.787e-6, since the dates compared here
// count in days.
constexpr double kHalfSecond = 5.787037037037037e-6;

// The half-second equality is not transitive: entries are sorted with a merge sort, which never
// leaves its range whatever the comparisons answer.
struct SOrderEntry {
  int sliceIndex = 0;
  DateValue date;
  int slices = 0;
};

SOrderEntry MakeEntry(const std::vector<SEnvelopeOrderRecord>& records, int index) {
  SOrderEntry e;
  e.sliceIndex = index;
  e.slices = static_cast<int>(records.size());
  e.date = records[index].imageDate;
  return e;
}

bool Valid(const DateValue& d) { return d.status == DateStatus::valid; }

// Valid dates first, earlier before later, equal dates by slice index.
bool AscendingLess(const SOrderEntry& a, const SOrderEntry& b) {
  const bool va = Valid(a.date), vb = Valid(b.date);
  if (va != vb) return va;
  if (va && !OrderDatesEqual(a.date, b.date)) return a.date.date < b.date.date;
  return a.sliceIndex < b.sliceIndex;
}

// The mirror: invalid dates first, later before earlier, equal dates by slice index larger
// first.
bool DescendingLess(const SOrderEntry& a, const SOrderEntry& b) { return AscendingLess(b, a); }

// Entries whose coordinate on one axis is exactly the same number; 10.0 and 10.0001 make two
// groups.
struct SPositionGroup {
  double value = 0;
  std::vector<SOrderEntry> entries;
};

double Coordinate(const S3dPoint& p, int axis) { return axis == 0 ? p.x : axis == 1 ? p.y : p.z; }

// Drops (traced) indices beyond the records: they must never reach an envelope.
std::vector<int> Checked(std::vector<int> order, std::size_t count) {
  std::vector<int> out;
  out.reserve(order.size());
  for (int index : order) {
    if (index < 0 || static_cast<std::size_t>(index) >= count) {
      DebugTrace(L"m_EnvIdx[i]>=m_Envelopes.size() : %d>=%d\n", index, static_cast<int>(count));
      continue;
    }
    out.push_back(index);
  }
  return out;
}

}  // namespace

// An invalid date equals nothing, not even another invalid one; AscendingLess tests validity
// itself and sends two invalid dates to the slice index.
bool OrderDatesEqual(const DateValue& a, const DateValue& b) {
  if (!Valid(a) || !Valid(b)) return false;
  const double d = a.date - b.date;
  return d < kHalfSecond && d > -kHalfSecond;
}

std::vector<int> BuildSpatialOrder(const std::vector<SEnvelopeOrderRecord>& records) {
  std::vector<SPositionGroup> axes[3];
  double step[3] = {0, 0, 0};
  for (int i = 0; i < static_cast<int>(records.size()); ++i) {
    if (!records[i].present) continue;
    const SOrderEntry entry = MakeEntry(records, i);
    for (int axis = 0; axis < 3; ++axis) {
      const double value = Coordinate(records[i].position, axis);
      auto& groups = axes[axis];
      auto it = std::find_if(groups.begin(), groups.end(),
                             [value](const SPositionGroup& g) { return g.value == value; });
      if (it == groups.end()) {
        groups.push_back({value, {}});
        it = groups.end() - 1;
      }
      it->entries.push_back(entry);
    }
  }
  for (int axis = 0; axis < 3; ++axis) {
    auto& groups = axes[axis];
    // An axis with a single position keeps step 0 and its group stays in load order; when that
    // holds for each axis, x is taken and the result is the load order.
    if (groups.size() < 2) continue;
    for (SPositionGroup& g : groups)
      if (g.entries.size() > 1) std::stable_sort(g.entries.begin(), g.entries.end(), AscendingLess);
    std::stable_sort(groups.begin(), groups.end(),
                     [](const SPositionGroup& a, const SPositionGroup& b) { return a.value < b.value; });
    // The spread is divided by the number of positions, not of gaps: 0, 5 and 10 give 10 / 3 =
    // 3.33.
    step[axis] = std::abs(groups.back().value - groups.front().value) /
                 static_cast<double>(groups.size());
  }
  // z wins only when strictly above both others, y when above x; a tie between z and x, say steps
  // of 3, 0, 3, goes to x.
  const int axis = step[2] > step[0] && step[2] > step[1] ? 2 : step[0] < step[1] ? 1 : 0;
  const auto& groups = axes[axis];
  std::vector<int> order;
  // Stays -1 when record 0 is missing, and then the order is not reversed.
  int firstAt = -1;
  for (const SPositionGroup& g : groups)
    for (const SOrderEntry& e : g.entries) {
      if (e.sliceIndex == 0) firstAt = static_cast<int>(order.size());
      order.push_back(e.sliceIndex);
    }
  // The envelope loaded first moves towards the start of the display order.
  if (static_cast<int>(order.size()) / 2 < firstAt) {
    // Ten images with record 0 at place 9 reach here, as 5 < 9; at place 5 they do not. Only the
    // groups are reversed: images at one position still run from earlier to later.
    order.clear();
    for (auto g = groups.rbegin(); g != groups.rend(); ++g)
      for (const SOrderEntry& e : g->entries) order.push_back(e.sliceIndex);
  }
  return Checked(std::move(order), records.size());
}

std::vector<int> BuildDateOrder(const std::vector<SEnvelopeOrderRecord>& records, bool descending) {
  std::vector<SOrderEntry> entries;
  for (int i = 0; i < static_cast<int>(records.size()); ++i)
    if (records[i].present) entries.push_back(MakeEntry(records, i));
  if (entries.size() >= 2)
    std::stable_sort(entries.begin(), entries.end(), descending ? DescendingLess : AscendingLess);
  std::vector<int> order;
  for (const SOrderEntry& e : entries) order.push_back(e.sliceIndex);
  return Checked(std::move(order), records.size());
}

std::vector<int> BuildStudyOrder(const std::vector<SEnvelopeOrderRecord>& records, bool descending) {
  struct SStudyGroup {
    std::int32_t key;
    std::vector<int> indices;
  };
  std::vector<SStudyGroup> groups;
  for (int i = 0; i < static_cast<int>(records.size()); ++i) {
    if (!records[i].present) continue;
    const std::int32_t key = records[i].studyKey;
    auto it = std::find_if(groups.begin(), groups.end(),
                           [key](const SStudyGroup& g) { return g.key == key; });
    if (it == groups.end()) {
      groups.push_back({key, {}});
      it = groups.end() - 1;
    }
    it->indices.push_back(i);
  }
  if (groups.size() >= 2)
    std::stable_sort(groups.begin(), groups.end(), [descending](const SStudyGroup& a, const SStudyGroup& b) {
      // The unknown key -1 goes last when ascending and first when descending: 3, -1, 7 become 3,
      // 7, -1 or -1, 7, 3.
      const bool ua = a.key == -1, ub = b.key == -1;
      if (ua != ub) return descending ? ua : ub;
      return descending ? a.key > b.key : a.key < b.key;
    });
  std::vector<int> order;
  for (const SStudyGroup& g : groups) order.insert(order.end(), g.indices.begin(), g.indices.end());
  return Checked(std::move(order), records.size());
}

// --- the series' display order ----------------------------------------------------------------

namespace {

std::vector<SEnvelopeOrderRecord> Records(const std::vector<CImageEnvelope*>& envelopes,
                                          CSequenceImpl::StudyKeyFunction studyKey, void* context) {
  std::vector<SEnvelopeOrderRecord> records(envelopes.size());
  for (std::size_t i = 0; i < envelopes.size(); ++i) {
    SEnvelopeOrderRecord& r = records[i];
    const CImageEnvelope* envelope = envelopes[i];
    // A null envelope still gets its record, marked absent, so that a record's index stays the
    // envelope's load index.
    r.present = envelope != nullptr;
    if (!envelope) continue;
    if (const CSlice* slice = envelope->GetSlice()) {
      r.position = slice->GetPosition().Origin();
      slice->GetImageDate(r.imageDate);
      if (r.imageDate.status != DateStatus::valid) r.imageDate.status = DateStatus::invalid;
    }
    if (studyKey) r.studyKey = studyKey(*envelope, context);
  }
  return records;
}

}  // namespace

void CSequenceImpl::RebuildSpatialOrder() {
  CLock hold(&m_mapLock, kLockWait);
  if (TimedOut(hold, __func__)) return;
  m_displayOrder = BuildSpatialOrder(Records(m_envelopes, nullptr, nullptr));
}

void CSequenceImpl::RebuildDateOrder(bool descending) {
  CLock hold(&m_mapLock, kLockWait);
  if (TimedOut(hold, __func__)) return;
  m_displayOrder = BuildDateOrder(Records(m_envelopes, nullptr, nullptr), descending);
}

// studyKey runs for each present envelope while the map lock is held, so it must not wait for
// another thread that needs this lock. A null function leaves each key at -1, which makes one
// group in load order.
void CSequenceImpl::RebuildStudyOrder(bool descending, StudyKeyFunction studyKey, void* context) {
  CLock hold(&m_mapLock, kLockWait);
  if (TimedOut(hold, __func__)) return;
  m_displayOrder = BuildStudyOrder(Records(m_envelopes, studyKey, context), descending);
}

void CSequenceImpl::ClearOrder() {
  CLock hold(&m_mapLock, kLockWait);
  if (TimedOut(hold, __func__)) return;
  m_displayOrder.clear();
}
