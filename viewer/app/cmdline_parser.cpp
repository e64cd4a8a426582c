/*
 * Turns command-line arguments and the lines of parameters files into the fields of
 * SCommandLineSettings. ParseArguments cuts the leading - or / and passes each argument to
 * ParseParam, which finds the name in the option table and calls its handler with the text after
 * '='; other arguments become a layout file or a study argument. Handlers run in argument order on
 * shared settings, so a later option can overwrite an earlier one, and /encode works on the texts
 * that follow it. Effects outside the settings mostly go through the services object.
 * FinishParsing comes last and picks the shell command.
 */
#include "viewer/app/cmdline_parser.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <limits>
#include <map>
#include <system_error>

#include "platform/base/debug.h"
#include "platform/base/env.h"
#include "platform/base/files.h"
#include "platform/base/folders.h"
#include "platform/base/paths.h"
#include "platform/base/sysinfo.h"
#include "platform/base/text.h"
#include "viewer/core/debug_trace.h"
#include "viewer/core/escaped_argument.h"

namespace {

bool IsBlank(wchar_t c) {
  return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\v' || c == L'\f';
}

std::wstring Trim(const std::wstring& text) {
  // The text is narrowed from both ends: "  ab " gives first 2 and last 4, so two characters stay.
  // For blanks alone first meets last and the result is empty.
  std::size_t first = 0, last = text.size();
  while (first < last && IsBlank(text[first])) ++first;
  while (last > first && IsBlank(text[last - 1])) --last;
  return text.substr(first, last - first);
}

std::wstring ToLower(std::wstring text) {
  for (wchar_t& c : text) c = plat::ToLower(c);
  return text;
}

// Empty pieces are dropped, so "a,,b," gives "a" and "b", and an empty text gives no piece.
// Callers must therefore test for an empty result before they read piece 0.
std::vector<std::wstring> Split(const std::wstring& text, wchar_t separator) {
  std::vector<std::wstring> pieces;
  std::size_t start = 0;
  // After a trailing separator start equals the size; find and substr accept that, and the empty
  // rest is dropped.
  while (start <= text.size()) {
    const std::size_t end = text.find(separator, start);
    const std::wstring piece = text.substr(start, end == std::wstring::npos ? end : end - start);
    if (!piece.empty()) pieces.push_back(piece);
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  return pieces;
}

// Study-argument decoding; a text that does not decode stays as it is.
std::wstring Decode(const std::wstring& text) {
  try {
    // A std::wstring thrown here marks text that does not decode; other exceptions pass through.
    return UnescapeArgumentText(text);
  } catch (const std::wstring&) {
    DebugTrace(L"CZorCmdLineParser: argument does not decode, kept as written\n");
    return text;
  }
}

std::wstring DecodeIf(CZorCmdLineParser& parser, const std::wstring& text) {
  // The flag is read at the moment of the call: "/login=x /encode" keeps x as written, "/encode
  // /login=x" decodes it.
  return parser.Settings().loadCtrl.m_bEncodedArgs ? Decode(text) : text;
}

// Options whose values are credentials or carry one: traced by name only.
bool IsSecretOption(const std::wstring& name) {
  return plat::EqualNoCase(name, L"login") || plat::EqualNoCase(name, L"requestbase") ||
         plat::EqualNoCase(name, L"associated_servers");
}

// "exid=" and "jsessionid=" values are masked up to the next separator.
std::wstring MaskSessionKeys(std::wstring text) {
  for (const wchar_t* key : {L"exid=", L"jsessionid="}) {
    // The search runs on a lower-case copy while the original is edited. Lowering works character
    // by character, so positions are the same in both.
    std::wstring lower = ToLower(text);
    std::size_t pos = 0;
    while ((pos = lower.find(key, pos)) != std::wstring::npos) {
      const std::size_t begin = pos + std::wcslen(key);
      std::size_t end = begin;
      while (end < text.size() && text[end] != L'&' && text[end] != L';' && text[end] != L'?' &&
             !IsBlank(text[end]))
        ++end;
      text.replace(begin, end - begin, L"***");
      // For "jsessionid=AB12&n=1" the value AB12 becomes ***, giving "jsessionid=***&n=1". The
      // copy is made again because the length may have changed, and the search goes on behind the
      // three stars.
      lower = ToLower(text);
      pos = begin + 3;
    }
  }
  return text;
}

// The parameter as it may be traced.
std::wstring TraceText(const std::wstring& text, bool isSwitch) {
  if (!isSwitch) return text;
  // Without '=' find gives npos and the whole text is the name.
  const std::wstring name = text.substr(0, text.find(L'='));
  if (IsSecretOption(name)) return name;
  if (plat::EqualNoCase(name, L"getimg") || plat::EqualNoCase(name, L"getres"))
    return MaskSessionKeys(text);
  return text;
}

using Parser = CZorCmdLineParser;
using Value = const std::wstring&;

SAppStaticSettings& App(Parser& p) { return p.Settings().app; }
SAppFields& Fields(Parser& p) { return p.Settings().fields; }
SLoadCtrlRecord& Ctrl(Parser& p) { return p.Settings().loadCtrl; }
SNeighbourSettings& Others(Parser& p) { return p.Settings().neighbours; }

// Handler of options that are accepted without effect; being in the table keeps them from being
// taken for study arguments.
void Nothing(Parser&, Value) {}

// ---- server location and transport
void OnServer(Parser& p, Value v) {
  SLoadCtrlRecord& c = Ctrl(p);
  // Kinds 7 and 8 come from /tsl and /tsliis and must survive a later /server; every other kind
  // becomes 2.
  if (c.m_nKind != 7 && c.m_nKind != 8) c.m_nKind = 2;
  c.m_sServer = v;
  // "pacs/web" is stored as "pacs" with the flag set. The test for more than four characters
  // leaves a bare "/web" whole, which would otherwise give an empty server name. The comparison
  // respects case.
  if (v.size() > 4) {
    const std::wstring tail = v.substr(v.size() - 4);
    if (tail == L"/web" || tail == L"\\web") {
      c.m_sServer = v.substr(0, v.size() - 4);
      c.m_bWebSuffixCut = true;
    }
  }
}
void OnSite(Parser& p, Value v) {
  // Set without the test OnServer makes, so /site after /tsl changes kind 7 to 2.
  Ctrl(p).m_nKind = 2;
  Ctrl(p).m_sSite = v;
}
void OnSecurity(Parser& p, Value v) {
  if (!v.empty()) p.Settings().webSecurity = IntegerValue(v);
}
void OnVqSecurity(Parser& p, Value v) {
  if (!v.empty()) Others(p).workstationLinkSecure = IntegerValue(v) > 0;
}
void OnGetRes(Parser& p, Value v) { Ctrl(p).m_sResourceServlet = v; }
void OnGetImg(Parser& p, Value v) {
  SLoadCtrlRecord& c = Ctrl(p);
  c.m_sImageServlet = v;
  const std::size_t semicolon = v.find(L';');
  if (semicolon != std::wstring::npos) {
    // The suffix starts with the semicolon: "getimage;abc" adds ";abc" to the other three servlet
    // names, so all of them carry the same text.
    const std::wstring suffix = v.substr(semicolon);
    c.m_sTestServlet += suffix;
    c.m_sGetPipeServlet += suffix;
    c.m_sPutPipeServlet += suffix;
  }
}
void OnRequestBase(Parser& p, Value v) { Ctrl(p).m_sRequestBase = v; }
void OnTsl(Parser& p, Value v) {
  Ctrl(p).m_nKind = 7;
  Ctrl(p).m_nCompression = 0;
  Others(p).streamingThroughWebServer = false;
  if (!v.empty()) Others(p).streamingServer = v;
}
void OnTslIis(Parser& p, Value v) {
  std::wstring noIis;
  // Streaming goes through the web server unless ZOR_NO_IIS is set to a nonzero number; this also
  // chooses which variable gives the default server below.
  const bool throughWeb = !(plat::GetEnv(L"ZOR_NO_IIS", noIis) && IntegerValue(noIis) != 0);
  Others(p).streamingThroughWebServer = throughWeb;
  p.Services().StartCacheFactoryThread();
  Ctrl(p).m_nKind = 8;
  Ctrl(p).m_nCompression = 0;
  std::wstring server;
  plat::GetEnv(throughWeb ? L"ZOR_TESSAL_SERVER_IIS" : L"ZOR_TESSAL_SERVER", server);
  Others(p).streamingServer = server;
  // An option value wins over the one from the environment, which has already replaced whatever an
  // earlier option set.
  if (!v.empty()) Others(p).streamingServer = v;
}
// At most three characters are kept; substr takes shorter values as they are.
void OnTslMode(Parser& p, Value v) { Others(p).streamingGraphMode = v.substr(0, 3); }
void OnCompression(Parser& p, Value) { Ctrl(p).m_nCompression = 0; }
void OnQuality(Parser& p, Value v) {
  if (v.empty()) return;
  // Maps the option to the stored number: 0 to 1, 1 to 3, 2 to 4. Other numbers leave the quality
  // unchanged.
  switch (IntegerValue(v)) {
    case 0: App(p).s_nRequestedQuality = 1; break;
    case 1: App(p).s_nRequestedQuality = 3; break;
    case 2: App(p).s_nRequestedQuality = 4; break;
    default: break;
  }
}
void OnFrameSize(Parser& p, Value v) {
  if (!v.empty()) Ctrl(p).m_nFrameSize = IntegerValue(v);
}
void OnMaxSpeed(Parser& p, Value v) {
  if (!v.empty()) Ctrl(p).m_nMaxSpeed = IntegerValue(v);
}
void OnVersion(Parser& p, Value v) {
  constexpr unsigned long kLargest = std::numeric_limits<unsigned long>::max();
  wchar_t* end = nullptr;
  // Base 0 lets wcstoul take decimal, 0x and leading-zero octal numbers. For "2.5" it returns 2
  // and leaves end at ".5".
  const unsigned long major = std::wcstoul(v.c_str(), &end, 0);
  // Zero covers text without a number, and the largest value an overflow; both keep the stored
  // version. A valid major clears the minor, so "3" gives 3.0.
  if (major != 0 && major != kLargest) {
    Ctrl(p).m_nVersionMajor = static_cast<int>(major);
    Ctrl(p).m_nVersionMinor = 0;
  }
  // Two characters are needed, the separator and at least one more: ".5" gives minor 5, while the
  // "." left by "2." is skipped.
  if (end && std::wcslen(end) >= 2) {
    const unsigned long minor = std::wcstoul(end + 1, nullptr, 0);
    if (minor != 0 && minor != kLargest) Ctrl(p).m_nVersionMinor = static_cast<int>(minor);
  }
}
void OnVoVidu(Parser& p, Value v) {
  App(p).s_bStartMinimized = true;
  Fields(p).m_nParentThreadId = static_cast<unsigned long>(IntegerValue(v));
  Ctrl(p).m_bVoVidu = true;
  // The default cache folder is filled in when no root was given before; a /cacheroot that follows
  // replaces it.
  if (Ctrl(p).m_sCacheRoot.empty()) {
    std::wstring temp = plat::FromNativePath(plat::TempDir().string());
    if (!temp.empty() && temp.back() != L'/') temp += L'/';
    Ctrl(p).m_sCacheRoot = temp + L"PlurantWebCache/";
  }
}
void OnFetch(Parser& p, Value) { Ctrl(p).m_bDisplay = false; }
void OnCacheRoot(Parser& p, Value v) { Ctrl(p).m_sCacheRoot = v; }
void OnEncode(Parser& p, Value) { Ctrl(p).m_bEncodedArgs = true; }
void OnCdp(Parser& p, Value) { Ctrl(p).m_bLaunchCdp = true; }
void OnAssociatedServers(Parser& p, Value v) {
  if (!p.Services().HasPriorStudiesManager()) return;
  for (const std::wstring& raw : Split(v, L',')) {
    const std::wstring item = Trim(Decode(raw));
    if (item.empty()) continue;
    // The copy takes the settings parsed so far, so options meant for the prior servers too must
    // come before this one.
    SLoadCtrlRecord copy = Ctrl(p);
    const std::vector<std::wstring> pieces = Split(item, L':');
    if (pieces.empty() || plat::EqualNoCase(pieces[0], copy.m_sServer)) continue;
    copy.m_sServer = pieces[0];
    if (pieces.size() < 2) continue;
    // For "srv2:ABC" the copy gets server srv2, request base ";ABC" and servlets "getresource;ABC"
    // and "getimage;ABC". An item without a second part, or one naming the main server, adds no
    // server.
    copy.m_sRequestBase = L";" + pieces[1];
    copy.m_sResourceServlet = L"getresource;" + pieces[1];
    copy.m_sImageServlet = L"getimage;" + pieces[1];
    p.Services().AddPriorServer(copy);
  }
}

// ---- identity, owners and plug-in link
void OnLogin(Parser& p, Value v) { Ctrl(p).m_sLogin = DecodeIf(p, v); }
void OnOwnerId(Parser& p, Value v) { App(p).s_sOwnerId = v; }
void OnBrx(Parser& p, Value v) { App(p).s_sBrxOwnerId = v; }
void OnSorrel(Parser& p, Value v) { App(p).s_sSorrelOwnerId = v; }
void OnZephon(Parser& p, Value v) {
  if (!v.empty()) App(p).s_bZephonOwner = IsTrueText(v);
}
void OnPlg(Parser& p, Value v) {
  // "abc:5000" gives owner "@abc" and port 5000. Without a colon, or with nothing before it, the
  // option is ignored as a whole.
  const std::size_t colon = v.find(L':');
  if (colon == std::wstring::npos || colon == 0) return;
  App(p).s_sPluginOwner = L"@" + v.substr(0, colon);
  App(p).s_nPluginLinkPort = IntegerValue(v.substr(colon + 1));
  if (App(p).s_sPluginOwner.find(L"Tasklane") != std::wstring::npos)
    App(p).s_sStageControl = L"LOAD_ALL:1";
}
void OnPluginPort(Parser& p, Value v) { App(p).s_nPluginLinkPort = IntegerValue(v); }
void OnTvi(Parser& p, Value v) {
  App(p).s_sTorvalonInstance = v;
  App(p).s_bNoWaitDialog = true;
  p.Services().SetDesktopColorScheme(ToLower(v).find(L"tarnwick") != std::wstring::npos);
}
void OnActivatedBy(Parser& p, Value v) { App(p).s_sActivatedBy = v; }

// ---- studies and study data
void OnZavazuion(Parser& p, Value) { App(p).s_bZavazuionArgs = true; }
void OnMultipleZavazuion(Parser& p, Value) { App(p).s_bMultipleZavazuionArgs = true; }
void OnUid(Parser& p, Value) { App(p).s_bUidArgs = true; }
void OnMultipleUid(Parser& p, Value) { App(p).s_bMultipleUidArgs = true; }
void OnCurrentStd(Parser& p, Value v) {
  App(p).s_bHasCurrentStudy = true;
  const std::wstring study = DecodeIf(p, v);
  Ctrl(p).m_sCurrentStudy = study;
  // The current study is a study argument too. A later plain argument with the same text is
  // dropped by ParseParam, which compares with this list.
  Fields(p).m_studyArgs.push_back(study);
}
void OnRequestPriors(Parser& p, Value) {
  p.Services().DebuggerOutput(L"the flag Request Priors is on\n");
  App(p).s_bRequestPriors = true;
}
void OnOnRight(Parser& p, Value) {
  p.Services().DebuggerOutput(L"the On Right Key is on\n");
  App(p).s_bOnRight = true;
}
void OnCompareMode(Parser& p, Value) { App(p).s_bCompareMode = true; }
void OnPatientName(Parser& p, Value v) { App(p).s_sPatientName = DecodeIf(p, v); }
void OnPatientMrn(Parser& p, Value v) { App(p).s_sPatientMrn = DecodeIf(p, v); }
void OnStudyUid(Parser& p, Value v) { App(p).s_sStudyUid = v; }
void OnPseudoStudy(Parser& p, Value) { App(p).s_bPseudoStudy = true; }
void OnNio(Parser& p, Value v) {
  // A bare /nio counts as yes; the one answer sets both savings.
  const bool save = v.empty() || IsTrueText(v);
  Others(p).savePresentationStates = save;
  Others(p).saveKeyImageNotes = save;
}
void OnChkArch(Parser& p, Value v) {
  // No value and integers other than 0 and 1 give -1; text that is no integer leaves the setting
  // alone.
  if (v.empty()) {
    App(p).s_nCheckArchive = -1;
  } else if (IsIntegerText(v)) {
    const int n = IntegerValue(v);
    App(p).s_nCheckArchive = (n == 0 || n == 1) ? n : -1;
  }
}
void OnNoRisPrev(Parser& p, Value) { Others(p).risPreviousStudyAvailable = false; }
void OnOpenRisModule(Parser& p, Value v) { Others(p).risModuleToOpen = IntegerValue(v); }
void OnShowNcdError(Parser& p, Value v) { App(p).s_bShowNoImagesError = v.empty() || IsTrueText(v); }
void OnKeepCheckoutRate(Parser& p, Value v) {
  if (v.empty()) return;
  // Whole seconds are turned into milliseconds with 10000 as the most: 5 gives 5000, 60 gives
  // 10000. Comparing before multiplying also keeps a huge value from overflowing.
  const int seconds = IntegerValue(v);
  // Not positive: none given (the keep-alive then runs every 10000 ms).
  if (seconds <= 0)
    Fields(p).m_nKeepCheckoutInterval = 0;
  else
    Fields(p).m_nKeepCheckoutInterval = seconds >= 10 ? 10000 : seconds * 1000;
}

// ---- start-up control and diagnostics
void OnStage(Parser& p, Value v) {
  // The console colour is changed for this one trace and then put back to the default.
  CTslConsole::SetTextColor(L"c0");
  DebugTrace(L"on_stage( %s )\n", v.c_str());
  CTslConsole::SetTextColor(CTslConsole::GetDefaultColor());
  App(p).s_sStageControl = v;
}
void OnLoadQuit(Parser& p, Value) {
  App(p).s_bLoadQuit = true;
  // A counter, not a flag: each option that loads or learns unattended adds one, and no handler
  // here takes it back.
  ++g_nSuppressErrorBoxes;
}
void OnVqLoadQuit(Parser& p, Value) {
  App(p).s_bVqLoadQuit = true;
  ++g_nSuppressErrorBoxes;
}
void OnLearn(Parser& p, Value) {
  App(p).s_bLearnOnLoad = true;
  ++g_nSuppressErrorBoxes;
}
void OnLoadStudyFileQuit(Parser& p, Value) {
  App(p).s_bLoadStudyFileQuit = true;
  ++g_nSuppressErrorBoxes;
}
void OnStudyClickTime(Parser& p, Value v) {
  if (!v.empty() && p.Services().IsPerformanceLogging()) p.Services().LogStudyClickTime(v);
}
void OnPerfLogs(Parser& p, Value v) { p.ReplayApiPerformanceLog(v); }
void OnDebugger(Parser& p, Value) { App(p).s_bBreakIntoDebugger = true; }
void OnNoWait(Parser& p, Value) { App(p).s_bNoWaitDialog = true; }
void OnStudyX(Parser& p, Value) { App(p).s_bStudyX = true; }
void OnBlank(Parser& p, Value) { App(p).s_bBlankViewer = true; }
void OnLoadDialog(Parser& p, Value) { App(p).s_bLoadDialog = true; }
void OnInvisible(Parser& p, Value) { p.Services().SetInvisible(); }
void OnUnfocused(Parser& p, Value) {
  p.Services().DebuggerOutput(L"the flag On Get Focus is on\n");
  App(p).s_bUnfocused = true;
}
void OnUnfocusedOnTop(Parser& p, Value) {
  p.Services().DebuggerOutput(L"unfocused with Z oder set to secont topmost\n");
  App(p).s_bUnfocusedOnTop = true;
}
void OnViewerApi(Parser& p, Value v) {
  App(p).s_bStartMinimized = true;
  Fields(p).m_nParentThreadId = static_cast<unsigned long>(IntegerValue(v));
}
void OnProcId(Parser& p, Value v) {
  Fields(p).m_nParentProcessId = static_cast<unsigned long>(IntegerValue(v));
}

// ---- modes
void OnMode(Parser& p, Value v) {
  if (plat::EqualNoCase(v, L"command")) Fields(p).m_nAppMode = 1;
}
void OnSingleSeries(Parser& p, Value) {
  App(p).s_bSingleSeries = true;
  App(p).s_bCardioModeActive = false;
}
void OnCardioMode(Parser& p, Value) {
  App(p).s_bCardioViewerMode = true;
  // The later of /singleseries and /cardio_mode decides this flag.
  App(p).s_bSingleSeries = false;
}
void OnSplitCardioMode(Parser& p, Value) { App(p).s_bSplitCardioMode = true; }
void OnRef(Parser& p, Value) { App(p).s_bReferringMode = true; }
void OnNoEdit(Parser& p, Value) { App(p).s_bNoEdit = true; }
void OnScan(Parser& p, Value) { App(p).s_bScanMode = true; }
void OnBatch(Parser& p, Value) { App(p).s_bBatchMode = true; }
void OnCdImport(Parser& p, Value) { App(p).s_bCdImportMode = true; }
void OnDicomImport(Parser& p, Value) { Fields(p).m_bDicomImport = true; }
void OnDicomImportServer(Parser& p, Value v) { Fields(p).m_sDicomImportServer = v; }
void OnDicomImportPort(Parser& p, Value v) { Fields(p).m_sDicomImportPort = v; }
void OnCallingAe(Parser& p, Value v) { Fields(p).m_sCallingAE = v; }
void OnCalledAe(Parser& p, Value v) { Fields(p).m_sCalledAE = v; }
void OnAutoFetch(Parser& p, Value v) {
  App(p).s_bAutoFetch = true;
  // /no_controller_on_start and /dont_open_study set the same flag to false, so the order of the
  // options decides.
  App(p).s_bOpenStudyOnStart = true;
  if (IsIntegerText(v)) App(p).s_nAutoFetchRingSize = IntegerValue(v);
}
void OnNoControllerOnStart(Parser& p, Value) {
  App(p).s_bNoControllerOnStart = true;
  App(p).s_bOpenStudyOnStart = false;
  App(p).s_bUnfocused = true;
}
void OnDontOpenStudy(Parser& p, Value) {
  App(p).s_bOpenStudyOnStart = false;
  App(p).s_bUnfocused = true;
}
void OnPrevPid(Parser& p, Value v) {
  Fields(p).m_nPrevPid = IsIntegerText(v) ? IntegerValue(v) : 0;
  // Naming a previous viewer also implies /no_controller_on_start; the value passed on is not used
  // there.
  OnNoControllerOnStart(p, v);
}
void OnAfPriors(Parser& p, Value v) {
  App(p).s_nAutoFetchPriors = IsIntegerText(v) ? IntegerValue(v) : 0;
  App(p).s_bAutoFetch = true;
}
void OnAfMulti(Parser& p, Value v) {
  if (plat::EqualNoCase(v, L"false")) App(p).s_bAutoFetchMulti = false;
}
// Returns 1 for start, 2 for stop and 0 for other text. /dictate stores the 0 as well, while
// /vexette then keeps its earlier command.
int StartStop(Value v) {
  if (plat::EqualNoCase(v, L"start")) return 1;
  if (plat::EqualNoCase(v, L"stop")) return 2;
  return 0;
}
void OnDictate(Parser& p, Value v) { Fields(p).m_nDictateCommand = StartStop(v); }
void OnDictationAppUrl(Parser& p, Value v) { Fields(p).m_sDictationAppUrl = v; }
void OnVexette(Parser& p, Value v) {
  if (const int command = StartStop(v)) Others(p).workstationCommand = command;
}

// ---- layout, display and machine
void OnLayout(Parser& p, Value v) { Fields(p).m_sLayoutFile = v; }
void OnExcludeMonitor(Parser& p, Value v) { Fields(p).m_sExcludeMonitor = v; }
void OnPatientsFolder(Parser& p, Value v) {
  static const wchar_t* const kNames[] = {L"always", L"never", L"separate", L"force"};
  // The position in the table is the stored number, so "separate" gives 2; reordering the names
  // would change what the setting means. Unknown text changes nothing.
  for (int i = 0; i < 4; ++i)
    if (plat::EqualNoCase(v, kNames[i])) App(p).s_nPatientsFolder = i;
}
void OnDateFormat(Parser& p, Value v) {
  if (plat::EqualNoCase(v, L"dmy") || plat::EqualNoCase(v, L"mdy") || plat::EqualNoCase(v, L"ymd"))
    App(p).s_sDateFormat = v;
}
void OnLanguage(Parser& p, Value v) {
  // The low 10 bits of a language ID are the primary language: 1033 is 0x409, leaves 9 and is
  // English, so nothing is applied; 1031 leaves 7 and goes on. The value is read as decimal.
  const unsigned int id = static_cast<unsigned int>(IntegerValue(v)) & 0xFFFFu;
  if ((id & 0x3FFu) == 9) return;  // English
  p.Services().ApplyLanguage(id);
}
void OnLights(Parser& p, Value v) {
  if (plat::EqualNoCase(v, L"on")) App(p).s_bLightsOn = true;
  if (plat::EqualNoCase(v, L"off")) App(p).s_bLightsOn = false;
}
void OnColorSeries(Parser& p, Value) { Others(p).colorMonitors = true; }
void OnProcessors(Parser& p, Value v) {
  const int n = IntegerValue(v);
  if (n <= 0) return;
  // Capped at the number of processors in the machine: with 8 of them, 16 becomes 8.
  p.Services().LimitProcessors(std::min<int>(n, static_cast<int>(plat::ProcessorCount())));
}
void OnTagList(Parser& p, Value v) {
  for (const std::wstring& item : Split(v, L',')) {
    // Each item splits at its first colon, so the description may hold more colons or be empty,
    // but the label may not be empty. Repeated options add to the list.
    const std::size_t colon = item.find(L':');
    if (colon == std::wstring::npos || colon == 0) continue;
    App(p).s_tagList.emplace_back(item.substr(0, colon), item.substr(colon + 1));
  }
  p.Services().DebuggerOutput(L"Received Tuples for the Taglist\n");
  for (const auto& [label, description] : App(p).s_tagList)
    DebugTrace(L"Label : %s, Description : %s\n", label.c_str(), description.c_str());
}
// Runs the file's lines through this same parser before the next argument is handled, so they take
// effect at this position.
void OnParameters(Parser& p, Value v) { p.ReadParametersFile(v); }
void OnUsage(Parser& p, Value) { p.Services().ShowUsage(CZorCmdLineParser::UsageText()); }

// The single table behind lookup and usage text. A name works in any letter case and must not
// contain '=', as the lookup cuts there. If a name occurs twice, the first entry wins. The order
// of the entries is otherwise just the order of the usage text.
const std::vector<CZorCmdLineParser::SCmdLineOption> kOptions = {
    {L"layout", L"=<layout_file> - load the specified layout file", OnLayout},
    {L"ExcludeMonitor", L"=<monitor> - do not use the specified monitor", OnExcludeMonitor},
    {L"TagList", L"=<label:description,...> - tag labels and descriptions for export", OnTagList},
    {L"DateFormat", L"=<dmy|mdy|ymd> - date format of the study texts", OnDateFormat},
    {L"p", L"=<parameters file name>", OnParameters},
    {L"parameters",
     L"=<parameters file name> - process specified file as a parameters list\n\t(one parameter "
     L"per line, same parameters as in command line)",
     OnParameters},
    {L"singleseries", L" - single series mode", OnSingleSeries},
    {L"PatientsFolder",
     L" = <Always/Never/Separate> - whether to open patients folder on viewer start",
     OnPatientsFolder},
    {L"Embedding", L"Embedding", Nothing},
    {L"encode", L" - study arguments, login and patient texts are encoded", OnEncode},
    {L"load_dialog", L" - show the streaming load dialog", OnLoadDialog},
    {L"processors", L"=<count> - use at most the first <count> processors", OnProcessors},
    {L"server", L"=<web_server> - load data from specified web server (pacs.example.org)",
     OnServer},
    {L"site", L"=<web_site> - load data from specified web site (zor)", OnSite},
    {L"security",
     L"=<level> - specify web security:\n\t0-no security, 1-encrypted text, 2-encrypted text "
     L"and images",
     OnSecurity},
    {L"getres", L"=<text> - specify servlet prefix for resources", OnGetRes},
    {L"getimg", L"=<text> - specify servlet prefix for images", OnGetImg},
    {L"pipe", L" - use pipe web interface", OnTslIis},
    {L"fail_getpipe", L"=<number> - accepted for compatibility", Nothing},
    {L"lights", L"=<on|off> - lights-on or lights-off colours", OnLights},
    {L"tsl", L" - use Tessal streaming interface", OnTsl},
    {L"tsliis", L" - use Tessal streaming interface through IIS", OnTslIis},
    {L"tslmode", L" - force Tessal mode (GBN|LAN|DSL)", OnTslMode},
    {L"compression", L" - accepted for compatibility (no compression)", OnCompression},
    {L"quality", L"=<0|1|2> - requested image quality", OnQuality},
    {L"framesize", L"=<bytes> - transfer frame size", OnFrameSize},
    {L"maxspeed", L"=<speed> - maximum transfer speed", OnMaxSpeed},
    {L"load_quit", L" - automatically quit after the study is loaded", OnLoadQuit},
    {L"vq_load_quit", L" - automatically quit after Vq full volume is loaded", OnVqLoadQuit},
    {L"version", L"=<v.v> - set version of the web server (2.5 by default)", OnVersion},
    {L"vovidu", L"=<thread_id> - started by the viewer plug-in of that thread", OnVoVidu},
    {L"fetch", L" - fetch the studies without showing them", OnFetch},
    {L"cacheroot", L"=<folder> - folder of the image cache", OnCacheRoot},
    {L"requestbase", L"=<text> - request base of the server session", OnRequestBase},
    {L"zavazuion", L" - study arguments are zavazuion numbers", OnZavazuion},
    {L"multiple_zavazuion", L" - study arguments are lists of zavazuion numbers",
     OnMultipleZavazuion},
    {L"study_instance_uid", L" - study arguments are study instance UIDs", OnUid},
    {L"multiple_study_instance_uid", L" - study arguments are lists of study instance UIDs",
     OnMultipleUid},
    {L"activated_by", L"=<object> - integration object that started the viewer", OnActivatedBy},
    {L"no_ris_prev", L" - no previous study in the RIS", OnNoRisPrev},
    {L"open_ris_module", L"=<module> - RIS module to open", OnOpenRisModule},
    {L"current_std", L"=<study> - the current study", OnCurrentStd},
    {L"request_priors", L" - request the prior studies", OnRequestPriors},
    {L"on_right", L" - show the current study on the right", OnOnRight},
    {L"unfocused", L" - start without taking the focus", OnUnfocused},
    {L"unfocused_on_top", L" - start unfocused, second topmost", OnUnfocusedOnTop},
    {L"login", L" - login into server as user:password", OnLogin},
    {L"dictate", L" - powerscribe launch state", OnDictate},
    {L"dictation_app_url", L"=<url> - address of the dictation application", OnDictationAppUrl},
    {L"debugger", L" - break into the debugger at start", OnDebugger},
    {L"ref", L" - referring physician mode", OnRef},
    {L"scan", L" - scanning mode", OnScan},
    {L"cd_import", L" - CD import mode", OnCdImport},
    {L"pseudo_study", L" - open a pseudo study", OnPseudoStudy},
    {L"patient_name", L"=<name> - name of the patient", OnPatientName},
    {L"patient_mrn", L"=<mrn> - medical record number of the patient", OnPatientMrn},
    {L"study_uid", L"=<uid> - study instance UID", OnStudyUid},
    {L"dicomimport", L" - start the DICOM import tool", OnDicomImport},
    {L"dicom_import", L" - start the DICOM import tool", OnDicomImport},
    {L"dicom_import_server", L"=<server> - DICOM import server", OnDicomImportServer},
    {L"dicom_import_port", L"=<port> - DICOM import port", OnDicomImportPort},
    {L"calling_AE", L"=<title> - calling application entity", OnCallingAe},
    {L"called_AE", L"=<title> - called application entity", OnCalledAe},
    {L"batch", L" - batch mode", OnBatch},
    {L"keepcheckoutrate", L"=<delay> delay between subsequent KeepCheckOut requests in sec",
     OnKeepCheckoutRate},
    {L"viewer_api", L"=<thread_id> - parent thread of the viewer API", OnViewerApi},
    {L"proc_id", L"=<process_id> - parent process of the viewer API", OnProcId},
    {L"auto_fetch", L"=<ring_size> - auto-fetch mode", OnAutoFetch},
    {L"no_controller_on_start", L" - auto-fetch without a controller at start",
     OnNoControllerOnStart},
    {L"dont_open_study", L" - do not open the study at start", OnDontOpenStudy},
    {L"prev_pid", L"=<process_id> - previous viewer of the auto-fetch ring", OnPrevPid},
    {L"af_priors", L"=<count> - prior studies to auto-fetch", OnAfPriors},
    {L"af_multi", L"=<false> - auto-fetch of several studies", OnAfMulti},
    {L"noedit", L" - no editing", OnNoEdit},
    {L"study_click_time", L"=<time> - time the study was chosen", OnStudyClickTime},
    {L"nio", L"=<yes|no> - save non-image objects", OnNio},
    {L"learn", L" - learn on load and quit", OnLearn},
    {L"load_studyfile_quit", L" - quit after the study file is loaded", OnLoadStudyFileQuit},
    {L"cdp", L" - launch the CD publisher", OnCdp},
    {L"QXAPIPerfLogs", L"QXAPI performance data of previous viewer", OnPerfLogs},
    {L"compareMode", L" - compare mode", OnCompareMode},
    {L"stage", L"Blocking startup stage control", OnStage},
    {L"viewer_plugin_port", L"=<port> - port of the viewer plug-in link", OnPluginPort},
    {L"ownerid", L"=<id> - owner of this viewer instance", OnOwnerId},
    {L"Brx", L" - Brx is the owner that invoked this viewer instance via viewer plugin", OnBrx},
    {L"Sorrel", L" - Sorrel is the owner that invoked this viewer instance via viewer plugin",
     OnSorrel},
    {L"Zephon", L" - RIS is the owner that invoked this viewer instance via viewer plugin",
     OnZephon},
    {L"Plg", L"=<plugin:port> - plug-in owner and its link port", OnPlg},
    {L"ShowNCDError", L"=<yes|no> - show the no-images error", OnShowNcdError},
    {L"?", L" - help on command line", OnUsage},
    {L"color_series", L" - colour monitors for colour series", OnColorSeries},
    {L"viewer_version", L" - version of viewer to be launched (ignorred)", Nothing},
    {L"language", L" - language ID, created by MAKELANGID macro", OnLanguage},
    {L"load_gsps", L" - accepted for compatibility", Nothing},
    {L"blank", L" - start with a blank viewer", OnBlank},
    {L"cardio_mode", L" - cardiology viewer mode", OnCardioMode},
    {L"split_cardio_mode", L" - split cardiology mode", OnSplitCardioMode},
    {L"tvi", L" - Torvalon owner", OnTvi},
    {L"chkarch", L"=<0|1> - check the archive status", OnChkArch},
    {L"mode", L"=<command> - command-only instance", OnMode},
    {L"nowait", L"on_nowaitdlg", OnNoWait},
    {L"studyx", L"on_studyx", OnStudyX},
    {L"associated_servers", L"=<server:session,...> - servers of the prior studies",
     OnAssociatedServers},
    {L"vqsecurity", L"=<level> - specify Vq security:\n\t0-insecure, 1-secure", OnVqSecurity},
    {L"vexette", L"- vexette command start/stop", OnVexette},
    {L"invisible", L" - start hidden", OnInvisible},
};

// Orders names without regard to case, which makes "TagList" and "taglist" the same key.
struct NoCaseLess {
  bool operator()(const std::wstring& a, const std::wstring& b) const {
    return plat::CompareNoCase(a, b) < 0;
  }
};

struct SApiPerfCode {
  const wchar_t* code;
  const wchar_t* prefix;
  const wchar_t* callback;
};
// A null callback means that no callback line is written for that code, even when the data has a
// time for it.
const SApiPerfCode kApiPerfCodes[] = {
    {L"LO1", L"QXAPI_Login():Username/Password ", nullptr},
    {L"LO2", L"QXAPI_Login():Token ", nullptr},
    {L"OP1", L"QXAPI_OpensStudyContextEx(): Parameter List ",
     L"QXAPI_OpensStudyContextEx(): CallBack Time taken to receive OnStarted (ms):"},
    {L"OP2", L"QXAPI_OpensStudyContextEx(): CDP ", nullptr},
    {L"OP3", L"QXAPI_OpensStudyContextEx(): LANGID ", nullptr},
    {L"OP4", L"QXAPI_OpensStudyContext(): ", nullptr},
    {L"SWP", L"QXAPI_SwapPanes():", nullptr},
    {L"CAV", L"QXAPI_CloseAllViewers():", nullptr},
    {L"CSU", L"QXAPI_ChangeStudyUIState():", nullptr},
    {L"CSC", L"QXAPI_CloseStudyContext():",
     L"QXAPI_CloseStudyContext(): CallBack Time taken to receive OnClose (ms):"},
    {L"LOG", L"QXAPI_Logout():", nullptr},
    {L"SCF", L"QXAPI_StudyContextInFocus():", nullptr},
    {L"CSI", L"QXAPI_change_server_ip():", nullptr},
    {L"GPL", L"QXAPI_GetPriorList():", nullptr},
    {L"DPS", L"QXAPI_DisplayStudy():", nullptr},
    {L"ADC", L"QXAPI_AddComparison():", nullptr},
    {L"MKS", L"QXAPI_MarkStudy():", nullptr},
    {L"LV1", L"QXAPI_LaunchViewer(): InputSwitchList ", nullptr},
    {L"LV2", L"QXAPI_LaunchViewer():", nullptr},
    {L"RMP", L"QXAPI_RemoveParameter():", nullptr},
    {L"CDI", L"QXAPI_CDImport():", nullptr},
    {L"DCI", L"QXAPI_DicomImport():", nullptr},
    {L"AR1", L"QXAPI_AcknowledgeReport(): TransID ", nullptr},
    {L"AR2", L"QXAPI_AcknowledgeReport(): ", nullptr},
    {L"SEP", L"QXAPI_SetParameter(): ", nullptr},
};

// Splits "a;b;c;" into its ';'-ended records as the performance data is read.
std::vector<std::wstring> PerfRecords(std::wstring text) {
  std::vector<std::wstring> records;
  while (!text.empty()) {
    const std::size_t semicolon = text.find(L';');
    // Text behind the last ';' is no record: "a;b;" gives "a" and "b", but "a;b" gives "a" and an
    // empty one.
    if (semicolon == std::wstring::npos) {
      records.emplace_back();
      break;
    }
    records.push_back(text.substr(0, semicolon));
    text.erase(0, semicolon + 1);
    // An empty record ends the list; it has been added, and what follows is not read.
    if (semicolon == 0) break;
  }
  return records;
}

}  // namespace

// ---- value tests

bool IsIntegerText(const std::wstring& text) {
  // A lone "-" is no integer, nor is a text with '+' or blanks. The length is not limited, so
  // IntegerValue may still saturate.
  std::size_t i = (!text.empty() && text[0] == L'-') ? 1 : 0;
  if (i >= text.size()) return false;
  for (; i < text.size(); ++i)
    if (text[i] < L'0' || text[i] > L'9') return false;
  return true;
}

int IntegerValue(const std::wstring& text) {
  // Reads leading digits as atoi does: "12abc" gives 12, "abc" gives 0. Handlers that must tell 0
  // from no number ask IsIntegerText first.
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) negative = text[i++] == L'-';
  long long value = 0;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
    value = value * 10 + (text[i] - L'0');
    // Held at INT_MAX + 1, the value times ten cannot overflow long long however many digits
    // follow. The extra one lets a negated value reach INT_MIN; the clamp brings a positive one
    // back to INT_MAX.
    if (value > INT_MAX) value = static_cast<long long>(INT_MAX) + 1;  // saturates
  }
  if (negative) value = -value;
  return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

