// printpage: prints a stored print page headless. The page is its control file; its images
// come from a folder of DICOM files, found by SOP Instance UID; the pages go to a PDF file,
// to PNG files (one a page, from a raster printer) or to a DICOM printer of a server's
// "dicomprint" servlet.
//
// usage: printpage PAGE ARCHIVE (--pdf OUT.pdf | --png PREFIX | --dicom URL PRINTER)
//                  [--dpi N] [--login USER --password-file FILE]
//   PAGE     the stored print page (sections PrintPage, PrintPageCell#n and the layout's)
//   ARCHIVE  a folder of DICOM files (searched below it)
//   --dpi    the paper printer's resolution (default 300); A4 with 5 mm margins
//   --dicom  URL of the servlet's folder ("http://host:port/"); the login goes in the query
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmimgle/dcmimage.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/sysinfo.h"
#include "platform/base/text.h"
#include "platform/ui/controls/controls.h"
#include "platform/ui/framework/frame.h"
#include "platform/ui/framework/print.h"
#include "platform/ui/presenter.h"
#include "platform/ui/testkit.h"
#include "platform/ui/window.h"
#include "tessal/payloads/png_coding.h"
#include "viewer/dicom/dicom_print_http.h"
#include "viewer/foundation/control_file.h"
#include "viewer/print/print_page.h"
#include "viewer/printeditor/pp_doc.h"
#include "viewer/printeditor/pp_print.h"
#include "viewer/printeditor/pp_view.h"
#include "viewer/views/child_frame.h"

namespace fs = std::filesystem;
namespace ui = plat::ui;
namespace w = plat::ui::win;

namespace {

// Returns 2 so that callers can write "return Usage(...)"; failures inside Run give 1 instead.
int Usage(const char* why) {
  std::fprintf(stderr,
               "printpage: %s\nusage: printpage PAGE ARCHIVE (--pdf OUT.pdf | --png PREFIX | "
               "--dicom URL PRINTER) [--dpi N] [--login USER --password-file FILE]\n",
               why);
  return 2;
}

// An archive image: its identity, spacing and window-levelled grey pixels.
class CArchiveImage : public CImageEnvelope {
 public:
  bool IsRealImage() const override { return true; }
  std::wstring GetUid() const override { return uid; }
  std::wstring uid, series, study;
  double spacing = 0;
  int width = 0, height = 0;
  std::vector<std::uint8_t> grey;
};

// Answers the page's questions about images from a folder. The constructor only indexes the files
// by UID; pixels are decoded when FindImage asks for one image, and the other methods read from
// the envelope they are handed.
class CArchiveFacts : public IPPImageFacts {
 public:
  explicit CArchiveFacts(const fs::path& root) {
    std::error_code ec;
    // A root that can't be opened yields the end iterator here, which leaves the index empty, and
    // later lookups then find nothing.
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it) {
      if (!it->is_regular_file()) continue;
      DcmFileFormat file;
      // Files that don't load as DICOM are passed over, so other files may lie in the folder.
      if (file.loadFile(it->path().c_str()).bad()) continue;
      const char* uid = nullptr;
      // The text belongs to the dataset inside file, so it is converted before file goes out of
      // scope. When two files carry the same UID, the one visited later replaces the earlier.
      if (file.getDataset()->findAndGetString(DCM_SOPInstanceUID, uid).good() && uid)
        m_files[plat::Utf8ToWide(uid)] = it->path();
    }
  }
  // Null for an envelope that did not come from this archive; the getters below turn that into an
  // empty text, zero or null.
  static const CArchiveImage* As(const CImageEnvelope& e) { return dynamic_cast<const CArchiveImage*>(&e); }
  std::wstring ImageId(const CImageEnvelope& e) override { return As(e) ? As(e)->uid : L""; }
  std::wstring SeriesUid(const CImageEnvelope& e) override { return As(e) ? As(e)->series : L""; }
  std::wstring StudyUid(const CImageEnvelope& e) override { return As(e) ? As(e)->study : L""; }
  double PixelSpacing(const CImageEnvelope& e) override { return As(e) ? As(e)->spacing : 0; }
  // The pointer is borrowed from the envelope and is valid only while that envelope lives. The
  // data is width * height bytes, row after row without padding.
  const std::uint8_t* GetGreyPixels(const CImageEnvelope& e, int& width, int& height) override {
    const CArchiveImage* a = As(e);
    width = a ? a->width : 0;
    height = a ? a->height : 0;
    return a && !a->grey.empty() ? a->grey.data() : nullptr;
  }
  // The copy owns its own pixel buffer, so either envelope can be destroyed without touching the
  // other. An envelope of another type gives null.
  std::unique_ptr<CImageEnvelope> CopyEnvelope(const CImageEnvelope& e) override {
    const CArchiveImage* a = As(e);
    if (!a) return nullptr;
    auto copy = std::make_unique<CArchiveImage>();
    copy->uid = a->uid;
    copy->series = a->series;
    copy->study = a->study;
    copy->spacing = a->spacing;
    copy->width = a->width;
    copy->height = a->height;
    copy->grey = a->grey;
    return copy;
  }
  // The lookup goes by image id alone; the two ids before it are ignored. Each call decodes the
  // file again and hands the caller a new object, and foundSeries is written only when that
  // succeeds.
  std::unique_ptr<CImageEnvelope> FindImage(const std::wstring&, const std::wstring&, const std::wstring& imageId,
                                            std::wstring* foundSeries) override {
    auto it = m_files.find(imageId);
    if (it == m_files.end()) return nullptr;
    auto image = Read(it->second);
    if (image && foundSeries) *foundSeries = image->series;
    return image;
  }

