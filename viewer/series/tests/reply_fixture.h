// Shared pieces of the listener tests: a study double, services that record what the listeners
// hand on, a start-up listener that records its dispatch, and a builder of start-up replies.
#pragma once

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/text.h"
#include "viewer/cache/file_cache.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/model/study_envelope.h"
#include "viewer/series/startup_listener.h"
#include "viewer/series/startup_services.h"

namespace seriestest {

// A study without series: it gives back its id and the placeholders it was handed, and carries the
// values that RecordingServices::GetStudyValue reports for it.
class FakeStudy final : public CStudyEnvelope {
 public:
  explicit FakeStudy(std::wstring id) : id(std::move(id)) {}
  std::wstring GetStudyId() const override { return id; }
  int GetSeriesCount() const override { return 0; }
  CSequence* GetSeries(int) const override { return nullptr; }
  const std::vector<CSeriesPlaceholder>& GetLayoutPlaceholders() const override { return placeholders; }
  void SetLayoutPlaceholders(const std::vector<CSeriesPlaceholder>& p) override { placeholders = p; }

  std::wstring id;
  std::vector<CSeriesPlaceholder> placeholders;
  // Copied from RecordingServices::imageCount when the study is first opened; a later change there
  // does not reach a study that already exists.
  int imageCount = 0;
  std::wstring qpacs = L"0";
};

// The log every recorder writes to, in order.
class Log {
 public:
  void Add(const std::string& line) {
    std::lock_guard<std::mutex> hold(lock);
    lines.push_back(line);
  }
  // Returns a copy made under the lock, so a test can walk the lines while listeners go on
  // writing.
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> hold(lock);
    return lines;
  }
  // Counts the lines that begin with the prefix: rfind with position 0 can match at the start
  // alone, and each match adds 1. The prefix need not end at a word, so "image CT" also counts
  // "image CTPHANTOM IMAGE#1#1 3".
  std::size_t Count(const std::string& prefix) {
    std::lock_guard<std::mutex> hold(lock);
    std::size_t n = 0;
    for (const auto& l : lines) n += l.rfind(prefix, 0) == 0;
    return n;
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(lock);
    lines.clear();
  }

  std::mutex lock;
  std::vector<std::string> lines;
};

inline std::string N(const std::wstring& w) { return plat::WideToUtf8(w); }

// Services that open one study per study name (unless refused) and record what reaches it.
class RecordingServices : public IStartupReplyServices {
 public:
  // Keeps a reference to the log, which therefore has to outlive the services.
  explicit RecordingServices(Log& log) : log(log) {}

