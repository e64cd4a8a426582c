// The Specific Character Set terms that objects built by the viewer declare, after the
// language of its user interface.
#pragma once

#include <string>
#include <vector>

class CDicomElement_String;

// The terms of a Windows language identifier (its primary language, the low 10 bits); a
// language outside the table gives "ISO_IR 138" on a Hebrew (Israel) system, else none.
std::vector<std::wstring> GetCharacterSetsForLanguage(unsigned int languageId);
// The system's default language identifier, from its locale ("he_IL" is 1037); 0 unknown.
unsigned int GetSystemDefaultLanguageId();
// Stores the terms of the current interface language as the element's values; without terms
// the element keeps its value.
void SetSpecificCharacterSet(CDicomElement_String& element);