bool IsTrueText(const std::wstring& text) {
  if (text.empty()) return false;
  // A leading digit decides by number: "0" is false, "2x" is true. Other text is true for the four
  // words below alone, so "on" is false.
  if (text[0] >= L'0' && text[0] <= L'9') return IntegerValue(text) != 0;
  return plat::EqualNoCase(text, L"Y") || plat::EqualNoCase(text, L"T") ||
         plat::EqualNoCase(text, L"YES") || plat::EqualNoCase(text, L"TRUE");
}

// ---- default services

void CCommandLineServices::ShowUsage(const std::wstring& text) {
  (void)text;
}
// The defaults let the parser run without a process around it: actions do nothing and questions
// answer false, so /associated_servers, for example, ends at once. Debugger text is the exception
// and is still written.
void CCommandLineServices::ApplyLanguage(unsigned int) {}
void CCommandLineServices::LimitProcessors(int) {}
void CCommandLineServices::SetInvisible() {}
bool CCommandLineServices::IsPerformanceLogging() { return false; }
void CCommandLineServices::WritePerformanceLine(const std::wstring&, const std::wstring&) {}
void CCommandLineServices::LogStudyClickTime(const std::wstring&) {}
bool CCommandLineServices::HasPriorStudiesManager() { return false; }
void CCommandLineServices::AddPriorServer(const SLoadCtrlRecord&) {}
void CCommandLineServices::StartCacheFactoryThread() {}
void CCommandLineServices::SetDesktopColorScheme(bool) {}
void CCommandLineServices::DebuggerOutput(const std::wstring& text) {
  plat::DebugOutput(text);
}

