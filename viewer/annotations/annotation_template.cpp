/*
 * Holds the annotation items of a template in a header list, a footer list and a grid of three by
 * three cells, and moves them to and from a resource file. Each item has its own section, whose
 * name encodes its list and its position, so loading rebuilds the lists by probing names in order.
 * The functions at the end build the built-in templates in code through the same cell lists.
 * Modality lists are texts of abbreviations separated by semicolons, matched by whole entries.
 */
#include "viewer/annotations/annotation_template.h"

#include "viewer/annotations/annotation_strings.h"
#include "viewer/model/modality.h"
#include "viewer/settings/app_settings.h"

namespace {

// Index 0 of the family "header" gives "header_0". Load and Save must both use this form, or saved
// items are not found again.
std::wstring SectionName(const wchar_t* family, int index) {
  return std::wstring(family) + L"_" + std::to_wstring(index);
}

// The second item of column 2, row 0 is "ann_2_0_1": column first, then row, then the position in
// the cell.
std::wstring CellSectionName(int column, int row, int index) {
  return L"ann_" + std::to_wstring(column) + L"_" + std::to_wstring(row) + L"_" +
         std::to_wstring(index);
}

// Red sits in the lowest byte, as in a Windows COLORREF, so Rgb(255, 128, 0) is 0x0080FF. Parts
// above 255 would spill into the next colour.
unsigned int Rgb(unsigned r, unsigned g, unsigned b) {
  return r | (g << 8) | (b << 16);
}

// A built-in item: Arial on black.
CAnnotationRef Item(int field, int size, unsigned int color, int align = 0, int transparency = 0,
                    bool opaqueText = false, bool track = false) {
  return CAnnotationRef(
      new CAnnotation(field, align, L"Arial", size, color, 0, transparency, opaqueText, track));
}
// TB: opaque text background.
CAnnotationRef ItemTB(int field, int size, unsigned int color, int align = 0) {
  return Item(field, size, color, align, 0, true, false);
}
// T50: transparency 50, mouse tracking and the opaque text background.
CAnnotationRef ItemT50(int field, int size, unsigned int color, int align = 0) {
  return Item(field, size, color, align, 50, true, true);
}

const unsigned int kWhite = Rgb(255, 255, 255);
const unsigned int kCyan = Rgb(0, 255, 255);

// Puts field 1 in the middle cell of each edge of the grid. The last argument is the alignment the
// layout reads: 0 left, 1 right, 2 centred, so the text keeps to its edge.
void AddOrientationBlock(CAnnotationTemplate& t) {
  const unsigned int yellow = Rgb(255, 255, 0);
  t.AddToCell(0, 1, Item(1, 30, yellow, 0));
  t.AddToCell(1, 0, Item(1, 30, yellow, 2));
  t.AddToCell(2, 1, Item(1, 30, yellow, 1));
  t.AddToCell(1, 2, Item(1, 30, yellow, 2));
}

// All go to the bottom left cell. The standard layout stacks the last row upwards, so graphics
// kept in this order show field 31 lowest.
void AddFieldOfViewBlock(CAnnotationTemplate& t) {
  for (int field : {31, 4, 71, 32, 33, 34}) t.AddToCell(0, 2, ItemTB(field, 16, kWhite));
}

}  // namespace

// Spaces are dropped from the list but not from the entry, and case counts. "CT; MR" contains "MR"
// but neither "M" nor "mr".
bool ModalityListContains(const std::wstring& list, const std::wstring& entry) {
  std::wstring packed;
  for (wchar_t c : list)
    if (c != L' ') packed += c;
  std::size_t start = 0;
  // Start may equal the size, so the empty part after a closing semicolon is also compared; it
  // matches only an empty entry. The step past the last end then finishes the loop.
  while (start <= packed.size()) {
    std::size_t end = packed.find(L';', start);
    if (end == std::wstring::npos) end = packed.size();
    if (packed.compare(start, end - start, entry) == 0 && end - start == entry.size()) return true;
    start = end + 1;
  }
  return false;
}

// A code without an abbreviation is in no list.
bool ModalityListIncludesModality(const std::wstring& list, int modalityCode) {
  const wchar_t* abbreviation = ModalityToString(modalityCode);
  return abbreviation && ModalityListContains(list, abbreviation);
}

// Every abbreviation is followed by a semicolon, the last one too, which the search above copes
// with.
std::wstring AllModalitiesList() {
  std::wstring list;
  for (const SModalityRow& row : ModalityTable()) list += std::wstring(row.abbreviation) + L";";
  return list;
}

CAnnotationTemplate::CAnnotationTemplate(const wchar_t* name, bool allModalities, bool modifiable)
    : m_modifiable(modifiable) {
  if (name && *name) SetName(name);
  if (allModalities) m_modalities = AllModalitiesList();
}

