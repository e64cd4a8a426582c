// The keeper of the viewer's staged start-up and of the study set an outside controller asks
// the viewer to show: the current stage and visible flag, the threads waiting for stages, the
// stage reports on the bus, and the hand-over of new study sets to the main frame.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/base/status.h"
#include "platform/sync/waitable.h"
#include "platform/ui/types.h"
#include "viewer/core/app_visibility.h"
#include "viewer/foundation/sync.h"

class CStudyEnvelope;

// Start-up stages, in order.
enum EZorStage : int {
  ZOR_STAGE_NONE = 0,
  ZOR_STAGE_EMPTY = 1,
  ZOR_STAGE_GET_PRIORS = 2,
  ZOR_STAGE_GET_STUDY_FILE = 3,
  ZOR_STAGE_CREATE_MAINFRAME = 4,
  ZOR_STAGE_APPLY_HP = 5,
  ZOR_STAGE_LOAD_VISIBLE = 6,
  ZOR_STAGE_LOAD_ALL = 7,
};

struct SZorState {
  int stage = ZOR_STAGE_EMPTY;
  bool visible = false;
  bool operator==(const SZorState& o) const { return stage == o.stage && visible == o.visible; }
};

// The stage of a stage name (NONE 0 ... LOAD_ALL 7); a null or unknown name gives LOAD_ALL.
int StageFromName(const wchar_t* name);
// "NONE" ... "LOAD_ALL"; empty for a value outside 0..7.
std::wstring StageName(int stage);
// The text form of a state: stage name, ":", "1" or "0".
std::wstring StateToText(const SZorState& state);
// Reads the text form: the part before the first colon names the stage; after a colon a
// number other than 0 sets visible; without a colon visible is true.
SZorState StateFromText(const std::wstring& text);
// Null or empty: false; a leading digit: its integer value is not 0; else "Y", "TRUE", "YES"
// and "T" (any case) are true.
bool ParseBoolText(const wchar_t* text);

// The resolution request of study arguments into study identifiers.
struct SGetPriorsParams {
  enum EKind { NCD = 0, ACC = 1, UID = 2 };
  int kind = NCD;
  bool checkArchive = false;
  std::vector<std::wstring> values;
  struct SResult {
    std::wstring id;
    int archiveState = 0;
  };
  std::vector<SResult> results;
};

// The record posted with the new-exams and new-comparison messages; freed by the receiver,
// or by the sender when posting fails.
struct SNewStudyList {
  std::vector<CStudyEnvelope*> studies;
  bool flags[3] = {true, false, false};
};

// A publish request of the bus.
struct SBusPublishRequest {
  std::wstring topic;
  std::wstring source;
  std::vector<std::pair<std::wstring, std::wstring>> fields;
};

// The viewer plug-in link's request handler, as the manager uses it.
class IViewsteerHandler {
 public:
  // The serialised message; empty when it cannot be built.
  virtual std::wstring SerializePublish(const SBusPublishRequest& request) = 0;
  // 87 for an empty text, 5023 without a connection, 0 on success, E_FAIL on failure.
  virtual long PublishBusXml(const std::wstring& xml) = 0;

 protected:
  ~IViewsteerHandler() = default;
};