 private:
  // Gives null when the file, its pixels or the 8-bit output can't be had. A missing UID or
  // spacing is no failure: the field keeps its empty or zero default.
  static std::unique_ptr<CArchiveImage> Read(const fs::path& path) {
    DcmFileFormat file;
    if (file.loadFile(path.c_str()).bad()) return nullptr;
    DcmDataset* data = file.getDataset();
    auto image = std::make_unique<CArchiveImage>();
    const char* text = nullptr;
    if (data->findAndGetString(DCM_SOPInstanceUID, text).good() && text) image->uid = plat::Utf8ToWide(text);
    if (data->findAndGetString(DCM_SeriesInstanceUID, text).good() && text) image->series = plat::Utf8ToWide(text);
    if (data->findAndGetString(DCM_StudyInstanceUID, text).good() && text) image->study = plat::Utf8ToWide(text);
    Float64 spacing = 0;
    // Pixel Spacing holds two values; index 0 picks the first, the distance between rows.
    if (data->findAndGetFloat64(DCM_PixelSpacing, spacing, 0).good()) image->spacing = spacing;
    DicomImage pixels(path.c_str());
    if (pixels.getStatus() != EIS_Normal) return nullptr;
    // A colour image is turned into a monochrome copy owned by grey, and a monochrome one is used
    // directly. mono refers to one of the two, so both must live until the pixels have been copied
    // out.
    std::unique_ptr<DicomImage> grey(pixels.isMonochrome() ? nullptr : pixels.createMonochromeImage());
    DicomImage& mono = grey ? *grey : pixels;
    // The window has to be chosen before the output is rendered, because it decides how stored
    // values map to grey. The file's first window is taken if it has one, otherwise the full range
    // from the smallest to the largest value.
    if (mono.getWindowCount() > 0) mono.setWindow(0);
    else mono.setMinMaxWindow();
    image->width = static_cast<int>(mono.getWidth());
    image->height = static_cast<int>(mono.getHeight());
    // The buffer belongs to the DicomImage and goes away with it, hence the copy below. At 8 bits
    // there is one byte for each pixel, so 512 by 512 makes 262,144 bytes.
    const auto* out = static_cast<const std::uint8_t*>(mono.getOutputData(8));
    if (!out) return nullptr;
    image->grey.assign(out, out + static_cast<std::size_t>(image->width) * image->height);
    return image;
  }
  std::map<std::wstring, fs::path> m_files;
};

