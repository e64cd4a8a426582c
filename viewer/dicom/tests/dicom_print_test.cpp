/*
 * Runs the DICOM print client against a Python HTTP server on the loopback address. PrintPeer
 * starts the script with a folder of its own, and the two talk through files there: the script
 * writes its port and a request log, while the tests write the printer list, a fault to simulate
 * and the stop signal. A test first asserts that the port is above 0, then builds the transport
 * from Base(), makes a call and compares both the result and the logged requests.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/base/clock.h"
#include "platform/base/folders.h"
#include "platform/base/sysinfo.h"
#include "platform/base/text.h"
#include "platform/ipc/process.h"
#include "viewer/dicom/dicom_print.h"
#include "viewer/dicom/dicom_print_http.h"
#include "viewer/foundation/app_state.h"

namespace fs = std::filesystem;

namespace {

// print_peer.py in a work folder of its own, for one test.
class PrintPeer {
 public:
  PrintPeer() {
    // The process id and test name keep parallel runs apart; the removal below clears what an
    // earlier process with the same id left behind.
    dir = plat::TempDir() / ("zor_print_peer_" + std::to_string(plat::ProcessId()) + "_" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    plat::ProcessStart start;
    start.program = "python3";
    start.args = {(fs::path(ZOR_TEST_DATA) / "print_peer.py").wstring(), dir.wstring()};
    // The script counts as ready once the port file exists, which is polled every 20 ms for up to
    // 30 s. The unsigned difference of tick counts stays right when the counter wraps. If the
    // start fails or the time runs out, port keeps its 0.
    if (process.Start(start) == ERROR_SUCCESS)
      for (std::uint32_t t0 = plat::TickCount(); plat::TickCount() - t0 < 30000; plat::Sleep(20))
        if (fs::exists(dir / "port")) break;
    std::ifstream(dir / "port") >> port;
  }
  ~PrintPeer() {
    // The stop file asks the script to end; after 20 s without an exit it is terminated. The
    // removal takes an error_code because an exception leaving a destructor would end the test
    // program.
    std::ofstream(dir / "stop").put('\n');
    if (process.IsStarted() && process.Wait(20000) != WAIT_OBJECT_0) process.Terminate(1);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port) + "/"; }
  void List(const std::string& text) { std::ofstream(dir / "list.txt", std::ios::binary) << text; }
  void Fault(const char* kind) { std::ofstream(dir / "fault") << kind; }
  std::vector<std::string> Requests() const {
    std::ifstream in(dir / "requests.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  fs::path dir;
  int port = 0;
  plat::Process process;
};

struct SStudy : IDicomPrintStudy {
  int GetModalityCode() const override { return 3; }
  std::wstring GetModalityText() const override { return L"CT"; }
  std::wstring GetStoredStudyId() const override { return L"ncd-17"; }
  // Empty, so the job has to fall back to the stored id ncd-17.
  std::wstring GetStudyIdNumber() const override { return L""; }
  // The whole part counts days from 30 December 1899 and the fraction is the time of day, so .5 is
  // noon.
  SDateTime GetStudyDateTime() const override { return {46375.5, SDateTime::VALID}; }  // 2026-12-19 12:00
  std::wstring GetPatientName() const override { return L"M\u00FCller, Hans & Co"; }
  std::wstring GetPatientId() const override { return L"MRN 7"; }
};

struct SProgress : IDicomPrintProgress {
  void OnStart(std::uint64_t t) override { total = t; }
  void OnComplete() override { complete = true; }
  void OnError(const std::wstring& text) override { error = text; }
  std::uint64_t total = 0;
  bool complete = false;
  std::wstring error;
};

// Section names mix upper and lower case, and the letter after the first # ties a format to its
// printer. A left margin of 7 on a 10 x 10 medium leaves 3 x 10, which is 0.3 of the area.
// FORMAT#A has no third part and yields no format.
const char kList[] =
    "[printer#a]\r\nName=Laser A\r\nColor=0\r\ncopies=0\r\n"
    "[PRINTER#B]\r\nName=B\r\nColor=1\r\nResolutionDpiX=600\r\n"
    "[PRINTER#C]\r\nName=C\r\nColor=1\r\n"
    "[format#a#14X17]\r\nDicomID=14INX17IN\r\nMediaWidthInch=14\r\nMediaHeightInch=17\r\n"
    "[FORMAT#B#17X14]\r\nDicomID=17INX14IN\r\nMediaWidthInch=17\r\nMediaHeightInch=14\r\nLeftMarginInch=0.5\r\n"
    "[FORMAT#B#AREA]\r\nDicomID=X\r\nMediaWidthInch=10\r\nMediaHeightInch=10\r\nLeftMarginInch=7\r\n"
    "[FORMAT#C#AREA]\r\nDicomID=Y\r\nMediaWidthInch=10\r\nMediaHeightInch=10\r\nTopMarginInch=7\r\n"
    "[FORMAT#A]\r\nDicomID=Z\r\nMediaWidthInch=1\r\nMediaHeightInch=1\r\n";

}  // namespace

TEST(DicomPrint, PrinterListFromTheServer) {
  PrintPeer peer;
  ASSERT_GT(peer.port, 0);
  peer.List(kList);
  CHttpDicomPrintTransport transport(peer.Base());
  const std::vector<CDicomPrinterInfo> printers = GetDicomPrinters(&transport);
  ASSERT_EQ(printers.size(), 2u);  // C's only format has 0.3 of its media area
  EXPECT_EQ(printers[0].sectionName, L"PRINTER#A");
  EXPECT_EQ(printers[0].name, L"Laser A");
  EXPECT_EQ(printers[0].color, 0);
  // The list says copies=0, which is raised to one.
  EXPECT_EQ(printers[0].copies, 1);
  ASSERT_EQ(printers[0].formats.size(), 1u);
  EXPECT_EQ(printers[0].formats[0].printableWidth, 14);
  EXPECT_EQ(printers[0].formats[0].printableHeight, 17);
  // B gives only ResolutionDpiX=600; the missing Y value becomes 300.
  EXPECT_EQ(printers[1].resolutionX, 600);
  EXPECT_EQ(printers[1].resolutionY, 300);
  ASSERT_EQ(printers[1].formats.size(), 1u);  // the 0.3 area format is dropped
  // 17 inches less the left margin of 0.5.
  EXPECT_EQ(printers[1].formats[0].printableWidth, 16.5);
  ASSERT_EQ(peer.Requests().size(), 1u);
  // A match of rfind at position 0 is a prefix test. The 0 after the path is the body length,
  // where the print request in the next test logs 4800000.
  EXPECT_EQ(peer.Requests()[0].rfind("GET /dicomprint?action=list 0 ", 0), 0u) << peer.Requests()[0];
  // The diagnostic file is private.
  const fs::path diag = fs::path(DicomPrintDiagnosticFolder()) / "printers.txt";
  ASSERT_TRUE(fs::exists(diag));
  EXPECT_EQ(fs::status(diag).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  std::ifstream in(diag, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.rfind("Request:\r\ndicomprint?action=list\r\n\r\nResponse:\r\n[printer#a]", 0), 0u);
  // Failures give an empty list.
  for (const char* fault : {"500", "reset"}) {
    peer.Fault(fault);
    EXPECT_TRUE(GetDicomPrinters(&transport).empty()) << fault;
  }
  CHttpDicomPrintTransport nowhere("http://127.0.0.1:1/");
  EXPECT_TRUE(GetDicomPrinters(&nowhere).empty());
}

TEST(DicomPrint, PrintRequestParametersAndBody) {
  SilentMode = true;
  PrintPeer peer;
  ASSERT_GT(peer.port, 0);
  SStudy study;
  CDicomPrintInfo job(&study);
  EXPECT_EQ(job.studyIdNumber, L"ncd-17");  // the stored id without a Study ID Number
  job.imageWidth = 1000;
  job.imageHeight = 800;
  job.bytesPerPixel = 2;
  job.format = L"14INX17IN";
  job.requestedWidth = 14;
  job.landscape = 1;
  job.printer.name = L"Laser A";
  job.printer.copies = 2;
  // One image takes 1000 x 800 x 2 = 1600000 bytes, so 4800000 bytes give the images=3 expected
  // below.
  const std::vector<std::uint8_t> pages(4800000, 0x5A);
  CHttpDicomPrintTransport transport(peer.Base());
  SProgress progress;
  ASSERT_TRUE(job.DicomPrint(&transport, pages.data(), pages.size(), &progress));
  EXPECT_EQ(progress.total, pages.size());
  EXPECT_TRUE(progress.complete);
  ASSERT_EQ(peer.Requests().size(), 1u);
  // Parameters are sorted by character code, which puts MRN before the lower-case names. The u
  // umlaut goes out as the single byte FC, not as two UTF-8 bytes.
  const std::string expected =
      "POST /dicomprint?MRN=MRN%207&action=print&bpp=2&color=1&copies=2&format=14INX17IN&height=800&images=3"
      "&ncdStudy=ncd-17&orientation=LANDSCAPE&patientName=M%FCller%2C%20Hans%20%26%20Co&printer=Laser%20A"
      "&requestedWidth=14.000&scale=0&studyDate=2026-12-19%2012%3A00%3A00&studyModality=CT&uidStudy=ncd-17"
      "&width=1000 4800000 ";
  EXPECT_EQ(peer.Requests()[0].substr(0, expected.size()), expected) << peer.Requests()[0];
  EXPECT_TRUE(fs::exists(fs::path(DicomPrintDiagnosticFolder()) / "output_parameters.txt"));
  // A failing or resetting server, or a zero image size, is reported and answers false.
  for (const char* fault : {"500", "reset"}) {
    peer.Fault(fault);
    EXPECT_FALSE(job.DicomPrint(&transport, pages.data(), pages.size(), nullptr)) << fault;
    EXPECT_NE(job.lastError.find(L"Failed DICOM Print"), std::wstring::npos);
    EXPECT_NE(job.lastError.find(L"CDicomPrintInfo::DicomPrint() failed."), std::wstring::npos);
  }
  // Zero bytes per pixel make the image size 0, from which no image count can be worked out.
  job.bytesPerPixel = 0;
  EXPECT_FALSE(job.DicomPrint(&transport, pages.data(), pages.size(), nullptr));
  SilentMode = false;
}

TEST(DicomPrint, TransportKindsAndEscapes) {
  EXPECT_EQ(DicomPrintTransportKind(6, 1), 3);
  EXPECT_EQ(DicomPrintTransportKind(7, 0), 2);
  EXPECT_EQ(DicomPrintTransportKind(6, 0), 6);
  EXPECT_EQ(DicomPrintParameterText({{L"b", L"a b~"}, {L"A", L"x/y"}}), L"A=x%2Fy&b=a%20b~");
  // Large counts do not overflow: 3 images of 50000 x 50000 x 4 bytes would be 30 GB.
  CDicomPrintInfo job(nullptr);
  job.imageWidth = 50000;
  job.imageHeight = 50000;
  job.bytesPerPixel = 4;
  // 50000 x 50000 x 4 is 10000000000 bytes per image, beyond 32 bits; 20000000000 bytes therefore
  // hold two.
  EXPECT_EQ(job.PrintParameters(20000000000ull).at(L"images"), L"2");
}
