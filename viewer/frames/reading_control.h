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
  explicit CReadingControl(std::function<void(int intervalMs)> armTimer)
      : m_armTimer(std::move(armTimer)) {}

  // With more than one monitor frame, the slot of the first frame whose extent holds x.
  SStudyUnderCursor GetStudyUnderCursor(const MonitorSpans& frames, int x) const;
  int GetCurrentStudyStatus(const MonitorSpans& frames, int x) const;
  void CheckInStudy(const MonitorSpans& frames, int x);
  void CheckOutStudy(IReadingStudy* study);
  void CheckOutOpenStudies(bool onWorkerThread);
  // False stops the keep-alive timer: nothing held, or the worker did not start.
  bool KeepCheckOut();

 private:
  std::function<void(int)> m_armTimer;
};
