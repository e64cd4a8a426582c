/*
 * Offers CObjectParser as a COM object in two builds that differ in class id, interface id and
 * element text form. RegisterObjectParserClasses ties each class id to a creator, and
 * CreateObjectParser asks for the same ids through CoCreateInstance. Both creators end in Create,
 * which hands out the reference-counted component; its Parse passes the work on to the parser it
 * holds.
 */
#include "tessal/dicomparser/parser_component.h"

#include <atomic>
#include <new>

#include "platform/com/activation.h"

const CLSID CLSID_ObjectParser = {
    0xCD677F70, 0x65E4, 0x49BA, {0x83, 0x22, 0xB6, 0xFE, 0x72, 0xD5, 0x9B, 0x19}};
const IID IID_IObjectParser = {
    0x5B3E55E8, 0x44DB, 0x4F9D, {0xBB, 0x55, 0xEE, 0x91, 0x71, 0x1C, 0x1B, 0x2E}};
const CLSID CLSID_ObjectParserServer = {
    0xF65CD444, 0xFA7F, 0x4EFD, {0xBF, 0x87, 0x98, 0x1D, 0x82, 0xB0, 0x30, 0x36}};
const IID IID_IObjectParserServer = {
    0xFDA4970A, 0x48E5, 0x434A, {0x86, 0x0D, 0x6F, 0x3C, 0x7A, 0xDA, 0xF4, 0xFC}};

namespace {

class CObjectParserComponent final : public IObjectParser {
 public:
  explicit CObjectParserComponent(bool server)
      : server_(server),
        parser_(server ? dicomparser::ElementTextForm::kFlat
                       : dicomparser::ElementTextForm::kNested) {}

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    // A build answers to IUnknown and its own interface id; the id of the other build gets
    // E_NOINTERFACE.
    const IID& own = server_ ? IID_IObjectParserServer : IID_IObjectParser;
    if (iid == IID_IUnknown || iid == own) {
      *out = static_cast<IObjectParser*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // Kept in a local because the members are gone after delete.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT GetTypeInfoCount(std::uint32_t* count) override {
    // Late binding through IDispatch is not offered: no type information, and the related calls
    // return E_NOTIMPL.
    if (count) *count = 0;
    return E_NOTIMPL;
  }
  HRESULT GetTypeInfo(std::uint32_t, std::uint32_t, void**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, const wchar_t**, std::uint32_t, std::uint32_t,
                        std::int32_t*) override {
    return E_NOTIMPL;
  }
  HRESULT Invoke(std::int32_t, REFIID, std::uint32_t, std::uint16_t, void*, void*, void*,
                 std::uint32_t*) override {
    return E_NOTIMPL;
  }

  HRESULT Parse(const wchar_t* path, const wchar_t* request,
                dicomparser::ElementCallback onElement, std::intptr_t, std::int32_t* objectCount,
                void* context, dicomparser::ErrorCallback onError,
                std::int32_t* errorCode) override {
    // The unnamed integer argument is ignored.
    return parser_.Parse(path, request, onElement, objectCount, context, onError, errorCode);
  }

  HRESULT Configure(const wchar_t*, std::int32_t* value) override {
    if (value) *value = 0;
    return S_OK;
  }

 private:
  // Private, so the object can end only through Release and cannot live on the stack.
  ~CObjectParserComponent() = default;

  std::atomic<ULONG> refs_{0};
  bool server_;
  dicomparser::CObjectParser parser_;
};

HRESULT Create(bool server, IUnknown* outer, REFIID iid, void** out) {
  if (outer) return CLASS_E_NOAGGREGATION;
  auto* component = new (std::nothrow) CObjectParserComponent(server);
  if (!component) return E_OUTOFMEMORY;
  // Holds the object during QueryInterface, as the count starts at 0. On success the Release below
  // leaves the caller's reference; on failure it brings the count back to 0 and deletes the
  // object.
  component->AddRef();
  const HRESULT hr = component->QueryInterface(iid, out);
  component->Release();
  return hr;
}

HRESULT CreateViewerBuild(IUnknown* outer, REFIID iid, void** out) {
  return Create(false, outer, iid, out);
}
HRESULT CreateServerBuild(IUnknown* outer, REFIID iid, void** out) {
  return Create(true, outer, iid, out);
}

}  // namespace

void RegisterObjectParserClasses() {
  plat::com::RegisterClass(CLSID_ObjectParser, &CreateViewerBuild);
  plat::com::RegisterClass(CLSID_ObjectParserServer, &CreateServerBuild);
}

HRESULT CreateObjectParser(bool server, IObjectParser** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  CoInitialize(nullptr);
  IUnknown* unknown = nullptr;
  HRESULT hr = CoCreateInstance(server ? CLSID_ObjectParserServer : CLSID_ObjectParser, nullptr,
                                CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&unknown));
  if (FAILED(hr)) return hr;
  hr = OleRun(unknown);
  if (SUCCEEDED(hr))
    hr = unknown->QueryInterface(server ? IID_IObjectParserServer : IID_IObjectParser,
                                 reinterpret_cast<void**>(out));
  // Drops the first reference in either case; on success *out holds its own.
  unknown->Release();
  // Folds other success codes, such as S_FALSE, into S_OK.
  return FAILED(hr) ? hr : S_OK;
}
