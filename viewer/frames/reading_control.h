// Reading control of the main frame: the studies it holds checked out on the server, the
// keep-alive of that hold and the check-in when reading ends. The request itself belongs to the
// server link, which the application registers with the studies it shows.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

// A study as the reading control sees it (the model's study keeps these marks).
class IReadingStudy {
 public:
  virtual ~IReadingStudy() = default;
  // This viewer holds the study checked out.
  virtual bool IsCheckedOut() const = 0;
  virtual void SetCheckedOut(bool checkedOut) = 0;
  virtual bool CanCheckOut() const = 0;
  // The identifier the requests carry.
  virtual std::wstring GetStudyId() const = 0;
  virtual std::wstring GetDisplayName() const = 0;
  // The server status code of the study.
  virtual int GetStatus() const = 0;
};

// What the reading control needs of the application and the server link.
class IReadingControlServices {
 public:
  virtual ~IReadingControlServices() = default;
  virtual bool IsRemoteSource() = 0;
  // Load-control transport kind 6.
  virtual bool IsServletTransport() = 0;
  // The monitor and container state is driven by a controlling owner.
  virtual bool IsStateManaged() = 0;
  // The keep-alive interval in ms as the command line set it (0 when not given).
  virtual int GetKeepCheckOutInterval() = 0;
  // The study of each layout slot in slot order (null for an empty slot).
  virtual std::vector<IReadingStudy*> GetSlotStudies() = 0;
  // Every open study (null entries are skipped).
  virtual std::vector<IReadingStudy*> GetOpenStudies() = 0;
  // Sends the reading-control request (action, blank-separated study list): synchronously
  // answering its success, or on a worker answering whether the worker started.
  virtual bool StartReadingControlThread(const std::wstring& action, const std::wstring& list,
                                         bool synchronous) = 0;
  // The user's right on the study ("mark_dictated", "Mark_QC", "mark_reviewed").
  virtual bool HasPermission(IReadingStudy* study, const std::wstring& permission) {
    (void)study;
    (void)permission;
    return false;
  }
  // The "modifystudy" request (it reports its own failure); true when it went through.
  virtual bool ModifyStudy(const std::wstring& studyId, const std::wstring& modification) {
    (void)studyId;
    (void)modification;
    return false;
  }
  // A status changed: the study lists refresh ("EventRefreshStudyList").
  virtual void OnStudyStatusChanged() {}
  // A check-out reply named the study's reader (its "CheckOut" section).
  virtual void OnReadingInformation(const std::wstring& studyId, const std::wstring& user,
                                    const std::wstring& date, const std::wstring& dateTime) {
    (void)studyId;
    (void)user;
    (void)date;
    (void)dateTime;
  }
};

// The process-wide services; null until the application registers them.
void SetReadingControlServices(IReadingControlServices* services);
IReadingControlServices* GetReadingControlServices();

// The timer of the keep-alive on the main frame.
constexpr unsigned int kKeepCheckOutTimer = 1;
// The keep-alive interval: the configured one, 10000 ms when it is absent or not positive.
int KeepCheckOutInterval(int configured);
// Identifiers each followed by one blank, then trimmed.
std::wstring StudyListText(const std::vector<std::wstring>& ids);

// The study the user acts on.
struct SStudyUnderCursor {
  IReadingStudy* study = nullptr;
  std::wstring id;
  std::wstring name;
  int slot = 0;
};

// The horizontal extent [left, right] of each monitor frame, in order.
using MonitorSpans = std::vector<std::pair<int, int>>;

class CReadingControl {
 public:
  // armTimer (re)arms the keep-alive timer with the interval in ms.
  // armTimer (re)arms the keep-alive timer with the interval in ms; refuse shows a refusal
  // text (a string id) to the user.
  CReadingControl(std::function<void(int intervalMs)> armTimer,
                  std::function<void(unsigned int textId)> refuse)
      : m_armTimer(std::move(armTimer)), m_refuse(std::move(refuse)) {}

  // With more than one monitor frame, the slot of the first frame whose extent holds x.
  SStudyUnderCursor GetStudyUnderCursor(const MonitorSpans& frames, int x) const;
  int GetCurrentStudyStatus(const MonitorSpans& frames, int x) const;
  void CheckInStudy(const MonitorSpans& frames, int x);
  void CheckOutStudy(IReadingStudy* study);
  void CheckOutOpenStudies(bool onWorkerThread);
  // False stops the keep-alive timer: nothing held, or the worker did not start.
  bool KeepCheckOut();

  // The open study named by the identifier (in any letter case): with the right, unless
  // checkOnly, the modification goes to the server and the study under the cursor is checked
  // in; without it the refusal text is shown and nothing is sent.
  bool MarkStudy(const std::wstring& studyId, const std::wstring& modification,
                 const std::wstring& permission, unsigned int refusalText, bool checkOnly,
                 const MonitorSpans& frames, int x);
  bool MarkDictated(const std::wstring& studyId, const MonitorSpans& frames, int x);
  bool MarkQC(const std::wstring& studyId, const MonitorSpans& frames, int x);
  bool MarkReviewed(const std::wstring& studyId, const MonitorSpans& frames, int x);

 private:
  std::function<void(int)> m_armTimer;
  std::function<void(unsigned int)> m_refuse;
};
