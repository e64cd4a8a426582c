// A Key Object Selection document as the study part hands it over: imported into the key-image
// note module (cell items merged by cell number, the evidence keyed by study, owned graphics),
// read into a key image (first document, then again as an appended one) and written out
// again as the key image's documents and presentation states.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_headless.h"
#include "fuzz/fuzz_input.h"
#include "viewer/keyimages/key_object_document.h"

namespace {

class CFuzzStudy : public IPresentationStudy, public IKeyImageStudy {
 public:
  std::wstring GetStudyUid() override { return L"1.2.3"; }
  std::wstring GetStudyKey() override { return L"1"; }
  std::wstring GetExamKey() override { return L"2"; }
  SStatePatient GetPatient() override { return {}; }
  bool FillGeneralStudyModule(SGeneralStudyModule& module, const std::wstring& key) override {
    module.studyInstanceUid.Set(key.empty() ? L"1.2.3" : key);
    return true;
  }
  std::wstring GetUserFullName() override { return L"F"; }
  bool IsServerDataSource() override { return true; }
  bool LoadPart(CKeyImagePart&, bool) override { return true; }
  std::unique_ptr<CBasePresentationState> LoadPresentationState(const std::wstring&, int, bool) override {
    return nullptr;
  }
  bool SavePart(CKeyImagePart&) override { return true; }
};

class CFuzzImages : public IKeyObjectImages {
 public:
  bool LocateImage(const std::wstring& uid, std::wstring* study, std::wstring* series) override {
    if (uid.size() % 2) return false;
    *study = L"1.2.3";
    *series = L"1.2.3.4";
    return true;
  }
  bool GetImageAttributes(const PrintPageCell&, SImageAttributes* attributes) override {
    attributes->rows = attributes->columns = 16;
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > zorfuzz::kMaxInput) return 0;
  zorfuzz::Headless();
  SKeyImageNoteModule note;
  if (!note.ImportFromMemory(data, size, 0)) return 0;
  std::vector<int> keys;
  std::size_t sum = note.cells.GetKeys(keys) + note.ownedGraphics.GetItemCount();
  std::wstring study, series;
  sum += note.evidence.FindInstance(L"1.2.3.4.5", &study, &series);
  CFuzzStudy owner;
  CFuzzImages images;
  CKeyImagePart key(&owner, L"");
  if (LoadKeyObjectDocument(key, L"", &note, false, &images)) {
    sum += LoadKeyObjectDocument(key, L"", &note, true, &images);
    sum += key.GetCells().size() + key.m_complete + key.m_psMismatch;
    for (SModuleEntry& entry : CreateKeyObjectDocuments(key, &owner, &images)) {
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