// The page's "Base" section is read and written as it stands.
class CToolBase : public IStudyPartBaseServices {
 public:
  bool WriteBaseSection(const CPrintPageImpl&, CControlFileModel& file) override { return file.AddSection(L"Base"); }
  bool ReadBaseSection(CPrintPageImpl&, CControlFileModel&) override { return true; }
  std::wstring FormatUserDate(double) override { return {}; }
  double Now() override { return 0; }
  // Loading from and saving to a server are refused, since this tool works from the control file
  // alone.
  bool LoadFromServer(CPrintPageImpl&) override { return false; }
  bool SaveToServer(CPrintPageImpl&) override { return false; }
};

// A login in the query of every request.
class CLoginTransport : public CHttpDicomPrintTransport {
 public:
  CLoginTransport(std::string url, std::wstring query) : CHttpDicomPrintTransport(std::move(url)), m_query(std::move(query)) {}
  // The result ends in "?" or "&", so a request can append its own parameters directly: an empty
  // query gives "?", and "login=a" gives "?login=a&".
  std::wstring RequestBase() const override { return m_query.empty() ? L"?" : L"?" + m_query + L"&"; }

 private:
  std::wstring m_query;
};

// Run fills in the fields before it registers the object. The transport is borrowed and has to
// outlive the registration.
class CToolServices : public IPPPrintServices {
 public:
  std::vector<CDicomPrinterInfo> printers;
  IDicomPrintTransport* transport = nullptr;
  std::wstring printer;
  std::vector<CDicomPrinterInfo> DicomPrinters() override { return printers; }
  IDicomPrintTransport* DicomTransport() override { return transport; }
  // Takes the first offer whose name matches exactly. The number returned is an index into offers,
  // not into printers, and -1 says that nothing was chosen.
  int ChoosePrinter(const std::vector<CDicomPrinterInfo>& offers, CDicomPrintInfo&, CPPDoc*) override {
    for (std::size_t i = 0; i < offers.size(); ++i)
      if (offers[i].name == printer) return static_cast<int>(i);
    std::fprintf(stderr, "printpage: printer %s offers no film that holds the page\n", plat::WideToUtf8(printer).c_str());
    return -1;
  }
  void Notify(const std::wstring& text) override { std::fprintf(stderr, "printpage: %s\n", plat::WideToUtf8(text).c_str()); }
};

// Percent-encodes each byte outside the unreserved characters for use in a query. A space, 0x20,
// has the halves 2 and 0 and becomes "%20"; a two-byte UTF-8 letter such as C3 A9 becomes
// "%C3%A9".
std::wstring Escape(const std::string& s) {
  std::wstring out;
  static const char kHex[] = "0123456789ABCDEF";
  // The bytes must be unsigned: a negative char is not a valid argument for isalnum and would
  // index kHex below its start.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<wchar_t>(c);
    } else {
      out += L'%';
      out += static_cast<wchar_t>(kHex[c >> 4]);
      out += static_cast<wchar_t>(kHex[c & 15]);
    }
  }
  return out;
}

// After main's checks exactly one of pdf, png and url is filled, and Run tells the kind of output
// by which one is not empty.
struct SOptions {
  std::string page, archive, pdf, png, url, printer, login, passwordFile;
  int dpi = 300;
};

// Unpacks pixels that hold red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7: 0x102030
// becomes the bytes 10, 20, 30 in hex. The buffer is sized from width and height, so pixels may
// hold no more than width * height entries.
bool WritePage(const ui::RasterPage& page, const std::string& file) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(page.width) * page.height * 3);
  for (std::size_t i = 0; i < page.pixels.size(); ++i) {
    rgb[3 * i] = static_cast<std::uint8_t>(page.pixels[i] >> 16);
    rgb[3 * i + 1] = static_cast<std::uint8_t>(page.pixels[i] >> 8);
    rgb[3 * i + 2] = static_cast<std::uint8_t>(page.pixels[i]);
  }
  std::FILE* out = std::fopen(file.c_str(), "wb");
  if (!out) return false;
  const bool ok = WritePng(static_cast<std::uint32_t>(page.width), static_cast<std::uint32_t>(page.height), 24, 1,
                           rgb.data(), out);
  // fclose stands first so that the file is closed even after a failed WritePng. Its result counts
  // too, because buffered data may reach the disk only here.
  return std::fclose(out) == 0 && ok;
}

