/*
 * Parses the start-up reply of a study while it is still arriving. OnData counts bytes and time
 * and has the block cut into lines; OnLine sends '<' lines to OnStudyFile, which selects a buffer
 * or runs an end handler, and '[' lines to OnSectionHeader, which delivers the section just
 * finished. The study is opened once, by OnStudyEssentialsReady, and image and overlay sections
 * are then added to it one by one. OnComplete and OnError both end in OnDataReady, which sets all
 * three reply events so that no waiter is left behind. The primary listener's timings are
 * process-wide atomics that secondary listeners log too.
 */
#include "viewer/series/startup_listener.h"

#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/env.h"
#include "platform/base/folders.h"
#include "platform/base/safe_name.h"
#include "platform/base/sysinfo.h"
#include "platform/base/text.h"
#include "platform/ui/window.h"
#include "tessal/base/trace.h"
#include "tessal/engine/perf_logger.h"
#include "viewer/cache/cache_factory.h"
#include "viewer/cache/load_statistics.h"
#include "viewer/core/debug_trace.h"
#include "viewer/core/resource_scopes.h"
#include "viewer/core/trans_engine.h"
#include "viewer/foundation/sync.h"
#include "viewer/model/cached_control_file_loader.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/model/multi_frame_sections.h"
#include "viewer/model/session_info.h"
#include "viewer/series/startup_services.h"
#include "viewer/settings/app_settings.h"
#include "viewer/settings/reply_options.h"
#include "viewer/settings/step_protocols.h"
#include "viewer/transports/http_common.h"

// The listeners' program pack (resources/en/viewer_series.rc): referring to it keeps it linked.
const unsigned char* ViewerSeriesResourcePack(std::size_t* size);

namespace {

constexpr unsigned int UM_IMAGE_ARRIVED = 1074;
constexpr unsigned int UM_DOCUMENT_SERIES_ARRIVED = 1080;
constexpr unsigned int UM_VIEW_FRAME_REFRESH = 1133;
constexpr unsigned int UM_IMAGE_SECTION_UPDATE = 1136;
constexpr unsigned int UM_STARTUP_REPLY_FINISHED = 1818;
constexpr unsigned int UM_OVERLAYS_ARRIVED = 1825;
constexpr unsigned int kIncompleteStudyText = 52054;
constexpr wchar_t kNoNameMarker[] = L"[*** No name section ---]";

// The start-up statistics the primary listener writes and every listener reads.
std::atomic<long> g_studyQueryTime{0};
std::atomic<long> g_resourceTime{0};
std::atomic<long> g_waitedForSrp{0};
std::atomic<long> g_studySectionTime{0};
// Becomes true once an opened study reports a non-zero QPACS status and stays so for later
// replies; only ResetStatisticsForTest clears it.
std::atomic<bool> g_qpacsStatus{false};

// SessionLock is held for the whole of OnSessionInfo, and SessionInfoLock only around the shared
// session record in ApplySessionInfo. On that path SessionLock is taken first and SessionInfoLock
// second; code that needs both must keep this order or it can deadlock.
CSync& SessionLock() {
  static CSync lock;
  return lock;
}
std::mutex& SessionInfoLock() {
  static std::mutex lock;
  return lock;
}
CSync& SysConfigLock() {
  static CSync lock;
  return lock;
}

// The subtraction is done in unsigned 32-bit arithmetic, so it stays right when the tick counter
// wraps: now = 0x10 and then = 0xFFFFFFF0 give 32 ms.
long Since(std::uint32_t now, std::uint32_t then) { return static_cast<long>(now - then); }

// The caller passes the prefix length, which TagTable has already computed, so that testing a line
// against the table does not measure each tag again.
bool StartsWith(const std::wstring& text, const wchar_t* prefix, std::size_t length) {
  return text.size() >= length && text.compare(0, length, prefix, length) == 0;
}

bool EqualsNoCase(const std::wstring& a, const wchar_t* b) {
  const std::size_t n = std::wcslen(b);
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  return true;
}

// The tags of the start-up reply in the order they are tested.
enum ETag {
  T_LAY_END, T_HANG_END, T_STEP_END, T_GLW_END, T_STUDY_END, T_SESSION_END, T_RESPONSE_END,
  T_MODELS_END, T_SYSCONFIG_END, T_LAY, T_HANG, T_STEP, T_GLW, T_STUDY, T_ESSENTIALS,
  T_ESSENTIALS_END, T_PREFS, T_PREFS_END, T_SERIES, T_SERIES_END, T_SESSION, T_RESPONSE,
  T_MODELS, T_SYSCONFIG, T_MAPPING, T_MAPPING_END, T_FILTER, T_FILTER_END, T_DONE, T_DONE_END,
  T_COLOR_LIST, T_COLOR_LIST_END, T_COLORS, T_COLORS_END,
};

struct STag {
  const wchar_t* text;
  ETag tag;
  std::size_t length;
};

// The lengths are computed once per process.
const std::vector<STag>& TagTable() {
  // OnStudyFile takes the first entry that the line starts with, so a tag must stand before any
  // shorter tag it begins with: "<color_tables_list" comes before "<color_tables", or a list would
  // be collected as a colour table. All opening tags except the model names list leave out the
  // '>', so that more text may follow on the line.
  static const std::vector<STag> table = [] {
    std::vector<STag> t = {
        {L"</lay>", T_LAY_END, 0},
        {L"</hang_prtcl>", T_HANG_END, 0},
        {L"</step_prtcl>", T_STEP_END, 0},
        {L"</glw>", T_GLW_END, 0},
        {L"</study>", T_STUDY_END, 0},
        {L"</sessionInfo>", T_SESSION_END, 0},
        {L"</ResponseInfo>", T_RESPONSE_END, 0},
        {L"</Manufacture Model Names List>", T_MODELS_END, 0},
        {L"</sysconfig>", T_SYSCONFIG_END, 0},
        {L"<lay", T_LAY, 0},
        {L"<hang_prtcl", T_HANG, 0},
        {L"<step_prtcl", T_STEP, 0},
        {L"<glw", T_GLW, 0},
        {L"<study", T_STUDY, 0},
        {L"<essentials", T_ESSENTIALS, 0},
        {L"</essentials>", T_ESSENTIALS_END, 0},
        {L"<user_preferences", T_PREFS, 0},
        {L"</user_preferences>", T_PREFS_END, 0},
        {L"<series", T_SERIES, 0},
        {L"</series>", T_SERIES_END, 0},
        {L"<sessionInfo", T_SESSION, 0},
        {L"<ResponseInfo", T_RESPONSE, 0},
        {L"<Manufacture Model Names List>", T_MODELS, 0},
        {L"<sysconfig", T_SYSCONFIG, 0},
        {L"<mapping", T_MAPPING, 0},
        {L"</mapping>", T_MAPPING_END, 0},
        {L"<modality_filter", T_FILTER, 0},
        {L"</modality_filter>", T_FILTER_END, 0},
        {L"<def_done_but", T_DONE, 0},
        {L"</def_done_but>", T_DONE_END, 0},
        {L"<color_tables_list", T_COLOR_LIST, 0},
        {L"</color_tables_list>", T_COLOR_LIST_END, 0},
        {L"<color_tables", T_COLORS, 0},
        {L"</color_tables>", T_COLORS_END, 0},
    };
    for (STag& s : t) s.length = std::wcslen(s.text);
    return t;
  }();
  return table;
}

// The integer value of a text as wtoi reads it.
int ToInt(const std::wstring& text) { return static_cast<int>(std::wcstol(text.c_str(), nullptr, 10)); }

std::wstring Format(const wchar_t* format, ...) {
  std::vector<wchar_t> out(1024);
  va_list args;
  va_start(args, format);
  std::vswprintf(out.data(), out.size(), format, args);
  va_end(args);
  return out.data();
}

void TraceColored(const wchar_t* color, const std::wstring& text) {
  CTslConsole::SetTextColor(color);
  DebugTrace(L"%ls", text.c_str());
  CTslConsole::SetTextColor(CTslConsole::GetDefaultColor());
}

std::wstring Stars(int n) { return std::wstring(static_cast<std::size_t>(n), L'*') + L"\n"; }

}  // namespace

