#include "platform/base/status.h"

#include <gtest/gtest.h>

TEST(Status, NamesAndValues) {
  struct Case {
    std::int64_t code;
    const char* name;
  } cases[] = {
      {0x80004003u, "E_POINTER"},     {E_NOINTERFACE, "E_NOINTERFACE"},
      {0x8007000Eu, "E_OUTOFMEMORY"}, {E_FAIL, "E_FAIL"},
      {87, "ERROR_INVALID_PARAMETER"}, {120, "ERROR_CALL_NOT_IMPLEMENTED"},
      {50, "ERROR_NOT_SUPPORTED"},    {5023, "ERROR_INVALID_STATE"},
      {14, "ERROR_OUTOFMEMORY"},      {258, "WAIT_TIMEOUT"},
      {1235, "ERROR_REQUEST_ABORTED"}, {12345678, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(plat::StatusName(c.code), c.name) << c.code;
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_OUTOFMEMORY), static_cast<HRESULT>(0x8007000Eu));
  EXPECT_TRUE(FAILED(E_POINTER));
  EXPECT_TRUE(SUCCEEDED(S_FALSE));
}
