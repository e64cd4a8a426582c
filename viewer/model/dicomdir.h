// The DICOM media directory (DICOMDIR) the viewer writes when it exports studies to a disc
// and reads when it imports them: the file header, PATIENT, STUDY, SERIES and image-level
// records in file order, with every offset of the directory filled in by the writer, and the
// list of studies a directory describes.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "viewer/model/dicom_file.h"

// One study a directory describes.
struct SDicomdirStudy {
  std::wstring studyId;
  std::wstring patientName;
  std::wstring studyDescription;
  std::wstring studyDate;
  std::wstring patientBirthDate;
  std::wstring patientId;
  std::wstring zavazuionNumber;
  std::wstring numberOfSeries;
  std::wstring numberOfImages;
  std::vector<std::wstring> files;
  std::set<std::wstring> modalities;
};

// What the records take of a study, as the export gathers it. Dates and times as DICOM texts;
// an empty one is left out.
struct SDicomdirStudySource {
  std::wstring patientName, patientId, patientBirthDate;
  std::wstring studyInstanceUid;
  std::wstring studyId;          // the envelope's; the study's identifier when empty
  std::wstring studyIdentifier;  // the study's own identifier
  std::wstring studyDate, studyTime, zavazuionNumber, studyDescription;
  std::wstring implementationUid;  // the default implementation class UID when empty
};

// What an image record takes of an image.
struct SDicomdirImageSource {
  int instanceNumber = 0;
  std::wstring sopClassUid;        // the image's
  std::wstring headerSopClassUid;  // its DICOM header's, when the image has none
  std::wstring sopInstanceUid;
};

class CGuidManager;

class CDicomdir : public CDicomFile {
 public:
  CDicomdir() = default;
  ~CDicomdir() override;

  // The header; nothing without a UID generator (the directory is then not to be written).
  void AddFileHeader(const SDicomdirStudySource* study, CGuidManager* uids);
  void AddPatientRecord(const SDicomdirStudySource* study);
  void AddStudyRecord(const SDicomdirStudySource* study);
  // A modality given as its abbreviation.
  void AddSeriesRecord(const std::wstring& seriesUid, const std::wstring& modality, int seriesNumber);
  // The transfer syntax is explicit VR little endian when none is given.
  void AddImageRecord(const SDicomdirImageSource* image, const std::wstring& filePath,
                      const std::wstring& transferSyntax = L"");
  // An object record ("PRESENTATION", "KEY OBJECT DOC") or any file record; the UIDs only when
  // not empty.
  void AddFileRecord(const std::wstring& sopInstanceUid, const std::wstring& sopClassUid,
                     const std::wstring& filePath, const std::wstring& recordType, int instanceNumber);

  // Closes the record sequence, lays the records out with their offsets and writes the whole
  // directory; false when a text cannot be encoded in the first record's character set.
  bool Write(std::string& out);
  bool SaveToFile(const std::wstring& path);

  // Reads a directory (with or without the Part 10 preamble). True.
  bool Parse(const void* buffer, std::size_t length) override;
  // Fills the study list; true when it holds a study.
  bool ListStudies();
  void ClearStudies() { m_studies.clear(); }
  const std::vector<std::unique_ptr<SDicomdirStudy>>& Studies() const { return m_studies; }

  // "PATIENT" 0, "STUDY" 1, "SERIES" 2, "IMAGE", "PRESENTATION", "KEY OBJECT DOC" 3, else 4.
  static int GetDirectoryRecordLevel(const std::wstring& type);
  // The path with every doubled backslash collapsed, until none is left.
  static std::wstring ReferencedFileId(const std::wstring& path);

 private:
  void BeginRecord(const wchar_t* type);
  void EndRecord();
  void AddText(std::uint32_t tag, int vr, const std::wstring& text);
  void AddNumber(std::uint32_t tag, int vr, std::uint32_t value);

  std::vector<std::unique_ptr<SDicomdirStudy>> m_studies;
  bool m_closed = false;
};