// ---- the parser

CZorCmdLineParser::CZorCmdLineParser(SCommandLineSettings& settings,
                                     CCommandLineServices& services)
    : m_settings(settings), m_services(services) {}

const std::vector<CZorCmdLineParser::SCmdLineOption>& CZorCmdLineParser::Options() {
  return kOptions;
}

const CZorCmdLineParser::SCmdLineOption* CZorCmdLineParser::FindOption(const std::wstring& text) {
  // Built at the first lookup. The keys are copies, while the values point into kOptions, which is
  // constant and so does not move its entries. emplace keeps the first of equal names.
  static const std::map<std::wstring, const SCmdLineOption*, NoCaseLess> map = [] {
    std::map<std::wstring, const SCmdLineOption*, NoCaseLess> m;
    for (const SCmdLineOption& option : kOptions) m.emplace(option.name, &option);
    return m;
  }();
  const std::wstring name = text.substr(0, text.find(L'='));
  if (name.empty()) return nullptr;
  const auto found = map.find(name);
  return found == map.end() ? nullptr : found->second;
}

std::wstring CZorCmdLineParser::GetOptionValue(const std::wstring& text) {
  // Cut at the first '=', so "p=a=b" gives "a=b". A bare option and "name=" both give an empty
  // value; handlers cannot tell them apart.
  const std::size_t equals = text.find(L'=');
  if (equals == std::wstring::npos) return std::wstring();
  return Trim(text.substr(equals + 1));
}

