// The server's built-in load tests and archive-node tests.
#include <atomic>
#include <cstring>
#include <list>

#include "platform/base/files.h"
#include "tessal/base/com_helpers.h"
#include "tessal/base/helpers.h"
#include "tessal/base/trace.h"
#include "tessal/engine/class_factory.h"
#include "tessal/engine/engine_string.h"
#include "tessal/engine/media_type.h"
#include "tessal/engine/pipeline_rules.h"
#include "tessal/graph/resolvers.h"
#include "tessal/graph/tessal_graph.h"
#include "tessal/server/tessal_config.h"
#include "tessal/streamserver/tessalhost.h"

namespace tsl {

namespace {

// Numbers the RenderFile requests of test kinds 1 and 2 across runs. It is incremented before use,
// so the first request is 1, and it is atomic so that tests running at once don't share a number.
std::atomic<std::int32_t> g_nRequest{0};

// One test picture: what to look for, what to announce to the graph, and the size that goes with
// it.
struct STestImage {
  std::uint32_t kind;      // media kind asked for
  std::int32_t subKind;    // for kind 12; -1 for the others
  std::uint32_t announce;  // pipeline code announced
  const wchar_t* file;     // default file below the test-data folder, or null
  std::int32_t width, height;
  std::uint8_t bits, samples;
  bool checked;
};

// Order matters in two places: test kind 2 announces row 0 for its whole file list, and FindImage
// falls back to the last row of a kind.
const STestImage kImages[] = {
    {0, -1, 7, L"jp2\\20110130115355.104.12308.rst.jp2", 512, 512, 12, 1, false},
    {1, -1, 1, L"RLE\\output.rle", 600, 430, 8, 1, true},
    {10, -1, 10, L"j2kmct\\muli_component_0.jpx", 512, 512, 12, 1, true},
    {12, 29, 12, nullptr, 640, 480, 8, 1, true},
    {12, 21, 12, nullptr, 512, 512, 8, 1, true},
    {12, 27, 12, nullptr, 512, 512, 16, 1, true},
    {13, -1, 13, L"JPEGBaseline\\sequenced2.dcm.1.jpg", 640, 480, 8, 1, true},
    {14, -1, 14, L"JPEGBaselineEx\\MONO2_JPEG12Lossy_16bit_Unsigned.dcm.1.jpg", 512, 512, 16, 1,
     true},
    {15, -1, 15, L"JPEGLossless\\input_Compressed.jpg", 640, 476, 8, 3, true},
};

// A row whose sub-kind is -1 or equal to the one asked for wins at once; otherwise the last row of
// that kind is the fallback. Kind 12 with sub-kind 21 gives the second of its rows, with sub-kind
// 5 the one for 27. An unlisted kind gives null.
const STestImage* FindImage(std::uint32_t kind, std::int32_t subKind) {
  const STestImage* any = nullptr;
  for (const STestImage& image : kImages) {
    if (image.kind != kind) continue;
    if (image.subKind == -1 || image.subKind == subKind) return &image;
    any = &image;
  }
  return any;
}

// Builds what is announced with the file. For kind 12 the subtype is the one the caller asked for,
// not the row's: sub-kind 5 lands on the row for 27 but is announced as 12/5, with size, bits and
// samples left as SMediaType sets them.
SMediaType MediaOf(const STestImage& image, std::int32_t subKind) {
  SMediaType media;
  media.kind = image.announce;
  if (image.kind == 12) {
    media.subtype = static_cast<std::uint8_t>(subKind);
    if (image.subKind != subKind) return media;  // another sub-kind announces no size
  }
  media.width = image.width;
  media.height = image.height;
  media.bits = image.bits;
  media.samples = image.samples;
  return media;
}

void Banner(int test) {
  dprintfW(2, L"================================================\n");
  dprintfW(2, L"= RUNNING INTERNAL TEST %d                      =\n", test);
  dprintfW(2, L"================================================\n");
}

// The graph settings of the tests: graph mode 3 has eight steps, mode 2 four.
void SettingsBlock(std::int32_t mode, std::uint8_t* block) {
  // Rows that are not filled stay zero, and a mode other than 2 or 3 leaves just the mode and a
  // row count of 0.
  std::memset(block, 0, kGraphParametersSize);
  std::memcpy(block, &mode, 4);
  static const double f3[] = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 1.0};
  static const std::int64_t v3[] = {10000, 20000, 30000, 40000, 50000, 50000, 60000, 80000};
  static const double f2[] = {0.1, 0.25, 0.5, 1.0};
  static const std::int64_t v2[] = {10000, 20000, 30000, 40000};
  const double* f = mode == 3 ? f3 : f2;
  const std::int64_t* v = mode == 3 ? v3 : v2;
  const std::int32_t rows = mode == 3 ? 8 : (mode == 2 ? 4 : 0);
  std::memcpy(block + 4, &rows, 4);
  for (std::int32_t i = 0; i < rows; ++i) {
    // The layout is mode at byte 0, row count at 4, then rows of 16 bytes from 8, a double
    // followed by a 64-bit integer. The last row of mode 3 (i = 7) has its double at 120 and its
    // integer at 128, so the block needs at least 136 bytes.
    std::memcpy(block + 8 + 16 * i, &f[i], 8);
    std::memcpy(block + 16 + 16 * i, &v[i], 8);
  }
}

}  // namespace

