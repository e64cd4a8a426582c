// The translation engine: the lookup order (library under the language identifier, then the
// program's English resources), the cache, the language option and switch, and the shipped
// language library.
#include <gtest/gtest.h>

#include "platform/base/env.h"
#include "platform/base/text.h"
#include "platform/ui/prompt.h"
#include "trans_test_res.h"
#include "viewer/core/tests/trans_fixture.h"

using namespace plat::ui;

namespace {

// Checks where the engine finds texts and resources as the language changes, and how the option
// and the debug switch select one. A text is looked for in the cache, then in the language
// library, then in the program's English resources, and a found text is cached whichever source it
// came from. Tests that assign primaryLanguage directly leave the cache alone on purpose, while
// UseLanguage clears it. The engine is a single shared instance, which the fixture releases around
// each test.
class TransEngine : public transtest::Fixture {};

TEST_F(TransEngine, StartsEnglishWithoutLibrary) {
  CTransEngine* e = CTransEngine::GetInstance();
  EXPECT_EQ(e->hLanguageLibrary, nullptr);
  // Primary language 9 with sub-language 1: 1 * 1024 + 9 = 1033, which is 0x0409.
  EXPECT_EQ(e->LanguageId(), 0x0409);
  EXPECT_EQ(e->LoadString(test_res::IDS_BOTH), L"Series");
  EXPECT_EQ(e->LoadString(23004), L"OK");
  EXPECT_EQ(e->LoadString(22002), L"Internal error");
  // Resource data is taken from the library only. With none loaded the answer is null, and the
  // caller has to turn to the program's own template.
  EXPECT_EQ(e->FindResourceData(win::RT_DIALOG, test_res::IDD_TRANS_TEST), nullptr);
  EXPECT_EQ(CTransEngine::GetInstance(), e);
}

TEST_F(TransEngine, EnglishNeverReadsTheLoadedLibrary) {
  transtest::UseLanguage(9, 1);
  CTransEngine* e = CTransEngine::GetInstance();
  // The library is loaded here, so the English text shows that primary language 9 bypasses it.
  EXPECT_EQ(e->LoadString(test_res::IDS_BOTH), L"Series");
  EXPECT_EQ(e->LoadString(23001), L"Cancel");
}

// id, German text, Hebrew (0x000D) text.
struct LookupCase {
  unsigned int id;
  const wchar_t* german;
  const wchar_t* hebrew;
};

// Each id is asked in German and in Hebrew. An empty German text means that neither the German
// part nor the program has the id, and "Yes" in Hebrew shows the fall-back for a text the Hebrew
// part lacks.
TEST_F(TransEngine, LibraryFirstThenProgramResources) {
  const LookupCase cases[] = {
      {test_res::IDS_BOTH, L"Serie", L"סדרה"},
      {test_res::IDS_PROGRAM_ONLY, L"Window level", L"Window level"},
      {test_res::IDS_EMPTY_IN_LIBRARY, L"Zoom", L"Zoom"},  // empty there counts as missing
      {test_res::IDS_HEBREW_ONLY, L"", L"רק בעברית"},
      {23006, L"Ja", L"Yes"},
  };
  for (const LookupCase& c : cases) {
    transtest::UseLanguage(7, 0);
    EXPECT_EQ(CTransEngine::GetInstance()->LoadString(c.id), c.german) << c.id;
    // Also clears the cache; otherwise the German text just found would be returned again.
    transtest::UseLanguage(13, 0);
    EXPECT_EQ(CTransEngine::GetInstance()->LoadString(c.id), c.hebrew) << c.id;
  }
  // A language with a sub-language finds the neutral resources (German of Germany).
  transtest::UseLanguage(7, 1);
  // 7 with sub-language 1 is 0x0407, while the text is stored under the neutral 0x0007.
  EXPECT_EQ(CTransEngine::GetInstance()->LoadString(test_res::IDS_BOTH), L"Serie");
}

TEST_F(TransEngine, FoundTextsAreCachedUntilCleared) {
  transtest::UseLanguage(7, 0);
  CTransEngine* e = CTransEngine::GetInstance();
  EXPECT_EQ(e->LoadString(test_res::IDS_BOTH), L"Serie");
  // This text came from the program and not from the library.
  EXPECT_EQ(e->LoadString(test_res::IDS_PROGRAM_ONLY), L"Window level");
  // Without clearing, the cached texts stay whatever the language now is.
  e->primaryLanguage = 9;
  // The language is English now, yet the German text comes back: the cache is asked first and its
  // entries are not tied to a language.
  EXPECT_EQ(e->LoadString(test_res::IDS_BOTH), L"Serie");
  CTransEngine::ClearStringCache();
  EXPECT_EQ(e->LoadString(test_res::IDS_BOTH), L"Series");
}

TEST_F(TransEngine, MissingIdsAreNeverCached) {
  transtest::UseLanguage(7, 0);
  CTransEngine* e = CTransEngine::GetInstance();
  EXPECT_EQ(e->LoadString(test_res::IDS_HEBREW_ONLY), L"");
  EXPECT_EQ(e->LoadString(65000), L"");
  // Asked twice, so that a first miss cannot turn into a different answer later.
  EXPECT_EQ(e->LoadString(65000), L"");
  // The Hebrew resources have the id: an empty answer was not kept.
  e->primaryLanguage = 13;
  EXPECT_EQ(e->LoadString(test_res::IDS_HEBREW_ONLY), L"רק בעברית");
}

TEST_F(TransEngine, MatchesEnglishAlwaysAndTranslationWhileActive) {
  CTransEngine* e = CTransEngine::GetInstance();
  transtest::UseLanguage(7, 0);
  // The English text matches while German is active, and case does not count.
  EXPECT_TRUE(e->MatchesString(L"SERIES", test_res::IDS_BOTH));
  EXPECT_TRUE(e->MatchesString(L"serie", test_res::IDS_BOTH));
  // The whole text has to match; a beginning is not enough.
  EXPECT_FALSE(e->MatchesString(L"Seri", test_res::IDS_BOTH));
  transtest::UseLanguage(13, 0);
  EXPECT_TRUE(e->MatchesString(L"series", test_res::IDS_BOTH));
  // The German text stops matching once another language is active.
  EXPECT_FALSE(e->MatchesString(L"Serie", test_res::IDS_BOTH));
}

TEST_F(TransEngine, ResourceDataComesFromTheLibraryUnderTheLanguage) {
  CTransEngine* e = CTransEngine::GetInstance();
  transtest::UseLanguage(7, 0);
  const void* german = e->FindResourceData(win::RT_DIALOG, test_res::IDD_TRANS_TEST);
  ASSERT_NE(german, nullptr);
  EXPECT_NE(e->FindResourceData(win::RT_MENU, test_res::IDR_TRANS_TEST_MENU), nullptr);
  // Dialog 757 is not in the test pack, and the result stays null instead of pointing to a
  // resource elsewhere.
  EXPECT_EQ(e->FindResourceData(win::RT_DIALOG, 757u), nullptr);
  transtest::UseLanguage(13, 0);
  const void* hebrew = e->FindResourceData(win::RT_DIALOG, test_res::IDD_TRANS_TEST);
  ASSERT_NE(hebrew, nullptr);
  // Two addresses mean two copies of the dialog, one per language, under the same id.
  EXPECT_NE(hebrew, german);
  transtest::UseLanguage(0x19, 0);  // Russian: not in the pack
  EXPECT_EQ(e->FindResourceData(win::RT_DIALOG, test_res::IDD_TRANS_TEST), nullptr);
}

TEST_F(TransEngine, CodePagesAndReadingOrder) {
  CTransEngine* e = CTransEngine::GetInstance();
  const std::pair<std::uint16_t, unsigned int> pages[] = {
      {1, 1256}, {4, 936},  {8, 1253},  {13, 1255},     {17, 932},  {18, 949},
      {31, 1254}, {42, 1258}, {0x7C04, 950}, {7, 1252}, {9, 1252}, {0x19, 1252}};
  // Needs no library, as the page depends on the language number alone. Languages without a page
  // of their own, such as 7, 9 and 0x19, get 1252.
  for (const auto& [primary, page] : pages) {
    e->primaryLanguage = primary;
    EXPECT_EQ(e->GetCodePage(), page) << primary;
  }
  e->primaryLanguage = 13;
  e->subLanguage = 0;
  // The style applies to the neutral Hebrew identifier 0x000D; with sub-language 1 the identifier
  // is 1 * 1024 + 13 = 0x040D and the style is 0.
  EXPECT_EQ(e->GetReadingOrderStyle(), 0x2000u);
  e->subLanguage = 1;
  EXPECT_EQ(e->GetReadingOrderStyle(), 0u);  // 0x040D
}

TEST_F(TransEngine, LanguageOption) {
  // Takes the messages in place of a user and keeps them, so their number and text can be checked.
  PromptScript script;
  CTransEngine* e = CTransEngine::GetInstance();
  // 1033 is 0x0409, English: the function returns false and loads nothing, although a pack is
  // named.
  EXPECT_FALSE(ApplyLanguageOption(1033, transtest::kTestPack));
  EXPECT_EQ(e->hLanguageLibrary, nullptr);
  EXPECT_EQ(e->LanguageId(), 0x0409);

  // 7 with the library missing: the message with the error code, English stays.
  EXPECT_FALSE(ApplyLanguageOption(7));
  ASSERT_EQ(script.Asked().size(), 1u);
  EXPECT_EQ(script.Asked()[0].text,
            L"Failed to load foreign resource DLL, the user interface will be in English only. "
            L"Error code = 126");
  EXPECT_EQ(e->hLanguageLibrary, nullptr);
  EXPECT_EQ(e->primaryLanguage, 9);
  // The failure leaves 9 with sub-language 0, not the 9 with 1 that the engine starts with.
  EXPECT_EQ(e->subLanguage, 0);
  EXPECT_EQ(e->LoadString(test_res::IDS_BOTH), L"Series");

  // 1031 (German of Germany): primary 7, sub-language 1, the cache cleared.
  EXPECT_TRUE(ApplyLanguageOption(1031, transtest::kTestPack));
  EXPECT_NE(e->hLanguageLibrary, nullptr);
  EXPECT_EQ(e->primaryLanguage, 7);
  // 1031 is 0x0407: the low ten bits give 7, and 1031 / 1024 gives 1.
  EXPECT_EQ(e->subLanguage, 1);
  // "Series" was cached a few steps earlier, so the German text proves that the cache was cleared.
  EXPECT_EQ(e->LoadString(test_res::IDS_BOTH), L"Serie");
  // 7: the sub-language stays 0.
  EXPECT_TRUE(ApplyLanguageOption(7, transtest::kTestPack));
  EXPECT_EQ(e->LanguageId(), 0x0007);
  // Still the one message from the failed load; the two successful calls added none.
  EXPECT_EQ(script.Asked().size(), 1u);
}

TEST_F(TransEngine, DebugLanguageSwitch) {
  PromptScript script;
  CTransEngine* e = CTransEngine::GetInstance();
  // 65536 is 0x10000, whose low 16 bits are 0, and the switch then changes nothing.
  plat::SetEnv(std::wstring_view(L"ZOR_DEBUG_LANGUAGE"), std::wstring_view(L"65536"));
  ApplyDebugLanguageSwitch(transtest::kTestPack);
  EXPECT_EQ(e->hLanguageLibrary, nullptr);
  EXPECT_EQ(e->LanguageId(), 0x0409);

  // A missing library: the message without a code, the language set all the same.
  plat::SetEnv(std::wstring_view(L"ZOR_DEBUG_LANGUAGE"), std::wstring_view(L"13"));
  ApplyDebugLanguageSwitch();
  ASSERT_EQ(script.Asked().size(), 1u);
  EXPECT_EQ(script.Asked()[0].text,
            L"Failed to load foreign resource DLL, the user interface will be in English only.");
  EXPECT_EQ(e->hLanguageLibrary, nullptr);
  EXPECT_EQ(e->primaryLanguage, 13);
  // The language is Hebrew but there is no library, so the program's text is used and goes into
  // the cache.
  EXPECT_EQ(e->LoadString(test_res::IDS_BOTH), L"Series");

  // The whole low 16 bits become the primary language; the cache is kept.
  plat::SetEnv(std::wstring_view(L"ZOR_DEBUG_LANGUAGE"), std::wstring_view(L"2052"));
  ApplyDebugLanguageSwitch(transtest::kTestPack);
  EXPECT_NE(e->hLanguageLibrary, nullptr);
  // 2052 is 0x0804. It is kept whole here instead of being reduced to its low ten bits, 4.
  EXPECT_EQ(e->primaryLanguage, 0x0804);
  // 2052 / 1024 gives 2.
  EXPECT_EQ(e->subLanguage, 2);
  // Comes from the cache filled under language 13 above, so it says nothing about the newly loaded
  // pack.
  EXPECT_EQ(e->LoadString(test_res::IDS_BOTH), L"Series");
  // The variable belongs to the process and the fixture does not reset it, so it would reach later
  // tests.
  plat::UnsetEnv(std::wstring_view(L"ZOR_DEBUG_LANGUAGE"));
}

TEST_F(TransEngine, ShippedLibraryHoldsTheEnglishTexts) {
  // Opened through a handle of its own, apart from the engine, so the shipped file is tested
  // without any fall-back to the program's resources.
  win::HMODULE lib = LoadLibrary(plat::Utf8ToWide(ZOR_LINGOBOX_PATH).c_str());
  ASSERT_NE(lib, nullptr);
  std::wstring text;
  EXPECT_TRUE(LoadStringLang(lib, 23005, 0x0409, &text));
  EXPECT_EQ(text, L"Retry");
  EXPECT_NE(FindResourceEx(lib, win::RT_DIALOG, win::MAKEINTRESOURCE(757), 0x0409), nullptr);
  // The engine does not know this handle, so the test has to free it.
  FreeLibrary(lib);
}

}  // namespace
