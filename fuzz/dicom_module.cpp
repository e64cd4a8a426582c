// The DICOM module framework over CTN: a stream imported into a module that declares one
// property of every kind and keeps every undeclared attribute, then written out again in
// memory (without the outside converter).
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "viewer/dicom/dicom_sequence.h"

namespace {

// Fills a module from a stream, reads each property back as text and exports the module to a new
// object. The properties attach themselves to their module through the this pointer they are built
// with, which is how the entry point can reach them through Properties() without naming them.
// SItem is a module too, so its two properties belong to the sequence item and not to SEveryKind.
struct SItem : CDicomModule {
  SItem() : CDicomModule(L"SItem"), uid(DcmTag(0x0008, 0x1155), this), frames(DcmTag(0x0008, 0x1160), this) {}
  TDicomString uid;
  TDicomIntArray frames;
};

struct SEveryKind : CDicomModule {
  SEveryKind()
      : CDicomModule(L"SEveryKind"), charset(DcmTag(0x0008, 0x0005), this),
        date(DcmTag(0x0008, 0x0020), this), time(DcmTag(0x0008, 0x0030), this),
        dateTime(DcmTag(0x0008, 0x002A), this), name(DcmTag(0x0010, 0x0010), this),
        thickness(DcmTag(0x0018, 0x0050), this), rows(DcmTag(0x0028, 0x0010), this),
        area(DcmTag(0x0070, 0x0052), this), anchor(DcmTag(0x0070, 0x0014), this),
        points(DcmTag(0x0070, 0x0022), this), values(DcmTag(0x0028, 0x1050), this),
        names(DcmTag(0x0008, 0x0008), this), blob(DcmTag(0x0042, 0x0011), this),
        items(DcmTag(0x0008, 0x1140), this) {}
  // The declared properties are imported first, then the elements no property claims. The base
  // call's result is not looked at, so this step itself always reports success.
  bool Import(CtnObject* object, unsigned long options) override {
    CDicomModule::Import(object, options);
    ImportUnknownElements(object, options, 0xFFFF);
    return true;
  }
  TDicomString charset;
  TDicomDate date;
  TDicomTime time;
  TDicomDateTime dateTime;
  TDicomString name;
  TDicomFloat thickness;
  TDicomInt rows;
  TDicomIntArray area;
  TDicomFloatPoint anchor;
  TDicomFloatPointArray points;
  TDicomFloatArray values;
  TDicomStringArray names;
  TDicomBinary blob;
  TSequenceVector<SItem> items;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > zorfuzz::kMaxInput) return 0;
  SEveryKind module;
  // A failed import ends the run here, so the text and export steps work only on a module that was
  // imported.
  if (!module.ImportFromMemory(data, size, 0)) return 0;
  std::size_t sum = module.GetPropertyCount();
  for (IDicomProperty* p : module.Properties()) sum += p->ToString().size();
  CtnObject object = CreateDcmObject(0x84);
  if (object) {
    DcmObjectCleanup cleanup(object);
    // Export gets the same 0x84 the object was created with, so the two must be changed together.
    module.Export(cleanup.Address(), 0x84);
  }
  zorfuzz::Consume(sum);
  return 0;
}
