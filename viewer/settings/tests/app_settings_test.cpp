/*
 * Tests loading and saving of the application settings against ini files that the tests write
 * through the fixture. One table of keys, defaults and getters drives both the default check and
 * the value check, so a key's section and default are stated once. Some settings land in the
 * CApplication object and others in variables of the Config namespace, which a new object does not
 * reset, so several tests first set those to a stale value. The save tests read the file back
 * through CIniFile, through a plain scan for section headers and through a fresh load.
 */
#include "viewer/settings/app_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "settings_fixture.h"
#include "viewer/foundation/control_file.h"
#include "viewer/foundation/imaging_helpers.h"

namespace {

using Getter = std::function<int(const Config::CApplication&)>;

// One row ties an ini key to its default and to the place where the loaded value ends up. The
// getter receives the application object but may ignore it, as the LOADER_TRACE rows do because
// their values live in the Config namespace.
struct KeyDefault {
  const wchar_t* section;
  const wchar_t* key;
  int value;  // bools as 0 or 1
  Getter get;
};

// KeyNamed searches this table by key alone, so a key added here must be unique across all
// sections, not just within its own.
const std::vector<KeyDefault>& Zor2Keys() {
  // The static table is built on the first call and lives until the program ends, which keeps the
  // references that KeyNamed returns valid.
  static const std::vector<KeyDefault> keys = {
      {L"LOADER_TRACE", L"TraceRequest", 0, [](auto&) { return int(Config::TraceRequest); }},
      {L"LOADER_TRACE", L"TraceRequestParams", 0,
       [](auto&) { return int(Config::TraceRequestParams); }},
      {L"PERFORMANCE", L"Logging", 0, [](auto& a) { return int(a.Logging); }},
      {L"PERFORMANCE", L"SysPerf", 0, [](auto& a) { return int(a.SysPerf); }},
      {L"PERFORMANCE", L"SampleInterval", 1000, [](auto& a) { return a.SampleInterval; }},
      {L"PERFORMANCE", L"CleanupDays", 30, [](auto& a) { return a.CleanupDays; }},
      {L"PERFORMANCE", L"DebugString", 0, [](auto& a) { return int(a.DebugString); }},
      {L"PERFORMANCE", L"BitmapProcess", 1, [](auto& a) { return int(a.BitmapProcess); }},
      {L"START_TO_PLAY_SETTINGS", L"EnableAdaptiveThreshold", 0,
       [](auto& a) { return int(a.EnableAdaptiveThreshold); }},
      {L"START_TO_PLAY_SETTINGS", L"NumberOfFramesToMeasure", 1,
       [](auto& a) { return a.NumberOfFramesToMeasure; }},
      {L"START_TO_PLAY_SETTINGS", L"ThresholdScale", 1, [](auto& a) { return a.ThresholdScale; }},
      {L"START_TO_PLAY_SETTINGS", L"ThresholdIntercept", 0,
       [](auto& a) { return a.ThresholdIntercept; }},
      {L"CINE_RATE_SAMPLING", L"WindowSize", 30, [](auto& a) { return a.WindowSize; }},
      {L"CINE_RATE_SAMPLING", L"LogOutputInterval", 1000,
       [](auto& a) { return a.LogOutputInterval; }},
  };
  return keys;
}

const KeyDefault& KeyNamed(const std::wstring& key) {
  for (const KeyDefault& k : Zor2Keys())
    if (k.key == key) return k;
  // A key missing from the table ends the calling test with an exception, so a misspelt case
  // cannot pass unnoticed.
  throw std::runtime_error("no such key");
}

// The section header lines of a file, in order.
std::vector<std::string> SectionHeaders(const std::string& text) {
  std::vector<std::string> headers;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // The last line may lack a newline. Then end becomes the text size, start becomes size + 1
    // below, and the loop stops.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // With CRLF line ends the split leaves a carriage return on the line. It is dropped so that a
    // header compares equal to plain "[NAME]" text.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Only a bracket in the first column counts, so an indented header would not be listed.
    if (!line.empty() && line[0] == '[') headers.push_back(line);
    start = end + 1;
  }
  return headers;
}