  // The attempt is logged before refusal is checked, so a refused open still shows in the log. A
  // second open under the same name returns the study made by the first.
  CStudyEnvelope* OpenStudy(const std::wstring& name, const SServerZavazuInfo&, bool) override {
    log.Add("open " + N(name));
    if (refuse) return nullptr;
    std::lock_guard<std::mutex> hold(lock);
    // The lookup creates an empty slot for a new name, which the next lines fill. The study itself
    // lives on the heap, so the pointer handed out stays valid as the map grows.
    auto& s = studies[name];
    if (!s) {
      s = std::make_unique<FakeStudy>(name);
      s->imageCount = imageCount;
    }
    return s.get();
  }
  CStudyEnvelope* FindStudy(const std::wstring& key, bool) override {
    std::lock_guard<std::mutex> hold(lock);
    auto it = studies.find(key);
    // The condition covers both tests: an unknown key and a closed study each give null. Closing
    // hides the studies but keeps them, so pointers given out earlier remain usable.
    return it == studies.end() || closed ? nullptr : it->second.get();
  }
  // Writes a line such as "image CTPHANTOM IMAGE#1#1 3 pass", where 3 is the number of values in
  // the section: Image ID, Image File and Rows in the replies of BuildReply.
  void AddImageSection(CStudyEnvelope* study, CControlSection& section, bool pass) override {
    log.Add("image " + N(study->GetStudyId()) + " " + N(section.GetName()) + " " +
            std::to_string(section.GetCount()) + (pass ? " pass" : ""));
    // Atomic because several listeners may hand on sections at the same time, each from its own
    // thread.
    ++images;
  }
  void AddOverlaySection(CStudyEnvelope* study, CControlSection& section) override {
    log.Add("overlay " + N(study->GetStudyId()) + " " + N(section.GetName()));
  }
  void OverlayArrived(CStudyEnvelope*, int series, int image, const std::wstring&, bool) override {
    log.Add("overlay-arrived " + std::to_string(series) + " " + std::to_string(image));
  }
  void SeriesOverlayArrived(CStudyEnvelope*, int series, const std::wstring&, bool) override {
    log.Add("series-overlay-arrived " + std::to_string(series));
  }
  void SetReplyComplete(CStudyEnvelope* study) override { log.Add("complete " + N(study->GetStudyId())); }
  // Counts how often it was asked, so a test can tell that a caller polled. With pendingForever
  // set the answer stays false and the queue never looks empty.
  bool IsPendingQueueEmpty(CStudyEnvelope*) override {
    ++pendingPolls;
    return !pendingForever;
  }
  bool IsAppShuttingDown() override { return shuttingDown.load(); }
  std::wstring GetStudyValue(CStudyEnvelope* study, EStudyValue value) override {
    // The cast holds because OpenStudy creates nothing but FakeStudy objects, so a study obtained
    // from these services is one.
    auto* s = static_cast<FakeStudy*>(study);
    switch (value) {
      case EStudyValue::ImageCount: return std::to_wstring(s->imageCount);
      case EStudyValue::QpacsStatus: return s->qpacs;
      // Contains %s, so a caller that used the name as a format string instead of as an argument
      // would show up in the resulting text.
      case EStudyValue::PatientName: return L"Phantom^CT %s";
      case EStudyValue::StudyDateTime: return L"01/02/2024 10:11:12";
      case EStudyValue::StudyDescription: return L"Head";
      default: return {};
    }
  }
  void ShowMessage(const std::wstring& text) override { log.Add("box " + N(text)); }
  void PostToApplicationThread(const wchar_t* message) override { log.Add("post-app " + N(message)); }
  // The number is the count of values in the section; the mapping file of BuildReply, with CT and
  // MR, gives 2.
  void LoadMapping(CBasicControlSection& section) override {
    log.Add("mapping " + N(section.GetName()) + " " + std::to_string(section.GetCount()));
  }
  void AddModalityFilter(CBasicControlSection& section) override {
    log.Add("modality-filter " + N(section.GetData(L"Source", L"")));
  }
  void StartLoadUserPreferences() override { log.Add("load user-preferences"); }
  void StartLoadDefaultDoneButton() override { log.Add("load done-button"); }
  void StartLoadGenericExtend() override { log.Add("load generic-extend"); }
  void StartPriorPreferencesLoad() override { log.Add("load prior-preferences"); }
  void SetColorTableList(CBasicConfigFileLoader& file, const SProfileDescriptor&) override {
    log.Add("color-table-list " + std::to_string(file.GetSectionCount()));
  }

  Log& log;
  std::mutex lock;
  // Guarded by lock and owner of the studies; entries stay until the services are destroyed.
  std::map<std::wstring, std::unique_ptr<FakeStudy>> studies;
  std::atomic<bool> shuttingDown{false};
  std::atomic<bool> closed{false};
  std::atomic<int> images{0};
  std::atomic<bool> pendingForever{false};
  std::atomic<int> pendingPolls{0};
  // A plain flag read outside the lock, so set it before listeners run on other threads.
  bool refuse = false;
  int imageCount = 0;
};

// A start-up listener whose events, stored resources and milestones go to the log.
class RecordingListener : public CStartupRequestListener {
 public:
  RecordingListener(Log& log, bool primary, bool pass = false) : CStartupRequestListener(primary, pass), log(log) {}

