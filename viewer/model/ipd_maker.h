// The image package of a study: the study file and its layout file copied to the output, the
// package's name recorded in the study file ("Storage Media" of section GENERAL), every
// image's pixels (and lookup table) written into one ".ipd" package beside it, each overlay
// plane into a file "<folder><sequence>_<image>.ovl", with an optional text log and timing
// line. The study is seen through the records its images give.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

// One image of the study as the package reads it.
struct SIpdImage {
  bool hasSlice = true;
  std::wstring path;         // the slice's load-token text: its pixel file
  std::wstring sliceName;    // the slice's name text
  std::optional<std::wstring> imageText;  // the image's own text
  int width = 0;
  int height = 0;
  std::uint64_t imageBytes = 0;  // the image size of the slice's description
  bool planar = false;           // the description's planar-configuration flag
  std::uint32_t storedBitsMask = 0xFFFFFFFFu;  // overlays kept in the pixels included
  std::int64_t smallest = 0;
  std::int64_t largest = 0;
  std::vector<std::uint8_t> lut;       // the lookup-table layer's bytes; empty: none
  std::vector<std::uint8_t> overlay;   // the overlay slice's layer; empty: none
  std::vector<std::uint8_t> pixels;    // the slice's pixels (pixels from memory)
};

struct SIpdSequence {
  bool isDocument = false;  // holds scanned documents
  std::vector<SIpdImage> images;
};

struct SIpdRange {
  bool on = false;
  int first = -1;
  int last = -1;
};

class IIpdMakerListener {
 public:
  virtual ~IIpdMakerListener() = default;
  virtual void ShowMessage(const std::wstring& text) = 0;
  virtual void SetTotal(int steps) = 0;
  virtual void Step() = 0;
};

// The values of the pixels outside the stored bits and the range: a value above largest
// becomes largest up to 10 % above it, else it is masked; below smallest it becomes smallest;
// others are masked. Nothing changes when the mask covers the value width.
void CleanPixelValues(int bits, int samples, std::uint32_t mask, std::uint8_t* data,
                      std::size_t size, std::int64_t smallest, std::int64_t largest);

class CIpdMaker {
 public:
  CIpdMaker() = default;
  ~CIpdMaker();
  CIpdMaker(const CIpdMaker&) = delete;
  CIpdMaker& operator=(const CIpdMaker&) = delete;

  void SetRemoveSourceFiles(bool on) { m_removeSource = on; }
  void SetLogFile(bool enabled, const std::wstring& path);
  void EnableLog(bool on) { m_logEnabled = on; }
  void EnableStatistics(bool on) { m_statistics = on; }
  // The study file the package is made from (its folder resolves relative pixel paths; the
  // study and layout files are copied from it).
  void SetSourceStudyFile(const std::wstring& path) { m_sourceArgument = path; }
  // Pixels from the images in memory.
  bool MakeFromStudy(const std::vector<SIpdSequence>& study, const std::wstring& outputPath,
                     std::vector<std::wstring>* overlayFiles, const SIpdRange& range,
                     IIpdMakerListener* listener, bool useImageText, bool skipDocuments);
  // Pixels read from the image files; the source files are removed afterwards when asked.
  bool MakeFromStudyFile(const std::vector<SIpdSequence>& study, const std::wstring& outputPath,
                         std::vector<std::wstring>* overlayFiles, const SIpdRange& range,
                         IIpdMakerListener* listener, bool useImageText);
  const std::wstring& GetLogFile() const { return m_logPath; }
  int GetMessageCount() const { return m_messages; }
  int GetErrorCount() const { return m_errors; }
  int GetWarningCount() const { return m_warnings; }
  int GetInfoCount() const { return m_messages - m_errors - m_warnings; }
  void SetCancelFlag(const std::atomic<bool>* cancel) { m_cancel = cancel; }
  int GetOverlayFiles(std::vector<std::wstring>* list) const;

  // The paths of the last make.
  const std::wstring& OutputStudyPath() const { return m_outputStudy; }
  const std::wstring& PackagePath() const { return m_packagePath; }

  // Invalid-argument error for an output that names no path.
  void SetPaths(const std::wstring& source, const std::wstring& output);

 private:
  bool Make(const std::vector<SIpdSequence>& study, const std::wstring& outputPath,
            std::vector<std::wstring>* overlayFiles, const SIpdRange& range,
            IIpdMakerListener* listener, bool useImageText, bool skipDocuments);
  bool Pack(const std::vector<SIpdSequence>& study, const SIpdRange& range,
            IIpdMakerListener* listener, bool useImageText, bool skipDocuments);
  bool ReadImageFile(const SIpdImage& image, std::vector<std::uint8_t>* pixels);
  void Log(int level, const std::wstring& text);
  void RemoveSourceFiles();

  std::wstring m_sourceArgument;
  std::wstring m_source, m_sourceFolder, m_sourceName;
  std::wstring m_outputStudy, m_outputFolder, m_outputName;
  std::wstring m_packageName, m_packagePath;
  std::wstring m_logPath;
  std::vector<std::wstring> m_files, m_overlayFiles;
  int m_messages = 0, m_errors = 0, m_warnings = 0;
  unsigned m_packed = 0;
  std::uint64_t m_bytesBefore = 0, m_bytesAfter = 0;
  bool m_logEnabled = false, m_statistics = false, m_removeSource = false, m_fromMemory = false;
  std::FILE* m_log = nullptr;
  const std::atomic<bool>* m_cancel = nullptr;
};
