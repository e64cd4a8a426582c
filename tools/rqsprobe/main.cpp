// rqsprobe: drives a client-role streaming viewer adapter from steps on standard input, one
// step per line, and prints each step's result.
//
//   token TEXT                        register a load token; prints its number and identifier
//   collection POSITIONS [CREATION]   create a collection; prints its id
//   place C POSITION TOKEN#           place token number TOKEN# (from 1) at a position
//   visible C [POSITION...]           the visible positions
//   flags C BITS | direction C 0-2 | param C NAME VALUE
//   remove C                          remove the collection
//   pass                              run a pass; prints each host's command text not yet posted
//   modes                             the graph mode sent to each host
//   speedtest HOST PORT [S]           latency (ms), throughput (KB/s) and thresholds
//   destmode HOST PORT [S]            the stored or a freshly measured graph mode
//   folder DIR                        the folder of NetworkSpeedMeasurement.ini (default: the
//                                     user settings folder)
//
// Lines starting with '#' and empty lines are skipped. Exit status 1 when a step failed.
#include <cstdio>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tessal/adapter/adapter_text.h"
#include "tessal/adapter/viewer_adapter_impl.h"
#include "tessal/base/text_helpers.h"
#include "tessal/channels/network_channel.h"
#include "tessal/engine/class_factory.h"
#include "tessal/engine/pipeline_rules.h"
#include "tessal/filters/network_source.h"
#include "tessal/graph/tessal_graph.h"

namespace {

using RQS::CViewerAdapter;
using RQS::IImageCollection;

std::wstring W(const std::string& s) { return zor_from_utf8(s.c_str()); }
std::string N(const std::wstring& s) { return zor_to_utf8(s.c_str()); }

struct NullCallback : CZorUnknown, RQS::IViewerAdapterCallbackInterface {
  NullCallback() : CZorUnknown(L"rqsprobe", nullptr) {}
  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT OnImageData(const void*, const void*) override { return S_OK; }
};

class Probe {
 public:
  Probe() {
    adapter_->NonDelegatingAddRef();
    callback_->NonDelegatingAddRef();
  }
  ~Probe() {
    for (auto& [id, c] : collections_) c->Release();
    adapter_->ResetAdapter(false, false);
    adapter_->NonDelegatingRelease();
    callback_->NonDelegatingRelease();
  }
  bool Start() {
    if (adapter_->Initialise(0) != S_OK) return false;
    adapter_->SetCallback(callback_);
    return true;
  }