// ---- helpers

std::wstring StudyKeyOfArgument(const std::wstring& study) {
  // Cuts the argument at the series or image part, whichever comes first, so that all requests for
  // one study share a key: "study=7&series=2&image=4" becomes "study=7".
  std::wstring key = study;
  for (const wchar_t* part : {L"&series=", L"&image="}) {
    const std::size_t at = key.find(part);
    if (at != std::wstring::npos) key.erase(at);
  }
  return key;
}

bool IsStartupDumpOn() {
  // Read on the first call and kept for the life of the process, so changing the variable later
  // has no effect. A text without a leading number reads as 0, which means off.
  static const bool on = [] {
    std::wstring value;
    return plat::GetEnv(L"ZOR_SAVE_STARTUP_REQUEST", value) && ToInt(value) > 0;
  }();
  return on;
}

bool IsSrpDumpOn() {
  static const bool on = [] {
    std::wstring value;
    return plat::GetEnv(L"ZOR_SAVE_SRP_REQUEST", value) && ToInt(value) > 0;
  }();
  return on;
}

// Creates the folder if needed and limits it to its owner, since the dumps hold reply text. Errors
// are swallowed in ec and the path is returned all the same; AppendDumpLine then simply fails to
// open its file.
std::wstring DumpFolder() {
  std::filesystem::path dir = plat::DataDir() / "diagnostics";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, ec);
  return dir.wstring();
}

// Replaces everything but ASCII letters, digits, '-', '_' and '.' with '_', so the text stays one
// path component: "study=1/2" becomes "study_1_2". A name that is empty or made of dots only gets
// a leading '_', so ".." becomes "_.." and cannot mean the parent folder.
std::wstring ContainedFileName(const std::wstring& text) {
  std::wstring out;
  for (wchar_t c : text) {
    const bool keep = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
                      c == L'-' || c == L'_' || c == L'.';
    out += keep ? c : L'_';
  }
  if (out.find_first_not_of(L'.') == std::wstring::npos) out = L"_" + out;
  return out;
}

void AppendDumpLine(const std::wstring& path, const std::wstring& line) {
  const std::filesystem::path p(path);
  std::error_code ec;
  // Asked before the stream is opened, because opening creates the file and the answer would then
  // be true each time. Only a new file has its permissions narrowed to the owner.
  const bool existed = std::filesystem::exists(p, ec);
  {
    // Opened and closed for each line, so the dump is complete up to the last line even if the
    // process ends abruptly. A dump that cannot be opened is dropped without an error, because the
    // reply itself must go on.
    std::ofstream out(p, std::ios::binary | std::ios::app);
    if (!out) return;
    if (!existed)
      std::filesystem::permissions(p, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                   std::filesystem::perm_options::replace, ec);
    out << plat::WideToUtf8(MaskSecrets(line)) << "\r\n";
  }
}

std::unique_ptr<IStartupRequestListener> CreateStartupRequestListener(bool primary, bool passThrough) {
  return std::make_unique<CStartupRequestListener>(primary, passThrough);
}

// ---- construction

CStartupRequestListener::CStartupRequestListener(bool primary, bool passThrough)
    : m_primary(primary), m_passThrough(passThrough), m_section(std::make_shared<CControlSection>()) {
  // Starting point of the "Creation to first data" statistic. The profile type starts at -1, below
  // the values accepted from the resource-type table, so no closing tag from that table matches
  // before a resource has begun.
  m_created = plat::TickCount();
  m_fileKind = FILE_RESOURCE;
  m_profileType = -1;
}

CStartupRequestListener::~CStartupRequestListener() = default;

void CStartupRequestListener::ResetStatisticsForTest() {
  g_studyQueryTime = 0;
  g_resourceTime = 0;
  g_waitedForSrp = 0;
  g_studySectionTime = 0;
  g_qpacsStatus = false;
}

bool CStartupRequestListener::IsQpacsStatusSet() { return g_qpacsStatus.load(); }

void CStartupRequestListener::SignalEvent(EReplyEvent event) {
  switch (event) {
    case EVENT_SESSION_READY: m_sessionReady.Set(); break;
    case EVENT_ESSENTIALS_READY: m_essentialsReady.Set(); break;
    case EVENT_REPLY_FINISHED: m_replyFinished.Set(); break;
  }
}

void CStartupRequestListener::LogPerf(int kind, const std::wstring& name, long value) {
  // GetPerformanceLogger may return null, and a logger it does return has to be released on every
  // path. The value is passed on for kind 3 only; the other kinds ignore it.
  tsl::IPerformanceLogger* logger = GetPerformanceLogger();
  if (!logger) return;
  if (kind == 3)
    logger->LogEvent(L"Thread", kind, name.c_str(), static_cast<std::int32_t>(value));
  else
    logger->LogEvent(L"Thread", kind, name.c_str());
  logger->Release();
}

void CStartupRequestListener::LogPerfText(int kind, const std::wstring& name, const std::wstring& text) {
  tsl::IPerformanceLogger* logger = GetPerformanceLogger();
  if (!logger) return;
  logger->LogText(L"Thread", kind, name.c_str(), text.c_str());  // kept only while detailed logging is on
  logger->Release();
}

void CStartupRequestListener::AddMilestone(int milestone) { CLoadingProgress::AddEventKind(milestone); }

bool CStartupRequestListener::PostWindowMessage(plat::ui::Hwnd hwnd, unsigned int message,
                                                std::uintptr_t wParam, std::intptr_t lParam) {
  // A null window counts as a failed post, so callers can pass on whatever window the lookup gave
  // them. PostImageArrived relies on the false result to know that it still owns its text.
  if (!hwnd) return false;
  return plat::ui::PostMessage(hwnd, message, static_cast<plat::ui::win::WPARAM>(wParam),
                               static_cast<plat::ui::win::LPARAM>(lParam)) != 0;
}

// ---- data blocks and lines

bool CStartupRequestListener::OnData(int count) {
  // A zero or negative count adds nothing to the byte total.
  m_bytes += static_cast<std::uint64_t>(count > 0 ? count : 0);
  const std::uint32_t now = plat::TickCount();
  // The time between the end of one block and the arrival of the next counts as blocked reading.
  // The first block has no predecessor, so a zero m_lastBlockEnd skips the sum.
  if (m_lastBlockEnd) m_blockedMs += now - m_lastBlockEnd;
  // At shut-down the block is not parsed, so no handler runs and no window message is posted for
  // it.
  if (IsShuttingDown()) return false;
  AssembleLines(count);
  m_lastBlockEnd = plat::TickCount();
  m_processingMs += m_lastBlockEnd - now;
  return true;
}

