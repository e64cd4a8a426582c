// Rewriting identifiers in an image's DICOM bytes, on files made by dump2dcm and img2dcm: the
// result passes dcmftest and dcmdump shows what dcmodify makes of the same change.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/base/folders.h"
#include "platform/base/sysinfo.h"
#include "viewer/cache/guid_manager.h"
#include "viewer/dicom/dicom_module.h"
#include "viewer/model/image_envelope.h"
#include "viewer/model/image_model.h"

namespace fs = std::filesystem;

namespace {

// The directory name joins the process id and the test name, so test processes running side by
// side do not share files. The name comes from the running test, so a Scratch has to be created
// inside a test body.
struct Scratch {
  Scratch() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path = plat::TempDir() / (std::string("zor_envelope_dicom_") + std::to_string(plat::ProcessId()) +
                              "_" + info->name());
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~Scratch() {
    // The overload taking an error code reports failure without throwing; an exception leaving a
    // destructor would end the whole test program.
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  std::string File(const std::string& name) const { return (path / name).string(); }
  std::wstring WFile(const std::string& name) const { return (path / name).wstring(); }
  fs::path path;
};

// Only the exit status counts, 0 for success. Arguments are joined without quoting, so paths must
// not contain spaces or shell characters.
int Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The tags' lines as dcmdump prints them.
std::string Dump(const Scratch& dir, const std::string& file, const std::vector<std::string>& tags) {
  // Error output goes into the same file as the dump, so a complaint from the tool ends up in the
  // compared text. dump.txt is overwritten by each call.
  std::string command = "dcmdump -q";
  for (const std::string& t : tags) command += " +P " + t;
  command += " " + file + " > " + dir.File("dump.txt") + " 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return Slurp(dir.File("dump.txt"));
}

// A 2 by 2 image of 8 bits and one sample takes 2 * 2 * 1 = 4 pixel bytes, hence 01 to 04. The
// study, series and SOP UIDs end in .1, .2 and .3, so a dump shows which of them survived a
// rewrite.
std::string Dataset(bool withStudyUid, bool withSopUid) {
  std::string text =
      "(0008,0016) UI =SecondaryCaptureImageStorage\n"
      "(0008,0060) CS [OT]\n"
      "(0008,103e) LO [Before]\n"
      "(0010,0010) PN [Doe^Jane]\n"
      "(0020,000e) UI [1.2.826.0.1.3680043.2.1125.2]\n"
      "(0028,0002) US 1\n(0028,0004) CS [MONOCHROME2]\n(0028,0010) US 2\n(0028,0011) US 2\n"
      "(0028,0100) US 8\n(0028,0101) US 8\n(0028,0102) US 7\n(0028,0103) US 0\n"
      "(7fe0,0010) OB 01\\02\\03\\04\n";
  if (withStudyUid) text += "(0020,000d) UI [1.2.826.0.1.3680043.2.1125.1]\n";
  if (withSopUid) text += "(0008,0018) UI [1.2.826.0.1.3680043.2.1125.3]\n";
  return text;
}

const std::vector<std::string> kTags = {"0020,000d", "0020,000e", "0008,0018", "0008,0060", "0008,103e"};

// Compares the dumped lines of five tags rather than whole files, so differences elsewhere, such
// as in how lengths are encoded, do not count.
TEST(ImageEnvelopeDicom, RewritesLikeDcmodifyOnDump2dcmAndImg2dcmFiles) {
  Scratch dir;
  Write(dir.File("a.txt"), Dataset(true, true));
  ASSERT_EQ(Shell("dump2dcm " + dir.File("a.txt") + " " + dir.File("dump.dcm")), 0);
  ASSERT_EQ(Shell("convert -size 24x16 gradient: -type Grayscale BMP3:" + dir.File("in.bmp")), 0);
  ASSERT_EQ(Shell("img2dcm -i BMP " + dir.File("in.bmp") + " " + dir.File("img.dcm")), 0);
  for (const std::string source : {"dump.dcm", "img.dcm"}) {
    SCOPED_TRACE(source);
    SDicomIdentifiers ids;
    ids.studyUid = L"1.2.826.0.1.3680043.2.1125.77";
    ids.seriesUid = L"1.2.826.0.1.3680043.2.1125.78";
    ids.modality = L"CT";
    ids.seriesDescription = L"Derived";
    // Flag and UID are both given here, and the given UID has to win: dcmodify writes the one
    // ending in .79, and the two dumps must agree.
    ids.ensureSopUid = true;
    ids.sopUid = L"1.2.826.0.1.3680043.2.1125.79";
    CImageEnvelope e;
    ASSERT_TRUE(e.RewriteDicom(dir.WFile(source), ids));
    EXPECT_EQ(e.GetDicomSize(), e.GetDicomBytes().size());
    Write(dir.File("ours.dcm"), e.GetDicomBytes());
    EXPECT_EQ(Shell("dcmftest " + dir.File("ours.dcm")), 0);
    // dcmodify edits its file in place, so it works on a copy. The second source reuses the name,
    // which is why overwriting is allowed.
    fs::copy_file(dir.File(source), dir.File("theirs.dcm"), fs::copy_options::overwrite_existing);
    // The -i option inserts a tag or overwrites an existing one, so the same command suits both
    // sources; -nb leaves no backup file behind.
    ASSERT_EQ(Shell("dcmodify -nb -i \"(0020,000d)=1.2.826.0.1.3680043.2.1125.77\""
                    " -i \"(0020,000e)=1.2.826.0.1.3680043.2.1125.78\""
                    " -i \"(0008,0018)=1.2.826.0.1.3680043.2.1125.79\" -i \"(0008,0060)=CT\""
                    " -i \"(0008,103e)=Derived\" " + dir.File("theirs.dcm")), 0);
    const std::string ours = Dump(dir, dir.File("ours.dcm"), kTags);
    EXPECT_EQ(ours, Dump(dir, dir.File("theirs.dcm"), kTags));
    // Equal dumps alone would also pass if neither file had been changed; this proves that the new
    // description arrived.
    EXPECT_NE(ours.find("Derived"), std::string::npos) << ours;
  }
}

TEST(ImageEnvelopeDicom, OnlyTheSeriesUidAndNothingAsked) {
  Scratch dir;
  Write(dir.File("a.txt"), Dataset(true, true));
  ASSERT_EQ(Shell("dump2dcm " + dir.File("a.txt") + " " + dir.File("a.dcm")), 0);
  CImageEnvelope e;
  ASSERT_TRUE(e.RewriteDicom(dir.WFile("a.dcm"), SDicomIdentifiers()));
  EXPECT_EQ(e.GetDicomBytes(), Slurp(dir.File("a.dcm")));  // nothing asked: the bytes as read
  // The second rewrite on the same envelope starts again from the file. Only the series UID may
  // change, so the study UID ending in .1 and the description are looked for as well.
  SDicomIdentifiers ids;
  ids.seriesUid = L"1.2.3.4.5";
  ASSERT_TRUE(e.RewriteDicom(dir.WFile("a.dcm"), ids));
  Write(dir.File("b.dcm"), e.GetDicomBytes());
  const std::string dump = Dump(dir, dir.File("b.dcm"), kTags);
  EXPECT_NE(dump.find("[1.2.3.4.5]"), std::string::npos) << dump;
  EXPECT_NE(dump.find("[1.2.826.0.1.3680043.2.1125.1]"), std::string::npos) << dump;
  EXPECT_NE(dump.find("[Before]"), std::string::npos) << dump;
  EXPECT_FALSE(e.RewriteDicom(dir.WFile("missing.dcm"), ids));
}

// RewriteDicom replaces a study UID but does not add one, so a file without that tag is refused.
// The envelope then still holds the unmodified bytes, so only the return value tells success from
// failure.
TEST(ImageEnvelopeDicom, AMissingStudyUidFailsAndKeepsTheBytesRead) {
  Scratch dir;
  Write(dir.File("a.txt"), Dataset(false, true));
  ASSERT_EQ(Shell("dump2dcm " + dir.File("a.txt") + " " + dir.File("a.dcm")), 0);
  CImageEnvelope e;
  SDicomIdentifiers ids;
  ids.studyUid = L"1.2.3";
  EXPECT_FALSE(e.RewriteDicom(dir.WFile("a.dcm"), ids));
  EXPECT_EQ(e.GetDicomBytes(), Slurp(dir.File("a.dcm")));
  // Bytes that are not a DICOM stream fail the same way.
  Write(dir.File("junk.dcm"), std::string(300, '\x7f'));
  // The 300 bytes reach past the 128-byte preamble and the four-byte DICM mark, so the mark is
  // wrong rather than cut off. The size afterwards shows that the buffer holds this file and no
  // longer a.dcm.
  EXPECT_FALSE(e.RewriteDicom(dir.WFile("junk.dcm"), ids));
  EXPECT_EQ(e.GetDicomSize(), 300u);
}

TEST(ImageEnvelopeDicom, TheSopFlagAddsAUidOnlyWhereNoneIs) {
  Scratch dir;
  SServerZavazuInfo local;
  local.transportKind = TRANSPORT_I5_ADAPTOR;
  CGuidManager uids(local);
  // The generator is passed by address, so it has to stay alive while it is registered; the null
  // call further down ends that before uids is destroyed.
  SetUidGenerator(&uids);
  SDicomIdentifiers ids;
  ids.ensureSopUid = true;
  // The order matters: the round without a SOP UID comes last and leaves a.dcm in that state for
  // the final check without a generator.
  for (const bool had : {true, false}) {
    Write(dir.File("a.txt"), Dataset(true, had));
    ASSERT_EQ(Shell("dump2dcm " + dir.File("a.txt") + " " + dir.File("a.dcm")), 0);
    CImageEnvelope e;
    ASSERT_TRUE(e.RewriteDicom(dir.WFile("a.dcm"), ids));
    Write(dir.File("b.dcm"), e.GetDicomBytes());
    EXPECT_EQ(Shell("dcmftest " + dir.File("b.dcm")), 0);
    const std::string dump = Dump(dir, dir.File("b.dcm"), {"0008,0018"});
    if (had) {
      EXPECT_NE(dump.find("[1.2.826.0.1.3680043.2.1125.3]"), std::string::npos) << dump;
    } else {
      // An opening bracket after the type means that dcmdump found a value. The next check makes
      // sure that it is a new UID and not the constant used in the other round.
      EXPECT_NE(dump.find("(0008,0018) UI ["), std::string::npos) << dump;
      EXPECT_EQ(dump.find("1.2.826.0.1.3680043.2.1125.3"), std::string::npos) << dump;
    }
  }
  // Without a generator a missing UID cannot be made.
  SetUidGenerator(nullptr);
  CImageEnvelope e;
  EXPECT_FALSE(e.RewriteDicom(dir.WFile("a.dcm"), ids));
}

}  // namespace
