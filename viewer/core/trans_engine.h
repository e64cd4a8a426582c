// The translation engine: every user-visible text, dialog template and menu of the viewer is
// fetched by resource id in the current user-interface language, from the language resource
// library when a foreign language is active, otherwise (or when the library lacks it) from the
// program's own English resources.
#pragma once

#include <cstdint>
#include <string>

namespace plat::ui {
struct ModuleTag;
}

class CTransEngine {
 public:
  using Module = plat::ui::ModuleTag*;

  virtual ~CTransEngine();

  // The engine, created on first use (English, no library). Takes no lock: its first call
  // happens during start-up on the main thread.
  static CTransEngine* GetInstance();
  // Deletes the engine, which frees the language library (once, at application exit).
  static void ReleaseInstance();

  // The text of a string id in the current language; empty when the id exists nowhere.
  std::wstring LoadString(unsigned int id);
  // True when the text equals, ignoring case, the program's English text of the id or its
  // text in the current language.
  bool MatchesString(const std::wstring& text, unsigned int id);
  // The read-only data of a resource in the language library under the current language;
  // null without a library or when the library lacks it. Valid while the library is loaded.
  const void* FindResourceData(const wchar_t* type, const wchar_t* name);
  const void* FindResourceData(const wchar_t* type, unsigned int id);
  // The ANSI code page of the current primary language.
  unsigned int GetCodePage() const;
  // WS_EX_RTLREADING (0x2000) for the identifier 0x000D (Hebrew, neutral), else 0.
  std::uint32_t GetReadingOrderStyle() const;
  // Empties the process-wide string cache.
  static void ClearStringCache();

  // The identifier every lookup uses: subLanguage << 10 | primaryLanguage, in 16 bits.
  std::uint16_t LanguageId() const {
    return static_cast<std::uint16_t>((subLanguage << 10) | primaryLanguage);
  }

  // Written by the language selection at start-up, read without a lock afterwards.
  Module hLanguageLibrary = nullptr;  // owned; freed by the destructor
  std::uint16_t primaryLanguage = 9;  // English
  std::uint16_t subLanguage = 1;      // United States
};

// The language resource library, loaded by its bare name.
inline constexpr const wchar_t* kLanguageLibraryName = L"Lingobox_all.dll";

// What the command-line option "language" does with its decimal identifier N: nothing when
// the low ten bits are 9; otherwise loads the library and selects the language, or shows
// "Failed to load foreign resource DLL, the user interface will be in English only. Error
// code = %d" and stays English. True when the library was loaded.
bool ApplyLanguageOption(unsigned int languageId, const wchar_t* library = kLanguageLibraryName);
// What the switch ZOR_DEBUG_LANGUAGE does (read once, after the command line): a number whose
// low 16 bits are not zero loads the library when none is loaded and stores those bits as the
// primary language; the string cache is kept.
void ApplyDebugLanguageSwitch(const wchar_t* library = kLanguageLibraryName);
