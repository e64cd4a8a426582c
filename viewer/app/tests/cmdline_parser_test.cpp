/*
 * Tests the viewer's command line parser by feeding it argument lists and checking the settings,
 * service calls and trace lines that result. Parse gives each case fresh settings and a
 * RecordingServices that notes calls instead of acting on the system. TraceCapture hooks the log
 * output to show what is and is not traced, and TempDir holds the parameter and ini files.
 * Environment variables, the settings location and the error-box counter belong to the whole
 * process, so tests that use them set or read them first. The last test loads transport settings
 * from an ini file without the parser.
 */
#include "viewer/app/cmdline_parser.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "platform/base/debug.h"
#include "platform/base/env.h"
#include "platform/base/paths.h"
#include "platform/base/sysinfo.h"
#include "platform/base/text.h"
#include "tessal/base/trace.h"
#include "viewer/app/startup_requests.h"
#include "viewer/settings/app_settings.h"

namespace {

// Notes most calls as tagged texts in one list, so a single comparison checks their order and
// arguments together. perfLogging and priorsManager are the answers the parser gets to its
// questions and must be set before the arguments are parsed.
struct RecordingServices : CCommandLineServices {
  std::vector<std::wstring> calls;
  std::vector<std::pair<std::wstring, std::wstring>> perfLines;
  std::vector<SLoadCtrlRecord> priorServers;
  bool perfLogging = false;
  bool priorsManager = false;
  void ShowUsage(const std::wstring& text) override { calls.push_back(L"usage:" + text); }
  void ApplyLanguage(unsigned int id) override { calls.push_back(L"language:" + std::to_wstring(id)); }
  void LimitProcessors(int n) override { calls.push_back(L"processors:" + std::to_wstring(n)); }
  void SetInvisible() override { calls.push_back(L"invisible"); }
  bool IsPerformanceLogging() override { return perfLogging; }
  void WritePerformanceLine(const std::wstring& text, const std::wstring& value) override {
    perfLines.emplace_back(text, value);
  }
  void LogStudyClickTime(const std::wstring& value) override { calls.push_back(L"click:" + value); }
  bool HasPriorStudiesManager() override { return priorsManager; }
  void AddPriorServer(const SLoadCtrlRecord& server) override { priorServers.push_back(server); }
  void StartCacheFactoryThread() override { calls.push_back(L"cva"); }
  void SetDesktopColorScheme(bool tarnwick) override {
    calls.push_back(tarnwick ? L"scheme:desktop" : L"scheme:standard");
  }
  void DebuggerOutput(const std::wstring& text) override { calls.push_back(L"debug:" + text); }
};

// Collects the trace lines written while it lives.
class TraceCapture {
 public:
  TraceCapture() {
    s_lines.clear();
    // The earlier hook is kept and put back by the destructor, so captures must end in the reverse
    // order of their start.
    m_previous = LogOutputHook.load();
    LogOutputHook.store([](const wchar_t* text, int) { s_lines.push_back(text); });
  }
  ~TraceCapture() { LogOutputHook.store(m_previous); }
  std::wstring All() const {
    std::wstring all;
    for (const auto& l : s_lines) all += l;
    return all;
  }
  // Static because the hook is a plain function pointer, and a lambda converted to one cannot
  // capture an object. Two captures at once would therefore share this list, and the second would
  // clear the lines of the first.
  static inline std::vector<std::wstring> s_lines;

