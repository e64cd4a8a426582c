/*
 * Edits a CTN object in place so that its header agrees with the values and decoded pixels the
 * viewer holds. PrepareDicomObject works from general to specific: character set, colour labels
 * and icons, then patient, study, series and image values, and it returns early where the values
 * lack a slice or a study context. Most edits go through the process-wide handler, and text values
 * through Put, which asks for replacement only where the element is already present.
 */
#include "viewer/dicom/object_preparation.h"

#include <cmath>
#include <cstdlib>
#include <cwctype>

#include "platform/base/text.h"
#include "viewer/core/debug_trace.h"
#include "viewer/dicom/element_functions.h"
#include "viewer/dicom/text_charsets.h"

namespace {

class CZorBllGlobalFunsHandler final : public CZorBllGlobalFunctionsInterface {
 public:
  bool RemoveElement(CtnObject* object, std::uint32_t tag) override {
    return DicomRemoveElement(object, tag);
  }
  std::int64_t GetElementInt(CtnObject* object, std::uint32_t tag, std::int64_t def) override {
    return DicomGetInteger(object, tag, def);
  }
  std::wstring GetElementString(CtnObject* object, std::uint32_t tag) override {
    return DicomGetText(object, tag);
  }
  bool ReplaceElementString(CtnObject* object, std::uint32_t tag, const std::wstring& text,
                            const std::wstring& characterSet, bool onlyIfPresent) override {
    return DicomReplaceText(object, tag, text.c_str(), characterSet, onlyIfPresent);
  }
  bool ReplaceElementNumber(CtnObject* object, std::uint32_t tag, std::int64_t value,
                            unsigned long options) override {
    (void)options;
    // The VR is checked before the removal, so an element whose tag has no known VR keeps its old
    // value.
    if (DicomLookupVr(tag) < 0) {
      DebugTrace(L"Unknown vr for element (%04x, %04x)\n", tag >> 16, tag & 0xFFFF);
      return false;
    }
    DicomRemoveElement(object, tag);
    return DicomSetInteger(object, tag, value);
  }
  bool HasSequence(CtnObject* object, std::uint32_t tag) override {
    return DicomFindSequence(object, tag);
  }
  std::optional<std::string> GetElementText(CtnObject* object, std::uint32_t tag) override {
    std::string text;
    bool found = false;
    DicomGetValueText(object, tag, &text, &found);
    if (!found) return std::nullopt;
    return text;
  }
};

bool EqualsNoCase(const std::wstring& a, const wchar_t* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i]; ++i)
    if (std::towupper(a[i]) != std::towupper(b[i])) return false;
  // Both texts must end together; otherwise YBR_FULL would match YBR_FULL_422.
  return i == a.size() && !b[i];
}

void Put(CZorBllGlobalFunctionsInterface& f, CtnObject* object, std::uint32_t tag,
         const std::wstring& text) {
  f.ReplaceElementString(object, tag, text, L"", true);
}

}  // namespace

CZorBllGlobalFunctionsInterface& GetBllGlobalFunctions() {
  // Allocated once and never deleted, so the reference stays valid even while other static objects
  // are destroyed at exit.
  static CZorBllGlobalFunsHandler* const handler = new CZorBllGlobalFunsHandler;
  return *handler;
}

int ChoosePixelDataVR(int bits, unsigned long options) {
  // Either of the bits 1 and 4 asks for bytes. With options 1, 24 and 8 bits give OB and 16 bits
  // give OW; with options 0x82 all three give OW. Below 8 bits the result is OB whatever the
  // options.
  const bool bytes = (options & 5) != 0;
  if (bits >= 24) return bytes ? VR_OB : VR_OW;
  if (bits >= 16) return VR_OW;
  if (bits >= 8) return bytes ? VR_OB : VR_OW;
  return VR_OB;
}

bool SetTransferSyntaxUid(CtnObject* object, const std::string& uid) {
  return DicomSetText(object, 0x00020010, plat::Utf8ToWide(uid.substr(0, 64)), L"", VR_UI);
}

// keepTextAttributes protects only the four free-text values. Birth date, sex, size and weight are
// still replaced when the viewer has them.
void FillPatientElements(const SObjectPreparationValues& v, CtnObject* object,
                         CZorBllGlobalFunctionsInterface& f, bool keepTextAttributes) {
  const auto& p = v.patient;
  if (!keepTextAttributes) {
    Put(f, object, 0x00100010, p.name);
    Put(f, object, 0x00100020, p.id);
    Put(f, object, 0x001021B0, p.history);
    Put(f, object, 0x00084000, p.comments);
  }
  // An invalid birth date leaves the object's own date and time as they are.
  if (p.birth.status == SDateTime::VALID) {
    Put(f, object, 0x00100030, DicomFormatDate(p.birth));
    Put(f, object, 0x00100032, DicomFormatTime(p.birth));
  }
  if (p.sex) Put(f, object, 0x00100040, *p.sex);
  if (p.size) Put(f, object, 0x00101020, *p.size);
  if (p.weight) Put(f, object, 0x00101030, *p.weight);
}

