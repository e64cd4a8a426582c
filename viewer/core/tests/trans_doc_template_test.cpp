// The translated document template's shared menu by language.
#include <gtest/gtest.h>

#include "platform/ui/menu.h"
#include "trans_test_res.h"
#include "viewer/core/tests/trans_fixture.h"
#include "viewer/core/trans_doc_template.h"

using namespace plat::ui;
using namespace plat::ui::win;

namespace {

class TransDocTemplate : public transtest::Fixture {};

TEST_F(TransDocTemplate, SharedMenuOfTheCurrentLanguage) {
  transtest::Headless();
  const std::pair<std::uint16_t, const wchar_t*> cases[] = {
      {9, L"&Study"},      // English never reads the library
      {7, L"&Studie"},
      {13, L"&מחקר"},      // document menus come from the Hebrew resources
      {0x19, L"&Study"},   // not in the library: the program's menu
  };
  for (const auto& [primary, popup] : cases) {
    transtest::UseLanguage(primary, 0);
    CTransDocTemplate t(test_res::IDR_TRANS_TEST_MENU, nullptr, nullptr, nullptr);
    t.LoadTemplate();
    ASSERT_NE(t.m_hMenuShared, nullptr);
    EXPECT_EQ(GetMenuString(t.m_hMenuShared, 0, MF_BYPOSITION), popup) << primary;
  }
}

}  // namespace
