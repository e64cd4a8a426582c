/*
 * Checks a settings file tied to a session id: the same session reads its values back, while
 * another id resets them to their defaults. The runtime directory is pointed at a scratch folder,
 * and the objects open the one file there in turn, so the order of the blocks matters.
 */
#include "viewer/model/local_session_info.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/base/env.h"
#include "platform/base/text.h"
#include "tessal/base/tests/scratch_dir.h"

namespace {

std::string Read(const std::wstring& path) {
  std::ifstream in(plat::WideToUtf8(path));
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ModelLocalSessionInfo, FileOfAnotherSessionIsReset) {
  tsl_test::ScratchFolder dir("zor-model-session-");
  // Has to come before the first object, whose file path is built from this variable.
  plat::SetEnv("XDG_RUNTIME_DIR", dir.Path().string());
  std::wstring path;
  {
    CLocalSessionInfo info(L"SESSION-A");
    path = info.GetFilePath();
    EXPECT_EQ(path, plat::Utf8ToWide((dir.Path() / "zor" / "SessionInfo.txt").string()));
    EXPECT_TRUE(info.IsHardwareCheckDue());
    EXPECT_FALSE(info.ArePrefsUpdated());
    EXPECT_EQ(info.GetAutoFetchMode(), L"");
    info.SetHalvornPrefsUpdated(true);
    info.SetAutoFetchMode(L"af_priors");
    info.SetSkipHardwareCheck(true);
  }
  const auto perms = std::filesystem::status(plat::WideToUtf8(path)).permissions();
  // Masking with `all` leaves the permission bits, which must grant access to the owner alone.
  EXPECT_EQ(perms & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_NE(Read(path).find("Preferences Updated=1"), std::string::npos);
  {
    CLocalSessionInfo same(L"session-a");  // the same session, case ignored
    EXPECT_TRUE(same.ArePrefsUpdated());
    EXPECT_EQ(same.GetAutoFetchMode(), L"af_priors");
    EXPECT_FALSE(same.IsHardwareCheckDue());
  }
  {
    CLocalSessionInfo other(L"SESSION-B");
    EXPECT_FALSE(other.ArePrefsUpdated());
    EXPECT_EQ(other.GetAutoFetchMode(), L"");
    EXPECT_TRUE(other.IsHardwareCheckDue());
  }
  // Read after the other session's object is gone: the reset has reached the file, not just
  // memory.
  const std::string text = Read(path);
  EXPECT_NE(text.find("Session Id=SESSION-B"), std::string::npos);
  EXPECT_NE(text.find("Preferences Updated=No"), std::string::npos);
  EXPECT_NE(text.find("Skip hardware check=No"), std::string::npos);

  // A hand-edited "no" is due as well; a value that reads as no boolean is not updated.
  std::ofstream(plat::WideToUtf8(path))
      << "[Halvorn]\nSession Id=S\nSkip hardware check=no\nPreferences Updated=maybe\n";
  CLocalSessionInfo edited(L"S");
  EXPECT_TRUE(edited.IsHardwareCheckDue());
  EXPECT_FALSE(edited.ArePrefsUpdated());
}

}  // namespace