void CStartupRequestListener::DumpLine(const std::wstring& line) {
  // Fixed on the first call, so the folder is created at most once per process and only while
  // dumping is on.
  static const std::wstring folder = IsStartupDumpOn() ? DumpFolder() : std::wstring();
  const std::wstring path =
      folder + L"/" +
      ContainedFileName(Format(L"startup_request-%d-%ls.txt", static_cast<int>(plat::ProcessId()),
                               m_studyArgument.c_str()));
  // The file name repeats when the same study is requested again in a process with the same id, so
  // the first line of a reply removes the old dump before anything is appended.
  if (!m_firstLineSeen) {
    std::error_code ec;
    std::filesystem::remove(std::filesystem::path(path), ec);
  }
  AppendDumpLine(path, line);
}

void CStartupRequestListener::OnLine(const std::wstring* line) {
  if (!line || line->empty()) return;
  const bool dump = IsStartupDumpOn();
  if (!m_firstLineSeen) {
    m_firstData = plat::TickCount();
    LogPerf(8, L"Startup Request First String Received");
  }
  if (dump) DumpLine(*line);
  // Set only after DumpLine, which uses the flag to recognise the first line. Setting it earlier
  // would append this reply to an old dump.
  m_firstLineSeen = true;
  const wchar_t first = (*line)[0];
  if (first == L'<') {
    // A recognised tag ends here and is not content. An unrecognised one falls through and is kept
    // as an ordinary line of the current buffer.
    if (OnStudyFile(*line)) return;
  } else if (first == L'[') {
    // Has to run before the header line is appended below: it may finish the previous section and
    // open the study, after which the study buffer takes no more lines.
    OnSectionHeader(*line);
  }
  // Entries of these three kinds of section are also collected in m_section, because they are
  // handed over one section at a time instead of with the whole file.
  if (first != L'[' &&
      (m_sectionState == SECTION_IMAGE || m_sectionState == SECTION_OVERLAY || m_sectionState == SECTION_MAPPING))
    m_section->QuickAddEntry(*line);
  // Once the study is opened its buffer is not read again: the image sections are not kept.
  if (m_currentText && !(m_currentText == &m_studyText && m_essentialsDone)) AppendContent(*line);
}

// Directs the following content lines to the buffer. With empty set to false, text from an earlier
// part is kept and the new part is added to it, which is how <study> and <essentials> share one
// buffer. A type of -2 leaves the profile type as it is. ParseProfileType runs last, so what it
// reads from the tag line is applied on top of the default type given here.
void CStartupRequestListener::BeginTarget(std::wstring& buffer, bool empty, int kind, int type,
                                          bool profile, const std::wstring& line) {
  if (empty) buffer.clear();
  m_currentText = &buffer;
  m_fileKind = kind;
  if (type != -2) m_profileType = type;
  if (profile) ParseProfileType(line);
}

// Returns true if the line was a known tag. Opening tags choose a buffer through BeginTarget and
// closing tags run their handler, which finds the text in the buffer chosen before. In the LogPerf
// calls kind 1 marks the beginning of a part and kind 2 its end.
bool CStartupRequestListener::OnStudyFile(const std::wstring& line) {
  constexpr int keep = -2;  // the profile type stays
  for (const STag& t : TagTable()) {
    if (!StartsWith(line, t.text, t.length)) continue;
    switch (t.tag) {
      case T_LAY_END: LogPerf(2, L"Study File <lay>"); OnStudyLayoutEnd(); break;
      case T_HANG_END: LogPerf(2, L"Study File <hang_prtcl>"); OnHangingProtocolsEnd(); break;
      case T_STEP_END: LogPerf(2, L"Study File <step_prtcl>"); OnStepProtocolEnd(); break;
      case T_GLW_END: LogPerf(2, L"Study File <glw>"); OnGlwEnd(); break;
      case T_STUDY_END: LogPerf(2, L"Study File <study>"); OnStudyFileEnd(); break;
      case T_SESSION_END: LogPerf(2, L"Study File <session>"); OnSessionInfo(); break;
      case T_RESPONSE_END: LogPerf(2, L"Study File <Response>"); OnResponseInfo(); break;
      case T_MODELS_END: LogPerf(2, L"Study File <Manufacture Model Names>"); OnModelNamesEnd(); break;
      case T_SYSCONFIG_END: LogPerf(2, L"Study File <sysconfig>"); OnSysConfig(); break;
      case T_LAY:
        LogPerf(1, L"Study File <lay>");
        BeginTarget(m_layoutText, false, FILE_LAYOUT, 8, true, line);
        break;
      case T_HANG:
        LogPerf(1, L"Study File <hang_prtcl>");
        BeginTarget(m_hangingText, true, FILE_HANGING_PROTOCOLS, 36, true, line);
        break;
      case T_STEP:
        LogPerf(1, L"Study File <step_prtcl>");
        BeginTarget(m_stepText, true, FILE_STEP_PROTOCOL, keep, false, line);
        break;
      case T_GLW:
        LogPerf(1, L"Study File <glw>");
        BeginTarget(m_glwText, true, FILE_GLW, 9, true, line);
        break;
      case T_STUDY:
        m_studyBegin = plat::TickCount();
        m_studyBegun = true;
        // The byte count at this point closes the resource part of the reply; LogStatistics
        // subtracts the count at the first resource from it to get the resource size.
        m_bytesAtStudy = m_bytes;
        if (m_primary) g_resourceTime = Since(m_studyBegin, m_firstResource);
        LogPerf(1, L"Study File <study>");
        AddMilestone(24);
        BeginTarget(m_studyText, false, FILE_STUDY, 2, false, line);
        break;
      case T_ESSENTIALS:
        if (m_primary) {
          // Splits the time up to the essentials tag at the last series header: from the last
          // stored resource to that header is study section time, and from the header to now is
          // the wait for SRP. With the marks at 1000, 1400 and 2000 ms this gives 400 and 600 ms.
          const std::uint32_t now = plat::TickCount();
          g_waitedForSrp = Since(now, m_lastSeries);
          g_studySectionTime = Since(m_lastSeries, m_lastResource);
        }
        LogPerf(1, L"Study File <study_essentials>");
        BeginTarget(m_studyText, false, FILE_STUDY, 2, false, line);
        break;
      case T_ESSENTIALS_END: OnStudyEssentialsReady(); break;
      case T_PREFS:
        LogPerf(1, L"Study File <user_preferences>");
        BeginTarget(m_preferencesText, true, FILE_USER_PREFERENCES, 34, true, line);
        break;
      case T_PREFS_END: LogPerf(2, L"Study File <user_preferences>"); OnUserPreferencesEnd(); break;
      // Nothing to do, but listing them makes the method return true, which keeps these lines out
      // of the study text.
      case T_SERIES:
      case T_SERIES_END: break;
      case T_SESSION:
        LogPerf(1, L"Study File <session>");
        BeginTarget(m_sessionText, false, FILE_SESSION, -1, false, line);
        break;
      case T_RESPONSE:
        LogPerf(1, L"Study File <ResponseInfo>");
        BeginTarget(m_responseText, false, FILE_RESPONSE, -1, false, line);
        break;
      case T_MODELS:
        LogPerf(1, L"Study File <Manufacture Model Names List>");
        BeginTarget(m_modelNamesText, false, FILE_MODEL_NAMES, -1, false, line);
        break;
      case T_SYSCONFIG:
        LogPerf(1, L"Study File <sysconfig>");
        BeginTarget(m_sysconfigText, false, FILE_SYSCONFIG, -1, false, line);
        break;
      case T_MAPPING:
        LogPerf(1, L"Mapping <mapping>");
        BeginTarget(m_mappingText, false, FILE_MAPPING, keep, false, line);
        break;
      case T_MAPPING_END:
        LogPerf(2, L"Mapping <mapping>");
        LogPerf(8, L"Mapping Ready(ms)");
        // m_section holds the entries here because sections inside a mapping file are classified
        // as SECTION_MAPPING whatever their name.
        if (m_primary) GetStartupReplyServices()->LoadMapping(*m_section);
        break;
      case T_FILTER:
        LogPerf(1, L"Modality Filter <modalityfilter>");
        BeginTarget(m_modalityFilterText, false, FILE_MODALITY_FILTER, -1, false, line);
        break;
      case T_FILTER_END: LogPerf(2, L"Modality Filter <modalityfilter>"); OnModalityFilterEnd(); break;
      case T_DONE: BeginTarget(m_doneButtonText, false, FILE_RESOURCE, 23, true, line); break;
      case T_DONE_END: OnDefaultDoneButtonEnd(); break;
      case T_COLOR_LIST: BeginTarget(m_colorListText, false, FILE_COLOR_TABLE_LIST, 32, true, line); break;
      case T_COLOR_LIST_END: OnColorTablesListEnd(); break;
      case T_COLORS: BeginTarget(m_colorTablesText, false, FILE_RESOURCE, 32, true, line); break;
      case T_COLORS_END: OnColorTablesEnd(); break;
    }
    return true;
  }
  // Tags known only by the resource-type table.
  const bool closing = line.size() > 1 && line[1] == L'/';
  // Drops "<" or "</" before the name is looked up. A name that the table does not know either
  // gives a negative type, and the line is then treated as content.
  const std::wstring name = line.substr(closing ? 2 : 1);
  const int type = Config::ResourceKindFromName(name.c_str());
  if (type < 0) return false;
  if (closing) {
    // Only the closing tag of the resource now being collected stores it; a closing tag of another
    // type stays content and cannot end the resource early.
    if (type != m_profileType) return false;
    StoreResource(nullptr);
    return true;
  }
  // All resources known only by the table share m_defaultText, so it is emptied at each opening
  // tag; otherwise the previous resource would be stored again in front of the new one.
  BeginTarget(m_defaultText, true, FILE_RESOURCE, type, true, line);
  return true;
}

