// DICOM print against real peers: the stand-in's "dicomprint" servlet over a DCMTK dcmprscp
// configuration, printing on dcmprscp over loopback; the Hardcopy Grayscale objects it stores
// hold the pages the view rendered, and dcmprscu spooling the stored job to a second dcmprscp
// stores the same pixels.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "platform/base/sysinfo.h"
#include "platform/ui/controls/controls.h"
#include "platform/ui/framework/frame.h"
#include "platform/ui/testkit.h"
#include "platform/ui/window.h"
#include "viewer/dicom/dicom_print_http.h"
#include "viewer/printeditor/pp_print.h"
#include "viewer/printeditor/pp_view.h"
#include "viewer/printeditor/tests/pp_test_images.h"
#include "viewer/views/child_frame.h"
#include "viewer/views/page_pane.h"

using namespace pptest;
namespace ui = plat::ui;
namespace win = plat::ui::win;
namespace fs = std::filesystem;

namespace {

// External programs run through the shell and hand results back as files: a pid, port numbers, a
// log or a converted image, which Slurp reads in whole. The test builds its set-up in dependency
// order: free ports, then configurations naming them, then the two print servers, then the
// servlet, whose own port is read from a file. Pages then travel from the view through the servlet
// to the first server's folder, and from there to the second's. Each folder is read back as raw
// pixels and compared with a direct rendering. Background objects stop their processes on scope
// exit, so a failed ASSERT that returns early leaves none running.
int Shell(const std::string& command) { return std::system(command.c_str()); }

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A background program; its process id kept, stopped by that id.
class Background {
 public:
  Background(const std::string& command, const fs::path& dir, const std::string& name) {
    const fs::path pidFile = dir / (name + ".pid");
    // The inner shell starts the command in the background, writes $! and exits, so the pid file
    // is complete once Shell returns. The folder must already exist, because cd guards the rest.
    Shell("cd '" + dir.string() + "' && (" + command + " > '" + name + ".log' 2>&1 & echo $! > '" +
          pidFile.string() + "')");
    pid_ = std::atoi(Slurp(pidFile).c_str());
  }
  ~Background() {
    // A missing or empty pid file leaves pid_ at 0, and "kill 0" would signal the test's whole
    // process group. After the signal, the loop polls with kill -0 until the process is gone, so
    // the destructor returns only when its port and files are released.
    if (pid_ > 0)
      Shell("kill " + std::to_string(pid_) + "; while kill -0 " + std::to_string(pid_) +
            " 2>/dev/null; do sleep 0.05; done");
  }