std::wstring CZorCmdLineParser::UsageText() {
  std::wstring text = L"\tZOR command line options:\n\n";
  for (const SCmdLineOption& option : kOptions)
    text += std::wstring(L"/") + option.name + option.help + L"\n";
  text += L"<study_file_name_1> [study_file_name_2] ... - study files to load\n";
  text += L"<layout_file_name.lay> - file with LAY extension assumed to be a layout file\n";
  text += L"\t(may be specified by /layout option as well)\n";
  text += L"\n\n";
  text += L"\tAll parameters are optional";
  return text;
}

void CZorCmdLineParser::ParseParam(const wchar_t* param, bool isSwitch, bool /*isLast*/) {
  // Null counts as empty text. The 0 says that the switch character is not known.
  ParseParam(std::wstring(param ? param : L""), isSwitch, 0);
}

void CZorCmdLineParser::ParseParam(const std::wstring& text, bool isSwitch, wchar_t switchChar) {
  DebugTrace(L"CZorCmdLineParser::ParseParam(%s)\n", TraceText(text, isSwitch).c_str());
  if (isSwitch) {
    if (const SCmdLineOption* option = FindOption(text)) {
      option->handler(*this, GetOptionValue(text));
      return;
    }
    // ReadParametersFile passes the character it found: an unknown "/x" is dropped, an unknown
    // "\x" goes on below as a name. With 0, as from ParseArguments, an unknown switch goes on too,
    // without its first character.
    if (switchChar == L'/') {
      DebugTrace(L"Discarding unrecognized flag-type study parameter \"%s\"\n", text.c_str());
      return;
    }
  }
  const plat::PathParts parts = plat::SplitPath(text);
  // A layout file named this way is stored as written, without decoding, and replaces one given
  // earlier, by /layout too.
  if (plat::EqualNoCase(parts.ext, L".lay")) {
    m_settings.fields.m_sLayoutFile = text;
    return;
  }
  // Decoded before the comparison, so two spellings of one study count as duplicates. The first
  // keeps its place, which sets the order of the studies.
  const std::wstring study = m_settings.loadCtrl.m_bEncodedArgs ? Decode(text) : text;
  std::vector<std::wstring>& studies = m_settings.fields.m_studyArgs;
  if (std::find(studies.begin(), studies.end(), study) == studies.end()) studies.push_back(study);
}

