// The mirrored collection commands as a server-side viewer adapter executes them.
//
// Input: lines of command text without their "L:" prefix ("C:1:4:0:0", "I:1:0:4294967297",
// ...), each handed to OnCommand; then every collection's priorities are refreshed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "tessal/adapter/adapter_text.h"
#include "tessal/adapter/viewer_adapter_impl.h"
#include "tessal/engine/class_factory.h"
#include "tessal/engine/filter_interfaces.h"
#include "tessal/graph/tessal_graph.h"

namespace {

struct Server {
  tsl::IGraphBuilder* graph = nullptr;
  RQS::CViewerAdapter* adapter = nullptr;
  Server() {
    tsl::TslRegisterGraphClasses();
    void* out = nullptr;
    TessalCreateInstance(CLSID_TessalGraph, nullptr, 1, tsl::IID_IGraphBuilder, &out);
    graph = static_cast<tsl::IGraphBuilder*>(out);
    void* fg = nullptr;
    graph->QueryInterface(tsl::IID_IFilterGraph, &fg);
    adapter = new RQS::CViewerAdapter();
    adapter->NonDelegatingAddRef();
    adapter->InitialiseWithServer(static_cast<tsl::IFilterGraph*>(fg), nullptr, 1);
    static_cast<tsl::IFilterGraph*>(fg)->Release();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > zorfuzz::kMaxInput) return 0;
  static Server server;
  zorfuzz::InputReader in(data, size);
  std::size_t total = 0;
  std::size_t created = 0;
  while (in.RestSize() != 0) {
    const std::wstring line = zorfuzz::WideFromBytes(in.Line());
    // A collection may hold a million positions: a few per input keep the memory bounded.
    if (!line.empty() && line[0] == L'C') {
      created += 1 + static_cast<std::size_t>(std::count(line.begin(), line.end(), L';'));
      if (created > 4) continue;
    }
    total += static_cast<std::size_t>(server.adapter->OnCommand(0, 0, line.c_str()));
    total += RQS::PercentDecode(line).size();
  }
  std::vector<RQS::IImageCollection*> all;
  server.adapter->GetCollections(all);
  for (RQS::IImageCollection* c : all) {
    void* p = nullptr;
    if (c->QueryInterface(RQS::IID_IImageCollectionAnalysis, &p) == S_OK) {
      auto* a = static_cast<RQS::IImageCollectionAnalysis*>(p);
      a->UpdatePriorities(0);
      a->Release();
    }
    total += static_cast<std::size_t>(c->GetPositionCount());
    c->Release();
  }
  server.adapter->ClearState();
  zorfuzz::Consume(total);
  return 0;
}