// Prints through the editor's own document and view: it registers the service objects, loads the
// page into a document, opens a frame with a view on it and lets that view print to the chosen
// output.
int Run(const SOptions& o) {
  CToolBase base;
  SetStudyPartBaseServices(&base);
  CArchiveFacts facts(o.archive);
  SetPPImageFacts(&facts);
  CBasicConfigFileLoader file;
  if (!file.LoadControlFile(plat::Utf8ToWide(o.page), false, true)) {
    std::fprintf(stderr, "printpage: cannot read %s\n", o.page.c_str());
    return 1;
  }
  CPrintPageImpl page(nullptr, L"");
  if (!page.LoadFromControlFile(file)) {
    std::fprintf(stderr, "printpage: %s is no stored print page\n", o.page.c_str());
    return 1;
  }
  CPPDoc doc(&page);
  // Set before the page is loaded, so that it already holds during the load.
  doc.SetQuiet(true);
  doc.LoadPrintPage(&page);
  auto* main = new ui::MdiFrameWnd;
  if (!main->Create(nullptr, L"printpage", w::WS_OVERLAPPEDWINDOW | w::WS_VISIBLE, ui::Rect{0, 0, 1400, 1000}))
    return 1;
  ui::CreateContext context;
  // The child frame creates its view from this context; the view is fetched again below through
  // GetActiveView.
  context.m_pCurrentDoc = &doc;
  context.m_pNewViewClass = UI_RUNTIME_CLASS(CPPView);
  auto* frame = new CChildFrame;
  frame->SetOwnerFrame(main);
  // Starts as failure and becomes 0 only when a print call succeeds, so a frame or view that could
  // not be created also ends in 1.
  int status = 1;
  if (frame->Create(nullptr, L"", w::WS_CHILD | w::WS_OVERLAPPEDWINDOW, ui::MdiChildWnd::rectDefault, main, &context)) {
    frame->InitialUpdateFrame(&doc, w::TRUE);
    // Handles the messages posted while the windows were created, before the view is asked to
    // print.
    ui::testkit::PumpPending();
    if (auto* view = dynamic_cast<CPPView*>(frame->GetActiveView())) {
      ui::PrinterInfo printer;
      printer.name = L"printpage";
      printer.dpi = o.dpi;
      if (!o.pdf.empty()) {
        printer.output = plat::Utf8ToWide(o.pdf);
        // The name registered here is the one PrintPages is called with, so the two must stay the
        // same.
        ui::SetPrinters({printer});
        status = view->PrintPages(printer.name) ? 0 : 1;
      } else if (!o.png.empty()) {
        printer.kind = ui::PrinterInfo::Kind::kRaster;
        // SetPrinters receives a copy of printer, but the copy shares this RasterOutput, which is
        // how the finished pages can be read here afterwards.
        printer.raster = std::make_shared<ui::RasterOutput>();
        ui::SetPrinters({printer});
        status = view->PrintPages(printer.name) ? 0 : 1;
        for (std::size_t i = 0; status == 0 && i < printer.raster->pages.size(); ++i) {
          // Numbers start at 1: the prefix "out" gives out-1.png, out-2.png and so on. A page that
          // can't be written sets status, and that ends the loop.
          const std::string name = o.png + "-" + std::to_string(i + 1) + ".png";
          if (!WritePage(printer.raster->pages[i], name)) status = 1;
        }
      } else {
        std::wstring query;
        if (!o.login.empty()) {
          std::ifstream in(o.passwordFile);
          std::string password;
          // Only the first line counts, without its line feed. A file that can't be opened leaves
          // the password empty.
          std::getline(in, password);
          query = L"login=" + Escape(o.login) + L"&password=" + Escape(password);
        }
        CLoginTransport transport(o.url, query);
        CToolServices services;
        services.transport = &transport;
        services.printer = plat::Utf8ToWide(o.printer);
        services.printers = GetDicomPrinters(&transport);
        SetPPPrintServices(&services);
        // An empty list only brings a warning; the command still runs and its result decides the
        // status.
        if (services.printers.empty()) std::fprintf(stderr, "printpage: the server lists no DICOM printer\n");
        status = view->OnDicomPrintCommand() ? 0 : 1;
        // services and transport end with this block, so the registration must be withdrawn before
        // it closes.
        SetPPPrintServices(nullptr);
      }
    }
  }
  main->DestroyWindow();
  ui::testkit::PumpPending();
  // The services are withdrawn after the windows are gone and their pending messages handled, so
  // they are still registered during the teardown. They are locals of this function and must not
  // stay registered past its end.
  SetPPImageFacts(nullptr);
  SetStudyPartBaseServices(nullptr);
  if (status != 0) std::fprintf(stderr, "printpage: nothing printed\n");
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  SOptions o;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Moves i on to the option's value, so the loop doesn't see that argument again. It is taken
    // as it stands, even if it begins with a dash; false means the command line ended.
    auto next = [&](std::string& out) {
      if (++i >= argc) return false;
      out = argv[i];
      return true;
    };
    if (a == "--pdf") {
      if (!next(o.pdf)) return Usage("--pdf needs a file");
    } else if (a == "--png") {
      if (!next(o.png)) return Usage("--png needs a prefix");
    } else if (a == "--dicom") {
      // The operands run from left to right, so the first argument becomes the URL and the second
      // the printer.
      if (!next(o.url) || !next(o.printer)) return Usage("--dicom needs a URL and a printer");
    } else if (a == "--login") {
      if (!next(o.login)) return Usage("--login needs a user");
    } else if (a == "--password-file") {
      if (!next(o.passwordFile)) return Usage("--password-file needs a file");
    } else if (a == "--dpi") {
      std::string v;
      if (!next(v)) return Usage("--dpi needs a number");
      // Text that is no number gives 0, which the lower limit then rejects.
      o.dpi = std::atoi(v.c_str());
      if (o.dpi < 36 || o.dpi > 1200) return Usage("--dpi takes 36 to 1200");
    } else if (!a.empty() && a[0] == '-') {
      return Usage(("unknown option " + a).c_str());
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 2) return Usage("give PAGE and ARCHIVE");
  o.page = positional[0];
  o.archive = positional[1];
  // Counts the outputs given: --pdf together with --png makes 2 and none makes 0, and both are
  // refused. An option with an empty value counts as not given.
  if ((o.pdf.empty() ? 0 : 1) + (o.png.empty() ? 0 : 1) + (o.url.empty() ? 0 : 1) != 1)
    return Usage("give one of --pdf, --png and --dicom");
  if (!o.login.empty() && o.passwordFile.empty()) return Usage("--login needs --password-file");
  // The process id gives runs at the same time a folder each, so that one doesn't remove the
  // other's.
  const auto scratch = fs::temp_directory_path() / ("zor-printpage-" + std::to_string(plat::ProcessId()));
  fs::create_directories(scratch);
  // The headless screen has to exist before Run creates its windows.
  if (!ui::testkit::StartHeadless(ui::testkit::OneScreen(1600, 1200), scratch.string())) return 2;
  ui::InitCommonControls();
  // Run destroys its windows before it returns at the end, and only then are the presenter stopped
  // and the scratch folder removed.
  const int status = Run(o);
  ui::StopPresenter();
  // With an error code remove_all doesn't throw, so a folder that can't be removed leaves the
  // print's status unchanged.
  std::error_code ec;
  fs::remove_all(scratch, ec);
  return status;
}