void CStartupRequestListener::StoreResource(const wchar_t* name) {
  // No part has been opened yet, so there is no text to store and the timing marks must not move.
  if (!m_currentText) return;
  const std::uint32_t now = plat::TickCount();
  // Zero means that no resource has been stored so far. The first one ends the study query, and
  // its time and byte count are the base of the resource statistics.
  if (!m_firstResource) {
    m_firstResource = now;
    m_bytesAtFirstResource = m_bytes;
    if (m_primary) g_studyQueryTime = Since(m_firstResource, m_firstData);
  }
  m_lastResource = now;
  CResourceRequestListener::StoreResource(name);
}

// ---- study file sections

bool CStartupRequestListener::ParseSeriesOwnerKey(const std::wstring& name, int& series) {
  // Reads "SERIES#n" and gives the zero-based index: "SERIES#3" sets series to 2. The name must
  // consist of the prefix and digits only, so "SERIES#3x", "SERIES#" and "SERIES#0" are all
  // refused, and series is left untouched in those cases.
  constexpr wchar_t prefix[] = L"SERIES#";
  constexpr std::size_t n = std::size(prefix) - 1;
  if (name.size() <= n || name.compare(0, n, prefix) != 0) return false;
  long value = 0;
  for (std::size_t i = n; i < name.size(); ++i) {
    if (name[i] < L'0' || name[i] > L'9') return false;
    value = value * 10 + (name[i] - L'0');
    if (value > 1000000000L) return false;
  }
  if (value < 1) return false;
  series = static_cast<int>(value - 1);
  return true;
}

// The file kind decides first: any section of a mapping file is a mapping, and names are only
// looked at in the study file. A section called "General" in another resource is therefore
// SECTION_OTHER.
int CStartupRequestListener::ClassifySection(const std::wstring& name, int fileKind) {
  if (fileKind == FILE_MAPPING) return SECTION_MAPPING;
  if (fileKind != FILE_STUDY) return SECTION_OTHER;
  if (EqualsNoCase(name, L"STUDY_DATA")) return SECTION_STUDY_DATA;
  if (EqualsNoCase(name, L"General")) return SECTION_GENERAL;
  int s = 0, i = 0, o = 0;
  if (ParseSeriesOwnerKey(name, s)) return SECTION_SERIES;
  if (ParseImageSectionName(name, s, i)) return SECTION_IMAGE;
  if (ParseOverlaySectionName(name, s, i, o)) return SECTION_OVERLAY;
  return SECTION_OTHER;
}

void CStartupRequestListener::OnSectionHeader(const std::wstring& line) {
  const std::size_t close = line.find(L']');
  const std::wstring name = line.substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1);
  // A section has no end mark of its own, so the next header is the sign that it is complete. It
  // has to be delivered before m_section is reset for the new one further down.
  if (m_sectionState == SECTION_IMAGE) {
    // The study must be open before its first image section can be added. This covers a reply
    // without an essentials end tag; otherwise the call returns at once.
    if (m_imageSectionCount == 0) OnStudyEssentialsReady();
    OnImageSectionReady();
  } else if (m_sectionState == SECTION_OVERLAY) {
    // In a run of overlay sections each one is added as it ends, but only the last triggers the
    // notifications in OnOverlaysReady. With three overlays in a row, the first two go through
    // OnOverlaySection and the third through OnOverlaysReady, which also adds it.
    if (ClassifySection(name, m_fileKind) != SECTION_OVERLAY)
      OnOverlaysReady();
    else
      OnOverlaySection();
  }
  if (close == std::wstring::npos) return;
  m_sectionName = name;
  m_sectionState = ClassifySection(name, m_fileKind);
  if (m_sectionState == SECTION_IMAGE && !m_firstImage) m_firstImage = plat::TickCount();
  if (m_sectionState == SECTION_SERIES) m_lastSeries = plat::TickCount();
  // The range covers the section kinds whose entries OnLine collects, and relies on the order of
  // the enum values. A new kind placed between them would be reset here as well.
  if (m_sectionState >= SECTION_IMAGE && m_sectionState <= SECTION_MAPPING) {
    m_section->Reset();
    m_section->Rename(name);
  }
}

bool CStartupRequestListener::ReadPriorsSummary(CBasicConfigFileLoader& file, const SServerZavazuInfo& loadCtrl) {
  CBasicControlSection* priors = file.FindSection(L"PRIORS");
  CBasicControlSection* patient = file.FindSection(L"PATIENT_DATA");
  // The summary is used only if both sections are there, the count is above zero and a priors
  // manager exists; in all other cases the file is left as it was and false is returned.
  if (!priors || !patient) return false;
  const int count = priors->GetIntData(L"Number of Prior Studies");
  IStartupReplyServices* services = GetStartupReplyServices();
  if (count <= 0 || !services->HasPriorsManager()) return false;
  if (CBasicControlSection* general = file.FindSection(L"General")) general->AddEntry(L"Number Of Studies", count);
  services->ParsePriorsList(file, loadCtrl, patient->GetData(L"Patient ID", L""));
  return true;
}

