// The cross-reference lines of an image, stored with print-page cells and image envelopes
// under the keys "CrossRef#<n>" as "%f %f %f %f %f" (two points, then the fifth value).
#pragma once

#include <string>
#include <vector>

class CBasicControlSection;

struct SCrossReference {
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  bool first = false;
  std::wstring text;
  double fifth = 0.2;
  bool second = true;
  bool operator==(const SCrossReference&) const = default;
};

class CCrossReferencesVector : public std::vector<SCrossReference> {
 public:
  virtual ~CCrossReferencesVector() = default;
  // One line per key beginning with "CrossRef#", in the section's key order.
  void ReadCrossReferences(CBasicControlSection& section);
  // The lines whose two flags are set, each under its position in the whole list.
  void WriteCrossReferences(CBasicControlSection& section) const;
};
