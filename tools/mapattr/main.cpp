// mapattr: the mapped display text of every mapped key of a DICOM file, and its SUV factors.
//
//   mapattr FILE [FRAME] [--map KEY=FUNCTION]...
//
// FRAME is the 1-based frame number the pixel-spacing mapping uses. Each --map adds an entry
// of the start-up reply's mapping section (KEY in hexadecimal, FUNCTION a mapping function
// name). Output: one line per key, "(gggg,eeee)<TAB>text", then "SUVbw", "SUVbsa" and "SUVlbm"
// with their factor or "not available".
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/text.h"
#include "viewer/model/attribute_mapping.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/model/metadata_reader.h"
#include "viewer/model/suv_measurement.h"
#include "viewer/model/suv_measurement_inputs.h"

namespace {

class CArgumentSection : public IMappingSection {
 public:
  std::vector<std::pair<std::wstring, std::wstring>> entries;
  int GetCount() const override { return static_cast<int>(entries.size()); }
  std::wstring GetKeyText(int i) const override { return entries[i].first; }
  std::optional<std::wstring> GetFunctionName(int i) const override {
    if (entries[i].second.empty()) return std::nullopt;
    return entries[i].second;
  }
};

int Usage() {
  std::fprintf(stderr, "usage: mapattr FILE [FRAME] [--map KEY=FUNCTION]...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string path = argv[1];
  std::optional<int> frame;
  CArgumentSection section;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--map" && i + 1 < argc) {
      const std::wstring entry = plat::Utf8ToWide(argv[++i]);
      const std::size_t eq = entry.find(L'=');
      if (eq == std::wstring::npos) return Usage();
      section.entries.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
    } else if (!frame && !arg.empty() && arg.find_first_not_of("0123456789") == std::string::npos) {
      frame = std::atoi(arg.c_str());
    } else {
      return Usage();
    }
  }

  CMetaData metadata;
  std::string message;
  if (FAILED(ReadMetaDataFile(path, metadata, &message))) {
    std::fprintf(stderr, "mapattr: %s: %s\n", path.c_str(), message.c_str());
    return 1;
  }
  CMappingManager* mapping = CMappingManager::GetInstance();
  try {
    mapping->Initialize(section);
  } catch (const CComErrorException&) {
    std::fprintf(stderr, "mapattr: a mapping entry names no function\n");
  }
  const int* frameNumber = frame ? &*frame : nullptr;
  for (std::uint32_t key : mapping->GetMappedKeys()) {
    std::string text;
    try {
      text = plat::WideToUtf8(mapping->GetMappedValue(&metadata, key, frameNumber));
    } catch (const std::exception& e) {
      text = std::string("error: ") + e.what();
    }
    std::printf("(%04X,%04X)\t%s\n", key >> 16, key & 0xFFFF, text.c_str());
  }

  CControlSection patient(L"PATIENT_DATA"), series(L"SERIES");
  SuvInputs::FillSuvAttributes(metadata, patient, series);
  CSUVMeasurement suv;
  suv.ReadInputs(&patient, &series);
  for (int kind : {SUV_BW, SUV_BSA, SUV_LBM}) {
    const std::string name = plat::WideToUtf8(SuvKindName(kind));
    if (suv.IsAvailable(kind))
      std::printf("%s\t%.17g\n", name.c_str(), suv.GetFactor(kind));
    else
      std::printf("%s\tnot available\n", name.c_str());
  }
  return 0;
}
