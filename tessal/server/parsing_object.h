// The DICOM parsing work item: one per object of a streaming graph, run once on one of the
// graph's priority threads (work type ETYP_DICOM_PARSE). It borrows a parser from the parser
// pool, collects the elements the parser reports, derives the object's image description and
// hands the graph its files: the pixel data (EOT_IMAGE), the metadata stream (EOT_META), an
// overlay file per frame (EOT_OVERLAY), the header without the pixel data
// (EOT_DICOM_HEADER) and a LUT container per frame (EOT_LUT). Nothing is copied: every file
// is a window or a part list over the one object file.
//
// Graph events raised on the owner's IMediaEventSink (first value, second value, text,
// subject): 3 a failure (code, 0, text, identity), 0x6271974 the item finished (0 or the
// code, 0, text on failure, identity), 0x6271979 a file description is ready (0, 0, none,
// the description, a tsl::IRenderFileInfo). The third numeric value is always 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tessal/base/resettable.h"
#include "tessal/base/object_path.h"
#include "tessal/base/zor_unknown.h"
#include "tessal/engine/image_ident.h"
#include "tessal/engine/work_item.h"
#include "tessal/server/metadata_stream.h"

namespace tsl {

struct IFilterGraph;
struct IFileZavazuor;
struct IGraphBuilder;
class CQPACSMultiFrameFile;

inline constexpr std::uint32_t EC_PARSE_FAILED = 3;
inline constexpr std::uint32_t EC_PARSE_DONE = 0x06271974;
inline constexpr std::uint32_t EC_FILE_READY = 0x06271979;


// The image description read from the parsed elements.
struct SImageDescription {
  std::int64_t instanceSize = 0;         // (3113,0016)
  std::int64_t pixelOffset = 0;          // (3333,0005)
  std::int64_t pixelLength = 0;          // (3333,0006)
  bool pixelWordSized = false;           // (7FE0,0010) not "OB"
  bool bigEndian = false;                // (3333,0007)
  std::int32_t frameCount = 0;           // (3333,0008)
  std::int32_t fragmentCount = 0;        // (3333,0009)
  std::int64_t frameOffset = 0;          // (3333,000A)
  std::int64_t frameLength = 0;          // (3333,000B)
  std::int32_t rows = 0;                 // (0028,0010)
  std::int32_t columns = 0;              // (0028,0011)
  std::int32_t bitsAllocated = 0;        // (0028,0100)
  std::int32_t bitsStored = 0;           // (0028,0101)
  std::int32_t extraBitDepth = 0;        // (6001,0102)
  std::int32_t highBit = 0;              // (0028,0102)
  std::int32_t samplesPerPixel = 0;      // (0028,0002)
  std::int32_t pixelRepresentation = 0;  // (0028,0103)
  std::int32_t numberOfFrames = 0;       // (0028,0008), 1 when absent or 0
  std::int32_t pixelFormat = 0;
  std::wstring transferSyntax;       // (0002,0010)
  std::wstring photometric;          // (0028,0004)
  std::uint8_t compressionKind = 0;  // (7FD1,1010)
  std::int32_t pipelineCode = 0;
  std::int64_t frameTableOffset = 0;  // (3333,000C)
  std::int64_t frameTableLength = 0;  // (3333,000D)
};

class CPrioritizedParsingObject : public CZorUnknown,
                                  public CImageIdent,
                                  public CResettable,
                                  public CPrioritizedObjectNode {
 public:
  explicit CPrioritizedParsingObject(IUnknown* outer = nullptr, long* result = nullptr);
  ~CPrioritizedParsingObject() override;

  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  // The node, the identity, the reset support, then the object base.
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  HRESULT Reset() override { return CResettable::Reset(); }
  HRESULT ReleaseReset() override { return CResettable::ReleaseReset(); }
  bool IsActive() override { return CResettable::IsActive(); }
  ITimedLockable* GetResetLock() override { return CResettable::GetResetLock(); }

  // Parses without an owner and delivers nothing (E_POINTER, 87 as below).
  virtual HRESULT InitializeParseOnly(std::int32_t ident, const wchar_t* path);
  // E_POINTER for a null owner, key or path; 87 for identity -1 or an empty text.
  virtual HRESULT Initialize(IFilterGraph* owner, std::int32_t ident, const wchar_t* firstKey,
                             const wchar_t* secondKey, const wchar_t* path);
  // InnerExecute, then event 0x6271974.
  virtual HRESULT Execute(std::int32_t argument, std::wstring* errorText);
  // One element text of the parser into the element map; always 0.
  virtual std::int32_t OnElement(const wchar_t* text, const wchar_t* elementText);
  // The parse and the deliveries: 1 on success, else the failure code.
  virtual HRESULT InnerExecute(std::int32_t argument, std::wstring* errorText);
  // To the owner's IMediaEventSink: 0 for a parse-only item, 1 without a sink.
  virtual HRESULT Notify(std::uint32_t event, std::int64_t value1, std::int64_t value2,
                         const wchar_t* text, IUnknown* subject);

  // The work item: counts the execution, runs Execute and reports a failure (event 3).
  HRESULT Execute(EWorkType type) override;
  bool IsReadyFor(EWorkType type) override;
  HRESULT GetWorkType(EWorkType* type) override;

  const SImageDescription& GetImageDescription() const { return m_desc; }
  const ElementMap& GetElements() const { return m_elements; }
  const std::vector<std::uint32_t>& GetOverlayGroups() const { return m_overlayGroups; }
  const std::wstring& GetErrorText() const { return m_sError; }
  const std::wstring& GetPath() const { return m_sPath; }

 protected:
  // Identity -1, the node's reset, the description zeroed, owner released, texts, elements
  // and overlay groups emptied.
  void OnReset() override;

 private:
  static std::int32_t ElementCallback(const wchar_t* text, const wchar_t* elementText,
                                      void* context);
  static std::int32_t ErrorCallback(std::int32_t code, const wchar_t* message, void* context);

  void ReadDescription();
  void CountParse(std::uint32_t startTick);
  HRESULT Deliver();
  HRESULT DeliverFile(IFileZavazuor* file, std::int32_t frameIndex, std::uint32_t frameCount,
                      std::uint32_t multiFrame, const SMediaType& mediaType,
                      std::uint32_t objectType, bool onlyWhenDescribed);
  IFileZavazuor* OpenObjectFile(const SObjectPath& path, HRESULT* failure);
  void DeliverOverlays(IFileZavazuor* object, HRESULT* failure);
  void DeliverHeader(IFileZavazuor* object, HRESULT* failure);
  void DeliverLuts(IFileZavazuor* object, HRESULT* failure);
  void ReleaseHeld();

  std::wstring m_sFirstKey;
  std::wstring m_sSecondKey;
  std::wstring m_sPath;
  std::wstring m_sError;
  std::vector<std::uint32_t> m_overlayGroups;
  bool m_bParseOnly = false;
  std::uint32_t m_nCallbackTime = 0;
  ElementMap m_elements;
  SImageDescription m_desc;
  IFilterGraph* m_pOwner = nullptr;
  IGraphBuilder* m_pGraph = nullptr;  // the owner as a graph, kept for the deliveries
  std::wstring m_sDeliveryPath;
  CQPACSMultiFrameFile* m_pFrameTableFile = nullptr;
};

}  // namespace tsl
