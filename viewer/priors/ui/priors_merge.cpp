#include "viewer/priors/ui/priors_merge.h"

#include <cmath>

#include "viewer/model/prior_study.h"

namespace {

// The calendar position of a day-based value: the whole day plus the time of day, whose
// fraction counts forward from midnight also before the epoch.
double Calendar(double value) {
  const double day = std::trunc(value);
  return day + std::fabs(value - day);
}

bool Valid(const DateValue& d) { return d.status == DateStatus::valid; }

void InsertByDate(PriorList& priors, const PriorPtr& record) {
  const DateValue d = record->GetStudyDate();
  auto it = priors.end();
  if (Valid(d))
    for (it = priors.begin(); it != priors.end(); ++it) {
      const DateValue rd = (*it)->GetStudyDate();
      if (Valid(rd) && CalendarBefore(rd.date, d.date)) break;
    }
  priors.insert(it, record);
}

}  // namespace

bool CalendarBefore(double a, double b) { return Calendar(a) < Calendar(b); }

void MergeEcgRecords(PriorList& priors, const PriorList& ecgs) {
  for (const PriorPtr& e : ecgs)
    if (e) InsertByDate(priors, e);
}

void MergeDocumentRecords(PriorList& priors, const PriorList& documents) {
  for (const PriorPtr& d : documents)
    if (d && Valid(d->GetStudyDate())) InsertByDate(priors, d);
}
