// The annotations' texts through the translation engine, and the message boxes they show.
#pragma once

#include <string>

// The text of a string id in the current language (this module's own English texts built in).
std::wstring AnnotationString(unsigned int id);
// The text of a string id with its one "%s" filled.
std::wstring AnnotationStringWith(unsigned int id, const std::wstring& value);

// Shows a translated message box (style: 0 OK, 0x21 OK/Cancel with the question icon, 0x30
// exclamation) and answers the button (1 OK, 2 Cancel).
int ShowAnnotationMessage(const std::wstring& text, unsigned int style);
// Replaces the message box (tests); null restores the translated one.
using AnnotationMessageBox = int (*)(const std::wstring& text, unsigned int style);
void SetAnnotationMessageBox(AnnotationMessageBox box);
