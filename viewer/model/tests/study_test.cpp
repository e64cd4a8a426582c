/*
 * Feeds control-file text to studies and checks the records, prompts and exits that come of it.
 * LoaderOf turns text into a loader, InitFromLoader takes it over and fills the records, and a
 * reading state in it may raise a box, which PromptScript answers while FakeApplication records
 * exits and stack messages. The modality filter and the date formats are tested both directly and
 * through a study. The main application, quiet-load count, message queue, filter, data factory and
 * an environment switch are shared by the whole process, so tests restore them, clear them or
 * compare with what they found.
 */
#include "viewer/model/study.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/base/env.h"
#include "platform/base/text.h"
#include "platform/ui/prompt.h"
#include "tessal/base/tests/scratch_dir.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/model/data_factory.h"
#include "viewer/model/modality_filter.h"
#include "viewer/model/slice.h"

namespace {

// Several entries are edge cases for the first test: spaces around the referring physician, an
// Unattended Time of 0, no APP#2 although three applications are announced, and two records under
// one name with their modalities in opposite order.
const wchar_t* const kFullStudy =
    L"[PATIENT_DATA]\n"
    L"Patient Name=DOE,JOHN\n"
    L"Patient ID=MRN-7\n"
    L"Patient Age=042Y\n"
    L"Patient Weight=80\n"
    L"Patient Size=1.8\n"
    L"Patient Birthdate=03/04/1970\n"
    L"[STUDY_DATA]\n"
    L"Study Name=ARCHIVE1*123\n"
    L"Study Description=CHEST PA\n"
    L"Modality=PT-CT\n"
    L"Referring Physician Name= SMITH,ANNA \n"
    L"Study Date=03/04/2011 00:00:00\n"
    L"Study Time=10:30:15.123\n"
    L"Institution Name=General Hospital\n"
    L"BEST_QUALITY_AVAILABLE=lossy\n"
    L"ARCHIVESTATUS=2\n"
    L"StudyCompleted=yes\n"
    L"[HIPAA]\n"
    L"Unattended Time=0\n"
    L"Countdown Time=30\n"
    L"[RIS]\n"
    L"RIS Type=Mitra\n"
    L"Initialization Parameters= <a=b> \n"
    L"Dictation=ris\n"
    L"OrderEntry=YES\n"
    L"[General]\n"
    L"GetImg=getimage2\n"
    L"[Vq_APPLICATIONS]\n"
    L"Number of Apps=3\n"
    L"[APP#1]\n"
    L"Name=Vessel\n"
    L"Level=2\n"
    L"Exam Modalities=MR/CONTAINS,CT/EQUALS\n"
    L"[APP#3]\n"
    L"Name=Vessel\n"
    L"Label=Vessels\n"
    L"Exam Modalities=CT/EQUALS,MR/CONTAINS\n";

// EXPECT and not ASSERT, because a failed ASSERT returns without a value and does not compile in a
// function with a result. After a parse failure the loader is still handed back and the test goes
// on.
std::unique_ptr<CConfigFileLoader> LoaderOf(const std::wstring& text) {
  auto loader = std::make_unique<CConfigFileLoader>();
  EXPECT_TRUE(loader->LoadControlMessage(text, false));
  return loader;
}

// The application as the study sees it, recording what it was asked.
struct FakeApplication : CMainApplicationFunctionality {
  // The fake becomes the application on construction and puts the former one back on destruction,
  // so nested fakes have to end in reverse order.
  FakeApplication() { previous = SetMainApplication(this); }
  ~FakeApplication() { SetMainApplication(previous); }
  bool IsAutoFetchMode() override { return autoFetch; }
  bool IsNoEditMode() override { return noEdit; }
  CStudyModel* GetPrimaryStudy() override { return primary; }
  void AddStackMessage(const SStackMessage& m) override { stack.push_back(m); }
  bool GetStudyOpenShownOnce() override { return shownOnce; }
  void SetStudyOpenShownOnce(bool s) override { shownOnce = s; }
  bool IsShowStudyOpenOncePerPatient() override { return oncePerPatient; }
  void ExitApplication(int code) override { exits.push_back(code); }

