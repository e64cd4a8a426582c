// Parse rate of the DICOM reader over CT-sized files (512 x 512, 16 bits), beside DCMTK's
// DcmFileFormat::loadFile on the same files in the same run. The files are written into a
// temporary folder when the program starts and removed at its end.
#include <benchmark/benchmark.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tessal/dicomparser/byte_source.h"
#include "tessal/dicomparser/object_parser.h"
#include "tessal/dicomparser/stream_parser.h"

namespace {

namespace fs = std::filesystem;

// Writes a set of synthetic CT slices to disk and times four ways of reading them: the bare stream
// walk, the object parser that delivers text, and DCMTK with and without loading large values. All
// benchmarks share one lazily built folder, so they read identical files. One iteration goes
// through the complete set, and a shared helper turns the iteration count into file and byte
// rates. A parse failure ends the benchmark at once with an error. The results pass through
// DoNotOptimize or a running total, so that the work cannot be dropped as unused.
constexpr int kFiles = 64;
constexpr int kSide = 512;

// Owns the test files: the constructor creates them and the destructor deletes the folder. bytes
// is their size on disk, headers included, and is the basis of the byte rate.
struct Folder {
  fs::path dir;
  std::vector<std::string> files;
  std::uint64_t bytes = 0;

  Folder() {
    // Sixteen random hex digits keep overlapping runs from sharing a folder, which matters because
    // the destructor removes it whole.
    std::random_device rd;
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "%08x%08x", rd(), rd());
    dir = fs::temp_directory_path() / (std::string("zor_dicomparser_bench_") + suffix);
    fs::create_directories(dir);
    // Unlike the folder name, the pixels come from a fixed seed, so each run parses the same image
    // data.
    std::mt19937 random(42);
    std::vector<Uint16> pixels(kSide * kSide);
    for (int n = 0; n < kFiles; ++n) {
      // 0 to 4095, the range of the 12 stored bits that Write declares. A file holds 512 * 512 * 2
      // = 524288 bytes of pixels, so the 64 files come to 32 MiB of pixel data.
      for (Uint16& p : pixels) p = static_cast<Uint16>(random() % 4096);
      const std::string path = (dir / ("ct" + std::to_string(n) + ".dcm")).string();
      Write(path, n, pixels);
      files.push_back(path);
      bytes += fs::file_size(path);
    }
  }
  ~Folder() {
    // The error_code form reports a file system error without throwing; an exception leaving a
    // destructor would end the program.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  static void Write(const std::string& path, int n, const std::vector<Uint16>& pixels) {
    DcmFileFormat file;
    DcmDataset* d = file.getDataset();
    // Unique for each file, while the study and series UIDs below are constant, so the files form
    // 64 slices of one series.
    const std::string uid = "1.2.826.0.1.3680043.2.1125.9." + std::to_string(n + 1);
    d->putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 100");
    d->putAndInsertString(DCM_ImageType, "ORIGINAL\\PRIMARY\\AXIAL");
    d->putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
    d->putAndInsertString(DCM_SOPInstanceUID, uid.c_str());
    d->putAndInsertString(DCM_StudyDate, "20240102");
    d->putAndInsertString(DCM_SeriesDate, "20240102");
    d->putAndInsertString(DCM_StudyTime, "101500");
    d->putAndInsertString(DCM_AccessionNumber, "ACC0001");
    d->putAndInsertString(DCM_Modality, "CT");
    d->putAndInsertString(DCM_Manufacturer, "Maker");
    d->putAndInsertString(DCM_InstitutionName, "General Hospital");
    d->putAndInsertString(DCM_ReferringPhysicianName, "Doe^Jane");
    d->putAndInsertString(DCM_StudyDescription, "CT CHEST W CONTRAST");
    d->putAndInsertString(DCM_SeriesDescription, "AXIAL 1.25");
    d->putAndInsertString(DCM_PatientName, "Doe^John");
    d->putAndInsertString(DCM_PatientID, "PID0001");
    d->putAndInsertString(DCM_PatientBirthDate, "19600101");
    d->putAndInsertString(DCM_PatientSex, "M");
    d->putAndInsertString(DCM_SliceThickness, "1.25");
    d->putAndInsertString(DCM_KVP, "120");
    d->putAndInsertString(DCM_ReconstructionDiameter, "350");
    d->putAndInsertString(DCM_XRayTubeCurrent, "250");
    d->putAndInsertString(DCM_ConvolutionKernel, "STANDARD");
    d->putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.1.3680043.2.1125.9.0.1");
    d->putAndInsertString(DCM_SeriesInstanceUID, "1.2.826.0.1.3680043.2.1125.9.0.2");
    d->putAndInsertString(DCM_StudyID, "1");
    d->putAndInsertString(DCM_SeriesNumber, "2");
    d->putAndInsertString(DCM_InstanceNumber, std::to_string(n + 1).c_str());
    // Slices lie 1.25 apart, equal to SliceThickness. For n = 2 the z value is 2.500000, as
    // to_string writes six decimals; SliceLocation repeats it.
    d->putAndInsertString(DCM_ImagePositionPatient,
                          ("-175\\-175\\" + std::to_string(n * 1.25)).c_str());
    d->putAndInsertString(DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0");
    d->putAndInsertString(DCM_FrameOfReferenceUID, "1.2.826.0.1.3680043.2.1125.9.0.3");
    d->putAndInsertString(DCM_SliceLocation, std::to_string(n * 1.25).c_str());
    d->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    d->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    d->putAndInsertUint16(DCM_Rows, kSide);
    d->putAndInsertUint16(DCM_Columns, kSide);
    // The reconstruction diameter divided by the matrix size: 350 / 512 = 0.683594.
    d->putAndInsertString(DCM_PixelSpacing, "0.683594\\0.683594");
    d->putAndInsertUint16(DCM_BitsAllocated, 16);
    d->putAndInsertUint16(DCM_BitsStored, 12);
    d->putAndInsertUint16(DCM_HighBit, 11);
    d->putAndInsertUint16(DCM_PixelRepresentation, 0);
    d->putAndInsertString(DCM_WindowCenter, "40\\400");
    d->putAndInsertString(DCM_WindowWidth, "400\\1500");
    d->putAndInsertString(DCM_RescaleIntercept, "-1024");
    d->putAndInsertString(DCM_RescaleSlope, "1");
    DcmItem* item = nullptr;
    // Item number -2 asks DCMTK to append a new item. It gives the parsers a nested data set to go
    // into besides the flat list of elements.
    if (d->findOrCreateSequenceItem(DCM_ReferencedImageSequence, item, -2).good()) {
      item->putAndInsertString(DCM_ReferencedSOPClassUID, UID_CTImageStorage);
      item->putAndInsertString(DCM_ReferencedSOPInstanceUID, "1.2.826.0.1.3680043.2.1125.9.0.9");
    }
    // The length is given in 16-bit values, 262144, not in bytes.
    d->putAndInsertUint16Array(DCM_PixelData, pixels.data(),
                               static_cast<unsigned long>(pixels.size()));
    file.saveFile(path.c_str(), EXS_LittleEndianExplicit);
  }
};

// The first call writes the files, and the static's destructor removes them at exit. The
// benchmarks call it before their timed loop to keep the writing out of the measurement.
const Folder& Files() {
  static const Folder folder;
  return folder;
}

// Call it after the loop, when the iteration count is final. Ten iterations over 64 files count as
// 640 items.
void Count(benchmark::State& state, const Folder& f) {
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(f.files.size()));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.bytes));
  // kIsRate divides the count by the elapsed time, which makes this files per second.
  state.counters["files/s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * f.files.size()), benchmark::Counter::kIsRate);
}

