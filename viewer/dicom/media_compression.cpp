/*
 * Picks JPEG baseline or lossless for an image and turns raw frames into encapsulated fragments
 * through the engine's codecs. ChooseForImage or SetType fixes m_type, which then decides the
 * transfer syntax, the ratio and the codec, so one of them has to come before Compress. Compress
 * handles the main pixel data, and FinishObject afterwards treats the pixels nested in sequence
 * items and restores the photometric label of a lossy image. Both encoding paths share
 * AllFramesAsFragments, which asks CPixelParser for the frame ranges.
 */
#include "viewer/dicom/media_compression.h"

#include <algorithm>
#include <cwctype>
#include <memory>
#include <mutex>
#include <vector>

#include "tessal/codecs/codec_family.h"
#include "tessal/engine/class_factory.h"
#include "viewer/core/debug_trace.h"
#include "viewer/dicom/ctn.h"
#include "viewer/dicom/element_functions.h"
#include "viewer/dicom/pixel_parser.h"

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// CTN's calls take the address of the object handle, so the wrapper's pointer is passed on as that
// address.
DCM_OBJECT** Obj(CtnObject* object) { return reinterpret_cast<DCM_OBJECT**>(object); }

constexpr std::uint32_t kPixelData = 0x7FE00010;
constexpr std::uint32_t kPhotometric = 0x00280004;

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

std::wstring Upper(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(c));
  return text;
}

const wchar_t* TypeName(int type) {
  switch (type) {
    case IMediaCompression::kJpegBaseline: return L"JPG Baseline";
    case IMediaCompression::kJpegLossless: return L"JPG Lossless";
    default: return L"Unknown";
  }
}

// Codecs are given back through Release, not delete, so the unique_ptr needs its own deleter.
struct CodecRelease {
  void operator()(tsl::ICodec* codec) const {
    if (codec) codec->Release();
  }
};
using CodecPtr = std::unique_ptr<tsl::ICodec, CodecRelease>;

// The compressor of a type through the engine's codec creator; null when none.
CodecPtr CreateCodec(int codecNumber, bool* created) {
  static std::once_flag once;
  // The codec classes must be registered before the first creator is requested; call_once keeps
  // that to one registration when several threads export.
  std::call_once(once, [] { TslRegisterCodecClasses(); });
  *created = false;
  tsl::ICodecCreator* creator = nullptr;
  if (TessalCreateInstance(CLSID_CodecCreator, nullptr, 0, tsl::IID_ICodecCreator,
                           reinterpret_cast<void**>(&creator)) != S_OK ||
      !creator)
    return nullptr;
  *created = true;
  // From here a null result with created true means that the creator exists but has no codec of
  // this number. Compress uses the difference to trace two separate messages.
  tsl::ICodec* codec = nullptr;
  if (creator->CreateCodec(codecNumber, &codec) != S_OK) codec = nullptr;
  creator->Release();
  return CodecPtr(codec);
}

tsl::SImageDescription CodecRecord(const SMediaImageDescription& d) {
  tsl::SImageDescription r;
  r.words[0] = static_cast<std::uint32_t>(d.rows);
  r.words[1] = static_cast<std::uint32_t>(d.columns);
  r.words[5] = static_cast<std::uint32_t>(d.bitsAllocated);
  r.words[6] = static_cast<std::uint32_t>(d.bitsStored);
  if (d.samplesPerPixel == 3) r.words[17] = 0x0100;
  return r;
}