void CStartupRequestListener::LogStatistics(const wchar_t* prefix, bool trace, std::uint32_t entry) {
  // Half of the priors query time is taken off the study query time for the adjusted row: 900 ms
  // with a priors query of 400 ms gives 700 ms.
  const long priors = static_cast<long>(static_cast<unsigned>(GetStartupReplyServices()->GetPriorsQueryTime()) / 2u);
  // A secondary listener measures the resource time from its own marks. The query, SRP and study
  // section rows come from the shared atomics and so show the primary listener's figures in both
  // logs.
  const long resourceTime = m_primary ? g_resourceTime.load() : Since(m_lastResource, m_firstResource);
  const struct {
    const wchar_t* name;
    long value;
  } rows[] = {
      {L"Creation to first data", Since(m_firstData, m_created)},
      {L"First data to Study Essentials", Since(entry, m_firstData)},
      {L"Study Query Time w/Priors Query", g_studyQueryTime.load()},
      {L"Adjusted Study Query Time (Minus Priors Query)", g_studyQueryTime.load() - priors},
      {L"Resource Time", resourceTime},
      {L"Waited for SRP", g_waitedForSrp.load()},
      {L"Study Section Time", g_studySectionTime.load()},
      {L"Processing Time", static_cast<long>(m_processingMs)},
      {L"Blocked Reading Time", static_cast<long>(m_blockedMs)},
      {L"Study file size", static_cast<long>(static_cast<std::uint32_t>(m_bytes))},
      {L"Resource size", static_cast<long>(m_bytesAtStudy - m_bytesAtFirstResource)},
  };
  for (const auto& row : rows) {
    LogPerf(3, std::wstring(prefix) + row.name, row.value);
    if (trace) DebugTrace(L"%ls%ls: %d\n", prefix, row.name, static_cast<int>(row.value));
  }
}

namespace {

// The cache key a start-up reply's study file is filed under.
CCachedControlFileLoader::SKey StudyFileKey(const SServerZavazuInfo& loadCtrl,
                                            const std::wstring& studyName) {
  CCachedControlFileLoader::SKey key;
  key.info = loadCtrl;
  // Type 3 is kept and any other type is filed as 2, so requests that differ only in another
  // resource type meet at the same cache entry.
  if (key.info.resourceType != 3) key.info.resourceType = 2;
  key.resource.escapedName = studyName;
  key.resource.name = studyName;
  return key;
}

}  // namespace

std::unique_ptr<CConfigFileLoader> FindFiledStudyFile(const SServerZavazuInfo& loadCtrl,
                                                      const std::wstring& studyName) {
  // Uses the same key builder as OnStudyEssentialsReady. Changing how one side builds its key
  // without the other would make filed study files impossible to find.
  return CCachedControlFileLoader::FindCachedCopy(StudyFileKey(loadCtrl, studyName), false);
}

void CStartupRequestListener::OnStudyEssentialsReady() {
  // Several places ask for this: the essentials end tag, the end of the first image section and
  // the end of the reply. Only the first call opens the study. The flag also tells OnLine to stop
  // collecting study text.
  if (m_essentialsDone) return;
  m_essentialsDone = true;
  const std::uint32_t entry = plat::TickCount();
  TraceColored(L"a0", Stars(52) +
                          Format(L"CStartupRequestListener::OnStudyEssentialsReady( %ls ) since global startup: %d ms, "
                                 L"since first data received: %d ms\n",
                                 m_studyArgument.c_str(), static_cast<int>(MillisecondsSinceStart(entry)),
                                 static_cast<int>(Since(entry, m_firstData))) +
                          Stars(52));

  IStartupReplyServices* services = GetStartupReplyServices();
  SServerZavazuInfo loadCtrl;
  GetLoadCtrl(loadCtrl);
  const CCachedControlFileLoader::SKey key = StudyFileKey(loadCtrl, loadCtrl.objectName);
  const SServerZavazuInfo& copy = key.info;
  CCachedControlFileLoader loader(copy);
  loader.SetName(copy.objectName);
  loader.LoadControlStream(m_studyText, false);
  // Swapping with an empty string gives the memory back at once, where clear() would normally keep
  // the capacity. The parsed loader holds the content from here on.
  std::wstring().swap(m_studyText);
  loader.PutInCache(key);
  {
    SProfileDescriptor profile;
    profile.name = copy.objectName;
    OnResourceStored(SResourceEntry(L"", copy, profile), copy.objectName);
  }
  ReadPriorsSummary(loader, loadCtrl);

  CStudyEnvelope* study = services->OpenStudy(copy.objectName, loadCtrl, true);
  // When the study cannot be opened, the statistics are skipped and m_study stays null, but the
  // event below is still set so that waiters go on.
  if (study) {
    m_study = study;
    if (m_primary) {
      LogPerfText(3, L"Study Modality", services->GetStudyValue(study, EStudyValue::Modality));
      LogPerf(3, L"Number of Series", ToInt(services->GetStudyValue(study, EStudyValue::SeriesCount)));
      LogPerf(3, L"Number of Images", ToInt(services->GetStudyValue(study, EStudyValue::ImageCount)));
      LogPerfText(3, L"Study Acession Number", services->GetStudyValue(study, EStudyValue::AccessionNumber));
      LogStatistics(L"PRIMARYSTUDYFILE: ", false, entry);
    } else {
      LogStatistics(L"SECONDARYSTUDYFILE: ", true, entry);
    }
  }
  // Set after OpenStudy, so a thread that wakes on the event does not look for the study before
  // the attempt to open it is over.
  SignalEvent(EVENT_ESSENTIALS_READY);
  if (m_primary) services->StartPriorPreferencesLoad();
  // The flag is tested first to avoid asking for the value again once a study has set it. It is
  // never set back to false by a later study.
  if (study && !g_qpacsStatus.load() && ToInt(services->GetStudyValue(study, EStudyValue::QpacsStatus)) != 0)
    g_qpacsStatus = true;
}

// ---- end of the reply

void CStartupRequestListener::OnComplete() {
  IStartupReplyServices* services = GetStartupReplyServices();
  if (CStudyEnvelope* study = m_study.load(); study && services->IsRemoteStudy(study))
    LogPerf(2, Format(L"Remote Study File <study> : %ls", m_studyArgument.c_str()));
  // A failed transfer leaves its last section unapplied.
  if (!failed && !services->IsMainFrameClosing()) {
    // The last section of a reply has no header after it, so it is delivered here by the same
    // rules as in OnSectionHeader. Without this the final image or overlay would be missing.
    if (m_sectionState == SECTION_IMAGE) {
      if (m_imageSectionCount == 0) OnStudyEssentialsReady();
      OnImageSectionReady();
    } else if (m_sectionState == SECTION_OVERLAY) {
      OnOverlaysReady();
    }
  }
  OnDataReady();
}

void CStartupRequestListener::OnError(const std::wstring& text) {
  CResourceRequestListener::OnError(text);
  OnDataReady();
}

