// The fixed rules that choose a streaming graph's filter chain: per graph mode the renderer
// and, in modes 4 and 9, an extra network source; per graph mode and pipeline code the source
// and transform filters, by class identifier. Graph modes 1 to 5 render into the viewer,
// 6 "GBN", 7 "LAN", 8 "DSL" and 9 "PXY" to the network. The tables are process-wide
// constants; the numbering maps are built once on first use.
#pragma once

#include <cstdint>

#include "platform/com/unknown.h"
#include "tessal/base/zor_unknown.h"

namespace tsl {

// A pipeline: class identifiers, the source first, ended by null.
using TPipeline = const GUID* const*;

// {4F5D2760-3326-47BC-AEDD-B2E516F7A294}
extern const IID IID_IPipelineRules;
// {18484974-E21F-45A3-851B-3A31EB1EB3DB}
extern const IID IID_IClass;

struct IPipelineRules : XUnknown {
  // The class value of the filter class table; 0 for null or a class not in it.
  virtual std::int32_t GetClassValue(const GUID* classId) = 0;
  // CLSID_RQSRenderer for modes 1-5, CLSID_NetworkRenderer for 6-9, else null.
  virtual const GUID* GetRenderer(std::int32_t mode) = 0;
  // CLSID_NetworkSourceFilter for modes 4 and 9, else null.
  virtual const GUID* GetExtraSource(std::int32_t mode) = 0;
  // Null for a mode outside 1-9, a code the mode does not list, or an entry without one.
  virtual TPipeline GetPipeline(std::int32_t mode, std::int32_t code) = 0;
  virtual std::int32_t ClassIdToIndex(const GUID* classId) = 0;
  // The pipeline numbered one less than the argument: null for 0, 1, 34 and above 80.
  virtual TPipeline GetPipelineById(std::int32_t number) = 0;
  // The pipeline's number (1-79, never 33); 0 for null or an array not in the table.
  virtual std::int32_t GetPipelineId(TPipeline pipeline) = 0;

 protected:
  ~IPipelineRules() = default;
};

struct IClass : XUnknown {
  virtual HRESULT GetClassID(const GUID** out) = 0;
  virtual std::int32_t GetClassIndex() = 0;

 protected:
  ~IClass() = default;
};

// The class's position (1-16) in the filter class table, or -1.
std::int32_t ClassIdToIndex(const GUID* classId);

class CPipelineRules : public CZorUnknown, public IPipelineRules, public IClass {
 public:
  explicit CPipelineRules(IUnknown* outer = nullptr);

  // The class factory's creation function ("PipelineRules").
  static IZorNonDelegatingUnknown* CreateInstance(IUnknown* outer, HRESULT* result);

  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  std::int32_t GetClassValue(const GUID* classId) override;
  const GUID* GetRenderer(std::int32_t mode) override;
  const GUID* GetExtraSource(std::int32_t mode) override;
  TPipeline GetPipeline(std::int32_t mode, std::int32_t code) override;
  std::int32_t ClassIdToIndex(const GUID* classId) override;
  TPipeline GetPipelineById(std::int32_t number) override;
  std::int32_t GetPipelineId(TPipeline pipeline) override;

  HRESULT GetClassID(const GUID** out) override;
  std::int32_t GetClassIndex() override;
};

// Supplies CPipelineRules to the engine's class table (CLSID_PipelineRules).
void TslRegisterPipelineRulesClass();

}  // namespace tsl
