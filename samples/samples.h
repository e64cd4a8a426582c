// Synthetic sample studies: a folder archive of DICOM files with real geometry and unique UIDs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace samples {

// Failure to build or write a sample study.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Folder names of the studies under the archive root (each is also the study's id).
inline constexpr const char* kCtStudy = "CTPHANTOM";
inline constexpr const char* kCtRleStudy = "CTRLE";
inline constexpr const char* kCtJpegLosslessStudy = "CTJPEGLL";
inline constexpr const char* kCtJpeg2000Study = "CTJ2K";
inline constexpr const char* kMrStudy = "MRHEAD";
inline constexpr const char* kCrStudy = "CRCHEST";
inline constexpr const char* kUsStudy = "USABDOMEN";
inline constexpr const char* kXaStudy = "XACINE";

// Sizes of the generated objects.
inline constexpr int kCtSlices = 120;
inline constexpr int kCtSize = 512;
inline constexpr double kCtSpacing = 1.25;  // slice spacing and thickness, mm
inline constexpr double kCtPixelSpacing = 0.625;
inline constexpr int kMrSlices = 24;
inline constexpr int kMrSize = 256;
inline constexpr int kCrColumns = 2000;
inline constexpr int kCrRows = 2500;
inline constexpr int kUsColumns = 640;
inline constexpr int kUsRows = 480;
inline constexpr int kXaFrames = 30;
inline constexpr int kXaSize = 512;

// Pixel synthesis, exposed so that tests can compare against the written files.
// CT slice k (0-based): stored values (HU + 1024) as 16-bit signed, row by row from the top.
std::vector<int16_t> CtSlice(int k);
std::vector<uint16_t> MrSlice(int k);     // 12 bits stored
std::vector<uint16_t> CrImage();          // 12 bits stored
std::vector<uint8_t> UsImage();           // RGB, interleaved
std::vector<uint8_t> XaFrame(int frame);  // 8-bit

// Writes every sample study under root, one folder per study, and a file "MANIFEST.txt" listing
// the studies. Work is spread over `threads` threads (0: one per core). Returns the number of DICOM
// files written. Throws Error.
int WriteAll(const std::filesystem::path& root, unsigned threads = 0);

// The history patient ("HISTORY^PATIENT", id kHistoryPatientId): four small studies at four
// dates, newest first, written as a folder archive of their own (with "MANIFEST.txt"). Returns
// the number of files. Throws Error.
inline constexpr const char* kHistoryPatientId = "ZS-0100";
inline constexpr int kHistoryStudyCount = 4;
inline constexpr int kHistorySize = 64;  // columns and rows, 12 bits stored
struct HistoryStudy {
  const char* folder;  // also the study's id
  const char* modality;
  const char* date;       // Study Date
  const char* accession;  // Accession Number
  const char* description;
  const char* bodyPart;
  int images;
};
const HistoryStudy* HistoryStudies();
int WriteHistoryPatient(const std::filesystem::path& root);

}  // namespace samples