void CStartupRequestListener::OnDataReady() {
  // The exchange lets the first caller through and turns away any other, so the events, the posted
  // message and the incomplete-study text come at most once per listener, whichever of OnComplete
  // and OnError arrives.
  if (m_dataReadyDone.exchange(true)) return;
  IStartupReplyServices* services = GetStartupReplyServices();
  CStudyEnvelope* study = m_study.load();
  if (study) {
    // Marks the reply complete before waiting for the pending queue, which is polled every 10 ms.
    // Because the wait happens here, the finished event below is not set while queued work of an
    // open study remains.
    services->SetReplyComplete(study);
    // Ends also at shut-down and when the study was closed meanwhile.
    while (!services->IsPendingQueueEmpty(study) && !services->IsAppShuttingDown() &&
           services->FindStudy(m_studyKey, false) == study)
      plat::Sleep(10);
  }
  const std::uint32_t now = plat::TickCount();
  const long imageMs = m_firstImage ? Since(now, m_firstImage) : 0;
  // Sections per second, with a guard against dividing by zero when no image came or all came
  // within one tick: 300 sections in 1500 ms give 200.00.
  const double rate = imageMs > 0 ? m_imageSectionCount / (imageMs / 1000.0) : 0.0;
  TraceColored(L"f0", Stars(40) +
                          Format(L"Study %ls: STARTUP REQUEST FINISHED() total=%d ms, since creation=%d ms\n",
                                 m_studyArgument.c_str(), static_cast<int>(Since(now, m_firstData)),
                                 static_cast<int>(Since(now, m_created))) +
                          Format(L"Study %ls: IMAGE SECTIONS PER SECOND: %.2f (%d image sections in %d ms)\n",
                                 m_studyArgument.c_str(), rate, static_cast<int>(m_imageSectionCount),
                                 static_cast<int>(imageMs)) +
                          Format(L"Time in OnDataReady(): %d, Time out of OnDataReady(): %d\n",
                                 static_cast<int>(m_processingMs), static_cast<int>(m_blockedMs)) +
                          Stars(40));
  if (m_primary) AddMilestone(27);
  LogPerf(8, L"Startup Request Finished (ms)");
  // All three events are set, even those whose part of the reply never arrived or could not be
  // read. Threads waiting for the session or the essentials would otherwise hang after a failed
  // reply.
  SignalEvent(EVENT_SESSION_READY);
  SignalEvent(EVENT_ESSENTIALS_READY);
  SignalEvent(EVENT_REPLY_FINISHED);
  if (m_primary) PostWindowMessage(GetStartupReplyWindows()->GetMainFrame(), UM_STARTUP_REPLY_FINISHED, 0, 0);
  // The study claims to have images but not one image section was received, so the user is told
  // that it is incomplete. At shut-down the message is left out.
  if (study && ToInt(services->GetStudyValue(study, EStudyValue::ImageCount)) > 0 && m_receivedSections.empty() &&
      !services->IsAppShuttingDown()) {
    (void)ViewerSeriesResourcePack(nullptr);
    std::wstring format = CTransEngine::GetInstance()->LoadString(kIncompleteStudyText);
    // The server's texts are values here, never part of the format.
    std::wstring text;
    const std::wstring values[3] = {services->GetStudyValue(study, EStudyValue::PatientName),
                                    services->GetStudyValue(study, EStudyValue::StudyDateTime),
                                    services->GetStudyValue(study, EStudyValue::StudyDescription)};
    int next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
      // Fills the first three "%s" in order; any further one is copied as it stands. Only the
      // format is scanned, so a "%s" inside a patient name or description is not replaced. With
      // the format "%s (%s)", the name and the study date are put in.
      if (format[i] == L'%' && i + 1 < format.size() && format[i + 1] == L's' && next < 3) {
        text += values[next++];
        ++i;
      } else {
        text += format[i];
      }
    }
    services->ShowMessage(text);
  }
}

// ---- configuration files

void CStartupRequestListener::OnStudyLayoutEnd() {
  AddMilestone(23);
  LogPerf(8, L"Study Layout Ready(ms)");
  StoreResource(nullptr);
}

void CStartupRequestListener::OnHangingProtocolsEnd() {
  StoreResource(nullptr);
  m_hangingText.clear();
}

void CStartupRequestListener::OnGlwEnd() {
  const std::wstring text = std::move(m_glwText);
  m_glwText.clear();
  const std::size_t markerLength = std::wcslen(kNoNameMarker);
  std::size_t at = text.find(kNoNameMarker);
  // Pieces are recognised by the marker alone, so a text without one stores nothing, and text in
  // front of the first marker is not stored either.
  if (at == std::wstring::npos) return;
  // StoreResource works on whatever m_currentText points at, so the pointer is borrowed for each
  // piece and put back after the loop.
  std::wstring* saved = m_currentText;
  while (at != std::wstring::npos) {
    // Each piece runs from its marker up to the next one, marker included. With markers at 0 and
    // 120, the pieces are characters 0 to 119 and 120 to the end, each stored as a resource of its
    // own.
    const std::size_t next = text.find(kNoNameMarker, at + markerLength);
    m_glwText = text.substr(at, next == std::wstring::npos ? std::wstring::npos : next - at);
    m_currentText = &m_glwText;
    StoreResource(nullptr);
    at = next;
  }
  m_glwText.clear();
  m_currentText = saved;
}

void CStartupRequestListener::OnDefaultDoneButtonEnd() {
  // Stored under its fixed name before the load is started, so the resource is already filed when
  // the loading begins. OnUserPreferencesEnd keeps the same order.
  StoreResource(L"default.def_done_but");
  if (m_primary) GetStartupReplyServices()->StartLoadDefaultDoneButton();
}

void CStartupRequestListener::OnColorTablesListEnd() {
  CBasicConfigFileLoader file;
  if (file.LoadControlStream(m_colorListText, false))
    GetStartupReplyServices()->SetColorTableList(file, m_profile);
  m_colorListText.clear();
}

void CStartupRequestListener::OnColorTablesEnd() {
  StoreResource(nullptr);
  m_colorTablesText.clear();
}

void CStartupRequestListener::OnStepProtocolEnd() { OnStepProtocol(); }

void CStartupRequestListener::OnStepProtocol() {
  CBasicConfigFileLoader file;
  if (!file.LoadControlStream(m_stepText, false)) return;
  std::wstring name;
  std::vector<std::wstring> steps;
  if (CBasicControlSection* general = file.FindSection(L"General")) {
    name = general->GetData(L"Name", L"");
    const std::wstring list = general->GetData(L"Steps", L"");
    std::size_t start = 0;
    // Splits at commas and drops empty pieces: "A,,B," gives the steps A and B. An empty list
    // skips the loop.
    while (start <= list.size() && !list.empty()) {
      const std::size_t comma = list.find(L',', start);
      const std::wstring piece = list.substr(start, comma == std::wstring::npos ? std::wstring::npos : comma - start);
      if (!piece.empty()) steps.push_back(piece);
      if (comma == std::wstring::npos) break;
      start = comma + 1;
    }
  }
  StepProtocolManager* manager = GetStepProtocolManager();
  // Asked before the protocol is added, because afterwards the answer would always be yes. Only
  // the first protocol the manager receives becomes the default; later ones do not displace it.
  const bool makeDefault = !manager->HasProtocols();
  if (!name.empty() && !steps.empty())
    manager->AddProtocol(name, steps, makeDefault);
  else
    DebugTrace(L"WARNING: Server sent invalid step protocol data, name: %ls, number of steps %d\n", name.c_str(),
               static_cast<int>(steps.size()));
}

