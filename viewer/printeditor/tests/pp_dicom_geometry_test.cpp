// Cross-reference lines from DICOM geometry: headers made with dump2dcm and read back with
// dcmdump give the planes; the line end points agree within a pixel with a python3 plane
// intersection computed from the same dcmdump text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/sysinfo.h"
#include "viewer/printeditor/pp_doc.h"

namespace {

namespace fs = std::filesystem;

// The texts are DICOM multi-values parted by backslashes and go into the dump as they stand.
struct Header {
  const char* name;
  const char* position;
  const char* orientation;
  const char* spacing;  // row spacing \ column spacing
  int rows, columns;
};

// The sample CT's geometry (anisotropic pixels, so that a swapped spacing shows), a coronal
// localizer of it and an oblique slice.
const Header kHeaders[] = {
    {"axial", "-128\\-120\\-20", "1\\0\\0\\0\\1\\0", "0.6\\0.4", 400, 512},
    {"coronal", "-128\\0\\40", "1\\0\\0\\0\\0\\-1", "0.5\\0.5", 160, 512},
    {"oblique", "-128\\-100\\10", "1\\0\\0\\0\\0.9701425\\-0.2425356", "0.5\\0.5", 256, 512},
};

// A file that cannot be opened gives an empty string, not a failure at this point.
std::string Slurp(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

fs::path Dir() {
  // Made once, on first use; the process id gives test runs at the same time separate directories.
  static const fs::path dir = [] {
    const fs::path d = fs::temp_directory_path() /
                       ("zor-ppgeom-" + std::to_string(plat::ProcessId()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// The dcmdump text of a header written with dump2dcm.
std::string Dumped(const Header& h) {
  // The file names follow from the header's name, because the test later builds the same .txt
  // paths for the script.
  const fs::path dump = Dir() / (std::string(h.name) + ".dump");
  const fs::path dcm = Dir() / (std::string(h.name) + ".dcm");
  const fs::path txt = Dir() / (std::string(h.name) + ".txt");
  std::ofstream out(dump);
  // The instance UID ends in the header's index, taken from its address, so h must be an element
  // of kHeaders and not a copy.
  out << "(0008,0016) UI [1.2.840.10008.5.1.4.1.1.2]\n"
      << "(0008,0018) UI [1.2.3.4." << (&h - kHeaders) << "]\n"
      << "(0020,0032) DS [" << h.position << "]\n"
      << "(0020,0037) DS [" << h.orientation << "]\n"
      << "(0028,0010) US " << h.rows << "\n"
      << "(0028,0011) US " << h.columns << "\n"
      << "(0028,0030) DS [" << h.spacing << "]\n";
  // The dump has to be closed before the tools run, or they could read a file whose end is still
  // in the buffer.
  out.close();
  // The && starts dcmdump only after dump2dcm has succeeded, so a failure of either one shows in
  // the exit code.
  const std::string command = "dump2dcm " + dump.string() + " " + dcm.string() +
                              " && dcmdump -q " + dcm.string() + " > " + txt.string();
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return Slurp(txt);
}

std::vector<double> Values(const std::string& dump, const std::string& tag) {
  std::vector<double> out;
  // The first occurrence of the tag is taken. A missing tag gives an empty vector, which PlaneOf
  // notices by its size.
  const auto at = dump.find("(" + tag + ")");
  if (at == std::string::npos) return out;
  const std::string line = dump.substr(at, dump.find('\n', at) - at);
  const auto open = line.find('[');
  // Text values stand in brackets. Binary numbers have none: they start after 15 characters, the
  // length of "(0028,0010) US ", and end before the # of the remark.
  std::string text = open != std::string::npos
                         ? line.substr(open + 1, line.find(']') - open - 1)
                         : line.substr(15, line.find('#') - 15);
  // The stream splits at blanks, so the backslash in 0.6\0.4 has to go for two numbers to be read.
  for (char& c : text)
    if (c == '\\') c = ' ';
  std::istringstream in(text);
  for (double v; in >> v;) out.push_back(v);
  return out;
}

SPPImagePlane PlaneOf(const std::string& dump) {
  const auto p = Values(dump, "0020,0032"), o = Values(dump, "0020,0037");
  const auto s = Values(dump, "0028,0030");
  SPPImagePlane plane;
  // Missing geometry gives the default plane, while missing rows or columns make at(0) below
  // throw.
  if (p.size() != 3 || o.size() != 6 || s.size() != 2) return plane;
  plane.origin = {p[0], p[1], p[2]};
  plane.row = {o[0], o[1], o[2]};
  plane.column = {o[3], o[4], o[5]};
  // DICOM puts the distance between rows first. In the axial image the coronal plane at y = 0 lies
  // 120 mm from the first row, so 120 / 0.6 puts the line at row 200; with the spacings swapped,
  // 120 / 0.4 would give row 300.
  plane.rowSpacing = s[0];
  plane.columnSpacing = s[1];
  plane.rows = static_cast<int>(Values(dump, "0028,0010").at(0));
  plane.columns = static_cast<int>(Values(dump, "0028,0011").at(0));
  return plane;
}

// The python3 reference: the other plane cut with the image's pixel grid, clipped by
// Liang-Barsky to the image's extent, in pixel-edge coordinates.
constexpr const char* kScript = R"PY(
import re, sys
def read(path):
    t = open(path).read()
    def vals(tag):
        m = re.search(r'\(' + tag + r'\) \w\w (\[[^\]]*\]|\S+)', t)
        return [float(v) for v in m.group(1).strip('[]').split('\\')]
    return dict(ipp=vals('0020,0032'), iop=vals('0020,0037'), ps=vals('0028,0030'),
                rows=int(vals('0028,0010')[0]), cols=int(vals('0028,0011')[0]))
a, b = read(sys.argv[1]), read(sys.argv[2])
def cross(u, v): return [u[1]*v[2]-u[2]*v[1], u[2]*v[0]-u[0]*v[2], u[0]*v[1]-u[1]*v[0]]
def dot(u, v): return sum(x*y for x, y in zip(u, v))
n = cross(b['iop'][:3], b['iop'][3:])
r, c = a['iop'][:3], a['iop'][3:]
# point(col i, row j) = ipp + i*ps[1]*r + j*ps[0]*c; n.(point - ippB) = 0
ka, kb = a['ps'][1]*dot(n, r), a['ps'][0]*dot(n, c)
k0 = dot(n, [x - y for x, y in zip(a['ipp'], b['ipp'])])
if abs(kb) > abs(ka):
    p0, d = (0.0, -k0/kb), (1.0, -ka/kb)
else:
    p0, d = (-k0/ka, 0.0), (-kb/ka, 1.0)
t0, t1 = -1e12, 1e12
for q, lo, hi in ((0, -0.5, a['cols']-0.5), (1, -0.5, a['rows']-0.5)):
    if abs(d[q]) < 1e-12:
        if not (lo <= p0[q] <= hi): print('none'); sys.exit()
        continue
    ta, tb = (lo-p0[q])/d[q], (hi-p0[q])/d[q]
    t0, t1 = max(t0, min(ta, tb)), min(t1, max(ta, tb))
if t0 >= t1: print('none'); sys.exit()
e = [(p0[0]+t*d[0]+0.5, p0[1]+t*d[1]+0.5) for t in (t0, t1)]
print('%f %f %f %f' % (e[0][0], e[0][1], e[1][0], e[1][1]))
)PY";

TEST(PPDicomGeometry, LinesAgreeWithAPythonPlaneIntersection) {
  std::vector<std::string> dumps;
  // All text files have to exist before the first case, since each run of the script reads two of
  // them.
  for (const Header& h : kHeaders) dumps.push_back(Dumped(h));
  {
    // The block closes the script file before python3 opens it.
    std::ofstream script(Dir() / "cut.py");
    script << kScript;
  }
  struct Case {
    int image, other;
  };
  // Every ordered pair of the three planes, as the line differs with the image it is drawn on. For
  // {1, 0} the axial plane lies at z = -20 and the coronal rows go down from z = 40 by 0.5, so
  // they meet at row 120; the reference runs from 0, 120.5 to 512, 120.5.
  const Case cases[] = {{1, 0}, {1, 2}, {0, 1}, {2, 1}, {0, 2}, {2, 0}};
  int lines = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(kHeaders[c.image].name) + " cut by " + kHeaders[c.other].name);
    const std::string out = (Dir() / "cut.out").string();
    const std::string command =
        "python3 " + (Dir() / "cut.py").string() + " " +
        (Dir() / (std::string(kHeaders[c.image].name) + ".txt")).string() + " " +
        (Dir() / (std::string(kHeaders[c.other].name) + ".txt")).string() + " > " + out;
    // A failed script ends the test, as its output would be no reference.
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string reference = Slurp(out);
    SPPCrossRefLine line;
    const bool crosses = IntersectImagePlanes(PlaneOf(dumps[std::size_t(c.image)]),
                                              PlaneOf(dumps[std::size_t(c.other)]), line);
    // When the reference finds no line, the code must find none either, and the case is not
    // counted.
    if (reference.rfind("none", 0) == 0) {
      EXPECT_FALSE(crosses);
      continue;
    }
    ASSERT_TRUE(crosses) << reference;
    std::istringstream in(reference);
    double x0, y0, x1, y1;
    in >> x0 >> y0 >> x1 >> y1;
    // The same segment, in either direction.
    const bool forward = std::hypot(line.x0 - x0, line.y0 - y0) < std::hypot(line.x0 - x1, line.y0 - y1);
    // The direction of a line is left open, so the reference's ends change places when its second
    // one is nearer to the line's first.
    if (!forward) {
      std::swap(x0, x1);
      std::swap(y0, y1);
    }
    EXPECT_NEAR(line.x0, x0, 1.0);
    EXPECT_NEAR(line.y0, y0, 1.0);
    EXPECT_NEAR(line.x1, x1, 1.0);
    EXPECT_NEAR(line.y1, y1, 1.0);
    ++lines;
  }
  // All six pairs have to cross, so the test cannot pass on cases where both sides merely agree on
  // no line.
  EXPECT_EQ(lines, 6);
}

}  // namespace
