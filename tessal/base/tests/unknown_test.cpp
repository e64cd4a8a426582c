/*
 * Checks the reference counting, interface lookup and aggregation that CZorUnknown gives to its
 * subclasses. CThing answers for IThing itself, COuter wraps a CThing and passes requests for
 * IThing on to it, and CSelfRef touches its own count while it is destroyed. Their destructors add
 * to g_destroyed, which the fixture sets back to 0 before each test. The fixture also compares the
 * number of live objects before and after, so an object that is never deleted fails the test that
 * made it.
 */
#include <gtest/gtest.h>

#include "tessal/base/zor_unknown.h"

namespace {

// {6A1C2F4E-0B7D-4C1A-9E55-3D2B8F0A1C11}
const IID IID_IThing = {
    0x6A1C2F4E, 0x0B7D, 0x4C1A, {0x9E, 0x55, 0x3D, 0x2B, 0x8F, 0x0A, 0x1C, 0x11}};

struct IThing : XUnknown {
  virtual int Value() = 0;

 protected:
  // Protected, so code outside the hierarchy cannot delete through an IThing pointer and has to
  // use Release.
  ~IThing() = default;
};

int g_destroyed = 0;

class CThing : public CZorUnknown, public IThing {
 public:
  explicit CThing(IUnknown* outer, const wchar_t* name = L"CThing") : CZorUnknown(name, outer) {}
  ~CThing() override { ++g_destroyed; }
  // IThing has a GetOwner as well; this override sends calls made through an IThing pointer to the
  // CZorUnknown version.
  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
    if (out && iid == IID_IThing) return ZorGetInterface(static_cast<IThing*>(this), out);
    return CZorUnknown::NonDelegatingQueryInterface(iid, out);
  }
  int Value() override { return 7; }
};

// Aggregates a CThing and hands out its IThing as its own.
class COuter : public CZorUnknown {
 public:
  COuter() : CZorUnknown("COuter", nullptr) {
    // The inner object gets this object's owner as its outer unknown, so references taken through
    // its IThing count here. inner_ is the non-delegating unknown, which counts on the inner
    // object itself; the AddRef takes that count from 0 to 1.
    inner_ = (new CThing(GetOwner(), L"Inner"))->GetNonDelegatingUnknown();
    inner_->AddRef();
  }
  ~COuter() override {
    inner_->Release();
    ++g_destroyed;
  }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
    if (out && iid == IID_IThing) return inner_->QueryInterface(iid, out);
    return CZorUnknown::NonDelegatingQueryInterface(iid, out);
  }
  IUnknown* inner_ = nullptr;
};

// Takes and drops a reference to itself while it is destroyed.
class CSelfRef : public CZorUnknown {
 public:
  CSelfRef() : CZorUnknown(L"CSelfRef", nullptr) {}
  ~CSelfRef() override {
    // The pair moves the count from 0 to 1 and back to 0, the value at which a release otherwise
    // deletes the object.
    NonDelegatingAddRef();
    NonDelegatingRelease();
    ++g_destroyed;
  }
};

class UnknownTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_destroyed = 0;
    baseline_ = CZorBaseObject::ObjectsActive();
  }
  void TearDown() override { EXPECT_EQ(CZorBaseObject::ObjectsActive(), baseline_); }
  std::int32_t baseline_ = 0;
};

TEST_F(UnknownTest, ReferenceCountAndLiveObjects) {
  auto* t = new CThing(nullptr);
  EXPECT_EQ(CZorBaseObject::ObjectsActive(), baseline_ + 1);
  EXPECT_EQ(CZorBaseObject::m_cObjects.load(), baseline_ + 1);
  EXPECT_EQ(t->GetRefCount(), 0);
  EXPECT_EQ(t->NonDelegatingAddRef(), 1u);
  EXPECT_EQ(t->NonDelegatingAddRef(), 2u);
  EXPECT_EQ(t->NonDelegatingRelease(), 1u);
  EXPECT_EQ(g_destroyed, 0);
  EXPECT_EQ(t->NonDelegatingRelease(), 0u);
  EXPECT_EQ(g_destroyed, 1);
}

