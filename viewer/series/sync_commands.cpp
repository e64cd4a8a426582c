/*
 * Turns menu commands into changes of the shared SyncSettings flags and makes the open documents
 * follow. OnCmdMsg routes an id either to Update, which computes its check mark and enabled state,
 * or to Execute, which changes the settings. Changes of method, on/off and reapply end in
 * ApplySyncMethod, which makes the documents act on the current method and then hands the flags
 * word to the host for storing. Flags must therefore be final before ApplySyncMethod is called.
 * Everything asked of the main frame goes through Host(), which falls back to a do-nothing object.
 */
#include "viewer/series/sync_commands.h"

#include <atomic>

#include "platform/ui/wnd.h"
#include "viewer/settings/sync_settings.h"
#include "viewer/views/zor2_doc.h"

namespace win = plat::ui::win;
using namespace sync_ids;

UI_IMPLEMENT_DYNCREATE(CSyncCmd, plat::ui::CmdTarget)
UI_IMPLEMENT_DYNCREATE(CSyncGWLCmd, CSyncCmd)
UI_IMPLEMENT_DYNCREATE(CSyncFOVCmd, CSyncCmd)
UI_IMPLEMENT_DYNCREATE(CSyncSizeCmd, CSyncCmd)

namespace {

class CNoHost final : public ISyncCommandHost {};
CNoHost g_noHost;
std::atomic<ISyncCommandHost*> g_host{nullptr};

// Reads the slot once, so the null test and the returned reference concern the same pointer even
// if another host is installed meanwhile.
ISyncCommandHost& Host() {
  ISyncCommandHost* host = g_host.load();
  return host ? *host : g_noHost;
}

// The active MDI child's study document, else the registry's first entry.
CZor2Doc* TargetDocument() {
  if (CZor2Doc* active = Host().GetActiveStudyDocument()) return active;
  CZor2Doc* first = nullptr;
  // The walk has no early exit here, so the test on first keeps later documents from replacing the
  // first one. An empty registry leaves null.
  CZor2Doc::ForEachDocument([&first](CZor2Doc* d) {
    if (!first) first = d;
  });
  return first;
}

// Puts the method into its bits of the flags word and leaves the on/off and inter-studies bits
// alone. The method must fit inside kMethodMask, since it is not masked before the OR.
void SetMethod(std::uint32_t method) {
  // Compared before the flags are written, because afterwards the two would be equal. Choosing the
  // current method again requests no reset but still reapplies it below.
  if (method != SyncSettings::Method()) SyncSettings::syncResetPending = true;
  SyncSettings::syncFlags = (SyncSettings::syncFlags & ~SyncSettings::kMethodMask) | method;
  if (Host().IsImageRegistrationRunning()) Host().PostLinkRefresh();
  CSyncCmd::ApplySyncMethod();
}

}  // namespace

void SetSyncCommandHost(ISyncCommandHost* host) {
  g_host.store(host);
}

// Relative methods need a reference in every document, so each one records its own and no paging
// is started here. Absolute and registration methods need one source, so only the target document
// sends its image to the others. The flags are stored in either case, even with no document open.
void CSyncCmd::ApplySyncMethod() {
  const std::uint32_t method = SyncSettings::Method();
  if (method == SyncSettings::kRelativeNumber || method == SyncSettings::kRelativePosition) {
    CZor2Doc::ForEachDocument([](CZor2Doc* d) {
      if (auto* sync = dynamic_cast<ISyncDocument*>(d)) sync->RecordSyncReference();
    });
  } else if (method == SyncSettings::kAbsoluteNumber || method == SyncSettings::kAbsolutePosition ||
             method == SyncSettings::kRegistration) {
    // The cast gives null both for no target and for a document that is not a series document, so
    // one test covers both.
    if (auto* sync = dynamic_cast<ISyncDocument*>(TargetDocument())) sync->SynchronizeOthers(false);
  }
  Host().StoreSyncFlags(SyncSettings::syncFlags);
}

