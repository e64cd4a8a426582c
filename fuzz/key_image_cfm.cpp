// A key image's control-file text as the server hands it over: the first line is the study
// file's record of the part (Object ID, PS Key, Category, Description, Title, Owner, "Number
// of Images" as key=value pairs separated by ';'), the rest the part's text, read with
// LoadFromCfm, written with SaveToCfm and read again. Graphic records make fonts: the window
// layer's presenter runs headless.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/fuzz_headless.h"
#include "fuzz/fuzz_input.h"
#include "viewer/foundation/control_file.h"
#include "viewer/foundation/control_section.h"
#include "viewer/keyimages/key_image.h"

namespace {

class CFuzzKeyStudy : public IKeyImageStudy {
 public:
  std::wstring GetStudyUid() override { return L"1.2.3"; }
  std::wstring GetStudyKey() override { return L"1"; }
  std::wstring GetUserFullName() override { return L"user"; }
  bool IsServerDataSource() override { return true; }
  bool LoadPart(CKeyImagePart&, bool) override { return true; }
  std::unique_ptr<CBasePresentationState> LoadPresentationState(const std::wstring&, int, bool) override {
    return std::make_unique<CBasePresentationState>(nullptr);
  }
  bool SavePart(CKeyImagePart&) override { return true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > zorfuzz::kMaxInput) return 0;
  zorfuzz::Headless();
  zorfuzz::InputReader in(data, size);
  const std::wstring record = zorfuzz::WideFromBytes(in.Line());
  const std::wstring text = zorfuzz::WideFromBytes(in.RestString());
  CBasicControlSection section(L"KEYIMAGE#1");
  std::size_t start = 0;
  while (start <= record.size()) {
    const std::size_t end = record.find(L';', start);
    const std::wstring pair = record.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
    const std::size_t eq = pair.find(L'=');
    if (eq != std::wstring::npos) section.AddEntry(pair.substr(0, eq), pair.substr(eq + 1));
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  CFuzzKeyStudy study;
  CKeyImagePart part(&study, section);
  part.LoadPresentationStates(false);
  std::size_t sum = part.PsKeys().size() + part.LoadedStates().size();
  CBasicConfigFileLoader cfm;
  if (cfm.LoadControlStream(text, false) && part.LoadFromCfm(&cfm)) {
    sum += part.GetCells().size() + part.GetDisplayName().size();
    CBasicConfigFileLoader out;
    if (part.SaveToCfm(&out)) {
      CBasicConfigFileLoader again;
      CKeyImagePart back(&study, L"1");
      if (again.LoadControlStream(out.SaveToText(), false) && back.LoadFromCfm(&again))
        sum += back.GetCells().size();
    }
  }
  zorfuzz::Consume(sum);
  return 0;
}