  // Logs first and signals second, so a thread released by the event finds the line already in the
  // log.
  void SignalEvent(EReplyEvent event) override {
    // Indexed by the enum value, so the order has to follow EReplyEvent; an event added there
    // needs its name here.
    static const char* const names[] = {"session-ready", "essentials-ready", "reply-finished"};
    log.Add(std::string("event ") + names[event]);
    CStartupRequestListener::SignalEvent(event);
  }
  void OnResourceStored(const SResourceEntry& e, const std::wstring& loaderName) override {
    log.Add("resource kind=" + std::to_string(GetFileKind()) + " type=" + std::to_string(e.loadCtrl.resourceType) +
            " scope=" + std::to_string(e.profile.scope) + " entry=" + N(e.entryName) + " name=" + N(e.profile.name) +
            " loader=" + N(loaderName));
  }
  // Silent unless recordMilestones is set, which keeps milestones out of tests that look at the
  // log as a whole. The base class is not called in either case.
  void AddMilestone(int milestone) override {
    if (recordMilestones) log.Add("milestone " + std::to_string(milestone));
  }
  // Without realPosts nothing is sent: the listener is told that the post worked for a non-null
  // window, and the string of a 1074 message is freed here because no window will receive it. With
  // realPosts the base class posts for real and the receiving window takes over that string.
  bool PostWindowMessage(plat::ui::Hwnd hwnd, unsigned int message, std::uintptr_t wParam,
                         std::intptr_t lParam) override {
    if (!realPosts) {
      if (message == 1074) delete reinterpret_cast<std::wstring*>(lParam);
      return hwnd != nullptr;
    }
    return CStartupRequestListener::PostWindowMessage(hwnd, message, wParam, lParam);
  }

  Log& log;
  bool recordMilestones = false;
  bool realPosts = false;
};

// The defaults give 2 series of 3 images, so 6 image sections, plus the tagged files and no
// overlays.
struct ReplyOptions {
  bool essentialsTag = true;
  int series = 2;
  int imagesPerSeries = 3;
  int overlays = 0;  // overlay sections after the images, on series 1 image 1
  bool extraFiles = true;
  std::string study = "CTPHANTOM";
};

