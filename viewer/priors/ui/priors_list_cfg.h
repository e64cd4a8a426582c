// The column widths of the patient folder's lists: the configurable list's width list and the
// priors list's four lists (studies, studies with the extra columns, orders, studies in the
// Halvorn integration's mode), kept as the user's private server resource "Priors_List_Cfg".
#pragma once

#include <string>
#include <vector>

#include "viewer/core/serializable_resource.h"

// The widths of a configurable list's header columns, left to right, in pixels.
class CListCtrlCfg {
 public:
  virtual ~CListCtrlCfg() = default;
  std::vector<int> widths;
};

class CPriorsListCfg : public Config::CSerializableResource {
 public:
  // The server resource: type 29, name "Priors_List_Cfg", private profile.
  static constexpr int kResourceType = 29;
  static constexpr const wchar_t* kResourceName = L"Priors_List_Cfg";
  static constexpr const wchar_t* kSection = L"Column Width";

  CPriorsListCfg();

  // False without the section "Column Width". An absent or empty study, new-study or order
  // list gets its defaults; an absent or empty Halvorn-mode list copies the study widths.
  bool Load(Config::IResourceFile* loader) override;
  // Whether the study lists number 13 (cross-enterprise display) or 11, the order list 11 and
  // the Halvorn-mode list 10 (the new-study list is not checked).
  bool HasValidCounts() const;
  // The four lists under their keys in "Column Width"; false when the section cannot be had.
  bool Save(Config::IResourceFile* loader) override;
  // All four lists to their defaults, with the cross-enterprise display switch as it is now.
  virtual void ResetDefaults();

  // The defaults of each list (the study lists depend on cross-enterprise display).
  static std::vector<int> DefaultStudyWidths(bool remoteStudies);
  static std::vector<int> DefaultNewStudyWidths(bool remoteStudies);
  static std::vector<int> DefaultOrderWidths();
  static std::vector<int> DefaultHalvornWidths();

  // From and to the server (the resource store's load control); false when not loaded or
  // not saved. A failed load leaves the defaults; a loaded configuration of wrong counts is
  // reset to the defaults as a whole.
  bool LoadFromServer();
  bool SaveToServer();

  // Whether cross-enterprise display is on: the application's SupportRemoteStudies switch.
  // Tests may fix it (-1 follows the application again).
  static bool RemoteStudiesShown();
  static void SetRemoteStudiesForTest(int value);

  CListCtrlCfg studyWidths;
  CListCtrlCfg newStudyWidths;
  CListCtrlCfg orderWidths;
  CListCtrlCfg halvornWidths;
};

// "20,20,40" and back (non-numbers read as 0, the empty text as no widths).
std::vector<int> WidthsFromText(const std::wstring& text);
std::wstring WidthsToText(const std::vector<int>& widths);
