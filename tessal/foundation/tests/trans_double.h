// The translation engine as the tests see it: the program's English texts, unless a test
// gives an id another ("translated") text. Message boxes go to the prompt service, which the
// tests answer with a plat::ui::PromptScript.
#pragma once

#include <string>

void SetTestTranslation(unsigned int id, const std::wstring& text);
void ClearTestTranslations();
// How many texts were asked for.
int TranslationLookups();