 private:
  void (*m_previous)(const wchar_t*, int) = nullptr;
};

struct Parsed {
  SCommandLineSettings settings;
  RecordingServices services;
};

// prepare runs before the parser exists, which is the moment to set the answers of the services.
// The results live on the heap and outlast the parser. FinishParsing is not called here; tests
// that need its work build their own parser.
std::unique_ptr<Parsed> Parse(const std::vector<std::wstring>& args,
                              std::function<void(Parsed&)> prepare = {}) {
  auto parsed = std::make_unique<Parsed>();
  if (prepare) prepare(*parsed);
  CZorCmdLineParser parser(parsed->settings, parsed->services);
  parser.ParseArguments(args);
  return parsed;
}

class TempDir {
 public:
  // The process id keeps parallel test runs apart, and the counter keeps folders within one run
  // apart.
  TempDir() {
    m_path = std::filesystem::temp_directory_path() /
             ("zor_app_cmdline_" + std::to_string(plat::ProcessId()) + "_" +
              std::to_string(++s_counter));
    std::filesystem::create_directories(m_path);
  }
  ~TempDir() { std::filesystem::remove_all(m_path); }
  // Binary mode keeps "\r\n" and "\n" exactly as the test wrote them. The stream is a temporary,
  // so the file is closed and complete before its path is returned.
  std::wstring Write(const std::string& name, const std::string& text) const {
    std::ofstream(m_path / name, std::ios::binary) << text;
    return plat::FromNativePath((m_path / name).string());
  }
  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
  static inline int s_counter = 0;
};

TEST(CmdLineTable, HoldsTheOptionsInOrderAndFindsThemWithoutCase) {
  const auto& options = CZorCmdLineParser::Options();
  // The count and the first and last names pin the table, so adding or removing an option means
  // changing this test. ASSERT stops here because front and back need a filled table.
  ASSERT_EQ(106u, options.size());
  EXPECT_STREQ(L"layout", options.front().name);
  EXPECT_STREQ(L"invisible", options.back().name);
  std::set<std::wstring> lower;
  for (const auto& option : options) {
    std::wstring name = option.name;
    for (auto& c : name) c = plat::ToLower(c);
    // Names must differ even without case; otherwise a lookup could reach only one of two such
    // rows.
    EXPECT_TRUE(lower.insert(name).second) << option.name;
    EXPECT_NE(nullptr, option.handler);
    // Looks up the lowercased name with a value attached and expects the very same row, not merely
    // an equal one.
    EXPECT_EQ(&option, CZorCmdLineParser::FindOption(name + L"=x"));
  }
  EXPECT_EQ(nullptr, CZorCmdLineParser::FindOption(L""));
  // Nothing before the equals sign is no name, and "serverx" shows that the whole name must match,
  // not just its beginning.
  EXPECT_EQ(nullptr, CZorCmdLineParser::FindOption(L"=server"));
  EXPECT_EQ(nullptr, CZorCmdLineParser::FindOption(L"serverx"));
  EXPECT_EQ(CZorCmdLineParser::FindOption(L"SERVER"), CZorCmdLineParser::FindOption(L"server"));
  // Two names for one option have separate rows but share the handler.
  EXPECT_EQ(CZorCmdLineParser::FindOption(L"p")->handler,
            CZorCmdLineParser::FindOption(L"parameters")->handler);
  EXPECT_EQ(CZorCmdLineParser::FindOption(L"pipe")->handler,
            CZorCmdLineParser::FindOption(L"tsliis")->handler);
  // Splits at the first equals sign and trims only the ends, so the inner " = " stays.
  EXPECT_EQ(L"a = b", CZorCmdLineParser::GetOptionValue(L"x=  a = b \t"));
  EXPECT_EQ(L"", CZorCmdLineParser::GetOptionValue(L"x"));
}

TEST(CmdLineTable, UsageListsEveryRowAndQuotedHelpTexts) {
  const std::wstring usage = CZorCmdLineParser::UsageText();
  EXPECT_EQ(0u, usage.find(L"\tZOR command line options:\n\n/layout"));
  EXPECT_NE(std::wstring::npos, usage.find(L"\n/site=<web_site> - load data from specified web site (zor)\n"));
  EXPECT_NE(std::wstring::npos, usage.find(L"\n/stageBlocking startup stage control\n"));
  EXPECT_NE(std::wstring::npos, usage.find(L"\n/? - help on command line\n"));
  EXPECT_TRUE(usage.ends_with(L"(may be specified by /layout option as well)\n\n\n\tAll parameters are optional"));
  // Asking for help shows the usage once and does not end the parsing, so the "12" after it still
  // becomes a study.
  auto parsed = Parse({L"/?", L"12"});
  ASSERT_EQ(1u, parsed->services.calls.size());
  EXPECT_EQ(L"usage:" + usage, parsed->services.calls[0]);
  EXPECT_EQ(1u, parsed->settings.fields.m_studyArgs.size());  // parsing goes on
}

TEST(CmdLineValues, IntegerAndTrueText) {
  // The helpers differ on mixed text. "1x" is no integer text, yet its value is 1 and it counts as
  // true; " 7" gives 7 but counts as false. "-3" is a proper integer and still not true.
  struct Case { const wchar_t* text; bool integer; int value; bool truth; };
  const Case cases[] = {
      {L"12", true, 12, true},   {L"-3", true, -3, false},  {L"-", false, 0, false},
      {L"", false, 0, false},    {L"1x", false, 1, true},   {L" 7", false, 7, false},
      {L"0", true, 0, false},    {L"yes", false, 0, true},  {L"T", false, 0, true},
      {L"true", false, 0, true}, {L"no", false, 0, false},  {L"00", true, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.integer, IsIntegerText(c.text)) << c.text;
    EXPECT_EQ(c.value, IntegerValue(c.text)) << c.text;
    EXPECT_EQ(c.truth, IsTrueText(c.text)) << c.text;
  }
}

TEST(CmdLineServer, ServerSiteAndTransportKinds) {
  struct Case {
    std::vector<std::wstring> args;
    int kind;
    const wchar_t* server;
    bool cut;
  };
  // The "/web" ending is cut after either slash, but only in lower case and only when a host
  // stands before it. The rows with /tsl show that order matters: /site after /tsl sets kind 2,
  // the reverse order leaves 7, while /server after /tsl keeps 7. Without any of these options the
  // kind stays 0.
  const Case cases[] = {
      {{L"/server=host/web"}, 2, L"host", true},
      {{L"/server=host\\web"}, 2, L"host", true},
      {{L"/server=/web"}, 2, L"/web", false},
      {{L"/server=host/WEB"}, 2, L"host/WEB", false},
      {{L"/tsl", L"/server=h"}, 7, L"h", false},
      {{L"/tsl", L"/site=s"}, 2, L"", false},
      {{L"/site=s", L"/tsl"}, 7, L"", false},
      {{L"12345"}, 0, L"", false},
  };
  for (const Case& c : cases) {
    auto parsed = Parse(c.args);
    const SLoadCtrlRecord& ctrl = parsed->settings.loadCtrl;
    EXPECT_EQ(c.kind, ctrl.m_nKind) << c.args[0];
    EXPECT_EQ(c.server, ctrl.m_sServer) << c.args[0];
    EXPECT_EQ(c.cut, ctrl.m_bWebSuffixCut) << c.args[0];
  }
}

TEST(CmdLineServer, ServletsVersionAndNumbers) {
  // One parse with many options, chosen so that each sets a field of its own; odd values such as
  // an empty /maxspeed stand among the regular ones.
  auto parsed = Parse({L"/getimg=getimage;jsid=1", L"/getres=res", L"/version=0x10.2",
                       L"/framesize=100", L"/maxspeed=", L"/security=2", L"/quality=7",
                       L"/compression=9", L"/tslmode=LANX", L"/requestbase=;rb"});
  const SLoadCtrlRecord& c = parsed->settings.loadCtrl;
  EXPECT_EQ(L"getimage;jsid=1", c.m_sImageServlet);
  // The part from the semicolon on in /getimg is carried over to the test and pipe servlets, which
  // were not given themselves. The resource servlet has its own option here and keeps that value
  // without the suffix.
  EXPECT_EQ(L"gettest;jsid=1", c.m_sTestServlet);
  EXPECT_EQ(L"getpipe;jsid=1", c.m_sGetPipeServlet);
  EXPECT_EQ(L"putpipe;jsid=1", c.m_sPutPipeServlet);
  EXPECT_EQ(L"res", c.m_sResourceServlet);
  // The major number is read with the C prefixes: 0x10 is 16, and 010 in the cases below is 8.
  EXPECT_EQ(16, c.m_nVersionMajor);
  EXPECT_EQ(2, c.m_nVersionMinor);
  EXPECT_EQ(100, c.m_nFrameSize);
  // An empty /maxspeed gives -1, not 0.
  EXPECT_EQ(-1, c.m_nMaxSpeed);
  EXPECT_EQ(2, parsed->settings.webSecurity);
  // 7 is outside the accepted values 0 to 2 and ends as 0. The accepted ones are mapped by the
  // loop at the end of this test: 0 to 1, 1 to 3 and 2 to 4.
  EXPECT_EQ(0, parsed->settings.app.s_nRequestedQuality);
  EXPECT_EQ(L"LAN", parsed->settings.neighbours.streamingGraphMode);
  EXPECT_EQ(L";rb", c.m_sRequestBase);

  struct VersionCase { const wchar_t* arg; int major, minor; };
  // A major number of 0 becomes 2, as "0.7" shows, while its minor number 7 is kept. A missing or
  // empty minor part is 0.
  for (const VersionCase& v : {VersionCase{L"/version=3", 3, 0}, VersionCase{L"/version=0.7", 2, 7},
                               VersionCase{L"/version=4.", 4, 0}, VersionCase{L"/version=010.1", 8, 1}}) {
    auto p = Parse({v.arg});
    EXPECT_EQ(v.major, p->settings.loadCtrl.m_nVersionMajor) << v.arg;
    EXPECT_EQ(v.minor, p->settings.loadCtrl.m_nVersionMinor) << v.arg;
    // The server location of the requests carries it (it chooses how resources are asked for).
    const SServerZavazuInfo location = DefaultServerLocation(p->settings.loadCtrl, 0);
    EXPECT_EQ(v.major, location.majorVersion) << v.arg;
    EXPECT_EQ(v.minor, location.minorVersion) << v.arg;
  }
  for (auto [arg, quality] : {std::pair{L"/quality=0", 1}, {L"/quality=1", 3}, {L"/quality=2", 4}})
    EXPECT_EQ(quality, Parse({arg})->settings.app.s_nRequestedQuality) << arg;
}

TEST(CmdLineServer, StreamingThroughTheWebServer) {
  // The two variables hold different hosts, so the resulting name shows which one was read.
  // ZOR_NO_IIS is removed first, as a value left in the environment would turn the first case into
  // the direct one.
  plat::SetEnv(L"ZOR_TESSAL_SERVER_IIS", L"iis-host");
  plat::SetEnv(L"ZOR_TESSAL_SERVER", L"direct-host");
  plat::UnsetEnv(L"ZOR_NO_IIS");
  auto iis = Parse({L"/tsliis"});
  EXPECT_EQ(8, iis->settings.loadCtrl.m_nKind);
  EXPECT_TRUE(iis->settings.neighbours.streamingThroughWebServer);
  EXPECT_EQ(L"iis-host", iis->settings.neighbours.streamingServer);
  // Streaming through the web server also starts the cache factory thread, and nothing else is
  // called.
  EXPECT_EQ(std::vector<std::wstring>{L"cva"}, iis->services.calls);
  plat::SetEnv(L"ZOR_NO_IIS", L"1");
  // /pipe shares its handler with /tsliis, so the changed result comes from ZOR_NO_IIS alone.
  auto direct = Parse({L"/pipe"});
  EXPECT_FALSE(direct->settings.neighbours.streamingThroughWebServer);
  EXPECT_EQ(L"direct-host", direct->settings.neighbours.streamingServer);
  // A host given with the option itself goes before both variables.
  EXPECT_EQ(L"given", Parse({L"/pipe=given"})->settings.neighbours.streamingServer);
  auto tsl = Parse({L"/tsl=tsl-host"});
  EXPECT_EQ(7, tsl->settings.loadCtrl.m_nKind);
  EXPECT_EQ(L"tsl-host", tsl->settings.neighbours.streamingServer);
  // The checks above are EXPECTs, which do not leave the test, so this clean-up is reached even
  // after one fails and later tests do not see the variables.
  plat::UnsetEnv(L"ZOR_NO_IIS");
  plat::UnsetEnv(L"ZOR_TESSAL_SERVER_IIS");
  plat::UnsetEnv(L"ZOR_TESSAL_SERVER");
}

TEST(CmdLineStudies, StudyArgumentsLayoutsAndDuplicates) {
  struct Case {
    std::vector<std::wstring> args;
    std::vector<std::wstring> studies;
    const wchar_t* layout;
  };
  // A plain argument already in the list is dropped, but /current_std adds its value unchecked, so
  // the order decides between one entry and two. The comparison respects case: "A1" and "a1" both
  // stay. An unknown flag on the command line loses its slash and becomes a study. A name ending
  // in .lay in any case is the layout file, and it replaces an earlier /layout.
  const Case cases[] = {
      {{L"12345", L"12345"}, {L"12345"}, L""},
      {{L"/current_std=12345", L"12345"}, {L"12345"}, L""},
      {{L"12345", L"/current_std=12345"}, {L"12345", L"12345"}, L""},
      {{L"/unknownflag"}, {L"unknownflag"}, L""},
      {{L"abc.LAY"}, {}, L"abc.LAY"},
      {{L"/layout=x", L"y.lay"}, {}, L"y.lay"},
      {{L"A1", L"a1"}, {L"A1", L"a1"}, L""},
  };
  for (const Case& c : cases) {
    auto parsed = Parse(c.args);
    EXPECT_EQ(c.studies, parsed->settings.fields.m_studyArgs) << c.args[0];
    EXPECT_EQ(c.layout, parsed->settings.fields.m_sLayoutFile) << c.args[0];
  }
}

TEST(CmdLineStudies, EncodedArgumentsAreDecodedOnlyAfterTheSwitch) {
  // "~58" is ':', "%u0041" is 'A'.
  auto parsed = Parse({L"ab~58c", L"/encode", L"ab~58c", L"/login=u~58p", L"/patient_name=%u0041",
                       L"/study_uid=1~58", L"/current_std=x~58"});
  // The first "ab~58c" stands before /encode and stays as it is; the second is decoded. The
  // current study is decoded as well and joins the study list.
  EXPECT_EQ((std::vector<std::wstring>{L"ab~58c", L"ab:c", L"x:"}), parsed->settings.fields.m_studyArgs);
  EXPECT_EQ(L"u:p", parsed->settings.loadCtrl.m_sLogin);
  EXPECT_EQ(L"A", parsed->settings.app.s_sPatientName);
  // This option keeps its raw text even after the switch.
  EXPECT_EQ(L"1~58", parsed->settings.app.s_sStudyUid);
  EXPECT_EQ(L"x:", parsed->settings.loadCtrl.m_sCurrentStudy);
  EXPECT_TRUE(parsed->settings.app.s_bHasCurrentStudy);
}

TEST(CmdLineStudies, LoginValueNeverTraced) {
  TraceCapture trace;
  // Each value but the last carries a secret, in a different place: the whole login, a session in
  // the request base, and a session and an identifier inside a servlet name.
  auto parsed = Parse({L"/login=demo:s3cret", L"/requestbase=;jsessionid=ABC",
                       L"/getimg=getimage;jsessionid=TOKEN9?exid=EX1", L"/site=zor"});
  EXPECT_EQ(L"demo:s3cret", parsed->settings.loadCtrl.m_sLogin);
  const std::wstring all = trace.All();
  // /login is traced by name alone, while the harmless /site keeps its value. Finding both lines
  // also proves that the capture works; without that, the missing secrets below would prove
  // nothing.
  EXPECT_NE(std::wstring::npos, all.find(L"CZorCmdLineParser::ParseParam(login)\n"));
  EXPECT_NE(std::wstring::npos, all.find(L"CZorCmdLineParser::ParseParam(site=zor)\n"));
  for (const wchar_t* secret : {L"s3cret", L"ABC", L"TOKEN9", L"EX1"})
    EXPECT_EQ(std::wstring::npos, all.find(secret)) << secret;
}

TEST(CmdLineSettings, OptionsAndTheirSettings) {
  // Each case: arguments and a check of the resulting settings.
  struct Case {
    std::vector<std::wstring> args;
    // Returns true when the settings are as expected. The cases use generic lambdas, so they can
    // reach every part of the settings without naming its type.
    std::function<bool(const SCommandLineSettings&)> check;
  };
  // Where an option appears twice, the second value is usually a bad one and shows whether the
  // first survives. /chkarch=1 then x stays 1 and /PatientsFolder=force then an unknown word stays
  // 3, but /keepcheckoutrate=3 then -4 falls to 0. That rate is given in seconds and stored in
  // milliseconds with 10 as the limit: 3 gives 3000 and 25 gives 10000. With /singleseries and
  // /cardio_mode the later one wins.
  const Case cases[] = {
      {{L"/keepcheckoutrate=25"}, [](auto& s) { return s.fields.m_nKeepCheckoutInterval == 10000; }},
      {{L"/keepcheckoutrate=3"}, [](auto& s) { return s.fields.m_nKeepCheckoutInterval == 3000; }},
      {{L"/keepcheckoutrate="}, [](auto& s) { return s.fields.m_nKeepCheckoutInterval == 0; }},
      {{L"/keepcheckoutrate=3", L"/keepcheckoutrate=-4"},
       [](auto& s) { return s.fields.m_nKeepCheckoutInterval == 0; }},
      {{L"/chkarch=2"}, [](auto& s) { return s.app.s_nCheckArchive == -1; }},
      {{L"/chkarch=1", L"/chkarch=x"}, [](auto& s) { return s.app.s_nCheckArchive == 1; }},
      {{L"/chkarch"}, [](auto& s) { return s.app.s_nCheckArchive == -1; }},
      {{L"/PatientsFolder=SEPARATE"}, [](auto& s) { return s.app.s_nPatientsFolder == 2; }},
      {{L"/PatientsFolder=force", L"/PatientsFolder=sometimes"},
       [](auto& s) { return s.app.s_nPatientsFolder == 3; }},
      {{L"/DateFormat=DMY", L"/DateFormat=dd"}, [](auto& s) { return s.app.s_sDateFormat == L"DMY"; }},
      {{L"/Plg=Tasklane:5000"},
       [](auto& s) {
         // The value splits at the colon into an owner, stored with a leading "@", and a port, and
         // it also sets a stage control. With no owner, as in the next case, the port is ignored
         // too.
         return s.app.s_sPluginOwner == L"@Tasklane" && s.app.s_nPluginLinkPort == 5000 &&
                s.app.s_sStageControl == L"LOAD_ALL:1";
       }},
      {{L"/Plg=:5000"}, [](auto& s) { return s.app.s_sPluginOwner.empty() && s.app.s_nPluginLinkPort == 0; }},
      {{L"/TagList=a:b,c,:d,e:f"},
       [](auto& s) {
         // Only entries with text on both sides of a colon are taken, so "c" and ":d" are skipped
         // without ending the list.
         return s.app.s_tagList == std::vector<std::pair<std::wstring, std::wstring>>{{L"a", L"b"}, {L"e", L"f"}};
       }},
      {{L"/nio"}, [](auto& s) { return s.neighbours.savePresentationStates && s.neighbours.saveKeyImageNotes; }},
      {{L"/nio=yes"}, [](auto& s) { return s.neighbours.savePresentationStates; }},
      {{L"/nio=0"}, [](auto& s) { return !s.neighbours.savePresentationStates && !s.neighbours.saveKeyImageNotes; }},
      {{L"/nio=no"}, [](auto& s) { return !s.neighbours.saveKeyImageNotes; }},
      {{L"/singleseries", L"/cardio_mode"},
       [](auto& s) { return !s.app.s_bSingleSeries && s.app.s_bCardioViewerMode; }},
      {{L"/cardio_mode", L"/singleseries"},
       [](auto& s) { return s.app.s_bSingleSeries && !s.app.s_bCardioModeActive; }},
      {{L"/vovidu=77"},
       [](auto& s) {
         // The value is the thread id of the parent. The option also supplies a cache folder, of
         // which only the ending is compared; the next case shows that a /cacheroot given before
         // it is kept.
         return s.app.s_bStartMinimized && s.fields.m_nParentThreadId == 77 && s.loadCtrl.m_bVoVidu &&
                s.loadCtrl.m_sCacheRoot.ends_with(L"/PlurantWebCache/");
       }},
      {{L"/cacheroot=/c", L"/vovidu=1"}, [](auto& s) { return s.loadCtrl.m_sCacheRoot == L"/c"; }},
      {{L"/viewer_api=123", L"/proc_id=456"},
       [](auto& s) {
         // /viewer_api fills the same thread id as /vovidu, while the process id comes from its
         // own option.
         return s.fields.m_nParentThreadId == 123 && s.fields.m_nParentProcessId == 456 &&
                s.app.s_bStartMinimized;
       }},
      {{L"/auto_fetch=3"}, [](auto& s) { return s.app.s_bAutoFetch && s.app.s_bOpenStudyOnStart && s.app.s_nAutoFetchRingSize == 3; }},
      {{L"/auto_fetch=x"}, [](auto& s) { return s.app.s_bAutoFetch && s.app.s_nAutoFetchRingSize == 0; }},
      {{L"/auto_fetch", L"/prev_pid=x"},
       [](auto& s) {
         // "x" is no number and gives 0, yet the option's other effects still apply: it turns off
         // the opening of a study, which is on after /auto_fetch=3 in the case above.
         return s.fields.m_nPrevPid == 0 && s.app.s_bNoControllerOnStart && !s.app.s_bOpenStudyOnStart &&
                s.app.s_bUnfocused;
       }},
      {{L"/prev_pid=42"}, [](auto& s) { return s.fields.m_nPrevPid == 42; }},
      {{L"/dont_open_study"}, [](auto& s) { return !s.app.s_bOpenStudyOnStart && s.app.s_bUnfocused; }},
      {{L"/af_priors=2"}, [](auto& s) { return s.app.s_nAutoFetchPriors == 2 && s.app.s_bAutoFetch; }},
      {{L"/af_multi=false"}, [](auto& s) { return !s.app.s_bAutoFetchMulti; }},
      {{L"/dictate=START"}, [](auto& s) { return s.fields.m_nDictateCommand == 1; }},
      {{L"/dictate=stop", L"/dictate=pause"}, [](auto& s) { return s.fields.m_nDictateCommand == 0; }},
      {{L"/vexette=stop", L"/vexette=x"}, [](auto& s) { return s.neighbours.workstationCommand == 2; }},
      {{L"/vqsecurity=1"}, [](auto& s) { return s.neighbours.workstationLinkSecure; }},
      {{L"/mode=Command"}, [](auto& s) { return s.fields.m_nAppMode == 1; }},
      {{L"/mode=other"}, [](auto& s) { return s.fields.m_nAppMode == 0; }},
      {{L"/lights=on"}, [](auto& s) { return s.app.s_bLightsOn; }},
      {{L"/lights=on", L"/lights=dim"}, [](auto& s) { return s.app.s_bLightsOn; }},
      {{L"/lights=on", L"/lights=OFF"}, [](auto& s) { return !s.app.s_bLightsOn; }},
      {{L"/Zephon=yes"}, [](auto& s) { return s.app.s_bZephonOwner; }},
      {{L"/Zephon=yes", L"/Zephon="}, [](auto& s) { return s.app.s_bZephonOwner; }},
      {{L"/ShowNCDError"}, [](auto& s) { return s.app.s_bShowNoImagesError; }},
      {{L"/ShowNCDError=no"}, [](auto& s) { return !s.app.s_bShowNoImagesError; }},
      {{L"/no_ris_prev", L"/open_ris_module=4"},
       [](auto& s) { return !s.neighbours.risPreviousStudyAvailable && s.neighbours.risModuleToOpen == 4; }},
      {{L"/fetch", L"/cdp", L"/color_series"},
       [](auto& s) { return !s.loadCtrl.m_bDisplay && s.loadCtrl.m_bLaunchCdp && s.neighbours.colorMonitors; }},
      {{L"/dicom_import", L"/dicom_import_server=h", L"/dicom_import_port=104", L"/calling_AE=A", L"/called_AE=B"},
       [](auto& s) {
         // The port is kept as text here, unlike the plug-in port, which is a number.
         return s.fields.m_bDicomImport && s.fields.m_sDicomImportServer == L"h" &&
                s.fields.m_sDicomImportPort == L"104" && s.fields.m_sCallingAE == L"A" &&
                s.fields.m_sCalledAE == L"B";
       }},
      {{L"/ref", L"/noedit", L"/scan", L"/batch", L"/cd_import", L"/pseudo_study", L"/blank", L"/nowait",
        L"/studyx", L"/load_dialog", L"/debugger", L"/compareMode", L"/split_cardio_mode"},
       [](auto& s) {
         // Thirteen switches given together must each set their own flag, which also shows that
         // none of them clears another's.
         const auto& a = s.app;
         return a.s_bReferringMode && a.s_bNoEdit && a.s_bScanMode && a.s_bBatchMode && a.s_bCdImportMode &&
                a.s_bPseudoStudy && a.s_bBlankViewer && a.s_bNoWaitDialog && a.s_bStudyX &&
                a.s_bLoadDialog && a.s_bBreakIntoDebugger && a.s_bCompareMode && a.s_bSplitCardioMode;
       }},
      {{L"/zavazuion", L"/multiple_zavazuion", L"/study_instance_uid", L"/multiple_study_instance_uid"},
       [](auto& s) {
         return s.app.s_bZavazuionArgs && s.app.s_bMultipleZavazuionArgs && s.app.s_bUidArgs &&
                s.app.s_bMultipleUidArgs;
       }},
      {{L"/stage=GET_STUDY_FILE:1"}, [](auto& s) { return s.app.s_sStageControl == L"GET_STUDY_FILE:1"; }},
      {{L"/ownerid=o", L"/Brx=b", L"/Sorrel=s", L"/activated_by=x", L"/viewer_plugin_port=9"},
       [](auto& s) {
         // /viewer_plugin_port writes the same field as the port in /Plg.
         return s.app.s_sOwnerId == L"o" && s.app.s_sBrxOwnerId == L"b" && s.app.s_sSorrelOwnerId == L"s" &&
                s.app.s_sActivatedBy == L"x" && s.app.s_nPluginLinkPort == 9;
       }},
      {{L"/ExcludeMonitor=2", L"/dictation_app_url=u", L"/patient_mrn=m", L"/Embedding", L"/viewer_version=3",
        L"/load_gsps", L"/fail_getpipe=1"},
       [](auto& s) {
         // The empty study list matters most: /Embedding, /load_gsps and the others without a
         // check of their own must be known options, because an unknown flag would have become a
         // study.
         return s.fields.m_sExcludeMonitor == L"2" && s.fields.m_sDictationAppUrl == L"u" &&
                s.app.s_sPatientMrn == L"m" && s.fields.m_studyArgs.empty();
       }},
  };
  for (const Case& c : cases) {
    auto parsed = Parse(c.args);
    // The message names only the first argument and marks longer lists with dots, so look for the
    // case by its first option.
    EXPECT_TRUE(c.check(parsed->settings)) << c.args[0] << (c.args.size() > 1 ? L" ..." : L"");
  }
}

TEST(CmdLineSettings, ActionsOfTheHandlers) {
  // Options with and without a visible effect are mixed, some twice with different values, to show
  // which of them reach the services.
  auto parsed = Parse({L"/language=1033", L"/language=1036", L"/processors=2", L"/processors=0",
                       L"/invisible", L"/tvi=Tarnwick-1", L"/tvi", L"/unfocused", L"/unfocused_on_top",
                       L"/request_priors", L"/on_right", L"/study_click_time=99"});
  // The list is compared as a whole, so silence is tested too: language 1033, a processor count of
  // 0 and the click time, with performance logging off, leave no entry. The processor count is
  // limited to what the machine has, so with a single processor the expected entry is 1 instead of
  // 2.
  const std::vector<std::wstring> expected = {
      L"language:1036",
      L"processors:" + std::to_wstring(std::min<unsigned>(2, plat::ProcessorCount())),
      L"invisible",
      L"scheme:desktop",
      L"scheme:standard",
      L"debug:the flag On Get Focus is on\n",
      L"debug:unfocused with Z oder set to secont topmost\n",
      L"debug:the flag Request Priors is on\n",
      L"debug:the On Right Key is on\n"};
  EXPECT_EQ(expected, parsed->services.calls);
  EXPECT_TRUE(parsed->settings.app.s_bNoWaitDialog);
  // The second /tvi has no value, and the instance is empty after it; the same pair gives the two
  // colour scheme calls above.
  EXPECT_TRUE(parsed->settings.app.s_sTorvalonInstance.empty());
  // With logging on the click time is passed on, but an empty one is still left out.
  auto logging = Parse({L"/study_click_time=99", L"/study_click_time="},
                       [](Parsed& p) { p.services.perfLogging = true; });
  EXPECT_EQ(std::vector<std::wstring>{L"click:99"}, logging->services.calls);
}

TEST(CmdLineSettings, LoadQuitOptionsSuppressErrorBoxes) {
  // The counter belongs to the process and may not be 0 here, so only the difference is checked.
  const int before = g_nSuppressErrorBoxes.load();
  auto parsed = Parse({L"/load_quit", L"/vq_load_quit", L"/learn", L"/load_studyfile_quit"});
  // Each of the four options adds one.
  EXPECT_EQ(before + 4, g_nSuppressErrorBoxes.load());
  // Takes the four back, so later tests find the counter as it was.
  g_nSuppressErrorBoxes -= 4;
  const auto& a = parsed->settings.app;
  EXPECT_TRUE(a.s_bLoadQuit && a.s_bVqLoadQuit && a.s_bLearnOnLoad && a.s_bLoadStudyFileQuit);
}

TEST(CmdLineSettings, AssociatedServersGoToThePriorStudiesManager) {
  // Without a prior studies manager the list is ignored.
  auto none = Parse({L"/associated_servers=other:s1"});
  EXPECT_TRUE(none->services.priorServers.empty());
  // Only two entries survive. "MAIN:s2" names the main server in other case, "lone" has no session
  // part, two entries are empty or blank, and "~58x" has no server name before its colon.
  // "third~58s3" shows that the entries are decoded even without /encode.
  auto parsed = Parse({L"/server=main", L"/associated_servers=other:s1,MAIN:s2,,lone,  ,~58x,third~58s3"},
                      [](Parsed& p) { p.services.priorsManager = true; });
  ASSERT_EQ(2u, parsed->services.priorServers.size());
  EXPECT_EQ(L"other", parsed->services.priorServers[0].m_sServer);
  // The part after the colon becomes the request base with a semicolon before it, and the same
  // suffix is added to both servlet names.
  EXPECT_EQ(L";s1", parsed->services.priorServers[0].m_sRequestBase);
  EXPECT_EQ(L"getresource;s1", parsed->services.priorServers[0].m_sResourceServlet);
  EXPECT_EQ(L"getimage;s1", parsed->services.priorServers[0].m_sImageServlet);
  EXPECT_EQ(L"third", parsed->services.priorServers[1].m_sServer);
  EXPECT_EQ(L"main", parsed->settings.loadCtrl.m_sServer);
}

TEST(CmdLinePerf, ApiPerformanceData) {
  struct Case { const wchar_t* arg; std::size_t lines; };
  // Each block must end in ";,": without the semicolon or the comma it gives no lines, and an
  // empty first block ends the reading. In the first case, two codes with two numbers give four
  // lines and the second block gives one, together 5. "XXX" is unknown and skipped, "lo2" is
  // accepted in lower case, and an empty number, as in "CSC::4", writes no line.
  for (const Case& c : {Case{L"/QXAPIPerfLogs=LO1:10:20;OP1:30:40;,OP1:5;,", 5},
                        Case{L"/QXAPIPerfLogs=LO1:10:20;", 0}, Case{L"/QXAPIPerfLogs=LO1:10:20,", 0},
                        Case{L"/QXAPIPerfLogs=,LO1:1:2;,", 0}, Case{L"/QXAPIPerfLogs=XXX:1:2;lo2:3;,", 1},
                        Case{L"/QXAPIPerfLogs=CSC::4;,CSC:8;,", 2}}) {
    auto parsed = Parse({c.arg}, [](Parsed& p) { p.services.perfLogging = true; });
    EXPECT_EQ(c.lines, parsed->services.perfLines.size()) << c.arg;
  }
  auto parsed = Parse({L"/QXAPIPerfLogs=LO1:10:20;OP1:30:40;,OP1:5;,"},
                      [](Parsed& p) { p.services.perfLogging = true; });
  // The same code means different things by position: OP1 in the first block gives the time stamp
  // and duration of the call, in the second block the time of its callback.
  const std::vector<std::pair<std::wstring, std::wstring>> expected = {
      {L"QXAPI_Login():Username/Password Timestamp relative to current viewers StudyClickTime (ms):", L"10"},
      {L"QXAPI_Login():Username/Password Time taken to execute (ms):", L"20"},
      {L"QXAPI_OpensStudyContextEx(): Parameter List Timestamp relative to current viewers StudyClickTime (ms):", L"30"},
      {L"QXAPI_OpensStudyContextEx(): Parameter List Time taken to execute (ms):", L"40"},
      {L"QXAPI_OpensStudyContextEx(): CallBack Time taken to receive OnStarted (ms):", L"5"}};
  EXPECT_EQ(expected, parsed->services.perfLines);
  EXPECT_TRUE(Parse({L"/QXAPIPerfLogs=LO1:10:20;,"})->services.perfLines.empty());  // logging off
}

TEST(CmdLineFiles, ParametersFileLines) {
  TempDir dir;
  // The lines cover leading blanks before a comment and an option, both kinds of line end, and
  // empty and blank lines. The last line has no line end and must still be read.
  const std::wstring file = dir.Write("params.txt",
                                      "   ;comment\r\n"
                                      "  /site=s  \r\n"
                                      "\n"
                                      "/unknownflag\n"
                                      "\\unknownflag2\n"
                                      "   \t \n"
                                      "  study-1\n"
                                      "/login=demo:pw\n"
                                      "-server=x");
  TraceCapture trace;
  auto parsed = Parse({L"/p=" + file, L"after"});
  EXPECT_EQ(L"s", parsed->settings.loadCtrl.m_sSite);
  EXPECT_EQ(L"demo:pw", parsed->settings.loadCtrl.m_sLogin);
  // In a file a flag with a slash that is not known is dropped, whereas on the command line it
  // becomes a study. With a backslash it still becomes one, without the backslash. A leading "-"
  // starts no option, so that line is a study as a whole. Arguments after the file follow its
  // studies.
  EXPECT_EQ((std::vector<std::wstring>{L"unknownflag2", L"study-1", L"-server=x", L"after"}),
            parsed->settings.fields.m_studyArgs);
  EXPECT_NE(std::wstring::npos,
            trace.All().find(L"Discarding unrecognized flag-type study parameter \"unknownflag\"\n"));
  // A login read from a file is kept out of the trace just like one from the command line.
  EXPECT_EQ(std::wstring::npos, trace.All().find(L"demo:pw"));
  // A file that cannot be read is skipped silently; parsing goes on.
  auto missing = Parse({L"/parameters=" + file + L".none", L"next"});
  EXPECT_EQ(std::vector<std::wstring>{L"next"}, missing->settings.fields.m_studyArgs);
}

TEST(CmdLineFiles, ParametersFilesThatNameThemselvesStop) {
  TempDir dir;
  const std::wstring a = plat::FromNativePath((dir.path() / "a.txt").string());
  const std::wstring b = plat::FromNativePath((dir.path() / "b.txt").string());
  // The first file names the second and then itself, and the second names the first, so both a
  // direct and an indirect circle are tried.
  dir.Write("a.txt", "A\n/p=" + plat::WideToUtf8(b) + "\n/p=" + plat::WideToUtf8(a) + "\nA2\n");
  dir.Write("b.txt", "B\n/parameters=" + plat::WideToUtf8(a) + "\n");
  auto parsed = Parse({L"/p=" + a});
  // Each file is read once, and a refused one does not end the file that named it: A2 follows
  // after both refusals.
  EXPECT_EQ((std::vector<std::wstring>{L"A", L"B", L"A2"}), parsed->settings.fields.m_studyArgs);

  // A chain of distinct files stops at the depth limit.
  std::vector<std::wstring> files;
  // All paths are collected before any file is written, because each file names the next one.
  for (int i = 0; i < 12; ++i)
    files.push_back(plat::FromNativePath((dir.path() / ("n" + std::to_string(i))).string()));
  // Each file gives one study, so the number of studies equals the number of files read. Twelve
  // must stay above the depth limit; otherwise the chain would end by itself and this test would
  // need more files.
  for (int i = 0; i < 12; ++i)
    dir.Write("n" + std::to_string(i),
              "S" + std::to_string(i) + "\n" + (i + 1 < 12 ? "/p=" + plat::WideToUtf8(files[i + 1]) : ""));
  auto chain = Parse({L"/p=" + files[0]});
  EXPECT_EQ(static_cast<std::size_t>(CZorCmdLineParser::kMaxParametersFileDepth),
            chain->settings.fields.m_studyArgs.size());
}

TEST(CmdLineFiles, ShellCommandAfterParsing) {
  using Shell = SCommandLineSettings::EShellCommand;
  SCommandLineSettings settings;
  RecordingServices services;
  CZorCmdLineParser parser(settings, services);
  parser.ParseArguments({L"12"});
  // The null application means there are no ini extras to add; only the shell command is settled
  // here. A study alone does not ask for a file to be opened.
  parser.FinishParsing(nullptr);
  EXPECT_EQ(Shell::FileNothing, settings.shellCommand);
  // The same parser and settings go on, so the study is still listed; the layout file is what
  // changes the command.
  parser.ParseArguments({L"my.lay"});
  parser.FinishParsing(nullptr);
  EXPECT_EQ(Shell::FileOpen, settings.shellCommand);
}

}  // namespace