namespace {

// Creates a graph and gives it the test settings; the builder with a reference, or null.
IGraphBuilder* SetUpGraph(CTessalhost* server, std::int32_t mode, HRESULT* result) {
  IFilterGraph* graph = nullptr;
  std::int32_t id = 0;
  *result = static_cast<ITessalhost*>(server)->CreateGraph(&graph, &id);
  if (*result != S_OK || !graph) return nullptr;
  IGraphBuilder* builder = Query<IGraphBuilder>(graph, IID_IGraphBuilder);
  HRESULT ignored = S_OK;
  IPipelineRules* rules = nullptr;
  if (IZorNonDelegatingUnknown* made = CPipelineRules::CreateInstance(nullptr, &ignored)) {
    // This reference keeps the new object alive during the query; once it is released, the one
    // held by rules is what remains.
    made->NonDelegatingAddRef();
    rules = Query<IPipelineRules>(static_cast<CZorUnknown*>(made)->GetNonDelegatingUnknown(),
                                  IID_IPipelineRules);
    made->NonDelegatingRelease();
  }
  const HRESULT ruled = builder && rules ? builder->SetRules(rules) : E_FAIL;
  if (ruled != S_OK) {
    *result = E_FAIL;
  } else {
    std::uint8_t block[kGraphParametersSize];
    SettingsBlock(mode, block);
    *result = graph->SetGraphParameters(block);
  }
  SafeRelease(rules);
  // The builder holds its own reference to the graph, so this one can go. After a failure the
  // builder is released too, and the return relies on SafeRelease setting it to null.
  graph->Release();
  if (*result != S_OK) SafeRelease(builder);
  return builder;
}

}  // namespace

