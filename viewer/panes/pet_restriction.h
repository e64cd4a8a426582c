// The PET review restriction: where the 3D applications are deployed or the workstation
// client is installed, or the user lacks "PET_Enable" for the PET study, the viewer's own PET
// tools are off for PET studies; the user is told once. The gates that views, commands,
// menus and graphics ask, and the once-only notice.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/win.h"

class IViewSeries;
class CZor2View;

// What the restriction reads of the application (its open studies and the current one, the
// permission, the deployment and the client) and the notice dialog it shows. Installed at
// start-up; without it nothing is open, nothing is deployed and no notice shows.
class IPetReviewServices {
 public:
  // The modality codes of the open studies in order (0 for an empty entry).
  virtual std::vector<int> GetOpenStudyModalities() { return {}; }
  // The user has "PET_Enable" for the open study at that index.
  virtual bool HasPetPermission(int studyIndex) {
    (void)studyIndex;
    return true;
  }
  // There is a current study; the user has "PET_Enable" for it.
  virtual bool HasCurrentStudy() { return false; }
  virtual bool CurrentStudyHasPetPermission() { return true; }
  // The load-control record's deployment text; whether the small 3D client's launcher made
  // from it exists; whether both program files of the workstation client exist.
  virtual std::wstring GetDeploymentText() { return {}; }
  virtual bool DeployedLauncherExists(const std::wstring& deployment) {
    (void)deployment;
    return false;
  }
  virtual bool WorkstationClientInstalled() { return false; }
  // The user preference that suppresses the notice, and its saving.
  virtual bool IsNoticeSuppressed() { return false; }
  virtual void SetNoticeSuppressed(bool on) { (void)on; }
  virtual void SavePreferences() {}
  // Shows the notice dialog (38501) modally; the state of its "Do not show this message
  // again" box when it closed.
  virtual bool ShowNoticeDialog(bool suppressed) { return suppressed; }
  // Resets the PET value display of every PT series of the open studies, under each series'
  // lock.
  virtual void ResetPetSeriesDisplay() {}

 protected:
  ~IPetReviewServices() = default;
};
IPetReviewServices* SetPetReviewServices(IPetReviewServices* services);

namespace pet_tables {
extern const std::uint32_t kStudyLevel[4];
extern const std::uint32_t kPetView[41];
extern const std::uint32_t kMenu[2];
}  // namespace pet_tables

bool IsPetReviewRestricted();
bool IsStudyCommandDisabled(std::uint32_t id);
// Restricted and the modality is PT (6) or CT-PT (52).
bool IsPetModality(int modality);
// Restricted, the view's series is PT or CT-PT and the id is a PET view tool.
bool IsPetViewCommandDisabled(std::uint32_t id, CZor2View* view);
bool IsMenuCommandDisabled(std::uint32_t id);
bool IsAnnotationToolAllowed(int modality, int tool);
bool IsGraphicKindAllowed(int modality, int kind);
// Deletes every item of the menu table from the menu while restricted.
void RemoveRestrictedMenuItems(plat::ui::win::HMENU menu);
void ResetPetSeriesOfStudy();
// The notice when a view is first set up with a series of the modality (once a process).
void ShowPetCtDisabledNotice(int modality);
// For tests: forgets the cached answers and shows the notice again.
void ResetPetReviewState();
