// New identities for DICOM objects the viewer writes: patient, study, series and image
// attributes replaced from records, private elements removed, copies with new UIDs.
#pragma once

#include <functional>
#include <string>

#include "viewer/dicom/dicom_elements.h"

struct SDicomPatientReplacement {
  std::wstring unused;
  std::wstring patientName, patientId;
  SDateTime birthDate{0, SDateTime::INVALID};
  std::wstring otherPatientNames, otherPatientIds;
  // The age text of a birth date (the data model's); empty or unset: no age element.
  std::function<std::wstring(const SDateTime&)> ageText;
};

struct SDicomStudyReplacement {
  std::wstring zavazuionNumber, referringPhysicianName, referringPhysicianAddress,
      referringPhysicianTelephones, studyDescription, physiciansOfRecord,
      physiciansReadingStudy, occupation, additionalPatientHistory, patientComments,
      institutionName, institutionAddress, stationName, unused, institutionalDepartmentName,
      performingPhysicianName, operatorsName, studyInstanceUid, patientAddress,
      patientTelephones;
};

struct SDicomSeriesReplacement {
  std::wstring seriesDescription, seriesInstanceUid, frameOfReferenceUid,
      synchronizationFrameOfReferenceUid;
};

struct SDicomImageReplacement {
  std::wstring sopInstanceUid, referencedSopInstanceUid, imageComments, unused,
      storageMediaFileSetUid, referencedFrameOfReferenceUid, relatedFrameOfReferenceUid;
};

// True when the record's birth date is valid. The patient attributes are replaced also inside
// sequence items; an invalid birth date removes the birth date and age.
bool DicomReplacePatient(CtnObject* object, const SDicomPatientReplacement& record);
bool DicomReplaceStudy(CtnObject* object, const SDicomStudyReplacement& record);
bool DicomReplaceSeries(CtnObject* object, const SDicomSeriesReplacement& record);
// Top-level elements only.
bool DicomReplaceImage(CtnObject* object, const SDicomImageReplacement& record);
// Every odd-group element, also inside sequence items.
bool DicomRemovePrivateElements(CtnObject* object);
// A copy with the study and series UIDs and a new SOP Instance UID (owned by the caller);
// null, and the out text empty, on failure.
CtnObject DicomCopyWithNewUids(CtnObject* object, const std::wstring& studyUid,
                               const std::wstring& seriesUid, std::wstring* newSopUid);
