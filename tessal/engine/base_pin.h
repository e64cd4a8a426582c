// Pins of the streaming graph: the pin base with its connection protocol, the input and
// output kinds, the output pin that is itself a prioritized work item, and the input pin that
// lends its upstream neighbour one sample at a time.
//
// Pins are engine objects of their own (not aggregated into their filter): a pin's
// QueryInterface answers the pin's interfaces. A pin knows its filter only through GetFilter,
// which every concrete pin supplies. Input and output pins carry an image identity
// (IImageIdent, IImageIdentEx); an input pin copies its peer's identity on connection.
//
// Reset (IResettable) is supplied by the concrete pins through OnReset, as a rule by calling
// ResetPin().
#pragma once

#include <cstdint>
#include <vector>

#include "tessal/base/resettable.h"
#include "tessal/base/zor_lock.h"
#include "tessal/base/zor_unknown.h"
#include "tessal/engine/filter_interfaces.h"
#include "tessal/engine/image_ident.h"
#include "tessal/engine/media_type.h"
#include "tessal/engine/sample_allocator.h"
#include "tessal/engine/work_item.h"

namespace tsl {

struct IGraphExecutor;

class CBasePin : public CZorUnknown, public IPin, public CResettable {
 public:
  CBasePin(std::int32_t dir, std::uint32_t packetTypes, const wchar_t* name, IUnknown* outer,
           HRESULT* result);
  ~CBasePin() override;

  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  // IPin and IResettable, then the object base.
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  HRESULT Connect(IPin* receiver, const SMediaType* mediaType, IUnknown* context) override;
  HRESULT CompleteConnect(IPin* peer) override;
  HRESULT RegisterWithExecutor() override;
  HRESULT Disconnect() override { return BreakConnection(); }
  HRESULT IsConnectedTo(IPin* pin) override;
  HRESULT ConnectedTo(IPin** pin) override;
  HRESULT ReceiveConnection(IPin* connector, const SMediaType* mediaType,
                            IUnknown* context) override;
  HRESULT ConnectionMediaType(SMediaType* mediaType, IUnknown** context) override;
  HRESULT QueryDirection(std::int32_t* dir) override;
  HRESULT Reserved1(void*) override { return S_OK; }
  HRESULT Reserved2(void*, void*) override { return S_OK; }
  HRESULT Reserved3(void*) override { return S_OK; }
  HRESULT QueryPinInfo(SPinInfo* info) override;
  HRESULT EnumMediaTypes(SMediaType* mediaType, std::uint32_t index, std::uint32_t* count,
                         IUnknown** context) override;
  std::uint32_t GetPacketTypes() override { return m_nPacketTypes; }

  // Back to unconnected with no offered types (and no executor registration).
  virtual void ResetPin();
  virtual HRESULT RemoveFromExecutor();
  // Raised through the filter's graph (1 without a filter).
  virtual HRESULT NotifyEvent(std::uint32_t code, std::int32_t p1, std::int32_t p2,
                              std::int64_t p3, const wchar_t* text, IUnknown* extra);
  virtual HRESULT GetFilter(IBaseFilter** filter) = 0;
  // Null when the pin's filter is in no graph or the graph has no executor.
  virtual IGraphExecutor* GetGraphExecutor();
  // 0 when a connection was broken, 1 when the pin was not connected.
  virtual HRESULT BreakConnection();

  // Replaces the offered media types and the connection context (null clears it). Throws
  // std::length_error for more types than 32-bit sizes allow.
  void SetMediaTypes(const SMediaType* types, std::uint32_t count, IUnknown* context);

  std::int32_t GetDirection() const { return m_nDirection; }

  // The largest number of offered types.
  static constexpr std::uint32_t kMaxMediaTypes = 122713351;

 protected:
  // The prioritized object of the pin's owner, with a reference, or null.
  IPrioritizedObject* OwnerPrioritizedObject();
  // The base step of RemoveFromExecutor.
  void RemoveOwnerFromExecutor();
  // Drops the connection fields (caller holds the pin mutex); the references to release.
  void ClearConnectionLocked(IPin** peer, IUnknown** context);

  CZorMutex m_PinMutex;
  IPin* m_pConnected = nullptr;
  std::int32_t m_nDirection;
  std::uint32_t m_nPacketTypes;
  SMediaType m_mt;
  IUnknown* m_pContext = nullptr;
  CZorSpinLock m_MediaTypeLock;
  std::vector<SMediaType> m_mediaTypes;
};

// Answers IImageIdent and IImageIdentEx of the pin's identity.
class CIdentPin : public CBasePin, public CImageIdentEx {
 public:
  using CBasePin::CBasePin;
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;
  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT Reset() override { return CResettable::Reset(); }
  HRESULT ReleaseReset() override { return CResettable::ReleaseReset(); }
  bool IsActive() override { return CResettable::IsActive(); }
  ITimedLockable* GetResetLock() override { return CResettable::GetResetLock(); }
};

class CBaseInputPin : public CIdentPin, public IMemInputPin {
 public:
  CBaseInputPin(std::uint32_t packetTypes, const wchar_t* name, IUnknown* outer,
                HRESULT* result);
  ~CBaseInputPin() override;

  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  // IMemInputPin, then the identity and the pin base.
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  HRESULT GetAllocator(IMediaSampleAllocator** allocator) override;
  HRESULT NotifyAllocator(IMediaSampleAllocator* allocator, std::int32_t flag) override;
  // 0 when the sample was processed, 1 when not, else the failure of ReceiveMultiple.
  HRESULT Receive(IMediaSample* sample) override;

