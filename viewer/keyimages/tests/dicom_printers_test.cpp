// The DICOM printer list: the servlet's reply read into printers and formats, and the request
// against a python3 http.server standing in for "dicomprint".
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "viewer/keyimages/dicom_printers.h"
#include "viewer/keyimages/presentation_state.h"
#include "viewer/keyimages/tests/ps_support.h"

namespace fs = std::filesystem;

namespace {

// Each section tests one rule: names in mixed case, a printer without formats, one without a name,
// a format without its third name part, a format of an unknown printer, and a format without a
// size.
const wchar_t* kReply =
    L"[printer#a]\nName=Laser A\nColor=0\ncopies=0\nWhere=Floor 2\n"
    L"[PRINTER#B]\nName=Laser B\nColor=1\nResolutionDpiX=600\n"
    L"[PRINTER#C]\nName=No formats\nColor=1\n"
    L"[PRINTER#D]\nColor=1\n"
    L"[format#a#14X17]\nDicomID=14INX17IN\nMediaWidthInch=14\nMediaHeightInch=17\n"
    L"[FORMAT#B#17X14]\nDicomID=17INX14IN\nMediaWidthInch=17\nMediaHeightInch=14\nLeftMarginInch=0.5\nTopMarginInch=1\n"
    L"[FORMAT#A]\nDicomID=X\nMediaWidthInch=8\nMediaHeightInch=10\n"
    L"[FORMAT#Z#1]\nDicomID=Y\nMediaWidthInch=8\nMediaHeightInch=10\n"
    L"[FORMAT#B#NOSIZE]\nDicomID=Z\n";

TEST(DicomPrinters, ListReplyReadIntoPrintersAndFormats) {
  const std::vector<CDicomPrinterInfo> printers = ParsePrinterList(kReply);
  ASSERT_EQ(printers.size(), 2u);  // C has no format, D no name
  // The reply spells this section in lower case; the parser gives it back in upper case.
  EXPECT_EQ(printers[0].sectionName, L"PRINTER#A");
  EXPECT_EQ(printers[0].name, L"Laser A");
  EXPECT_EQ(printers[0].color, 0);
  // The reply says 0 copies, which is raised to 1.
  EXPECT_EQ(printers[0].copies, 1);
  EXPECT_EQ(printers[0].location, L"Floor 2");
  // No resolution is given for this printer, so 300 is the default.
  EXPECT_EQ(printers[0].resolutionX, 300);
  // The section FORMAT#A has no format part in its name and adds nothing, which leaves only 14X17.
  ASSERT_EQ(printers[0].formats.size(), 1u);
  EXPECT_EQ(printers[0].formats[0].dicomId, L"14INX17IN");
  EXPECT_DOUBLE_EQ(printers[0].formats[0].printableWidth, 14);
  EXPECT_DOUBLE_EQ(printers[0].formats[0].printableHeight, 17);
  EXPECT_EQ(printers[1].resolutionX, 600);
  ASSERT_EQ(printers[1].formats.size(), 1u);
  // Margins come off the media size: 17 - 0.5 = 16.5 across and 14 - 1 = 13 down.
  EXPECT_DOUBLE_EQ(printers[1].formats[0].printableWidth, 16.5);
  EXPECT_DOUBLE_EQ(printers[1].formats[0].printableHeight, 13);
  EXPECT_TRUE(ParsePrinterList(L"").empty());
  EXPECT_TRUE(ParsePrinterList(L"[PRINTER#A]\nName=A\nColor=1\n").empty());
}

// The servlet's double: answers every POST with the reply, counting the requests.
TEST(DicomPrinters, RequestedFromTheServlet) {
  const fs::path dir = pstest::ScratchDir();
  std::ofstream(dir / "reply.txt") << "[PRINTER#A]\nName=A\nColor=1\n[FORMAT#A#F]\nDicomID=F\n"
                                      "MediaWidthInch=14\nMediaHeightInch=17\n";
  // The server binds port 0, so the system picks a free one. It writes the number to a temporary
  // name and renames it, so the test cannot read a half-written port file.
  std::ofstream(dir / "server.py") << R"(import http.server, sys, os
d = sys.argv[1]
class H(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        n = int(self.headers.get('Content-Length') or 0)
        self.rfile.read(n)
        with open(os.path.join(d, 'requests.txt'), 'a') as f: f.write(self.path + '\n')
        body = open(os.path.join(d, 'reply.txt'), 'rb').read()
        self.send_response(200)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *a): pass
s = http.server.HTTPServer(('127.0.0.1', 0), H)
open(os.path.join(d, 'port.tmp'), 'w').write(str(s.server_address[1]))
os.rename(os.path.join(d, 'port.tmp'), os.path.join(d, 'port'))
s.serve_forever()
)";
  // The shell puts the server in the background and prints its process id, which is needed to stop
  // it at the end.
  const std::string pid =
      pstest::Shell("python3 " + (dir / "server.py").string() + " " + dir.string() + " > /dev/null 2>&1 & echo $!");
  // Waits at most 200 times 25 ms, five seconds, for the server to come up.
  for (int i = 0; i < 200 && !fs::exists(dir / "port"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  std::string port;
  std::ifstream(dir / "port") >> port;
  ASSERT_FALSE(port.empty());
  CHttpStudyPartTransport transport(L"http://127.0.0.1:" + std::wstring(port.begin(), port.end()) + L"/servlet/");
  const std::vector<CDicomPrinterInfo> printers = RequestPrinterList(&transport);
  ASSERT_EQ(printers.size(), 1u);
  EXPECT_EQ(printers[0].formats.size(), 1u);
  std::string path;
  // The server logs the request path before it answers, so the line is there once the call has
  // returned.
  std::ifstream(dir / "requests.txt") >> path;
  EXPECT_EQ(path, "/servlet/dicomprint?action=list");
  // The catalogue asks once, also when there are no printers.
  std::ofstream(dir / "reply.txt", std::ios::trunc) << "[PRINTER#A]\nName=A\nColor=1\n";
  // Clears the log so that the count below covers the catalogue's requests alone.
  fs::remove(dir / "requests.txt");
  CPrinterListCatalogue& catalogue = CPrinterListCatalogue::Get();
  // The catalogue is reached through a static Get, so it is reset before use and again afterwards
  // to leave no state for other tests.
  catalogue.Reset();
  EXPECT_TRUE(catalogue.Printers(&transport).empty());
  // An empty answer still counts as filled; otherwise the second call would ask again.
  EXPECT_TRUE(catalogue.IsFilled());
  EXPECT_TRUE(catalogue.Printers(&transport).empty());
  std::ifstream requests(dir / "requests.txt");
  int asked = 0;
  // The server writes one line for each request, so lines are requests.
  for (std::string line; std::getline(requests, line);) ++asked;
  EXPECT_EQ(asked, 1);
  catalogue.Reset();
  // A server that fails gives an empty list.
  fs::remove(dir / "reply.txt");
  // With its file gone the handler raises after logging the path and before it sends a status, so
  // the client gets no valid response.
  EXPECT_TRUE(RequestPrinterList(&transport).empty());
  // A null transport also gives an empty list.
  EXPECT_TRUE(RequestPrinterList(nullptr).empty());
  // Only the leading number is taken from the shell's output, so a line end after it does not
  // reach the command.
  pstest::Shell("kill " + std::to_string(std::stoi(pid)));
  fs::remove_all(dir);
}

}  // namespace
