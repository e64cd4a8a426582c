// slicetool: reads a study's start-up reply from a server over HTTPS, makes one slice per image
// section and prints what each slice read (info) or loads their frames through the image cache
// (load), renders one through a manual window into a PGM file (render) or prints the
// statistics of a rectangle of it (stats).
//
//   slicetool info|load --server https://HOST:PORT --ca FILE --login USER --study ID
//   slicetool render ... --window CENTRE/WIDTH [--invert] --out FILE.pgm [--image N]
//   slicetool stats ... --rect LEFT,TOP,RIGHT,BOTTOM [--image N]
//
// The password is taken from the environment variable ZOR_PASSWORD, never from the command line.
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/env.h"
#include "platform/base/text.h"
#include "viewer/cache/file_info.h"
#include "viewer/foundation/control_file.h"
#include "viewer/foundation/control_section.h"
#include "viewer/model/slice.h"
#include "viewer/transports/http_common.h"
#include "viewer/transports/libcurl_cache.h"

namespace {

// Fetches a study description over HTTPS and runs one of four commands on the images it lists. The
// start-up reply is collected in memory and parsed into sections; the session number found there
// becomes part of the address for image requests. Each image section yields one slice, and the
// slices share a single cache and the parsed sections through plain pointers, so both must outlive
// them. The info command prints what the sections gave, load waits for each image in turn, and
// render and stats load just one chosen image. Bad arguments end with status 2, failures with 1.
int Usage() {
  std::fprintf(stderr,
               "usage: slicetool info|load|render|stats --server https://HOST:PORT --ca FILE "
               "--login USER --study ID\n"
               "  render: --window CENTRE/WIDTH [--invert] --out FILE.pgm [--image N]\n"
               "  stats: --rect LEFT,TOP,RIGHT,BOTTOM [--image N]\n"
               "(the password comes from ZOR_PASSWORD)\n");
  return 2;
}

// Receives the start-up reply. Each call appends the first count bytes of the inherited buffer to
// bytes, so the reply may be longer than the 65536 given to the base class.
struct Reply : IFileCache::SAsyncRequestListener {
  Reply() : SAsyncRequestListener(65536) {}
  bool OnData(int count) override {
    bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + count);
    return true;
  }
  void OnComplete() override {}
  std::string bytes;
};