void CZorCmdLineParser::ParseArguments(const std::vector<std::wstring>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::wstring& arg = args[i];
    const bool isSwitch = !arg.empty() && (arg[0] == L'-' || arg[0] == L'/');
    const std::wstring text = isSwitch ? arg.substr(1) : arg;
    ParseParam(text.c_str(), isSwitch, i + 1 == args.size());
  }
}

void CZorCmdLineParser::FinishParsing(Config::CApplication* application) {
  if (application) {
    // Copied, since the call gets this parser too and could change m_sServer while it still uses
    // the name.
    const std::wstring server = m_settings.loadCtrl.m_sServer;
    application->AppendViewerIniCommandLine(*this, server);
  }
  using Shell = SCommandLineSettings::EShellCommand;
  // Comes after the ini command line, which may have brought a layout file. A layout file leads to
  // FileOpen; without one FileNew becomes FileNothing, and other commands stay as they are.
  if (!m_settings.fields.m_sLayoutFile.empty())
    m_settings.shellCommand = Shell::FileOpen;
  else if (m_settings.shellCommand == Shell::FileNew)
    m_settings.shellCommand = Shell::FileNothing;
  m_settings.neighbours.lightsSelected = true;
}

void CZorCmdLineParser::ReadParametersFile(const std::wstring& path) {
  // The list of open files doubles as the nesting depth, so a chain of files that each name a
  // further one stops at the limit.
  if (path.empty() || static_cast<int>(m_openFiles.size()) >= kMaxParametersFileDepth) return;
  const std::filesystem::path native(plat::NativePath(path));
  std::error_code error;
  // equivalent compares the files themselves, so a file that names itself under another spelling
  // of its path is caught too. The error argument keeps a file-system error from throwing; a
  // failed comparison counts as different.
  for (const std::filesystem::path& open : m_openFiles)
    if (std::filesystem::equivalent(open, native, error)) {
      DebugTrace(L"CZorCmdLineParser: parameters file \"%s\" is already being read\n",
                 path.c_str());
      return;
    }
  std::string bytes;
  if (!std::filesystem::is_regular_file(native, error)) return;
  if (plat::ReadFileBytes(path, bytes) != ERROR_SUCCESS) return;
  // Pushed after the last early return and popped at the end, so the list holds just files whose
  // lines are being parsed.
  m_openFiles.push_back(native);
  const std::wstring text = plat::AnsiToWide(bytes);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(L'\n', start);
    // A last line without a line feed still counts. Trim removes the carriage return of CR LF
    // files.
    if (end == std::wstring::npos) end = text.size();
    const std::wstring line = Trim(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line[0] == L';') continue;
    // Here '/' and '\' start a switch and '-' does not, unlike in ParseArguments. Lines that begin
    // with ';' have been skipped as remarks.
    if (line[0] == L'/' || line[0] == L'\\') {
      const std::wstring rest = line.substr(1);
      if (!rest.empty()) ParseParam(rest, true, line[0]);
    } else {
      ParseParam(line, false, 0);
    }
  }
  m_openFiles.pop_back();
}

