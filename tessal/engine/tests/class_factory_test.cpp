/*
 * Checks the table of creatable classes, creation through TessalCreateInstance, and
 * CZorClassFactory running over a small table made here. The global table is compared with a
 * written-out copy, then used with nothing registered, and then with a test double registered for
 * one class. Registration is shared by the whole process, so the fixture withdraws it after each
 * test. The object count is process-wide as well, so tests note it first and compare differences,
 * which shows whether a failed creation left an object behind.
 */
#include "tessal/engine/class_factory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tessal/engine/tests/test_object.h"

namespace {

// The identifiers are kept as text, so they are compared through ToString and do not depend on the
// binary constants being tested.
struct ExpectedRow {
  const wchar_t* name;
  const wchar_t* clsid;
};

// The creatable classes in their fixed order.
const ExpectedRow kExpected[] = {
    {L"HeapMediaSample", L"{93EEA80A-3414-4704-848D-874DDECAADCA}"},
    {L"MediaSampleAllocator", L"{97C2220B-D3A8-4AC1-A58B-AE5D13E6A31B}"},
    {L"ViewerAdapter", L"{2B08CFA8-1D58-4168-80DC-C109666F3AB4}"},
    {L"PipelineRules", L"{BDD39DDD-68CD-4438-924D-520887330524}"},
    {L"Tessalhost", L"{E7E8A9FB-78B1-4012-8D9E-18275A7849C9}"},
    {L"TessalGraph", L"{4C74D4E9-9DF4-4B85-B97F-CA8974923D9E}"},
    {L"J2KSourceFilter", L"{51CE8D7D-B5A9-4A1A-8AE9-62E05DD78EEB}"},
    {L"J2KDecompressFilter", L"{1E01CE82-EA3A-4FB1-8A4C-B9B780DE0A37}"},
    {L"RQSRenderer", L"{A7AE60D5-03C2-40DF-9C41-6B4C2B83B461}"},
    {L"RLEDecompressTransformFilter", L"{9A3EBB20-C22A-4014-BAAF-58EF87EDEEDC}"},
    {L"JPEGBaselineDecompressFilter", L"{A1354FD1-3E67-4DEF-A8E0-81579A58F224}"},
    {L"JPEGBaselineExDecompressFilter", L"{7587B22C-EF7D-40B3-9723-7662D9738848}"},
    {L"JPEGLosslessDecompressFilter", L"{A9763046-F029-4738-8EC9-27B5D42E21CC}"},
    {L"FileLinkSourceFilter", L"{03BB24F8-9AA8-47EB-9A09-6204CCA16264}"},
    {L"NetworkRenderer", L"{14885230-D522-4E73-B536-A27D465D0732}"},
    {L"NetworkSourceFilter", L"{C6A5A807-E54F-47E2-AD33-23F5C25031E5}"},
    {L"CvxIncrementalFLSourceFilter", L"{81A6C502-4C30-4681-9771-17E5F55DE3DD}"},
    {L"CvxDecompressFilter", L"{4CEF6DEB-FDC7-4B46-B80A-D9C14705820C}"},
    {L"DumbJ2kDecompressFilter", L"{2D5A84A4-0C36-4775-8F7C-F66CA3CE7198}"},
    {L"MMHeap", L"{9EFAC949-799E-41A8-BD59-8DD8DE478AD3}"},
    {L"MemoryMappedFile", L"{27C43658-FD4A-4296-9EA4-E5DA70D2AFD7}"},
    {L"HeapManager", L"{E9FBE821-4840-401B-87E0-F01F7C86EAC4}"},
    {L"IncrementalFileLinkSourceFilter", L"{4A5FFB3C-7972-4C00-AACD-16B086A697B5}"},
    {L"ChunkifierTransformFilter", L"{D207EED7-4C33-4C9C-AC22-27305F583C4E}"},
    {L"SocketNetworkChannel", L"{2BDBEA48-C203-4B69-9BD3-5174522C0BBD}"},
    {L"XalCompressTransformFilter", L"{DAFF6C12-335F-493B-8206-D93D0305F7CE}"},
    {L"PerformanceLogger", L"{B4355B14-0B0C-4F55-81AF-C491A62F727D}"},
    {L"PerfLoggerManager", L"{D4D9FFEC-DF5E-4619-AC1A-E94DD2332796}"},
    {L"HttpClientChannel", L"{A969B91D-B30F-4EEE-8A5E-8C2834BC8983}"},
    {L"HttpServerChannel", L"{DC3EDF07-1969-458B-AB0C-4E5D319A2A4D}"},
    {L"RkResolver", L"{75E1E331-9628-4170-8B9D-50C33ABD75E8}"},
    {L"QPACSResolver", L"{8DAD5CFF-AF07-42F9-813A-6CD3F880E3A8}"},
    {L"CFileLinkManager", L"{5FB80288-202F-41AD-91E6-21BE8657B740}"},
    {L"CodecCreator", L"{1A77EBB2-718A-499C-8B4C-FBC332F27601}"},
};

// Uses EXPECT because the ASSERT macros contain a bare return and do not compile in a function
// that returns a value. A text that does not parse is reported and the test goes on.
GUID G(const wchar_t* text) {
  GUID g;
  EXPECT_TRUE(GUID::Parse(text, g)) << text;
  return g;
}

TEST(ClassTable, RowsNamesAndIdentifiersInOrder) {
  // Adding a row to only one of the two tables stops the build, which also keeps the index below
  // inside both.
  static_assert(sizeof(kExpected) / sizeof(kExpected[0]) == kZorClassCount);
  for (std::size_t i = 0; i < kZorClassCount; ++i) {
    const SZorClassTemplate& row = g_ZorClassTemplates[i];
    ASSERT_NE(row.name, nullptr) << i;
    EXPECT_STREQ(row.name, kExpected[i].name) << i;
    ASSERT_NE(row.clsid, nullptr) << i;
    EXPECT_EQ(row.clsid->ToString(), kExpected[i].clsid) << i;
    EXPECT_NE(row.create, nullptr) << i;
  }
  // One more row follows the counted ones. Its null create pointer is what ends a walk over the
  // table, so it must stay last and must not be included in kZorClassCount.
  EXPECT_EQ(g_ZorClassTemplates[kZorClassCount].create, nullptr);
}

// The first four identifiers also have a row in the table. The client, overlay and source filter
// constants do not, so this is the only place where their values are checked.
TEST(ClassTable, NamedConstants) {
  EXPECT_EQ(CLSID_PerfLoggerManager, G(L"{D4D9FFEC-DF5E-4619-AC1A-E94DD2332796}"));
  EXPECT_EQ(CLSID_Tessalhost, G(L"{E7E8A9FB-78B1-4012-8D9E-18275A7849C9}"));
  EXPECT_EQ(CLSID_TessalGraph, G(L"{4C74D4E9-9DF4-4B85-B97F-CA8974923D9E}"));
  EXPECT_EQ(CLSID_CodecCreator, G(L"{1A77EBB2-718A-499C-8B4C-FBC332F27601}"));
  EXPECT_EQ(CLSID_CurlHttpClient, G(L"{556432CD-6EA4-4E5C-8F2F-AEECA278E891}"));
  EXPECT_EQ(CLSID_DicomOverlayFilter, G(L"{692865F7-496A-435B-984A-2F458CF54513}"));
  EXPECT_EQ(CLSID_ClarvexSourceFilter, G(L"{F00B1CE0-0550-4F30-B269-A392CE06EC3C}"));
  EXPECT_EQ(IID_IClassFactory, G(L"{00000001-0000-0000-C000-000000000046}"));
}

// Classes not built in this program are not available until a module supplies them.
TEST(TessalCreateInstance, ClassesWithoutCreationFunctionAreNotAvailable) {
  // Every row has a create pointer, yet creation must fail while nothing is registered. This
  // relies on RegisteredClass having removed its double, whatever order the tests run in.
  for (std::size_t i = 0; i < kZorClassCount; ++i) {
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(TessalCreateInstance(*g_ZorClassTemplates[i].clsid, nullptr, 1, IID_IUnknown, &out),
              CLASS_E_CLASSNOTAVAILABLE)
        << i;
    EXPECT_EQ(out, nullptr);
  }
}

// The two failures are kept apart: a class in the table without an implementation gives
// CLASS_E_CLASSNOTAVAILABLE, while an identifier outside the table gives E_OUTOFMEMORY. The named
// constants here are real identifiers that merely lack a row.
TEST(TessalCreateInstance, UnknownIdentifiersGiveOutOfMemory) {
  const GUID ids[] = {GUID(), IID_IUnknown, CLSID_CurlHttpClient, CLSID_DicomOverlayFilter,
                      G(L"{11111111-2222-3333-4444-555555555555}")};
  for (const GUID& id : ids) {
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(TessalCreateInstance(id, nullptr, 1, IID_IUnknown, &out), E_OUTOFMEMORY)
        << id.ToNarrowString();
    EXPECT_EQ(out, nullptr);
  }
}

// The result parameter is left unwritten, so the outcome depends on the returned object and on the
// interface query that follows.
IZorNonDelegatingUnknown* CreatePerfManagerDouble(IUnknown* outer, HRESULT*) {
  // Its interface identifier is the class identifier, as the manager's is.
  return new CTestThing(outer, CLSID_PerfLoggerManager);
}

class RegisteredClass : public ::testing::Test {
 protected:
  void SetUp() override {
    // ASSERT in SetUp keeps the test body from running when the registration is refused.
    ASSERT_TRUE(TessalRegisterClass(CLSID_PerfLoggerManager, &CreatePerfManagerDouble));
  }
  // Registering a null function withdraws the double, so later tests find the class unavailable
  // again.
  void TearDown() override { TessalRegisterClass(CLSID_PerfLoggerManager, nullptr); }
};

TEST_F(RegisteredClass, InterfaceOfTheClassIdentifierWithOneReference) {
  const std::int32_t before = CZorBaseObject::ObjectsActive();
  ITestThing* thing = nullptr;
  ASSERT_EQ(TessalCreateInstance(CLSID_PerfLoggerManager, nullptr, 1, CLSID_PerfLoggerManager,
                                 reinterpret_cast<void**>(&thing)),
            S_OK);
  ASSERT_NE(thing, nullptr);
  EXPECT_EQ(thing->Value(), 42);
  // A count of 1 shows that the references taken during creation were given back and only the
  // caller's is left. The Release below therefore reaches 0 and destroys the object.
  EXPECT_EQ(dynamic_cast<CTestThing*>(thing)->GetRefCount(), 1);
  EXPECT_EQ(CZorBaseObject::ObjectsActive(), before + 1);
  EXPECT_EQ(thing->Release(), 0u);
  EXPECT_EQ(CZorBaseObject::ObjectsActive(), before);
}

// The double answers to the class identifier instead of IID_ITestThing, so the object is built
// first and the query fails afterwards. The unchanged count shows that it was destroyed again.
TEST_F(RegisteredClass, MissingInterfaceDestroysTheObject) {
  const std::int32_t before = CZorBaseObject::ObjectsActive();
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(TessalCreateInstance(CLSID_PerfLoggerManager, nullptr, 1, IID_ITestThing, &out),
            E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(CZorBaseObject::ObjectsActive(), before);
}

TEST_F(RegisteredClass, NullOutCreatesNothing) {
  const std::int32_t before = CZorBaseObject::ObjectsActive();
  // Here a null out pointer is a success that does nothing, unlike
  // CZorClassFactory::CreateInstance, which answers E_POINTER.
  EXPECT_EQ(TessalCreateInstance(CLSID_PerfLoggerManager, nullptr, 1, IID_IUnknown, nullptr), S_OK);
  EXPECT_EQ(CZorBaseObject::ObjectsActive(), before);
}

TEST_F(RegisteredClass, OuterUnknownIsRefusedForEveryClass) {
  CTestThing outer;
  // Brings the stack object to a count of 1, so the check at the end can show that the refused
  // calls kept no reference. The reference is not given back, since a count of zero would destroy
  // an object that was not allocated with new.
  outer.NonDelegatingAddRef();
  // A registered class, a table class without an implementation and an unknown identifier all give
  // the same code. The outer object is therefore refused before the class is looked up; otherwise
  // the last one would give E_OUTOFMEMORY.
  const GUID ids[] = {CLSID_PerfLoggerManager, CLSID_TessalGraph, GUID()};
  for (const GUID& id : ids) {
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(TessalCreateInstance(id, outer.GetNonDelegatingUnknown(), 1, IID_IUnknown, &out),
              E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
  }
  EXPECT_EQ(outer.GetRefCount(), 1);
}

// Eight threads create and release 200 objects each, so 8 * 200 = 1600 successes are expected.
// Threads only count, and the checks wait until all are joined, when no object can still be in
// use.
TEST_F(RegisteredClass, ConcurrentCreation) {
  const std::int32_t before = CZorBaseObject::ObjectsActive();
  std::atomic<int> created{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        IUnknown* unk = nullptr;
        if (TessalCreateInstance(CLSID_PerfLoggerManager, nullptr, 1, IID_IUnknown,
                                 reinterpret_cast<void**>(&unk)) == S_OK) {
          ++created;
          unk->Release();
        }
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(created.load(), 1600);
  EXPECT_EQ(CZorBaseObject::ObjectsActive(), before);
}

// Registration fills in a class that already has a row and cannot add a new one, so an identifier
// outside the table returns false.
TEST(TessalRegisterClass, OnlyClassesOfTheTable) {
  EXPECT_FALSE(TessalRegisterClass(CLSID_CurlHttpClient, &CreatePerfManagerDouble));
  EXPECT_FALSE(TessalRegisterClass(GUID(), &CreatePerfManagerDouble));
}

// A factory over a table of the tests' own.
const GUID kGood = {0xA0000001, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
// The identifiers differ only in their first field, so a match has to look at it. Each stands for
// one outcome of the factory.
const GUID kFailing = {0xA0000002, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
const GUID kNullWithCode = {0xA0000003, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
const GUID kNullWithoutCode = {0xA0000004, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
const GUID kAfterEnd = {0xA0000005, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};

// Tells which of the two functions listed under kGood ran: 1 for the first row, 2 for the later
// one.
int g_lastMade = 0;
IZorNonDelegatingUnknown* MakeFirst(IUnknown* outer, HRESULT*) {
  g_lastMade = 1;
  return new CTestThing(outer);
}
IZorNonDelegatingUnknown* MakeSecond(IUnknown* outer, HRESULT*) {
  g_lastMade = 2;
  return new CTestThing(outer);
}
// Reports an error and still returns an object. The factory has to return the code and also
// destroy the object, or the active count would stay one too high.
IZorNonDelegatingUnknown* MakeFailing(IUnknown* outer, HRESULT* hr) {
  *hr = E_INVALIDARG;  // as a failing constructor leaves it
  return new CTestThing(outer);
}
// With no object, a code that was set is passed on to the caller. Its counterpart below sets none,
// and the factory then falls back to E_OUTOFMEMORY.
IZorNonDelegatingUnknown* MakeNullWithCode(IUnknown*, HRESULT* hr) {
  *hr = E_ACCESSDENIED;
  return nullptr;
}
IZorNonDelegatingUnknown* MakeNullWithoutCode(IUnknown*, HRESULT*) {
  return nullptr;
}

// A null create pointer ends the table even when the row has a name and an identifier. kAfterEnd
// is listed on that row and again behind it, so looking it up must fail although the last row
// could create an object.
const SZorClassTemplate kTable[] = {
    {L"Good", &kGood, &MakeFirst},
    {L"Failing", &kFailing, &MakeFailing},
    {L"Good again", &kGood, &MakeSecond},
    {L"Null with code", &kNullWithCode, &MakeNullWithCode},
    {L"Null without code", &kNullWithoutCode, &MakeNullWithoutCode},
    {L"End", &kAfterEnd, nullptr},
    {L"Never reached", &kAfterEnd, &MakeFirst},
};

TEST(CZorClassFactory, CreateInstanceResults) {
  CZorClassFactory factory(kTable);
  struct Case {
    const GUID* id;
    HRESULT expected;
  };
  const Case cases[] = {
      {&kGood, S_OK},
      {&kFailing, E_INVALIDARG},
      {&kNullWithCode, E_ACCESSDENIED},
      {&kNullWithoutCode, E_OUTOFMEMORY},
      {&kAfterEnd, E_OUTOFMEMORY},
  };
  for (const Case& c : cases) {
    const std::int32_t before = CZorBaseObject::ObjectsActive();
    void* out = reinterpret_cast<void*>(1);
    // The second argument, which COM defines as the interface identifier, is read here as the
    // identifier of the class to create.
    EXPECT_EQ(factory.CreateInstance(nullptr, *c.id, &out), c.expected) << c.id->ToNarrowString();
    if (c.expected == S_OK) {
      ASSERT_NE(out, nullptr);
      auto* unk = static_cast<IUnknown*>(out);
      EXPECT_EQ(unk->AddRef(), 2u);  // the caller held the only reference
      unk->Release();
      EXPECT_EQ(unk->Release(), 0u);
    } else {
      EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(CZorBaseObject::ObjectsActive(), before);  // half-built objects are destroyed
  }
}

TEST(CZorClassFactory, FirstMatchingRowWins) {
  CZorClassFactory factory(kTable);
  void* out = nullptr;
  ASSERT_EQ(factory.CreateInstance(nullptr, kGood, &out), S_OK);
  // Both rows for kGood could create an object, so a 2 here would mean that the walk went past the
  // first match.
  EXPECT_EQ(g_lastMade, 1);
  static_cast<IUnknown*>(out)->Release();
}

TEST(CZorClassFactory, ArgumentChecks) {
  CZorClassFactory factory(kTable);
  EXPECT_EQ(factory.CreateInstance(nullptr, kGood, nullptr), E_POINTER);

  CTestThing outer;
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(factory.CreateInstance(outer.GetNonDelegatingUnknown(), kGood, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  // With IID_IUnknown in the class position an outer is accepted, but no class has that id.
  out = reinterpret_cast<void*>(1);
  EXPECT_EQ(factory.CreateInstance(outer.GetNonDelegatingUnknown(), IID_IUnknown, &out),
            E_OUTOFMEMORY);
  EXPECT_EQ(out, nullptr);

  // A missing table and a table that starts with its end row both behave as if no class matched.
  CZorClassFactory none(nullptr);
  EXPECT_EQ(none.CreateInstance(nullptr, kGood, &out), E_OUTOFMEMORY);
  const SZorClassTemplate empty[] = {{nullptr, nullptr, nullptr}};
  CZorClassFactory emptyFactory(empty);
  EXPECT_EQ(emptyFactory.CreateInstance(nullptr, kGood, &out), E_OUTOFMEMORY);
}

TEST(CZorClassFactory, QueryInterfaceCountsAndLockServer) {
  CZorClassFactory factory(kTable);
  void* out = nullptr;
  EXPECT_EQ(factory.QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  EXPECT_EQ(factory.QueryInterface(IID_IClassFactory, &out), S_OK);
  EXPECT_EQ(out, static_cast<IClassFactory*>(&factory));
  EXPECT_EQ(factory.QueryInterface(IID_IUnknown, &out), S_OK);
  // The factory on the stack starts at zero. The null query adds nothing and the two successful
  // queries bring the count to 2, so AddRef returns 3. The failed query further down must not add
  // one.
  EXPECT_EQ(factory.AddRef(), 3u);
  EXPECT_EQ(factory.Release(), 2u);
  out = reinterpret_cast<void*>(1);
  EXPECT_EQ(factory.QueryInterface(IID_ITestThing, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);

  const std::int32_t locks = CZorClassFactory::LockCount();
  EXPECT_EQ(factory.LockServer(1), S_OK);
  // Any non-zero argument adds a single lock, so the calls with 1 and 5 add two, not six. The
  // count is static and one lock remains at the end, hence the comparison with the starting value.
  EXPECT_EQ(factory.LockServer(5), S_OK);
  EXPECT_EQ(CZorClassFactory::LockCount(), locks + 2);
  EXPECT_EQ(factory.LockServer(0), S_OK);
  EXPECT_EQ(CZorClassFactory::LockCount(), locks + 1);
}

}  // namespace