// What the manager needs of the application, the resource store and the plug-in link. The
// application registers its implementation at start-up (SetStateManagerHost).
class IStateManagerHost {
 public:
  // The plug-in link's request handler once it is ready; null when there is none.
  virtual IViewsteerHandler* WaitForViewsteerHandler() = 0;
  // The application's exit event (signalled when it shuts down); may be null.
  virtual plat::Event* GetExitEvent() = 0;
  virtual void EventStageNone() = 0;
  // The command-line switch chkarch.
  virtual bool CheckArchiveOption() = 0;
  // Resolves zavazuion numbers, UIDs (or identifiers with the archive check) into study
  // identifiers with archive states; false when the server request fails.
  virtual bool Acc2NCDPriors(SGetPriorsParams& params) = 0;
  // Runs the start-up request of each study and gives the envelope of each one that loads,
  // with its identifier; false when it fails.
  virtual bool ExecuteStartupRequest(
      const std::vector<std::wstring>& ids,
      std::vector<std::pair<std::wstring, CStudyEnvelope*>>& loaded) = 0;
  // A study the data model already holds, or null.
  virtual CStudyEnvelope* FindHeldStudy(const std::wstring& id) = 0;
  virtual bool AreSamePatients(const std::vector<CStudyEnvelope*>& studies) = 0;
  // Posts a registered thread message to the application's user-interface thread.
  virtual void PostToApplicationThread(unsigned int message) = 0;
  // The application's comparison data.
  virtual void GetComparison(std::vector<CStudyEnvelope*>& studies,
                             std::vector<std::wstring>& ids) = 0;
  virtual void SetComparison(const std::vector<CStudyEnvelope*>& studies,
                             const std::vector<std::wstring>& ids) = 0;
  virtual void SetComparisonIds(const std::vector<std::wstring>& ids) = 0;
  virtual void SetComparisonFlag(bool on) = 0;
  virtual void SetComparisonModes(int first, int second) = 0;
  // The studies of the open study slots, in slot order.
  virtual std::vector<CStudyEnvelope*> GetOpenStudySlots() = 0;
  // True when one of the study's documents has a visible frame or it reports itself shown.
  virtual bool IsStudyDisplayed(CStudyEnvelope* study) = 0;
  // The main frame window; null before it exists.
  virtual plat::ui::Hwnd GetMainFrame() = 0;
  // The cdp switch, the as-done flag and the done flags of the application settings.
  virtual void SetCdp(bool on) = 0;
  virtual void SetAsDone(bool on) = 0;
  virtual void SetDoneFlags(const std::wstring& value) = 0;

 protected:
  ~IStateManagerHost() = default;
};

void SetStateManagerHost(IStateManagerHost* host);
IStateManagerHost* GetStateManagerHost();

class CZorStateManager {
 public:
  static const wchar_t* const kNewExamsMessage;
  static const wchar_t* const kNewComparisonMessage;
  static const wchar_t* const kDifferentPatientMessage;

  // The manager; created when create is true and none exists.
  static CZorStateManager* Instance(bool create = true);
  // Deletes the manager (tests and the end of the process).
  static void ReleaseInstance();

  virtual ~CZorStateManager();

  virtual void GetStages(int* reached, int* pending);
  int GetReachedStage();
  SZorState GetState();
  void AddListener(IStateChangeListener* listener);

  static bool SetStateFromText(const SZorState& state);
  bool SetStateFromOption(const std::wstring& text);
  bool WaitForStage(bool* interrupted, int stage, bool interruptible, DWORD timeoutMs);
  int ReportStage(const SZorState* state, bool reached, const std::wstring* reason, bool force);
  long SetExams(const std::vector<std::wstring>& list);
  static long DynamicAFSetExams(const std::vector<std::wstring>& list, int reached, int pending);
  static long ResolveStudyList(std::vector<std::wstring>& list);
  // The named fields of a SET_FLAGS message.
  void SetFlags(const std::map<std::wstring, std::wstring>& fields);

  // The state parameters (name to value).
  std::map<std::wstring, std::wstring> GetParams();
  // The deferred exam list and the stage it waits for.
  std::vector<std::wstring> GetDeferredExams(int* until);

  // The registered message numbers.
  static unsigned int NewExamsMessage();
  static unsigned int NewComparisonMessage();

 private:
  CZorStateManager();
  bool SetState(const SZorState& state);
  long SetExamsLocked(const std::vector<std::wstring>& list, int reached, int pending);
  long LoadAndHandOver(const std::vector<SGetPriorsParams::SResult>& results,
                       bool checkArchive, std::vector<CStudyEnvelope*>& studies,
                       std::vector<std::wstring>& ids, std::vector<CStudyEnvelope*>& ordered);
  // Sets (value non-null) or removes a parameter; true when it changed.
  bool SetParam(const std::wstring& name, const std::wstring* value);

  std::map<std::wstring, std::wstring> params;
  CSync stateLock;
  CSync examsLock;
  int stage = ZOR_STAGE_EMPTY;
  bool visible = false;
  std::vector<int> stageList;
  std::map<int, std::unique_ptr<plat::Event>> stageEvents;
  std::set<IStateChangeListener*> listeners;
  std::set<int> pendingStages;
  std::set<int> reachedStages;
  plat::Event noneEvent{true, false};
  int deferredUntil = 0;
  std::list<std::wstring> deferredExams;
  bool noneRequested = false;
};
