// The archive resolvers against a scripted retriever registered with platform/com in place of
// the outside component, a share manager double and a recording graph callback.
#include "tessal/graph/resolvers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/com/activation.h"
#include "tessal/channels/tests/wire_test_util.h"
#include "tessal/engine/class_factory.h"

using namespace tsl;
using wiretest::TraceCapture;

namespace {

// Used in both directions: as a path the retriever reports, and as a path the callback received,
// where the kind is left empty.
struct SPath {
  std::wstring study, sop, path, kind;
  std::int32_t frames;
};

// What the retriever does; one script per test.
struct Script {
  // Two results are kept apart, the one returned by the call and the one written through its
  // result pointer, because a call can succeed while the archive reports a failure.
  HRESULT connectHr = S_OK;
  std::int32_t connectResult = 0;
  std::vector<SPath> paths;
  std::int32_t queryResult = 0;
  bool reportError = false;
  // Seen by the retriever.
  std::wstring node, user, password;
  int setUps = 0;
  std::vector<HRESULT> pathResults;
};
// The retriever is created through the class registration, which passes no script, so a global is
// the way for a test to steer it and to see what it was given.
Script g_script;

class ScriptedRetriever final : public IRkInfoRetriever {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IRkInfoRetriever) {
      *out = static_cast<IRkInfoRetriever*>(this);
      // The reference is taken for the caller, as COM requires of a pointer handed out here.
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override {
    // The count is taken from the decrement itself, since the object may be gone after the delete
    // and must not be read again.
    const ULONG n = --m_refs;
    if (n == 0) delete this;
    return n;
  }
  HRESULT GetTypeInfoCount(unsigned*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(unsigned, unsigned, void**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, wchar_t**, unsigned, unsigned, std::int32_t*) override {
    return E_NOTIMPL;
  }
  HRESULT Invoke(std::int32_t, REFIID, unsigned, std::uint16_t, void*, void*, void*,
                 unsigned*) override {
    return E_NOTIMPL;
  }
  HRESULT Connect(wchar_t* node, const wchar_t*, const wchar_t* user, const wchar_t* password,
                  void* context, RkErrorCallback error, std::int32_t* result) override {
    // Keeps what the resolver passed on, so the tests can compare it with the arguments of its own
    // Connect.
    g_script.node = node;
    g_script.user = user;
    g_script.password = password;
    // The error is reported from inside the call, before it returns, with the context pointer the
    // resolver supplied.
    if (g_script.reportError) error(77, L"archive busy", context);
    *result = g_script.connectResult;
    return g_script.connectHr;
  }
  HRESULT SetUp(std::int32_t* result) override {
    ++g_script.setUps;
    *result = 0;
    return S_OK;
  }
  HRESULT getFilePathAsyncEx(const wchar_t*, RkPathCallback path, void* context,
                             RkErrorCallback, std::int32_t* result) override {
    // Every path is reported before the call returns, and the answer of the resolver to each is
    // kept in the same order. The query result is written after that, so a failing query can still
    // have delivered paths.
    for (const auto& p : g_script.paths)
      g_script.pathResults.push_back(path(p.study.c_str(), p.sop.c_str(), p.path.c_str(), L"x",
                                          p.kind.c_str(), p.frames, context));
    *result = g_script.queryResult;
    return S_OK;
  }

 private:
  std::atomic<ULONG> m_refs{0};
};

HRESULT CreateRetriever(IUnknown*, REFIID iid, void** out) {
  auto* r = new ScriptedRetriever;
  // Holds a reference during the query. On success the caller is left with one reference, and on a
  // refused interface the release below destroys the object.
  r->AddRef();
  const HRESULT hr = r->QueryInterface(iid, out);
  r->Release();
  return hr;
}

class Shares : public CZorUnknown, public INetworkShareManager {
 public:
  Shares() : CZorUnknown(L"Shares", nullptr) { NonDelegatingAddRef(); }
  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  // Stands in for the three outcomes the resolver has to deal with: a path it cannot translate, a
  // buffer that is too small and a translation that fits. The text in the path picks the outcome.
  HRESULT TranslatePath(const wchar_t* path, wchar_t* local, std::uint32_t* size) override {
    asked.push_back(path);
    const std::wstring p = path;
    if (p.find(L"unknown") != std::wstring::npos) return E_FAIL;
    const std::wstring out =
        (p.find(L"deep") != std::wstring::npos ? L"/a/long/mount/root/of/the/share" : L"/mnt") + p;
    // The size counts characters with the terminating zero. When the buffer is too small the
    // needed size is written back, so that the caller can ask again with a larger one.
    if (out.size() + 1 > *size) {
      *size = static_cast<std::uint32_t>(out.size() + 1);
      return S_FALSE;
    }
    out.copy(local, out.size());
    // std::wstring::copy writes no terminator, so it is added here; the check above left room for
    // it.
    local[out.size()] = 0;
    return S_OK;
  }
  HRESULT Remount(const wchar_t*) override { return S_OK; }
  std::vector<std::wstring> asked;
};

class Callback : public CZorUnknown, public IResolverCallback {
 public:
  Callback() : CZorUnknown(L"Callback", nullptr) { NonDelegatingAddRef(); }
  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT OnResolvedPath(const wchar_t* study, const wchar_t* sop, const wchar_t* path,
                         const wchar_t*, std::int32_t frames) override {
    // Refuses an empty field and does not record it. An untranslatable file arrives here with an
    // empty path.
    if (!*study || !*sop || !*path) return ERROR_INVALID_PARAMETER;
    got.push_back({study, sop, path, L"", frames});
    return S_OK;
  }
  std::vector<SPath> got;
};

template <class R>
struct Rig {
  Rig() {
    // The script is global, so it is cleared for each rig. A test therefore fills it in after
    // making its rig.
    g_script = Script();
    plat::com::RegisterClass(CLSID_RkInfoRetriever, &CreateRetriever);
    resolver = new R;
    resolver->NonDelegatingAddRef();
  }
  ~Rig() {
    // The resolver goes first, since it may still use the share manager and the callback.
    // Registering a null creator then takes the scripted class away for whatever test comes next.
    resolver->Reset();
    resolver->NonDelegatingRelease();
    shares->NonDelegatingRelease();
    callback->NonDelegatingRelease();
    plat::com::RegisterClass(CLSID_RkInfoRetriever, nullptr);
  }
  R* resolver;
  Shares* shares = new Shares;
  Callback* callback = new Callback;
};

TEST(ResolverTest, ConnectNeedsNodeUserAndAPasswordThatMayBeEmpty) {
  Rig<CRkResolver> rig;
  TraceCapture trace;
  EXPECT_EQ(rig.resolver->Connect(L"", L"arch", L"u", L"p", true), ERROR_INVALID_PARAMETER);
  // A null password is refused, while the empty one further down is accepted.
  EXPECT_EQ(rig.resolver->Connect(L"nodeA", L"arch", L"u", nullptr, true), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(rig.resolver->Connect(L"nodeA", L"arch", nullptr, L"p", true), ERROR_INVALID_PARAMETER);
  // After refused arguments the resolver still answers that it is not connected.
  EXPECT_EQ(rig.resolver->GetStatus(), 5023);
  EXPECT_EQ(rig.resolver->Connect(L"nodeA", L"arch", L"u", L"", true), S_OK);
  EXPECT_EQ(g_script.node, L"nodeA");
  EXPECT_EQ(g_script.setUps, 1);
  EXPECT_EQ(rig.resolver->GetStatus(), S_OK);
  // Cleared so that the comparison after the next connect cannot pass on a leftover value.
  g_script.password.clear();
  EXPECT_EQ(rig.resolver->Connect(L"nodeA", L"arch", L"u", L"s3cret", false), S_OK);
  EXPECT_EQ(g_script.password, L"s3cret");
  // The last argument decides about the set-up: the count went to 1 with true and stays there with
  // false.
  EXPECT_EQ(g_script.setUps, 1);
  for (const auto& line : TraceCapture::Copy()) EXPECT_EQ(line.find(L"s3cret"), std::wstring::npos);
  // Two lines for the two connects that got through. The refused calls for the same node wrote
  // none.
  EXPECT_EQ(TraceCapture::Count(L"Connecting: Rk Resolver: arch @ nodeA"), 2);
  // The archive's own failure code, and its error report kept.
  g_script.connectResult = 1234;
  g_script.reportError = true;
  // The retriever's call itself succeeds here, so the 1234 is the value it wrote through the
  // result pointer.
  EXPECT_EQ(rig.resolver->Connect(L"nodeA", L"arch", L"u", L"p", true), 1234);
  EXPECT_EQ(rig.resolver->LastError(), L"archive busy");
}

TEST(ResolverTest, WithoutTheComponentConnectFailsAndResolveAnswersEFail) {
  Rig<CQPACSResolver> rig;
  // Undoes the registration made by the rig, so that creating the retriever fails.
  plat::com::RegisterClass(CLSID_RkInfoRetriever, nullptr);
  TraceCapture trace;
  EXPECT_EQ(rig.resolver->Connect(L"n", L"a", L"u", L"p", true), 5023);
  EXPECT_EQ(TraceCapture::Count(L"Could not create RkInfoRetriever COM object"), 1);
  // Without a connection there is no retriever to ask, so Resolve fails and the callback hears
  // nothing.
  EXPECT_EQ(rig.resolver->Resolve(rig.callback, L"1.2.3"), E_FAIL);
}

TEST(ResolverTest, RkPathsAreTranslatedOnTheNodesShareAndArchivonOnesSkipped) {
  Rig<CRkResolver> rig;
  rig.resolver->SetShareManager(rig.shares);
  ASSERT_EQ(rig.resolver->Connect(L"nodeA", L"arch", L"u", L"p", true), S_OK);
  // The scripted paths cover one case each: a relative path, one that already names a server, an
  // entry skipped by its kind, the same prefix with an ordinary kind, one without a translation
  // and one whose translation needs a larger buffer.
  g_script.paths = {{L"1.2", L"1.2.1", L"share\\dir\\f.dcm", L"DISK", 1},
                    {L"1.2", L"1.2.2", L"//server/share/g.dcm", L"DISK", 1},
                    {L"1.2", L"1.2.3", L"archivon:tape/7", L"archivon", 1},   // skipped, counted
                    {L"1.2", L"1.2.4", L"archivon:tape/8", L"DISK", 1},       // passed on
                    {L"1.2", L"1.2.5", L"unknown\\h.dcm", L"DISK", 1},      // untranslatable
                    {L"1.2", L"1.2.6", L"deep", L"DISK", 1}};  // longer than twice the path
  TraceCapture trace;
  EXPECT_EQ(rig.resolver->Resolve(rig.callback, L"1.2"), S_OK);
  // The skipped entry is never translated, so five files are left, and the one that needs a second
  // try makes six.
  ASSERT_EQ(rig.shares->asked.size(), 6u);  // the long one asked twice
  // A relative path gets the node in front as its server, while the path that already begins with
  // two slashes is passed on as it is.
  EXPECT_EQ(rig.shares->asked[0], L"\\\\nodeA\\share\\dir\\f.dcm");
  EXPECT_EQ(rig.shares->asked[1], L"//server/share/g.dcm");
  EXPECT_EQ(rig.shares->asked[2], L"\\\\nodeA\\archivon:tape/8");
  ASSERT_EQ(rig.callback->got.size(), 4u);
  // The path asked for has 12 characters and its translation 43, or 44 with the terminator. Twice
  // the path is too little, and only a second call gives the whole text.
  EXPECT_EQ(rig.callback->got[3].path, L"/a/long/mount/root/of/the/share\\\\nodeA\\deep");
  EXPECT_EQ(rig.callback->got[0].path, L"/mnt\\\\nodeA\\share\\dir\\f.dcm");
  // The retriever said 1, but this resolver passes -1 on and not the count.
  EXPECT_EQ(rig.callback->got[0].frames, -1);
  EXPECT_EQ(rig.callback->got[1].path, L"/mnt//server/share/g.dcm");
  // The empty path of the untranslatable file is refused by the graph, so not counted.
  EXPECT_EQ(g_script.pathResults,
            (std::vector<HRESULT>{S_OK, S_OK, S_OK, S_OK, ERROR_INVALID_PARAMETER, S_OK}));
  EXPECT_EQ(TraceCapture::Count(L"Share manager did not understand file"), 1);
  // Five of the six count: the four delivered and the skipped one, which was answered with S_OK.
  // The refused one is left out.
  EXPECT_EQ(TraceCapture::Count(L"Resolved 5 objects for study 1.2"), 1);
}

TEST(ResolverTest, QpacsPassesPathsAndFrameCountsAndReportsEmptyStudies) {
  Rig<CQPACSResolver> rig;
  rig.resolver->SetShareManager(rig.shares);
  ASSERT_EQ(rig.resolver->Connect(L"nodeQ", L"arch", L"u", L"p", true), S_OK);
  TraceCapture trace;
  // No paths in the script: the query succeeds, so the answer is S_FALSE and not an error.
  EXPECT_EQ(rig.resolver->Resolve(rig.callback, L"9.9"), S_FALSE);
  EXPECT_EQ(TraceCapture::Count(L"No instances resolved for study 9.9"), 1);
  EXPECT_EQ(rig.resolver->Resolve(rig.callback, L""), ERROR_INVALID_PARAMETER);
  // The same kind is skipped by the other resolver; here the file has to reach the callback.
  g_script.paths = {{L"9.9", L"9.9.1", L"vol/a.dcm", L"archivon", 12}};
  EXPECT_EQ(rig.resolver->Resolve(rig.callback, L"9.9"), S_OK);
  ASSERT_EQ(rig.callback->got.size(), 1u);
  EXPECT_EQ(rig.shares->asked[0], L"vol/a.dcm");  // no node prefix
  EXPECT_EQ(rig.callback->got[0].frames, 12);
  g_script.queryResult = 55;
  // The code of the query wins even though the scripted path is still reported during the call.
  EXPECT_EQ(rig.resolver->Resolve(rig.callback, L"9.9"), 55);
  // After a reset the resolver must connect again.
  rig.resolver->Reset();
  EXPECT_EQ(rig.resolver->GetStatus(), 5023);
}

TEST(ResolverTest, TheClassFactoryMakesBothResolvers) {
  TslRegisterResolverClasses();
  // Each created object is used through the interface asked for, and releasing that pointer gives
  // back the one reference the test holds.
  for (const CLSID* id : {&CLSID_RkResolver, &CLSID_QPACSResolver}) {
    void* p = nullptr;
    ASSERT_EQ(TessalCreateInstance(*id, nullptr, 0, IID_IResolver, &p), S_OK);
    static_cast<IResolver*>(p)->Release();
  }
}

}  // namespace