// One frame through the codec into out (resized to the bytes produced, padded to even).
bool EncodeFrame(tsl::ICodec* codec, const std::uint8_t* frame, std::uint64_t size,
                 const SMediaImageDescription& description, std::vector<std::uint8_t>* out) {
  // Room for frames that do not shrink (noise costs a lossless coder more than its bits).
  out->assign(size * 2 + 4096, 0);
  // Encode takes a pointer to a non-const pointer, hence the cast. count goes in as the capacity
  // of out and comes back as the number of bytes produced.
  std::uint8_t* input = const_cast<std::uint8_t*>(frame);
  std::uint8_t* output = out->data();
  std::uint64_t count = out->size();
  // A count above the capacity is refused, since the resize below would otherwise pass zero
  // filling off as encoded data.
  if (codec->Encode(&input, size, CodecRecord(description), &output, &count) != S_OK ||
      count == 0 || count > out->size())
    return false;
  out->resize(count);
  // DICOM requires fragments of even length: 1001 encoded bytes are stored as 1002.
  if (out->size() % 2) out->push_back(0);
  return true;
}

// Adds one fragment per frame, in frame order. On failure the fragments already added stay in
// target, so the caller must not use it as a complete image.
bool AllFramesAsFragments(tsl::ICodec* codec, int type, const SCompressionInput& input,
                          CtnObject* target) {
  CPixelParser parser(CPixelParser::kUncompressed);
  parser.SetBlock(input.offset, input.size);
  parser.SetFrameSize(input.description.frameSize);
  parser.SetFrameCount(input.frameCount);
  std::vector<std::uint8_t> out;
  std::uint64_t offset = 0, size = 0;
  // The loop ends at the first index the parser refuses. With a size of 524288 and 2 frames each
  // frame has 262144 bytes; index 2 would need 786432 bytes and stops it. The offset returned
  // already includes input.offset, so it is applied to input.pixels directly.
  for (int frame = 0; parser.GetFrame(frame, &offset, &size); ++frame) {
    if (!EncodeFrame(codec, input.pixels + offset, size, input.description, &out)) {
      DebugTrace(L"Compression from raw to %s failed!\n", TypeName(type));
      return false;
    }
    if (!DicomAddFragment(target, out.data(), static_cast<std::uint32_t>(out.size())))
      return false;
  }
  return true;
}

// The description of an icon's pixels from its item.
bool ItemDescription(CtnObject* item, std::uint64_t length, SMediaImageDescription* d) {
  // Missing rows or columns become 0 and are refused below, while the other values fall back to an
  // 8-bit image with one sample per pixel.
  d->rows = static_cast<int>(DicomGetInteger(item, 0x00280010, 0));
  d->columns = static_cast<int>(DicomGetInteger(item, 0x00280011, 0));
  d->bitsAllocated = static_cast<int>(DicomGetInteger(item, 0x00280100, 8));
  d->bitsStored = static_cast<int>(DicomGetInteger(item, 0x00280101, d->bitsAllocated));
  d->samplesPerPixel = static_cast<int>(DicomGetInteger(item, 0x00280002, 1));
  if (d->rows <= 0 || d->columns <= 0 || (d->samplesPerPixel != 1 && d->samplesPerPixel != 3) ||
      (d->bitsAllocated != 8 && d->bitsAllocated != 16))
    return false;
  // Computed in 64 bits so that large dimensions cannot wrap into a matching length. An icon of
  // 128 by 128 with 3 samples of 8 bits must have exactly 49152 bytes.
  const std::uint64_t expected = std::uint64_t(d->rows) * std::uint64_t(d->columns) *
                                 std::uint64_t(d->samplesPerPixel) *
                                 std::uint64_t(d->bitsAllocated / 8);
  if (expected != length) return false;
  // Three-sample icons must be stored pixel by pixel; a planar configuration other than 0 is
  // refused.
  if (d->samplesPerPixel == 3 && DicomGetInteger(item, 0x00280006, 0) != 0) return false;
  d->frameSize = static_cast<std::uint32_t>(length);
  return true;
}

