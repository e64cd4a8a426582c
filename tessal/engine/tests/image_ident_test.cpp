/*
 * Checks two small engine parts: the image identity mixin, a pair of numbers reachable through its
 * own interfaces, and CRenderFileInfo, a record that holds names, numbers, a media type and
 * references to two objects. The identity tests use a small object that joins the mixin to the
 * engine's reference-counted base. The record tests set fields, read them back and compare
 * reference counts, since a wrong count would leak an object or free it too early.
 */
#include "tessal/engine/image_ident.h"

#include <gtest/gtest.h>

#include "tessal/engine/tests/test_object.h"

namespace {

using tsl::CImageIdentEx;
using tsl::IImageIdent;
using tsl::IImageIdentEx;

// An engine object carrying an identity, as work items do.
class CIdentThing : public CZorUnknown, public CImageIdentEx {
 public:
  CIdentThing() : CZorUnknown(L"CIdentThing", nullptr) {}
  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  // The identity interfaces are tried first. Only E_NOINTERFACE passes the request on to the base;
  // success or another error, such as E_POINTER, is returned as it is.
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
    HRESULT hr = QueryIdentInterface(iid, out);
    if (hr != E_NOINTERFACE) return hr;
    return CZorUnknown::NonDelegatingQueryInterface(iid, out);
  }
  HRESULT Reset() override { return S_OK; }
  HRESULT ReleaseReset() override { return S_OK; }
  bool IsActive() override { return true; }
  ITimedLockable* GetResetLock() override { return &m_lock; }

  // Identities are stored doubled, to show SetIdentEx and GetIdentEx go through these.
  HRESULT SetIdent(std::int32_t ident) override { return CImageIdentEx::SetIdent(ident * 2); }

 private:
  CZorMutex m_lock;
};

TEST(ImageIdent, FreshIdentityIsMinusOne) {
  CIdentThing t;
  // Starts at 0, so the -1 values below must have been written by the call.
  std::int32_t id = 0, ext = 0;
  EXPECT_EQ(t.GetIdentEx(&id, &ext), S_OK);
  EXPECT_EQ(id, -1);
  EXPECT_EQ(ext, -1);
}

TEST(ImageIdent, OptionalOutPointers) {
  CIdentThing t;
  // The 4 is stored as 8 by the override, while the second number, 9, is kept unchanged.
  t.SetIdentEx(4, 9);
  std::int32_t id = 0, ext = 0;
  EXPECT_EQ(t.GetIdentEx(nullptr, &ext), S_OK);
  EXPECT_EQ(ext, 9);
  EXPECT_EQ(t.GetIdentEx(&id, nullptr), S_OK);
  EXPECT_EQ(id, 8);  // through the overridden SetIdent
  // Either pointer may be null, but not both, as there would be nothing to deliver.
  EXPECT_EQ(t.GetIdentEx(nullptr, nullptr), E_POINTER);
  EXPECT_EQ(t.GetIdent(nullptr), E_POINTER);
}

TEST(ImageIdent, InterfacesThroughTheObject) {
  CIdentThing t;
  // The object lives on the stack, so the test holds a reference of its own and the count cannot
  // fall to zero while interfaces come and go.
  t.NonDelegatingAddRef();
  IUnknown* unk = t.GetNonDelegatingUnknown();

  IImageIdentEx* ex = nullptr;
  ASSERT_EQ(unk->QueryInterface(tsl::IID_IImageIdentEx, reinterpret_cast<void**>(&ex)), S_OK);
  EXPECT_EQ(t.GetRefCount(), 2);
  ex->SetIdentEx(3, 5);

  IImageIdent* plain = nullptr;
  // Asked through the identity interface, the query still goes to the whole object; the next one
  // even reaches an interface the mixin does not supply.
  ASSERT_EQ(ex->QueryInterface(tsl::IID_IImageIdent, reinterpret_cast<void**>(&plain)), S_OK);
  std::int32_t id = 0;
  plain->GetIdent(&id);
  EXPECT_EQ(id, 6);

  tsl::IResettable* resettable = nullptr;
  ASSERT_EQ(plain->QueryInterface(tsl::IID_IResettable, reinterpret_cast<void**>(&resettable)),
            S_OK);
  EXPECT_TRUE(resettable->IsActive());
  // The test's own reference plus `ex`, `plain` and `resettable`.
  EXPECT_EQ(t.GetRefCount(), 4);

  void* out = reinterpret_cast<void*>(1);
  // Called directly, the mixin answers for its own interfaces only; the fallback to the base lies
  // in NonDelegatingQueryInterface.
  EXPECT_EQ(t.QueryIdentInterface(IID_ITestThing, &out), E_NOINTERFACE);
  EXPECT_EQ(t.QueryIdentInterface(tsl::IID_IImageIdent, nullptr), E_POINTER);

  resettable->Release();
  plain->Release();
  ex->Release();
  EXPECT_EQ(t.GetRefCount(), 1);
}