class AppSettingsTest : public SettingsFixture {
 protected:
  bool Load() { return Config::LoadApplicationSettings(app_); }
  // GoogleTest builds a new fixture object for each test, so this starts with its constructor
  // values every time.
  Config::CApplication app_;
};

TEST_F(AppSettingsTest, WithoutZor2IniEveryKeyHasItsDefaultAndOneWarningIsTraced) {
  // Both variables start away from their defaults, so the checks below pass only if the load
  // resets them even though there is no file.
  Config::TraceRequest = true;
  Config::ExternalViewerName = L"stale";
  EXPECT_TRUE(Load());
  EXPECT_EQ(1, CountTraces(L"** WARNING ** Failed to load control file \"" +
                           Config::ControlFilePath + L"\""));
  for (const KeyDefault& k : Zor2Keys()) EXPECT_EQ(k.value, k.get(app_)) << k.key;
  EXPECT_EQ(L"", Config::ExternalViewerName);
  EXPECT_EQ(L"", Config::ExternalViewerCommand);
  // Separators are unified on a copy, so the check is about the location and not about which slash
  // the setting uses.
  std::wstring path = Config::ControlFilePath;
  std::replace(path.begin(), path.end(), L'\\', L'/');
  EXPECT_EQ(W(Zor2Ini()), path);
  // The log name contains the process id, which gives viewers running at the same time different
  // names.
  EXPECT_EQ(L"Viewer_" + std::to_wstring(plat::ProcessId()), app_.m_strPerformanceLogName);
  EXPECT_EQ(W(root_ / "user") + L"\\ZazEv.ini", Config::ZazEvIniPath);
}

// Text that cannot be read gives the default: "maybe" gives 1 for BitmapProcess and "abc" gives
// 1000 for SampleInterval. Range corrections differ by key: NumberOfFramesToMeasure turns -5 into
// 1 but keeps 0, ThresholdScale turns 0 into 1, and WindowSize keeps -3.
TEST_F(AppSettingsTest, Zor2IniValuesAndTheirCorrections) {
  struct Case {
    const wchar_t* key;
    const char* text;
    int expected;
  } cases[] = {
      {L"TraceRequest", "yes", 1},           {L"TraceRequestParams", "TRUE", 1},
      {L"Logging", "Y", 1},                  {L"SysPerf", "+", 1},
      {L"DebugString", "1", 1},              {L"BitmapProcess", "no", 0},
      {L"BitmapProcess", "maybe", 1},        {L"EnableAdaptiveThreshold", "true", 1},
      {L"SampleInterval", "250", 250},       {L"SampleInterval", "abc", 1000},
      {L"CleanupDays", "7", 7},              {L"NumberOfFramesToMeasure", "-5", 1},
      {L"NumberOfFramesToMeasure", "0", 0},  {L"NumberOfFramesToMeasure", "12", 12},
      {L"ThresholdScale", "0", 1},           {L"ThresholdScale", "5", 5},
      {L"ThresholdIntercept", "-1", 0},      {L"ThresholdIntercept", "3", 3},
      {L"WindowSize", "-3", -3},             {L"LogOutputInterval", "-1", 1000},
      {L"LogOutputInterval", "0", 0},        {L"LogOutputInterval", "20", 20},
  };
  for (const Case& c : cases) {
    const KeyDefault& k = KeyNamed(c.key);
    // The file holds just the key of this row, under the section that the table names for it.
    WriteFile(Zor2Ini(), "[" + plat::WideToUtf8(k.section) + "]\n" + plat::WideToUtf8(c.key) +
                             "=" + c.text + "\n");
    // A new object for each row keeps a member loaded for an earlier row from satisfying a later
    // one.
    Config::CApplication app;
    Config::LoadApplicationSettings(app);
    EXPECT_EQ(c.expected, k.get(app)) << c.key << "=" << c.text;
  }
  // Corrections are silent: neither "maybe" nor "-5" leaves a warning, and the file exists in
  // every round, so the missing-file warning does not appear either.
  EXPECT_EQ(0, CountTraces(L"WARNING"));
}