void CZorCmdLineParser::ReplayApiPerformanceLog(const std::wstring& data) {
  std::wstring rest = data;
  // The data has up to two fields, each ended by a comma: records, then callback times, as in
  // "OP1:7:300;,OP1:150;,". A field without its comma is not read, and an empty field ends the
  // reading.
  std::vector<std::wstring> fields;
  while (fields.size() < 2) {
    const std::size_t comma = rest.find(L',');
    if (comma == std::wstring::npos || comma == 0) break;
    fields.push_back(rest.substr(0, comma));
    rest.erase(0, comma + 1);
  }
  if (fields.empty() || fields[0].empty()) return;

  struct SCallback {
    std::wstring code, time;
  };
  std::vector<SCallback> callbacks;
  if (fields.size() > 1)
    for (const std::wstring& record : PerfRecords(fields[1])) {
      const std::size_t colon = record.find(L':');
      // Without a colon find gives npos, so the whole record is the code and the time is empty.
      callbacks.push_back({record.substr(0, colon),
                           colon == std::wstring::npos ? std::wstring() : record.substr(colon + 1)});
    }
  for (const std::wstring& record : PerfRecords(fields[0])) {
    const std::size_t first = record.find(L':');
    const std::wstring code = record.substr(0, first);
    std::wstring timestamp, duration;
    if (first != std::wstring::npos) {
      const std::size_t second = record.find(L':', first + 1);
      // For "OP1:7:300" the colons are at 3 and 5, so the length is 5 - 3 - 1 = 1 and the
      // timestamp "7"; the duration is "300". Without a second colon npos takes the whole rest.
      timestamp = record.substr(first + 1, second == std::wstring::npos ? second : second - first - 1);
      if (second != std::wstring::npos) duration = record.substr(second + 1);
    }
    std::wstring callbackTime;
    // The first callback with the code wins and is not used up, so a code that occurs twice in the
    // records gets the same time twice.
    for (const SCallback& callback : callbacks)
      if (plat::EqualNoCase(callback.code, code)) {
        callbackTime = callback.time;
        break;
      }
    LogApiPerformanceRecord(code, timestamp, duration, callbackTime);
  }
}