TEST(ImageIdent, InterfaceIdentifiers) {
  // Callers find an interface by its id alone, so a changed value would cut off code built with
  // the old one.
  EXPECT_EQ(tsl::IID_IImageIdent.ToString(), L"{DB5B2E9A-2004-47D0-9B98-A4F8CA512224}");
  EXPECT_EQ(tsl::IID_IImageIdentEx.ToString(), L"{0F5B750E-74CB-41A9-80CB-FD74F5ECDBC9}");
  EXPECT_EQ(tsl::IID_IRenderFileInfo.ToString(), L"{A5F08487-67DC-4C71-91D2-02C55AA4FAE5}");
}

class RenderFileInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The record is allocated with new because its last release destroys it, while `source` and
    // `other` are members that outlive it.
    info = new tsl::CRenderFileInfo;
    info->NonDelegatingAddRef();
    source.NonDelegatingAddRef();
    other.NonDelegatingAddRef();
  }
  void TearDown() override {
    // A test that releases the record itself sets `info` to null, which prevents a second release
    // here.
    if (info) info->NonDelegatingRelease();
  }
  ITestThing* S() { return &source; }

  CTestThing source;
  CTestThing other;
  tsl::CRenderFileInfo* info = nullptr;
};

TEST_F(RenderFileInfoTest, NullSourceStillReplacesTheNames) {
  info->SetFileInfo(S(), 1, L"a", L"b", 2, 3, 4, nullptr, 5, nullptr);
  // Despite the error, the names are taken over, and the null second name becomes empty. The
  // numbers passed as 9 are not stored.
  EXPECT_EQ(info->SetFileInfo(nullptr, 9, L"first", nullptr, 9, 9, 9, nullptr, 9, nullptr),
            E_POINTER);
  std::wstring first, second;
  std::int32_t ident = 0;
  std::uint32_t c = 0;
  // Null out pointers are skipped, so a caller can ask for just the fields it wants.
  EXPECT_EQ(info->GetFileInfo(nullptr, &ident, &first, &second, nullptr, nullptr, nullptr, nullptr,
                              &c, nullptr),
            S_OK);
  EXPECT_EQ(first, L"first");
  EXPECT_EQ(second, L"");
  EXPECT_EQ(ident, 1);  // the rest is left as it was
  EXPECT_EQ(c, 5u);
}

TEST_F(RenderFileInfoTest, FieldsRoundTrip) {
  tsl::SMediaType mt;
  mt.width = 640;
  mt.resumeExtra = 77;
  // An identity of -1 is stored like any other number, although it is also the value of a fresh
  // identity.
  ASSERT_EQ(info->SetFileInfo(S(), -1, L"one", L"two", 12, 0xA, 0xB, &mt, 6, &other), S_OK);
  XUnknown *src = nullptr, *sec = nullptr;
  std::int32_t ident = 0, ext = 0;
  std::uint32_t a = 0, b = 0, c = 0;
  std::wstring n1, n2;
  tsl::SMediaType got;
  EXPECT_EQ(info->GetFileInfo(&src, &ident, &n1, &n2, &ext, &a, &b, &got, &c, &sec), S_OK);
  EXPECT_EQ(src, static_cast<XUnknown*>(S()));
  EXPECT_EQ(sec, static_cast<XUnknown*>(static_cast<ITestThing*>(&other)));
  EXPECT_EQ(ident, -1);
  EXPECT_EQ(ext, 12);
  EXPECT_EQ(a, 0xAu);
  EXPECT_EQ(b, 0xBu);
  EXPECT_EQ(c, 6u);
  EXPECT_EQ(info->GetValueC(), 6u);
  EXPECT_EQ(n1, L"one");
  EXPECT_EQ(n2, L"two");
  EXPECT_EQ(got, mt);
  EXPECT_EQ(source.GetRefCount(), 3);  // ours, the record's, the one handed out
  EXPECT_EQ(other.GetRefCount(), 3);
  // GetFileInfo hands out counted references, so the caller has to release both.
  src->Release();
  sec->Release();
}

