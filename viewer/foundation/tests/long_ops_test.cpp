/*
 * Checks that a CLongOperationScope reports its begin and end to the registered listeners, once to
 * each, even when scopes nest or an exception unwinds them. Counter records the calls, and its
 * depth shows how many scopes are open.
 */
#include "viewer/foundation/long_ops.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Counts begins and ends, as the busy-state worker does.
struct Counter : ILongOpsListener {
  void OnLongOperationBegin() override {
    ++begins;
    ++depth;
  }
  void OnLongOperationEnd() override {
    ++ends;
    --depth;
  }
  int begins = 0;
  int ends = 0;
  int depth = 0;
};

TEST(LongOpsTest, RegisteredTwiceStillHearsOnce) {
  static Counter counter;  // listeners stay registered for the life of the process
  RegisterLongOpsListener(&counter);
  RegisterLongOpsListener(&counter);
  // A null listener must be ignored, or the scope below would call through it.
  RegisterLongOpsListener(nullptr);
  { CLongOperationScope scope; }
  EXPECT_EQ(counter.begins, 1);
  EXPECT_EQ(counter.ends, 1);
}

TEST(LongOpsTest, NestedScopesAndExceptions) {
  static Counter a, b;
  RegisterLongOpsListener(&a);
  RegisterLongOpsListener(&b);
  {
    CLongOperationScope outer;
    EXPECT_EQ(a.depth, 1);
    {
      CLongOperationScope inner;
      EXPECT_EQ(a.depth, 2);
      EXPECT_EQ(b.depth, 2);
    }
    EXPECT_EQ(a.depth, 1);
  }
  EXPECT_EQ(a.depth, 0);
  EXPECT_EQ(b.depth, 0);

  try {
    CLongOperationScope scope;
    throw std::runtime_error("operation failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(a.depth, 0);
  // Three ends: the inner scope, the outer one and the one left by the exception.
  EXPECT_EQ(b.ends, 3);
}

}  // namespace
