// The renderer template shared by the viewer renderer and the network renderer: an ordered
// list of input pins (a pin's number is its index) made on demand by AddPins, and a pending
// queue of samples (failure messages) that go out before the next batch of data. The input
// pin template binds a pin to its renderer without a reference (the renderer owns its pins).
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "tessal/base/com_helpers.h"
#include "tessal/base/zor_lock.h"
#include "tessal/engine/base_filter.h"
#include "tessal/engine/base_pin.h"
#include "tessal/engine/filter_interfaces.h"
#include "tessal/engine/sample_allocator.h"

namespace tsl {

// {508E07A4-AF78-4F3A-BB2A-BD0C0C0C02E5}
extern const IID IID_IFilterAnalysis;

struct IFilterAnalysis : XUnknown {
  // Milliseconds since the last activity.
  virtual HRESULT GetIdleTime(std::uint32_t* milliseconds) = 0;

 protected:
  ~IFilterAnalysis() = default;
};

// The renderer's callback: every sample the renderer renders, unchanged. Registered with
// IRenderFilter::SetCallback as an IUnknown that answers this interface.
// {6A0D8C52-1E4B-4C2F-9D3A-7B5E2F8C4D11}
extern const IID IID_IRenderFilterCallbackInterface;

struct IRenderFilterCallbackInterface : XUnknown {
  virtual HRESULT OnRender(IMediaSample* sample) = 0;

 protected:
  ~IRenderFilterCallbackInterface() = default;
};

// The graph's sample allocator of a filter, with a reference; the graph's code when it has
// none (E_FAIL outside a graph).
HRESULT GraphAllocatorOf(CBaseFilter* filter, IMediaSampleAllocator** allocator);

template <class Renderer, class PinBase>
class TInputPin : public PinBase {
 public:
  template <class... A>
  explicit TInputPin(Renderer* renderer, A... args) : PinBase(args...), m_pRenderer(renderer) {}

  HRESULT GetFilter(IBaseFilter** filter) override {
    if (!filter) return E_POINTER;
    Renderer* r = GetRendererObject();
    *filter = r ? static_cast<IBaseFilter*>(r) : nullptr;
    return S_OK;
  }
  // The renderer with a reference, or null (taken under the pin's reset lock).
  Renderer* GetRendererObject() {
    CZorLock lock(this->GetResetLock());
    if (!lock.IsLocked() || !m_pRenderer) return nullptr;
    m_pRenderer->NonDelegatingAddRef();
    return m_pRenderer;
  }

 protected:
  void ForgetRenderer() { m_pRenderer = nullptr; }

  Renderer* m_pRenderer;
};

template <class Pin>
class TBaseRenderer : public CBaseFilter, public IRenderFilter {
 public:
  TBaseRenderer(const wchar_t* name, IUnknown* outer) : CBaseFilter(name, outer, nullptr) {}
  ~TBaseRenderer() override { ClearPending(); }

  std::int32_t GetFilterKind() override { return 3; }

  HRESULT GetPinCount(std::int32_t dir, std::int32_t* count) override {
    if (!count) return E_POINTER;
    if (dir != PINDIR_INPUT) return ERROR_INVALID_PARAMETER;
    CZorUntimedLock g(m_PinListLock);
    *count = static_cast<std::int32_t>(m_pins.size());
    return S_OK;
  }

  HRESULT GetPin(std::int32_t index, std::int32_t dir, IPin** pin) override {
    if (!pin) return E_POINTER;
    *pin = nullptr;
    if (dir != PINDIR_INPUT || index < 0) return ERROR_INVALID_PARAMETER;
    CZorUntimedLock g(m_PinListLock);
    if (index >= static_cast<std::int32_t>(m_pins.size())) return ERROR_INVALID_PARAMETER;
    Pin* p = m_pins[static_cast<std::size_t>(index)];
    *pin = static_cast<IPin*>(p);
    p->NonDelegatingAddRef();
    return S_OK;
  }

  // indices[i] gets the number of the i-th new pin; reserved[0] is set to 0.
  HRESULT AddPins(std::int32_t dir, std::int32_t count, std::int32_t* indices,
                  std::int32_t* reserved) override {
    CZorLock lock(GetResetLock());
    if (!lock.IsLocked()) return lock.Result();
    if (!IsActive()) return static_cast<HRESULT>(ERROR_INVALID_STATE);
    if (dir != PINDIR_INPUT || count <= 0) return ERROR_INVALID_PARAMETER;
    if (indices) indices[0] = 0;
    if (reserved) reserved[0] = 0;
    IMediaSampleAllocator* allocator = nullptr;
    HRESULT hr = GraphAllocatorOf(this, &allocator);
    if (hr != S_OK) return hr;
    for (std::int32_t i = 0; i < count && hr == S_OK; ++i) {
      Pin* pin = CreatePin();
      if (!pin) {
        hr = E_OUTOFMEMORY;
        break;
      }
      hr = pin->NotifyAllocator(allocator, 0);
      if (hr != S_OK) {
        pin->NonDelegatingRelease();
        break;
      }
      CZorUntimedLock g(m_PinListLock);
      m_pins.push_back(pin);
      if (indices) indices[i] = static_cast<std::int32_t>(m_pins.size()) - 1;
    }
    allocator->Release();
    return hr;
  }

  virtual Pin* CreatePin() = 0;
  virtual HRESULT Receive(IPin* pin, IMediaSample** samples, std::int32_t count,
                          std::int32_t* processed) = 0;

  // The graph's allocator (for control samples), with a reference.
  IMediaSampleAllocator* GetGraphAllocator() {
    IMediaSampleAllocator* a = nullptr;
    GraphAllocatorOf(this, &a);
    return a;
  }

 protected:
  void PushPending(IMediaSample* sample) {
    CZorUntimedLock g(m_QueueLock);
    m_pending.push_back(sample);  // takes the caller's reference
  }
  // The front of the pending queue with its reference, or null.
  IMediaSample* PopPending() {
    CZorUntimedLock g(m_QueueLock);
    if (m_pending.empty()) return nullptr;
    IMediaSample* s = m_pending.front();
    m_pending.pop_front();
    return s;
  }
  void ClearPending() {
    std::deque<IMediaSample*> dropped;
    {
      CZorUntimedLock g(m_QueueLock);
      dropped.swap(m_pending);
    }
    for (IMediaSample* s : dropped) s->Release();
  }
  // Resets and releases every pin, empties the pending queue.
  void ResetRenderer() {
    std::vector<Pin*> pins;
    {
      CZorUntimedLock g(m_PinListLock);
      pins.swap(m_pins);
    }
    for (Pin* p : pins) {
      p->Reset();
      p->NonDelegatingRelease();
    }
    ClearPending();
  }
  std::vector<Pin*> CopyPins() {
    CZorUntimedLock g(m_PinListLock);
    std::vector<Pin*> pins = m_pins;
    for (Pin* p : pins) p->NonDelegatingAddRef();
    return pins;
  }

  CZorSpinLock m_PinListLock;
  std::vector<Pin*> m_pins;  // one reference each
  CZorSpinLock m_QueueLock;
  std::deque<IMediaSample*> m_pending;
};

// The progress rule of the work items that move one object's data: the band of a position
// is the last band whose threshold is at most position / total (a step table of base_filter.h);
// when a position enters a new band, the item's priority changes by minus the band's value.
// Nothing happens without a table or with a total of 0.
void ApplyProgressPriority(IPrioritizedObject* item, const std::uint8_t* table,
                           std::uint64_t position, std::uint64_t previous, std::uint64_t total);

}  // namespace tsl