// A start-up reply: tagged files, then the study file with its essentials and image sections.
inline std::string BuildReply(const ReplyOptions& o = ReplyOptions()) {
  std::string r;
  r += "<sessionInfo>\r\n[Account]\r\nSessionID=abc\r\nWebSessionID=def\r\nAccountName=demo\r\n"
       "[Server Time Zone]\r\nBias=0\r\n</sessionInfo>\r\n";
  r += "<ResponseInfo>\r\n[STATUS]\r\nStatusCode=0\r\n</ResponseInfo>\r\n";
  r += "<sysconfig>\r\n[DICOM_SAVE_OPTION]\r\nSave GSPS=DICOM/PS\r\nSave KIN=PS\r\n"
       "[LOCAL_OFFLINE]\r\nOfflineFetchEnabled=true\r\n[UNIQUE_DEVICE_IDENTIFIER]\r\nUDI=pacs-standin\r\n"
       "</sysconfig>\r\n";
  // These files exercise the different tags and scopes; tests that care about image sections alone
  // leave them out to keep the reply short.
  if (o.extraFiles) {
    r += "<lay ProfileType=Private>\r\n[General]\r\nName=CT 2x2\r\n[Layout]\r\nRows=2\r\n</lay>\r\n";
    r += "<hang_prtcl ProfileType=System>\r\n[General]\r\nName=CT default\r\n[Rule]\r\nModality=CT\r\n</hang_prtcl>\r\n";
    r += "<step_prtcl>\r\n[General]\r\nName=Mammo\r\nSteps=CC,MLO,Both\r\n</step_prtcl>\r\n";
    // One tag holds two unnamed sections, each followed by its own [General], so the names W1 and
    // W2 arrive within a single file.
    r += "<glw>\r\n[*** No name section ---]\r\nA=1\r\n[General]\r\nName=W1\r\n[*** No name section ---]\r\nB=2\r\n"
         "[General]\r\nName=W2\r\n</glw>\r\n";
    r += "<color_tables_list>\r\n[TABLE NAMES]\r\n0=Hot\r\n</color_tables_list>\r\n";
    r += "<color_tables ProfileType=Group>\r\n[General]\r\nName=Hot\r\n[Data]\r\nR=1\r\n</color_tables>\r\n";
    r += "<shortcut ProfileType=Private>\r\n[General]\r\nName=Keys\r\n[Keys]\r\nF1=help\r\n</shortcut>\r\n";
    r += "<def_done_but ProfileType=System>\r\n[General]\r\nFlags=1\r\n</def_done_but>\r\n";
    r += "<user_preferences ProfileType=Private>\r\n[SCROLL]\r\nMode=1\r\n</user_preferences>\r\n";
    r += "<modality_filter>\r\n[MODALITY FILTER 1]\r\nSource=PT\r\n[MODALITY FILTER 2]\r\nSource=NM\r\n</modality_filter>\r\n";
    r += "<mapping>\r\n[MAP]\r\nCT=1\r\nMR=2\r\n</mapping>\r\n";
    // The tag name itself contains spaces, and the model names are keys with empty values.
    r += "<Manufacture Model Names List>\r\n[Manufacture Model Names]\r\nVivid E9=\r\nEPIQ 7=\r\n"
         "</Manufacture Model Names List>\r\n";
  }
  // The study tag stays open until the end of the reply, so the essentials, the image sections and
  // the overlays all lie inside it.
  r += "<study>\r\n<essentials>\r\n[STUDY_DATA]\r\nStudy Name=" + o.study + "\r\n[PATIENT_DATA]\r\nPatient ID=P1\r\n";
  r += "[General]\r\nNumber Of Series=" + std::to_string(o.series) + "\r\n";
  for (int s = 1; s <= o.series; ++s)
    r += "<series>\r\n[SERIES#" + std::to_string(s) + "]\r\nSeries Number=" + std::to_string(s) + "\r\n</series>\r\n";
  // Without the closing tag the first [IMAGE#...] header follows the series directly, and the
  // essentials have no explicit end.
  if (o.essentialsTag) r += "</essentials>\r\n";
  for (int s = 1; s <= o.series; ++s)
    for (int i = 1; i <= o.imagesPerSeries; ++i)
      r += "[IMAGE#" + std::to_string(s) + "#" + std::to_string(i) + "]\r\nImage ID=1.2." + std::to_string(s) + "." +
           std::to_string(i) + "\r\nImage File=" + o.study + "/s" + std::to_string(s) + "/i" + std::to_string(i) +
           ".dcm\r\nRows=512\r\n";
  for (int v = 1; v <= o.overlays; ++v)
    r += "[OVERLAY#1#1#" + std::to_string(v) + "]\r\nRows=512\r\nNumber Of Frames=1\r\n";
  r += "</study>\r\n";
  return r;
}

// Feeds the bytes into a listener's receive buffer in pieces of the given size (at most the
// buffer's), as a transport does; false when the listener stopped the transfer.
inline bool Feed(IFileCache::SAsyncRequestListener& l, const std::string& bytes, std::size_t piece) {
  // Empty input returns true without calling the listener. The piece size must be above zero, or
  // the position would never advance.
  for (std::size_t at = 0; at < bytes.size();) {
    // The smallest of the three limits keeps the copy inside both the source and the buffer: 300
    // bytes in pieces of 128 go as 128, 128 and 44.
    const std::size_t n = std::min({piece, bytes.size() - at, l.buffer.size()});
    std::memcpy(l.buffer.data(), bytes.data() + at, n);
    // The listener consumes the buffer within this call, as the next round overwrites it from the
    // start.
    if (!l.OnData(static_cast<int>(n))) return false;
    at += n;
  }
  return true;
}

}  // namespace seriestest
