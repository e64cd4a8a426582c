// The list separator under two numeric locales, and the call's size and error rules.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "platform/base/locale_info.h"

namespace {

// Sets LC_NUMERIC for the test and puts the previous one back.
class NumericLocale {
 public:
  // The null call only queries. Its result is copied into a string because the next setlocale call
  // may overwrite the returned text.
  explicit NumericLocale(const char* name) {
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    previous_ = old ? old : "C";
    // A failed setlocale changes nothing, so the destructor may restore the old name either way.
    ok_ = std::setlocale(LC_NUMERIC, name) != nullptr;
  }
  ~NumericLocale() { std::setlocale(LC_NUMERIC, previous_.c_str()); }
  bool ok() const { return ok_; }

 private:
  std::string previous_;
  bool ok_;
};

TEST(BaseLocaleInfo, ListSeparatorFollowsTheDecimalSeparator) {
  {
    // The inner scope puts the earlier locale back before the German one is set.
    NumericLocale c("C");
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(plat::GetLocaleInfo(plat::LOCALE_USER_DEFAULT, plat::LOCALE_SLIST), L",");
  }
  NumericLocale german("de_DE.UTF-8");
  if (!german.ok()) GTEST_SKIP() << "no de_DE.UTF-8 locale on this machine";
  // German uses a comma as decimal separator, so lists need another character.
  EXPECT_EQ(plat::GetLocaleInfo(plat::LOCALE_USER_DEFAULT, plat::LOCALE_SLIST), L";");
}

TEST(BaseLocaleInfo, SizesAndErrors) {
  NumericLocale c("C");
  // A null buffer of size 0 asks for the size needed: the comma plus its terminator.
  EXPECT_EQ(plat::GetLocaleInfo(plat::LOCALE_USER_DEFAULT, plat::LOCALE_SLIST, nullptr, 0), 2);
  wchar_t buffer[4] = {L'x', L'x', L'x', L'x'};
  EXPECT_EQ(plat::GetLocaleInfo(plat::LOCALE_USER_DEFAULT, plat::LOCALE_SLIST, buffer, 4), 2);
  EXPECT_EQ(std::wstring(buffer), L",");
  // One character leaves no room for the terminator.
  EXPECT_EQ(plat::GetLocaleInfo(plat::LOCALE_USER_DEFAULT, plat::LOCALE_SLIST, buffer, 1), 0);
  EXPECT_EQ(plat::GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(plat::GetLocaleInfo(plat::LOCALE_USER_DEFAULT, 0x0E, buffer, 4), 0);
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_FLAGS);
}

}  // namespace
