/*
 * Looks up codes in four fixed tables and builds report content items from the rows found.
 * AddContentItem passes bare code values to FindCode, which searches the tables through
 * FindCodeInTable, and writes the row's value, scheme and meaning into the item. FindModifierTable
 * separately links a document title to the table that holds its modifiers. The tables are static,
 * so returned rows stay valid while the program runs and must not be freed.
 */
#include "viewer/print/key_object_codes.h"

#include <string>

#include "platform/base/text.h"

namespace {

// Null and "" both count as missing, so callers can leave out an optional argument either way.
bool Empty(const wchar_t* text) { return !text || !*text; }

}  // namespace

const SCodedConcept* GetDocumentConcepts() {
  // The searches carry no length and stop at the null code value, so new rows must go above the
  // last one.
  static const SCodedConcept table[] = {
      {L"113012", L"DCM", L"Key Object Description"},
      {L"121005", L"DCM", L"Observer Type"},
      {L"121006", L"DCM", L"Person"},
      {L"121008", L"DCM", L"Person Observer Name"},
      {L"113011", L"DCM", L"Document Title Modifier"},
      {L"121049", L"DCM", L"Language of Content Item and Descendants"},
      {L"eng", L"ISO639_2", L"English"},
      {nullptr, nullptr, nullptr}};
  return table;
}

const SCodedConcept* GetDocumentTitles() {
  // Of these titles, 113010 and 113013 are the two for which FindModifierTable has a table.
  static const SCodedConcept table[] = {{L"113000", L"DCM", L"Of Interest"},
                                        {L"113001", L"DCM", L"Rejected"},
                                        {L"113002", L"DCM", L"For Referring Provider"},
                                        {L"113003", L"DCM", L"For Surgery"},
                                        {L"113004", L"DCM", L"For Teaching"},
                                        {L"113005", L"DCM", L"For Conference"},
                                        {L"113006", L"DCM", L"For Therapy"},
                                        {L"113007", L"DCM", L"For Patient"},
                                        {L"113008", L"DCM", L"For Peer Review"},
                                        {L"113009", L"DCM", L"For Research"},
                                        {L"113010", L"DCM", L"Quality Issue"},
                                        {L"113013", L"DCM", L"Best In Set"},
                                        {L"113018", L"DCM", L"For Printing"},
                                        {L"113020", L"DCM", L"For Report Attachment"},
                                        {nullptr, nullptr, nullptr}};
  return table;
}

const SCodedConcept* GetBestInSetScopes() {
  static const SCodedConcept table[] = {{L"113014", L"DCM", L"Study"},
                                        {L"113015", L"DCM", L"Series"},
                                        {L"113016", L"DCM", L"Performed Procedure Step"},
                                        {L"113017", L"DCM", L"Stage-View"},
                                        {nullptr, nullptr, nullptr}};
  return table;
}

const SCodedConcept* GetQualityIssueReasons() {
  static const SCodedConcept table[] = {
      {L"111207", L"DCM", L"Image artifact(s)"},
      {L"111208", L"DCM", L"Grid artifact(s)"},
      {L"111209", L"DCM", L"Positioning"},
      {L"111210", L"DCM", L"Motion blur"},
      {L"111211", L"DCM", L"Under exposed"},
      {L"111212", L"DCM", L"Over exposed"},
      {L"111213", L"DCM", L"No image"},
      {L"111214", L"DCM", L"Detector artifact(s)"},
      {L"111215", L"DCM", L"Artifact(s) other than grid or detector"},
      {L"111216", L"DCM", L"Mechanical failure"},
      {L"111217", L"DCM", L"Electrical failure"},
      {L"111218", L"DCM", L"Software failure"},
      {L"111219", L"DCM", L"Inappropriate image processing"},
      {L"111220", L"DCM", L"Other failure"},
      {L"111221", L"DCM", L"Unknown failure"},
      {L"113026", L"DCM", L"Double exposure"},
      {nullptr, nullptr, nullptr}};
  return table;
}

