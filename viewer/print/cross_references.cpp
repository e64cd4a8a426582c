/*
 * Reads and writes cross-reference lines as keyed entries of a control section; reading adds to
 * the lines already held.
 */
#include "viewer/print/cross_references.h"

#include <string>

#include "viewer/foundation/control_section.h"

void CCrossReferencesVector::ReadCrossReferences(CBasicControlSection& section) {
  const std::wstring prefix = kCrossReferenceKey;
  std::vector<ControlNode> nodes;
  section.GetNodes(nodes);
  for (const ControlNode& node : nodes) {
    if (node.GetKey().compare(0, prefix.size(), prefix) != 0) continue;
    SCrossReference line;
    line.SetFromText(node.GetValue());
    push_back(line);
  }
}

void CCrossReferencesVector::WriteCrossReferences(CBasicControlSection& section) const {
  for (std::size_t i = 0; i < size(); ++i) {
    const SCrossReference& c = (*this)[i];
    if (c.set && c.enabled) section.AddEntry(kCrossReferenceKey + std::to_wstring(i), c.GetText());
  }
}