// The command is stored as written, with its space and its %s placeholder still unexpanded.
TEST_F(AppSettingsTest, ExternalViewerKeys) {
  WriteFile(Zor2Ini(), "[EXTERNAL_VIEWER]\nNAME=Other\nCOMMAND=other.exe %s\n");
  Load();
  EXPECT_EQ(L"Other", Config::ExternalViewerName);
  EXPECT_EQ(L"other.exe %s", Config::ExternalViewerCommand);
}

// METHOD gives 1 for EXE, 2 for com, 3 for NotLogin, and 0 for other text or a missing key.
// REFORMAT accepts "1" and "2", while "01" gives 0, so it is not simply parsed as a number. ENABLE
// takes 7 as true, and 0 or x as false.
TEST_F(AppSettingsTest, MarlowKeys) {
  struct Case {
    const char* text;
    bool enabled;
    int method;
    int reformat;
    const wchar_t* param;
  } cases[] = {
      {"", false, 0, 0, L""},
      {"ENABLE=1\nMETHOD=EXE\nREFORMAT=1\nPARAM=p1\nDOMAIN=d1\n", true, 1, 1, L"p1"},
      {"ENABLE=7\nMETHOD=com\nREFORMAT=2\n", true, 2, 2, L""},
      {"ENABLE=0\nMETHOD=NotLogin\nREFORMAT=01\n", false, 3, 0, L""},
      {"ENABLE=x\nMETHOD=other\nREFORMAT=yes\n", false, 0, 0, L""},
  };
  for (const Case& c : cases) {
    WriteFile(IntegrationsIni(), std::string("[MARLOW]\n") + c.text);
    Config::MarlowParam.clear();
    Config::MarlowDomain.clear();
    // No row expects -1, so a row passes only if the load assigned a method. Clearing the strings
    // above keeps p1 and d1 of the second row out of the later rows.
    Config::MarlowOpenMethod = -1;
    Config::CApplication app;
    Config::LoadApplicationSettings(app);
    EXPECT_EQ(c.enabled, Config::MarlowEnabled) << c.text;
    EXPECT_EQ(c.method, Config::MarlowOpenMethod) << c.text;
    EXPECT_EQ(c.reformat, Config::MarlowReformat) << c.text;
    EXPECT_EQ(c.param, Config::MarlowParam) << c.text;
  }
  EXPECT_EQ(L"", Config::MarlowDomain);
}

TEST_F(AppSettingsTest, MissingIntegrationSectionsLeaveValuesAlone) {
  // Taken before the load, so the comparison below shows that a missing section leaves the path as
  // it was.
  const std::wstring builtInXml = Config::QuillseeXmlPath;
  EXPECT_NE(std::wstring::npos, builtInXml.find(L"\\Quillsee\\qsMonitor\\Integration"));
  Config::QuillseeServer = L"kept";
  // The object starts with true, and a KALUNA section without this key also yields true. False
  // therefore survives only if the missing section is skipped as a whole.
  app_.ISENABLED = false;
  app_.WINDOWWIDTH = L"kept";
  Load();
  EXPECT_EQ(L"kept", Config::QuillseeServer);
  EXPECT_EQ(builtInXml, Config::QuillseeXmlPath);
  EXPECT_FALSE(app_.ISENABLED);
  EXPECT_EQ(L"kept", app_.WINDOWWIDTH);
  EXPECT_EQ(L"c:\\temp\\SORREL", Config::SorrelPath);
  EXPECT_FALSE(Config::SorrelEnabled);
}