 private:
  int pid_ = 0;
};

// Two loopback ports free at the moment of asking.
std::pair<int, int> FreePorts(const fs::path& dir) {
  const fs::path file = dir / "ports.free";
  // Both sockets are bound before either port is printed, so the two numbers differ. They are
  // released when python exits, which lets the servers bind them afterwards. If python fails, the
  // file is empty and the ports do not come out positive, which the test asserts against.
  Shell("python3 -c 'import socket; a, b = socket.socket(), socket.socket(); "
        "a.bind((\"127.0.0.1\", 0)); b.bind((\"127.0.0.1\", 0)); "
        "print(a.getsockname()[1], b.getsockname()[1])' > '" + file.string() + "'");
  std::istringstream in(Slurp(file));
  std::pair<int, int> ports{0, 0};
  in >> ports.first >> ports.second;
  return ports;
}

// Tries a real connection up to 200 times with 50 ms between tries, so it gives up after roughly
// ten seconds plus the time the shells take. /dev/tcp is a bash feature, hence the explicit bash
// inside the system shell.
bool WaitForPort(int port) {
  for (int i = 0; i < 200; ++i) {
    if (Shell("bash -c 'exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port) + "' 2>/dev/null") == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The print SCP's configuration: a database folder and two printers.
std::string PrintScpConfig(const fs::path& database, int port1, int port2) {
  std::string printers;
  for (int i = 1; i <= 2; ++i)
    printers += "[FILM" + std::to_string(i) + "]\nAetitle = FILM" + std::to_string(i) +
                "\nDescription = Film printer " + std::to_string(i) + "\nHostname = localhost\nPort = " +
                std::to_string(i == 1 ? port1 : port2) +
                "\nType = LOCALPRINTER\nDisplayFormat = 1,1\nFilmSizeID = 8INX10IN\\10INX12IN\\24CMX30CM\n"
                "MagnificationType = REPLICATE\\NONE\nMaxDensity = 320\nMinDensity = 20\n"
                "MediumType = PAPER\\CLEAR FILM\nImplicitOnly = false\nDisableNewVRs = false\n"
                "SupportsPresentationLUT = false\nSupports12Bit = true\nMaxPDU = 32768\n";
  return "[[GENERAL]]\n[DATABASE]\nDirectory = " + database.string() +
         "\n[PRINT]\nSpooler = dcmprscu\nServer = dcmprscp\nDirectory = " + (database / "spool").string() +
         "\nDetailedLog = false\nBinaryLog = false\nSleep = 1\nMinPrintResolution = 16\\16\n"
         "MaxPrintResolution = 8192\\8192\nDefaultIllumination = 2000\nDefaultReflection = 10\n"
         "DeletePrintJobs = false\n[NETWORK]\nAETitle = PRINTSCU\n[[COMMUNICATION]]\n" + printers;
}

// The stand-in's servlet with the login in the query (plain HTTP on loopback).
class StandinTransport : public CHttpDicomPrintTransport {
 public:
  explicit StandinTransport(int port) : CHttpDicomPrintTransport("http://127.0.0.1:" + std::to_string(port) + "/") {}
  // The password is URL-encoded here: %20 stands for the space in the one given to add-user, so
  // the two must change together.
  std::wstring RequestBase() const override { return L"?login=demo&password=film%20pw&"; }
};

// Answers the view without a dialog: index 0 picks the first printer, FILM1. The transport is
// borrowed, and the collected texts let a failed print show its message.
struct Services : IPPPrintServices {
  std::vector<CDicomPrinterInfo> printers;
  IDicomPrintTransport* transport = nullptr;
  std::vector<std::wstring> texts;
  std::vector<CDicomPrinterInfo> DicomPrinters() override { return printers; }
  IDicomPrintTransport* DicomTransport() override { return transport; }
  int ChoosePrinter(const std::vector<CDicomPrinterInfo>&, CDicomPrintInfo&, CPPDoc*) override { return 0; }
  void Notify(const std::wstring& text) override { texts.push_back(text); }
};

// The pixels of the Hardcopy Grayscale objects of a database folder, in file-name order, as
// dcm2pnm writes them (P5).
std::vector<std::string> StoredPages(const fs::path& database, const fs::path& work) {
  // Files are ordered by last write time, with the name breaking ties, so pages come back in the
  // order they were stored. A file dcm2pnm cannot convert is skipped, which shows up as a wrong
  // page count in the caller.
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(database))
    if (e.path().filename().string().rfind("HG_", 0) == 0) files.push_back(e.path());
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
    return fs::last_write_time(a) < fs::last_write_time(b) ||
           (fs::last_write_time(a) == fs::last_write_time(b) && a < b);
  });
  std::vector<std::string> pages;
  for (const fs::path& f : files) {
    const fs::path pgm = work / (f.stem().string() + ".pgm");
    if (Shell("dcm2pnm '" + f.string() + "' '" + pgm.string() + "' 2>/dev/null") != 0) continue;
    const std::string text = Slurp(pgm);
    // "P5\n<w> <h>\n255\n" then the pixels.
    std::size_t at = 0;
    // Each round moves just past the next newline, so after three rounds "at" is the first pixel
    // byte. Later bytes that happen to equal a newline are not searched.
    for (int lines = 0; lines < 3 && at != std::string::npos; ++lines) at = text.find('\n', at) + 1;
    pages.push_back(text.substr(at));
  }
  return pages;
}

TEST(PPDicomStandin, PagesPrintOnTheStandInsPrintScpAndSpoolToASecondOne) {
  // The process id keeps concurrent runs apart, and remove_all clears what an earlier run with the
  // same id left behind.
  const fs::path work = fs::temp_directory_path() / ("zor-ppscp-" + std::to_string(plat::ProcessId()));
  fs::remove_all(work);
  fs::create_directories(work / "db1");
  fs::create_directories(work / "db2");
  fs::create_directories(work / "archive");
  const auto [port1, port2] = FreePorts(work);
  ASSERT_TRUE(port1 > 0 && port2 > 0 && port1 != port2);
  { std::ofstream(work / "scp1.cfg") << PrintScpConfig(work / "db1", port1, port2); }
  { std::ofstream(work / "scp2.cfg") << PrintScpConfig(work / "db2", port1, port2); }
  Background scp1("dcmprscp -c scp1.cfg -p FILM1", work, "scp1");
  Background scp2("dcmprscp -c scp2.cfg -p FILM2", work, "scp2");
  { std::ofstream(work / "standin.ini") << "[server]\nhttp_port = 0\nallow_password_over_http = yes\n"
                                           "dicom_print_config = scp1.cfg\ndicom_print_dpi = 40\n"; }
  ASSERT_EQ(Shell("cd '" + work.string() + "' && printf 'film pw\\n' | '" PACS_STANDIN_PROGRAM
                  "' add-user --config standin.ini --user demo --full-name Demo >/dev/null"), 0);
  // Port 0 lets the system choose, and the server reports the real number in ports.txt.
  Background standin("'" PACS_STANDIN_PROGRAM "' serve --config standin.ini --archive archive "
                     "--http-port 0 --port-file ports.txt", work, "standin");
  int httpPort = 0;
  // Until the file exists and holds "http=", Slurp's text has no match and httpPort stays 0, so
  // the loop sleeps and reads again. The offset 5 skips the length of "http=".
  for (int i = 0; i < 200 && httpPort == 0; ++i) {
    const std::string ports = Slurp(work / "ports.txt");
    if (const auto at = ports.find("http="); at != std::string::npos) httpPort = std::atoi(ports.c_str() + at + 5);
    if (!httpPort) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_GT(httpPort, 0);
  ASSERT_TRUE(WaitForPort(port1) && WaitForPort(port2));

  // The list: the two printers with their films in inches, grey, the configured resolution.
  StandinTransport transport(httpPort);
  const std::vector<CDicomPrinterInfo> printers = GetDicomPrinters(&transport);
  ASSERT_EQ(printers.size(), 2u);
  EXPECT_EQ(printers[0].name, L"FILM1");
  EXPECT_EQ(printers[0].color, 0);
  EXPECT_EQ(printers[0].resolutionX, 40);
  ASSERT_EQ(printers[0].formats.size(), 3u);
  EXPECT_EQ(printers[0].formats[2].dicomId, L"24CMX30CM");
  // Centimetre films are reported in inches: 24 / 2.54 is about 9.449.
  EXPECT_NEAR(printers[0].formats[2].mediaWidth, 24 / 2.54, 1e-3);

  // A film layout of 8 × 10 inches: two pages of 320 × 400 at 40 DPI on the 8 × 10 film.
  ui::testkit::StartHeadless(ui::testkit::OneScreen(1600, 1200), work.string());
  ui::InitCommonControls();
  FactsScope facts;
  Services services;
  services.printers = printers;
  services.transport = &transport;
  SetPPPrintServices(&services);
  auto page = MakePage({1});
  CPPLayout& l = page->Layout();
  // With no header, footer or margins the single cell covers the whole film: 8 × 40 = 320 pixels
  // by 10 × 40 = 400.
  l.header.relativeHeight = l.footer.relativeHeight = 0;
  l.printerType = 2;
  l.paperWidth = 8;
  l.paperHeight = 10;
  l.marginLeft = l.marginRight = l.marginTop = l.marginBottom = 0;
  l.UpdatePrintableAreaAndAspect();
  CPPDoc doc(page.get());
  // One cell a page puts cell 0 on the first page and cell 1 on the second. The 64 × 80 images
  // have the film's 4:5 shape.
  for (int i = 0; i < 2; ++i) {
    auto image = std::make_unique<TestImage>(L"g" + std::to_wstring(i), L"s", i);
    image->greyWidth = 64;
    image->greyHeight = 80;
    // The gradient differs along x, along y and between images, so a mirrored or swapped page
    // would not compare equal. Sums wrap at 256: x 63, y 79 on image 1 gives 371, stored as 115.
    for (int y = 0; y < 80; ++y)
      for (int x = 0; x < 64; ++x) image->grey.push_back(static_cast<std::uint8_t>(x * 4 + y + 40 * i));
    doc.SetCellImage(i, std::move(image));
  }
  auto* main = new ui::MdiFrameWnd;
  ASSERT_TRUE(main->Create(nullptr, L"Vardex", win::WS_OVERLAPPEDWINDOW | win::WS_VISIBLE, ui::Rect{0, 0, 1400, 1000}));
  ui::CreateContext context;
  context.m_pCurrentDoc = &doc;
  context.m_pNewViewClass = UI_RUNTIME_CLASS(CPPView);
  auto* frame = new CChildFrame;
  frame->SetOwnerFrame(main);
  ASSERT_TRUE(frame->Create(nullptr, L"", win::WS_CHILD | win::WS_OVERLAPPEDWINDOW, ui::MdiChildWnd::rectDefault,
                            main, &context));
  frame->InitialUpdateFrame(&doc, win::TRUE);
  ui::testkit::PumpPending();
  auto* view = dynamic_cast<CPPView*>(frame->GetActiveView());
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(view->OnDicomPrintCommand()) << (services.texts.empty() ? L"" : services.texts[0]);
  std::vector<std::uint8_t> rendered;
  // Renders pages 1 to 2 again into one buffer, back to back at one byte a pixel, as the
  // reference: the second page starts at byte 128000.
  ASSERT_TRUE(view->OnDicomPrint(rendered, 1, 2, 8, 320, 400));

  const std::vector<std::string> stored = StoredPages(work / "db1", work);
  ASSERT_EQ(stored.size(), 2u);
  for (int p = 0; p < 2; ++p)
    EXPECT_TRUE(stored[p] == std::string(reinterpret_cast<const char*>(rendered.data()) + p * 320 * 400, 320 * 400))
        << "page " << p;

  // dcmprscu spools each stored job to the second printer, which stores the same pixels.
  for (const auto& e : fs::directory_iterator(work / "db1")) {
    if (e.path().filename().string().rfind("SP_", 0) != 0) continue;
    ASSERT_EQ(Shell("cd '" + work.string() + "' && dcmprscu -q -c scp1.cfg -p FILM2 '" + e.path().string() + "'"), 0);
  }
  const std::vector<std::string> spooled = StoredPages(work / "db2", work);
  ASSERT_EQ(spooled.size(), 2u);
  // Directory iteration has no defined order, so the jobs may arrive at the second printer either
  // way round.
  EXPECT_TRUE((spooled[0] == stored[0] && spooled[1] == stored[1]) || (spooled[0] == stored[1] && spooled[1] == stored[0]));

  // A body that does not match width × height × bytes × images is refused.
  CDicomPrintInfo job(nullptr);
  job.printer = printers[0];
  job.format = L"8INX10IN";
  job.imageWidth = 320;
  job.imageHeight = 400;
  job.bytesPerPixel = 1;
  // One page is 128000 bytes, so this body holds 128007.
  std::vector<std::uint8_t> cut(320 * 400 + 7);
  job.printer.copies = 1;
  // A whole page plus seven bytes: "images=1" but a longer body.
  ui::testkit::AnswerNextModal([](ui::Hwnd box) { ui::PostMessage(box, win::WM_COMMAND, win::IDOK, 0); });
  EXPECT_FALSE(job.DicomPrint(&transport, cut.data(), cut.size(), nullptr));

  // The windows go first, while the document and services they use are still alive. The services
  // pointer is then cleared because it refers to a local of this test.
  main->DestroyWindow();
  ui::testkit::PumpPending();
  SetPagePaneFactory(nullptr);
  SetPPPrintServices(nullptr);
}

}  // namespace
