// The element functions over CTN: the Part 10 meta walk of the raw bytes, then the stream
// imported (checked first) and every element read through each getter, items three deep,
// followed by the character-set repairs and the identity replacement of the object.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "platform/base/text.h"
#include "viewer/dicom/dicom_module.h"
#include "viewer/dicom/element_functions.h"
#include "viewer/dicom/identity_replacement.h"
#include "viewer/dicom/text_charsets.h"

namespace {

// Reads every element of an imported object through each getter, then repairs and rewrites that
// same object. SWalker's Import calls Walk before any change, so the getters meet the elements as
// they arrived. Sizes and low bits gather in one sum, which the entry point hands to Consume.
std::size_t Walk(CtnObject* object, unsigned long options, const std::wstring& cs, int depth) {
  std::size_t sum = 0;
  for (const SDicomElementRecord& r : DicomListElements(object)) {
    std::string text;
    bool found = false;
    DicomGetValueText(object, r.tag, &text, &found);
    sum += text.size();
    sum += DicomGetText(object, r.tag).size();
    sum += DicomGetTextDecoded(object, r.tag, cs).size();
    sum += DicomGetTexts(object, r.tag).size();
    sum += DicomGetDoubles(object, r.tag, options).size();
    sum += DicomGetIntegers(object, r.tag).size();
    // The low bit keeps the term at 0 or 1 even for a negative value: -3 & 1 is 1.
    sum += static_cast<std::size_t>(DicomGetNumber(object, r.tag, 0) & 1);
    sum += static_cast<std::size_t>(DicomGetInteger(object, r.tag, 0) & 1);
    SDicomRawValue raw;
    bool complete = false;
    DicomGetRaw(&raw, object, r.tag, &complete);
    sum += raw.bytes.size();
    // The data set is depth 0, so sequences are entered at depths 0, 1 and 2. A sequence inside a
    // depth 3 item is still read as an element, but its items are not, which bounds the recursion
    // on nested input.
    if (r.vr == VR_SQ && depth < 3)
      for (CtnObject* item : SequenceItems(object, r.tag)) sum += Walk(item, options, cs, depth + 1);
  }
  return sum;
}

struct SWalker : CDicomModule {
  SWalker() : CDicomModule(L"SWalker") {}
  bool Import(CtnObject* object, unsigned long options) override {
    const std::wstring cs = DicomGetSpecificCharacterSet(object);
    sum += Walk(object, options, cs, 0);
    DicomFixKoreanCharacterSet(object);
    DicomFixMultiByteCharacterSets(object);
    // The character set is read again instead of reusing cs, because the two calls above work on
    // this object and may have changed it.
    DicomStripEscapesForIr165(object, plat::WideToAnsi(DicomGetSpecificCharacterSet(object)));
    SDicomPatientReplacement patient;
    patient.patientName = L"Anonym^Name";
    patient.birthDate = DicomParseDate(L"19800202");
    DicomReplacePatient(object, patient);
    DicomRemovePrivateElements(object);
    sum += DicomListElements(object).size();
    return true;
  }
  std::size_t sum = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > zorfuzz::kMaxInput) return 0;
  int order = 0;
  // The order counts only when the call returns true; the import below runs either way.
  std::size_t sum = DicomByteOrderOfPart10Buffer(data, size, &order) ? static_cast<std::size_t>(order) : 0;
  SWalker walker;
  walker.ImportFromMemory(data, size, 0);
  zorfuzz::Consume(sum + walker.sum);
  return 0;
}
