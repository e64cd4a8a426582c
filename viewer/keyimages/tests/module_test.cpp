#include <gtest/gtest.h>

#include "viewer/keyimages/presentation_state_module.h"

TEST(PresentationStateModule, AModuleWithoutGraphicLayersIsNotValid) {
  SPresentationStateModule module;
  EXPECT_FALSE(module.IsValid());
}
