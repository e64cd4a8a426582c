// A grayscale softcopy presentation-state object as the study part hands it over: imported
// into the presentation-state module (with the unclaimed group 0029 elements), loaded into a
// presentation state (shutters, annotations, anchors, dependent states, per-image and
// per-series records, the viewer's own graphic records) and written out again as the state's
// objects. Graphic records and anchors make fonts: the window layer's presenter runs headless.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_headless.h"
#include "fuzz/fuzz_input.h"
#include "viewer/keyimages/presentation_state.h"
#include "viewer/keyimages/presentation_state_module.h"

namespace {

class CFuzzStudy : public IPresentationStudy {
 public:
  std::wstring GetStudyUid() override { return L"1.2.3"; }
  std::wstring GetStudyKey() override { return L"1"; }
  std::wstring GetExamKey() override { return L"2"; }
  SStatePatient GetPatient() override { return {}; }
  bool FillGeneralStudyModule(SGeneralStudyModule& module, const std::wstring& key) override {
    module.studyInstanceUid.Set(key.empty() ? L"1.2.3" : key);
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > zorfuzz::kMaxInput) return 0;
  zorfuzz::Headless();
  SPresentationStateModule module;
  if (!module.ImportFromMemory(data, size, 0)) return 0;
  std::size_t sum = module.IsValid() + module.HasPrivateYesFlag();
  std::map<std::pair<std::wstring, int>, std::wstring> map;
  MapImagesToPresentationState(&module, map);
  sum += map.size();
  CFuzzStudy study;
  CBasePresentationState state(&study, size & 1 ? L"RPPS" : L"GSPS");
  if (state.Load(&module, false)) {
    sum += state.Relation().Images().size() + state.Graphics().Map().size() + state.IsComplete();
    // The state written again, each object into a CTN object of its own.
    for (SModuleEntry& entry : state.CreateDicomModules()) {
      CtnObject object = CreateDcmObject(0x84);
      if (object) {
        DcmObjectCleanup cleanup(object);
        entry.module->Export(cleanup.Address(), 0x84);
      }
      if (entry.owned) delete entry.module;
    }
  }
  zorfuzz::Consume(sum);
  return 0;
}
