// The patient folder's list order: ECG and report-document records merged into the priors by
// date, the dates compared as calendar date-times.
#pragma once

#include "viewer/foundation/date_time.h"
#include "viewer/priors/model/priors_order.h"

// Whether a is earlier than b as calendar date-times (a day-based value before the epoch
// orders by its calendar position: -1.25 is 6:00 on the day before the epoch, after -1.0).
bool CalendarBefore(double a, double b);

// Each ECG goes before the first prior with a valid date earlier than its own; an undated ECG
// or one earlier than all goes to the end.
void MergeEcgRecords(PriorList& priors, const PriorList& ecgs);
// Each dated document goes before the first prior with a valid date earlier than its own, or
// to the end; undated documents are left out.
void MergeDocumentRecords(PriorList& priors, const PriorList& documents);
