// The display orders of a series' envelopes: the spatial order of an ordinary series (images
// grouped by their position along the axis on which the series spreads most, each group by
// acquisition date), and the two orders of a global stack (by date, or grouped by the study
// each image comes from). The orders are computed from one record per envelope, in load
// order; the series turns them into its display index.
#pragma once

#include <cstdint>
#include <vector>

#include "viewer/foundation/date_time.h"
#include "viewer/model/geometry.h"

struct SEnvelopeOrderRecord {
  bool present = true;  // a missing envelope takes no place in an order
  S3dPoint position;    // the slice's image position
  // The envelope's "Image Date" as ParseDateTime reads it; invalid without a header or such a
  // value.
  DateValue imageDate{0, DateStatus::invalid};
  std::int32_t studyKey = -1;  // the ordering value of the image's study; -1 unknown
};

// Two dates are equal when both are valid and less than half a second apart.
bool OrderDatesEqual(const DateValue& a, const DateValue& b);

// Load-order indices; an index never lies beyond the records.
std::vector<int> BuildSpatialOrder(const std::vector<SEnvelopeOrderRecord>& records);
std::vector<int> BuildDateOrder(const std::vector<SEnvelopeOrderRecord>& records, bool descending);
std::vector<int> BuildStudyOrder(const std::vector<SEnvelopeOrderRecord>& records, bool descending);
