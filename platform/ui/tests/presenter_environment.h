// For test programs: ends the presenter once the tests are done, before the program's static
// objects (Qt's among them) are destroyed. Include it in any test file of a test program that
// shows windows.
#pragma once

#include <gtest/gtest.h>

#include "platform/ui/presenter.h"

namespace plat::ui::test {

class PresenterEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { StopPresenter(); }
};

inline ::testing::Environment* const kPresenterEnvironment =
    ::testing::AddGlobalTestEnvironment(new PresenterEnvironment);

}  // namespace plat::ui::test
