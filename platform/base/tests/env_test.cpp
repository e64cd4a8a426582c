/*
 * Tests reading, writing and removing environment variables in wide and ANSI form, and the parsing
 * of on/off switches. Values are often written in one form and read in the other, so the character
 * conversion is tested along with the storage. The tests share one variable name per process,
 * which the fixture removes after each test.
 */
#include "platform/base/env.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/base/status.h"

namespace {

class Env : public ::testing::Test {
 protected:
  // The name is pure ASCII, which lets the tests widen it by copying character by character.
  void SetUp() override { name_ = "ZOR_BASE_TEST_" + std::to_string(::getpid()); }
  void TearDown() override { plat::UnsetEnv(name_); }
  std::string name_;
};

TEST_F(Env, SetGetAndUnset) {
  ASSERT_TRUE(plat::SetEnv(std::wstring(name_.begin(), name_.end()), L"caf\x00E9 \x03A9"));
  std::wstring w;
  ASSERT_TRUE(plat::GetEnv(std::wstring(name_.begin(), name_.end()), w));
  EXPECT_EQ(w, L"caf\x00E9 \x03A9");
  std::string n;
  ASSERT_TRUE(plat::GetEnv(name_, n));
  // U+00E9 fits in one ANSI byte; the Greek letter does not and turns into '?'.
  EXPECT_EQ(n, "caf\xE9 ?");  // ANSI
  ASSERT_TRUE(plat::SetEnv(name_, "\x80"));
  ASSERT_TRUE(plat::GetEnv(std::wstring(name_.begin(), name_.end()), w));
  EXPECT_EQ(w, L"\x20AC");
  // An empty value counts as set: reading it succeeds, unlike the read after UnsetEnv below.
  ASSERT_TRUE(plat::SetEnv(name_, ""));
  ASSERT_TRUE(plat::GetEnv(name_, n));
  EXPECT_EQ(n, "");
  ASSERT_TRUE(plat::UnsetEnv(name_));
  // A failed read must leave the caller's text as it was.
  n = "kept";
  EXPECT_FALSE(plat::GetEnv(name_, n));
  EXPECT_EQ(n, "kept");
  EXPECT_EQ(plat::GetLastError(), ERROR_ENVVAR_NOT_FOUND);
}

TEST_F(Env, InvalidNames) {
  std::string v;
  for (const char* bad : {"", "A=B", "=X"}) {
    EXPECT_FALSE(plat::GetEnv(std::string_view(bad), v)) << bad;
    EXPECT_EQ(plat::GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(plat::SetEnv(std::string_view(bad), "1")) << bad;
    EXPECT_FALSE(plat::UnsetEnv(std::string_view(bad))) << bad;
    EXPECT_FALSE(plat::EnvSwitch(std::string_view(bad)));
  }
  // The explicit length keeps the NUL inside the view; environment strings end at the first NUL,
  // so such a value cannot be stored whole.
  EXPECT_FALSE(plat::SetEnv(name_, std::string_view("a\0b", 3)));
}

TEST_F(Env, Switches) {
  // Case and surrounding blanks are ignored, but the whole word must match: " on\t" is on, while
  // "yes!" and "2" are off.
  struct Case {
    const char* value;
    bool on;
  } cases[] = {{"1", true},     {"y", true},    {"YES", true},  {"True", true},
               {" on\t", true}, {"0", false},   {"no", false},  {"", false},
               {"2", false},    {"off", false}, {"yes!", false}};
  for (const auto& c : cases) {
    ASSERT_TRUE(plat::SetEnv(name_, c.value));
    EXPECT_EQ(plat::EnvSwitch(name_), c.on) << c.value;
    EXPECT_EQ(plat::EnvSwitch(std::wstring(name_.begin(), name_.end())), c.on) << c.value;
  }
  plat::UnsetEnv(name_);
  EXPECT_FALSE(plat::EnvSwitch(name_));
}

}  // namespace