  // One step; false when it failed (the reason printed).
  bool Run(const std::string& line) {
    std::istringstream in(line);
    std::string step;
    in >> step;
    if (step == "token") {
      std::string text;
      std::getline(in >> std::ws, text);
      const tsl::SObjectId id = adapter_->RegisterToken(W(text).c_str());
      tokens_.push_back(id);
      std::printf("token %zu: %llu\n", tokens_.size(), static_cast<unsigned long long>(id.Value()));
      return true;
    }
    if (step == "collection") {
      std::int32_t positions = 0, creation = 0;
      if (!(in >> positions)) return Fail("collection: positions missing");
      in >> creation;
      IImageCollection* c = nullptr;
      const HRESULT hr = adapter_->CreateImageCollection(&c, positions, creation, 0);
      if (hr != S_OK || !c) return Fail("collection: " + std::to_string(hr));
      collections_[c->GetCollectionId()] = c;
      std::printf("collection %d\n", c->GetCollectionId());
      return true;
    }
    if (step == "folder") {
      std::string folder;
      std::getline(in >> std::ws, folder);
      if (folder.empty()) return Fail("folder: name missing");
      adapter_->SetMeasurementFolder(W(folder));
      std::printf("folder %s\n", folder.c_str());
      return true;
    }
    if (step == "modes") {
      std::printf("modes %s\n", N(adapter_->GetGraphModesText()).c_str());
      return true;
    }
    if (step == "pass") {
      adapter_->Wake(true);
      const auto hosts = adapter_->GetPendingHosts();
      std::printf("pass: %zu host(s) pending\n", hosts.size());
      for (const SHost& h : hosts)
        std::printf("host %s\n%s", N(CViewerAdapter::HostKey(h)).c_str(),
                    adapter_->GetHostText(h).c_str());
      return true;
    }
    if (step == "speedtest" || step == "destmode") {
      std::string host, secure;
      int port = 0;
      if (!(in >> host >> port) || port <= 0 || port > 65535) return Fail(step + ": host port");
      in >> secure;
      const SHost target(W(host), static_cast<std::uint16_t>(port), secure == "S", L"", 0, false);
      if (step == "destmode") {
        std::int32_t mode = 0;
        const HRESULT hr = adapter_->GetDestinationMode(target, &mode, L"", L"");
        const wchar_t* name = RQS::GraphModeToString(mode);
        std::printf("destmode %d %s (%ld)\n", mode, name ? N(name).c_str() : "-",
                    static_cast<long>(hr));
        return hr == S_OK;
      }
      std::uint64_t latency = 0;
      double throughput = 0;
      std::int32_t low = 0, high = 0;
      const HRESULT hr = adapter_->SpeedTest(target, L"", L"", &latency, &throughput, &low, &high);
      std::printf("speedtest latency=%llu ms throughput=%.1f KB/s thresholds=%d/%d (%ld)\n",
                  static_cast<unsigned long long>(latency), throughput, low, high,
                  static_cast<long>(hr));
      return hr == S_OK;
    }
    // The steps on one collection.
    std::int32_t id = 0;
    if (!(in >> id)) return Fail(step + ": collection id missing");
    auto it = collections_.find(id);
    if (it == collections_.end()) return Fail(step + ": no collection " + std::to_string(id));
    IImageCollection* c = it->second;
    if (step == "place") {
      std::int32_t position = 0;
      std::size_t token = 0;
      if (!(in >> position >> token) || token == 0 || token > tokens_.size())
        return Fail("place: position and token number");
      const bool ok = c->PlaceImages(&tokens_[token - 1], &position, 1, true);
      std::printf("place %d@%d: %s\n", id, position, ok ? "ok" : "refused");
      return ok;
    }
    if (step == "visible") {
      std::vector<std::int32_t> positions;
      for (std::int32_t p = 0; in >> p;) positions.push_back(p);
      const bool ok = c->SetVisiblePositions(positions.data(), static_cast<std::int32_t>(positions.size()));
      std::printf("visible %d: %s\n", id, ok ? "ok" : "refused");
      return ok;
    }
    if (step == "flags" || step == "direction") {
      std::int32_t value = 0;
      if (!(in >> value)) return Fail(step + ": value missing");
      if (step == "flags")
        c->SetStateFlags(value);
      else
        c->SetDirection(value);
      std::printf("%s %d: %d\n", step.c_str(), id, step == "flags" ? c->GetStateFlags() : c->GetDirection());
      return true;
    }
    if (step == "param") {
      std::string name, value;
      if (!(in >> name >> value)) return Fail("param: name and value");
      void* p = nullptr;
      if (c->QueryInterface(tsl::IID_IParameter, &p) != S_OK || !p) return Fail("param: no parameters");
      auto* parameters = static_cast<tsl::IParameter*>(p);
      const HRESULT hr = parameters->SetParameter(W(name).c_str(), W(value).c_str());
      parameters->Release();
      std::printf("param %d %s=%s (%ld)\n", id, name.c_str(), value.c_str(), static_cast<long>(hr));
      return SUCCEEDED(hr);
    }
    if (step == "remove") {
      const bool ok = adapter_->RemoveCollection(c) == S_OK;
      c->Release();
      collections_.erase(it);
      std::printf("remove %d: %s\n", id, ok ? "ok" : "refused");
      return ok;
    }
    return Fail("unknown step: " + step);
  }

 private:
  static bool Fail(const std::string& why) {
    std::printf("error: %s\n", why.c_str());
    return false;
  }

  CViewerAdapter* adapter_ = new CViewerAdapter();
  NullCallback* callback_ = new NullCallback();
  std::vector<tsl::SObjectId> tokens_;
  std::map<std::int32_t, IImageCollection*> collections_;
};

}  // namespace

int main() {
  tsl::TslRegisterGraphClasses();
  tsl::TslRegisterChannelClasses();
  tsl::TslRegisterFilterClasses();
  tsl::TslRegisterPipelineRulesClass();
  RQS::RegisterViewerAdapterClass();
  int status = 0;
  {
    Probe probe;
    if (!probe.Start()) {
      std::fprintf(stderr, "rqsprobe: the adapter did not start\n");
      return 2;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty() || line[0] == '#') continue;
      if (!probe.Run(line)) status = 1;
      std::fflush(stdout);
    }
  }
  return status;
}
