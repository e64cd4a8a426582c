// The viewer's control files: an arbitrary file loaded as UTF-8 and as ANSI, with and without
// comments, every setting read in every typed form, and the saved text loaded again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "viewer/foundation/control_file.h"
#include "viewer/foundation/control_section.h"

namespace {

// Loads one input into the viewer's model, reads it through the typed getters, saves it as text
// and loads that text into a second model, which gets the same reads. This helper does the reading
// for both models and returns a sum built from the results, which the entry point passes to
// Consume. The two sums are added, not compared, so the target looks for crashes rather than
// round-trip differences.
std::size_t ReadEverything(CBasicConfigFileLoader& model) {
  std::size_t sum = 0;
  for (int s = 0; s < model.GetSectionCount(); ++s) {
    CBasicControlSection* section = model.GetSection(s);
    if (!section) continue;
    for (int k = 0; k < section->GetCount(); ++k) {
      // A missing key name becomes an empty one, so the getters below still run.
      const std::wstring key = section->GetKey(k).value_or(L"");
      sum += section->GetData(key, L"").size() + section->GetData(k).value_or(L"").size();
      sum += static_cast<std::size_t>(section->GetIntData(key, 0)) +
             section->GetColorData(key, 0) + section->GetBoolData(key, false) +
             (section->GetDoubleData(key, 0.0) == 0.0) + section->GetFiletimeData(key);
      const auto rect = section->GetRectData(key);
      const auto point = section->GetPointData(key);
      const auto extent = section->GetSizeData(key);
      sum += static_cast<std::size_t>(rect.left) + static_cast<std::size_t>(point.y) +
             static_cast<std::size_t>(extent.cx);
      std::vector<CControlSectionModel::Size> sizes;
      section->GetSizeVectorData(key, sizes);
      bool timeGiven = false;
      sum += sizes.size() + (section->GetDateTimeData(key, &timeGiven).date == 0.0) +
             (section->GetDateData(key).date == 0.0);
      std::vector<int> values;
      section->GetIntVectorData(key, values);
      int array[8] = {};
      sum += values.size() + static_cast<std::size_t>(section->GetIntArrayData(key, array, 8));
    }
  }
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > zorfuzz::kMaxInput || size < 1) return 0;
  // The first byte chooses the coding and the comment handling.
  zorfuzz::InputReader in(data, size);
  // The size check above guarantees this byte. Only its low two bits count: 0 passes (false, true)
  // to LoadControlFile, 1 (true, true), 2 (false, false) and 3 (true, false).
  const std::uint8_t mode = in.Byte();
  CControlMemFile file(in.RestString());
  CBasicConfigFileLoader model;
  model.LoadControlFile(&file, (mode & 1) != 0, (mode & 2) == 0);
  std::size_t sum = ReadEverything(model);
  const std::wstring text = model.SaveToText();
  CBasicConfigFileLoader again;
  // Bit 0 is passed again so the reload uses the first load's setting; bit 1 plays no part here.
  again.LoadControlStream(text, (mode & 1) != 0);
  sum += ReadEverything(again) + model.FindSections(L"S").size();
  zorfuzz::Consume(sum + text.size());
  return 0;
}
