// measure: shows the records of a graphics relation file on an image, computes their texts
// and prints them, one record a line; --png draws the image with its measurements.
//
// usage: measure IMAGE RELATION [--png OUT.png]
//   IMAGE     an image section file (key=value lines of the image's header, with "Image File"
//             naming the pixel file beside it)
//   RELATION  the stored form of a graphics relation ("Graphic#n" sections; keys ignored)
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/text.h"
#include "platform/ui/dc.h"
#include "platform/ui/gdi.h"
#include "platform/ui/presenter.h"
#include "platform/ui/testkit.h"
#include "tessal/payloads/png_coding.h"
#include "viewer/annotations/measurement_factory.h"
#include "viewer/annotations/measurement_graphic.h"
#include "viewer/cache/file_cache.h"
#include "viewer/cache/file_info.h"
#include "viewer/foundation/control_file.h"
#include "viewer/model/graffity.h"
#include "viewer/model/slice.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;

namespace {

int Usage(const char* why) {
  std::fprintf(stderr, "measure: %s\nusage: measure IMAGE RELATION [--png OUT.png]\n", why);
  return 2;
}

// Lends the slice a cache it does not own. The cache must outlive the slice, which Run ensures by
// declaring it first.
class CToolSlice : public CSlice {
 public:
  CToolSlice(const SServerZavazuInfo& location, IFileCache* cache)
      : CSlice(location), m_cache(cache) {}
  // Unregistering happens while the object is still a CToolSlice, so a GetCache call made during
  // it still reaches this override.
  ~CToolSlice() override { UnregisterLoadNotify(); }

 protected:
  IFileCache* GetCache() override { return m_cache; }

 private:
  IFileCache* m_cache;
};

// A view that lets every graphic draw and compute; nothing is edited.
class CToolView : public IMeasurementView {
 public:
  bool CanEditGraphics() override { return false; }
  bool IsMeasurementToolActive() override { return false; }
  bool IsSelectModeActive() override { return false; }
  bool IsOverlayWindowShown() override { return false; }
  bool IsMomentaryZoomActive() override { return false; }
  double GetMeasurementLineWidth() override { return 2; }
  bool HasCurrentImage() override { return true; }
  IGraffityOwner* GetCurrentOwner() override { return nullptr; }
  bool IsCommandRunning(std::uint32_t) override { return false; }
  void SetCurrentCellAtPoint(ui::Point) override {}
  void TrackMeasurementMenu(int, ui::Point, const SMenuState&, IGraffityVisualizer*) override {}
};

// Turns each line break into a backslash and an n, so a text of several lines still fills one
// field of one output line.
std::string Line(const std::wstring& text) {
  std::wstring out;
  for (wchar_t c : text) out += c == L'\n' ? std::wstring(L"\\n") : std::wstring(1, c);
  return plat::WideToUtf8(out);
}

// Draws the image and then the pane over it into a memory bitmap, reads the pixels back and writes
// them as PNG. Returns false if the file cannot be opened, written or closed.
bool WriteImage(CSlice& slice, CTextLabelGraphic& pane, int width, int height,
                const std::string& path) {
  ui::Dc dc;
  dc.CreateCompatibleDC(nullptr);
  w::HBITMAP bitmap = ui::CreateCompatibleBitmap(nullptr, width, height);
  w::HGDIOBJ old = dc.SelectObject(bitmap);
  const ui::Rect all{0, 0, width, height};
  // Black remains wherever no image is drawn, for instance when the pixels did not load.
  ui::FillRect(dc, &all, static_cast<w::HBRUSH>(ui::GetStockObject(w::BLACK_BRUSH)));
  if (SliceBitmap* shown = slice.GetDisplayBitmap()) {
    const std::vector<std::uint8_t> bits = shown->CopyBits();
    if (!bits.empty()) {
      // BITMAPINFO itself declares a single colour, so the buffer is sized by hand for the header
      // and 256 entries: 40 + 256 * 4 = 1064 bytes.
      std::vector<std::uint8_t> info(sizeof(w::BITMAPINFOHEADER) + 256 * sizeof(w::RGBQUAD));
      auto* bi = reinterpret_cast<w::BITMAPINFO*>(info.data());
      bi->bmiHeader = shown->Header();
      auto* colours = reinterpret_cast<w::RGBQUAD*>(info.data() + sizeof(w::BITMAPINFOHEADER));
      for (int i = 0; i < 256; ++i)
        colours[i] = w::RGBQUAD{static_cast<w::BYTE>(i), static_cast<w::BYTE>(i),
                                static_cast<w::BYTE>(i), 0};
      // A negative biHeight marks a top-down bitmap, so the source height is passed as its
      // absolute value.
      ui::StretchDIBits(dc, 0, 0, width, height, 0, 0, bi->bmiHeader.biWidth,
                        std::abs(bi->bmiHeader.biHeight), bits.data(), bi, w::DIB_RGB_COLORS,
                        w::SRCCOPY);
    }
  }
  pane.Draw(&dc);
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const w::COLORREF c = ui::GetPixel(dc, x, y);
      // Three bytes a pixel and no padding between rows: at width 100, the pixel at x 3, y 2
      // starts at (200 + 3) * 3 = 609.
      std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
      p[0] = w::GetRValue(c), p[1] = w::GetGValue(c), p[2] = w::GetBValue(c);
    }
  // A bitmap must not be deleted while it is selected in a device context, so the old object goes
  // back first.
  dc.SelectObject(old);
  ui::DeleteObject(bitmap);
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  const bool ok = WritePng(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                           8, 3, rgb.data(), out);
  // fclose stands first in the test so that the file is closed even after a failed WritePng, and
  // an error while flushing also counts as failure.
  return std::fclose(out) == 0 && ok;
}

}  // namespace

