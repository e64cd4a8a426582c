/*
 * Presents reference-counted streaming collections through the graph's interfaces. CAdapter wraps
 * each listed collection in a CCollection, which takes over its reference and releases it when
 * destroyed. The wrappers and the cache state share one SLoadedImages: GetCollections empties it,
 * GetLoadPositions records loaded flags in it, and CCacheState::IsComplete reads them back. A
 * caller therefore has to make these calls in that order to get answers for the current sampling.
 */
#include "viewer/printeditor/priority_graph_adapter.h"

#include <map>
#include <mutex>

#include "tessal/adapter/image_collection.h"
#include "tessal/adapter/viewer_adapter.h"
#include "viewer/cache/cache_factory.h"

namespace {

using Loaded = std::map<std::uint64_t, bool>;

// What the collections filled during one sampling: loaded flags by image identity.
struct SLoadedImages {
  std::mutex lock;
  Loaded loaded;
};

// Gives no amounts, so the sampler falls back on IsComplete. For an image not recorded since the
// last GetCollections that answers false and leaves *complete untouched.
class CCacheState : public IGraphCacheState {
 public:
  explicit CCacheState(std::shared_ptr<SLoadedImages> images) : m_images(std::move(images)) {}
  bool GetAmounts(const SGraphLoadPosition&, std::uint64_t*, std::uint64_t*) override { return false; }
  bool IsComplete(const SGraphLoadPosition& p, bool* complete) override {
    std::lock_guard<std::mutex> hold(m_images->lock);
    const auto it = m_images->loaded.find(tsl::SObjectId{p.first, p.second}.Value());
    if (it == m_images->loaded.end()) return false;
    *complete = it->second;
    return true;
  }

 private:
  std::shared_ptr<SLoadedImages> m_images;
};

// Takes over the reference obtained by Analysis() and releases it in the destructor; copying is
// deleted because a copy would release it a second time.
class CPriorities : public IGraphCollectionPriorities {
 public:
  explicit CPriorities(RQS::IImageCollectionAnalysis* analysis) : m_analysis(analysis) {}
  ~CPriorities() override { m_analysis->Release(); }
  CPriorities(const CPriorities&) = delete;
  CPriorities& operator=(const CPriorities&) = delete;
  std::map<std::wstring, std::wstring> GetProperties() override {
    std::map<std::wstring, std::wstring> out;
    m_analysis->GetCommittedParameters(out);
    return out;
  }
  SLoadPriority GetLoadPriority(int image) override {
    __int128 key = 0;
    // The key is reset in case the failing call wrote to it, so the image gets priority 0.
    if (m_analysis->GetPriorityKey(image, &key) != S_OK) key = 0;
    return SLoadPriority::FromInt128(key);
  }

 private:
  RQS::IImageCollectionAnalysis* m_analysis;
};

class CCollection : public IGraphImageCollection {
 public:
  CCollection(RQS::IImageCollection* c, std::shared_ptr<SLoadedImages> images)
      : m_c(c), m_images(std::move(images)) {}
  ~CCollection() override { m_c->Release(); }
  CCollection(const CCollection&) = delete;
  CCollection& operator=(const CCollection&) = delete;
  int GetImageCount() override { return m_c->GetPositionCount(); }
  int GetLoadPositions(SGraphLoadPosition* positions, int count) override {
    std::vector<tsl::SObjectId> ids(static_cast<std::size_t>(std::max(count, 0)));
    const int n = count > 0 ? m_c->GetImages(0, ids.data(), count) : 0;
    RQS::IImageCollectionAnalysis* analysis = Analysis();
    std::lock_guard<std::mutex> hold(m_images->lock);
    for (int i = 0; i < n; ++i) {
      const tsl::SObjectId& id = ids[static_cast<std::size_t>(i)];
      positions[i] = {id.first, id.second};
      // Keyed by identity, so an image held by two collections has the flag of the one read last.
      // Without an analysis face this collection records nothing.
      if (analysis && !id.IsNone()) m_images->loaded[id.Value()] = analysis->IsLoadedAt(i);
    }
    if (analysis) analysis->Release();
    return n;
  }
  std::int32_t GetFlags() override { return m_c->GetStateFlags(); }
  std::int32_t GetStreamId() override { return m_c->GetCollectionId(); }
  std::int32_t GetKind() override { return m_c->GetTag(); }
  bool GetStatus() override { return !m_c->IsIncomplete(); }
  std::shared_ptr<IGraphCollectionPriorities> GetPriorities() override {
    RQS::IImageCollectionAnalysis* analysis = Analysis();
    return analysis ? std::make_shared<CPriorities>(analysis) : nullptr;
  }

