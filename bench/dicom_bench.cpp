// The DICOM module framework: exporting and importing presentation-state-sized objects in
// memory, beside DCMTK's DcmFileFormat writing and reading the same bytes.
#include <benchmark/benchmark.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmdata/dcostrmb.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <vector>

#include "viewer/dicom/report_modules.h"

namespace {

// About the size of a grayscale softcopy presentation state: identification, patient, study,
// series, a display area and thirty graphic items with points and texts.
struct SGraphicItem : CDicomModule {
  // Each field gets its tag and the module it belongs to, which is how a call on the module can
  // reach its fields.
  SGraphicItem()
      : CDicomModule(L"SGraphicItem"), type(DcmTag(0x0070, 0x0023), this),
        points(DcmTag(0x0070, 0x0022), this), count(DcmTag(0x0070, 0x0021), this),
        text(DcmTag(0x0070, 0x0006), this) {}
  TDicomString type;
  TDicomFloatPointArray points;
  TDicomInt count;
  TDicomString text;
};

// Adds a label, an area and a sequence of graphic items to the identification, patient, study and
// series parts that come from the base.
struct SPresentationLike : SStructuredReportBaseModule {
  SPresentationLike()
      : SStructuredReportBaseModule(L"SPresentationLike"), label(DcmTag(0x0070, 0x0080), this),
        area(DcmTag(0x0070, 0x0052), this), graphics(DcmTag(0x0070, 0x0009), this) {}
  TDicomString label;
  TDicomIntArray area;
  TSequenceVector<SGraphicItem> graphics;
};

// Expects a newly built module: the items are added to what is there, so a second call would leave
// 60 of them.
void Fill(SPresentationLike& m) {
  m.identification.sopClassUid.Set(L"1.2.840.10008.5.1.4.1.1.11.1");
  m.identification.sopInstanceUid.Set(L"1.2.826.0.1.3680043.2.1143.7");
  m.patient.patientName.Set(L"Doe,Jane");
  m.study.studyInstanceUid.Set(L"1.2.826.0.1.3680043.2.1143.8");
  m.series.seriesInstanceUid.Set(L"1.2.826.0.1.3680043.2.1143.9");
  m.label.Set(L"LABEL");
  m.area.Set({1, 1});
  for (int i = 0; i < 30; ++i) {
    auto* g = new SGraphicItem;
    g->type.Set(L"POLYLINE");
    std::vector<FPoint> points;
    // Eight points on a line that shifts with the item: for i = 3 and k = 2 the point is (2, 7).
    // The count set below has to stay equal to the number of points.
    for (int k = 0; k < 8; ++k) points.push_back({1.0 * k, 2.0 * k + i});
    g->points.Set(points);
    g->count.Set(8);
    g->text.Set(L"annotation text");
    m.graphics.AddItem(g);
  }
}

// Gives the import and both DCMTK benchmarks the same input, written by the module's own export.
std::vector<std::uint8_t> Stream() {
  SPresentationLike m;
  Fill(m);
  std::vector<std::uint8_t> bytes;
  m.ExportToMemory(&bytes, 0x84);
  return bytes;
}

void BM_ModuleExport(benchmark::State& state) {
  SPresentationLike m;
  Fill(m);
  for (auto _ : state) {
    // A new vector each time, so growing the output is part of the measured export, while the
    // module is filled once outside the loop.
    std::vector<std::uint8_t> bytes;
    benchmark::DoNotOptimize(m.ExportToMemory(&bytes, 0x84));
  }
}
BENCHMARK(BM_ModuleExport)->Unit(benchmark::kMicrosecond);

void BM_ModuleImport(benchmark::State& state) {
  const std::vector<std::uint8_t> bytes = Stream();
  for (auto _ : state) {
    SPresentationLike m;
    benchmark::DoNotOptimize(m.ImportFromMemory(bytes.data(), bytes.size(), 0x84));
  }
}
BENCHMARK(BM_ModuleImport)->Unit(benchmark::kMicrosecond);

void BM_DcmtkRead(benchmark::State& state) {
  const std::vector<std::uint8_t> bytes = Stream();
  for (auto _ : state) {
    // The stream reads bytes in place. setEos tells DCMTK that nothing more will follow, so that
    // read can finish instead of asking for another buffer.
    DcmInputBufferStream in;
    in.setBuffer(bytes.data(), static_cast<offile_off_t>(bytes.size()));
    in.setEos();
    DcmFileFormat file;
    // DCMTK objects keep their transfer progress between calls, so a read or write is enclosed by
    // transferInit and transferEnd.
    file.transferInit();
    benchmark::DoNotOptimize(file.read(in).good());
    file.transferEnd();
  }
}
BENCHMARK(BM_DcmtkRead)->Unit(benchmark::kMicrosecond);

void BM_DcmtkWrite(benchmark::State& state) {
  const std::vector<std::uint8_t> bytes = Stream();
  DcmInputBufferStream in;
  in.setBuffer(bytes.data(), static_cast<offile_off_t>(bytes.size()));
  in.setEos();
  // Parsed once ahead of the loop, so that only the writing is timed.
  DcmFileFormat file;
  file.transferInit();
  file.read(in);
  file.transferEnd();
  // Meant to hold the whole file in one write call, since DCMTK stops early when a buffer stream
  // is full. An input of 10000 bytes gets 24096.
  std::vector<char> out(bytes.size() * 2 + 4096);
  for (auto _ : state) {
    // A new stream starts at the front of out again, and transferInit resets the file's progress
    // so that the same object can be written once more.
    DcmOutputBufferStream os(out.data(), out.size());
    file.transferInit();
    benchmark::DoNotOptimize(file.write(os, EXS_LittleEndianExplicit, EET_ExplicitLength, nullptr).good());
    file.transferEnd();
  }
}
BENCHMARK(BM_DcmtkWrite)->Unit(benchmark::kMicrosecond);

}  // namespace