// The meaning of a to d depends on kind. Kind 1 takes media kind, file name, repeat count and
// sub-kind; kind 2 uses none of them; kinds 3 to 5 take a path and an optional second text. Texts
// travel as pointers cast to integers, so they must stay valid during the call. Other kinds return
// 1.
HRESULT CTessalhost::RunInternalTest(std::int32_t mode, std::uint32_t kind, std::intptr_t a,
                                     std::intptr_t b, std::intptr_t c, std::intptr_t d) {
  if (kind == 1 || kind == 2) {
    Banner(static_cast<int>(kind));
    static_cast<ITessalhost*>(this)->AddRef();
    struct SHold {
      CTessalhost* s;
      // Releases the reference on each of the return paths below.
      ~SHold() { static_cast<ITessalhost*>(s)->Release(); }
    } hold{this};
    HRESULT hr = S_OK;
    IGraphBuilder* graph = SetUpGraph(this, mode, &hr);
    if (kind == 1) {
      if (!graph) return 1;
      const auto mediaKind = static_cast<std::uint32_t>(a);
      const auto* file = reinterpret_cast<const wchar_t*>(b);
      // The count is cut to 16 bits before the zero test, so 65536 also becomes 500, while 65537
      // becomes 1.
      std::uint16_t count = static_cast<std::uint16_t>(c);
      if (count == 0) count = 500;
      const auto subKind = static_cast<std::int32_t>(d);
      const STestImage* image = FindImage(mediaKind, subKind);
      hr = S_OK;
      for (std::uint16_t i = 0; i < count && image; ++i) {
        // A name given by the caller replaces the row's default, and it too is taken below the
        // test-data folder.
        const wchar_t* name = file && *file ? file : image->file;
        const std::wstring path = TslDataSetDir() + L"\\" + (name ? name : L"");
        if (image->checked && !plat::PathExists(path)) {
          CTslConsole::SetTextColor(L"a0");
          dprintfW(1, L"File does not exist: %s\n", path.c_str());
          CTslConsole::SetTextColor(CTslConsole::GetDefaultColor());
          graph->Release();
          return E_FAIL;
        }
        const SMediaType media = MediaOf(*image, subKind);
        hr = graph->RenderFile(path.c_str(), ++g_nRequest, &media, nullptr);
        if (hr != S_OK) break;
      }
      graph->Release();
      // A kind without a row skips the loop and ends here. The code is a small positive number,
      // not a failure HRESULT, so callers must compare with S_OK.
      return image ? hr : static_cast<HRESULT>(ERROR_INVALID_PARAMETER);
    }
    std::list<std::wstring> files;
    ZorGetDirFileList((TslDataSetDir() + L"\\jp2list").c_str(), L"jp2", &files, nullptr, nullptr);
    if (graph) {
      const SMediaType media = MediaOf(kImages[0], -1);
      for (const std::wstring& f : files) {
        hr = graph->RenderFile(f.c_str(), ++g_nRequest, &media, nullptr);
        if (hr != S_OK) {
          graph->Release();
          return hr;
        }
      }
      graph->Release();
    }
    dprintfW(2, L"Finish creating %d graphs with %d images each\n", 1, 500);
    return S_OK;
  }
  if (kind < 3 || kind > 5) return 1;

  const bool qpacs = kind == 5;
  IResolverCache* cache = nullptr;
  GetResolver(qpacs ? &CLSID_QPACSResolver : &CLSID_RkResolver, &cache);
  if (!cache) return TSL_E_SERVER_RESET;
  const auto* path = reinterpret_cast<const wchar_t*>(a);
  const auto* further = reinterpret_cast<const wchar_t*>(b);
  HRESULT result = E_FAIL;
  // Nodes without a matching configuration are skipped, and just the first configuration of a node
  // is used. Each node tried overwrites result, so the last one decides; with no matching node it
  // stays E_FAIL.
  for (const Conf::SNode& node : Conf::Application.m_vNodes) {
    if (qpacs ? node.m_vQPACSConfigs.empty() : node.m_vRkConfigs.empty()) continue;
    CTslConsole::SetTextColor(L"c0");
    dprintfW(2, qpacs ? L"Found QPACS node(s) on %s\n" : L"Found Rk node(s) on %s\n",
             node.m_sIPAddress.c_str());
    CTslConsole::SetTextColor(CTslConsole::GetDefaultColor());
    // A QPACS node is named by port and database, so port 100 and database x give "QPACS*100*x";
    // an Rk node by its archive name alone.
    const std::wstring text =
        qpacs ? dformat(L"QPACS*%d*%s", node.m_vQPACSConfigs[0].m_nQPACSPort,
                        node.m_vQPACSConfigs[0].m_sQPACSDB.c_str())
              : node.m_vRkConfigs[0].m_sRkArchiveName;
    IUnknown* resolver = nullptr;
    result = cache->GetResolver(node.m_sIPAddress.c_str(), text.c_str(), &resolver);
    if (result == S_OK && resolver) {
      // The path is looked at only once a resolver was obtained, so the resolver and the cache
      // must both be given back before this return.
      if (!path || !*path) {
        cache->ReleaseResolver(resolver);
        resolver->Release();
        cache->Release();
        return ERROR_INVALID_PARAMETER;
      }
      try {
        IGraphBuilder* graph = SetUpGraph(this, mode, &result);
        ITessalBllGraph* bll = graph ? Query<ITessalBllGraph>(graph, IID_ITessalBllGraph) : nullptr;
        IResolver* r = Query<IResolver>(resolver, IID_IResolver);
        if (bll && r) {
          result = bll->ResolveStudy(r, path);
          // Only kind 4 goes on to render, with i running from 1 to 7. A failed call doesn't end
          // the loop, and the result of the seventh replaces that of ResolveStudy.
          for (std::int32_t i = 1; kind == 4 && i <= 7; ++i)
            result = bll->RenderObject(path, further ? further : L"", 1001, i, 1, EOT_IMAGE,
                                       nullptr);
        } else if (graph) {
          result = E_NOINTERFACE;
        }
        SafeRelease(r);
        SafeRelease(bll);
        SafeRelease(graph);
      } catch (...) {
      }
      // The cache is told that the resolver is no longer in use; the reference obtained from
      // GetResolver is separate and is released below.
      cache->ReleaseResolver(resolver);
    }
    SafeRelease(resolver);
  }
  cache->Release();
  return result;
}

}  // namespace tsl
