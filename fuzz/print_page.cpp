// A stored print page: its "Base", "PrintPage", cell, layout and graphics sections read into a
// page, written and read again; the breaks read are then edited (ranges added, cells removed
// and inserted) and the page copied.
//
// Input: two parameter bytes (a cell index and a run length), then the file's text (UTF-8).
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_headless.h"
#include "fuzz/fuzz_input.h"
#include "viewer/foundation/control_file.h"
#include "viewer/foundation/control_section.h"
#include "viewer/print/print_page.h"

namespace {

class FuzzBase : public IStudyPartBaseServices {
 public:
  bool WriteBaseSection(const CPrintPageImpl& page, CControlFileModel& file) override {
    CBasicControlSection* s = file.FindSection(L"Base");
    if (!s) s = file.AddSection(L"Base");
    if (s) s->AddEntry(L"Owner", page.ownerUser);
    return s != nullptr;
  }
  bool ReadBaseSection(CPrintPageImpl& page, CControlFileModel& file) override {
    CBasicControlSection* s = file.FindSection(L"Base");
    if (!s) return false;
    page.ownerUser = s->GetData(L"Owner", L"");
    page.SetLabel(s->GetData(L"Label", L""));
    return true;
  }
  std::wstring FormatUserDate(double) override { return L"01/02/2026"; }
  double Now() override { return 46000; }
  bool LoadFromServer(CPrintPageImpl&) override { return false; }
  bool SaveToServer(CPrintPageImpl&) override { return false; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > zorfuzz::kMaxInput) return 0;
  zorfuzz::Headless();
  static FuzzBase base;
  SetStudyPartBaseServices(&base);
  zorfuzz::InputReader in(data, size);
  const int at = in.Byte();
  const int run = in.Byte() % 8;
  const std::wstring text = zorfuzz::WideFromBytes(in.RestString());
  CBasicConfigFileLoader file;
  if (!file.LoadControlStream(text, false)) return 0;
  CPrintPageImpl page(nullptr, L"");
  if (!page.LoadFromControlFile(file)) {
    CPrintPageImpl sections(nullptr, L"");
    sections.ReadPrintPageSections(file);
    return 0;
  }
  (void)page.GetCaption();
  (void)page.GetCategoryCaption();
  (void)page.GetTitleText(true, true, true);
  (void)page.AllCellsFromOneStudy();
  CBasicConfigFileLoader out;
  page.SaveToControlFile(out);
  CBasicConfigFileLoader reread;
  reread.LoadControlStream(out.SaveToText(), false);
  CPrintPageImpl again(nullptr, L"");
  again.LoadFromControlFile(reread);
  page.AddFilmRange(at, at + run + 1);
  page.RemoveCellRange(at, at + run);
  page.ShiftBreaksForInsert(at, at + run);
  std::pair<int, int> s, e;
  page.FindFilmRange(at, &s, &e);
  int previous = 0, next = 0;
  page.FindPageRange(at, &previous, &next);
  again.CopyFrom(page);
  SetStudyPartBaseServices(nullptr);
  return 0;
}
