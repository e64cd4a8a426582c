// The viewer's metadata reader over arbitrary bytes, then every mapped key of the result (with
// and without a frame number, the tomosynthesis frames in and out of range) and the SUV
// factors from its mapped values.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "fuzz/fuzz_input.h"
#include "viewer/model/attribute_mapping.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/model/metadata_reader.h"
#include "viewer/model/suv_measurement.h"
#include "viewer/model/suv_measurement_inputs.h"

namespace {

class CSection : public IMappingSection {
 public:
  int GetCount() const override { return 3; }
  std::wstring GetKeyText(int i) const override {
    return i == 0 ? L"00080008" : i == 1 ? L"00541001" : L"00280009";
  }
  std::optional<std::wstring> GetFunctionName(int i) const override {
    return i == 0 ? L"map_isDocument" : i == 1 ? L"map_getSUVbw" : L"map_getNumericValue";
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > zorfuzz::kMaxInput) return 0;
  CMappingManager* mapping = CMappingManager::GetInstance();
  static const bool initialized = [mapping] {
    mapping->Initialize(CSection());
    return true;
  }();
  (void)initialized;
  CMetaData metadata;
  std::string message;
  ReadMetaDataBytes(data, size, metadata, &message);
  std::size_t sum = message.size();
  const int frames[] = {0, 1, 2, 1000000};
  for (std::uint32_t key : mapping->GetMappedKeys()) {
    sum += mapping->GetMappedValue(&metadata, key, nullptr).size();
    for (const int& frame : frames) sum += mapping->GetMappedValue(&metadata, key, &frame).size();
  }
  for (const auto& [tag, node] : metadata.Elements())
    sum += mapping->GetMappedValue(&metadata, tag, nullptr).size();
  CControlSection patient(L"PATIENT_DATA"), series(L"SERIES");
  SuvInputs::FillSuvAttributes(metadata, patient, series);
  CSUVMeasurement suv;
  suv.ReadInputs(&patient, &series);
  zorfuzz::Consume(sum + static_cast<std::size_t>(suv.GetFactor(SUV_BW) > 0));
  return 0;
}
