#include "viewer/print/cross_references.h"

#include "viewer/foundation/control_section.h"
#include "viewer/print/print_text.h"

namespace {

constexpr const wchar_t* kPrefix = L"CrossRef#";

}  // namespace

void CCrossReferencesVector::ReadCrossReferences(CBasicControlSection& section) {
  const std::wstring prefix = kPrefix;
  std::vector<ControlNode> nodes;
  section.GetNodes(nodes);
  for (const ControlNode& node : nodes) {
    if (node.GetKey().compare(0, prefix.size(), prefix) != 0) continue;
    SCrossReference line;
    const std::wstring& value = node.GetValue();
    double v[5] = {0, 0, 0, 0, 0.2};
    std::size_t pos = 0;
    // Read as far as the numbers go; the rest keep their defaults.
    for (double& x : v) {
      auto number = print_text::ParseDoubleAt(value, &pos);
      if (!number) break;
      x = *number;
    }
    line.x1 = v[0];
    line.y1 = v[1];
    line.x2 = v[2];
    line.y2 = v[3];
    line.fifth = v[4];
    line.first = line.second = true;
    push_back(line);
  }
}

void CCrossReferencesVector::WriteCrossReferences(CBasicControlSection& section) const {
  using print_text::FormatDouble;
  for (std::size_t i = 0; i < size(); ++i) {
    const SCrossReference& c = (*this)[i];
    if (!c.first || !c.second) continue;
    section.AddEntry(kPrefix + std::to_wstring(i),
                     FormatDouble(c.x1) + L" " + FormatDouble(c.y1) + L" " + FormatDouble(c.x2) +
                         L" " + FormatDouble(c.y2) + L" " + FormatDouble(c.fifth));
  }
}