// TargetDocument falls back to any registered document, so the broadcast is skipped only when no
// study document exists at all.
void CSyncCmd::BroadcastLinkState(bool link, bool refreshOnly) {
  if (TargetDocument()) Host().BroadcastLinkUnlink(link, refreshOnly);
}

// The base class stores the state first, so handlers of the broadcast already see it. The link
// setting itself is unchanged, hence refresh only.
void CSyncCmd::SetDisabled(bool disabled) {
  CCommand::SetDisabled(disabled);
  BroadcastLinkState(SyncSettings::IsOn(), true);
}

bool CSyncCmd::Handles(std::uint32_t id) const {
  return id == kSync || id == kReapply || (id >= kByAbsoluteNumber && id <= kByRelativePosition) ||
         id == kByRegistration || id == kInterStudies;
}

void CSyncCmd::Execute(std::uint32_t id) {
  const auto switchOn = [this](bool on) {
    if (on) {
      SyncSettings::syncResetPending = true;
      ThreadProc();
      Host().SendToolLink(L"On");
    } else {
      RestoreCursor();
      Host().SendToolLink(L"Off");
    }
  };
  if (id == kSync) {
    // Gets the state about to be entered, because kOff is flipped on the next line. The broadcast
    // after the flip then reads the new state directly.
    switchOn(!SyncSettings::IsOn());
    SyncSettings::syncFlags ^= SyncSettings::kOff;
    BroadcastLinkState(SyncSettings::IsOn(), false);
    ApplySyncMethod();
  } else if (id == kReapply) {
    // Reapply changes no flag: it repeats the on or off steps for the present state and then
    // applies the method again.
    switchOn(SyncSettings::IsOn());
    ApplySyncMethod();
  } else if (id >= kByAbsoluteNumber && id <= kByRelativePosition) {
    // The four method ids are consecutive and in the order of the method values: 32820 gives 0,
    // and kByRelativePosition, 32823, gives 3. Renumbering either side breaks this and the check
    // mark in Update.
    SetMethod(id - kByAbsoluteNumber);
  } else if (id == kByRegistration) {
    SetMethod(SyncSettings::kRegistration);
  } else if (id == kInterStudies) {
    SyncSettings::syncFlags ^= SyncSettings::kInterStudies;
    // Switching inter-studies off ends here, with no paging and no store of the flags.
    if (!SyncSettings::IsInterStudies()) return;
    // Absolute position is not used between studies, so it gives way to relative position before
    // the method is applied. Update keeps its menu item disabled for as long as inter-studies is
    // on.
    if (SyncSettings::Method() == SyncSettings::kAbsolutePosition) {
      SyncSettings::syncFlags =
          (SyncSettings::syncFlags & ~SyncSettings::kMethodMask) | SyncSettings::kRelativePosition;
    }
    SyncSettings::syncResetPending = true;
    ApplySyncMethod();
  }
}

bool CSyncCmd::CommonEnabled(bool printMatters) {
  return !(printMatters && Host().IsPrintWindowActive()) && !IsDisabled() &&
         !Host().IsSingleSeriesMode();
}

void CSyncCmd::Update(std::uint32_t id, bool& checked, bool& enabled) {
  if (id == kSync) {
    checked = IsActive() && SyncSettings::IsOn();
    enabled = CommonEnabled() && Host().CountGlobalStacksInUse() == 0;
  } else if (id >= kByAbsoluteNumber && id <= kByRelativePosition) {
    checked = id - kByAbsoluteNumber == SyncSettings::Method();
    // The print window is left out of account for these four items, unlike the registration and
    // inter-studies items.
    enabled =
        CommonEnabled(false) && !(id == kByAbsolutePosition && SyncSettings::IsInterStudies());
  } else if (id == kByRegistration) {
    checked = SyncSettings::Method() == SyncSettings::kRegistration;
    enabled = CommonEnabled();
  } else if (id == kInterStudies) {
    checked = SyncSettings::IsInterStudies();
    enabled = CommonEnabled();
  }
}

