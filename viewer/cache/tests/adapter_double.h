// The viewer adapter's face with every operation doing nothing, for the cache tests' doubles
// to override what they record.
#pragma once

#include "tessal/adapter/viewer_adapter.h"
#include "tessal/base/zor_unknown.h"

// Most calls here report success, but CreateImageCollection, InitialiseWithServer, GetGraphModes
// and SpeedTest don't return S_OK. A test that depends on one of those has to override it in its
// own double.
class CAdapterFaceDouble : public CZorUnknown, public RQS::IViewerAdapter {
 public:
  explicit CAdapterFaceDouble(const wchar_t* name) : CZorUnknown(name, nullptr) {}
  // Takes CZorUnknown's answer for both bases. A double that adds another interface overrides it
  // again, as CAdapterDouble does after adding IResettable.
  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT AddName(const wchar_t*) override { return S_OK; }
  HRESULT AddCollection(RQS::IImageCollection*) override { return S_OK; }
  HRESULT RemoveCollection(RQS::IImageCollection*) override { return S_OK; }
  void SetCheckImages(std::int32_t) override {}
  std::int32_t GetCheckImages() override { return 1; }
  void SetUserValue(std::int32_t) override {}
  std::int32_t GetUserValue() override { return 0; }
  void SetUserValue2(std::int32_t) override {}
  std::int32_t GetUserValue2() override { return 0; }
  std::int32_t GetCollectionCount() override { return 0; }
  std::int32_t GetBasePriority() override { return 25000; }
  void Wake(bool) override {}
  tsl::SObjectId RegisterToken(const wchar_t*) override { return {}; }
  std::int32_t GetTokenNumber(const tsl::SObjectId&) override { return 0; }
  // Clears the output before failing, so a caller that ignores E_NOTIMPL finds null and not an
  // indeterminate pointer.
  HRESULT CreateImageCollection(RQS::IImageCollection** out, std::int32_t, std::int32_t,
                                std::int32_t) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT Initialise(std::int32_t) override { return S_OK; }
  // 1 is S_FALSE: it passes a SUCCEEDED test but fails a comparison with S_OK.
  HRESULT InitialiseWithServer(tsl::IFilterGraph*, IUnknown*, std::int32_t) override { return 1; }
  HRESULT SetCallback(RQS::IViewerAdapterCallbackInterface*) override { return S_OK; }
  HRESULT ReportObject(const tsl::SObjectId&) override { return S_OK; }
  // Empties the caller's vector, so entries from an earlier call can't pass for collections of
  // this adapter.
  HRESULT GetCollections(std::vector<RQS::IImageCollection*>& out) override {
    out.clear();
    return S_OK;
  }
  void SetUseHttpChannel(bool) override {}
  HRESULT ForceGraphMode(const wchar_t*) override { return S_OK; }
  HRESULT ClearState() override { return S_OK; }
  HRESULT ResetAdapter(bool, bool) override { return S_OK; }
  HRESULT GetGraphModes(tsl::IString** out) override {
    if (out) *out = nullptr;
    return S_FALSE;
  }
  // Fails without writing to the output pointers; the caller's variables keep whatever they held
  // before.
  HRESULT SpeedTest(const wchar_t*, std::int32_t, bool, const wchar_t*, std::int32_t, bool,
                    const wchar_t*, const wchar_t*, std::uint64_t*, double*, std::int32_t*,
                    std::int32_t*, RQS::IProgress*) override {
    return E_FAIL;
  }
  HRESULT Stop() override { return S_OK; }
};
