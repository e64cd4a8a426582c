// Cell images for the print-page document tests: envelopes that carry their identity and
// plane, and the facts face that reads them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>
#include <string>
#include <utility>

#include "viewer/model/image_envelope.h"
#include "viewer/model/image_model.h"
#include "viewer/print/print_page.h"
#include "viewer/printeditor/pp_doc.h"

namespace pptest {

// Gives document tests image envelopes with an identity, an optional plane and optional grey
// pixels, plus a facts object that answers queries by casting an envelope back to that type. An
// envelope of another class gets a neutral answer: an empty string, -1, 0, false or null. A scope
// object registers the facts globally for its lifetime, a view stub counts notifications, and a
// builder makes pages with chosen rows and scout cells.
class TestImage : public CImageEnvelope {
 public:
  TestImage(std::wstring id, std::wstring series, int index = 0, double spacing = 0.5)
      : id(std::move(id)), series(std::move(series)), index(index), spacing(spacing) {}
  bool IsRealImage() const override { return true; }
  std::wstring GetUid() const override { return id; }
  std::wstring id, series;
  int index;
  double spacing;
  SPPImagePlane plane;
  std::vector<std::uint8_t> grey;  // rows from the top
  int greyWidth = 0, greyHeight = 0;
};

class TestFacts : public IPPImageFacts {
 public:
  // Null for an envelope of another class, so the result must be checked before a field is read.
  static const TestImage* As(const CImageEnvelope& e) { return dynamic_cast<const TestImage*>(&e); }
  std::wstring ImageId(const CImageEnvelope& e) override { return As(e) ? As(e)->id : L""; }
  std::wstring SeriesUid(const CImageEnvelope& e) override { return As(e) ? As(e)->series : L""; }
  int IndexInSeries(const CImageEnvelope& e) override { return As(e) ? As(e)->index : -1; }
  double PixelSpacing(const CImageEnvelope& e) override { return As(e) ? As(e)->spacing : 0; }
  bool GetPlane(const CImageEnvelope& e, SPPImagePlane& plane) override {
    // On false the caller's plane is left untouched.
    if (!As(e) || !As(e)->plane.IsValid()) return false;
    plane = As(e)->plane;
    return true;
  }
  std::unique_ptr<CImageEnvelope> CopyEnvelope(const CImageEnvelope& e) override {
    const TestImage* t = As(e);
    if (!t) return nullptr;
    // The constructor carries only identity, index and spacing. Plane and pixels are copied by
    // hand below, and a field added to TestImage needs a line here too.
    auto copy = std::make_unique<TestImage>(t->id, t->series, t->index, t->spacing);
    copy->plane = t->plane;
    copy->grey = t->grey;
    copy->greyWidth = t->greyWidth;
    copy->greyHeight = t->greyHeight;
    return copy;
  }
  // The pointer leads into the envelope's own vector, so it holds only while the envelope lives
  // and its pixels are not resized.
  const std::uint8_t* GetGreyPixels(const CImageEnvelope& e, int& w, int& h) override {
    const TestImage* t = As(e);
    w = t ? t->greyWidth : 0;
    h = t ? t->greyHeight : 0;
    return t && !t->grey.empty() ? t->grey.data() : nullptr;
  }
};

// Installs the test facts for a test's life.
struct FactsScope {
  FactsScope() { SetPPImageFacts(&facts); }
  // Registers null rather than an earlier facts object, so scopes do not nest.
  ~FactsScope() { SetPPImageFacts(nullptr); }
  TestFacts facts;
};

// Counts what the document tells its views.
struct ViewLog : IPPDocViews {
  int begins = 0, ends = 0, layouts = 0, designChanges = 0, paneChanges = 0;
  void OnSequenceBegin(int) override { ++begins; }
  void OnSequenceEnd(int) override { ++ends; }
  void OnPageLayout(int) override { ++layouts; }
  void OnDesignModeChanged(void*, bool) override { ++designChanges; }
  void OnPagePaneChanged() override { ++paneChanges; }
};

// A print page whose layout has the given rows of cells and scout definitions (column, row).
inline std::unique_ptr<CPrintPageImpl> MakePage(std::initializer_list<int> rows,
                                                std::initializer_list<std::pair<int, int>> scouts = {}) {
  auto page = std::make_unique<CPrintPageImpl>(nullptr, L"");
  CPPLayout& layout = page->Layout();
  layout.Rows().clear();
  // The rows share 0.8 equally: {2, 2} gives two rows of 0.4. An empty list never reaches the
  // division.
  for (int cells : rows) layout.Rows().push_back(SPPRow{cells, 0.8 / double(rows.size())});
  layout.ClearScouts();
  for (const auto& [column, row] : scouts) layout.AddScout(SPPScoutDef{column, row, true, -1});
  return page;
}

}  // namespace pptest
