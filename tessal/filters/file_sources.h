// The file-link source filters: a graph's data in a file the engine opened as a file
// zavazuor, delivered by the single output pin as samples with the 58-byte header.
// - CFileLinkSourceFilter: the whole file in one sample of complete data.
// - CIncrementalFileLinkSourceFilter: growing chunks paced by the filter's progress table.
// - CCvxIncrementalFLSourceFilter: a Cvx stream in chunks ending at its resolution levels.
// Every read names its position (IFileZavazuor::ReadAt), so a zavazuor's own read position
// never matters.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "tessal/engine/filter_interfaces.h"
#include "tessal/engine/image_ident.h"
#include "tessal/engine/media_type.h"
#include "tessal/engine/pipeline_rules.h"
#include "tessal/engine/resumable.h"
#include "tessal/engine/source_filter.h"
#include "tessal/engine/virtual_file.h"
#include "tessal/filters/transform_pins.h"

namespace tsl {

class CFileLinkSourceBase;

// The common part of the three pins: the filter, the allocator, one sample per chunk.
class CFileLinkPinBase : public TSingleSidePin<CSourceStreamPin, CFileLinkSourceBase> {
 public:
  CFileLinkPinBase(CFileLinkSourceBase* filter, std::uint32_t packetTypes, const wchar_t* name);

  // The text of the last failure ("" after a success).
  std::wstring LastErrorText();
  void Forget() { m_pFilter = nullptr; }

 protected:
  IMediaSampleAllocator* Allocator();
  // A sample of 58 + chunk bytes with its header written (payload still to fill): the packet
  // type and markers, offset, end offset, object length and the filter's identity.
  HRESULT MakeChunkSample(IMediaSampleAllocator* allocator, std::uint64_t chunk,
                          std::uint32_t flags, std::uint64_t offset, std::uint64_t size,
                          IMediaSample** out);
  void SetError(const std::wstring& text);
  bool Connected();
  std::int32_t FirstIdent() {
    std::int32_t a = -1, b = -1;
    GetIdentEx(&a, &b);
    return a;
  }

  CZorSpinLock m_errorLock;
  std::wstring m_errorText;
};

class CFileLinkSourceBase : public CSource,
                            public IFileLinkSourceFilter,
                            public CImageIdentEx,
                            public IClass {
 public:
  CFileLinkSourceBase(const wchar_t* name, const GUID* classId);
  ~CFileLinkSourceBase() override;

  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;
  HRESULT Reset() override { return CResettable::Reset(); }
  HRESULT ReleaseReset() override { return CResettable::ReleaseReset(); }
  bool IsActive() override { return CResettable::IsActive(); }
  ITimedLockable* GetResetLock() override { return CResettable::GetResetLock(); }

  // Holds the zavazuor (E_POINTER without one, the previous source kept); gives the pin the
  // media type when there is one and keeps a copy (else a zeroed record).
  HRESULT SetFileSource(IUnknown* zavazuor, const SMediaType* mediaType,
                        std::uint32_t extra) override;

  // One output pin, connected like a transform's.
  std::int32_t GetFilterKind() override { return 1; }
  std::int32_t GetOutputPinCount() override { return 1; }
  IPin* GetOutputPin(std::int32_t index) override;

  HRESULT GetClassID(const GUID** out) override;
  std::int32_t GetClassIndex() override;

  // The zavazuor with a reference, or null.
  IFileZavazuor* Zavazuor();
  SMediaType MediaType();
  // The band table that paces the chunks (a step table; null: none). Kept, not copied.
  void SetProgressTable(const std::uint8_t* table) { m_pProgressTable.store(table); }
  const std::uint8_t* ProgressTable() const { return m_pProgressTable.load(); }
  CFileLinkPinBase* Pin() { return m_pPin; }

 protected:
  void SetPin(CFileLinkPinBase* pin);
  void OnReset() override;

 private:
  const GUID* m_pClassId;
  CFileLinkPinBase* m_pPin = nullptr;
  CZorSpinLock m_sourceLock;
  IFileZavazuor* m_pZavazuor = nullptr;
  SMediaType m_mediaType;
  std::atomic<const std::uint8_t*> m_pProgressTable{nullptr};
};

class CFileLinkSourcePin : public CFileLinkPinBase {
 public:
  explicit CFileLinkSourcePin(CFileLinkSourceBase* filter);
  bool IsReadyFor(EWorkType type) override;
  HRESULT GetWorkType(EWorkType* type) override;
  HRESULT InnerExecute() override;

 protected:
  void OnReset() override;

 private:
  std::atomic<bool> m_bDone{false};
};

class CIncrementalFileSourcePin : public CFileLinkPinBase {
 public:
  explicit CIncrementalFileSourcePin(CFileLinkSourceBase* filter);
  bool IsReadyFor(EWorkType type) override;
  HRESULT GetWorkType(EWorkType* type) override;
  HRESULT InnerExecute() override;
  std::uint64_t Delivered() const { return m_nDelivered.load(); }

 protected:
  void OnReset() override;

 private:
  std::atomic<bool> m_bDone{false};
  std::atomic<std::uint64_t> m_nSize{0};
  std::atomic<std::uint64_t> m_nDelivered{0};
};

class CCvxIncrementalFileSourcePin : public CFileLinkPinBase {
 public:
  explicit CCvxIncrementalFileSourcePin(CFileLinkSourceBase* filter);
  bool IsReadyFor(EWorkType type) override;
  HRESULT GetWorkType(EWorkType* type) override;
  HRESULT InnerExecute() override;
  std::vector<std::uint64_t> LevelTable();

 protected:
  void OnReset() override;

 private:
  std::atomic<bool> m_bDone{false};
  std::uint64_t m_nSize = 0;
  std::uint64_t m_nDelivered = 0;
  std::vector<std::uint64_t> m_levels;  // level ends, full image first
};

class CFileLinkSourceFilter : public CFileLinkSourceBase {
 public:
  CFileLinkSourceFilter();
  static IZorNonDelegatingUnknown* CreateInstance(IUnknown* outer, HRESULT* result);
};

class CIncrementalFileLinkSourceFilter : public CFileLinkSourceBase, public CResumable {
 public:
  CIncrementalFileLinkSourceFilter();
  static IZorNonDelegatingUnknown* CreateInstance(IUnknown* outer, HRESULT* result);
  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;
  HRESULT ResumePin(const std::uint8_t* record, IUnknown* pin) override;
  HRESULT FillResumeRecord(SMediaType* mediaType, IUnknown* pin) override;
};

class CCvxIncrementalFLSourceFilter : public CFileLinkSourceBase {
 public:
  CCvxIncrementalFLSourceFilter();
  static IZorNonDelegatingUnknown* CreateInstance(IUnknown* outer, HRESULT* result);
};

// Supplies the three file-link source filters to the engine's class table.
void TslRegisterFileSourceClasses();

}  // namespace tsl