int Run(const std::vector<std::string>& positional, const std::string& png);

int main(int argc, char** argv) {
  std::vector<std::string> positional;
  std::string png;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--png") {
      if (++i >= argc) return Usage("--png needs a file");
      png = argv[i];
    } else if (!a.empty() && a[0] == '-') {
      return Usage(("unknown option " + a).c_str());
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 2) return Usage("give IMAGE and RELATION");
  // Fonts need the presenter.
  const auto scratch = std::filesystem::temp_directory_path() / "zor-measure";
  std::filesystem::create_directories(scratch);
  if (!ui::testkit::StartHeadless(ui::testkit::OneScreen(1024, 768), scratch.string())) return 2;
  // The slice, cache and pane are locals of Run, so they are destroyed before the presenter stops.
  // Code moved from there into main would lose that order.
  const int status = Run(positional, png);
  ui::StopPresenter();
  return status;
}

// Returns 2 for unusable input and 1 for a PNG that cannot be written. Pixels that do not load and
// records without a graphic only warn on standard error, and the result is still 0.
int Run(const std::vector<std::string>& positional, const std::string& png) {
  const std::filesystem::path imagePath = std::filesystem::absolute(positional[0]);
  CBasicConfigFileLoader header;
  std::FILE* probe = std::fopen(imagePath.string().c_str(), "rb");
  if (!probe) return Usage("cannot read IMAGE");
  std::string bytes;
  // c is an int so that a 0xFF byte stays distinct from EOF.
  for (int c; (c = std::fgetc(probe)) != EOF;) bytes += static_cast<char>(c);
  std::fclose(probe);
  // IMAGE holds bare key=value lines, so a section heading is put in front for the loader; the
  // lookup of IMAGE#1#1 below depends on this same name.
  if (!header.LoadControlStream(L"[IMAGE#1#1]\n" + plat::Utf8ToWide(bytes), false))
    return Usage("IMAGE is no section of key=value lines");
  CBasicConfigFileLoader relationFile;
  if (!relationFile.LoadControlFile(plat::Utf8ToWide(positional[1]), false, true))
    return Usage("cannot read RELATION");
  CGraffityImageRelation relation;
  relation.Load(relationFile);
  GraffityList records;
  // Joins the lists of all the map's keys into one, which is how the relation's keys come to be
  // ignored.
  for (const auto& [key, list] : relation.Map()) records.insert(records.end(), list.begin(), list.end());

  SServerZavazuInfo location;
  location.transportKind = TRANSPORT_LOCAL_FILES;
  location.server = plat::Utf8ToWide(imagePath.parent_path().string());
  CFileCache cache(location, 0);
  CToolSlice slice(location, &cache);
  SImageIdentity id;
  id.loader = &header;
  id.frameOffset = 0;
  slice.InitFromImageSection(id);
  slice.ParseSpacing();
  bool pixels = false;
  if (header.FindSection(L"IMAGE#1#1")->GetData(L"Image File")) {
    // The load must start, the bounded wait on its record must succeed and the slice must report
    // no error; otherwise the measurements go on without pixels.
    CFileInfo* record = slice.StartLoadImage(4) ? slice.GetFileInfo() : nullptr;
    pixels = record && record->WaitForLoad(60000) && !slice.ErrorLoadingSlice();
    if (!pixels) std::fprintf(stderr, "measure: the pixels did not load\n");
  }
  // A negative height loses its sign and a zero size becomes 1, so the pane bounds and the bitmap
  // are never empty.
  const int width = std::max(1, slice.GetWidth()), height = std::max(1, std::abs(slice.GetHeight()));

  CGraffityListOwner owner(records);
  CToolView view;
  cfc::ref<CTextLabelGraphic> pane(new CTextLabelGraphic);
  // WriteImage is given this same width and height, so pane coordinates and bitmap pixels
  // coincide.
  pane->SetBounds(ui::Rect{0, 0, width, height});
  pane->SetImage(&slice, &owner);
  pane->SetView(&view);
  pane->SetFactory(&CreateMeasurementGraphic);
  // Comes last, once the bounds, image, owner, view and factory are all set.
  pane->RebuildMeasurements();
  int shown = 0;
  for (int i = 0; i < pane->GetChildCount(); ++i) {
    // Children that are not visualizers are skipped and not counted in shown.
    auto* visualizer = dynamic_cast<IGraffityVisualizer*>(pane->GetChild(i));
    if (!visualizer) continue;
    // Must precede the printing, which reads the texts back from the record.
    visualizer->UpdateTexts();
    const CGraffity* r = visualizer->GetGraffity();
    std::printf("%d\t%d %d %d\t%s\t%s\t%s\n", visualizer->GetIndex(), r->type[0], r->type[1],
                r->type[2], Line(r->value).c_str(), Line(r->auxLength1).c_str(),
                Line(r->auxLength2).c_str());
    ++shown;
  }
  if (shown < static_cast<int>(records.size()))
    std::fprintf(stderr, "measure: %d of %zu records have no graphic here\n",
                 static_cast<int>(records.size()) - shown, records.size());
  if (!png.empty() && !WriteImage(slice, *pane, width, height, png)) {
    std::fprintf(stderr, "measure: cannot write %s\n", png.c_str());
    return 1;
  }
  return 0;
}
