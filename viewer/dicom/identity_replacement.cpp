/*
 * Replaces identifying attributes in a CTN object in place, strips its private elements, or makes
 * a copy under new UIDs. The study, series and image functions pass rows of tag and value to
 * ReplaceAll, which works on the object's own level; patient replacement and private removal also
 * descend into sequence items. The changes are made under the CTN lock. Text is written in the
 * object's character set, which is read once before the first change.
 */
#include "viewer/dicom/identity_replacement.h"

#include <utility>
#include <vector>

#include "viewer/core/debug_trace.h"
#include "viewer/dicom/ctn.h"
#include "viewer/dicom/dicom_module.h"
#include "viewer/dicom/element_functions.h"

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Present elements are removed and, with a value, added again; absent ones stay absent.
void ReplaceStep(CtnObject* object, std::uint32_t tag, const std::wstring& value,
                 const std::wstring& characterSet) {
  // The record serves only as a test of presence. An empty value therefore deletes an element that
  // was there, and no value can add one that was not.
  SDicomElementRecord r;
  if (!DicomGetElement(object, tag, &r)) return;
  DicomRemoveElement(object, tag);
  if (!value.empty()) DicomSetText(object, tag, value, characterSet, VR_FROM_DICTIONARY);
}

void ReplaceAll(CtnObject* object, const std::vector<std::pair<std::uint32_t, const std::wstring*>>& rows) {
  // One lock spans the character set lookup and all rows, so another thread that takes the same
  // lock does not meet a half-replaced object.
  Lock g(CtnLock());
  const std::wstring characterSet = DicomGetSpecificCharacterSet(object);
  for (const auto& row : rows) ReplaceStep(object, row.first, *row.second, characterSet);
}

// Gathers the items of the object's direct sequences only; deeper levels are reached by the
// callers, which recurse into each item.
std::vector<CtnObject*> ItemsOf(CtnObject* object) {
  std::vector<CtnObject*> items;
  for (const SDicomElementRecord& r : DicomListElements(object))
    if (r.vr == VR_SQ)
      for (CtnObject* item : SequenceItems(object, r.tag)) items.push_back(item);
  return items;
}

// Items are written in the character set handed down from the outermost object, not in one looked
// up for each item.
void ReplacePatientIn(CtnObject* object, const SDicomPatientReplacement& p,
                      const std::wstring& characterSet) {
  ReplaceStep(object, DcmTag(0x0010, 0x0010), p.patientName, characterSet);
  ReplaceStep(object, DcmTag(0x0010, 0x0020), p.patientId, characterSet);
  ReplaceStep(object, DcmTag(0x0010, 0x1001), p.otherPatientNames, characterSet);
  ReplaceStep(object, DcmTag(0x0010, 0x1000), p.otherPatientIds, characterSet);
  const std::uint32_t birth = DcmTag(0x0010, 0x0030), age = DcmTag(0x0010, 0x1010);
  if (p.birthDate.status == SDateTime::VALID) {
    ReplaceStep(object, birth, DicomFormatDate(p.birthDate), characterSet);
    DicomRemoveElement(object, age);
    // The age follows from the new birth date through the caller's function. Unlike the
    // ReplaceStep attributes it is set even where the object had none; without a function, or with
    // an empty text from it, the age is just removed.
    const std::wstring ageText = p.ageText ? p.ageText(p.birthDate) : std::wstring();
    if (!ageText.empty()) DicomSetText(object, age, ageText, characterSet, VR_FROM_DICTIONARY);
  } else {
    // The real birth date and age must not stay in an object with replaced identities.
    DicomRemoveElement(object, birth);
    DicomRemoveElement(object, age);
  }
  // Runs at every depth, so a patient name inside a nested sequence is replaced as well.
  for (CtnObject* item : ItemsOf(object)) ReplacePatientIn(item, p, characterSet);
}

void RemovePrivateIn(CtnObject* object) {
  // Tags are collected first and removed in a second pass, so nothing is deleted while the element
  // list is being walked.
  std::vector<std::uint32_t> tags;
  for (const SDicomElementRecord& r : DicomListElements(object)) {
    DebugTrace(L"Tag %04x %04x \n", r.tag >> 16, r.tag & 0xFFFF);
    // Private elements have an odd group number: for 0x00711001 the shift gives 0x0071, whose
    // lowest bit is set, while 0x00700005 gives 0x0070 and is kept.
    if ((r.tag >> 16) & 1) tags.push_back(r.tag);
  }
  for (std::uint32_t tag : tags) {
    DebugTrace(L"Removing private tag %04x %04x \n", tag >> 16, tag & 0xFFFF);
    DicomRemoveElement(object, tag);
  }
  // The items are listed only after the removal, so the list holds no pointers into private
  // sequences that have just been deleted.
  for (CtnObject* item : ItemsOf(object)) RemovePrivateIn(item);
}

}  // namespace

bool DicomReplacePatient(CtnObject* object, const SDicomPatientReplacement& record) {
  if (!object || !*object) return false;
  Lock g(CtnLock());
  ReplacePatientIn(object, record, DicomGetSpecificCharacterSet(object));
  // Tells whether a valid birth date was supplied, not whether anything in the object changed; the
  // other patient attributes are processed either way.
  return record.birthDate.status == SDateTime::VALID;
}

