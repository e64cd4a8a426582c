/*
 * Checks an object that holds one block of bytes: storing it, asking for its size and copying it
 * out. A null pointer or zero length empties it, after which reads give S_FALSE. Reading has two
 * forms: a null buffer just asks for the size, while a real buffer comes with its capacity in the
 * count, which is overwritten with the size when the copy succeeds.
 */
#include "tessal/engine/metadata_object.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

const std::uint8_t kBlock[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

TEST(MetaData, SetDataCopiesOrEmpties) {
  tsl::CMetaData m;
  std::uint32_t n = 99;
  EXPECT_EQ(m.GetData(nullptr, &n), S_FALSE);  // empty after construction

  EXPECT_EQ(m.SetData(kBlock, sizeof kBlock), S_OK);
  EXPECT_EQ(m.GetData(nullptr, &n), S_OK);
  EXPECT_EQ(n, 10u);

  EXPECT_EQ(m.SetData(nullptr, 5), S_FALSE);
  EXPECT_EQ(m.GetData(nullptr, &n), S_FALSE);
  EXPECT_EQ(m.SetData(kBlock, 0), S_FALSE);
  EXPECT_EQ(m.GetData(nullptr, &n), S_FALSE);
}

TEST(MetaData, GetDataCases) {
  struct Case {
    bool buffer;
    bool countGiven;
    std::uint32_t count;
    HRESULT result;
    std::uint32_t countAfter;
    bool copied;
  };
  const Case cases[] = {
      {false, true, 0, S_OK, 10, false},  // size query
      {false, false, 0, static_cast<HRESULT>(ERROR_INVALID_PARAMETER), 0, false},
      {true, false, 0, static_cast<HRESULT>(ERROR_INVALID_PARAMETER), 0, false},
      {true, true, 9, static_cast<HRESULT>(ERROR_INVALID_PARAMETER), 9, false},  // one short
      {true, true, 10, S_OK, 10, true},
      {true, true, 64, S_OK, 10, true},
  };
  tsl::CMetaData m;
  ASSERT_EQ(m.SetData(kBlock, sizeof kBlock), S_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "buffer " << c.buffer << " count " << c.count);
    // Filling all 64 bytes with 0xEE makes writes visible: after a good copy byte 10 must still be
    // 0xEE even when the count said 64, and after a refused call byte 0 must be untouched.
    std::vector<std::uint8_t> buffer(64, 0xEE);
    std::uint32_t count = c.count;
    EXPECT_EQ(m.GetData(c.buffer ? buffer.data() : nullptr, c.countGiven ? &count : nullptr),
              c.result);
    if (c.countGiven) {
      EXPECT_EQ(count, c.countAfter);
    }
    if (c.copied) {
      EXPECT_EQ(std::memcmp(buffer.data(), kBlock, sizeof kBlock), 0);
      EXPECT_EQ(buffer[10], 0xEE);
    } else {
      EXPECT_EQ(buffer[0], 0xEE);
    }
  }
}

TEST(MetaData, AnswersItsInterface) {
  auto* m = new tsl::CMetaData;
  IUnknown* nd = m->GetNonDelegatingUnknown();
  nd->AddRef();
  tsl::IMetaObject* itf = nullptr;
  ASSERT_EQ(nd->QueryInterface(tsl::IID_IMetaObject, reinterpret_cast<void**>(&itf)), S_OK);
  EXPECT_EQ(itf->SetData(kBlock, 3), S_OK);
  EXPECT_STREQ(m->GetClassNameW(), L"CMetaData");
  itf->Release();
  // Zero here means that the interface's Release above dropped a reference on this same count, so
  // this one was the last.
  EXPECT_EQ(nd->Release(), 0u);
}

}  // namespace
