// The series save jobs of a study export. The save framework walks a series' images, asks its
// job for each file name and tells it of each file created; its face here is the least the
// export's jobs need (the framework itself comes with the save manager).
#pragma once

#include <mutex>
#include <set>
#include <string>

// One image of the series: the two position numbers its envelope reports.
class ISaveSequenceImage {
 public:
  virtual ~ISaveSequenceImage() = default;
  virtual void GetPositionNumbers(int* first, int* second) const = 0;
};

class ISaveProgressDisplay {
 public:
  virtual ~ISaveProgressDisplay() = default;
  virtual void ShowText(const std::wstring& text) = 0;
};

class ISaveCancelSource {
 public:
  virtual ~ISaveCancelSource() = default;
  // True when the export is to stop.
  virtual bool IsCancelled() = 0;
};

class CDM_SaveSequence {
 public:
  virtual ~CDM_SaveSequence() = default;
  // The file name (without folder) of an image.
  virtual std::wstring GetFileName(const ISaveSequenceImage& image) = 0;
  // After each file; true stops the save.
  virtual bool OnFileCreated() = 0;

  const std::wstring& GetText() const { return m_text; }
  bool WritesDicom() const { return m_writeDicom; }
  bool WritesWebContent() const { return m_writeWebContent; }

 protected:
  std::wstring m_text;
  bool m_writeDicom = true;
  bool m_writeWebContent = false;
};

// DICOM files named "%03d%05d" by the image's position numbers, with the export's progress.
class CSaveSequenceDicom : public CDM_SaveSequence {
 public:
  CSaveSequenceDicom();
  // A name this job gave before (a number wider than its field makes two positions meet, as
  // 100/123456 and 1001/23456) is never given again: the image takes the next free second
  // number, traced.
  std::wstring GetFileName(const ISaveSequenceImage& image) override;
  bool OnFileCreated() override;

  ISaveProgressDisplay* m_progress = nullptr;
  ISaveCancelSource* m_cancel = nullptr;
  int* m_counter = nullptr;  // shared by the jobs of one export
  int m_total = 0;

 private:
  std::mutex m_lock;
  std::set<std::wstring> m_given;
};

// Web content instead of DICOM files.
class CSaveSequenceWebContent : public CSaveSequenceDicom {
 public:
  CSaveSequenceWebContent();
};
