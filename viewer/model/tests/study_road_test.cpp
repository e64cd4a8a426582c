// The study road: the stand-in PACS serves the sample studies over HTTPS; the study section of
// each start-up reply, loaded into a study, answers what dcmdump says of the study's files, and
// after a study was marked dictated or reviewed or checked out by another user the next reply
// raises the matching prompt.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/base/clock.h"
#include "platform/base/folders.h"
#include "platform/base/sysinfo.h"
#include "platform/base/text.h"
#include "platform/ipc/process.h"
#include "platform/ui/prompt.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/model/data_factory.h"
#include "viewer/model/modality.h"
#include "viewer/model/slice.h"
#include "viewer/model/study.h"

namespace fs = std::filesystem;

namespace {

const char* const kStudies[] = {"CTPHANTOM", "MRHEAD", "USABDOMEN"};

// Reads in binary, so StudyFile cuts at the file's own byte offsets. A file that cannot be opened
// gives an empty string, which StudyFile answers with null.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Road {
  static Road& Get() {
    static Road* road = [] {
      auto* r = new Road;
      // The process id keeps test programs that run side by side out of each other's folder.
      // Anything left under a reused id goes first, so an old ready.ini cannot end the wait early.
      r->dir = plat::TempDir() / ("zor_study_road_" + std::to_string(plat::ProcessId()));
      fs::remove_all(r->dir);
      fs::create_directories(r->dir);
      plat::ProcessStart start;
      start.program = "python3";
      start.args = {(fs::path(ZOR_TEST_DATA) / "standin_study_road.py").wstring(),
                    fs::path(PACS_STANDIN_PROGRAM).wstring(), fs::path(ZOR_SAMPLES_DIR).wstring(),
                    r->dir.wstring()};
      for (const char* s : kStudies) start.args.push_back(plat::Utf8ToWide(s));
      if (r->process.Start(start) == ERROR_SUCCESS) {
        // Polls every 20 ms for up to 120 s. Running out of time raises nothing here; the tests
        // assert Ready() before they use the rest.
        for (std::uint32_t t0 = plat::TickCount(); plat::TickCount() - t0 < 120000;
             plat::Sleep(20)) {
          if (fs::exists(r->dir / "ready.ini")) break;
        }
      }
      r->expected.LoadControlFile((r->dir / "expected.ini").wstring(), false, true);
      // The order matters: the stop file is written first, a started process then gets 20 s to end
      // by itself before it is terminated, and the folder goes last. The error_code overload is
      // needed because an exception leaving an exit handler would end the program through
      // std::terminate.
      std::atexit([] {
        Road& q = Get();
        std::ofstream((q.dir / "stop").string()).put('\n');
        if (q.process.IsStarted() && q.process.Wait(20000) != WAIT_OBJECT_0) q.process.Terminate(1);
        std::error_code ignored;
        fs::remove_all(q.dir, ignored);
      });
      return r;
    }();
    return *road;
  }
  bool Ready() const { return fs::exists(dir / "ready.ini"); }
  // An unknown study and a missing key both answer an empty string. Keys are DICOM tags as eight
  // digits, group then element, such as 00100020 for the patient ID.
  std::wstring Expected(const char* study, const wchar_t* key) {
    CBasicControlSection* s = expected.FindSection(plat::Utf8ToWide(study));
    return s ? s->GetData(key, L"") : L"";
  }
  // The study section of a reply (until the start-up reply's listener cuts it out).
  std::unique_ptr<CConfigFileLoader> StudyFile(const std::string& name) {
    std::string text = Slurp(dir / (name + ".txt"));
    const std::size_t begin = text.find("<study>\n");
    const std::size_t end = text.find("</study>");
    if (begin == std::string::npos || end == std::string::npos) return nullptr;
    // "<study>\n" is 8 characters, so the text starts at begin + 8 and is end - begin - 8 long.
    text = text.substr(begin + 8, end - begin - 8);
    const std::size_t essentials = text.find("</essentials>\n");
    if (essentials != std::string::npos) text.erase(essentials, 14);
    auto loader = std::make_unique<CConfigFileLoader>();
    if (!loader->LoadControlMessage(plat::Utf8ToWide(text), false)) return nullptr;
    return loader;
  }

  fs::path dir;
  plat::Process process;
  CBasicConfigFileLoader expected;
};

// Stands in as the main application for its lifetime and then hands back to the previous one. Its
// answers leave the prompts unsuppressed: no primary study, so each load counts as the first, no
// no-edit mode and no once-per-patient limit.
struct RoadApplication : CMainApplicationFunctionality {
  RoadApplication() { previous = SetMainApplication(this); }
  ~RoadApplication() { SetMainApplication(previous); }
  bool IsAutoFetchMode() override { return false; }
  bool IsNoEditMode() override { return false; }
  CStudyModel* GetPrimaryStudy() override { return nullptr; }
  void AddStackMessage(const SStackMessage& m) override { stack.push_back(m); }
  bool GetStudyOpenShownOnce() override { return false; }
  void SetStudyOpenShownOnce(bool) override {}
  bool IsShowStudyOpenOncePerPatient() override { return false; }
  void ExitApplication(int code) override { exits.push_back(code); }
  CMainApplicationFunctionality* previous = nullptr;
  std::vector<SStackMessage> stack;
  std::vector<int> exits;
};