// When the base part fails to load, the item lists stay as they were. Otherwise they are emptied
// first, so loading twice does not double the items.
bool CAnnotationTemplate::Load(Config::IResourceFile* file) {
  if (!file || !CSerializableResource::Load(file)) return false;
  m_headers.clear();
  m_footers.clear();
  for (auto& column : m_cells)
    for (auto& cell : column) cell.clear();
  auto readItem = [&](const std::wstring& section, CAnnotationList& into) {
    CAnnotationRef item(new CAnnotation());
    item->Load(file, section);
    into.push_back(item);
  };
  // Numbering starts at 0 and the first missing section ends the list, so items after a gap are
  // not read. The footers and the cells follow the same rule.
  for (int i = 0; file->HasSection(SectionName(L"header", i)); ++i)
    readItem(SectionName(L"header", i), m_headers);
  for (int i = 0; file->HasSection(SectionName(L"footer", i)); ++i)
    readItem(SectionName(L"footer", i), m_footers);
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r)
      for (int i = 0; file->HasSection(CellSectionName(c, r, i)); ++i)
        readItem(CellSectionName(c, r, i), m_cells[c][r]);
  // Done after the cells are read, since a file that already has the item must not get a second
  // one.
  EnsureNonDiagnosticViewItem();
  return true;
}

// The name is tested first, then the permission, then the file; the first two tell the user why
// nothing is saved. The unsaved mark is cleared only after the last item is written.
bool CAnnotationTemplate::Save(Config::IResourceFile* file) {
  if (GetName().empty()) {
    ShowAnnotationMessage(AnnotationStringWith(3495, L"Annotation Templates"), 0);
    return false;
  }
  if (!CheckEditPermission() || !file) return false;
  for (std::size_t i = 0; i < m_headers.size(); ++i) {
    const std::wstring section = SectionName(L"header", static_cast<int>(i));
    file->EnsureSection(section);
    m_headers[i]->Save(file, section);
  }
  for (std::size_t i = 0; i < m_footers.size(); ++i) {
    const std::wstring section = SectionName(L"footer", static_cast<int>(i));
    file->EnsureSection(section);
    m_footers[i]->Save(file, section);
  }
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r)
      for (std::size_t i = 0; i < m_cells[c][r].size(); ++i) {
        const std::wstring section = CellSectionName(c, r, static_cast<int>(i));
        file->EnsureSection(section);
        m_cells[c][r][i]->Save(file, section);
      }
  m_unsaved = false;
  return true;
}

// Only the item lists are carried over, in their order. The name, the modality list and the
// unsaved mark are those of a fresh template, and the copy is modifiable whatever the source was.
cfc::ref<CAnnotationTemplate> CAnnotationTemplate::Clone() const {
  cfc::ref<CAnnotationTemplate> copy(new CAnnotationTemplate(nullptr, false, true));
  for (const CAnnotationRef& item : m_headers)
    copy->m_headers.push_back(CAnnotation::CopyOf(*item));
  for (const CAnnotationRef& item : m_footers)
    copy->m_footers.push_back(CAnnotation::CopyOf(*item));
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r)
      for (const CAnnotationRef& item : m_cells[c][r])
        copy->m_cells[c][r].push_back(CAnnotation::CopyOf(*item));
  return copy;
}

// Null outside columns and rows 0 to 2, so callers must test the result. The list is the
// template's own, and changes through the pointer change the template.
CAnnotationList* CAnnotationTemplate::GetCell(int column, int row) {
  if (column < 0 || column > 2 || row < 0 || row > 2) return nullptr;
  return &m_cells[column][row];
}

const CAnnotationList* CAnnotationTemplate::GetCell(int column, int row) const {
  if (column < 0 || column > 2 || row < 0 || row > 2) return nullptr;
  return &m_cells[column][row];
}

// Compares addresses, not contents: a copy of an item with the same field is not found.
bool CAnnotationTemplate::Contains(const CAnnotation* item) const {
  auto in = [&](const CAnnotationList& list) {
    for (const CAnnotationRef& a : list)
      if (a.get() == item) return true;
    return false;
  };
  if (in(m_headers) || in(m_footers)) return true;
  for (const auto& column : m_cells)
    for (const auto& cell : column)
      if (in(cell)) return true;
  return false;
}

// Takes out the first match and stops; an unknown item changes nothing. The list's reference goes
// with it, so a caller that still needs the item must hold its own.
void CAnnotationTemplate::Remove(const CAnnotation* item) {
  auto take = [&](CAnnotationList& list) {
    for (auto it = list.begin(); it != list.end(); ++it)
      if (it->get() == item) {
        // The erase invalidates the iterator, so the loop must be left at once.
        list.erase(it);
        return true;
      }
    return false;
  };
  if (take(m_headers) || take(m_footers)) return;
  for (auto& column : m_cells)
    for (auto& cell : column)
      if (take(cell)) return;
}

bool CAnnotationTemplate::AppliesToModality(int modalityCode) const {
  return ModalityListIncludesModality(m_modalities, modalityCode);
}

