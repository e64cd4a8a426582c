// The annotation template: header and footer items and a grid of three by three cells of
// items, with a name and the modalities it applies to, stored as a control file of resource
// type 28; and the modality-list tests.
#pragma once

#include <string>
#include <vector>

#include "viewer/annotations/annotation.h"
#include "viewer/core/serializable_resource.h"
#include "viewer/scene/sharable.h"

inline constexpr int kAnnotationTemplateResourceType = 28;
inline constexpr int kNonDiagnosticViewField = 65;

using CAnnotationList = std::vector<CAnnotationRef>;

// Blanks removed from a copy of the list, split at ";": whether one piece equals the entry.
bool ModalityListContains(const std::wstring& list, const std::wstring& entry);
// The code's abbreviation in the list.
bool ModalityListIncludesModality(const std::wstring& list, int modalityCode);
// Every abbreviation of the modality table, each followed by ";".
std::wstring AllModalitiesList();

class CAnnotationTemplate : public Config::CSerializableResource, public cfc::sharable {
 public:
  // The unsaved flag starts set; the name is set only when one is given.
  CAnnotationTemplate(const wchar_t* name, bool allModalities, bool modifiable);

  // The resource base's load, then the item sections (each family up to its first missing
  // index) and the non-diagnostic item; "GENERAL" is not read here.
  bool Load(Config::IResourceFile* file) override;
  // Writes the item sections (after the name and permission checks); clears unsaved.
  bool Save(Config::IResourceFile* file) override;

  // A modifiable, unsaved, nameless copy without modalities, with copies of every item.
  virtual cfc::ref<CAnnotationTemplate> Clone() const;
  virtual void GetGridSize(int& columns, int& rows) const {
    columns = 3;
    rows = 3;
  }
  // Null when a coordinate is outside 0..2.
  virtual CAnnotationList* GetCell(int column, int row);
  virtual const CAnnotationList* GetCell(int column, int row) const;
  virtual CAnnotationList& GetHeaders() { return m_headers; }
  virtual CAnnotationList& GetFooters() { return m_footers; }
  virtual const CAnnotationList& GetHeaders() const { return m_headers; }
  virtual const CAnnotationList& GetFooters() const { return m_footers; }
  virtual bool Contains(const CAnnotation* item) const;
  // Removes the first occurrence: headers, footers, then cells column by column.
  virtual void Remove(const CAnnotation* item);
  virtual void SetModalities(const std::wstring& text) { m_modalities = text; }
  virtual std::wstring GetModalities() const { return m_modalities; }
  virtual bool AppliesToModality(int modalityCode) const;
  virtual bool IsModifiable() const { return m_modifiable; }
  virtual bool IsUnsaved() const { return m_unsaved; }
  virtual void SetUnsaved(bool unsaved) { m_unsaved = unsaved; }
  // The user's right to modify templates (the permission to write common resources); shows
  // message 45 when it is missing.
  virtual bool CheckEditPermission() const;

  // Appends the non-diagnostic item to cell (0,0) when no cell holds field 65.
  void EnsureNonDiagnosticViewItem();
  void SetProfileType(int scope) { m_identity.scope = scope; }
  int GetProfileType() const { return m_identity.scope; }
  // Appends an item to a cell (built-in templates and tests).
  void AddToCell(int column, int row, CAnnotationRef item);

 protected:
  ~CAnnotationTemplate() override = default;

 private:
  CAnnotationList m_cells[3][3];  // [column][row]
  CAnnotationList m_headers;
  CAnnotationList m_footers;
  std::wstring m_modalities;
  bool m_modifiable;
  bool m_unsaved = true;
};

using CAnnotationTemplateRef = cfc::ref<CAnnotationTemplate>;

// The built-in templates (new objects each call; the manager keeps the ones it hands out).
CAnnotationTemplateRef MakeDefaultTemplate();
CAnnotationTemplateRef MakeMrTemplate();
CAnnotationTemplateRef MakeDocumentTemplate();
CAnnotationTemplateRef MakeMprTemplate(int planeKind);
CAnnotationTemplateRef MakeKeyImageSeriesTemplate();
