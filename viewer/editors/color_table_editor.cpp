/*
 * Keeps the identity and name of each colour table handed to it as list entries, and shows a
 * window for them inside a given parent.
 */
#include "viewer/editors/color_table_editor.h"

#include "platform/ui/win.h"
#include "viewer/editors/filter_editors.h"
#include "viewer/model/color_table.h"

UI_IMPLEMENT_DYNAMIC(CColorTableEditor, CTransDialogEx)

CColorTableEditor::CColorTableEditor()
    : CTransDialogEx(kTemplate, nullptr), m_working(std::make_unique<CColorTable>()) {
  EnsureEditorResources();
}

// AddEntry leaves the object pointer null, so this deletes just what was put in through
// GetEntries. An embedded editor leaves those objects alone.
CColorTableEditor::~CColorTableEditor() {
  if (!IsEmbedded()) {
    for (SColorTableEntry& entry : m_entries) {
      delete entry.object;
      entry.object = nullptr;
    }
  }
  m_entries.clear();
  if (m_hWnd) DestroyWindow();
}

void CColorTableEditor::AddEntry(CColorTable& table) {
  SColorTableEntry entry;
  entry.identity = *table.GetIdentity();
  entry.name = table.GetTableName();
  m_entries.push_back(std::move(entry));
}

void CColorTableEditor::AddEntries(std::vector<CColorTable*>& tables) {
  for (CColorTable* table : tables) {
    if (table) AddEntry(*table);
  }
}

bool CColorTableEditor::CreateIn(plat::ui::Window* parent) {
  if (Create(kTemplate, parent)) ShowWindow(plat::ui::win::SW_SHOW);
  return IsEmbedded();
}