  void ResetPin() override;

  // The agreed allocator with a reference, or null.
  IMediaSampleAllocator* GetAgreedAllocator();

 protected:
  CZorSpinLock m_AllocatorLock;
  IMediaSampleAllocator* m_pAllocator = nullptr;
};

class CBaseOutputPin : public CIdentPin {
 public:
  CBaseOutputPin(std::uint32_t packetTypes, const wchar_t* name, IUnknown* outer,
                 HRESULT* result);
  ~CBaseOutputPin() override;

  HRESULT CompleteConnect(IPin* receiver) override;
  HRESULT BreakConnection() override;
  HRESULT RemoveFromExecutor() override;
  void ResetPin() override;

  // The chosen allocator's requests; E_NOINTERFACE without one.
  virtual HRESULT GetSample(IMediaSample** sample, std::uint32_t size);
  virtual HRESULT GetDefaultSample(IMediaSample** sample);
  virtual HRESULT ReturnSample(IMediaSample* sample);
  // VFW_E_NOT_CONNECTED without a peer or when it has no sample input.
  virtual HRESULT Deliver(IMediaSample* sample);
  virtual HRESULT DeliverMultiple(IMediaSample** samples, std::int32_t count,
                                  std::int32_t* processed);
  virtual HRESULT DecideAllocator(IMemInputPin* input, IMediaSampleAllocator** allocator);
  // The graph's allocator, or a new one when the filter is in no graph.
  virtual HRESULT InitAllocator(IMediaSampleAllocator** allocator);

 protected:
  // Drops the allocator and the peer's sample input.
  void DropAllocatorAndInput();

  IMediaSampleAllocator* m_pAllocator = nullptr;
  IMemInputPin* m_pInputPin = nullptr;
};

// An output pin that is a prioritized work item: the executor runs it (Execute), and its
// InnerExecute produces and delivers samples. Concrete pins supply InnerExecute, IsReadyFor
// and GetWorkType.
class CSourceStreamPin : public CBaseOutputPin, public CPrioritizedObjectNode {
 public:
  CSourceStreamPin(std::uint32_t packetTypes, const wchar_t* name, IUnknown* outer,
                   HRESULT* result);
  ~CSourceStreamPin() override;

  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  // The prioritized node first, then the output pin.
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;
  HRESULT Reset() override { return CResettable::Reset(); }
  HRESULT ReleaseReset() override { return CResettable::ReleaseReset(); }
  bool IsActive() override { return CResettable::IsActive(); }
  ITimedLockable* GetResetLock() override { return CResettable::GetResetLock(); }

  // Counts the step and runs InnerExecute; a result other than 0 and 1 is raised as event 3
  // ("Inner Execute failed") with the pin's identity.
  HRESULT Execute(EWorkType type) override;
  void ResetPin() override;

  virtual HRESULT InnerExecute() = 0;
};

// An input pin (packet type 32) that is the allocator of its upstream pin: it lends one
// sample from the graph's allocator and hands the same sample out again while it is large
// enough.
class CSingleSampleInputPin : public CBaseInputPin, public IMediaSampleAllocator {
 public:
  CSingleSampleInputPin(const wchar_t* name, IUnknown* outer, HRESULT* result);
  ~CSingleSampleInputPin() override;

  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  HRESULT GetAllocator(IMediaSampleAllocator** allocator) override;

  HRESULT Initialize(const wchar_t*, std::uint32_t, std::uint32_t, IHeap*, std::uint64_t,
                     std::uint32_t) override {
    return ERROR_CALL_NOT_IMPLEMENTED;
  }
  HRESULT GetSample(IMediaSample** sample, std::uint32_t size) override;
  HRESULT GetDefaultSample(IMediaSample**) override { return ERROR_CALL_NOT_IMPLEMENTED; }
  HRESULT ReturnSample(IMediaSample* sample) override;
  std::uint32_t GetSampleSize() override;
  HRESULT GetHeapSample(IMediaSample**, std::uint32_t) override {
    return ERROR_CALL_NOT_IMPLEMENTED;
  }

  HRESULT RemoveFromExecutor() override;
  void ResetPin() override;

 protected:
  // Lets go of the lent sample without giving it back to the allocator, so that whoever
  // still holds it keeps its data; the next GetSample takes a fresh one.
  void ForgetLentSample();

 private:
  void DropLentSample();

  CZorMutex m_SampleMutex;
  IMediaSample* m_pSample = nullptr;
  IMediaSampleAllocator* m_pGraphAllocator = nullptr;
};

}  // namespace tsl