void CStartupRequestListener::OnUserPreferencesEnd() {
  LogPerf(8, L"User Preference Ready(ms)");
  StoreResource(L"Default.UserPreferences");
  if (m_primary) GetStartupReplyServices()->StartLoadUserPreferences();
}

bool CStartupRequestListener::LoadSectionText(CBasicConfigFileLoader& loader) {
  // Reads the part collected last; false when no part has been opened or its text cannot be
  // parsed.
  return m_currentText && loader.LoadControlStream(*m_currentText, false);
}

void CStartupRequestListener::LoadSessionInfo(CBasicConfigFileLoader& loader) {
  s_session_info.LoadFromControlFile(loader);
}

void CStartupRequestListener::FinishSessionInfo() { s_session_info.ApplyToLoadControl(); }

void CStartupRequestListener::ApplySessionInfo(CBasicConfigFileLoader& loader) {
  std::lock_guard<std::mutex> hold(SessionInfoLock());
  // The session record is shared by all listeners and the first reply that loads it wins. The test
  // and the loading are under one lock, so two replies arriving together cannot both fill it.
  if (s_session_info.IsSessionLoaded()) return;
  LoadSessionInfo(loader);
  FinishSessionInfo();
}

void CStartupRequestListener::OnSessionInfo() {
  CLock hold(&SessionLock(), 60000);
  if (m_primary) LogPerf(8, L"Study SessionInfo Ready(ms)");
  // Parses only if the session part is the one being collected; an end tag without its opening tag
  // must not read another part's text as session data. The event is set in that case too, but not
  // after a parse failure, where it waits for OnDataReady.
  if (m_currentText == &m_sessionText) {
    CBasicConfigFileLoader loader;
    if (!LoadSectionText(loader)) return;
    ApplySessionInfo(loader);
  }
  SignalEvent(EVENT_SESSION_READY);
  if (m_primary) GetStartupReplyServices()->StartLoadGenericExtend();
}

void CStartupRequestListener::OnSysConfig() {
  CLock config(&SysConfigLock(), 60000);
  AddMilestone(22);
  LogPerf(8, L"Sys Config Ready(ms)");
  CBasicConfigFileLoader file;
  if (!file.LoadControlStream(m_sysconfigText, false)) return;
  // Tests for a whole entry of a '/'-separated list, with spaces around entries ignored. "DICOM /
  // PS" contains both "DICOM" and "PS", while "GSPS" does not contain "PS".
  auto contains = [](const std::wstring& list, const wchar_t* item) {
    std::size_t start = 0;
    while (true) {
      const std::size_t slash = list.find(L'/', start);
      std::wstring piece = list.substr(start, slash == std::wstring::npos ? std::wstring::npos : slash - start);
      while (!piece.empty() && piece.back() == L' ') piece.pop_back();
      while (!piece.empty() && piece.front() == L' ') piece.erase(0, 1);
      if (piece == item) return true;
      if (slash == std::wstring::npos) return false;
      start = slash + 1;
    }
  };
  if (CBasicControlSection* s = file.FindSection(L"DICOM_SAVE_OPTION")) {
    CLock hold(&CReplyOptions::OptionLock(), 60000);
    SReplyOptions& o = CReplyOptions::Options();
    if (auto gsps = s->GetData(L"Save GSPS")) {
      o.saveGspsAsDicom = contains(*gsps, L"DICOM");
      o.saveGspsAsPs = contains(*gsps, L"PS");
      std::wstring env;
      // When the variable exists it overrides the server's choice in both directions: "0" turns PS
      // saving off and "1" turns it on. It is looked at only if the reply has a "Save GSPS" entry.
      if (plat::GetEnv(L"ZOR_SAVE_GSPS_INI", env)) o.saveGspsAsPs = ToInt(env) != 0;
    }
    if (auto kin = s->GetData(L"Save KIN")) {
      o.saveKinAsDicom = contains(*kin, L"DICOM");
      o.saveKinAsPs = contains(*kin, L"PS");
    }
  }
  if (CBasicControlSection* s = file.FindSection(L"Oqa")) {
    CLock hold(&CReplyOptions::OptionLock(), 60000);
    CReplyOptions::Options().mammoWorkstationWarning = s->GetBoolData(L"Show_Warning");
  }
  if (CBasicControlSection* s = file.FindSection(L"VUZ"))
    Config::GetApplication().m_bSupportRemoteStudies = s->GetBoolData(L"SupportRemoteStudies");
  if (CBasicControlSection* s = file.FindSection(L"REPOSITORIES")) {
    CLock hold(&CReplyOptions::RepositoryLock(), 60000);
    auto& list = CReplyOptions::Repositories();
    // The shared list is filled by the first reply that brings repositories and left alone
    // afterwards. The lock is held from this test to the end of the parsing, so two replies cannot
    // fill it at the same time.
    if (list.empty()) {
      const int n = s->GetIntData(L"REPOSITORY_COUNT");
      // The sections are numbered from 1, so a count of 2 reads REPOSITORY#1 and REPOSITORY#2. A
      // gap in the numbering is skipped and does not end the loop.
      for (int i = 1; i <= n; ++i) {
        CBasicControlSection* r = file.FindSection(L"REPOSITORY#" + std::to_wstring(i));
        if (!r) continue;
        list[r->GetData(L"REPOSITORY_ID", L"")] = r->GetData(L"REPOSITORY_NAME", L"");
      }
      GetStartupReplyServices()->ParseRemoteRepositories(file, *s);
    }
  }
  if (CBasicControlSection* s = file.FindSection(L"FILTER_STUDY_OPTIONS")) {
    CLock hold(&CReplyOptions::OptionLock(), 60000);
    SReplyOptions& o = CReplyOptions::Options();
    // These three are assigned whenever the section is present, and a missing key means false. The
    // offline options below differ: there a missing key keeps the value set before.
    o.excludeNonCancelledZeroImageStudies = s->GetBoolData(L"ExcludeNonCancelledZeroImageStudies", false);
    o.excludeCancelledZeroImageStudies = s->GetBoolData(L"ExcludeCancelledZeroImageStudies", false);
    o.excludeAllZeroImageStudies = s->GetBoolData(L"ExcludeAllZeroImageStudies", false);
  }
  if (CBasicControlSection* s = file.FindSection(L"LOCAL_OFFLINE")) {
    CLock hold(&CReplyOptions::OptionLock(), 60000);
    SReplyOptions& o = CReplyOptions::Options();
    if (s->NodeExsist(L"OfflineFetchEnabled")) o.offlineFetchEnabled = s->GetBoolData(L"OfflineFetchEnabled");
    if (s->NodeExsist(L"MoveTimeout")) o.moveTimeout = s->GetIntData(L"MoveTimeout");
  }
  if (CBasicControlSection* s = file.FindSection(L"UNIQUE_DEVICE_IDENTIFIER")) {
    CLock hold(&CReplyOptions::OptionLock(), 60000);
    if (auto udi = s->GetData(L"UDI")) CReplyOptions::Options().uniqueDeviceIdentifier = *udi;
  }
  if (CBasicControlSection* s = file.FindSection(L"NAVIGATOR_OPTIONS")) {
    CLock hold(&CReplyOptions::OptionLock(), 60000);
    SReplyOptions& o = CReplyOptions::Options();
    if (s->NodeExsist(L"NavigatorEnableSpecialPaging"))
      o.navigatorSpecialPaging = s->GetBoolData(L"NavigatorEnableSpecialPaging", o.navigatorSpecialPaging);
  }
}