TEST_F(AppSettingsTest, IntegrationSections) {
  const std::wstring builtInXml = Config::QuillseeXmlPath;
  // The section is spelled "quillsee" here and "Quillsee" in the next test, and both are found, so
  // section names match without regard to case.
  WriteFile(IntegrationsIni(),
            "[quillsee]\nENABLE=yes\nXML_PATH=\nserver=qs1\nLOGIN=me\n"
            "[KALUNA]\nWINDOWHEIGHT=600\nWINDOWWIDTH=800\nWINDOWWIDTHPERCENT=50\n"
            "MAXHORZRESOLUTION=1920\nMAXVERTRESOLUTION=1080\nHEIGHTTOWIDTHRATIO=0.75\n"
            "VEXA_CLIENT_PATH=c:\\vexa\n"
            "[NATIVE_MAMMO]\nMammoMode=Native\n"
            "[SORREL]\nENABLE=1\nPATH=\n");
  // START_MODULE-like leftovers must go: when the section exists but has no key for this value,
  // the load empties it. When the whole section is missing, values stay, as the previous test
  // shows.
  Config::QuillseeStartModule = L"stale";
  Load();
  EXPECT_TRUE(Config::QuillseeEnabled);
  // XML_PATH is present but empty, which counts as not given, so the built-in path stays. The
  // empty PATH of SORREL is treated the same way.
  EXPECT_EQ(builtInXml, Config::QuillseeXmlPath);
  EXPECT_EQ(L"qs1", Config::QuillseeServer);
  EXPECT_EQ(L"me", Config::QuillseeLogin);
  EXPECT_EQ(L"", Config::QuillseeStartModule);
  EXPECT_EQ(L"", Config::QIVUE_SPACE);
  // No ISENABLED: enabled, and the window keys are read with their defaults.
  EXPECT_TRUE(app_.ISENABLED);
  // The window values stay text, so "0.75" and "1920" are kept exactly as the file has them.
  EXPECT_EQ(L"600", app_.WINDOWHEIGHT);
  EXPECT_EQ(L"800", app_.WINDOWWIDTH);
  EXPECT_EQ(L"50", app_.WINDOWWIDTHPERCENT);
  EXPECT_EQ(L"1920", app_.MAXHORZRESOLUTION);
  EXPECT_EQ(L"1080", app_.MAXVERTRESOLUTION);
  EXPECT_EQ(L"0.75", app_.HEIGHTTOWIDTHRATIO);
  EXPECT_EQ(L"c:\\vexa", app_.VEXA_CLIENT_PATH);
  // The object starts with VEXETTEDEBUG true and SCROLL_SYNC false. Both come out reversed, which
  // shows that the load wrote the defaults for the missing keys.
  EXPECT_FALSE(app_.VEXETTEDEBUG);
  EXPECT_TRUE(app_.SCROLL_SYNC);
  EXPECT_EQ(L"Native", app_.MammoMode);
  // The mode is stored twice, in the object and in the shared instance, and the two must agree
  // after a load.
  EXPECT_EQ(L"Native", MammoModeSetting::Instance().Get());
  EXPECT_TRUE(Config::SorrelEnabled);
  EXPECT_EQ(L"c:\\temp\\SORREL", Config::SorrelPath);
}

// ISENABLED=no ends the reading of this section only. WINDOWHEIGHT and SCROLL_SYNC are in the file
// but have no effect, while the paths of the other two sections are still taken.
TEST_F(AppSettingsTest, KalunaSwitchedOffSkipsItsKeys) {
  WriteFile(IntegrationsIni(),
            "[KALUNA]\nISENABLED=no\nWINDOWHEIGHT=600\nSCROLL_SYNC=yes\n"
            "[Quillsee]\nXML_PATH=d:\\qs\n[SORREL]\nPATH=d:\\sorrel\n");
  Load();
  EXPECT_FALSE(app_.ISENABLED);
  EXPECT_EQ(L"", app_.WINDOWHEIGHT);
  EXPECT_TRUE(app_.VEXETTEDEBUG);   // the object's initial value
  EXPECT_FALSE(app_.SCROLL_SYNC);
  EXPECT_EQ(L"d:\\qs", Config::QuillseeXmlPath);
  EXPECT_EQ(L"d:\\sorrel", Config::SorrelPath);
}

// Keeps the arguments of each call in order instead of acting on them, so a test can check how a
// command line was split.
class RecordingParser : public Config::ICommandLineParser {
 public:
  void ParseParam(const wchar_t* param, bool isSwitch, bool isLast) override {
    calls.push_back({param, isSwitch, isLast});
  }
  struct Call {
    std::wstring param;
    bool isSwitch;
    bool isLast;
  };
  std::vector<Call> calls;
};

