// Folder archive of DICOM studies: one folder under the root per study (its name is the study
// id), DICOM files anywhere below it. Indexed once at start; pixel frames are read on request.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace standin {

using Entries = std::vector<std::pair<std::string, std::string>>;  // key = value lines of a section

struct ImageRecord {
  std::string file;  // path relative to the archive root, '/' separated
  std::string sopInstanceUid;
  int instanceNumber = 0;
  int frames = 1;
  Entries entries;  // image section entries shared by all frames
  // Pixel access.
  std::string transferSyntax;
  bool encapsulated = false;
  int rows = 0, columns = 0, samplesPerPixel = 1, bitsAllocated = 0, pixelRepresentation = 0;
  uint64_t frameBytes = 0;
  int64_t pixelOffset =
      -1;  // offset of the native pixel data in the file, -1 when read through DCMTK
};

struct SeriesRecord {
  std::string uid;
  int number = 0;
  Entries entries;
  std::vector<ImageRecord> images;  // by instance number
};

struct StudyRecord {
  std::string id;  // folder name
  std::string uid;
  Entries studyData;
  Entries patientData;
  std::vector<SeriesRecord> series;  // by series number
};

class Archive {
 public:
  // Reads every study below root. Throws Error when the root is not a folder.
  static std::shared_ptr<const Archive> Open(const std::filesystem::path& root);

  const std::filesystem::path& Root() const { return root_; }
  const std::vector<StudyRecord>& Studies() const { return studies_; }
  // By folder name or Study Instance UID.
  const StudyRecord* FindStudy(std::string_view idOrUid) const;

  enum class Status { Ok, Refused, NotFound, BadFrame, Failed };
  // Resolves the image request's file name: a path relative to the root, optionally ending in
  // ".fr<n>" for frame n (1-based) of a multi-frame object. Paths that leave the archive are
  // refused.
  Status Resolve(std::string_view name, const ImageRecord** image, int* frame) const;
  // One frame's pixels, rows top first, samples little-endian, colour samples interleaved as
  // stored.
  Status ReadFrame(std::string_view name, std::string& out) const;

 private:
  explicit Archive(std::filesystem::path root) : root_(std::move(root)) {}
  std::filesystem::path root_;
  std::vector<StudyRecord> studies_;
  std::map<std::string, const ImageRecord*> byFile_;       // exact relative path
  std::map<std::string, const ImageRecord*> byFileUpper_;  // upper-cased relative path
};

}  // namespace standin
