/*
 * Decides whether PET functions are restricted for the open studies and turns that one answer into
 * checks for commands, menu items, annotation tools and graphic kinds. IsPetReviewRestricted
 * combines the services' modalities and permission with two cached facts, the deployment and the
 * installed client. The checks test their own id, kind or modality first, so the services are
 * asked only when the item could be affected. ShowPetCtDisabledNotice uses the same facts, with a
 * flag that keeps it quiet until the state is reset.
 */
#include "viewer/panes/pet_restriction.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include "platform/ui/menu.h"
#include "viewer/panes/palette_events.h"
#include "viewer/panes/palette_series.h"
#include "viewer/views/zor2_doc.h"
#include "viewer/views/zor2_view.h"

namespace {

class CNoPetReviewServices final : public IPetReviewServices {};
CNoPetReviewServices g_none;
std::atomic<IPetReviewServices*> g_services{nullptr};

IPetReviewServices& Services() {
  IPetReviewServices* s = g_services.load();
  return s ? *s : g_none;
}

// The process-wide state under its own lock; the cached answers are computed once.
struct SState {
  std::mutex lock;
  bool showNotice = true;
  // A std::once_flag cannot be reset, so it sits behind a pointer and ResetPetReviewState replaces
  // it to have the client looked up again.
  std::unique_ptr<std::once_flag> clientOnce = std::make_unique<std::once_flag>();
  bool clientInstalled = false;
  bool deployedKnown = false;
  bool deployed = false;
};
SState& State() {
  static SState state;
  return state;
}

bool IsDeployed() {
  SState& s = State();
  {
    // The lock covers only the cached values and is released before the services are called, so a
    // slow lookup does not block other users of the state.
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.deployedKnown) return s.deployed;
  }
  const std::wstring text = Services().GetDeploymentText();
  // An empty text answers false and is asked again next time.
  if (text.empty()) return false;
  const bool answer = Services().DeployedLauncherExists(text);
  std::lock_guard<std::mutex> hold(s.lock);
  s.deployed = answer;
  s.deployedKnown = true;
  return answer;
}

bool IsClientInstalled() {
  SState& s = State();
  std::call_once(*s.clientOnce, [&] { s.clientInstalled = Services().WorkstationClientInstalled(); });
  return s.clientInstalled;
}

bool IsPetCode(int modality) {
  return modality == kModalityPt || modality == kModalityCtPt;
}

template <std::size_t N>
bool InTable(const std::uint32_t (&table)[N], std::uint32_t id) {
  return std::find(std::begin(table), std::end(table), id) != std::end(table);
}

}  // namespace

namespace pet_tables {
const std::uint32_t kStudyLevel[4] = {48400, 33528, 33526, 33527};
const std::uint32_t kPetView[41] = {
    32872, 32875, 32874, 32876, 32873, 32773, 33322, 65277, 33321, 32988, 828,   32958, 33379,
    32780, 32778, 32782, 52030, 33195, 37201, 37208, 33241, 32945, 32927, 32928, 32929, 34000,
    32792, 32799, 37105, 37106, 37107, 37108, 37109, 37110, 37111, 37112, 37113, 37114, 33319,
    577,   33178};
const std::uint32_t kMenu[2] = {33319, 577};
}  // namespace pet_tables

IPetReviewServices* SetPetReviewServices(IPetReviewServices* services) {
  return g_services.exchange(services);
}

void ResetPetReviewState() {
  SState& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  s.showNotice = true;
  s.clientOnce = std::make_unique<std::once_flag>();
  s.clientInstalled = false;
  s.deployedKnown = false;
  s.deployed = false;
}

// The first PT or CT-PT study decides alone: for modalities 1, 6, 52 only index 1 is asked for
// permission. The result is unrestricted only with permission, no deployment and no installed
// client; without permission the other two are not even looked up. With no PET study open nothing
// is restricted.
bool IsPetReviewRestricted() {
  const std::vector<int> modalities = Services().GetOpenStudyModalities();
  for (std::size_t i = 0; i < modalities.size(); ++i) {
    if (!IsPetCode(modalities[i])) continue;
    const bool permitted = Services().HasPetPermission(static_cast<int>(i));
    return !(permitted && !IsDeployed() && !IsClientInstalled());
  }
  return false;
}

bool IsStudyCommandDisabled(std::uint32_t id) {
  return InTable(pet_tables::kStudyLevel, id) && IsPetReviewRestricted();
}

bool IsPetModality(int modality) {
  return IsPetCode(modality) && IsPetReviewRestricted();
}

bool IsPetViewCommandDisabled(std::uint32_t id, CZor2View* view) {
  if (!InTable(pet_tables::kPetView, id)) return false;
  CZor2Doc* doc = view ? view->GetZor2Doc() : nullptr;
  IPaletteSeries* series = doc ? FindPaletteSeries(doc->GetSequence()) : nullptr;
  if (!series || !IsPetCode(series->GetPaletteModality())) return false;
  return IsPetReviewRestricted();
}

bool IsMenuCommandDisabled(std::uint32_t id) {
  return InTable(pet_tables::kMenu, id) && IsPetReviewRestricted();
}

bool IsAnnotationToolAllowed(int modality, int tool) {
  return !(tool == 56 && IsPetCode(modality) && IsPetReviewRestricted());
}

bool IsGraphicKindAllowed(int modality, int kind) {
  return !((kind == 1 || kind == 2 || kind == 7) && IsPetCode(modality) &&
           IsPetReviewRestricted());
}

void RemoveRestrictedMenuItems(plat::ui::win::HMENU menu) {
  if (!menu || !IsPetReviewRestricted()) return;
  // DeleteMenu removes one item per call and fails when none is left, so the loop also catches an
  // id that occurs more than once.
  for (std::uint32_t id : pet_tables::kMenu)
    while (plat::ui::DeleteMenu(menu, id, plat::ui::win::MF_BYCOMMAND)) {
    }
}

void ResetPetSeriesOfStudy() {
  if (IsPetReviewRestricted()) Services().ResetPetSeriesDisplay();
}

void ShowPetCtDisabledNotice(int modality) {
  SState& s = State();
  {
    std::lock_guard<std::mutex> hold(s.lock);
    if (!s.showNotice) return;
  }
  // Takes the lock itself, so it must not be called while the lock is held; the mutex is not
  // recursive.
  auto clear = [&] {
    std::lock_guard<std::mutex> hold(s.lock);
    s.showNotice = false;
  };
  IPetReviewServices& services = Services();
  if (services.HasCurrentStudy() && !services.CurrentStudyHasPetPermission()) return clear();
  if (!IsDeployed() && !IsClientInstalled()) return clear();
  // Another modality leaves the flag set, so the notice can still appear for a later PET series.
  if (!IsPetCode(modality)) return;
  // The flag is cleared before the dialog opens, so a call that arrives while it is showing
  // returns at the top.
  clear();
  if (services.IsNoticeSuppressed()) return;
  const bool suppress = services.ShowNoticeDialog(false);
  services.SetNoticeSuppressed(suppress);
  if (suppress) services.SavePreferences();
}
