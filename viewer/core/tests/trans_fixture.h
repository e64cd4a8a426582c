// Shared set-up of the translation and window tests: a headless presenter, the engine reset
// to English without a library, and the test language pack.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/base/folders.h"
#include "platform/ui/tests/presenter_environment.h"
#include "platform/ui/resources.h"
#include "platform/ui/testkit.h"
#include "viewer/core/app_visibility.h"
#include "viewer/core/trans_engine.h"

namespace transtest {

inline constexpr const wchar_t* kTestPack = L"viewer_core_test_lang.dll";

inline void Headless() {
  static const bool ok = [] {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("zor-trans-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return plat::ui::testkit::StartHeadless(plat::ui::testkit::TwoScreens(), dir.string());
  }();
  (void)ok;
}

inline std::string Artefact(const std::string& name) {
  const auto dir = plat::ProgramDir() / "artefacts";
  std::filesystem::create_directories(dir);
  return (dir / name).string();
}

// Selects a language with the test pack loaded (primary 9 keeps English).
inline void UseLanguage(std::uint16_t primary, std::uint16_t sub) {
  CTransEngine* e = CTransEngine::GetInstance();
  if (!e->hLanguageLibrary) e->hLanguageLibrary = plat::ui::LoadLibrary(kTestPack);
  ASSERT_NE(e->hLanguageLibrary, nullptr);
  e->primaryLanguage = primary;
  e->subLanguage = sub;
  CTransEngine::ClearStringCache();
}

class Fixture : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    CTransEngine::ReleaseInstance();
    CTransEngine::ClearStringCache();
    CAppVisibility::ReleaseInstance();
  }
};

}  // namespace transtest