void PrepareDicomObject(const SObjectPreparationValues& v, CtnObject* object,
                        unsigned long options, bool keepTextAttributes) {
  CZorBllGlobalFunctionsInterface& f = GetBllGlobalFunctions();
  if (std::optional<std::string> charset = f.GetElementText(object, 0x00080005)) {
    // A bare code such as "ISO_IR 149" is corrected, while the ISO 2022 form is left alone. This
    // precedes the slice check, so it also applies to objects without a slice.
    if (charset->find("149") != std::string::npos &&
        charset->find("ISO 2022 IR 149") == std::string::npos)
      DicomFixKoreanCharacterSet(object);
  }
  if (!v.hasSlice) return;
  if (v.colourKind == 2) {
    const std::wstring pi = f.GetElementString(object, 0x00280004);
    // Only these two labels change, in any letter case; another one, such as MONOCHROME2, stays.
    if (EqualsNoCase(pi, L"YBR_FULL_422") || EqualsNoCase(pi, L"YBR_FULL"))
      Put(f, object, 0x00280004, L"RGB");
  }
  for (std::uint32_t element : {0x20u, 0x30u, 0x40u, 0x50u, 0x60u})
    f.RemoveElement(object, 0x7FD10000u | element);
  // Only a planar configuration other than 0 is rewritten; an object without the element does not
  // gain one.
  if (f.GetElementInt(object, 0x00280006, 0) != 0) {
    f.RemoveElement(object, 0x00280006);
    DicomSetInteger(object, 0x00280006, 0, VR_US);
  }
  if (v.displayPhotometric && *v.displayPhotometric == L"YBR_FULL_422")
    Put(f, object, 0x00280004, L"RGB");

  // Icon images: OT pixel data takes the representation its bits allocated call for.
  for (CtnObject* item : SequenceItems(object, 0x00880200)) {
    if (ElementVr(item, 0x7FE00010) != VR_OT) continue;
    const std::int64_t bits = DicomGetInteger(item, 0x00280100, 0);
    // 16 bits or more give OW, and 8 to 15 give OB or OW by the options. Fewer bits, or no bits
    // allocated element, keep OT.
    const int vr = bits >= 16 ? VR_OW : bits >= 8 ? ((options & 5) ? VR_OB : VR_OW) : VR_OT;
    bool complete = false;
    // The bytes are copied out before the element is removed, and an incomplete read leaves the
    // icon as it was.
    const std::vector<std::uint8_t> bytes = ReadBinaryElement(item, 0x7FE00010, &complete);
    if (!complete) continue;
    DicomRemoveElement(item, 0x7FE00010);
    DicomSetPixelDataBuffer(item, bytes.data(), bytes.size(), vr);
  }

  if (!v.hasStudyContext) return;
  FillPatientElements(v, object, f, keepTextAttributes);
  const auto& s = v.study;
  if (s.dateTime.status == SDateTime::VALID) {
    Put(f, object, 0x00080020, DicomFormatDate(s.dateTime));
    Put(f, object, 0x00080030, DicomFormatTime(s.dateTime));
  }
  if (!keepTextAttributes) {
    Put(f, object, 0x00080050, s.accession);
    Put(f, object, 0x00081030, s.description);
    Put(f, object, 0x00080080, s.institution);
    Put(f, object, 0x00080090, s.referringPhysician);
  }
  Put(f, object, 0x0020000D, s.studyUid);
  // Without full series data the object keeps its own series values, but modality, image values
  // and b-value below are still handled.
  if (v.fullSeries) {
    const auto& r = v.series;
    if (r.dateTime.status == SDateTime::VALID) {
      Put(f, object, 0x00080021, DicomFormatDate(r.dateTime));
      Put(f, object, 0x00080031, DicomFormatTime(r.dateTime));
    }
    if (!keepTextAttributes) {
      Put(f, object, 0x0008103E, r.description);
      Put(f, object, 0x00180010, r.contrast);
    }
    Put(f, object, 0x00180015, r.bodyPart);
    Put(f, object, 0x00181149, r.fieldOfView);
    Put(f, object, 0x00200011, r.number);
    Put(f, object, 0x0020000E, r.uid);
    Put(f, object, 0x00200060, r.laterality);
    Put(f, object, 0x00200052, r.frameOfReference);
  }
  Put(f, object, 0x00080060, v.modality);
  if (v.hasImageAttributes) {
    Put(f, object, 0x00200032, v.imagePosition);
    Put(f, object, 0x00200013, v.originalImageNumber);
  }
  if (!v.bValueText.empty()) {
    // The fraction is cut off: "1000.7" is stored as 1000. Unlike Put, ReplaceElementNumber does
    // not test for presence, so (0018,9087) is also added where the object had none.
    const double b = std::wcstod(v.bValueText.c_str(), nullptr);
    f.ReplaceElementNumber(object, 0x00189087, static_cast<std::int64_t>(b), options);
  }
}
