// The viewer's multi-document template: its shared menu comes from the language library when
// a foreign language is active and the library has it, its accelerators always from the
// program.
#pragma once

#include "platform/ui/framework/docview.h"

class CTransDocTemplate : public plat::ui::MultiDocTemplate {
  UI_DECLARE_DYNAMIC(CTransDocTemplate)
 public:
  using MultiDocTemplate::MultiDocTemplate;
  void LoadTemplate() override;
};
