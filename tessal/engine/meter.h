// Data-rate meters: count the samples and bytes that pass a point of a graph, give the rate
// and log a one-line report every n-th count with the engine's memory and sample figures.
#pragma once

#include <atomic>
#include <cstdint>

#include "tessal/base/resettable.h"
#include "tessal/base/zor_unknown.h"

namespace tsl {

// {E885B1A9-2421-41E4-B9B4-6C67B568E0A6}
extern const IID IID_IThroughput;

struct IThroughput : XUnknown {
  // The first sample of an empty window only opens it; later ones add their bytes.
  virtual void AddSample(std::uint64_t bytes) = 0;
  virtual std::uint64_t GetBytesPerSecond() = 0;
  virtual double GetMBPerSecond() = 0;
  virtual std::int64_t GetIdleTime() = 0;  // ms since the last sample
  virtual void AdjustStart(std::int64_t milliseconds) = 0;

 protected:
  ~IThroughput() = default;
};

// The meter mix-in; the containing object supplies the XUnknown and resettable operations.
class CThroughput : public IResettable, public IThroughput {
 public:
  void AddSample(std::uint64_t bytes) override;
  std::uint64_t GetBytesPerSecond() override;
  double GetMBPerSecond() override;
  std::int64_t GetIdleTime() override;
  void AdjustStart(std::int64_t milliseconds) override;

  virtual ~CThroughput() = default;
  virtual HRESULT QueryThroughputInterface(REFIID iid, void** out);
  // Empties the window; the sample count stays.
  virtual void ResetWindow();
  // Counts one and, on every `every`-th count, logs the report line (label: the first and
  // second numbers unless first is -1). With resetAfter the window is emptied afterwards.
  virtual void Report(const wchar_t* label, std::int32_t first, std::int32_t second,
                      std::uint64_t every, bool resetAfter);

  std::uint64_t GetSampleCount() const { return m_nSamples.load(); }

 protected:
  std::atomic<std::uint64_t> m_nStart{0};
  std::atomic<std::uint64_t> m_nLast{0};
  std::atomic<std::uint64_t> m_nBytes{0};
  std::atomic<std::uint64_t> m_nSamples{0};
};

// A free-standing meter. With `immortal` it holds a reference on itself, so that a meter with
// static storage is never deleted by Release.
class CExternalThroughput : public CZorUnknown, public CThroughput, public CResettable {
 public:
  explicit CExternalThroughput(bool immortal);

  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
    return CZorUnknown::NonDelegatingQueryInterface(iid, out);
  }
  HRESULT Reset() override { return CResettable::Reset(); }
  HRESULT ReleaseReset() override { return CResettable::ReleaseReset(); }
  bool IsActive() override { return CResettable::IsActive(); }
  ITimedLockable* GetResetLock() override { return CResettable::GetResetLock(); }

 protected:
  void OnReset() override { ResetWindow(); }
};

}  // namespace tsl