win::BOOL CSyncCmd::OnCmdMsg(win::UINT nID, int nCode, void* pExtra,
                             plat::ui::CmdHandlerInfo* pHandlerInfo) {
  if (Handles(nID)) {
    // An update query carries its CmdUI in pExtra and has no handler info. Other combinations fall
    // through to the base class.
    if (nCode == static_cast<int>(win::CN_UPDATE_COMMAND_UI) && pExtra && !pHandlerInfo) {
      bool checked = false, enabled = false;
      Update(nID, checked, enabled);
      auto* ui = static_cast<plat::ui::CmdUI*>(pExtra);
      ui->SetCheck(checked ? 1 : 0);
      ui->Enable(enabled ? win::TRUE : win::FALSE);
      return win::TRUE;
    }
    if (nCode == static_cast<int>(win::CN_COMMAND) && !pExtra) {
      // With handler info the caller only asks who would handle the command, so the target is
      // named and nothing is executed.
      if (pHandlerInfo) {
        pHandlerInfo->pTarget = this;
        return win::TRUE;
      }
      Execute(nID);
      return win::TRUE;
    }
  }
  return plat::ui::CmdTarget::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo);
}

void CSyncGWLCmd::Execute(std::uint32_t) {
  if (SyncSettings::wlSync) {
    SyncSettings::syncResetPending = true;
    ThreadProc();
  } else {
    RestoreCursor();
  }
  SyncSettings::wlSync = !SyncSettings::wlSync;
}

void CSyncGWLCmd::Update(std::uint32_t, bool& checked, bool& enabled) {
  checked = SyncSettings::wlSync;
  enabled = Host().IsPrimaryStudyPetCt() && CommonEnabled();
}

void CSyncFOVCmd::Execute(std::uint32_t) {
  if (SyncSettings::fovSync) {
    SyncSettings::syncResetPending = true;
    ThreadProc();
  } else {
    RestoreCursor();
  }
  // FOV and size coupling exclude each other: each command clears the other's flag before toggling
  // its own. Both can be off together.
  SyncSettings::sizeSync = false;
  SyncSettings::fovSync = !SyncSettings::fovSync;
}

void CSyncFOVCmd::Update(std::uint32_t, bool& checked, bool& enabled) {
  checked = SyncSettings::fovSync;
  enabled = CommonEnabled();
}

void CSyncSizeCmd::Execute(std::uint32_t) {
  if (!SyncSettings::sizeSync) {
    Host().ValidateCalibration();
    // Calibration is demanded only when switching on. Leaving here keeps both the size and FOV
    // flags as they were and broadcasts nothing.
    if (!Host().AreAllMonitorsCalibrated()) return;
    RestoreCursor();
  } else {
    SyncSettings::syncResetPending = true;
    ThreadProc();
  }
  SyncSettings::fovSync = false;
  SyncSettings::sizeSync = !SyncSettings::sizeSync;
  Host().BroadcastSizeSync(SyncSettings::sizeSync);
}

void CSyncSizeCmd::Update(std::uint32_t, bool& checked, bool& enabled) {
  checked = SyncSettings::sizeSync;
  enabled = CommonEnabled();
}

void CreateSyncCommands() {
  // The casts give the list one element type, which the loop needs to deduce it. GetCommandID is
  // virtual, so each object still registers under its own id.
  for (CCommand* command :
       {static_cast<CCommand*>(new CSyncCmd), static_cast<CCommand*>(new CSyncGWLCmd),
        static_cast<CCommand*>(new CSyncFOVCmd), static_cast<CCommand*>(new CSyncSizeCmd)}) {
    RegisterGlobalCommand(command->GetCommandID(), command);
  }
}
