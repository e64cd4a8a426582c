// The faces of the application shell and the message stack that the study model calls: the
// application's interface (installed by the application at start-up), the count of unattended
// study loads and the stack-message record.
#pragma once

#include <atomic>
#include <string>

class CStudyModel;

// A message left on the application's message stack for a study.
struct SStackMessage {
  std::wstring studyName;
  std::wstring recordNumberLine;  // the formatted "\nMRN: %s." line, or empty
  std::wstring message;
  bool prompt = false;
};

class CMainApplicationFunctionality {
 public:
  virtual bool IsAutoFetchMode() = 0;
  virtual bool IsNoEditMode() = 0;
  // The first open study; null while none is open.
  virtual CStudyModel* GetPrimaryStudy() = 0;
  virtual void AddStackMessage(const SStackMessage& message) = 0;
  // The "study already open" shown-once flag and the preference "Show study already open
  // message once per patient".
  virtual bool GetStudyOpenShownOnce() = 0;
  virtual void SetStudyOpenShownOnce(bool shown) = 0;
  virtual bool IsShowStudyOpenOncePerPatient() = 0;
  virtual void ExitApplication(int code) = 0;

 protected:
  ~CMainApplicationFunctionality() = default;
};

// The installed application, or null (then no exit is made and no stack message kept).
CMainApplicationFunctionality* GetMainApplication();
// Installs the application (null removes it); returns the previous one.
CMainApplicationFunctionality* SetMainApplication(CMainApplicationFunctionality* app);

// Raised (atomically) while studies are opened unattended: study messages are then queued and
// the reading-state prompts skipped.
extern std::atomic<int> QuietLoadCount;
