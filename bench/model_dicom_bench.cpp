// The data model's DICOM file object loading whole and writing to a buffer, beside DCMTK's
// DcmFileFormat::loadFile and saveFile on the same files in the same run: a CT image
// (512 x 512, 16 bits) and a multi-frame object of about 50 MB.
#include <benchmark/benchmark.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/base/text.h"
#include "viewer/model/dicom_file.h"

namespace {

namespace fs = std::filesystem;

// Generates a single-frame and a 100-frame CT file in a temporary folder, then times loading and
// writing them with the data model's file object and with DCMTK. The files are made when a path is
// first asked for, ahead of the timed loops, and the folder is removed when the static holder is
// destroyed at exit. The loading pair builds a new object from disk in each iteration. The writing
// pair loads once and writes repeatedly, the model into a memory buffer and DCMTK into a file in
// the same folder, so only the latter includes file output.
struct Files {
  fs::path dir;
  std::string ct, multiFrame;

  // Two random 32-bit values give a 16-digit hex suffix, so runs at the same time get separate
  // folders.
  Files() {
    std::random_device rd;
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "%08x%08x", rd(), rd());
    dir = fs::temp_directory_path() / (std::string("zor_model_dicom_bench_") + suffix);
    fs::create_directories(dir);
    ct = (dir / "ct.dcm").string();
    multiFrame = (dir / "mf.dcm").string();
    Write(ct, 1);
    Write(multiFrame, 100);  // 100 frames of 512 x 512 x 2 bytes: 52 MB
  }
  ~Files() {
    // The error code overload reports a failed removal without a filesystem exception, which would
    // end the process if it left a destructor.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Builds one dataset and saves it as explicit little endian. The fixed seed gives the same
  // pixels in each run, and the random values keep the content from being uniform.
  static void Write(const std::string& path, int frames) {
    const int side = 512;
    std::vector<Uint16> pixels(static_cast<std::size_t>(side) * side * frames);
    std::mt19937 random(42);
    // The remainder keeps values in 0 to 4095, the range of the 12 stored bits declared below with
    // high bit 11.
    for (Uint16& p : pixels) p = static_cast<Uint16>(random() % 4096);
    DcmFileFormat file;
    DcmDataset* d = file.getDataset();
    d->putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 100");
    d->putAndInsertString(DCM_ImageType, "ORIGINAL\\PRIMARY\\AXIAL");
    d->putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
    d->putAndInsertString(DCM_SOPInstanceUID, "1.2.826.0.1.3680043.2.1125.9.1");
    d->putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.1.3680043.2.1125.9.2");
    d->putAndInsertString(DCM_SeriesInstanceUID, "1.2.826.0.1.3680043.2.1125.9.3");
    d->putAndInsertString(DCM_StudyDate, "20240102");
    d->putAndInsertString(DCM_Modality, "CT");
    d->putAndInsertString(DCM_PatientName, "Doe^John");
    d->putAndInsertString(DCM_PatientID, "PID0001");
    d->putAndInsertString(DCM_SliceThickness, "1.25");
    d->putAndInsertString(DCM_ImagePositionPatient, "-175\\-175\\-20");
    d->putAndInsertString(DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0");
    d->putAndInsertString(DCM_PixelSpacing, "0.68\\0.68");
    d->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    d->putAndInsertString(DCM_RescaleIntercept, "-1024");
    d->putAndInsertString(DCM_RescaleSlope, "1");
    // The single-frame file carries no frame count at all.
    if (frames > 1) d->putAndInsertString(DCM_NumberOfFrames, std::to_string(frames).c_str());
    d->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    d->putAndInsertUint16(DCM_Rows, side);
    d->putAndInsertUint16(DCM_Columns, side);
    d->putAndInsertUint16(DCM_BitsAllocated, 16);
    d->putAndInsertUint16(DCM_BitsStored, 12);
    d->putAndInsertUint16(DCM_HighBit, 11);
    d->putAndInsertUint16(DCM_PixelRepresentation, 0);
    d->putAndInsertUint16Array(DCM_PixelData, pixels.data(), pixels.size());
    file.saveFile(path.c_str(), EXS_LittleEndianExplicit);
  }
};

Files& TheFiles() {
  static Files files;
  return files;
}

// The references point into the static holder, so callers may keep them through their loops. Zero
// selects the CT image and any other value the multi-frame file.
const std::string& PathOf(int which) {
  return which ? TheFiles().multiFrame : TheFiles().ct;
}

void BM_ZorLoadAllFromPath(benchmark::State& state) {
  const std::wstring path = plat::Utf8ToWide(PathOf(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    // The object lives for one iteration, so building it and freeing its data are timed along with
    // the load.
    CDicomFile file;
    benchmark::DoNotOptimize(file.LoadAllFromPath(path));
  }
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations()) *
      static_cast<std::int64_t>(fs::file_size(PathOf(static_cast<int>(state.range(0))))));
}

void BM_DcmtkLoadFile(benchmark::State& state) {
  const std::string& path = PathOf(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    DcmFileFormat file;
    benchmark::DoNotOptimize(file.loadFile(path.c_str()).good());
    // DCMTK's loadFile may leave long values such as pixel data on disk until they are used. This
    // call reads them in, so that both sides are timed for a whole load.
    file.loadAllDataIntoMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(fs::file_size(path)));
}

void BM_ZorWriteToBuffer(benchmark::State& state) {
  CDicomFile file;
  file.LoadAllFromPath(plat::Utf8ToWide(PathOf(static_cast<int>(state.range(0)))));
  // One string serves all iterations, so memory it already holds can be reused. Its size after the
  // last write gives the bytes per iteration.
  std::string buffer;
  for (auto _ : state) {
    benchmark::DoNotOptimize(file.WriteToBuffer(buffer));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(buffer.size()));
}

void BM_DcmtkSaveFile(benchmark::State& state) {
  DcmFileFormat file;
  file.loadFile(PathOf(static_cast<int>(state.range(0))).c_str());
  // Reading everything here keeps the source file's input out of the timed saves.
  file.loadAllDataIntoMemory();
  // The same file is overwritten in each iteration; lying in the holder's folder, it is removed
  // with it. Its final size on disk gives the bytes per iteration.
  const std::string out = (TheFiles().dir / "saved.dcm").string();
  for (auto _ : state) {
    benchmark::DoNotOptimize(file.saveFile(out.c_str(), EXS_LittleEndianExplicit).good());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(fs::file_size(out)));
}

// Argument 0: the CT image; 1: the multi-frame object.
BENCHMARK(BM_ZorLoadAllFromPath)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DcmtkLoadFile)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ZorWriteToBuffer)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DcmtkSaveFile)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
