// The folder archive over the generated samples: file-name resolution, frames, the study file.
#include "standin/archive.h"

#include <gtest/gtest.h>

#include "reply_parser.h"
#include "standin/config.h"
#include "standin/reply.h"
#include "standin/sessions.h"
#include "support.h"

namespace fs = std::filesystem;
using namespace standin;
using namespace standin_test;

namespace {

// Checks an archive of image studies against the generated samples and against dcmdump, and checks
// the study reply text built from it. Samples() opens the sample folder on its first call and
// keeps it in a function-local static, so the tests that use it share one read-only index. The
// link test builds and opens a small archive of its own instead. The reply tests turn each study
// into text with StartupReplyText, parse that text back, and resolve every image name in it
// against the same archive, which ties names written to names accepted.
const std::shared_ptr<const Archive>& Samples() {
  static const std::shared_ptr<const Archive> a = Archive::Open(ZOR_SAMPLES_DIR);
  return a;
}

}  // namespace

// The id and the uid must lead to the same record, hence the pointer comparison. Images are
// expected in instance order: index 0 holds instance 1 and index 119 holds instance 120.
TEST(StandinArchive, IndexesTheSampleStudies) {
  const Archive& a = *Samples();
  ASSERT_EQ(a.Studies().size(), 8u);
  const StudyRecord* ct = a.FindStudy("CTPHANTOM");
  ASSERT_NE(ct, nullptr);
  EXPECT_EQ(a.FindStudy(ct->uid), ct);
  EXPECT_EQ(a.FindStudy("NOSUCHSTUDY"), nullptr);
  ASSERT_EQ(ct->series.size(), 1u);
  ASSERT_EQ(ct->series[0].images.size(), 120u);
  for (size_t i = 0; i < 120; ++i) {
    const ImageRecord& im = ct->series[0].images[i];
    EXPECT_EQ(im.instanceNumber, static_cast<int>(i + 1));
    EXPECT_GE(im.pixelOffset, 0) << "native pixel data is read straight from the file";
  }
  // The compressed counterpart of the check above: -1 says there is no offset at which ready
  // pixels could be read from the file.
  EXPECT_EQ(a.FindStudy("CTJ2K")->series[0].images[0].pixelOffset, -1);
}

TEST(StandinArchive, RefusesNamesThatLeaveTheArchive) {
  const Archive& a = *Samples();
  struct Row {
    const char* name;
    Archive::Status status;
    int frame;
  };
  // Refused and NotFound are kept apart: a name with ".." is Refused even if it would land inside,
  // as the CTRLE row does, which climbs two levels from S1 to the root and names a real study.
  // Frames count from 1, so the 30-frame XACINE object takes fr1 to fr30, while fr0 and fr31 are
  // BadFrame.
  const Row rows[] = {
      {"CTPHANTOM/S1/IM0001.DCM", Archive::Status::Ok, 1},
      {"ctphantom/s1/im0002.dcm", Archive::Status::Ok,
       1},  // the viewer may upper- or lower-case names
      {"CTPHANTOM\\S1\\IM0003.DCM", Archive::Status::Ok, 1},  // Windows separators
      {"./CTPHANTOM//S1/IM0004.DCM", Archive::Status::Ok, 1},
      {"XACINE/S1/IM0001.DCM.fr30", Archive::Status::Ok, 30},
      {"XACINE/S1/IM0001.DCM.FR2", Archive::Status::Ok, 2},
      {"XACINE/S1/IM0001.DCM.fr31", Archive::Status::BadFrame, 0},
      {"XACINE/S1/IM0001.DCM.fr0", Archive::Status::BadFrame, 0},
      {"CTPHANTOM/S1/IM0001.DCM.fr2", Archive::Status::BadFrame, 0},
      {"CTPHANTOM/S1/NOPE.DCM", Archive::Status::NotFound, 0},
      {"MANIFEST.txt", Archive::Status::NotFound, 0},  // a file of the root that is no image
      {"", Archive::Status::NotFound, 0},
      {"../etc/passwd", Archive::Status::Refused, 0},
      {"CTPHANTOM/../../../../etc/passwd", Archive::Status::Refused, 0},
      {"CTPHANTOM/S1/../../CTRLE/S1/IM0001.DCM", Archive::Status::Refused, 0},
      {"/etc/passwd", Archive::Status::Refused, 0},
      {"\\etc\\passwd", Archive::Status::Refused, 0},
      {"C:/Windows/win.ini", Archive::Status::Refused, 0},
      {"..", Archive::Status::Refused, 0},
  };
  for (const Row& r : rows) {
    const ImageRecord* im = nullptr;
    int frame = 0;
    EXPECT_EQ(a.Resolve(r.name, &im, &frame), r.status) << r.name;
    // The frame is compared for Ok rows alone; the 0 in the other rows is a filler.
    if (r.status == Archive::Status::Ok) {
      EXPECT_EQ(frame, r.frame) << r.name;
    }
  }
  std::string out;
  // The explicit length 25 keeps the zero byte: 23 characters of a valid name, the zero and an
  // "x". Built without a length, the string would stop at 23 and name an existing image, so the
  // test would check nothing.
  EXPECT_EQ(a.ReadFrame(std::string("CTPHANTOM/S1/IM0001.DCM\0x", 25), out),
            Archive::Status::Refused);
}