const SCodedConcept* FindCodeInTable(const SCodedConcept* table, const wchar_t* codeValue) {
  if (!table || Empty(codeValue)) return nullptr;
  // Only the code value is compared, not the scheme, so two rows with the same value under
  // different schemes could not be told apart.
  for (const SCodedConcept* row = table; row->codeValue; ++row)
    if (plat::EqualNoCase(row->codeValue, codeValue)) return row;
  return nullptr;
}

const SCodedConcept* FindCode(const wchar_t* codeValue) {
  if (!codeValue) return nullptr;
  // The order settles which row wins if a value is in two tables. For example, 113015 misses the
  // first two tables and is found in the third as "Series".
  for (const SCodedConcept* table : {GetDocumentConcepts(), GetDocumentTitles(),
                                     GetBestInSetScopes(), GetQualityIssueReasons()})
    if (const SCodedConcept* row = FindCodeInTable(table, codeValue)) return row;
  return nullptr;
}

const SCodedConcept* FindModifierTable(const wchar_t* modifierConcept, const wchar_t* title, int* flag) {
  if (Empty(modifierConcept) || Empty(title)) return nullptr;
  struct SRow {
    const wchar_t* modifierConcept;
    const wchar_t* title;
    const SCodedConcept* table;
    int flag;
  };
  // Modifier 113011 with title 113010 gives the quality reasons and flag -1; with title 113013 it
  // gives the scopes and flag 0.
  const SRow rows[] = {{L"113011", L"113010", GetQualityIssueReasons(), -1},
                       {L"113011", L"113013", GetBestInSetScopes(), 0}};
  for (const SRow& row : rows) {
    if (!plat::EqualNoCase(row.modifierConcept, modifierConcept) || !plat::EqualNoCase(row.title, title)) continue;
    // The flag is written only on a match, so a caller that reads it after a null result must have
    // set it beforehand.
    if (flag) *flag = row.flag;
    return row.table;
  }
  return nullptr;
}

SContentModule* AddContentItem(TSequenceVector<SContentModule>* container,
                               const wchar_t* relationshipType, const wchar_t* valueType,
                               const wchar_t* conceptCode, const wchar_t* valueCode,
                               const wchar_t* value) {
  if (!container || Empty(relationshipType) || Empty(valueType)) return nullptr;
  const SCodedConcept* conceptRow = nullptr;
  const SCodedConcept* valueRow = nullptr;
  // Both codes are looked up before the item is allocated, so an unknown code returns with nothing
  // to free. A missing code is no error; it just adds nothing to its sequence.
  if (!Empty(conceptCode) && !(conceptRow = FindCode(conceptCode))) return nullptr;
  if (!Empty(valueCode) && !(valueRow = FindCode(valueCode))) return nullptr;
  auto* item = new SContentModule(relationshipType, valueType);
  // The value is used for the types TEXT and PNAME, spelled exactly so. With another type, such as
  // CODE, it is ignored and the item is still added.
  if (!Empty(value)) {
    if (std::wstring(valueType) == L"TEXT") item->textValue.SetText(value);
    else if (std::wstring(valueType) == L"PNAME") item->personName.SetText(value);
  }
  // The texts come from the table row, not from the argument: a code passed as "ENG" matches in
  // any case and is written as "eng".
  if (conceptRow)
    item->conceptNameCodeSequence.AddItem(
        new SCodeSequenceMacro(conceptRow->codeValue, conceptRow->scheme, conceptRow->meaning));
  if (valueRow)
    item->conceptCodeSequence.AddItem(
        new SCodeSequenceMacro(valueRow->codeValue, valueRow->scheme, valueRow->meaning));
  // Added last, when the item is filled in; from here on the container owns it, and the caller may
  // extend it through the returned pointer but not delete it.
  container->AddItem(item);
  return item;
}