namespace {

// The extras of Viewer.ini (the folder above the program's) for the server of the command
// line, after the whole command line; a login in them is not traced.
TEST(CmdLineFiles, ViewerIniExtrasForTheServer) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "prefix" / "bin");
  // The "other" line must not apply; its /site=no would show in the result. The blanks around the
  // key and the equals sign are part of the test.
  std::ofstream(dir.path() / "prefix" / "Viewer.ini")
      << "[COMMAND_LINE]\n pacs.example = /site=fromini /login=ini:secret EXTRA\nother=/site=no\n";
  // A reference to the location shared by the process, so these folders stay set after the test; a
  // later test that depends on them must set its own.
  Config::SSettingsLocation& location = Config::SettingsLocation();
  location.settingsFolder = plat::FromNativePath((dir.path() / "user").string());
  location.programFilesFolder = plat::FromNativePath((dir.path() / "prefix").string());
  location.programFolder = plat::FromNativePath((dir.path() / "prefix" / "bin").string());
  Config::CApplication application;
  Config::LoadApplicationSettings(application);

  TraceCapture trace;
  SCommandLineSettings settings;
  RecordingServices services;
  CZorCmdLineParser parser(settings, services);
  // The server is written with blanks and in other case than the ini key and must still match it.
  parser.ParseArguments({L"/server= PACS.example ", L"/site=cmd", L"S1"});
  parser.FinishParsing(&application);
  // The extras are applied after the whole command line, so their site replaces "cmd", and their
  // study is added behind S1.
  EXPECT_EQ(L"fromini", settings.loadCtrl.m_sSite);
  EXPECT_EQ(L"ini:secret", settings.loadCtrl.m_sLogin);
  EXPECT_EQ((std::vector<std::wstring>{L"S1", L"EXTRA"}), settings.fields.m_studyArgs);
  // The trace says that extras were used but does not show the login in them.
  EXPECT_NE(std::wstring::npos, trace.All().find(L"Additional command-line from Viewer.ini"));
  EXPECT_EQ(std::wstring::npos, trace.All().find(L"secret"));
}

}  // namespace

