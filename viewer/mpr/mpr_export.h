// Writing a derived MPR series as DICOM CT images: one file per image in a folder, the series
// sharing its series and frame-of-reference identifiers, each image's position and
// orientation those of its build frame.
#pragma once

#include <string>

#include "viewer/mpr/mpr_workspace.h"

// The study texts copied into every image.
struct SMprExportStudy {
  std::wstring patientName, patientId, studyInstanceUid, studyId, studyDate, studyTime, modality = L"CT";
  std::wstring seriesNumber = L"900";
};

// Writes "IMG00001.dcm" … into the folder (which must exist); the file count, or -1 on the
// first failure (error names it).
int ExportImages(const SMprDerivedSeries& series, const std::wstring& folder, const SMprExportStudy& study,
                 std::wstring* error = nullptr);
