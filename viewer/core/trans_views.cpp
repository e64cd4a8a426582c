/*
 * Creates a form view from the language library's template when a foreign language is active and
 * the library has it, and otherwise leaves creation to FormView.
 */
#include "viewer/core/trans_views.h"

#include "viewer/core/trans_engine.h"
#include "viewer/core/trans_internal.h"

using namespace plat::ui;
using namespace plat::ui::win;

UI_IMPLEMENT_DYNAMIC(CTransFormView, FormView)

BOOL CTransFormView::Create(const wchar_t* className, const wchar_t* windowName, DWORD style,
                            const Rect& rect, Window* parent, UINT id, void* context) {
  const wchar_t* name = m_strTemplateName.empty() ? m_lpszTemplateName : m_strTemplateName.c_str();
  const void* data = nullptr;
  if (CTransEngine::GetInstance()->primaryLanguage != 9)
    data = trans_detail::LibraryChildTemplate(name, nullptr);
  if (!data) {
    // The base reads only m_lpszTemplateName, so the name set on this object is copied there
    // first.
    if (!m_strTemplateName.empty()) m_lpszTemplateName = m_strTemplateName.c_str();
    return FormView::Create(className, windowName, style, rect, parent, id, context);
  }
  Size size;
  if (!trans_detail::CreateFromLibraryTemplate(this, data, parent, id, context, &size))
    return FALSE;
  // Without a style: a visible bordered child.
  const DWORD given = style ? style : (WS_CHILD | WS_VISIBLE | WS_BORDER);
  const DWORD moved = WS_BORDER | WS_CAPTION;
  // Border and caption follow the requested style, whatever the template says: missing bits are
  // removed and requested ones added.
  ModifyStyle(moved & ~given, moved & given);
  if (given & WS_BORDER) ModifyStyleEx(0, WS_EX_CLIENTEDGE, SWP_FRAMECHANGED);
  SetWindowPos(nullptr, rect.left, rect.top, rect.Width(), rect.Height(),
               SWP_NOZORDER | SWP_NOACTIVATE);
  // The template's size becomes the scroll range, so a smaller rect scrolls.
  SetScrollSizes(MM_TEXT, size);
  if (given & WS_VISIBLE) ShowWindow(SW_SHOWNOACTIVATE);
  return TRUE;
}
