// The parser component through COM activation, and the pool that lends it to work items.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/com/activation.h"
#include "tessal/dicomparser/parser_pool.h"
#include "tessal/dicomparser/tests/test_util.h"

namespace {

using dicomparser::test::TempDir;

// One instance is passed to Parse as the context pointer and reaches both callbacks, so the
// assertions can read what they gathered once the call returns.
struct Collected {
  std::vector<std::wstring> texts;
  int errors = 0;
};

// Copies the text into its own wstring, so the collected values don't depend on the buffer behind
// the pointer after the callback returns.
std::int32_t OnElement(const wchar_t*, const wchar_t* text, void* context) {
  static_cast<Collected*>(context)->texts.emplace_back(text);
  return 0;
}
std::int32_t OnError(std::int32_t, const wchar_t*, void* context) {
  ++static_cast<Collected*>(context)->errors;
  return 0;
}

// The path goes unquoted into the shell command and is widened one char at a time, so the
// temporary folder's path has to be ASCII without spaces.
std::wstring MakeMono8(const TempDir& dir) {
  const std::string dump = dir.File("mono8.dump"), file = dir.File("mono8.dcm");
  dicomparser::test::WriteText(dump, dicomparser::test::Mono8Dump());
  EXPECT_EQ(dicomparser::test::Shell("dump2dcm --write-xfer-little " + dump + " " + file), 0);
  return std::wstring(file.begin(), file.end());
}

TEST(ParserComponentTest, ActivationNeedsInitialisationAndARegisteredClass) {
  IUnknown* unknown = nullptr;
  // A new thread has made no initialisation call of its own, so the expected error does not hang
  // on what the thread running the test did earlier. The join finishes the write through the
  // captured reference before the test goes on.
  std::thread([&] {
    EXPECT_EQ(CoCreateInstance(CLSID_ObjectParser, nullptr, CLSCTX_ALL, IID_IUnknown,
                               reinterpret_cast<void**>(&unknown)),
              CO_E_NOTINITIALIZED);
  }).join();
  // A null factory counts as not registered. Both classes are cleared first because another test
  // in the same process may have registered them already.
  plat::com::RegisterClass(CLSID_ObjectParser, nullptr);
  plat::com::RegisterClass(CLSID_ObjectParserServer, nullptr);
  IObjectParser* parser = nullptr;
  EXPECT_EQ(CreateObjectParser(false, &parser), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(parser, nullptr);

  // Undoes the two null registrations above; without it both activations in the loop would fail.
  RegisterObjectParserClasses();
  for (bool server : {false, true}) {
    ASSERT_EQ(CreateObjectParser(server, &parser), S_OK);
    IUnknown* other = nullptr;
    // Each build answers its own interface only.
    EXPECT_EQ(parser->QueryInterface(server ? IID_IObjectParser : IID_IObjectParserServer,
                                     reinterpret_cast<void**>(&other)),
              E_NOINTERFACE);
    // Starting at -1 shows that the 0 checked below was written by Configure.
    std::int32_t value = -1;
    EXPECT_EQ(parser->Configure(L"Modality=CT", &value), S_OK);
    EXPECT_EQ(value, 0);
    parser->Release();
  }
}

TEST(ParserComponentTest, ParsesAFileThroughTheInterface) {
  RegisterObjectParserClasses();
  TempDir dir;
  const std::wstring path = MakeMono8(dir);
  IObjectParser* parser = nullptr;
  ASSERT_EQ(CreateObjectParser(false, &parser), S_OK);
  Collected got;
  std::int32_t count = 0, error = 0;
  EXPECT_EQ(parser->Parse(path.c_str(), L"", &OnElement, 0, &count, &got, &OnError, &error), S_OK);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(error, 0);
  EXPECT_FALSE(got.texts.empty());

  Collected missing;
  EXPECT_NE(parser->Parse(L"/nonexistent/x.dcm", L"", &OnElement, 0, &count, &missing, &OnError,
                          &error),
            S_OK);
  // The first call left 1 in count, so 0 here proves that a failed parse writes the count too.
  EXPECT_EQ(count, 0);
  EXPECT_EQ(missing.errors, 1);
  parser->Release();
}

TEST(ParserPoolTest, LendsReusesAndLimitsParsers) {
  RegisterObjectParserClasses();
  CCachedAllocator<CReusableParser> pool(2);
  CReusableParser* a = nullptr;
  CReusableParser* b = nullptr;
  long result = -1;
  pool.Acquire(&a, nullptr, &result);
  EXPECT_EQ(result, 0);
  result = -1;
  pool.Acquire(&b, nullptr, &result);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  ASSERT_NE(a->Component(), nullptr);

  // Held by someone else as well: not kept, the giver's reference is dropped.
  b->NonDelegatingAddRef();
  // A copy goes in, so b stays usable. A refusal leaves the pointer set and the reference with the
  // caller; dropping it undoes the extra AddRef, which is why the pool takes b further down.
  CReusableParser* giver = b;
  EXPECT_FALSE(pool.Release(&giver));
  ASSERT_NE(giver, nullptr);
  giver->NonDelegatingRelease();  // the giver drops its own reference
  EXPECT_EQ(pool.GetCount(), 0);

  EXPECT_TRUE(pool.Release(&a));
  EXPECT_EQ(a, nullptr);
  EXPECT_TRUE(pool.Release(&b));
  EXPECT_EQ(pool.GetCount(), 2);

  // Full: a parser given back now is destroyed.
  const std::int32_t before = CZorBaseObject::ObjectsActive();
  // Taken from a second allocator, because this pool holds two idle parsers and would lend one of
  // those instead of making a third. The object outlives the allocator that made it.
  CReusableParser* extra = nullptr;
  result = -1;
  {
    CCachedAllocator<CReusableParser> other;
    other.Acquire(&extra, nullptr, &result);
  }
  ASSERT_NE(extra, nullptr);
  // True means that the caller no longer owns the parser, whether it was kept or destroyed. The
  // active count was read before extra existed, so equality below shows it is gone.
  EXPECT_TRUE(pool.Release(&extra));
  EXPECT_EQ(extra, nullptr);
  EXPECT_EQ(CZorBaseObject::ObjectsActive(), before);

  // Reuse leaves the result untouched and gives back a pooled parser.
  result = 12345;
  CReusableParser* again = nullptr;
  pool.Acquire(&again, nullptr, &result);
  EXPECT_EQ(result, 12345);
  EXPECT_EQ(pool.GetCount(), 1);
  // Drops the borrowed parser for good instead of giving it back, so Clear has one left to remove.
  again->NonDelegatingRelease();
  pool.Clear();
  EXPECT_EQ(pool.GetCount(), 0);
  CReusableParser* none = nullptr;
  pool.Pop(&none);
  EXPECT_EQ(none, nullptr);
}

TEST(ParserPoolTest, AParserWithoutComponentIsNeverKept) {
  plat::com::RegisterClass(CLSID_ObjectParser, nullptr);
  CCachedAllocator<CReusableParser> pool;
  CReusableParser* broken = nullptr;
  long result = 0;
  pool.Acquire(&broken, nullptr, &result);
  // A failed activation still yields an object; the error arrives only through result, and the
  // caller has to release what it got.
  ASSERT_NE(broken, nullptr);
  EXPECT_EQ(result, REGDB_E_CLASSNOTREG);
  EXPECT_EQ(broken->Component(), nullptr);
  EXPECT_FALSE(pool.Release(&broken));
  ASSERT_NE(broken, nullptr);
  broken->NonDelegatingRelease();
  EXPECT_EQ(pool.GetCount(), 0);
  // The null registration would outlast this test and break later ones that activate the class.
  RegisterObjectParserClasses();
  EXPECT_EQ(GetParserPool().GetLimit(), 500);
}

}  // namespace