TEST_F(AppSettingsTest, ViewerIniExtendsTheCommandLineOfItsServer) {
  WriteFile(ViewerIni(),
            "[COMMAND_LINE]\n  myserver  =  /site=abc /pipe  \nempty=\nother=/x\t/y\n");
  Load();
  // Three lines give two entries, because a key with an empty value is dropped. Keys are trimmed
  // and put in upper case; values are trimmed at the ends but keep the tab inside.
  ASSERT_EQ(2u, app_.m_viewerIniCommandLine.size());
  EXPECT_EQ(L"/site=abc /pipe", app_.m_viewerIniCommandLine.at(L"MYSERVER"));
  EXPECT_EQ(L"/x\t/y", app_.m_viewerIniCommandLine.at(L"OTHER"));

  RecordingParser parser;
  // The server name is trimmed and matched without regard to case, so " MyServer " finds MYSERVER.
  // Its value is split into two switches, passed without their slashes, and only the second is
  // marked as last.
  app_.AppendViewerIniCommandLine(parser, L" MyServer ");
  ASSERT_EQ(2u, parser.calls.size());
  EXPECT_EQ(L"site=abc", parser.calls[0].param);
  EXPECT_TRUE(parser.calls[0].isSwitch);
  EXPECT_FALSE(parser.calls[0].isLast);
  EXPECT_EQ(L"pipe", parser.calls[1].param);
  EXPECT_TRUE(parser.calls[1].isLast);
  EXPECT_EQ(1, CountTraces(L"Additional command-line from Viewer.ini: \"/site=abc /pipe\""));

  RecordingParser none;
  app_.AppendViewerIniCommandLine(none, L"unknown");
  app_.AppendViewerIniCommandLine(none, L"   ");
  EXPECT_TRUE(none.calls.empty());
}

TEST_F(AppSettingsTest, SaveCreatesTheVersionFolderWithExactlyThreeSections) {
  // Loading first fills in the defaults that are expected in the file, such as WindowSize 30. An
  // object that was never loaded would hold 0 there.
  Load();
  Config::TraceRequest = true;
  app_.NumberOfFramesToMeasure = 9;
  app_.LogOutputInterval = 500;
  ASSERT_FALSE(std::filesystem::exists(Zor2Ini()));
  EXPECT_TRUE(Config::Save(app_));
  EXPECT_EQ(1, CountTraces(L"Config::Save(): File does not yet exist: "));

  CIniFile saved(W(Zor2Ini()));
  ASSERT_TRUE(saved.LoadControlFile(W(Zor2Ini()), false, true));
  struct Section {
    const wchar_t* name;
    // Listed in alphabetical order, because the loop below compares keys by position.
    std::vector<std::pair<std::wstring, std::wstring>> keys;
  } expected[] = {
      {L"LOADER_TRACE", {{L"TraceRequest", L"1"}, {L"TraceRequestParams", L"0"}}},
      {L"START_TO_PLAY_SETTINGS",
       {{L"EnableAdaptiveThreshold", L"0"},
        {L"NumberOfFramesToMeasure", L"9"},
        {L"ThresholdIntercept", L"0"},
        {L"ThresholdScale", L"1"}}},
      {L"CINE_RATE_SAMPLING", {{L"LogOutputInterval", L"500"}, {L"WindowSize", L"30"}}},
  };
  EXPECT_EQ((std::vector<std::string>{"[LOADER_TRACE]", "[START_TO_PLAY_SETTINGS]",
                                      "[CINE_RATE_SAMPLING]"}),
            SectionHeaders(ReadFile(Zor2Ini())));
  for (const Section& s : expected) {
    CBasicControlSection* section = saved.FindSection(s.name);
    ASSERT_NE(nullptr, section) << s.name;
    std::vector<ControlNode> nodes;
    section->GetNodes(nodes);
    // This must stop the test on a mismatch, since the loop uses the index on both lists.
    ASSERT_EQ(s.keys.size(), nodes.size()) << s.name;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      EXPECT_EQ(s.keys[i].first, nodes[i].GetKey());
      EXPECT_EQ(s.keys[i].second, nodes[i].GetValue());
    }
  }

  // What was saved loads back.
  Config::CApplication again;
  // The variable is still true from above, so it is cleared to make the file the only source of
  // the value checked next.
  Config::TraceRequest = false;
  Config::LoadApplicationSettings(again);
  EXPECT_TRUE(Config::TraceRequest);
  EXPECT_EQ(9, again.NumberOfFramesToMeasure);
  EXPECT_EQ(500, again.LogOutputInterval);
}

