// Two prioritized work items that split an opened object into render files for the graph:
// - CPrioritizedEncodedPixelParserObject walks a multi-frame object's pixel data (work type
//   ETYP_ENCODED_PXL_PARSE) and registers one render file per frame, at most five frames per
//   execution, then lowers its priority by 10000; the object's metadata file (built from the
//   connection's extra data) is registered once.
// - CPrioritizedMetadataGenerator registers `total` metadata render files over one source
//   (ETYP_META_GENERATE), at most ten per execution.
// Events go to the owner's IMediaEventSink (see the EC_ constants); a render file's event has
// the tsl::IRenderFileInfo record as its subject.
#pragma once

#include <cstdint>
#include <string>

#include "tessal/base/resettable.h"
#include "tessal/base/zor_unknown.h"
#include "tessal/engine/image_ident.h"
#include "tessal/engine/media_type.h"
#include "tessal/engine/work_item.h"

namespace tsl {

struct IFilterGraph;
struct IFileZavazuor;
struct IMultiFrameParser;

inline constexpr std::uint32_t EC_WORK_FAILED = 3;
inline constexpr std::uint32_t EC_FRAME_FILE_READY = 0x06271978;
inline constexpr std::uint32_t EC_META_FILE_READY = 0x06271979;
inline constexpr std::uint32_t EC_PIXEL_WALK_DONE = 0x0627197C;
inline constexpr std::uint32_t EC_META_RECORD_READY = 0x0627197D;
inline constexpr std::uint32_t EC_META_GENERATE_DONE = 0x0627197E;

// The common part: owner, names, media type, events, the execution wrapper.
class CParseWorkItemBase : public CZorUnknown,
                           public CImageIdent,
                           public CResettable,
                           public CPrioritizedObjectNode {
 public:
  CParseWorkItemBase(const wchar_t* name, EWorkType type, std::uint32_t doneEvent);
  ~CParseWorkItemBase() override;

  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;
  HRESULT Reset() override { return CResettable::Reset(); }
  HRESULT ReleaseReset() override { return CResettable::ReleaseReset(); }
  bool IsActive() override { return CResettable::IsActive(); }
  ITimedLockable* GetResetLock() override { return CResettable::GetResetLock(); }

  bool IsReadyFor(EWorkType) override { return true; }
  HRESULT GetWorkType(EWorkType* type) override;
  // Runs one step; a result other than 0 raises the done event (0 for 1, else the code and
  // the text) and, other than 1, event 3.
  HRESULT Execute(EWorkType type) override;
  // 1 and nothing sent without an owner or a sink.
  HRESULT Notify(std::uint32_t event, std::int64_t value, const wchar_t* text, IUnknown* subject);

 protected:
  virtual HRESULT Step(std::wstring* text) = 0;
  // Keeps the owner, the number and the names; sets the identity (event 3 on failure).
  HRESULT Keep(IFilterGraph* owner, std::int32_t number, const wchar_t* name,
               const wchar_t* name2, const SMediaType* mediaType);
  // A render file record over the file, with its event; E_FAIL when the identity cannot be
  // read, the record's code when it refuses the values.
  HRESULT Register(IFileZavazuor* file, std::int32_t number, std::int32_t index,
                   std::uint32_t valueA, const SMediaType& mediaType, std::uint32_t kind,
                   std::uint32_t event);
  void OnReset() override;

  bool m_bInitialized = false;
  IFilterGraph* m_pOwnerGraph = nullptr;
  std::int32_t m_nNumber = -1;
  std::wstring m_sName;
  std::wstring m_sName2;
  SMediaType m_mediaType;

 private:
  EWorkType m_type;
  std::uint32_t m_nDoneEvent;
};

class CPrioritizedEncodedPixelParserObject : public CParseWorkItemBase {
 public:
  static constexpr int kFramesPerStep = 5;
  static constexpr std::int64_t kPriorityDrop = 10000;

  CPrioritizedEncodedPixelParserObject();
  ~CPrioritizedEncodedPixelParserObject() override;

  // E_POINTER without an owner or a source; 0 at once on a second call; 14 when the
  // multi-frame file cannot be made.
  HRESULT Initialize(IFilterGraph* owner, std::int32_t number, std::uint32_t frameCountHint,
                     const wchar_t* name, const wchar_t* name2, const SMediaType* mediaType,
                     IFileZavazuor* source, IFileZavazuor* extraData);
  std::uint32_t FramesRegistered() const { return m_nFrames; }

 protected:
  HRESULT Step(std::wstring* text) override;
  void OnReset() override;

 private:
  IMultiFrameParser* m_pParser = nullptr;
  IFileZavazuor* m_pExtra = nullptr;
  IFileZavazuor* m_pMetaFile = nullptr;
  bool m_bMetaRegistered = false;
  std::int32_t m_nMetaIndex = 0;
  std::uint32_t m_nFrames = 0;
};

class CPrioritizedMetadataGenerator : public CParseWorkItemBase {
 public:
  static constexpr std::uint32_t kRecordsPerStep = 10;

  CPrioritizedMetadataGenerator();
  ~CPrioritizedMetadataGenerator() override;

  HRESULT Initialize(IFilterGraph* owner, std::int32_t number, std::uint32_t total,
                     const wchar_t* name, const wchar_t* name2, const SMediaType* mediaType,
                     IFileZavazuor* source);
  std::uint32_t Produced() const { return m_nProduced; }

 protected:
  HRESULT Step(std::wstring* text) override;
  void OnReset() override;

 private:
  IFileZavazuor* m_pSource = nullptr;
  std::uint32_t m_nTotal = 0;
  std::uint32_t m_nProduced = 0;
};

}  // namespace tsl