void CStartupRequestListener::OnResponseInfo() {
  LogPerf(8, L"Response Info Ready(ms)");
  CBasicConfigFileLoader file;
  if (!file.LoadControlStream(m_responseText, false)) return;
  CBasicControlSection* status = file.FindSection(L"STATUS");
  // The key must exist and hold exactly 1 for the message to be posted; a missing STATUS section
  // or StatusCode is not treated as a refusal.
  if (status && status->NodeExsist(L"StatusCode") && status->GetIntData(L"StatusCode") == 1)
    GetStartupReplyServices()->PostToApplicationThread(L"CZor2App::MSG_NON_PRIVILEGE_USER");
}

void CStartupRequestListener::OnModalityFilterEnd() {
  LogPerf(8, L"Modality Filter Ready(ms)");
  CBasicConfigFileLoader file;
  if (!file.LoadControlStream(m_modalityFilterText, false)) return;
  for (CBasicControlSection* section : file.FindSections(L"MODALITY FILTER"))
    GetStartupReplyServices()->AddModalityFilter(*section);
}

void CStartupRequestListener::OnModelNamesEnd() {
  CBasicConfigFileLoader file;
  if (!file.LoadControlStream(m_modelNamesText, false)) return;
  CBasicControlSection* s = file.FindSection(L"Manufacture Model Names");
  if (!s) return;
  const int n = s->GetCount();
  // The names are the keys of the section; the values are not looked at.
  for (int i = 0; i < n; ++i)
    if (auto key = s->GetKey(i)) CReplyOptions::AddModelName(*key);
}

// ---- image and overlay sections

void CStartupRequestListener::PostImageArrived(plat::ui::Hwnd hwnd, const std::wstring& imageId) {
  // Returns before the copy is made, so a window that is not open costs nothing and leaves nothing
  // to free.
  if (!hwnd) return;
  auto* copy = new std::wstring(imageId);
  // The receiver frees the copy; a copy that could not be posted is freed here.
  if (!PostWindowMessage(hwnd, UM_IMAGE_ARRIVED, 0, reinterpret_cast<std::intptr_t>(copy))) delete copy;
}

void CStartupRequestListener::OnImageSectionReady() {
  // Logs the delay from the last series header to the first image section after it. The mark is
  // then cleared, so the following images of that series do not log it again.
  if (m_lastSeries) {
    LogPerf(3, L"WAIT FOR PARSE", Since(plat::TickCount(), m_lastSeries));
    m_lastSeries = 0;
  }
  int series = 0, image = 0;
  if (!ParseImageSectionName(m_section->GetName(), series, image)) return;
  LogPerfText(3, L"Image Section Received", Format(L"%d:%d", series, image));
  // A repeated series and image pair is refused before anything is changed, so the image is not
  // added or counted twice. The pair is recorded even if the study is not found afterwards, and
  // OnDataReady uses this set to tell whether any section came.
  if (!m_receivedSections.insert({series, image}).second) {
    TraceColored(L"a0", Format(L"WARNING: Server sent duplicate image sections for Series %d, Image %d\n", series, image));
    return;
  }
  AddMilestone(25);
  IStartupReplyServices* services = GetStartupReplyServices();
  // Looked up again for each section instead of using m_study, since the study may have been
  // closed while the reply was still arriving. The section is then dropped.
  CStudyEnvelope* study = services->FindStudy(m_studyKey, false);
  if (!study) return;
  ++m_imageSectionCount;

  IStartupReplyWindows* windows = GetStartupReplyWindows();
  // The views are collected once, before the section is added, and the same list is used for the
  // messages before and after it.
  const std::vector<SImageSectionTarget> targets = windows->FindImageViews(study, series, image);
  for (const SImageSectionTarget& t : targets) PostWindowMessage(t.view, UM_IMAGE_SECTION_UPDATE, 0, 0);
  // Read now, while m_section still holds this image; the messages at the end need the id.
  const std::wstring imageId = m_section->GetData(L"Image ID", L"");
  const plat::ui::Hwnd mainFrame = windows->GetMainFrame();
  // The thumbnail is taken off before the image data changes underneath it. Each call made here is
  // paired below with either ReattachThumbnail or ReleaseThumbnailLocks, so an early return must
  // not be put in between.
  const bool detached = mainFrame && windows->DetachThumbnail(study, series, image);

  services->AddImageSection(study, *m_section, m_passThrough);

  // The second update message carries 1 where the first carried 0, and comes after the section has
  // been added. The window is checked again because it may have been destroyed in the meantime.
  for (const SImageSectionTarget& t : targets)
    if (t.paneRoot && plat::ui::IsWindow(t.paneRoot)) PostWindowMessage(t.paneRoot, UM_IMAGE_SECTION_UPDATE, 1, 0);
  for (const SImageSectionTarget& t : targets) PostWindowMessage(t.frame, UM_VIEW_FRAME_REFRESH, 0, 0);
  if (detached)
    windows->ReattachThumbnail(study, series, image);
  else if (mainFrame)
    windows->ReleaseThumbnailLocks();

  if (mainFrame) {
    const plat::ui::Hwnd inner = windows->GetInnerFrame();
    if (inner && windows->IsReformattedDocumentSeries(study, series))
      PostWindowMessage(inner, UM_DOCUMENT_SERIES_ARRIVED, 0, 0);
    PostImageArrived(windows->GetVisiblePriorsDialog(), imageId);
    PostImageArrived(windows->GetPriorKeyImagesWindow(), imageId);
  }
  // Outside the main frame test, so the reference images view is told even when there is no main
  // frame.
  PostImageArrived(windows->GetReferenceImagesView(study), imageId);
}

void CStartupRequestListener::OnOverlaySection() {
  IStartupReplyServices* services = GetStartupReplyServices();
  if (CStudyEnvelope* study = services->FindStudy(m_studyKey, false)) services->AddOverlaySection(study, *m_section);
}

void CStartupRequestListener::OnOverlaysReady() {
  AddMilestone(26);
  IStartupReplyServices* services = GetStartupReplyServices();
  IStartupReplyWindows* windows = GetStartupReplyWindows();
  if (CStudyEnvelope* study = services->FindStudy(m_studyKey, false)) {
    int series = 0, image = 0, overlay = 0;
    if (ParseOverlaySectionName(m_section->GetName(), series, image, overlay)) {
      const int frames = m_section->GetIntData(L"Number Of Frames");
      // For an overlay with two or more frames the image number in the section name is replaced by
      // the "Image Frame Origin" entry. For a name giving image 5, one frame keeps 5, while 30
      // frames with an origin of 12 make it 12.
      if (frames >= 2) image = ToInt(m_section->GetData(L"Image Frame Origin", L""));
      // The overlay is added to the study before anyone is told about it, so those who react to
      // the calls below can already find it.
      OnOverlaySection();
      // A single-frame overlay concerns one image, a multi-frame overlay the whole series, so the
      // latter is announced without an image number.
      if (frames < 2)
        services->OverlayArrived(study, series, image, L"", m_passThrough);
      else
        services->SeriesOverlayArrived(study, series, L"", m_passThrough);
      windows->NotifyOverlayArrived(study, series, image, m_passThrough);
    }
  }
  // Sent even if the study is gone or the section name cannot be read; without a main frame
  // PostWindowMessage does nothing.
  PostWindowMessage(windows->GetMainFrame(), UM_OVERLAYS_ARRIVED, 0, 0);
}
