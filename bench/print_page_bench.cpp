// A stored print page of 500 cells with its layout and graphics: the text read into a page
// and the page written back to text, beside a plain split of the same text into lines.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/sysinfo.h"
#include "platform/ui/presenter.h"
#include "platform/ui/testkit.h"
#include "viewer/foundation/control_file.h"
#include "viewer/foundation/control_section.h"
#include "viewer/print/print_page.h"

namespace {

// Keeps the base section in the control file itself, so that reading and writing a page needs no
// server. The server calls just report failure.
class BenchBase : public IStudyPartBaseServices {
 public:
  bool WriteBaseSection(const CPrintPageImpl& page, CControlFileModel& file) override {
    // Reuses an existing section, so that writing twice into one file does not add a second one.
    CBasicControlSection* s = file.FindSection(L"Base");
    if (!s) s = file.AddSection(L"Base");
    s->AddEntry(L"Owner", page.ownerUser);
    s->AddEntry(L"Label", page.GetLabel());
    return true;
  }
  bool ReadBaseSection(CPrintPageImpl& page, CControlFileModel& file) override {
    // A file without the section makes the read fail. Of the two entries written only the owner is
    // read back; the label is not.
    CBasicControlSection* s = file.FindSection(L"Base");
    if (!s) return false;
    page.ownerUser = s->GetData(L"Owner", L"");
    return true;
  }
  std::wstring FormatUserDate(double) override { return {}; }
  // A fixed time, so that the text does not depend on when the benchmark runs.
  double Now() override { return 46000; }
  bool LoadFromServer(CPrintPageImpl&) override { return false; }
  bool SaveToServer(CPrintPageImpl&) override { return false; }
};

void Setup() {
  static const bool ready = [] {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("zor-print-bench-" + std::to_string(plat::ProcessId()));
    std::filesystem::create_directories(dir);
    plat::ui::testkit::StartHeadless(plat::ui::testkit::OneScreen(1280, 1024), dir.string());
    std::atexit([] { plat::ui::StopPresenter(); });
    // Static because the services are registered by address and must outlive every page made
    // later.
    static BenchBase base;
    SetStudyPartBaseServices(&base);
    return true;
  }();
  (void)ready;
}

// Builds the stored page once and hands out the same text afterwards. Its first call also runs
// Setup, so the benchmarks get the services registered by asking for the text before they make a
// page.
const std::wstring& Text() {
  static const std::wstring text = [] {
    Setup();
    CPrintPageImpl page(nullptr, L"");
    page.ownerUser = L"Rita Reader";
    page.SetCategory(CPrintPageImpl::FilmingPrinting, L"Films");
    page.title = {L"113004", L"For Teaching"};
    page.noteText = L"line one\nline two";
    // Two rows of five are ten cells a page, which is why a page break is added at every tenth
    // cell below.
    page.Layout().Rows() = {SPPRow{5, 0.5}, SPPRow{5, 0.5}};
    page.Layout().NormalizeRowHeights();
    for (int i = 0; i < 500; ++i) {
      SPrintPageCell c;
      c.index = i;
      // Integer division groups the cells into five studies of 100 and ten series of 50: cell 237
      // has study suffix 2, series 4 and image suffix 237.
      c.studyRef = L"1.2.840.113619.2.55.3." + std::to_wstring(i / 100);
      c.seriesId = std::to_wstring(i / 50);
      c.imageId = L"1.2.840.113619.2.55.3.4." + std::to_wstring(i);
      c.zoom.factor = 1.5;
      c.palette.SetWindow(-160, 240);
      SCrossReference line;
      line.set = true;
      // The cell number goes into the line and into the graphic below, so that the cells' stored
      // entries differ.
      line.x2 = i;
      c.crossRefs.push_back(line);
      page.AddCell(c);
      if (i % 10 == 0) page.AddPageBreak(i);
      // Ten ranges, starting at 0, 50 and so on; the last is 450 to 470 and so stays within the
      // 500 cells.
      if (i % 50 == 0) page.AddFilmRange(i, i + 20);
      CGraffity g;
      g.type[0] = 1;
      g.points[2] = i;
      page.ImageGraphics().GetCellList(i).push_back(g);
    }
    CBasicConfigFileLoader file;
    page.SaveToControlFile(file);
    return file.SaveToText();
  }();
  return text;
}

void BM_LineSplit(benchmark::State& state) {
  const std::wstring& text = Text();
  for (auto _ : state) {
    std::vector<std::wstring> lines;
    std::size_t start = 0;
    // A last line without a newline ends at the text's end, and start then passes the size and
    // stops the loop. A trailing newline adds no empty line: "a\nb\n" gives two lines.
    while (start < text.size()) {
      std::size_t end = text.find(L'\n', start);
      if (end == std::wstring::npos) end = text.size();
      lines.emplace_back(text, start, end - start);
      start = end + 1;
    }
    benchmark::DoNotOptimize(lines.data());
  }
  // Counts bytes in memory, so the figure depends on the size of wchar_t, which is four on Linux.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size() * sizeof(wchar_t)));
}
BENCHMARK(BM_LineSplit)->Unit(benchmark::kMillisecond);

void BM_ReadAndWritePage(benchmark::State& state) {
  const std::wstring& text = Text();
  for (auto _ : state) {
    // Both loaders and the page are new in each iteration, so nothing read earlier can shorten the
    // work or add to the text written.
    CBasicConfigFileLoader in;
    in.LoadControlStream(text, false);
    CPrintPageImpl page(nullptr, L"");
    if (!page.LoadFromControlFile(in)) state.SkipWithError("the page did not load");
    CBasicConfigFileLoader out;
    page.SaveToControlFile(out);
    const std::wstring written = out.SaveToText();
    benchmark::DoNotOptimize(written.data());
  }
  // The text is counted once per iteration although it is both read and written, so the rate
  // covers the two directions together.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size() * sizeof(wchar_t)));
}
BENCHMARK(BM_ReadAndWritePage)->Unit(benchmark::kMillisecond);

}  // namespace