TEST(StandinArchive, LinksOutOfTheArchiveAreNotServed) {
  TempDir tmp;
  const fs::path root = tmp.path() / "archive";
  fs::create_directories(root / "A" / "S1");
  fs::create_directories(tmp.path() / "outside");
  const fs::path src = fs::path(ZOR_SAMPLES_DIR) / "CTPHANTOM" / "S1" / "IM0001.DCM";
  fs::copy_file(src, root / "A" / "S1" / "IM0001.DCM");
  // The outside file is a copy of the same valid image, so a refusal below must come from where
  // the file lies and not from what it holds.
  fs::copy_file(src, tmp.path() / "outside" / "secret.dcm");
  fs::create_symlink(tmp.path() / "outside" / "secret.dcm", root / "A" / "S1" / "LINK.DCM");
  fs::create_directory_symlink(tmp.path() / "outside", root / "A" / "OUT");
  const auto a = Archive::Open(root);
  // Indexing passes over both links: folder A becomes the one study, with the one regular file as
  // its image.
  ASSERT_EQ(a->Studies().size(), 1u);
  EXPECT_EQ(a->Studies()[0].series[0].images.size(), 1u);
  const ImageRecord* im = nullptr;
  int frame = 0;
  EXPECT_EQ(a->Resolve("A/S1/IM0001.DCM", &im, &frame), Archive::Status::Ok);
  EXPECT_EQ(a->Resolve("A/S1/LINK.DCM", &im, &frame), Archive::Status::Refused);
  EXPECT_EQ(a->Resolve("A/OUT/secret.dcm", &im, &frame), Archive::Status::Refused);
}

// Three differently coded copies of the CTPHANTOM study must decode to its exact bytes. The first,
// a middle and the last image stand for the whole; n = 64 gives "/S1/IM0064.DCM".
TEST(StandinArchive, CompressedStudiesGiveTheNativePixels) {
  const Archive& a = *Samples();
  for (const char* study : {"CTRLE", "CTJPEGLL", "CTJ2K"}) {
    for (int n : {1, 64, 120}) {
      char name[64];
      std::snprintf(name, sizeof name, "/S1/IM%04d.DCM", n);
      std::string native, coded;
      ASSERT_EQ(a.ReadFrame(std::string("CTPHANTOM") + name, native), Archive::Status::Ok);
      ASSERT_EQ(a.ReadFrame(std::string(study) + name, coded), Archive::Status::Ok)
          << study << name;
      ASSERT_EQ(native.size(), 512u * 512u * 2u);
      // Comparing inside EXPECT_TRUE reports just the name on a mismatch; EXPECT_EQ would print
      // both half-megabyte buffers.
      EXPECT_TRUE(coded == native) << study << name;
    }
  }
}