TEST(StudyRoad, StudiesAnswerTheirFilesValues) {
  Road& road = Road::Get();
  ASSERT_TRUE(road.Ready()) << "the stand-in did not start";
  plat::ui::PromptScript script;
  for (const char* name : kStudies) {
    std::unique_ptr<CStudy> study = CDataFactory::Instance().CreateStudy(SServerZavazuInfo());
    auto loader = road.StudyFile(name);
    ASSERT_NE(loader, nullptr) << name;
    ASSERT_TRUE(study->InitFromLoader(std::move(loader)));
    EXPECT_EQ(study->GetStudyName(), plat::Utf8ToWide(name));
    // The reply writes names with "," where the files have "^".
    std::wstring patient = study->GetPatientInfo()->GetOriginalPatientName().value_or(L"");
    EXPECT_EQ(patient, road.Expected(name, L"00100010")) << name;
    EXPECT_EQ(study->GetPatientInfo()->GetPatientId().value_or(L""),
              road.Expected(name, L"00100020"))
        << name;
    const std::wstring modality = road.Expected(name, L"00080060");
    EXPECT_EQ(study->GetModalityKind(), StringToModality(modality.c_str())) << name;
    const DateValue date = study->GetStudyInfo()->GetStudyDate();
    ASSERT_EQ(date.status, DateStatus::valid) << name;
    plat::TimeParts parts;
    ASSERT_TRUE(PartsFromDate(date.date, parts));
    // Builds the DICOM date form as a number: 4 March 2011 gives 20110000 + 300 + 4 = 20110304.
    // The factors supply the leading zeros of month and day.
    EXPECT_EQ(plat::Utf8ToWide(std::to_string(parts.year * 10000 + parts.month * 100 + parts.day)),
              road.Expected(name, L"00080020"))
        << name;
    EXPECT_EQ(study->GetArchiveState(), 1);
    EXPECT_EQ(study->GetServerZavazuInfo().imageServlet, L"getimage");
    EXPECT_TRUE(CDataFactory::Instance().LoadDateFormats(study.get()));

    // The factory makes the series' slices.
    int slices = 0;
    // The sections serve only as a count, since CreateSlice takes the server info and the study.
    // Without the check after the loop, a reply with no IMAGE sections would pass.
    for (CBasicControlSection* image : study->GetStudyFileLoader()->FindSections(L"IMAGE#")) {
      (void)image;
      auto slice = CDataFactory::Instance().CreateSlice(study->GetServerZavazuInfo(), study.get());
      ASSERT_NE(slice, nullptr);
      ++slices;
    }
    EXPECT_GT(slices, 0) << name;
  }
  EXPECT_TRUE(script.Asked().empty());
}

TEST(StudyRoad, MarkedAndCheckedOutStudiesPrompt) {
  Road& road = Road::Get();
  ASSERT_TRUE(road.Ready()) << "the stand-in did not start";
  RoadApplication app;
  const struct {
    const char* study;
    const wchar_t* caption;
  } cases[] = {{"CTPHANTOM", L"Study Already Dictated!"},
               {"MRHEAD", L"Study Already Reviewed!"},
               {"USABDOMEN", L"Study Already Open!"}};
  for (const auto& c : cases) {
    {
      plat::ui::PromptScript script({2});  // Cancel
      CStudy study{SServerZavazuInfo()};
      // InitFromLoader accepts a null loader, so a missing "-after" reply shows up as a wrong
      // prompt count on the next line.
      ASSERT_TRUE(study.InitFromLoader(road.StudyFile(std::string(c.study) + "-after")));
      ASSERT_EQ(script.Asked().size(), 1u) << c.study;
      EXPECT_EQ(script.Asked()[0].caption, c.caption);
      EXPECT_NE(script.Asked()[0].text.find(L"Patient Name: "), std::wstring::npos);
      EXPECT_EQ(app.exits.back(), -1);
    }
    {  // Queued while a quiet load runs: no prompt.
      plat::ui::PromptScript script;
      // The count has to be lowered again after the load, or later loads in the program would
      // queue their prompts too.
      ++QuietLoadCount;
      CStudy study{SServerZavazuInfo()};
      ASSERT_TRUE(study.InitFromLoader(road.StudyFile(std::string(c.study) + "-after")));
      --QuietLoadCount;
      EXPECT_TRUE(script.Asked().empty());
    }
  }
  // Every box above was cancelled and quiet loads add no stack message, so this one comes from a
  // prompted load: the checkout is recorded even when the answer is Cancel.
  ASSERT_FALSE(app.stack.empty());
  EXPECT_NE(app.stack.back().message.find(L"Opened by: other."), std::wstring::npos);
  // Before the marks, no prompt at all.
  plat::ui::PromptScript script;
  for (const char* name : kStudies) {
    CStudy study{SServerZavazuInfo()};
    ASSERT_TRUE(study.InitFromLoader(road.StudyFile(name)));
  }
  EXPECT_TRUE(script.Asked().empty());
}

}  // namespace
