/*
 * Chooses the DICOM character set terms that suit the interface language and writes them into an
 * element. The language identifier comes from the translation engine; the process's locale
 * variables are consulted only for a language the table does not list.
 */
#include "viewer/model/dicom_charsets.h"

#include <cstdlib>
#include <cstring>

#include "platform/base/env.h"
#include "viewer/core/trans_engine.h"
#include "viewer/model/dicom_element.h"

unsigned int GetSystemDefaultLanguageId() {
  std::string locale;
  // The order is the usual POSIX precedence, and a variable that is set but empty is passed over.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
    if (plat::GetEnv(std::string_view(name), locale) && !locale.empty()) break;
  struct SLocale {
    const char* prefix;
    unsigned int id;
  };
  // The few the character-set fallback distinguishes, and the common ones.
  static const SLocale kLocales[] = {{"he_IL", 1037}, {"en_US", 1033}, {"de_DE", 1031},
                                     {"fr_FR", 1036}, {"ja_JP", 1041}, {"zh_CN", 2052}};
  // Only the start is compared, so "he_IL.UTF-8" gives 1037; an unlisted locale gives 0.
  for (const SLocale& l : kLocales)
    if (locale.compare(0, std::strlen(l.prefix), l.prefix) == 0) return l.id;
  return 0;
}

std::vector<std::wstring> GetCharacterSetsForLanguage(unsigned int languageId) {
  // The low ten bits hold the primary language without its regional variant: 1033 gives 9 and 2052
  // gives 4.
  switch (languageId & 0x3FF) {
    case 1:
      return {L"ISO 2022 IR 127", L"ISO 2022 IR 100"};
    case 2:
    case 25:
    case 34:
    case 47:
      return {L"ISO 2022 IR 144", L"ISO 2022 IR 100"};
    case 3:
    case 6:
    case 9:
    case 10:
    case 11:
    case 12:
    case 15:
    case 16:
    case 19:
    case 20:
    case 22:
    case 29:
    case 45:
    case 54:
    case 56:
    case 60:
    case 86:
    case 512:
      return {L"ISO_IR 100"};
    case 4:
      return {L"GB18030"};
    case 5:
    case 14:
    case 21:
    case 24:
    case 27:
    case 36:
    case 46:
      return {L"ISO_IR 101"};
    case 7:
      return {L"ISO 2022 IR 100", L"ISO 2022 IR 101"};
    case 8:
      return {L"ISO_IR 126"};
    case 13:
      return {L"ISO_IR 138"};
    case 17:
      return {L"ISO 2022 IR 13", L"ISO 2022 IR 87", L"ISO 2022 IR 159"};
    case 18:
      return {L"ISO 2022 IR 6", L"ISO 2022 IR 149"};
    case 26:
      return {L"ISO 2022 IR 144", L"ISO 2022 IR 101"};
    case 30:
      return {L"ISO 2022 IR 166", L"ISO 2022 IR 100"};
    case 31:
    case 58:
      return {L"ISO_IR 109"};
    case 37:
    case 38:
    case 39:
      return {L"ISO_IR 110"};
    case 59:
    case 111:
      return {L"ISO_IR 157"};
    default:
      // An unlisted language still gets the Hebrew set on a Hebrew system.
      if (GetSystemDefaultLanguageId() == 1037) return {L"ISO_IR 138"};
      return {};
  }
}

void SetSpecificCharacterSet(CDicomElement_String& element) {
  const auto terms = GetCharacterSetsForLanguage(CTransEngine::GetInstance()->LanguageId());
  // An empty list leaves the element's existing value in place.
  for (std::size_t i = 0; i < terms.size(); ++i)
    element.SetValue(static_cast<int>(i), terms[i], nullptr);
}