  CMainApplicationFunctionality* previous = nullptr;
  bool autoFetch = false, noEdit = false, shownOnce = false, oncePerPatient = false;
  CStudyModel* primary = nullptr;
  std::vector<SStackMessage> stack;
  std::vector<int> exits;
};

// Holding the count in an object lowers it again even when an ASSERT leaves the test early.
struct QuietLoad {
  QuietLoad() { ++QuietLoadCount; }
  ~QuietLoad() { --QuietLoadCount; }
};

TEST(ModelStudy, RecordsAnswerFromTheStudyFileSections) {
  CStudy study{SServerZavazuInfo()};
  EXPECT_FALSE(study.IsLoaded());
  ASSERT_TRUE(study.InitFromLoader(LoaderOf(kFullStudy)));
  EXPECT_TRUE(study.IsLoaded());

  CPatientInfo& p = *study.GetPatientInfo();
  EXPECT_EQ(p.GetPatientName(), L"DOE,JOHN");
  EXPECT_EQ(p.GetOriginalPatientName(), L"DOE^JOHN");
  EXPECT_EQ(p.GetPatientId(), L"MRN-7");
  EXPECT_EQ(p.GetPatientAge(), L"042Y");
  EXPECT_FALSE(p.GetNhsId().has_value());
  // Dates in the file are month first: 03/04/1970 is 4 March.
  const DateValue birth = p.GetBirthDate();
  ASSERT_EQ(birth.status, DateStatus::valid);
  plat::TimeParts parts;
  ASSERT_TRUE(PartsFromDate(birth.date, parts));
  EXPECT_EQ(parts.year, 1970u);
  EXPECT_EQ(parts.month, 3u);
  EXPECT_EQ(parts.day, 4u);

  CStudyInfo& s = *study.GetStudyInfo();
  EXPECT_EQ(study.GetStudyName(), L"ARCHIVE1*123");
  EXPECT_EQ(study.GetRepositoryName(), L"ARCHIVE1");
  EXPECT_EQ(study.GetStudyIdNumber(), L"ARCHIVE1*123");  // no "Study ID Number"
  EXPECT_EQ(s.GetReferringPhysician(), L"SMITH^ANNA");
  EXPECT_EQ(s.GetReferringPhysicianRaw(), L"SMITH,ANNA");
  EXPECT_FALSE(s.IsBestQualityLossless());
  // Preset to true, so the false below must have been written by the call; the return value is a
  // separate answer.
  bool verified = true;
  EXPECT_TRUE(s.GetVerification(verified));
  EXPECT_FALSE(verified);
  double when = 0;
  // The time of day comes from Study Time: its 10:30:15.123 replaces the 00:00:00 in Study Date,
  // and the seconds read back as 15.
  ASSERT_TRUE(s.GetStudyDateTime(when));
  ASSERT_TRUE(PartsFromDate(when, parts));
  EXPECT_EQ(parts.year, 2011u);
  EXPECT_EQ(parts.hour, 10u);
  EXPECT_EQ(parts.minute, 30u);
  EXPECT_EQ(parts.second, 15u);

  EXPECT_EQ(study.GetModalityKind(), 1);  // PT-CT: the last modality named
  EXPECT_EQ(study.GetInstitutionName(), L"General Hospital");
  EXPECT_EQ(study.GetInfoSection()->GetData(L"Study Description"), L"CHEST PA");
  EXPECT_EQ(study.GetServerZavazuInfo().imageServlet, L"getimage2");
  EXPECT_EQ(study.GetArchiveState(), 2);
  // State 2 counts as cold until the study has been requested online; the request alone changes
  // the answer, not the state.
  EXPECT_TRUE(study.IsColdAndNotRequested());
  study.SetOnlineRequested(true);
  EXPECT_FALSE(study.IsColdAndNotRequested());

  // A configured 0 does not stand: it becomes 15, while the countdown's 30 is taken as given and
  // the absent beep interval reads as 0.
  EXPECT_EQ(study.GetHipaaWatchInfo()->GetUnattendedTime(), 15);
  EXPECT_EQ(study.GetHipaaWatchInfo()->GetCountdownTime(), 30);
  EXPECT_EQ(study.GetHipaaWatchInfo()->GetBeepInterval(), 0);
  EXPECT_FALSE(study.GetHipaaWatchInfo()->GetSysadminUrl().has_value());

  const RISInfo& ris = *study.GetRisInfo();
  EXPECT_TRUE(ris.IsDictationByRis());
  EXPECT_TRUE(ris.HasOrderEntry());
  EXPECT_FALSE(ris.HasResults());
  // Surrounding spaces and the angle brackets are stripped, so " <a=b> " gives "a=b".
  EXPECT_EQ(ris.GetInitParameters(), L"a=b");
  EXPECT_EQ(ris.GetRisType(), L"Mitra");

  ASSERT_EQ(study.GetApplicationCount(), 2);  // APP#2 is missing
  EXPECT_EQ(study.GetApplicationAt(0)->level, 2);
  EXPECT_EQ(study.GetApplicationAt(1)->label, L"Vessels");
  EXPECT_EQ(study.GetApplicationAt(2), nullptr);
  EXPECT_TRUE(study.IsApplicationApplicable(L"Vessel", L"ct"));   // the second record
  EXPECT_FALSE(study.IsApplicationApplicable(L"vessel", L"CT"));  // names keep their case
  // EQUALS needs the whole modality, so CT\PT does not match CT, nor does it hold the MR that
  // CONTAINS looks for; xMRx matches because MR stands inside it. Modalities match without case,
  // as "ct" above shows.
  EXPECT_FALSE(study.IsApplicationApplicable(L"Vessel", L"CT\\PT"));
  EXPECT_TRUE(study.IsApplicationApplicable(L"Vessel", L"xMRx"));

  ASSERT_TRUE(study.InitFromLoader(LoaderOf(kFullStudy)));
  EXPECT_EQ(study.GetApplicationCount(), 2);  // not doubled by a reload

  CControlSection target;
  study.CopyPatientSizeAndWeight(target);
  EXPECT_EQ(target.GetData(L"Patient Weight"), L"80");
  EXPECT_EQ(target.GetData(L"Patient Size"), L"1.8");
}

TEST(ModelStudy, AbsentSectionsAnswerAbsentAndLoadsStartFromReset) {
  CStudy study{SServerZavazuInfo()};
  ASSERT_TRUE(study.InitFromLoader(LoaderOf(kFullStudy)));
  // The second load has neither patient nor study data, so the checks below separate what a load
  // resets (kind, patient, dates, applications) from what outlasts it (study name, archive state).
  ASSERT_TRUE(study.InitFromLoader(LoaderOf(L"[READING]\nStudyId=9\n")));
  EXPECT_EQ(study.GetStudyName(), L"ARCHIVE1*123");  // kept without STUDY_DATA
  EXPECT_EQ(study.GetModalityKind(), 0);
  EXPECT_EQ(study.GetInfoSection()->GetCount(), 0);
  EXPECT_FALSE(study.GetPatientInfo()->GetPatientName().has_value());
  EXPECT_FALSE(study.GetPatientInfo()->GetOriginalPatientName().has_value());
  EXPECT_EQ(study.GetPatientInfo()->GetPatientAge(), L"Unknown");
  EXPECT_EQ(study.GetPatientInfo()->GetBirthDate().status, DateStatus::invalid);
  double when = 0;
  EXPECT_FALSE(study.GetStudyInfo()->GetStudyDateTime(when));
  EXPECT_TRUE(study.GetStudyInfo()->IsBestQualityLossless());
  EXPECT_EQ(study.GetReadingInfo()->GetStudyId(), L"9");
  EXPECT_TRUE(study.IsReadingEnabled());      // a READING section
  EXPECT_EQ(study.GetApplicationCount(), 0);  // each load reads the list afresh
  EXPECT_EQ(study.GetArchiveState(), 2);      // kept without ARCHIVESTATUS
  study.SetStudyFileLoader(nullptr);          // an empty loader takes its place
  ASSERT_NE(study.GetStudyFileLoader(), nullptr);
  EXPECT_TRUE(study.InitFromLoader(nullptr));
  EXPECT_TRUE(study.IsLoaded());

  // Archive states, modality lists and repository names.
  struct Case {
    const wchar_t* data;
    int archive;
    int modality;
    const wchar_t* repository;
  };
  // Row 1: nothing stands before "*", so the repository is Local; status 0 turns into 10, and the
  // unknown XX does not undo the 38 that SR gave. Row 2: a name without "*" is Local too, and 7
  // with REMOTE_REPOSITORY=yes reads as 1. Row 3: the text before "*" is the repository, 5 stays
  // 5, and XX alone leaves the kind at 0.
  const Case cases[] = {
      {L"Study Name=*123\nARCHIVESTATUS=0\nModality=SR,XX\n", 10, 38, L"Local"},
      {L"Study Name=123\nARCHIVESTATUS=7\nREMOTE_REPOSITORY=yes\n", 1, 0, L"Local"},
      {L"Study Name=R*1\nARCHIVESTATUS=5\nModality=XX\n", 5, 0, L"R"},
  };
  for (const Case& c : cases) {
    CStudy s{SServerZavazuInfo()};
    s.SetModalityKind(0);
    ASSERT_TRUE(s.InitFromLoader(LoaderOf(std::wstring(L"[STUDY_DATA]\n") + c.data)));
    EXPECT_EQ(s.GetArchiveState(), c.archive) << c.data;
    EXPECT_EQ(s.GetModalityKind(), c.modality) << c.data;
    EXPECT_EQ(s.GetRepositoryName(), c.repository) << c.data;
    EXPECT_EQ(s.GetServerZavazuInfo().imageServlet, L"getimage");
  }
}

TEST(ModelStudy, LoadFailuresAreShownOrQueued) {
  tsl_test::ScratchFolder dir("zor-model-study-");
  FakeApplication app;
  const std::wstring missing = dir.WFile("missing.std");
  {
    // During a quiet load both the box and the exit go to the queue: nothing is asked, the
    // application is not ended, and the queued entry carries the exit flag.
    QuietLoad quiet;
    plat::ui::PromptScript script;
    std::vector<SQueuedStudyMessage> before;
    const int queued = GetQueuedStudyMessages(before);
    CStudy study{SServerZavazuInfo()};
    EXPECT_FALSE(study.LoadFromFile(missing, true));
    EXPECT_TRUE(script.Asked().empty());
    EXPECT_TRUE(app.exits.empty());
    std::vector<SQueuedStudyMessage> after;
    ASSERT_EQ(GetQueuedStudyMessages(after), queued + 1);
    // The loader's open failure: the system's message, then "\nfile:" and the path.
    EXPECT_EQ(after.back().text.rfind(L"Cannot load study file\n", 0), 0u);
    EXPECT_NE(after.back().text.find(L"\nfile:" + missing), std::wstring::npos);
    EXPECT_TRUE(after.back().exit);
    std::vector<SQueuedStudyMessage> again;
    EXPECT_EQ(GetQueuedStudyMessages(again), queued + 1);  // the queue keeps its entries
    // An empty text is dropped when it asks for no exit but queued when it does, so these two
    // calls raise the count by one.
    QueueStudyMessage(L"", false);
    QueueStudyMessage(L"", true);
    EXPECT_EQ(GetQueuedStudyMessages(again), queued + 2);
  }
  plat::ui::PromptScript script;
  CStudy study{SServerZavazuInfo()};
  // Both calls show a box but only the second asks for an exit, which gives two prompts and a
  // single -1.
  EXPECT_FALSE(study.LoadFromFile(missing, false));
  EXPECT_FALSE(study.LoadFromFile(missing, true));
  ASSERT_EQ(script.Asked().size(), 2u);
  EXPECT_EQ(script.Asked()[0].caption, L"Study loading problem");
  EXPECT_EQ(script.Asked()[0].style, 0x30u);
  EXPECT_EQ(app.exits, std::vector<int>{-1});
  EXPECT_FALSE(study.IsLoaded());

  // A file that loads: the study name is its path; the VoVidu cache copy goes first.
  const std::string path = dir.File("a.std");
  std::ofstream(path) << "[STUDY_DATA]\nModality=MR\n[READING]\n";
  ASSERT_TRUE(study.LoadFromFile(plat::Utf8ToWide(path), true));
  EXPECT_EQ(study.GetStudyName(), plat::Utf8ToWide(path));
  EXPECT_EQ(study.GetStudyIdNumber(), plat::Utf8ToWide(path));
  EXPECT_EQ(study.GetModalityKind(), 2);
  EXPECT_TRUE(study.IsMrUsOrMammography());
  EXPECT_EQ(study.GetStudyFileCopy()->SaveToText(), study.GetStudyFileLoader()->SaveToText());
  // Relative image paths are resolved against the folder of the study file, not the working
  // folder.
  EXPECT_EQ(study.ResolveStudyFilePath(L"img/1.dcm"), plat::Utf8ToWide(dir.File("img/1.dcm")));

  std::filesystem::create_directories(dir.Path() / "c" / "123");
  std::ofstream(dir.File("c/123/123.std")) << "[STUDY_DATA]\nModality=US\n";
  SServerZavazuInfo compare;
  compare.voviduCacheRoot = dir.WFile("c/");
  compare.currentStudy = L"123";
  CStudy cached(compare);
  // The path given does not exist, so success and kind 4 show that the cache copy was read in its
  // place. It is found from the root "c/" and the study "123" as c/123/123.std.
  ASSERT_TRUE(cached.LoadFromFile(L"/nonexistent/zor/never-read.std", true));
  EXPECT_EQ(cached.GetModalityKind(), 4);
  EXPECT_EQ(app.exits.size(), 1u);
}

const wchar_t* const kPatient = L"[PATIENT_DATA]\nPatient Name=DOE^JANE\nPatient ID=M1\n";

TEST(ModelStudy, ReadingStateChecks) {
  FakeApplication app;
  // A value inherited from the shell could hide the checkout boxes, so the switch is removed
  // before the first study.
  plat::UnsetEnv(L"ZOR_IGNORE_STUDY_OPEN");
  {  // Dictated wins over reviewed and checkout; Cancel ends the viewer.
    plat::ui::PromptScript script({2});
    CStudy study{SServerZavazuInfo()};
    study.InitFromLoader(LoaderOf(std::wstring(kPatient) +
                                  L"[READING]\nDictatedUser=JONES\nDictatedDate=1/2/2020\n"
                                  L"ReviewedUser=R\nCheckOutUser=C\n"));
    ASSERT_EQ(script.Asked().size(), 1u);
    EXPECT_EQ(script.Asked()[0].caption, L"Study Already Dictated!");
    EXPECT_EQ(script.Asked()[0].text,
              L"Dictated by: JONES.\nDictated on: 1/2/2020.\nPatient Name: DOE^JANE.\nMRN: M1."
              L"\n\nPress OK to view the study; otherwise, Cancel");
    EXPECT_EQ(script.Asked()[0].style, 1u);
    EXPECT_EQ(app.exits, std::vector<int>{-1});
    // The dictated box settles the matter: no stack message is added for the checkout, and it
    // stays unhandled.
    EXPECT_TRUE(app.stack.empty());
    EXPECT_FALSE(study.IsCheckoutHandled());
    EXPECT_TRUE(study.IsReadingEnabled());  // from the READING section
  }
  {  // An empty dictated user: the reviewed box, without patient lines.
    plat::ui::PromptScript script({1});
    CStudy study{SServerZavazuInfo()};
    study.InitFromLoader(LoaderOf(L"[READING]\nDictatedUser=\nReviewedUser=KIM\n"));
    ASSERT_EQ(script.Asked().size(), 1u);
    EXPECT_EQ(script.Asked()[0].caption, L"Study Already Reviewed!");
    EXPECT_EQ(script.Asked()[0].text,
              L"Reviewed by: KIM.\n\nPress OK to view the study; otherwise, Cancel");
    EXPECT_EQ(app.exits.size(), 1u);
  }
  const std::wstring checkedOut =
      std::wstring(kPatient) + L"[STUDY_DATA]\nStudy Name=S1\n[READING]\nCheckOutUser=LEE\n";
  {  // The first study at start-up asks; OK opens it with a prompted stack message.
    plat::ui::PromptScript script({1});
    CStudy study{SServerZavazuInfo()};
    study.InitFromLoader(LoaderOf(checkedOut));
    ASSERT_EQ(script.Asked().size(), 1u);
    EXPECT_EQ(script.Asked()[0].caption, L"Study Already Open!");
    EXPECT_EQ(script.Asked()[0].style, 1u);
    ASSERT_EQ(app.stack.size(), 1u);
    EXPECT_EQ(app.stack[0].studyName, L"S1");
    EXPECT_EQ(app.stack[0].recordNumberLine, L"\nMRN: M1.");
    EXPECT_TRUE(app.stack[0].prompt);
    EXPECT_TRUE(study.IsCheckoutHandled());
    EXPECT_TRUE(study.ShowCheckoutMessage(*study.GetReadingInfo(), true));  // handled once
    EXPECT_EQ(script.Asked().size(), 1u);
  }
  {  // Cancel ends the viewer.
    plat::ui::PromptScript script({2});
    CStudy study{SServerZavazuInfo()};
    study.InitFromLoader(LoaderOf(checkedOut));
    EXPECT_EQ(app.exits.size(), 2u);
  }
  {  // A second study: no box, handled and readable, a stack message without prompt.
    plat::ui::PromptScript script;
    CStudy first{SServerZavazuInfo()};
    // A primary study makes the one below a second study. The pointer has to be cleared before the
    // block ends, because first is destroyed there while app lives on.
    app.primary = &first;
    app.stack.clear();
    CStudy study{SServerZavazuInfo()};
    study.InitFromLoader(LoaderOf(L"[READING]\nCheckOutUser=LEE\n"));
    EXPECT_TRUE(script.Asked().empty());
    ASSERT_EQ(app.stack.size(), 1u);
    EXPECT_FALSE(app.stack[0].prompt);
    EXPECT_EQ(app.stack[0].recordNumberLine, L"");
    EXPECT_EQ(app.stack[0].message, L"Opened by: LEE.");
    EXPECT_TRUE(study.IsCheckoutHandled());
    EXPECT_TRUE(study.IsReadingEnabled());
    app.primary = nullptr;
  }
  // Suppressions: the switch (not 0 or empty), no-edit mode, once per patient, delayed
  // checkout, quiet loads.
  struct Case {
    const wchar_t* ignore;
    bool noEdit, oncePerPatient, shownOnce, delayed, quiet;
    std::size_t boxes, stack;
  };
  // The switch, no-edit mode and an earlier showing for the patient suppress the box but keep the
  // stack message; a delayed checkout or a quiet load drops both. "0" and "" leave the switch off.
  // Once per patient with nothing shown yet still asks, and then sets the flag checked below.
  const Case cases[] = {
      {L"1", false, false, false, false, false, 0, 1},
      {L"0", false, false, false, false, false, 1, 1},
      {L"", false, false, false, false, false, 1, 1},
      {nullptr, true, false, false, false, false, 0, 1},
      {nullptr, false, true, true, false, false, 0, 1},
      {nullptr, false, true, false, false, false, 1, 1},
      {nullptr, false, false, false, true, false, 0, 0},
      {nullptr, false, false, false, false, true, 0, 0},
  };
  for (const Case& c : cases) {
    if (c.ignore)
      plat::SetEnv(L"ZOR_IGNORE_STUDY_OPEN", c.ignore);
    else
      plat::UnsetEnv(L"ZOR_IGNORE_STUDY_OPEN");
    app.noEdit = c.noEdit;
    app.oncePerPatient = c.oncePerPatient;
    app.shownOnce = c.shownOnce;
    app.stack.clear();
    plat::ui::PromptScript script({1});
    SServerZavazuInfo zavazu;
    zavazu.delayedCheckout = c.delayed;
    CStudy study(zavazu);
    if (c.quiet) ++QuietLoadCount;
    study.InitFromLoader(LoaderOf(checkedOut));
    if (c.quiet) --QuietLoadCount;
    const std::size_t at = &c - cases;
    EXPECT_EQ(script.Asked().size(), c.boxes) << at;
    EXPECT_EQ(app.stack.size(), c.stack) << at;
    if (c.oncePerPatient) {
      EXPECT_TRUE(app.shownOnce) << at;
    }
  }
  plat::UnsetEnv(L"ZOR_IGNORE_STUDY_OPEN");
}

// Answers the filter from a map, so a test sets just the values a rule looks at. A key that is not
// set reads as an empty string, the same as one set to nothing.
struct FilterStudy : CModalityFilterModel {
  std::map<std::wstring, std::wstring> v;
  std::wstring Get(const wchar_t* k) const {
    auto it = v.find(k);
    return it == v.end() ? L"" : it->second;
  }
  std::wstring GetStudyDescription() const override { return Get(L"Study Description"); }
  std::wstring GetModality() const override { return Get(L"Modality"); }
  std::wstring GetAnatomicRegion() const override { return Get(L"Anatomic Region"); }
  std::wstring GetScannerModel() const override { return Get(L"Scanner Model"); }
  std::wstring GetScannerManufacturer() const override { return Get(L"Scanner Manufacturer"); }
  std::wstring GetFilterValue(const std::wstring& k) const override { return Get(k.c_str()); }
};

// The loader is destroyed on return, so the filter must not hold on to the section passed here.
void AddRule(CModalityFilter& f, const std::wstring& lines) {
  auto loader = LoaderOf(L"[MODALITY FILTER]\n" + lines);
  f.AddRule(*loader->GetSection(L"MODALITY FILTER"));
}

TEST(ModelModalityFilter, RulesMatchInOrder) {
  CModalityFilter f;
  FilterStudy s;
  std::wstring target = L"none";
  EXPECT_FALSE(f.Apply(&s, target));
  EXPECT_FALSE(f.Apply(nullptr, target));
  AddRule(f, L"SOURCE_MODALITY=MG\nTARGET_MODALITY=CR\nBODY_PART= breast ; CHEST\n");
  // The same rule a second time is not kept twice, so the five calls leave four rules.
  AddRule(f, L"SOURCE_MODALITY=MG\nTARGET_MODALITY=CR\nBODY_PART= breast ; CHEST\n");
  AddRule(f, L"SOURCE_MODALITY=MG\nTARGET_MODALITY=DX\nBODY_PART=(EMPTY)\n");
  AddRule(f, L"SOURCE_MODALITY=OT\nTARGET_MODALITY=MG\nStation=;\n");
  AddRule(f, L"SOURCE_MODALITY=OT\nTARGET_MODALITY=XA\nStation=;\n");
  EXPECT_EQ(f.GetRules().size(), 4u);

  s.v[L"Modality"] = L"mg";
  // The modality is compared with case, so mg does not match MG. Body parts are trimmed and then
  // found without case inside the region, so " breast " fits "Left Breast".
  EXPECT_FALSE(f.Apply(&s, target));
  EXPECT_EQ(target, L"none");
  s.v[L"Modality"] = L"MG";
  s.v[L"Anatomic Region"] = L"Left Breast";
  ASSERT_TRUE(f.Apply(&s, target));
  EXPECT_EQ(target, L"CR");
  // An empty region fails the CR rule and falls to the (EMPTY) rule; HAND below fits neither.
  s.v[L"Anatomic Region"] = L"";
  ASSERT_TRUE(f.Apply(&s, target));
  EXPECT_EQ(target, L"DX");
  s.v[L"Anatomic Region"] = L"HAND";
  EXPECT_FALSE(f.Apply(&s, target));
  s.v[L"Modality"] = L"OT";
  ASSERT_TRUE(f.Apply(&s, target));
  EXPECT_EQ(target, L"MG");  // the first added wins
}

TEST(ModelModalityFilter, MammographyStudiesByRuleOrKind) {
  // This filter is shared by the whole process: rules left by other code would change the answers
  // here, and the last line clears it for whatever runs next.
  GetModalityFilter()->Clear();
  CStudy study{SServerZavazuInfo()};
  study.InitFromLoader(LoaderOf(L"[STUDY_DATA]\nModality=CR\nAnatomic Region=BREAST\n"));
  EXPECT_FALSE(study.IsMammography());
  AddRule(*GetModalityFilter(), L"SOURCE_MODALITY=CR\nTARGET_MODALITY=MG\nBODY_PART=breast\n");
  EXPECT_TRUE(study.IsMammography());
  // The filter is emptied once the kind is set to 27, so this time the kind alone decides.
  study.SetModalityKind(27);
  GetModalityFilter()->Clear();
  EXPECT_TRUE(study.IsMammography());
  GetModalityFilter()->Clear();
}

TEST(ModelDataFactory, DateFormats) {
  // Whole days count from 30 December 1899 and the fraction is the time of day: 10:30:15 is 37815
  // of 86400 seconds.
  const double when = 40636 + (10 * 3600 + 30 * 60 + 15) / 86400.0;  // 2011-04-03 10:30:15
  EXPECT_EQ(FormatDateDirectives(L"%m-%d-%Y %H:%M:%S %I %p %b %B %a %y %j %%", when),
            L"04-03-2011 10:30:15 10 AM Apr April Sun 11 093 %");

  // Load answers false without a section, yet it still fills in the built-in formats and ends the
  // pending state.
  SDateFormats builtIn;
  EXPECT_FALSE(builtIn.Load(nullptr));
  EXPECT_EQ(builtIn.longDateTime, L"%b-%d-%Y %I:%M %p");
  EXPECT_FALSE(builtIn.pending);

  auto loader = LoaderOf(
      L"[TIME_FORMATS]\nShort date=%m/%d/%y\nLong date=%B %d %Y\nLong time=%I:%M %p\n"
      L"Long date time=%m/%d/%y %H:%M\nMedium date=%d.%m.%y\nMedium time=%H.%M\n"
      L"Default date=medium\n");
  CControlSection* section = loader->GetSection(L"TIME_FORMATS");
  SDateFormats f;
  ASSERT_TRUE(f.Load(section));
  // Loading rewrites the formats: a numeric month becomes its short name and a two-digit year gets
  // four digits, so %m/%d/%y turns into %b/%d/%Y. %B is shortened to %b as well.
  EXPECT_EQ(f.shortDate, L"%b/%d/%Y");
  EXPECT_EQ(f.longDate, L"%b %d %Y");
  EXPECT_EQ(f.longDateTime, L"%b/%d/%Y %H:%M");
  // "Default date=medium" picks the medium formats, so %d.%m.%y is stored as %d.%b.%Y. The section
  // has no medium date time, and that default is empty.
  EXPECT_EQ(f.defaultDate, L"%d.%b.%Y");
  EXPECT_EQ(f.defaultTime, L"%H.%M");
  EXPECT_EQ(f.defaultDateTime, L"");

  std::wstring out;
  // With true the given format is used, trimmed and with a four-digit year, though its %m stays
  // numeric. With false the long date-time format is answered with the long date, and "%Y" gives
  // Unknown.
  f.Format(out, DateValue{when, DateStatus::valid}, L" %d/%m/%y ", true);
  EXPECT_EQ(out, L"03/04/2011");
  f.Format(out, DateValue{when, DateStatus::valid}, f.longDateTime, false);
  EXPECT_EQ(out, L"Apr 03 2011");
  f.Format(out, DateValue{when, DateStatus::valid}, L"%Y", false);
  EXPECT_EQ(out, L"Unknown");
  f.Format(out, DateValue{when, DateStatus::invalid}, L"%Y", true);
  EXPECT_EQ(out, L"Unknown");
  // Full is none of the kinds in the section, so the default has to become empty and not keep the
  // medium format of the load before.
  section->RemoveEntry(L"Default date");
  section->AddEntry(L"Default date", std::wstring(L"Full"));
  ASSERT_TRUE(f.Load(section));
  EXPECT_EQ(f.defaultDate, L"");

  // The factory loads its formats once, from the first study that has them.
  CDataFactory& factory = CDataFactory::Instance();
  CStudy plain{SServerZavazuInfo()};
  plain.InitFromLoader(LoaderOf(L"[STUDY_DATA]\nStudy Date=4/3/2011\nStudy Time=10:30:15\n"));
  // The factory is a singleton, so an earlier test may have loaded its formats already; the checks
  // on the first loading run only if it is still pending.
  const bool wasPending = factory.GetDateFormats().pending;
  EXPECT_FALSE(factory.LoadDateFormats(&plain));
  EXPECT_FALSE(factory.LoadDateFormats(nullptr));
  EXPECT_EQ(factory.GetDateFormats().pending, wasPending);
  if (wasPending) {
    EXPECT_TRUE(plain.GetStudyInfo()->FormatStudyDateTime(out));
    EXPECT_EQ(out, L"Unknown");  // every format still empty
    CStudy timed{SServerZavazuInfo()};
    timed.InitFromLoader(
        LoaderOf(L"[TIME_FORMATS]\nLong date=%d %b %Y\nLong time=%H:%M\n"
                 L"Long date time=%d %b %Y %H:%M\n"));
    EXPECT_TRUE(factory.LoadDateFormats(&timed));
    CStudy other{SServerZavazuInfo()};
    other.InitFromLoader(LoaderOf(L"[TIME_FORMATS]\nLong date=%Y\n"));
    // The answer is true although nothing new is taken: the long date of the first study stays.
    EXPECT_TRUE(factory.LoadDateFormats(&other));
    EXPECT_EQ(factory.GetDateFormats().longDate, L"%d %b %Y");
    EXPECT_TRUE(plain.GetStudyInfo()->FormatStudyDateTime(out));
    EXPECT_EQ(out, L"03 Apr 2011 10:30");
    // Without a Study Time the long date is used in place of the long date time.
    CStudy dateOnly{SServerZavazuInfo()};
    dateOnly.InitFromLoader(LoaderOf(L"[STUDY_DATA]\nStudy Date=4/3/2011\n"));
    EXPECT_TRUE(dateOnly.GetStudyInfo()->FormatStudyDateTime(out));
    EXPECT_EQ(out, L"03 Apr 2011");
  }
  EXPECT_NE(factory.CreateStudy(SServerZavazuInfo()), nullptr);
  EXPECT_NE(factory.CreateSlice(SServerZavazuInfo(), &plain), nullptr);
  EXPECT_NE(factory.CreateControlSection(), nullptr);
}

}  // namespace
