// The listener of the smart-hanging-protocol ("SRP") reply: stores the hanging protocols and
// modality preferences it brings, reads the site's SHP options and signals the process-wide
// SRP-ready event for which every start-up waits.
#pragma once

#include <string>
#include <vector>

#include "platform/sync/waitable.h"
#include "viewer/series/request_listener.h"

class CSRPRequestListener : public CResourceRequestListener {
 public:
  // Resets the process-wide SRP-ready event (the event itself stays the same object).
  CSRPRequestListener();
  ~CSRPRequestListener() override;

  void OnComplete() override;
  void OnLine(const std::wstring* line) override;
  bool OnTag(const std::wstring& line) override;

  virtual void OnSrpHangingProtocolsEnd();
  virtual void OnShpEnd();
  virtual void OnShpModalityPreferencesEnd();

  // The process-wide SRP-ready event: manual reset, never replaced. Also set by the SRP request
  // thread when its request is over or cannot start, and at shut-down.
  static plat::Event& SrpReadyEvent();

 protected:
  virtual void LogPerf(int kind, const std::wstring& name);

 private:
  std::wstring m_hangingText;
  std::wstring m_shpText;
  std::wstring m_otherText;
};

// The SHP reply's user commands, present while their environment switch is on (an integer
// above 0; read once): "SHP_FORGET_USER" (37115) and "SHP_MARK_SUCCESS" (37179).
bool IsSrpClearCommandOn();
bool IsSrpSuccessCommandOn();

// The maintenance commands the command table gains while their switches are on.
struct SShpCommand {
  const wchar_t* name;
  unsigned int id;
  unsigned int textId;  // the command's text in the string table
};
std::vector<SShpCommand> ShpMaintenanceCommands();
