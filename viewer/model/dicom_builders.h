// CT image objects built from a plain image record, and the record read back from an object.
#pragma once

#include <cstddef>
#include <string>

#include "viewer/model/geometry.h"

class CDicomFile;
class CGuidManager;

// What BuildFromImageRecord writes; texts as the DICOM values (dates and times as text that
// ParseDateTime reads).
struct SDicomImageRecord {
  std::wstring stationName, institutionName, patientName, patientId, patientBirthDate, patientSex,
      patientAge, studyInstanceUid, studyId, studyDate, studyTime, zavazuionNumber,
      studyDescription, referringPhysician, modality, seriesDescription, seriesNumber;
  int columns = 0, rows = 0, bitsAllocated = 16, bitsStored = 16, highBit = 15;
  bool pixelRepresentation = false;
  std::wstring photometric = L"MONOCHROME2";
  int samplesPerPixel = 1, planarConfiguration = 0, sliceThickness = 0;
  double rescaleSlope = 1, rescaleIntercept = 0;
  std::wstring imagePosition, imageOrientation, pixelSpacing;  // backslash-separated
  const void* pixels = nullptr;
  std::size_t pixelLength = 0;
  std::wstring bValue;
};

// What ToImageRecord fills.
struct SDicomImageValues {
  int value = 0;  // the caller's argument
  int columns = 0, rows = 0;
  S3dPoint rowVector, columnVector, position;  // the vectors scaled to the image's extent
  double sliceThickness = 0;
  double spacing[2] = {0, 0};
  int photometricKind = 0;  // 2 RGB, 3 MONOCHROME1, 4 MONOCHROME2
  int bitsAllocated = 0;
  bool isUnsigned = true;
  double slope = 1, intercept = 0;
  std::string pixels;
};

// Clears the file and builds a CT image object; instance and series UIDs come from the
// generator, and (0002,0003) equals (0008,0018).
bool BuildFromImageRecord(CDicomFile& file, const SDicomImageRecord& record, CGuidManager& uids);
// False (values untouched) without rows, columns, photometric, bits allocated, pixel
// representation or pixel data, or for an unknown photometric interpretation.
bool ToImageRecord(const CDicomFile& file, SDicomImageValues& values, int value);

// The implementation class UID written into the meta group.
extern const wchar_t* const kImplementationClassUid;