TEST_F(RenderFileInfoTest, ReferencesFollowTheHeldObjects) {
  info->SetFileInfo(S(), 1, nullptr, nullptr, 0, 0, 0, nullptr, 0, &other);
  // Setting the same objects again must add no reference, or the counts below would be 3.
  info->SetFileInfo(S(), 1, nullptr, nullptr, 0, 0, 0, nullptr, 0, &other);
  EXPECT_EQ(source.GetRefCount(), 2);  // one reference however often it is set
  EXPECT_EQ(other.GetRefCount(), 2);

  info->SetFileInfo(&other, 1, nullptr, nullptr, 0, 0, 0, nullptr, 0, nullptr);
  EXPECT_EQ(source.GetRefCount(), 1);
  // `other` gains a reference as the source and loses the one as second object, so its count stays
  // at 2.
  EXPECT_EQ(other.GetRefCount(), 2);  // now the source, no longer the second object

  // Releasing the record must also drop the reference it still holds on its source.
  info->NonDelegatingRelease();
  info = nullptr;
  EXPECT_EQ(other.GetRefCount(), 1);
}

TEST_F(RenderFileInfoTest, ReferenceGoesToTheOwner) {
  CTestThing inner(source.GetNonDelegatingUnknown());  // aggregated in `source`
  info->SetFileInfo(static_cast<ITestThing*>(&inner), 1, nullptr, nullptr, 0, 0, 0, nullptr, 0,
                    nullptr);
  // An aggregated object passes reference counting to its owner, so the count of `inner` stays 0
  // and that of `source` rises from 1 to 2.
  EXPECT_EQ(inner.GetRefCount(), 0);
  EXPECT_EQ(source.GetRefCount(), 2);
  info->SetFileInfo(S(), 1, nullptr, nullptr, 0, 0, 0, nullptr, 0, nullptr);
  // The reference taken through `inner` is dropped and one for `source` itself is added, leaving
  // the same total.
  EXPECT_EQ(source.GetRefCount(), 2);
  info->NonDelegatingRelease();
  info = nullptr;
  EXPECT_EQ(source.GetRefCount(), 1);
}

TEST_F(RenderFileInfoTest, NullMediaTypeIsAllZero) {
  tsl::SMediaType mt;
  mt.kind = 5;
  info->SetFileInfo(S(), 1, nullptr, nullptr, 0, 0, 0, &mt, 0, nullptr);
  // A null media type clears the stored one rather than keeping the kind of 5 from the call
  // before.
  info->SetFileInfo(S(), 1, nullptr, nullptr, 0, 0, 0, nullptr, 0, nullptr);
  tsl::SMediaType got;
  // Preset to a nonzero kind, so the zero result must come from the record.
  got.kind = 1;
  info->GetFileInfo(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &got, nullptr,
                    nullptr);
  EXPECT_TRUE(got.IsZero());
}

TEST_F(RenderFileInfoTest, FreshRecordAndItsInterface) {
  EXPECT_STREQ(info->GetClassNameW(), L"CRenderFileInfo");
  // The non-null marker shows that an unset source is reported by writing null.
  XUnknown* src = reinterpret_cast<XUnknown*>(1);
  std::int32_t ext = 0;
  tsl::SMediaType mt;
  mt.kind = 3;
  info->GetFileInfo(&src, nullptr, nullptr, nullptr, &ext, nullptr, nullptr, &mt, nullptr, nullptr);
  EXPECT_EQ(src, nullptr);
  EXPECT_EQ(ext, -1);
  EXPECT_TRUE(mt.IsZero());
  EXPECT_EQ(info->GetValueC(), 0u);

  tsl::IRenderFileInfo* itf = nullptr;
  ASSERT_EQ(info->GetNonDelegatingUnknown()->QueryInterface(tsl::IID_IRenderFileInfo,
                                                            reinterpret_cast<void**>(&itf)),
            S_OK);
  // The test's own reference and the one from the query.
  EXPECT_EQ(info->GetRefCount(), 2);
  itf->Release();
}

}  // namespace