// Removes node from the sequence list it is in, and closes its object.
void RemoveItem(LST_HEAD** list, DCM_SEQUENCE_ITEM* node) {
  // LST_Remove acts on the list's current node, so the node has to be made current first.
  LST_Position(list, reinterpret_cast<LST_NODE*>(node));
  LST_Remove(list, LST_K_AFTER);
  // The nested object is closed before the node is freed, because the node holds its handle.
  DCM_CloseObject(&node->object);
  COND_PopCondition(TRUE);
  std::free(node);
}

}  // namespace

CMediaCompression::CMediaCompression(MediaCodecNumberFunction codecNumber)
    : m_codecNumber(codecNumber) {}

bool CMediaCompression::SetType(int type) {
  m_type = type;
  return true;
}

bool CMediaCompression::ChooseForImage(const SMediaImageFacts* image) {
  if (!image || !image->hasSlice) return false;
  const SMediaImageDescription& d = image->description;
  // Tested before the YBR case, so a YBR image with overlays in its pixel data is never given the
  // lossy encoding.
  if (d.paletteColour || d.overlaysInPixelData || d.colourLayout == 3 || d.colourLayout == 4) {
    m_type = kJpegLossless;
    return true;
  }
  if (d.ybr) {
    if (!image->photometric) return false;
    m_type = kJpegLossless;
    if (Upper(*image->photometric) != L"YBR_FULL_422") return true;
    // Baseline needs all three conditions: YBR_FULL_422, a lossy note in any letter case, and 8
    // bits in the header. The same image with 16 header bits stays lossless.
    if (image->lossyInfo && Lower(*image->lossyInfo).find(L"lossy") != std::wstring::npos &&
        image->headerBitsAllocated == 8) {
      m_type = kJpegBaseline;
      m_lossy = true;
    }
    return true;
  }
  if (d.colourLayout == 1 || d.colourLayout == 2) {
    m_type = kJpegLossless;
    return true;
  }
  return false;
}

bool CMediaCompression::GetTransferSyntax(std::string* uid) const {
  if (!uid) return false;
  if (m_type == kJpegBaseline) {
    *uid = "1.2.840.10008.1.2.4.50";
    return true;
  }
  if (m_type == kJpegLossless) {
    *uid = "1.2.840.10008.1.2.4.70";
    return true;
  }
  // Without a chosen type (m_type is 0 at first) uid is left untouched.
  return false;
}

// The expected output size as a fraction of the raw size: 30 MB count as 2 MB in baseline and 15
// MB in lossless. An unknown type counts as uncompressed.
double CMediaCompression::GetCompressionRatio() const {
  if (m_type == kJpegBaseline) return 1.0 / 15.0;
  if (m_type == kJpegLossless) return 0.5;
  return 1.0;
}

bool CMediaCompression::FinishObject(CtnObject* object) {
  const bool result = EncapsulateNestedPixelData(object);
  // PrepareDicomObject may have relabelled the image as RGB, so this has to run after it to last.
  // The label is restored even when the nested step fails, and the result reports only that step.
  if (m_lossy) {
    bool found = false;
    DicomGetText(object, kPhotometric, &found);
    if (found) DicomSetText(object, kPhotometric, L"YBR_FULL_422", L"", VR_CS);
  }
  return result;
}

bool CMediaCompression::Compress(const SCompressionInput& input, CtnObject* object) {
  if (!object || !*object || !input.pixels) return false;
  if (!m_codecNumber) return false;
  bool created = false;
  // The codec follows m_type; input.type is not consulted.
  CodecPtr codec = CreateCodec(m_codecNumber(m_type), &created);
  if (!created) {
    DebugTrace(L"Error creating Compression Codec.\n");
    return false;
  }
  if (!codec) {
    DebugTrace(L"Attempted to use unsupported Compression Type\n");
    return false;
  }
  return AllFramesAsFragments(codec.get(), m_type, input, object);
}