// Shows the refusal itself, so callers only have to stop.
bool CAnnotationTemplate::CheckEditPermission() const {
  if (Config::GetApplication().GetDefaultPermissions().CanWriteToCommon()) return true;
  ShowAnnotationMessage(AnnotationString(45), 0);
  return false;
}

// Looks in the cells only, not in headers or footers, and adds at most one item, so repeated calls
// are harmless. The new item goes to the end of the top left cell, which makes the moment of the
// call decide its place.
void CAnnotationTemplate::EnsureNonDiagnosticViewItem() {
  for (const auto& column : m_cells)
    for (const auto& cell : column)
      for (const CAnnotationRef& item : cell)
        if (item->GetFieldId() == kNonDiagnosticViewField) return;
  m_cells[0][0].push_back(Item(kNonDiagnosticViewField, 24, Rgb(255, 0, 0)));
}

// An item for a cell outside the grid is dropped without a message.
void CAnnotationTemplate::AddToCell(int column, int row, CAnnotationRef item) {
  if (CAnnotationList* cell = GetCell(column, row)) cell->push_back(std::move(item));
}

CAnnotationTemplateRef MakeDefaultTemplate() {
  CAnnotationTemplateRef t(new CAnnotationTemplate(nullptr, false, false));
  AddOrientationBlock(*t);
  t->AddToCell(0, 0, ItemT50(5, 16, kWhite));
  t->AddToCell(0, 0, Item(2, 30, kCyan));
  // Called here, between the other items, so that it comes third in the top left cell, after
  // fields 5 and 2.
  t->EnsureNonDiagnosticViewItem();
  AddFieldOfViewBlock(*t);
  t->AddToCell(2, 2, ItemTB(7, 16, kWhite, 1));
  t->AddToCell(2, 2, ItemTB(6, 16, kWhite, 1));
  return t;
}

CAnnotationTemplateRef MakeMrTemplate() {
  CAnnotationTemplateRef t(new CAnnotationTemplate(nullptr, false, false));
  AddOrientationBlock(*t);
  t->AddToCell(0, 0, ItemT50(48, 18, Rgb(255, 0, 255)));
  for (int field : {49, 50, 51}) t->AddToCell(0, 0, ItemT50(field, 16, kWhite));
  t->AddToCell(0, 0, ItemT50(5, 16, kWhite));
  t->AddToCell(0, 0, Item(2, 30, kCyan));
  t->EnsureNonDiagnosticViewItem();
  AddFieldOfViewBlock(*t);
  t->AddToCell(2, 0, ItemT50(3, 16, kWhite, 1));
  t->AddToCell(2, 2, ItemTB(12, 16, kWhite, 1));
  t->AddToCell(2, 2, ItemTB(6, 16, kWhite, 1));
  return t;
}

CAnnotationTemplateRef MakeDocumentTemplate() {
  // The only built-in template here made with the list of all modalities.
  CAnnotationTemplateRef t(new CAnnotationTemplate(nullptr, true, false));
  t->AddToCell(0, 0, Item(2, 30, kCyan));
  for (int field : {4, 71, 6}) t->AddToCell(0, 2, ItemTB(field, 16, kWhite));
  t->AddToCell(2, 2, ItemTB(12, 16, kWhite, 1));
  return t;
}

// Plane kinds outside 0 to 3 give a null reference. Kinds 0 and 1 put fields 88 and 5 in the top
// left cell, kind 2 puts 88, 5 and 2, and kind 3 puts 5 and 2.
CAnnotationTemplateRef MakeMprTemplate(int planeKind) {
  if (planeKind < 0 || planeKind > 3) return {};
  CAnnotationTemplateRef t(new CAnnotationTemplate(nullptr, false, true));
  AddOrientationBlock(*t);
  static const unsigned int kPlaneColours[3] = {Rgb(231, 121, 36), Rgb(22, 131, 250),
                                                Rgb(39, 183, 41)};
  // The colour table has three entries, so this test also keeps kind 3 from reading past its end.
  if (planeKind < 3) t->AddToCell(0, 0, Item(88, 16, kPlaneColours[planeKind]));
  t->AddToCell(0, 0, ItemT50(5, 16, kWhite));
  if (planeKind >= 2) t->AddToCell(0, 0, Item(2, 30, kCyan));
  for (int field : {4, 71, 6}) t->AddToCell(0, 2, ItemTB(field, 16, kWhite));
  t->AddToCell(2, 2, ItemTB(7, 16, kWhite, 1));
  return t;
}

CAnnotationTemplateRef MakeKeyImageSeriesTemplate() {
  CAnnotationTemplateRef t(new CAnnotationTemplate(nullptr, false, true));
  t->AddToCell(2, 0, Item(12, 16, kWhite, 1));
  t->AddToCell(2, 0, Item(2, 24, kCyan, 1));
  return t;
}
