// The viewer's form view: beside the template id it was constructed with it has a template
// name (empty by default) that, when set, names the template instead. The template comes from
// the language library when a foreign language is active and the library has it.
#pragma once

#include <string>

#include "platform/ui/framework/docview.h"

class CTransFormView : public plat::ui::FormView {
  UI_DECLARE_DYNAMIC(CTransFormView)
 public:
  explicit CTransFormView(plat::ui::win::UINT nIDTemplate) : FormView(nIDTemplate) {}
  plat::ui::win::BOOL Create(const wchar_t* className, const wchar_t* windowName, DWORD style,
                             const plat::ui::Rect& rect, plat::ui::Window* parent,
                             plat::ui::win::UINT id, void* context = nullptr) override;
  std::wstring m_strTemplateName;
};
