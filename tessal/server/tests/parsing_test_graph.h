// A stand-in for the streaming graph in the parsing work item's tests: it answers the three
// faces the item uses (IFilterGraph for the file opener, IMediaEventSink for the events and
// IGraphBuilder to be recognised as a graph) and records every event. For a file description
// it keeps the description's fields and the file's whole content, read when it arrives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tessal/base/zor_unknown.h"
#include "tessal/engine/engine_string.h"
#include "tessal/engine/file_link.h"
#include "tessal/engine/filter_interfaces.h"
#include "tessal/engine/image_ident.h"
#include "tessal/engine/virtual_file.h"

namespace parsing_test {

// One record for each Notify call. The numbers are copied as passed; text stays empty when the
// event brings no IString, and the file fields keep their defaults unless isFile is set, so a zero
// objectType means something only together with isFile.
struct SEvent {
  std::uint32_t code = 0;
  std::int32_t p1 = 0;
  std::int32_t p2 = 0;
  std::int64_t p3 = 0;
  std::wstring text;
  // File descriptions only.
  bool isFile = false;
  std::wstring firstKey, secondKey;
  std::int32_t frameIndex = 0;
  std::uint32_t frameCount = 0, multiFrame = 0, objectType = 0;
  tsl::SMediaType mediaType;
  std::vector<std::uint8_t> bytes;
  bool swapped = false;  // the file answers IFileEndianNess with true
};

// Every byte a file delivers from its start, with reads of at most `piece` bytes; a file
// that delivers only whole (the metadata file) is read in one piece of its size.
inline std::vector<std::uint8_t> ReadWhole(tsl::IFileZavazuor* file) {
  std::vector<std::uint8_t> out;
  const std::uint64_t size = file->GetSize();
  // An empty file, one of unknown size or one above 64 MiB (67,108,864 bytes) gives an empty
  // vector. The cap also keeps the narrowing of the remaining size to 32 bits in the loop
  // lossless.
  if (size == 0 || size == tsl::kUnknownSize || size > (64u << 20)) return out;
  // The result must not depend on where an earlier reader left the file pointer.
  file->SetFilePointer(0, tsl::FILE_BEGIN);
  out.resize(size);
  std::uint64_t got = 0;
  while (got < size) {
    // Asks for the whole remainder and accepts less: with a size of 10 and reads that return 4, 4
    // and 2, the requests are for 10, 6 and 2 bytes.
    const std::uint32_t n = file->Read(out.data() + got, static_cast<std::uint32_t>(size - got));
    // Without this exit a file that ends before its stated size would keep the loop running
    // forever.
    if (n == 0) break;
    got += n;
  }
  // Drops the zero-filled tail after an early end, so the vector's size is the number of bytes
  // delivered.
  out.resize(got);
  return out;
}

// Notify appends to events, and Files and Last search that list. Both return pointers into it, so
// a further Notify can invalidate them; fetch them again after more events have arrived.
class CTestGraph : public CZorUnknown,
                   public tsl::IFilterGraph,
                   public tsl::IMediaEventSink,
                   public tsl::IGraphBuilder {
 public:
  // asGraph: answers IGraphBuilder; opener: hands out a file link manager.
  CTestGraph(bool asGraph, bool opener) : CZorUnknown(L"CTestGraph", nullptr), m_bGraph(asGraph) {
    // Without an opener m_pManager stays null for the object's whole life, which makes
    // GetFileLinkManager fail and LinkCount return 0.
    if (opener) {
      m_pManager = new tsl::CFileLinkManager();
      // The graph's own reference, given back in the destructor. Callers of GetFileLinkManager get
      // a separate one.
      m_pManager->NonDelegatingAddRef();
    }
  }
  ~CTestGraph() override {
    if (m_pManager) m_pManager->NonDelegatingRelease();
  }

  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  // The casts matter: the interfaces are separate base subobjects, and out must receive the
  // address of the one asked for, not that of the whole object.
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == tsl::IID_IFilterGraph)
      return ZorGetInterface(static_cast<tsl::IFilterGraph*>(this), out);
    if (iid == tsl::IID_IMediaEventSink)
      return ZorGetInterface(static_cast<tsl::IMediaEventSink*>(this), out);
    // When asGraph was false the request falls through to the base class, while the file opener
    // and the event sink are still answered.
    if (iid == tsl::IID_IGraphBuilder && m_bGraph)
      return ZorGetInterface(static_cast<tsl::IGraphBuilder*>(this), out);
    return CZorUnknown::NonDelegatingQueryInterface(iid, out);
  }

  // IMediaEventSink
  HRESULT Notify(std::uint32_t code, std::int32_t p1, std::int32_t p2, std::int64_t p3,
                 IUnknown* text, IUnknown* extra) override {
    // Both objects belong to the caller. Whatever the record needs is copied out here, and the
    // references gained on the way are released before returning.
    SEvent e;
    e.code = code;
    e.p1 = p1;
    e.p2 = p2;
    e.p3 = p3;
    tsl::IString* string = nullptr;
    if (text && text->QueryInterface(tsl::IID_IString, reinterpret_cast<void**>(&string)) == S_OK) {
      // Copied into the wstring before Release, since the string object may not outlive that call.
      e.text = string->GetText();
      string->Release();
    }
    tsl::IRenderFileInfo* info = nullptr;
    if (extra &&
        extra->QueryInterface(tsl::IID_IRenderFileInfo, reinterpret_cast<void**>(&info)) == S_OK) {
      e.isFile = true;
      XUnknown* source = nullptr;
      std::int32_t ident = 0;
      // ident is fetched only because the call has a place for it and is not recorded. The source
      // comes back with a reference that is released below.
      info->GetFileInfo(&source, &ident, &e.firstKey, &e.secondKey, &e.frameIndex, &e.frameCount,
                        &e.multiFrame, &e.mediaType, &e.objectType, nullptr);
      tsl::IFileZavazuor* file = nullptr;
      if (source &&
          source->QueryInterface(tsl::IID_IFileZavazuor, reinterpret_cast<void**>(&file)) == S_OK) {
        // Nothing keeps the file after this call, so later comparisons work on this copy.
        e.bytes = ReadWhole(file);
        tsl::IFileEndianNess* endian = nullptr;
        if (file->QueryInterface(tsl::IID_IFileEndianNess, reinterpret_cast<void**>(&endian)) ==
            S_OK) {
          // swapped stays false both for a file without this interface and for one that answers
          // false.
          e.swapped = endian->IsSwapped();
          endian->Release();
        }
        file->Release();
      }
      if (source) source->Release();
      info->Release();
    }
    // Moved rather than copied, because bytes can hold up to 64 MiB.
    events.push_back(std::move(e));
    return S_OK;
  }

  // The file descriptions of one object type.
  std::vector<const SEvent*> Files(std::uint32_t objectType) const {
    // The pointers follow the order of arrival; the vector is empty when nothing matches.
    std::vector<const SEvent*> out;
    for (const SEvent& e : events)
      if (e.isFile && e.objectType == objectType) out.push_back(&e);
    return out;
  }
  // Searches from the newest event backwards and returns null when the code never arrived, so
  // check the result before using it.
  const SEvent* Last(std::uint32_t code) const {
    for (auto it = events.rbegin(); it != events.rend(); ++it)
      if (it->code == code) return &*it;
    return nullptr;
  }

  // IFilterGraph: only the file opener is used.
  HRESULT GetFileLinkManager(tsl::IFileLinkManager** manager) override {
    if (!manager) return E_POINTER;
    *manager = m_pManager;
    // The caller's pointer has already been set to null at this point, so it holds no stale value
    // after the failure.
    if (!m_pManager) return E_FAIL;
    // This reference is the caller's to release.
    static_cast<tsl::IFileLinkManager*>(m_pManager)->AddRef();
    return S_OK;
  }
  // The stubs from here on leave their output parameters untouched, so only the returned E_NOTIMPL
  // tells a caller that nothing was delivered.
  HRESULT AddFilter(tsl::IBaseFilter*, const wchar_t*) override { return E_NOTIMPL; }
  HRESULT RemoveFilter(tsl::IBaseFilter*) override { return E_NOTIMPL; }
  HRESULT GetFilterCount(std::int32_t*) override { return E_NOTIMPL; }
  HRESULT FindFiltersByClass(tsl::IBaseFilter**, const GUID*, std::int32_t*) override {
    return E_NOTIMPL;
  }
  HRESULT NotImplemented(void*, void*, void*) override { return E_NOTIMPL; }
  HRESULT SetGraphParameters(const std::uint8_t*) override { return E_NOTIMPL; }
  HRESULT GetGraphParameters(std::uint8_t*) override { return E_NOTIMPL; }
  HRESULT GetGraphParametersPtr(std::uint8_t**) override { return E_NOTIMPL; }
  HRESULT SetAllocator(tsl::IMediaSampleAllocator*) override { return E_NOTIMPL; }
  HRESULT GetAllocator(tsl::IMediaSampleAllocator**) override { return E_NOTIMPL; }
  HRESULT SetFileLinkManager(tsl::IFileLinkManager*) override { return E_NOTIMPL; }
  HRESULT AddEventListener(tsl::IParentEventSink*) override { return E_NOTIMPL; }
  HRESULT RemoveEventListener(tsl::IParentEventSink*) override { return E_NOTIMPL; }
  HRESULT SetEventListenerCode(tsl::IParentEventSink*, std::uint32_t, std::int32_t) override {
    return E_NOTIMPL;
  }
  HRESULT Reserved() override { return E_NOTIMPL; }

  // IGraphBuilder: answered only to be recognised as a graph.
  HRESULT Connect(tsl::IPin*, tsl::IPin*) override { return E_NOTIMPL; }
  HRESULT AddSource(IUnknown*, std::int32_t, std::int32_t, const tsl::SMediaType*,
                    const std::uint8_t*, tsl::IBaseFilter**, std::uint32_t) override {
    return E_NOTIMPL;
  }
  HRESULT RenderZavazuor(IUnknown*, std::int32_t, const tsl::SMediaType*,
                         const std::uint8_t*) override {
    return E_NOTIMPL;
  }
  HRESULT RenderFile(const wchar_t*, std::int32_t, const tsl::SMediaType*,
                     const std::uint8_t*) override {
    return E_NOTIMPL;
  }
  // An overload of the three-pointer NotImplemented above, told apart by its parameter count; the
  // two belong to different interfaces and both need a body.
  HRESULT NotImplemented(void*) override { return E_NOTIMPL; }
  HRESULT RenderZavazuorEx(IUnknown*, std::int32_t, std::int32_t, std::int32_t,
                           const tsl::SMediaType*, std::int32_t, const std::uint8_t*,
                           std::int32_t) override {
    return E_NOTIMPL;
  }
  HRESULT Render(IUnknown*, std::int32_t, std::int32_t, const tsl::SMediaType*, const std::uint8_t*,
                 std::uint32_t) override {
    return E_NOTIMPL;
  }
  HRESULT SetDirectRender(std::int32_t) override { return E_NOTIMPL; }
  HRESULT AddHost(const wchar_t*, std::uint16_t, std::int32_t, const wchar_t*, std::uint16_t,
                  std::int32_t, const wchar_t*, std::uint32_t, const wchar_t*,
                  const wchar_t*) override {
    return E_NOTIMPL;
  }
  HRESULT SetRules(tsl::IPipelineRules*) override { return E_NOTIMPL; }
  HRESULT GetRules(tsl::IPipelineRules**) override { return E_NOTIMPL; }
  HRESULT GetRenderer(tsl::IBaseFilter**) override { return E_NOTIMPL; }
  HRESULT GetMasterObjectList(tsl::IMasterObjectList**) override { return E_NOTIMPL; }

  // A result of 0 can mean either a manager with a count of zero or a graph built without an
  // opener.
  std::uint32_t LinkCount() { return m_pManager ? m_pManager->GetCount() : 0; }

  std::vector<SEvent> events;

 private:
  bool m_bGraph;
  tsl::CFileLinkManager* m_pManager = nullptr;
};

}  // namespace parsing_test
