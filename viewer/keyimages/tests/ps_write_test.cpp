// Presentation states written over the sample studies and checked with DCMTK and GDCM.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <regex>

#include "viewer/cache/guid_manager.h"
#include "viewer/keyimages/tests/ps_support.h"

namespace fs = std::filesystem;
using namespace pstest;

namespace {

class WrittenStates : public ::testing::Test {
 protected:
  void SetUp() override {
    Headless();
    dir = ScratchDir();
    ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
    SServerZavazuInfo local;
    local.transportKind = 6;
    uids = std::make_unique<CGuidManager>(local);
    SetUidGenerator(uids.get());
    SetPresentationGraphicConverter(&converter);
  }
  void TearDown() override {
    SetPresentationGraphicConverter(nullptr);
    SetUidGenerator(nullptr);
    ::unsetenv("ZOR_SPLIT_ALL_GSPS");
    fs::remove_all(dir);
  }
  // Writes every module to a file of its own; the paths.
  std::vector<fs::path> WriteAll(std::vector<SModuleEntry>& modules, const std::string& stem) {
    std::vector<fs::path> files;
    for (std::size_t i = 0; i < modules.size(); ++i) {
      files.push_back(dir / (stem + std::to_string(i + 1) + ".dcm"));
      EXPECT_TRUE(modules[i].module->ExportToFile(files.back().wstring(), kDcmPart10 | kDcmExplicitLittle));
    }
    return files;
  }
  static void Free(std::vector<SModuleEntry>& modules) {
    for (auto& e : modules)
      if (e.owned) delete e.module;
    modules.clear();
  }
  fs::path dir;
  std::unique_ptr<CGuidManager> uids;
  CTestConverter converter;
};

TEST_F(WrittenStates, ACtStatePassesDcmpschkAndShowsItsDisplayValuesInDcmp2pgm) {
  const auto files = SampleFiles("CTPHANTOM/S1", 3);
  const SSampleImage first = ReadSampleImage(files[0]);
  CSampleStudy study(first);
  CBasePresentationState state(&study);
  state.SetLabel(L"my state 1");
  state.SetCreatorName(L"Doe^John");
  ImageDisplayRecord look;
  look.colorTable.windowCenter = 40;
  look.colorTable.windowWidth = 400;
  look.quarterTurns = 1;
  look.flip = true;
  look.displayedArea = {100, 100, 900, 900};
  for (const auto& f : files) {
    const SSampleImage image = ReadSampleImage(f);
    const SImageOwnerID owner = AddImage(state, image, look);
    auto& list = state.Graphics().GetList(SGraffityKey::Image(owner.seriesUid, owner.sopInstanceUid));
    list.push_back(Line(10, 20, 200, 220));
    list.push_back(Text(50, 60, L"note"));
    list.push_back(RectShutter(40, 30, 480, 470));
  }
  auto modules = state.CreateDicomModules();
  ASSERT_EQ(modules.size(), 1u);
  const auto paths = WriteAll(modules, "ct");
  const std::string check = Shell("dcmpschk " + paths[0].string());
  EXPECT_NE(check.find("Test passed."), std::string::npos) << check;
  const std::string info = Shell("gdcminfo " + paths[0].string());
  EXPECT_NE(info.find("1.2.840.10008.5.1.4.1.1.11.1"), std::string::npos) << info;
  const std::string dump = Shell("dcmp2pgm -v -p " + paths[0].string() + " " + files[0].string() + " " +
                                 (dir / "out.pgm").string());
  std::cout << dump << "\n" << Shell("dcmdump " + paths[0].string()) << std::endl;
  Free(modules);
}

}  // namespace
