// The filter base of the streaming graph, and the small helpers that concrete pins use: the
// two step-table lookups and the builder of message samples.
//
// A filter joins one graph at a time (JoinFilterGraph, done by the graph's AddFilter): it then
// holds a reference on the graph, borrows its event sink, copies its parameter block and, when
// the filter is itself a prioritized object, is registered with the graph's executor. Reset
// (IResettable) is supplied by the concrete filters through OnReset.
//
// Pins are walked through the virtual GetPinCount and GetPin, which a base destructor can no
// longer reach: a concrete filter leaves its graph (LeaveGraph) before its pins go.
#pragma once

#include <cstdint>

#include "tessal/base/resettable.h"
#include "tessal/base/zor_lock.h"
#include "tessal/base/zor_unknown.h"
#include "tessal/engine/filter_interfaces.h"

namespace tsl {

class CBaseFilter : public CZorUnknown, public IBaseFilter, public CResettable {
 public:
  CBaseFilter(const wchar_t* name, IUnknown* outer, HRESULT* result);
  ~CBaseFilter() override;

  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  // IBaseFilter and IResettable, then the object base.
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  HRESULT GetPinCount(std::int32_t dir, std::int32_t* count) override;  // 120 here
  HRESULT JoinFilterGraph(IFilterGraph* graph, const wchar_t* name) override;
  HRESULT QueryFilterInfo(SFilterInfo* info) override;
  HRESULT AddPins(std::int32_t dir, std::int32_t count, std::int32_t* value,
                  std::int32_t* indices) override;  // E_FAIL here
  HRESULT FindPinByIdentity(std::int32_t dir, std::int32_t id, std::int32_t id2,
                            IPin** pin) override;
  HRESULT CancelByIdentity(std::int32_t id, std::int32_t id2) override;
  HRESULT Unnamed() override { return S_OK; }

  // Raised on the graph's event sink (E_NOTIMPL without one). For code 1 the third parameter
  // becomes this filter's IBaseFilter pointer.
  virtual HRESULT NotifyEvent(std::uint32_t code, std::int32_t p1, std::int32_t p2,
                              std::int64_t p3, const wchar_t* text, IUnknown* extra);
  // DisconnectAllPins, then JoinFilterGraph(null, null).
  virtual HRESULT LeaveGraph();
  virtual void DisconnectAllPins();

  // The graph with a reference, or null.
  IFilterGraph* GetGraph();
  // The copy of the graph's parameter block taken on joining.
  const std::uint8_t* GraphParameters() const { return m_graphParameters; }
  const wchar_t* GetFilterName() const { return m_szName; }

 protected:
  CZorMutex m_FilterMutex;
  IFilterGraph* m_pGraph = nullptr;
  IMediaEventSink* m_pSink = nullptr;  // borrowed from the graph
  wchar_t m_szName[128] = {};
  std::uint8_t m_graphParameters[kGraphParametersSize] = {};
};

// Step tables: { 32-bit word, 32-bit count, then count entries of 16 bytes { threshold as a
// little-endian IEEE double, 8 bytes of payload } }. Both work on numerator / denominator and
// return the entry's first byte; null for a null table, a count of 0 or a zero denominator.
// The last entry whose threshold is at most the fraction; null when none is.
const std::uint8_t* FindStepAtOrBelow(const std::uint8_t* table, std::uint64_t denominator,
                                      std::uint64_t numerator);
// The first entry whose threshold is at least the fraction; the last entry when none is.
const std::uint8_t* FindStepAtOrAbove(const std::uint8_t* table, std::uint64_t denominator,
                                      std::uint64_t numerator);

// A sample carrying a code and a text: a 58-byte chunk header (0x003A4A43, first, second,
// 0x00000302, text length + 5), the code at 58 and the UTF-8 text with its zero from 62.
// *sample is null when the code is 0, the text null or empty, the allocator null, the first
// value 0, or no sample could be had.
void MakeMessageSample(IMediaSample** sample, IMediaSampleAllocator* allocator,
                       std::uint32_t first, std::uint32_t second, std::uint32_t code,
                       const wchar_t* text);

}  // namespace tsl
