/*
 * Reloads a document template's shared menu and accelerators after the base class has loaded its
 * own, preferring a translated menu.
 */
#include "viewer/core/trans_doc_template.h"

#include "platform/ui/menu.h"
#include "platform/ui/resources.h"
#include "viewer/core/trans_engine.h"

using namespace plat::ui;
using namespace plat::ui::win;

UI_IMPLEMENT_DYNAMIC(CTransDocTemplate, MultiDocTemplate)

void CTransDocTemplate::LoadTemplate() {
  MultiDocTemplate::LoadTemplate();
  if (!m_nIDResource) return;
  CTransEngine* engine = CTransEngine::GetInstance();
  HMENU menu = nullptr;
  // Only English is excluded here; unlike dialog templates, menus are also looked up for 0x000D.
  if (engine->primaryLanguage != 9)
    if (const void* data = engine->FindResourceData(RT_MENU, m_nIDResource))
      menu = LoadMenuIndirect(data);
  if (!menu) menu = LoadMenu(Resources::Program(), MAKEINTRESOURCE(m_nIDResource));
  if (m_hMenuShared) DestroyMenu(m_hMenuShared);
  m_hMenuShared = menu;
  // Without a program table the base class's accelerators stay.
  if (HACCEL accel = LoadAccelerators(Resources::Program(), MAKEINTRESOURCE(m_nIDResource))) {
    if (m_hAccelTable) DestroyAcceleratorTable(m_hAccelTable);
    m_hAccelTable = accel;
  }
}