bool CMediaCompression::EncapsulateNestedPixelData(CtnObject* object) {
  if (!object || !*object) return true;
  // DicomCountFragments and DicomAddFragment take this lock again further down, which works
  // because the mutex is recursive.
  Lock g(CtnLock());
  std::vector<std::uint32_t> sequences;
  for (const SDicomElementRecord& e : DicomListElements(object))
    if (e.vr == VR_SQ) sequences.push_back(e.tag);
  bool created = false;
  CodecPtr codec = m_codecNumber ? CreateCodec(m_codecNumber(m_type), &created) : nullptr;
  for (std::uint32_t tag : sequences) {
    LST_HEAD* list = nullptr;
    const CONDITION c = DCM_GetSequenceList(Obj(object), tag, &list);
    COND_PopCondition(TRUE);
    if (c != DCM_NORMAL || !list) continue;
    // The nodes are collected before any is touched, because RemoveItem changes both the list and
    // its current position.
    std::vector<DCM_SEQUENCE_ITEM*> items;
    for (auto* node = static_cast<DCM_SEQUENCE_ITEM*>(LST_Head(&list)); node;) {
      items.push_back(node);
      LST_Position(&list, reinterpret_cast<LST_NODE*>(node));
      node = static_cast<DCM_SEQUENCE_ITEM*>(LST_Next(&list));
    }
    for (DCM_SEQUENCE_ITEM* node : items) {
      CtnObject* item = reinterpret_cast<CtnObject*>(&node->object);
      SDicomElementRecord pixels;
      // Skips items without pixel data and those already encapsulated, which show an undefined
      // length or a fragment list.
      if (!DicomGetElement(item, kPixelData, &pixels) || pixels.length == 0xFFFFFFFFu ||
          DicomCountFragments(item) >= 0)
        continue;
      SDicomRawValue value;
      bool complete = false;
      DicomGetRaw(&value, item, kPixelData, &complete);
      SCompressionInput input;
      // Without a codec ok is false, so each item with raw pixels is removed below.
      bool ok = complete && codec && ItemDescription(item, value.Length(), &input.description);
      if (ok) {
        // value keeps its own bytes until the end of this pass, so the raw element can be removed
        // before encoding. The removal comes first because the fragments take the same tag.
        input.pixels = value.bytes.data();
        input.size = value.Length();
        DicomRemoveElement(item, kPixelData);
        ok = AllFramesAsFragments(codec.get(), m_type, input, item);
      }
      // Raw pixels in a fragment are read by no decoder: an icon that cannot be compressed
      // goes.
      if (!ok) RemoveItem(&list, node);
    }
  }
  return true;
}

bool DicomAddFragment(CtnObject* object, const void* bytes, std::uint32_t length) {
  // A null pointer is accepted only together with length 0.
  if (!object || !*object || (!bytes && length)) return false;
  Lock g(CtnLock());
  if (DCM_AddFragment(Obj(object), const_cast<void*>(bytes), length) != DCM_NORMAL) {
    DebugTrace(L"%s\n", DicomLastConditionText().c_str());
    return false;
  }
  return true;
}

// 0 and -1 differ: 0 means encapsulated with an empty list, -1 means raw or no pixel data.
// EncapsulateNestedPixelData relies on this and skips everything from 0 up.
int DicomCountFragments(CtnObject* object) {
  if (!object || !*object) return -1;
  Lock g(CtnLock());
  DCM_ELEMENT* e = nullptr;
  for (CONDITION c = DCM_GetFirstElement(Obj(object), &e); c == DCM_NORMAL && e;
       c = DCM_GetNextElement(Obj(object), &e)) {
    if (e->tag != kPixelData) continue;
    // CTN keeps encapsulated pixel data with length 0 (or undefined) and its fragment list.
    if ((e->length != 0xFFFFFFFFu && e->length != 0) || !e->d.fragments) return -1;
    return static_cast<int>(LST_Count(&e->d.fragments));
  }
  // The walk past the last element leaves a condition on CTN's stack, which is cleared here.
  COND_PopCondition(TRUE);
  return -1;
}
