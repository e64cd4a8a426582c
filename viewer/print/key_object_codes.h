// The coded concepts of key-image notes (Key Object Selection documents): the viewer's code
// tables, the look-up of a code, the modifier table of a document title, and the builder of
// one structured-report content item.
#pragma once

#include "viewer/dicom/dicom_sequence.h"
#include "viewer/dicom/report_modules.h"

struct SCodedConcept {
  const wchar_t* codeValue;
  const wchar_t* scheme;
  const wchar_t* meaning;
};

// Each table ends with a row of null texts.
const SCodedConcept* GetDocumentConcepts();
const SCodedConcept* GetDocumentTitles();
const SCodedConcept* GetBestInSetScopes();
const SCodedConcept* GetQualityIssueReasons();

// The first row whose code value equals the given one (any case); null for a null table or
// an empty or null value.
const SCodedConcept* FindCodeInTable(const SCodedConcept* table, const wchar_t* codeValue);
// The first match in the four tables in order.
const SCodedConcept* FindCode(const wchar_t* codeValue);
// The modifier table of a document-title modifier conceptCode and a title; null when none.
const SCodedConcept* FindModifierTable(const wchar_t* conceptCode, const wchar_t* title,
                                       int* flag = nullptr);

// Builds one content item, adds it to the container (which owns it) and returns it; null and
// nothing added when an argument is missing or a given code is in no table.
SContentModule* AddContentItem(TSequenceVector<SContentModule>* container,
                               const wchar_t* relationshipType, const wchar_t* valueType,
                               const wchar_t* conceptCode, const wchar_t* valueCode,
                               const wchar_t* value);