TEST(StandinArchive, FramesOfAMultiFrameObjectMatchDcmdump) {
  TempDir tmp;
  const fs::path file = fs::path(ZOR_SAMPLES_DIR) / "XACINE" / "S1" / "IM0001.DCM";
  ASSERT_EQ(Shell("dcmdump +W " + Quote(tmp.path().string()) + " " + Quote(file.string())), 0);
  const std::string all = Slurp(tmp.path() / "IM0001.DCM.0.raw");
  const size_t frameBytes = 512 * 512;
  ASSERT_EQ(all.size(), frameBytes * 30);
  for (int f : {1, 2, 30}) {
    std::string out;
    ASSERT_EQ(Samples()->ReadFrame("XACINE/S1/IM0001.DCM.fr" + std::to_string(f), out),
              Archive::Status::Ok);
    // One byte per pixel makes a frame 262144 bytes, and frame f starts at (f - 1) times that:
    // frame 30 covers bytes 7602176 to 7864319, the end of the dump.
    EXPECT_TRUE(out == all.substr((f - 1) * frameBytes, frameBytes)) << "frame " << f;
  }
  std::string first;
  ASSERT_EQ(Samples()->ReadFrame("XACINE/S1/IM0001.DCM", first), Archive::Status::Ok);
  EXPECT_TRUE(first == all.substr(0, frameBytes)) << "a name without a frame gives frame 1";
}

TEST(StandinReply, StudyFileFollowsTheGrammar) {
  const User user{"demo", "Demo Reader", "Sample", ""};
  const Session session{"S1", "W1", "demo"};
  for (const auto& study : Samples()->Studies()) {
    SCOPED_TRACE(study.id);
    const std::string text = StartupReplyText(study, &session, user, ReadingState{});
    const StartupReply r = ParseStartupReply(text);
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(r.errors.empty()) << r.errors.front();
    ASSERT_EQ(r.tagOrder.size(), 4u);
    EXPECT_EQ(r.tagOrder[0], "sessionInfo");
    EXPECT_EQ(r.tagOrder[3], "study");
    EXPECT_TRUE(r.essentialsEnded);
    const ControlFile f = ParseControlFile(r.study);
    EXPECT_EQ(f.Value("STUDY_DATA", "Study Name"), study.id);
    EXPECT_EQ(f.Value("GENERAL", "GetImg"), "getimage");
    // Every image (or frame) has its section, numbered from 1 in series order.
    size_t expected = 0;
    // A multi-frame object counts once per frame, so one file of 30 frames adds 30 sections.
    for (const auto& s : study.series)
      for (const auto& im : s.images) expected += static_cast<size_t>(im.frames);
    // The total runs over all series but is compared with the first one, so this holds for studies
    // with a single series.
    EXPECT_EQ(f.Value("SERIES#1", "Number of Image"), std::to_string(expected));
    for (size_t i = 1; i <= expected; ++i) {
      const std::string sec = "IMAGE#1#" + std::to_string(i);
      ASSERT_NE(f.Find(sec), nullptr) << sec;
      const ImageRecord* im = nullptr;
      int frame = 0;
      EXPECT_EQ(Samples()->Resolve(f.Value(sec, "Image File"), &im, &frame), Archive::Status::Ok)
          << sec;
      EXPECT_EQ(f.Value(sec, "BASE_META_INFO_COMPLETE"), "1");
    }
    // One past the end must be missing, or the numbering would not match the announced count.
    EXPECT_EQ(f.Find("IMAGE#1#" + std::to_string(expected + 1)), nullptr);
  }
}

TEST(StandinReply, ValuesCannotBreakLines) {
  std::string out;
  // Written as is, this value would open a study tag and a section "x". The single section counted
  // below shows that it stayed one value of "S".
  AppendSection(out, "S", {{"k", "a\r\n<study>\n[x]"}});
  const StartupReply r = ParseStartupReply("<sysconfig>\n" + out + "</sysconfig>\n");
  EXPECT_TRUE(r.errors.empty());
  EXPECT_EQ(ParseControlFile(r.files.at("sysconfig")).sections.size(), 1u);
}
