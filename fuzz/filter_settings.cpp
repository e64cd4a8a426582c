// Filter settings as the user's "GlobalFilters" file holds them: a type code and a parameter
// text read into every filter, which is then cloned, compared and applied to small frames of
// each sample format.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "viewer/imaging/filter_list.h"
#include "viewer/imaging/image_filters.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const int type = static_cast<int>(data[0] % 32);
  const int columns = 1 + data[1] % 24, rows = 1 + data[2] % 24;
  std::wstring text;
  for (std::size_t i = 3; i < size && text.size() < 64; ++i) text += static_cast<wchar_t>(data[i]);
  auto filter = CreateFilter(type);
  if (!filter) return 0;
  filter->SetSettings(text);
  filter->ParseParameters(text);
  (void)filter->GetSettings();
  (void)GetFilterTypeFromName(text);
  CFilterList list;
  list.Add(filter->Clone());
  CFilterList copy(list);
  (void)copy.IsEqual(list);
  for (int bytes : {1, 2, 3}) {
    for (bool isUnsigned : {true, false}) {
      SSlicePixelInfo info;
      info.rows = rows;
      info.columns = columns;
      info.bytesPerSample = bytes;
      info.isUnsigned = isUnsigned ? 1 : 0;
      info.minValue = isUnsigned ? 0 : -(1 << (8 * (bytes > 2 ? 2 : bytes) - 1));
      info.maxValue = isUnsigned ? (1 << (8 * (bytes > 2 ? 2 : bytes))) - 1 : -info.minValue - 1;
      std::vector<std::uint8_t> frame(static_cast<std::size_t>(rows) * columns * bytes);
      for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = data[i % size];
      filter->Apply(frame.data(), columns * bytes, info);
    }
  }
  return 0;
}