TEST_F(UnknownTest, NamesWideAndNarrow) {
  // Objects on the stack take no reference here: the end of the scope destroys them, not Release.
  CThing wide(nullptr, L"Wide");
  EXPECT_STREQ(wide.GetClassNameW(), L"Wide");
  COuter narrow;  // its name is given as narrow text
  EXPECT_STREQ(narrow.GetClassNameW(), L"COuter");
}

TEST_F(UnknownTest, QueryInterface) {
  auto* t = new CThing(nullptr);
  IUnknown* nd = t->GetNonDelegatingUnknown();
  // A new object starts at 0, so without this first reference the first Release below would delete
  // it.
  nd->AddRef();

  EXPECT_EQ(t->NonDelegatingQueryInterface(IID_IUnknown, nullptr), E_POINTER);
  EXPECT_EQ(t->GetRefCount(), 1);

  void* out = nullptr;
  EXPECT_EQ(t->NonDelegatingQueryInterface(IID_IUnknown, &out), S_OK);
  EXPECT_EQ(out, static_cast<void*>(nd));
  EXPECT_EQ(t->GetRefCount(), 2);
  static_cast<IUnknown*>(out)->Release();

  // Starts from a non-null pointer, so that the check below shows a failed query clearing it.
  out = &out;
  const IID other = {0x12345678, 0, 0, {}};
  EXPECT_EQ(t->NonDelegatingQueryInterface(other, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);

  // Through an engine interface the calls reach the owner.
  IThing* thing = nullptr;
  ASSERT_EQ(nd->QueryInterface(IID_IThing, reinterpret_cast<void**>(&thing)), S_OK);
  EXPECT_EQ(t->GetRefCount(), 2);
  EXPECT_EQ(thing->GetOwner(), nd);
  void* viaThing = nullptr;
  EXPECT_EQ(thing->QueryInterface(IID_IUnknown, &viaThing), S_OK);
  EXPECT_EQ(viaThing, static_cast<void*>(nd));
  static_cast<IUnknown*>(viaThing)->Release();
  EXPECT_EQ(thing->Value(), 7);
  EXPECT_EQ(thing->Release(), 1u);
  EXPECT_EQ(nd->Release(), 0u);
  EXPECT_EQ(g_destroyed, 1);
}

TEST_F(UnknownTest, OwnerIsTheOuterObjectOrItself) {
  CThing alone(nullptr);
  EXPECT_EQ(alone.GetOwner(), alone.GetNonDelegatingUnknown());
  CThing outer(nullptr);
  // Declared after outer and so destroyed before it, while the owner it points to still exists.
  CThing inner(outer.GetNonDelegatingUnknown());
  EXPECT_EQ(inner.GetOwner(), outer.GetNonDelegatingUnknown());
}

TEST_F(UnknownTest, AggregatedObjectCountsOnItsOuterObject) {
  auto* outer = new COuter;
  EXPECT_EQ(CZorBaseObject::ObjectsActive(), baseline_ + 2);
  IUnknown* nd = outer->GetNonDelegatingUnknown();
  nd->AddRef();

  IThing* thing = nullptr;
  ASSERT_EQ(nd->QueryInterface(IID_IThing, reinterpret_cast<void**>(&thing)), S_OK);
  EXPECT_EQ(thing->Value(), 7);
  EXPECT_EQ(thing->GetOwner(), nd);
  EXPECT_EQ(outer->GetRefCount(), 2);  // counted on the outer object
  thing->AddRef();
  EXPECT_EQ(outer->GetRefCount(), 3);
  thing->Release();
  thing->Release();
  EXPECT_EQ(outer->GetRefCount(), 1);
  EXPECT_EQ(g_destroyed, 0);

  // The outer count goes from 1 to 0; ~COuter then drops the only reference on the inner object,
  // which makes two destructions.
  EXPECT_EQ(nd->Release(), 0u);
  EXPECT_EQ(g_destroyed, 2);  // outer and inner
}

TEST_F(UnknownTest, ReleaseDuringDestructionDoesNotDeleteTwice) {
  auto* o = new CSelfRef;
  o->NonDelegatingAddRef();
  EXPECT_EQ(o->NonDelegatingRelease(), 0u);
  EXPECT_EQ(g_destroyed, 1);
}

}  // namespace
