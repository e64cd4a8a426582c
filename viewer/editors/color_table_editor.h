// The object editor of colour tables that the layout manager's colour-table tab creates: it
// keeps the tables handed to it as resource entries; its window (dialog 530) offers no editing.
#pragma once

#include <string>
#include <vector>

#include "viewer/core/serializable_resource.h"
#include "viewer/core/trans_dialog.h"

class CColorTable;

// What the layout manager (the host) calls on an object editor over a kind of object.
template <class T>
class CObjectEditor {
 public:
  virtual ~CObjectEditor() = default;
  virtual void ReloadList(int resourceType, int argument) = 0;
  virtual void AddEntry(T& object) = 0;
  virtual void AddEntries(std::vector<T*>& objects) = 0;
  virtual void SetEmbedded(bool embedded) { m_embedded = embedded; }
  virtual bool IsEmbedded() const { return m_embedded; }
  // Creates the editor's window as a child of the parent and shows it; whether it is embedded.
  virtual bool CreateIn(plat::ui::Window* parent) = 0;

 protected:
  bool m_embedded = false;
};

// One listed resource: its identity (scope, owner, two further texts, escaped name, name), its
// name and the object, when the entry owns one.
struct SColorTableEntry {
  Config::SResourceId identity;
  std::wstring name;
  CColorTable* object = nullptr;
};

class CColorTableEditor : public CTransDialogEx, public CObjectEditor<CColorTable> {
  UI_DECLARE_DYNAMIC(CColorTableEditor)
 public:
  static constexpr unsigned kTemplate = 530;

  CColorTableEditor();
  // Not embedded: the entries' objects are deleted first.
  ~CColorTableEditor() override;

  void ReloadList(int, int) override {}
  void AddEntry(CColorTable& table) override;
  void AddEntries(std::vector<CColorTable*>& tables) override;
  bool CreateIn(plat::ui::Window* parent) override;

  std::vector<SColorTableEntry>& GetEntries() { return m_entries; }
  CColorTable& GetWorkingTable() { return *m_working; }

 private:
  std::unique_ptr<CColorTable> m_working;
  std::vector<SColorTableEntry> m_entries;
};
