// CHPQuickSaveAs: the modal dialog (template 845) that asks for the name under which the
// current screen arrangement is saved as a hanging protocol, and checks it against the
// protocols stored on the server.
#pragma once

#include <string>
#include <vector>

#include "viewer/ui/dialog_bases.h"

// What the dialog needs of the application and the resource store.
class IHPQuickSaveServices {
 public:
  virtual ~IHPQuickSaveServices() = default;
  virtual bool HasCurrentStudy() = 0;
  // The "Name" values of the stored resources of a type; false when the list fails.
  virtual bool ListStoredNames(int resourceType, std::vector<std::wstring>* names) = 0;
  // The display name of a resource type ("--unknown--" for a type without one).
  virtual std::wstring ResourceTypeDisplayName(int resourceType) = 0;
};

class CHPQuickSaveAs : public CZorDialogEx {
 public:
  static constexpr unsigned kTemplateId = 845;
  static constexpr int kNameId = 43184;
  static constexpr int kHangingProtocolType = 36;

  CHPQuickSaveAs(const std::wstring& name, plat::ui::Window* parent, IHPQuickSaveServices* services);
  plat::ui::win::BOOL OnInitDialog() override;
  void OnOK() override;
  void DoDataExchange(plat::ui::DataExchange* dx) override;

  std::wstring m_strName;

 private:
  IHPQuickSaveServices* m_pServices;
};
