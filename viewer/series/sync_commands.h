// The four commands that switch the series synchronisation settings: synchronisation on and
// off with its method and the inter-studies switch, W/L, FOV and size coupling. They change
// SyncSettings, tell the open documents through the host, and give their menu items' check
// marks and enabled states.
#pragma once

#include <cstdint>

#include "viewer/scene/command.h"

class CZor2Doc;

// What the commands need of the main frame and the application; installed by the main frame
// (none: no active document, no print window, not single-series, no transport, every monitor
// calibrated, nothing broadcast or stored).
class ISyncCommandHost {
 public:
  // The study document of the main frame's active MDI child; null for none.
  virtual CZor2Doc* GetActiveStudyDocument() { return nullptr; }
  virtual bool IsPrintWindowActive() { return false; }
  virtual bool IsSingleSeriesMode() { return false; }
  virtual int CountGlobalStacksInUse() { return 0; }
  // The application's primary study exists and holds both "PT" and "CT".
  virtual bool IsPrimaryStudyPetCt() { return false; }
  // Sends "On" or "Off" to the workstation client when its transport exists.
  virtual void SendToolLink(const wchar_t* text) { (void)text; }
  // The main frame's image-registration-running flag, and the link-refresh message to it.
  virtual bool IsImageRegistrationRunning() { return false; }
  virtual void PostLinkRefresh() {}
  // The monitor calibration check (which may show its dialogs), then its answer.
  virtual void ValidateCalibration() {}
  virtual bool AreAllMonitorsCalibrated() { return true; }
  // Broadcasts to every open document: the link/unlink event, the size-sync events.
  virtual void BroadcastLinkUnlink(bool link, bool refreshOnly) {
    (void)link;
    (void)refreshOnly;
  }
  virtual void BroadcastSizeSync(bool on) { (void)on; }
  // Stores the flags word in the application layout data, when there is one.
  virtual void StoreSyncFlags(std::uint32_t flags) { (void)flags; }

 protected:
  ~ISyncCommandHost() = default;
};
void SetSyncCommandHost(ISyncCommandHost* host);

// What the commands ask of the series documents (study documents that are not series
// documents do nothing).
class ISyncDocument {
 public:
  // Stores the image index and slice position of the first viewport's image as the
  // synchronisation reference.
  virtual void RecordSyncReference() = 0;
  // Sends the current image to the other documents; false when nothing was sent.
  virtual bool SynchronizeOthers(bool passOn) = 0;

 protected:
  ~ISyncDocument() = default;
};

// Command ids.
namespace sync_ids {
inline constexpr std::uint32_t kSync = 32815;
inline constexpr std::uint32_t kSyncObject = 32817;
inline constexpr std::uint32_t kByAbsoluteNumber = 32820;
inline constexpr std::uint32_t kByRelativeNumber = 32821;
inline constexpr std::uint32_t kByAbsolutePosition = 32822;
inline constexpr std::uint32_t kByRelativePosition = 32823;
inline constexpr std::uint32_t kReapply = 32825;
inline constexpr std::uint32_t kInterStudies = 33382;
inline constexpr std::uint32_t kByRegistration = 38506;
inline constexpr std::uint32_t kWindowLevel = 36515;
inline constexpr std::uint32_t kFov = 36516;
inline constexpr std::uint32_t kSize = 52019;
inline constexpr unsigned int kLinkRefreshMessage = 1842;  // WM_USER + 818
}  // namespace sync_ids

class CSyncCmd : public CCommand {
  UI_DECLARE_DYNCREATE(CSyncCmd)

 public:
  CSyncCmd() = default;
  std::uint32_t GetCommandID() override { return sync_ids::kSyncObject; }
  // Stores the state, then broadcasts the link state (refresh only).
  void SetDisabled(bool disabled) override;
  // Whether the command handles the id; running it; its check mark and enabled state.
  virtual bool Handles(std::uint32_t id) const;
  virtual void Execute(std::uint32_t id);
  virtual void Update(std::uint32_t id, bool& checked, bool& enabled);

  plat::ui::win::BOOL OnCmdMsg(plat::ui::win::UINT nID, int nCode, void* pExtra,
                               plat::ui::CmdHandlerInfo* pHandlerInfo) override;

  // Pages the other documents by the method (relative methods: every document records its
  // reference) and stores the flags.
  static void ApplySyncMethod();
  // The link/unlink event to every open document when a study document is shown.
  static void BroadcastLinkState(bool link, bool refreshOnly);

 protected:
  // Print window not active (unless not asked), not suspended, not single-series.
  bool CommonEnabled(bool printMatters = true);
};

class CSyncGWLCmd : public CSyncCmd {
  UI_DECLARE_DYNCREATE(CSyncGWLCmd)

 public:
  std::uint32_t GetCommandID() override { return sync_ids::kWindowLevel; }
  bool Handles(std::uint32_t id) const override { return id == sync_ids::kWindowLevel; }
  void Execute(std::uint32_t id) override;
  void Update(std::uint32_t id, bool& checked, bool& enabled) override;
};

class CSyncFOVCmd : public CSyncCmd {
  UI_DECLARE_DYNCREATE(CSyncFOVCmd)

 public:
  std::uint32_t GetCommandID() override { return sync_ids::kFov; }
  bool Handles(std::uint32_t id) const override { return id == sync_ids::kFov; }
  void Execute(std::uint32_t id) override;
  void Update(std::uint32_t id, bool& checked, bool& enabled) override;
};

class CSyncSizeCmd : public CSyncCmd {
  UI_DECLARE_DYNCREATE(CSyncSizeCmd)

 public:
  std::uint32_t GetCommandID() override { return sync_ids::kSize; }
  bool Handles(std::uint32_t id) const override { return id == sync_ids::kSize; }
  void Execute(std::uint32_t id) override;
  void Update(std::uint32_t id, bool& checked, bool& enabled) override;
};

// Makes the four commands and registers each under its id among the global commands (the
// first registered under an id stays).
void CreateSyncCommands();
