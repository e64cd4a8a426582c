// Pins of the transform filters: a pin bound to one filter whose image identity is the
// filter's (TSingleSidePin forwards the identity calls), the transform input pin that hands
// each sample to its filter, and the output pin whose work item asks the filter for one
// output sample per step.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "tessal/base/trace.h"
#include "tessal/engine/base_pin.h"
#include "tessal/engine/image_ident.h"

namespace tsl {

// F offers GetResetLock, IsActive, the identity calls, and for input pins OnInputConnected.
template <class Base, class F>
class TSingleSidePin : public Base {
 public:
  template <class... A>
  explicit TSingleSidePin(F* filter, A... args) : Base(args...), m_pFilter(filter) {}

  HRESULT GetFilter(IBaseFilter** filter) override {
    if (!filter) return E_POINTER;
    *filter = m_pFilter ? static_cast<IBaseFilter*>(m_pFilter) : nullptr;
    if (m_pFilter) m_pFilter->NonDelegatingAddRef();
    return S_OK;
  }
  HRESULT SetIdent(std::int32_t id) override {
    return m_pFilter ? m_pFilter->SetIdent(id) : static_cast<HRESULT>(ERROR_INVALID_STATE);
  }
  HRESULT GetIdent(std::int32_t* id) override {
    return m_pFilter ? m_pFilter->GetIdent(id) : static_cast<HRESULT>(ERROR_INVALID_STATE);
  }
  HRESULT SetIdentEx(std::int32_t id, std::int32_t id2) override {
    return m_pFilter ? m_pFilter->SetIdentEx(id, id2) : static_cast<HRESULT>(ERROR_INVALID_STATE);
  }
  HRESULT GetIdentEx(std::int32_t* id, std::int32_t* id2) override {
    return m_pFilter ? m_pFilter->GetIdentEx(id, id2) : static_cast<HRESULT>(ERROR_INVALID_STATE);
  }

 protected:
  F* m_pFilter;  // the owner, not referenced; cleared on reset
};

// Input: every sample goes to the filter's AcceptInput (count 1 only).
template <class F>
class TTransformInputPin : public TSingleSidePin<CBaseInputPin, F> {
 public:
  TTransformInputPin(F* filter, std::uint32_t packetTypes, const wchar_t* name)
      : TSingleSidePin<CBaseInputPin, F>(filter, packetTypes, name, nullptr, nullptr) {}

  HRESULT CompleteConnect(IPin* peer) override {
    const HRESULT hr = CBaseInputPin::CompleteConnect(peer);
    if (hr == S_OK && this->m_pFilter) this->m_pFilter->OnInputConnected();
    return hr;
  }
  HRESULT ReceiveMultiple(IMediaSample** samples, std::int32_t count,
                          std::int32_t* processed) override {
    if (processed) *processed = 0;
    if (!samples) return E_POINTER;
    if (!this->IsActive()) return static_cast<HRESULT>(ERROR_INVALID_STATE);
    F* filter = this->m_pFilter;
    if (!filter) return S_FALSE;
    return filter->AcceptInput(samples, count, processed);
  }

 protected:
  void OnReset() override {
    this->ResetPin();
    this->m_pFilter = nullptr;
  }
};

// Output: a work item of the filter's work type; each step asks the filter's Step for one
// output sample and delivers it. A step result other than 0 and 1 is raised as event 3 with
// the step's text, else the code's text, else "Inner Execute failed".
template <class F>
class TTransformOutputPin : public TSingleSidePin<CSourceStreamPin, F> {
 public:
  TTransformOutputPin(F* filter, std::uint32_t packetTypes, EWorkType type, const wchar_t* name)
      : TSingleSidePin<CSourceStreamPin, F>(filter, packetTypes, name, nullptr, nullptr),
        m_eType(type) {}

  HRESULT GetWorkType(EWorkType* type) override {
    if (!type) return E_POINTER;
    *type = m_eType;
    return S_OK;
  }
  bool IsReadyFor(EWorkType) override {
    F* filter = this->m_pFilter;
    return filter && m_nFinished.load() == 0 && filter->IsReadyToTransform(m_eType);
  }
  HRESULT Execute(EWorkType type) override {
    this->m_nExecuteCount.fetch_add(1);
    CZorLock exec(m_ExecMutex);  // one step at a time
    if (!exec.IsLocked()) return exec.Result();
    m_sError.clear();
    const HRESULT hr = InnerExecute();
    if (hr != S_OK && hr != S_FALSE) {
      std::int32_t id = -1, id2 = -1;
      this->GetIdentEx(&id, &id2);
      const std::int64_t identity = static_cast<std::int64_t>(
          (static_cast<std::uint64_t>(static_cast<std::uint32_t>(id)) << 32) |
          static_cast<std::uint32_t>(id2));
      std::wstring text = m_sError;
      if (text.empty()) text = TslSysError(static_cast<unsigned long>(hr));
      if (text.empty()) text = L"Inner Execute failed";
      this->NotifyEvent(0x3, hr, 0, identity, text.c_str(), static_cast<IPin*>(this));
    }
    (void)type;
    return hr;
  }
  HRESULT InnerExecute() override {
    F* filter = this->m_pFilter;
    if (!filter) return static_cast<HRESULT>(ERROR_INVALID_STATE);
    return filter->Step(this, m_eType, &m_sError);
  }
  void SetFinished(bool finished) { m_nFinished.exchange(finished ? 1 : 0); }
  bool IsFinished() const { return m_nFinished.load() != 0; }
  // The allocator agreed with the downstream pin, with a reference.
  IMediaSampleAllocator* Allocator() {
    CZorLock lock(this->m_PinMutex);
    if (!lock.IsLocked() || !this->m_pAllocator) return nullptr;
    this->m_pAllocator->AddRef();
    return this->m_pAllocator;
  }
  SMediaType ConnectionType() {
    SMediaType mt;
    this->ConnectionMediaType(&mt, nullptr);
    return mt;
  }

 protected:
  void OnReset() override {
    this->ResetPin();
    this->m_pFilter = nullptr;
    m_nFinished.store(0);
  }

 private:
  EWorkType m_eType;
  std::atomic<std::int32_t> m_nFinished{0};
  CZorMutex m_ExecMutex;
  std::wstring m_sError;
};

}  // namespace tsl