 private:
  // Returns an added reference, or null when the collection lacks the interface. The caller must
  // see to its release: GetLoadPositions does it itself, GetPriorities hands it to CPriorities.
  RQS::IImageCollectionAnalysis* Analysis() {
    void* face = nullptr;
    if (m_c->QueryInterface(RQS::IID_IImageCollectionAnalysis, &face) != S_OK) return nullptr;
    return static_cast<RQS::IImageCollectionAnalysis*>(face);
  }
  RQS::IImageCollection* m_c;
  std::shared_ptr<SLoadedImages> m_images;
};

class CAdapter : public IGraphViewerAdapter {
 public:
  CAdapter(std::function<std::vector<RQS::IImageCollection*>()> list, RQS::IViewerAdapter* held)
      : m_list(std::move(list)), m_held(held) {}
  ~CAdapter() override {
    if (m_held) m_held->Release();
  }
  CAdapter(const CAdapter&) = delete;
  CAdapter& operator=(const CAdapter&) = delete;
  std::vector<std::shared_ptr<IGraphImageCollection>> GetCollections() override {
    {
      // Drops the flags of the previous sampling. The lock ends with this scope, so the list
      // function runs without it.
      std::lock_guard<std::mutex> hold(m_images->lock);
      m_images->loaded.clear();
    }
    std::vector<std::shared_ptr<IGraphImageCollection>> out;
    for (RQS::IImageCollection* c : m_list())
      if (c) out.push_back(std::make_shared<CCollection>(c, m_images));
    return out;
  }
  std::int32_t GetPositionMode() override { return 7; }
  std::shared_ptr<IGraphCacheState> GetCacheState() override { return std::make_shared<CCacheState>(m_images); }

 private:
  std::function<std::vector<RQS::IImageCollection*>()> m_list;
  // Keeps alive the adapter that the list function captured as a plain pointer; null when the
  // caller supplied its own function.
  RQS::IViewerAdapter* m_held;
  std::shared_ptr<SLoadedImages> m_images = std::make_shared<SLoadedImages>();
};

}  // namespace

std::shared_ptr<IGraphViewerAdapter> MakeGraphViewerAdapter(
    std::function<std::vector<RQS::IImageCollection*>()> collections) {
  return std::make_shared<CAdapter>(std::move(collections), nullptr);
}

std::shared_ptr<IGraphViewerAdapter> MakeGraphViewerAdapter(RQS::IViewerAdapter* adapter) {
  if (!adapter) return nullptr;
  // This reference belongs to the CAdapter made below, whose destructor releases it.
  adapter->AddRef();
  return std::make_shared<CAdapter>(
      [adapter] {
        std::vector<RQS::IImageCollection*> out;
        if (adapter->GetCollections(out) != S_OK) out.clear();
        return out;
      },
      adapter);
}

std::shared_ptr<IGraphViewerAdapter> StreamingGraphViewerAdapter() {
  RQS::IViewerAdapter* adapter = GetViewerAdapter();  // an added reference
  std::shared_ptr<IGraphViewerAdapter> out = MakeGraphViewerAdapter(adapter);
  // MakeGraphViewerAdapter has added its own reference by now, so the one from GetViewerAdapter is
  // given back.
  if (adapter) adapter->Release();
  return out;
}