// Query values: everything but unreserved characters is %-escaped.
std::wstring Escape(const std::wstring& text) {
  std::wstring out;
  // Works on UTF-8 bytes, so one character may give several escapes: U+00E9 becomes %C3%A9. The
  // unsigned type keeps bytes from 0x80 up positive, as isalnum requires.
  for (unsigned char c : plat::WideToUtf8(text)) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<wchar_t>(c);
    } else {
      // Room for the percent sign, two digits and the terminator.
      wchar_t hex[4];
      std::swprintf(hex, 4, L"%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// Supplies the base class with a cache through GetCache. The pointer is not owned, so the cache
// has to live longer than the slice.
class CToolSlice : public CSlice {
 public:
  CToolSlice(const SServerZavazuInfo& location, IFileCache* cache) : CSlice(location), m_cache(cache) {}
  // Called here and not left to the base destructor, because virtual calls made there would no
  // longer reach this class's GetCache.
  ~CToolSlice() override { UnregisterLoadNotify(); }

 protected:
  IFileCache* GetCache() override { return m_cache; }

 private:
  IFileCache* m_cache;
};

// Puts a backslash between values, as DICOM does for multi-valued attributes: 40 and 300 give
// 40\300. No values give an empty string.
std::string Join(const std::vector<int>& values) {
  std::string out;
  for (int v : values) out += (out.empty() ? "" : "\\") + std::to_string(v);
  return out;
}

// Needs no loaded frame: main calls it right after the section has been read. The position lines
// are left out when the position is not valid, and the Lossy line when there is no such
// information.
void PrintInfo(CSlice& s) {
  const SSliceFormat& f = s.GetFormat();
  std::printf("[%s]\n", plat::WideToUtf8(s.GetImageKey()).c_str());
  std::printf("Size=%dx%d\nBits=%d/%d %s\nBytesPerSample=%d\nPhotometric=%d\n", f.columns,
              f.rows, f.bitsStored, f.bitsAllocated, f.isUnsigned ? "unsigned" : "signed",
              f.bytesPerSample, f.photometric);
  std::printf("Rescale=%g/%g%s\n", s.GetRescaleSlope(), s.GetRescaleIntercept(),
              s.HasRescale() ? "" : " (none)");
  std::printf("Windows=%s / %s\n", Join(s.GetWindowCenters()).c_str(), Join(s.GetWindowWidths()).c_str());
  // Vertical spacing comes first, the order of DICOM Pixel Spacing.
  std::printf("Spacing=%g\\%g\n", s.GetSpacingY(), s.GetSpacingX());
  const CSlicePosition& p = s.GetPosition();
  if (p.IsValid()) {
    std::printf("Origin=%g\\%g\\%g\nRow=%g\\%g\\%g\nColumn=%g\\%g\\%g\nThickness=%g\n", p.Origin().x,
                p.Origin().y, p.Origin().z, p.Row().x, p.Row().y, p.Row().z, p.Column().x,
                p.Column().y, p.Column().z, p.Thickness());
  }
  std::printf("Frame=%d\n", s.GetFrameNumber());
  std::wstring lossy;
  if (s.GetLossyInfo(lossy)) std::printf("Lossy=%s\n", plat::WideToUtf8(lossy).c_str());
  std::printf("LosslessAvailable=%d\n", s.IsLosslessAvailable() ? 1 : 0);
}

// Writes the 8-bit display bitmap (bottom-up rows) as a PGM, top row first.
bool WritePgm(SliceBitmap& bitmap, const std::string& path) {
  const int w = bitmap.Header().biWidth, h = bitmap.Header().biHeight;
  // Bitmap rows are padded to a multiple of 4 bytes: a width of 5 takes 8 bytes, a width of 8
  // stays 8.
  const std::size_t stride = (static_cast<std::size_t>(w) + 3) / 4 * 4;
  const std::vector<std::uint8_t> bytes = bitmap.CopyBits();
  // Checked before the file is opened, so an unsuitable bitmap creates no file, and the row loop
  // below cannot read past the copied bytes.
  if (bitmap.Header().biBitCount != 8 || bytes.size() < stride * h) return false;
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  std::fprintf(out, "P5\n%d %d\n255\n", w, h);
  bool ok = true;
  for (int y = h - 1; y >= 0 && ok; --y) {
    // Writes w bytes and not stride, since PGM rows have no padding.
    ok = std::fwrite(bytes.data() + y * stride, 1, w, out) == static_cast<std::size_t>(w);
  }
  // fclose comes first in the expression so that the file is closed even after a failed write; an
  // error while flushing also counts as failure.
  return std::fclose(out) == 0 && ok;
}

// Expects the window as centre/width: 40/400 becomes the bounds -160 and 240. A width of zero or
// less, or an empty output path, ends in the usage text.
int Render(CSlice& slice, const std::string& window, bool invert, const std::string& path) {
  double centre = 0, width = 0;
  if (std::sscanf(window.c_str(), "%lf/%lf", &centre, &width) != 2 || width <= 0 || path.empty())
    return Usage();
  SPalette palette(centre - width / 2, centre + width / 2);
  palette.SetManual();
  palette.SetWindow(centre - width / 2, centre + width / 2);
  slice.SetPalette(palette);
  // Flips the current state instead of setting it, so an image that is already shown inverted
  // turns back.
  if (invert) slice.SetInverted(!slice.IsInverted());
  SliceBitmap* bitmap = slice.GetDisplayBitmap();
  if (!bitmap || !bitmap->valid) {
    // The reason comes from the bitmap's label when there is a bitmap, otherwise from the slice's
    // load error.
    std::fprintf(stderr, "slicetool: nothing to render: %s\n",
                 plat::WideToUtf8(bitmap ? bitmap->label : slice.GetLoadErrorText()).c_str());
    return 1;
  }
  if (!WritePgm(*bitmap, path)) {
    std::fprintf(stderr, "slicetool: cannot write %s\n", path.c_str());
    return 1;
  }
  return 0;
}

// Needs four integers separated by commas; the slice itself computes and words the statistics.
int Stats(CSlice& slice, const std::string& rect) {
  plat::ui::Rect r;
  if (std::sscanf(rect.c_str(), "%d,%d,%d,%d", &r.left, &r.top, &r.right, &r.bottom) != 4)
    return Usage();
  std::printf("%s\n",
              plat::WideToUtf8(slice.GetRegionText(r, CSlice::kRegionStatistics, false)).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::printf("slicetool (Zor) 1.0\n");
    return 0;
  }
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  std::map<std::string, std::string> options;
  bool invert = false;
  for (int i = 2; i < argc; ++i) {
    const std::string key = argv[i];
    if (key == "--invert") {
      invert = true;
    } else if (i + 1 < argc) {
      // Takes the next argument as the value whatever it looks like. A repeated option keeps its
      // last value, and a final option without a value is dropped.
      options[key] = argv[++i];
    }
  }
  std::string password;
  plat::GetEnv(std::string_view("ZOR_PASSWORD"), password);
  // operator[] gives an empty string for an option that was not passed, so absent and empty
  // options are treated alike here and below.
  const std::string server = options["--server"];
  const bool single = command == "render" || command == "stats";
  if ((command != "info" && command != "load" && !single) || server.rfind("https://", 0) != 0 ||
      options["--study"].empty()) {
    return Usage();
  }
  STransportSettings settings;
  settings.caFile = options["--ca"];
  // Must come before the first LibCurlCache below, so that the CA file is set when the requests
  // are made.
  SetTransportSettings(settings);

  SServerZavazuInfo startup;
  startup.transportKind = TRANSPORT_HTTPS;
  startup.requestType = REQUEST_STUDY_FILE;
  startup.server = plat::Utf8ToWide(server.substr(8));
  startup.requestName = L"viewerstartup";
  // Login, password and study are escaped one by one, so an & or = inside a value cannot start
  // another parameter.
  startup.objectName = L"viewerstartup?institution=&login=" +
                       Escape(plat::Utf8ToWide(options["--login"])) + L"&password=" +
                       Escape(plat::Utf8ToWide(password)) + L"&CompareMode=0&study=" +
                       Escape(plat::Utf8ToWide(options["--study"]));
  startup.memoryMode = 0;
  Reply reply;
  {
    // This requester lives only for the start-up request; reply is declared outside the block
    // because it is parsed afterwards.
    LibCurlCache requests(startup, 0);
    if (!requests.RequestStream(nullptr, 0, &reply) || reply.failed) {
      std::fprintf(stderr, "slicetool: the start-up request failed: %s\n",
                   plat::WideToUtf8(reply.errorText).c_str());
      return 1;
    }
  }
  CBasicConfigFileLoader loader;
  if (!loader.LoadControlStream(plat::Utf8ToWide(reply.bytes), false)) {
    std::fprintf(stderr, "slicetool: the start-up reply is empty\n");
    return 1;
  }
  std::wstring session;
  // Takes the first section with a non-empty SessionID and stops there.
  for (int i = 0; i < loader.GetSectionCount() && session.empty(); ++i) {
    session = loader.GetSection(i)->GetData(L"SessionID", L"");
  }
  SServerZavazuInfo images;
  images.transportKind = TRANSPORT_HTTPS;
  images.server = startup.server;
  images.imageServlet = L"getimage?exid=" + session + L"&";
  images.memoryMode = 0;
  // Declared before slices, so on every return the slices are destroyed first, while the cache
  // they point to still exists.
  LibCurlCache cache(images, 1);
  std::vector<std::unique_ptr<CToolSlice>> slices;
  for (CBasicControlSection* section : loader.FindSections(L"IMAGE#")) {
    int series = 0, image = 0;
    // Section numbers start at 1 and the identity's at 0: IMAGE#2#5 gives frameOffset 1 and
    // imageIndex 4. A name without both numbers is skipped.
    if (std::swscanf(section->GetName().c_str(), L"IMAGE#%d#%d", &series, &image) != 2) continue;
    auto slice = std::make_unique<CToolSlice>(images, &cache);
    SImageIdentity id;
    id.loader = &loader;
    id.frameOffset = series - 1;
    id.imageIndex = image - 1;
    slice->InitFromImageSection(id);
    slice->UpdateGeometry();
    slices.push_back(std::move(slice));
  }
  if (single) {
    // Counts from 0 over the slices kept above, in section order; it is not the number in the
    // section name.
    const int index = options["--image"].empty() ? 0 : std::atoi(options["--image"].c_str());
    if (index < 0 || index >= static_cast<int>(slices.size())) {
      std::fprintf(stderr, "slicetool: no image %d\n", index);
      return 1;
    }
    CSlice& slice = *slices[index];
    CFileInfo* record = slice.StartLoadImage(4) ? slice.GetFileInfo() : nullptr;
    // The order matters: record is tested before it is used, and the slice's error state is read
    // only after the wait has succeeded.
    if (!record || !record->WaitForLoad(60000) || slice.ErrorLoadingSlice()) {
      std::fprintf(stderr, "slicetool: load error: %s\n",
                   plat::WideToUtf8(slice.GetLoadErrorText()).c_str());
      return 1;
    }
    const int rc = command == "render" ? Render(slice, options["--window"], invert, options["--out"])
                                       : Stats(slice, options["--rect"]);
    // The slices go only after rc is computed, since Render and Stats work on a reference into
    // this vector.
    slices.clear();
    return rc;
  }
  int failures = 0;
  for (auto& slice : slices) {
    if (command == "info") {
      PrintInfo(*slice);
      continue;
    }
    CFileInfo* record = slice->StartLoadImage(4) ? slice->GetFileInfo() : nullptr;
    const bool loaded = record && record->WaitForLoad(60000);
    const bool error = !loaded || slice->ErrorLoadingSlice();
    // Adds 1 for each failed slice. The loop goes on, so one bad image does not hide the state of
    // the rest.
    failures += error;
    // record is null when loading could not be started; the size is then printed as 0.
    std::printf("%s %u bytes%s%s\n", plat::WideToUtf8(slice->GetImageKey()).c_str(),
                record ? record->GetHeaderLayer()->GetSize() : 0u, error ? " error: " : "",
                error ? plat::WideToUtf8(slice->GetLoadErrorText()).c_str() : "");
  }
  slices.clear();
  return failures ? 1 : 0;
}