void CZorCmdLineParser::LogApiPerformanceRecord(const std::wstring& code,
                                                const std::wstring& timestamp,
                                                const std::wstring& duration,
                                                const std::wstring& callbackTime) {
  if (!m_services.IsPerformanceLogging()) return;
  for (const SApiPerfCode& known : kApiPerfCodes) {
    // An unknown code writes nothing. A known one writes up to three lines, one for each value
    // that is not empty, and ends the search.
    if (!plat::EqualNoCase(code, known.code)) continue;
    const std::wstring prefix = known.prefix;
    if (!timestamp.empty())
      m_services.WritePerformanceLine(
          prefix + L"Timestamp relative to current viewers StudyClickTime (ms):", timestamp);
    if (!duration.empty())
      m_services.WritePerformanceLine(prefix + L"Time taken to execute (ms):", duration);
    if (known.callback && !callbackTime.empty())
      m_services.WritePerformanceLine(known.callback, callbackTime);
    return;
  }
}

std::vector<std::wstring> SplitArgumentLine(const std::wstring& text) {
  std::vector<std::wstring> args;
  std::wstring current;
  // hasArg tells an empty quoted argument from no argument: a "" gives "a" and an empty text,
  // while blanks alone give nothing.
  bool inQuotes = false, hasArg = false;
  for (std::size_t i = 0; i < text.size();) {
    const wchar_t c = text[i];
    if (c == L'\\') {
      // Backslashes are special just in front of a quote, so the run is counted first; C:\dir
      // stays as it is.
      std::size_t slashes = 0;
      while (i < text.size() && text[i] == L'\\') ++slashes, ++i;
      if (i < text.size() && text[i] == L'"') {
        current.append(slashes / 2, L'\\');
        // With three backslashes and a quote, 3 / 2 = 1 backslash is added and the odd one makes
        // the quote literal. With two, one backslash is added and the quote stays for the next
        // round, where it opens or closes quoting.
        if (slashes % 2) {
          current += L'"';
          ++i;
        }
      } else {
        current.append(slashes, L'\\');
      }
      hasArg = true;
      continue;
    }
    if (c == L'"') {
      // The quote itself is not added, and quoting can start inside an argument: a"b c"d gives the
      // one argument ab cd.
      inQuotes = !inQuotes;
      hasArg = true;
      ++i;
      continue;
    }
    if ((c == L' ' || c == L'\t' || c == L'\n' || c == L'\r') && !inQuotes) {
      if (hasArg) args.push_back(current);
      current.clear();
      hasArg = false;
      ++i;
      continue;
    }
    current += c;
    hasArg = true;
    ++i;
  }
  // Takes the last argument, also when its quote was not closed.
  if (hasArg) args.push_back(current);
  return args;
}
