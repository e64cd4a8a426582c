// The presentation-state name dialog (label and description before a save, with the label
// rules) and the monitor-configuration notice shown when a state saved elsewhere is applied,
// whose answers are kept per key during a batch (the application's start-up).
#pragma once

#include <string>
#include <vector>

#include "viewer/ui/dialog_bases.h"

// The labels already given to the presentation states of a study.
struct IPSStudyLabels {
  virtual ~IPSStudyLabels() = default;
  virtual std::vector<std::wstring> GetPresentationStateLabels() = 0;
};

// Drops every character that is not an ASCII digit, upper-case letter, blank or underscore.
std::wstring CleanPresentationStateLabel(const std::wstring& label);
// "K_", "K-", "QC_" and "DP_" at the start, in any case, are kept for the system's own states.
bool IsReservedPresentationStateLabel(const std::wstring& label);

class CPresentationStateNameDialog : public CZorDialogEx {
 public:
  static constexpr plat::ui::win::UINT kTemplateId = 787;
  enum : int {
    kLabel = 43077,
    kDescription = 789,
    kLocalToo = 65311,
    kRemoteIcon = 65312,
    kRemoteNote = 65313
  };
  // Form 0 plain, 1 with the check box, 2 with the check box and the note on remote studies,
  // 3 with the note only.
  CPresentationStateNameDialog(IPSStudyLabels* study, int form, plat::ui::Window* parent = nullptr);
  plat::ui::win::BOOL OnInitDialog() override;
  void OnOK() override;

  std::wstring m_label;
  std::wstring m_description;
  bool m_localToo = false;

 protected:
  plat::ui::win::BOOL OnCommand(plat::ui::win::WPARAM wParam, plat::ui::win::LPARAM lParam) override;

 private:
  void Refuse(unsigned int message);
  void Shift(int id, int dy);
  IPSStudyLabels* m_pStudy;
  int m_form;
};

// The saved state's record as the notice needs it.
struct SPSMonitorRequest {
  std::wstring key;      // answers are kept under it during a batch
  std::wstring creator;  // who saved the state
};

class CPresentationStateMessageBox : public CZorDialogEx {
 public:
  static constexpr plat::ui::win::UINT kTemplateId = 277;
  enum : int { kIcon = 1297, kText = 1298, kUseSaved = 1299, kIgnore = 1300 };
  static constexpr int kContinueWithoutPositions = 5;
  explicit CPresentationStateMessageBox(const SPSMonitorRequest& request,
                                        plat::ui::Window* parent = nullptr);
  plat::ui::win::BOOL OnInitDialog() override;
  void OnOK() override;

 private:
  SPSMonitorRequest m_request;
};

// Asks about a different monitor configuration: 5 to continue without the saved window
// positions, IDCANCEL to cancel. Inside a batch an answer for the same key is given again.
int AskMonitorConfiguration(const SPSMonitorRequest& request);
void BeginMonitorQuestions();
void EndMonitorQuestions();