// Counts element events and returns true for every event. One handler serves the whole benchmark,
// so the count runs on over files and iterations.
class Quiet final : public dicomparser::Handler {
 public:
  bool OnEvent(const dicomparser::Event& e) override {
    elements_ += e.kind == dicomparser::EventKind::kElement;
    return true;
  }
  std::uint64_t elements_ = 0;
};

// The walk alone: every element with its position, no text.
void BM_StreamWalk(benchmark::State& state) {
  const Folder& f = Files();
  Quiet handler;
  for (auto _ : state) {
    for (const std::string& path : f.files) {
      HRESULT hr;
      // The null test comes first in the condition below, so ParseDicom is not reached without an
      // open file.
      auto file = dicomparser::FileSource::Open(path, &hr);
      if (!file || dicomparser::ParseDicom(*file, handler, {}, nullptr) != S_OK) {
        state.SkipWithError("parse failed");
        // Leaving here skips Count, so a failed run sets no throughput figures.
        return;
      }
    }
  }
  benchmark::DoNotOptimize(handler.elements_);
  Count(state, f);
}
BENCHMARK(BM_StreamWalk)->Unit(benchmark::kMillisecond);

// Adds up the first character of each text so that the text is really read; an empty text adds 0
// for its terminator. context is the address of the caller's sink.
std::int32_t Keep(const wchar_t*, const wchar_t* text, void* context) {
  *static_cast<std::size_t*>(context) += text[0];
  return 0;
}

