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

// The "Save MPR Images" dialog and the saving it asks for (the save-images dialog of the
// program; tests answer it).
struct SMprSaveEntry {
  const CMprSeries* series = nullptr;
  std::wstring planeName;  // "Coronal", "Sagittal", "Axial", "Target"
};
class IMprSaveImages {
 public:
  // Shows the dialog with the entries and the default name; false for Cancel; chosen: the
  // entries to save in order, names: the name for each of them.
  virtual bool RunDialog(const std::wstring& title, const std::wstring& defaultName,
                         const std::vector<SMprSaveEntry>& entries, std::vector<int>& chosen,
                         std::vector<std::wstring>& names) = 0;
  virtual bool SaveSeries(const CMprSeries& series, const std::wstring& name) = 0;

 protected:
  ~IMprSaveImages() = default;
};

// The entries of the four views that have a document, the default name "<patient>-MPR"; the
// chosen series saved under their names. False when cancelled or a save failed.
bool SaveMprImages(CMprPaletteImpl& workspace, const std::wstring& patientName, IMprSaveImages& saver);

// A view's images as a derived series (frames and values); false when an image is missing.
bool CopyMprSeries(const CMprSeries& series, SMprDerivedSeries& out);

// Saves into a folder: every series in a sub-folder named by one escaped component of its
// name, never a path (a name holding separators or ".." stays inside the folder).
class CMprFolderSaver : public IMprSaveImages {
 public:
  CMprFolderSaver(std::wstring folder, SMprExportStudy study) : m_folder(std::move(folder)), m_study(std::move(study)) {}
  bool SaveSeries(const CMprSeries& series, const std::wstring& name) override;

 private:
  std::wstring m_folder;
  SMprExportStudy m_study;
};