// Saving merges into the existing file. PERFORMANCE is not a saved section but stays, and the
// unknown key Own stays inside a section that is rewritten. With the two sections that get added,
// the file ends up with four.
TEST_F(AppSettingsTest, SaveKeepsTheOtherSectionsOfTheFile) {
  WriteFile(Zor2Ini(), "[PERFORMANCE]\nLogging=1\n[LOADER_TRACE]\nTraceRequest=1\nOwn=x\n");
  Load();
  Config::TraceRequest = false;
  EXPECT_TRUE(Config::Save(app_));
  EXPECT_EQ(0, CountTraces(L"does not yet exist"));
  CIniFile saved(W(Zor2Ini()));
  ASSERT_TRUE(saved.LoadControlFile(W(Zor2Ini()), false, true));
  EXPECT_EQ(4u, SectionHeaders(ReadFile(Zor2Ini())).size());
  // The fallback here and on the next check is the opposite of the expected value, so a missing
  // key fails the test.
  EXPECT_TRUE(saved.GetBool(L"PERFORMANCE", L"Logging", false));
  EXPECT_FALSE(saved.GetBool(L"LOADER_TRACE", L"TraceRequest", true));
  std::wstring own;
  saved.GetString(L"Own", own, L"", false, L"LOADER_TRACE");
  EXPECT_EQ(L"x", own);
}

TEST_F(AppSettingsTest, SaveFailureIsTracedAndReported) {
  // A file where the version folder should be: neither the folder nor Zor2.ini can be made.
  WriteFile(root_ / "user" / "4.1.0.7", "not a folder");
  EXPECT_FALSE(Config::Save(app_));
  EXPECT_EQ(1, CountTraces(L"Config::Save(): Error saving file "));
}

TEST_F(AppSettingsTest, LoadQuitForParentNeedsBothFlags) {
  // Bit 0 drives LoadQuit and bit 1 the member flag, so 0 to 3 covers each combination and only 3
  // may give true.
  for (int bits = 0; bits < 4; ++bits) {
    Config::LoadQuit = bits & 1;
    app_.m_bStartMinimizedForParent = bits & 2;
    EXPECT_EQ(bits == 3, app_.IsLoadQuitForParent()) << bits;
  }
}

// These are the values before any load, and several differ from the ini defaults:
// NumberOfFramesToMeasure is -1 here but 1 after loading without a file.
TEST_F(AppSettingsTest, InitialValuesOfTheObject) {
  const Config::CApplication& a = app_;
  EXPECT_EQ(4, a.m_nInitialQuality);
  EXPECT_EQ(-1, a.m_nArchiveCheck);
  EXPECT_TRUE(a.m_bShowNoImagesPopUp);
  EXPECT_TRUE(a.m_bAutoFetchMultiSelection);
  EXPECT_EQ(-1, a.m_nAutoFetch);
  EXPECT_EQ(1, a.m_nPatientsFolderPolicy);
  EXPECT_TRUE(a.ISENABLED);
  EXPECT_TRUE(a.VEXETTEDEBUG);
  EXPECT_FALSE(a.SCROLL_SYNC);
  EXPECT_EQ(-1, a.NumberOfFramesToMeasure);
  EXPECT_EQ(-1, a.ThresholdScale);
  EXPECT_EQ(-1, a.ThresholdIntercept);
  EXPECT_EQ(0, a.WindowSize);
  EXPECT_EQ(0, a.LogOutputInterval);
  EXPECT_TRUE(a.IsUseDefaultDoneButton());
}

TEST_F(AppSettingsTest, SettingsFolderFallsBackToTheProgramFilesFolder) {
  // A plain file stands where a parent folder is needed, so the configured settings folder cannot
  // be created.
  WriteFile(root_ / "blocked", "a file");
  Config::SettingsLocation().settingsFolder = W(root_ / "blocked" / "zor");
  EXPECT_EQ(W(root_ / "prefix") + L"\\Plurant.3\\ZOR\\", Config::GetSettingsFolder());
  Config::SettingsLocation().versionText.clear();
  EXPECT_EQ(L"Unknown", Config::GetProgramVersionText());
}

}  // namespace