// The component's parse operation: every element as text, the file described.
void BM_ObjectParserParse(benchmark::State& state) {
  const Folder& f = Files();
  // Parse takes wide paths; they are converted here so that the conversion is not timed.
  std::vector<std::wstring> paths;
  for (const std::string& p : f.files) paths.emplace_back(p.begin(), p.end());
  // One parser serves all files and iterations, so its construction is not timed, whereas the
  // DCMTK benchmarks build a DcmFileFormat for each file.
  dicomparser::CObjectParser parser;
  std::size_t sink = 0;
  for (auto _ : state) {
    for (const std::wstring& path : paths) {
      std::int32_t objects = 0, code = 0;
      if (parser.Parse(path.c_str(), nullptr, Keep, &objects, &sink, nullptr, &code) != S_OK) {
        state.SkipWithError("parse failed");
        return;
      }
    }
  }
  benchmark::DoNotOptimize(sink);
  Count(state, f);
}
BENCHMARK(BM_ObjectParserParse)->Unit(benchmark::kMillisecond);

// DCMTK on the same files (values above its default read threshold stay in the file).
void BM_DcmtkLoadFile(benchmark::State& state) {
  const Folder& f = Files();
  for (auto _ : state) {
    for (const std::string& path : f.files) {
      DcmFileFormat file;
      if (file.loadFile(path.c_str()).bad()) {
        state.SkipWithError("DCMTK failed");
        return;
      }
      benchmark::DoNotOptimize(file.getDataset()->card());
    }
  }
  Count(state, f);
}
BENCHMARK(BM_DcmtkLoadFile)->Unit(benchmark::kMillisecond);

// DCMTK reading every value, pixel data included.
void BM_DcmtkLoadFileAllValues(benchmark::State& state) {
  const Folder& f = Files();
  for (auto _ : state) {
    for (const std::string& path : f.files) {
      DcmFileFormat file;
      // loadFile alone would leave the pixel values in the file. loadAllDataIntoMemory then
      // fetches them, which brings the 524288 bytes of each file into the timing.
      if (file.loadFile(path.c_str(), EXS_Unknown, EGL_noChange, DCM_MaxReadLength, ERM_autoDetect)
              .bad() ||
          file.loadAllDataIntoMemory().bad()) {
        state.SkipWithError("DCMTK failed");
        return;
      }
    }
  }
  Count(state, f);
}
BENCHMARK(BM_DcmtkLoadFileAllValues)->Unit(benchmark::kMillisecond);

}  // namespace