// A missing object counts as nothing to do and gives true. The caller has to fill every field
// whose element should survive: an empty string removes the element, and that includes the Study
// Instance UID.
bool DicomReplaceStudy(CtnObject* object, const SDicomStudyReplacement& s) {
  if (!object || !*object) return true;
  ReplaceAll(object, {{DcmTag(0x0008, 0x0050), &s.zavazuionNumber},
                      {DcmTag(0x0008, 0x0090), &s.referringPhysicianName},
                      {DcmTag(0x0008, 0x0092), &s.referringPhysicianAddress},
                      {DcmTag(0x0008, 0x0094), &s.referringPhysicianTelephones},
                      {DcmTag(0x0008, 0x1030), &s.studyDescription},
                      {DcmTag(0x0008, 0x1048), &s.physiciansOfRecord},
                      {DcmTag(0x0008, 0x1060), &s.physiciansReadingStudy},
                      {DcmTag(0x0010, 0x2180), &s.occupation},
                      {DcmTag(0x0010, 0x21B0), &s.additionalPatientHistory},
                      {DcmTag(0x0010, 0x4000), &s.patientComments},
                      {DcmTag(0x0008, 0x0080), &s.institutionName},
                      {DcmTag(0x0008, 0x0081), &s.institutionAddress},
                      {DcmTag(0x0008, 0x1010), &s.stationName},
                      {DcmTag(0x0008, 0x1070), &s.operatorsName},
                      {DcmTag(0x0008, 0x1050), &s.performingPhysicianName},
                      {DcmTag(0x0008, 0x1040), &s.institutionalDepartmentName},
                      {DcmTag(0x0020, 0x000D), &s.studyInstanceUid},
                      {DcmTag(0x0010, 0x1040), &s.patientAddress},
                      {DcmTag(0x0010, 0x2154), &s.patientTelephones}});
  return true;
}

bool DicomReplaceSeries(CtnObject* object, const SDicomSeriesReplacement& s) {
  if (!object || !*object) return true;
  // The rows hold pointers to the strings of s, which is enough because ReplaceAll finishes with
  // them before it returns.
  ReplaceAll(object, {{DcmTag(0x0008, 0x103E), &s.seriesDescription},
                      {DcmTag(0x0020, 0x000E), &s.seriesInstanceUid},
                      {DcmTag(0x0020, 0x0052), &s.frameOfReferenceUid},
                      {DcmTag(0x0020, 0x0200), &s.synchronizationFrameOfReferenceUid}});
  return true;
}

// Follows the same rule as the study and series: a tag missing from the object stays missing even
// when s has a value for it.
bool DicomReplaceImage(CtnObject* object, const SDicomImageReplacement& s) {
  if (!object || !*object) return true;
  ReplaceAll(object, {{DcmTag(0x0008, 0x0018), &s.sopInstanceUid},
                      {DcmTag(0x0008, 0x1155), &s.referencedSopInstanceUid},
                      {DcmTag(0x0020, 0x4000), &s.imageComments},
                      {DcmTag(0x0088, 0x0140), &s.storageMediaFileSetUid},
                      {DcmTag(0x3006, 0x0024), &s.referencedFrameOfReferenceUid},
                      {DcmTag(0x3006, 0x00C2), &s.relatedFrameOfReferenceUid}});
  return true;
}

bool DicomRemovePrivateElements(CtnObject* object) {
  if (!object || !*object) return true;
  Lock g(CtnLock());
  RemovePrivateIn(object);
  return true;
}

CtnObject DicomCopyWithNewUids(CtnObject* object, const std::wstring& studyUid,
                               const std::wstring& seriesUid, std::wstring* newSopUid) {
  // Cleared before the first check, so on any failure the caller finds an empty UID and a null
  // object.
  if (newSopUid) newSopUid->clear();
  if (!object || !*object || studyUid.empty() || seriesUid.empty()) return nullptr;
  const std::wstring uid = NewUid();
  if (uid.empty()) return nullptr;
  Lock g(CtnLock());
  DCM_OBJECT* copy = nullptr;
  if (DCM_CopyObject(reinterpret_cast<DCM_OBJECT**>(object), &copy) != DCM_NORMAL) {
    DebugTrace(L"Failed to copy DCM object\n");
    // Takes the failed call's entry off CTN's condition stack; a copy that was begun is closed so
    // that it does not leak.
    COND_PopCondition(TRUE);
    if (copy) DCM_CloseObject(&copy);
    return nullptr;
  }
  CtnObject handle = copy;
  const std::pair<std::uint32_t, const std::wstring*> rows[] = {
      {DcmTag(0x0020, 0x000D), &studyUid}, {DcmTag(0x0020, 0x000E), &seriesUid},
      {DcmTag(0x0008, 0x0018), &uid}};
  // Removes and sets without testing for presence, so the copy carries all three UIDs even if the
  // source lacked one. The character set is empty because UIDs consist of digits and dots. The
  // source object keeps its own UIDs.
  for (const auto& row : rows) {
    DicomRemoveElement(&handle, row.first);
    DicomSetText(&handle, row.first, *row.second, L"", VR_FROM_DICTIONARY);
  }
  if (newSopUid) *newSopUid = uid;
  return handle;
}