namespace {

TEST(TransportSettings, ReadFromZor2Ini) {
  TempDir dir;
  Config::SSettingsLocation& location = Config::SettingsLocation();
  location.settingsFolder = plat::FromNativePath((dir.path() / "user").string());
  location.programFilesFolder = plat::FromNativePath((dir.path() / "prefix").string());
  location.programFolder = plat::FromNativePath((dir.path() / "prefix" / "bin").string());
  // The folder has to be made here, as an ofstream does not create missing folders. The ini file
  // itself is written only after the first load, so that load shows the defaults.
  std::filesystem::create_directories(dir.path() / "user" / "Unknown");
  Config::CApplication defaults;
  Config::LoadApplicationSettings(defaults);
  // Without a file both exceptions are off, the reply limit is 2 GiB and no extra certificate file
  // is named. The ull suffix is needed because 2 << 30 does not fit a 32-bit int.
  EXPECT_FALSE(defaults.m_transport.allowCertificateErrors);
  EXPECT_FALSE(defaults.m_transport.allowPasswordOverHttp);
  EXPECT_EQ(2ull << 30, defaults.m_transport.maxReplyBytes);
  EXPECT_TRUE(defaults.m_transport.caFile.empty());
  std::ofstream(dir.path() / "user" / "Unknown" / "Zor2.ini")
      << "[TRANSPORT]\nAllowCertificateErrors=1\nAllowPasswordOverHttp=1\nMaxReplyMegabytes=16\nCAFile=/etc/extra.pem\n";
  // A new object, so the values can only come from the file and not from the first load.
  Config::CApplication app;
  Config::LoadApplicationSettings(app);
  EXPECT_TRUE(app.m_transport.allowCertificateErrors);
  EXPECT_TRUE(app.m_transport.allowPasswordOverHttp);
  // The file gives megabytes and the setting holds bytes: 16 becomes 16777216.
  EXPECT_EQ(16ull << 20, app.m_transport.maxReplyBytes);
  EXPECT_EQ(L"/etc/extra.pem", app.m_transport.caFile);
}

}  // namespace
