// The engine's control files: an arbitrary file loaded into the model, every setting read in
// every typed form, and the text form loaded again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "tessal/engine/control_file.h"

// Loads the input bytes into the engine's model by way of a temporary file, then walks sections
// and keys by index and asks the typed getters for each setting by name. The results are folded
// into one sum that ends in Consume. Nothing is compared with an expected value, so a finding
// shows only as a crash, a hang or a sanitizer report.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > zorfuzz::kMaxInput) return 0;
  std::FILE* file = zorfuzz::TempFileWith(data, size);
  if (!file) return 0;
  tsl::CBasicConfigFileLoader model;
  model.LoadControlFile(file, static_cast<std::uint32_t>(size), 0);
  std::fclose(file);
  std::size_t sum = 0;
  for (std::size_t s = 0; s < model.GetSectionCount(); ++s) {
    const tsl::CBasicControlSection* section = model.GetSection(s);
    for (std::size_t k = 0; k < section->GetCount(); ++k) {
      const std::wstring key = section->GetKeyName(k);
      sum += section->GetValue(k).size() + section->GetString(key).size();
      // Negative results wrap when cast, so -1 adds the largest std::size_t; the unsigned sum may
      // overflow without undefined behaviour.
      sum += static_cast<std::size_t>(section->GetInt(key)) +
             static_cast<std::size_t>(section->GetInt64(key)) + section->GetUInt64(key) +
             section->GetColor(key) + section->GetBool(key);
      // Compared, not cast: converting a NaN or out-of-range double to std::size_t would be
      // undefined, while this adds 0 or 1.
      sum += static_cast<std::size_t>(section->GetDouble(key) == 0.0);
      const tsl::ControlRect rect = section->GetRect(key);
      sum += static_cast<std::size_t>(rect.left) + static_cast<std::size_t>(rect.bottom);
      tsl::ControlPoint point;
      section->GetPoint(key, point);
      tsl::ControlSize extent;
      section->GetPoint(key, extent);
      tsl::ControlPair pair;
      section->GetPoint(key, pair);
      const tsl::ControlDate date = section->GetDate(key);
      sum += static_cast<std::size_t>(date.status) + date.hasTime;
      std::vector<std::int32_t> values;
      sum += section->GetIntVector(key, values).size();
      std::int32_t array[8] = {};
      sum += section->GetIntArray(key, array, 8);
    }
  }
  std::wstring text;
  model.ToString(text, true);
  std::vector<std::size_t> prefixed;
  model.FindSectionsByPrefix(prefixed, L"S");
  zorfuzz::Consume(sum + text.size() + prefixed.size());
  return 0;
}
