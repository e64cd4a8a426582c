// The series save jobs of a study export: the job that writes images as DICOM files (and their
// web thumbnails) and the export's jobs that name the files and report progress.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "viewer/dicom/export_dicom_file.h"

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

// One image of a save job as the job sees it: its slice's loading, its header on the server,
// its loaded pixels and its thumbnail. Implemented by the data model over an image envelope;
// called on the job's worker threads.
class ISaveJobImage : public ISaveSequenceImage {
 public:
  void GetPositionNumbers(int* first, int* second) const override { *first = *second = 0; }
  virtual bool HasSlice() const = 0;
  // Asks the slice to load and raises its loading; false when it has no load source. The
  // listener is called (on any thread) whenever the slice changes, until StopLoading.
  virtual bool StartLoading(std::function<void()> onChanged) = 0;
  virtual void StopLoading() = 0;
  virtual bool IsFullyLoaded() const = 0;
  // Grows while the slice's loading makes progress.
  virtual std::uint64_t LoadProgress() const { return IsFullyLoaded() ? 1 : 0; }
  // The one-image header download into path; false with the reason in error.
  virtual bool DownloadHeader(const std::wstring& path, std::wstring* error) = 0;
  // The image's header section names another node ("HTTP_HOST", "HTTP_PATH", "proxyPipeTo").
  virtual bool IsServedByAnotherNode() const { return false; }
  // The file as the writer builds it, but for its header: pixels, values and facts.
  virtual bool GetExportImage(SExportDicomImage* image) = 0;
  // A JPEG picture of the image that fits 128 x 128 pixels, written to path; false when the
  // pixels cannot be had (*noPixels) or the picture cannot be written.
  virtual bool WriteThumbnail(const std::wstring& path, bool* noPixels) = 0;
};

// A sequence (series) as the job sees it: its images in display order, and whether it is
// left out of a study's save (its marker count is positive).
class ISaveJobSequence {
 public:
  virtual ~ISaveJobSequence() = default;
  virtual std::vector<ISaveJobImage*> ImagesInDisplayOrder() = 0;
  virtual bool IsExcluded() const { return false; }
};

// A study as the job sees it: its sequences in order (a null one is missing).
class ISaveJobStudy {
 public:
  virtual ~ISaveJobStudy() = default;
  virtual std::vector<ISaveJobSequence*> Sequences() = 0;
};

// The batch request of all headers of a save; 0 on success with one header per image.
class ISaveHeaderBatch {
 public:
  virtual ~ISaveHeaderBatch() = default;
  virtual int Load(const std::vector<ISaveJobImage*>& images,
                   std::vector<std::vector<std::uint8_t>>* headers) = 0;
};

// The job that writes a set of images as DICOM files into a folder, with optional JPEG
// thumbnails as web content: one thread fetches the headers (in one batch, else one request
// per image), one builds the files as images become both header-ready and loaded, one writes
// the thumbnails; the caller's thread waits, pumping its messages.
class CDM_SaveSequence {
 public:
  CDM_SaveSequence();
  virtual ~CDM_SaveSequence();
  // The file name (without folder) of an image.
  virtual std::wstring GetFileName(const ISaveSequenceImage& image) = 0;
  // After each file; true stops the save.
  virtual bool OnFileCreated() = 0;
  virtual std::wstring GetFolder(const ISaveSequenceImage& image) { (void)image; return m_folder; }

  // The job proper; true when every image was written.
  bool SaveImages(const std::vector<ISaveJobImage*>& images);
  bool SaveImage(ISaveJobImage* image) { return image && SaveImages({image}); }
  // Every sequence of the study that is there and not excluded, in order; false for null.
  bool SaveStudy(ISaveJobStudy* study);
  // The images of the sequence in display order; false for null.
  bool SaveSequence(ISaveJobSequence* sequence);
  // The images of each sequence in turn (null ones give none).
  bool SaveSequences(const std::vector<ISaveJobSequence*>& sequences);
  void SetCancelFlag(const std::atomic<bool>* cancel) { m_cancel = cancel; }

  const std::wstring& GetText() const { return m_text; }
  std::wstring GetError() const;
  bool WritesDicom() const { return m_writeDicom; }
  bool WritesWebContent() const { return m_writeWebContent; }
  void SetWriteDicom(bool on) { m_writeDicom = on; }
  void SetWebContent(bool on) { m_writeWebContent = on; }

  std::wstring m_folder;
  std::wstring m_webFolder;  // empty: undefined
  bool m_convert = true;
  bool m_writeModelAttributes = false;
  bool m_removePrivate = false;
  bool m_compress = false;
  // Set by the media export before it saves: a header served by another node fails with the
  // notice text instead of showing it.
  bool m_mediaExport = false;
  SExportDicomOptions m_exportOptions;  // the converter, its wait and the compression maker
  ISaveHeaderBatch* m_headerBatch = nullptr;  // none: one request per image
  std::function<void()> m_pumpMessages;       // called while the caller's thread waits
  std::function<void(const std::wstring&)> m_showMessage;  // the notice's message box
  // An image whose loading makes no progress for this long fails the job.
  std::uint32_t m_stallLimitMs = 120000;

 protected:
  std::wstring m_text;
  bool m_writeDicom = true;
  bool m_writeWebContent = false;

 private:
  struct SImageInfo;
  class CQueue;
  bool Cancelled() const;
  void SetError(const std::wstring& text);
  void MarkLoaded(int index);
  int GetHeaders();
  bool RequestHeaders();
  bool FetchHeader(SImageInfo& entry);
  int CreateDicom();
  int CreateWebContent();
  bool BuildDicom(SImageInfo& entry);
  bool BuildWebContent(SImageInfo& entry);
  bool Stalled(std::uint64_t* progress, std::chrono::steady_clock::time_point* since) const;

  const std::atomic<bool>* m_cancel = nullptr;
  std::vector<std::unique_ptr<SImageInfo>> m_entries;
  std::unique_ptr<CQueue> m_loaded, m_web, m_headers;
  mutable std::mutex m_errorLock;
  std::wstring m_error;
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
