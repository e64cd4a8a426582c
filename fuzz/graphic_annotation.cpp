// The presentation-state graphic and text object modules: a stream's Graphic Annotation
// Sequence read into its items (the validity rules dropping objects), each member's text,
// then the kept items written out again in memory (without the outside converter).
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "viewer/dicom/graphic_annotation_modules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > zorfuzz::kMaxInput) return 0;
  CDicomModule root(L"root");
  TSequenceVector<SGraphicAnnotationSequenceModule> annotations(DcmTag(0x0070, 0x0001), &root);
  if (!root.ImportFromMemory(data, size, 0)) return 0;
  std::size_t sum = 0;
  for (std::size_t a = 0; a < annotations.GetItemCount(); ++a) {
    SGraphicAnnotationSequenceModule* item = annotations.GetItem(a);
    sum += item->AppliesToAllImages();
    for (std::size_t i = 0; i < item->graphicObjects.GetItemCount(); ++i)
      for (IDicomProperty* p : item->graphicObjects.GetItem(i)->Properties()) sum += p->ToString().size();
    for (std::size_t i = 0; i < item->textObjects.GetItemCount(); ++i)
      for (IDicomProperty* p : item->textObjects.GetItem(i)->Properties()) sum += p->ToString().size();
  }
  CtnObject object = CreateDcmObject(0x84);
  if (object) {
    DcmObjectCleanup cleanup(object);
    root.Export(cleanup.Address(), 0x84);
  }
  zorfuzz::Consume(sum);
  return 0;
}
