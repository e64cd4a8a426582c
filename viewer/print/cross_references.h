// The cross-reference lines of an image, stored with print-page cells and image envelopes
// under the keys "CrossRef#<n>" in the record's text form.
#pragma once

#include <vector>

#include "viewer/model/model_helpers.h"

class CBasicControlSection;

class CCrossReferencesVector : public std::vector<SCrossReference> {
 public:
  virtual ~CCrossReferencesVector() = default;
  // One line per key beginning with "CrossRef#", in the section's key order.
  void ReadCrossReferences(CBasicControlSection& section);
  // The lines whose two flags are set, each under its position in the whole list.
  void WriteCrossReferences(CBasicControlSection& section) const;
};
