/*
 * Wraps the compression modules in COM-style codec objects that share one Encode and Decode
 * interface, and maps transfer syntax UIDs to the codes that select them. A UID goes through
 * EncodingForTransferSyntax to a code, and CCodecCreator::CreateCodec turns that code into an
 * object. Each codec translates the image description into a module record, runs a module local to
 * the call, and copies the resulting size back, so no codec state passes from one call to the
 * next. Buffer rules differ: decoders allocate the output for the caller, while most encoders that
 * work fill a buffer the caller supplies.
 */
#include "tessal/codecs/codec_family.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/base/text.h"
#include "tessal/base/trace.h"
#include "tessal/codecs/clarvex_module.h"
#include "tessal/codecs/codec_interface.h"
#include "tessal/codecs/j2k_module.h"
#include "tessal/codecs/jpeg_modules.h"
#include "tessal/codecs/rle_module.h"
#include "tessal/codecs/transfer_syntax.h"
#include "tessal/engine/class_factory.h"
#include "tessal/engine/media_type.h"

namespace tsl {

const IID IID_ICodec = {0x0ECB1860, 0x6E8B, 0x4FE5, {0x91, 0xE4, 0x85, 0x08, 0xCA, 0x8E, 0xE9, 0xBB}};
const IID IID_ITest = {0xC6EACB99, 0x4110, 0x40AE, {0xAE, 0x21, 0x1E, 0xCE, 0x3E, 0x0E, 0xC5, 0x17}};
const IID IID_ICodecCreator = {
    0xFB19DD02, 0x8E65, 0x4627, {0x86, 0xF2, 0xB6, 0x3A, 0x74, 0x55, 0xE7, 0x48}};

namespace {

// Positions in SImageDescription::words, not values.
constexpr int kRows = 0, kColumns = 1, kBitsAllocated = 5, kBitsStored = 6, kColour = 17,
              kNeeds16 = 19;

// Rounds up to whole bytes, so 12 bits take 2. Zero bits give 0, which makes the decoders' size
// products zero and lets them refuse the record.
std::uint64_t BytesPer(std::uint32_t bits) { return (std::uint64_t{bits} + 7) / 8; }

// A record for one module call: the input as given, its count's low word as the size.
struct Call {
  SCompDecompData data{};
  CodecSize inputSize = 0;
  CodecSize outputSize = 0;
  SMediaType media;

  // The record keeps the address of this object's inputSize, and the callers add those of
  // outputSize and media. A Call must therefore stay where it was built and outlive the module
  // call; a copy would still point into the first one.
  Call(std::uint8_t** input, std::uint64_t count) {
    data.ppInput = input;
    inputSize = static_cast<std::uint32_t>(count);
    data.pInputSize = &inputSize;
  }
  // The bytes produced: the decoded size a module reports, else its output count.
  CodecSize Produced() const {
    return data.nDecompressedSize != 0 ? data.nDecompressedSize : outputSize;
  }
};

// A module can report trouble through its return value or through hrStatus, so both are tested.
// Any non-zero return counts as failure, even a positive one such as S_FALSE.
bool Failed(HRESULT rc, const SCompDecompData& d) { return rc != 0 || d.hrStatus != 0; }

// Rows become the height and columns the width. The subtype is not set here, so a codec whose
// module reads it has to fill it in afterwards.
SMediaType MediaOf(const SImageDescription& r, std::uint32_t colourSpace, int bits, int samples) {
  SMediaType m;
  m.width = static_cast<std::int32_t>(r.words[kColumns]);
  m.height = static_cast<std::int32_t>(r.words[kRows]);
  m.colorSpace = colourSpace;
  m.bits = static_cast<std::uint8_t>(bits);
  m.samples = static_cast<std::uint8_t>(samples);
  return m;
}

// The JPEG decoders check the image they are given: it is described from the record.
SMediaType DecodeMedia(const SImageDescription& r) {
  const int samples = CCodec::Samples(r);
  return MediaOf(r, samples == 3 ? 16 : 17, static_cast<int>(r.words[kBitsAllocated]), samples);
}

// Encode through a module that writes into the caller's buffer of the given capacity.
HRESULT EncodeInto(CCompressDecompressBase& module, std::uint8_t** input, std::uint64_t count,
                   const SImageDescription& r, std::uint8_t** output, std::uint64_t* outputCount,
                   std::uint32_t colourSpace) {
  // *outputCount is the capacity of the caller's buffer on entry and the stream length on success.
  // On failure it keeps the capacity.
  if (!outputCount || *outputCount == 0 || !output) return E_FAIL;
  Call call(input, count);
  call.data.ppOutput = output;
  // The same variable carries the capacity into the module and the produced size out of it.
  call.outputSize = static_cast<CodecSize>(*outputCount);
  call.data.pOutputSize = &call.outputSize;
  call.data.nFormat = CODEC_FORMAT_RAW;
  call.media = MediaOf(r, colourSpace, static_cast<int>(r.words[kBitsAllocated]),
                       CCodec::Samples(r));
  call.data.pMediaType = &call.media;
  if (Failed(module.Compress(&call.data), call.data)) return E_FAIL;
  *outputCount = call.outputSize;
  return S_OK;
}

// Allocates the decode buffer and hands it to the caller before the module runs.
std::uint8_t* AllocateFor(std::uint8_t** output, std::uint64_t size) {
  // A zero size or a missing holder is refused before anything is written. Otherwise *output is
  // overwritten without freeing what it held, and it becomes null when the allocation fails.
  if (size == 0 || !output) return nullptr;
  auto* buffer = new (std::nothrow) std::uint8_t[size];
  *output = buffer;
  return buffer;
}

HRESULT DecodeJpegFamily(CCompressDecompressBase& module, std::int32_t format,
                         std::uint8_t** input, std::uint64_t count, const SImageDescription& r,
                         std::uint8_t** output, std::uint64_t* outputCount, SMediaType* media) {
  const bool colour = CCodec::Samples(r) == 3;
  const std::uint32_t allocated = r.words[kBitsAllocated];
  // The size is a capacity and can exceed the image. A 512 x 512 grey frame with 16 bits allocated
  // and 12 stored gives 512 * 512 * 2 * 2 = 1048576 bytes, and an 8-bit colour frame of that size
  // gives 512 * 512 * 1 * 3 = 786432. The count reported to the caller comes from the module
  // instead.
  const std::uint64_t n = colour ? 3 : (allocated <= 8 ? 1 : (allocated <= 16 ? 2 : 3));
  const std::uint64_t size = std::uint64_t{r.words[kRows]} * r.words[kColumns] *
                             BytesPer(r.words[kBitsStored]) * n;
  if (size == 0 || !outputCount) return E_FAIL;
  std::uint8_t* buffer = AllocateFor(output, size);
  if (!buffer) return E_FAIL;
  Call call(input, count);
  call.data.ppOutput = output;
  call.outputSize = static_cast<CodecSize>(size);
  call.data.pOutputSize = &call.outputSize;
  call.data.nFormat = format;
  call.data.pMediaType = media;
  // The buffer is already in *output at this point and stays there on failure, so the caller owns
  // it either way and releases it with delete[]. *outputCount changes only on success.
  if (Failed(module.Decompress(&call.data), call.data)) return E_FAIL;
  *outputCount = call.Produced();
  return S_OK;
}

// Frame bytes of a raw test file: rows of columns x bytes x samples rounded up to 4.
std::uint64_t TestFrameSize(const SMediaType& m) {
  // For 5 columns of 8 bits and 3 samples a row has 15 bytes and is padded to 16, so 10 rows need
  // 160 bytes.
  const std::uint64_t row = std::uint64_t(m.width) * BytesPer(m.bits) * m.samples;
  return std::uint64_t(m.height) * ((row + 3) & ~std::uint64_t{3});
}

// Encodes one raw frame from disk through the given codec and saves the stream. It does not decode
// the result, so success means only that encoding worked.
HRESULT FileTest(ICodec& codec, const wchar_t* inputPath, const wchar_t* outputPath,
                 const SMediaType* media) {
  if (!media || !inputPath) return E_FAIL;
  const std::uint64_t frame = TestFrameSize(*media);
  std::FILE* in = std::fopen(plat::WideToUtf8(inputPath).c_str(), "rb");
  if (!in) {
    dprintfW(2, L"Input file open failed.\n");
    return E_FAIL;
  }
  std::fseek(in, 0, SEEK_END);
  const long length = std::ftell(in);
  // The negative value with which ftell reports an error is caught before the cast to unsigned.
  // The length must match the frame exactly, and an empty frame is refused as well.
  if (length < 0 || static_cast<std::uint64_t>(length) != frame || frame == 0) {
    dprintfW(2, L"Parameters does not match input File.\n");
    std::fclose(in);
    return E_FAIL;
  }
  std::fseek(in, 0, SEEK_SET);
  std::vector<std::uint8_t> raw(frame);
  const bool read = std::fread(raw.data(), 1, frame, in) == frame;
  std::fclose(in);
  if (!read) return E_FAIL;
  SImageDescription record;
  record.words[kRows] = static_cast<std::uint32_t>(media->height);
  record.words[kColumns] = static_cast<std::uint32_t>(media->width);
  record.words[kBitsAllocated] = media->bits;
  // The stream gets a buffer as large as the raw frame, and produced tells Encode that capacity
  // before it receives the actual length.
  std::vector<std::uint8_t> coded(frame);
  std::uint8_t* inPtr = raw.data();
  std::uint8_t* outPtr = coded.data();
  std::uint64_t produced = frame;
  if (codec.Encode(&inPtr, frame, record, &outPtr, &produced) != S_OK) return E_FAIL;
  // If the output file cannot be opened, the write is skipped and the result is still S_OK.
  if (std::FILE* out = std::fopen(plat::WideToUtf8(outputPath ? outputPath : L"").c_str(), "wb")) {
    std::fwrite(coded.data(), 1, static_cast<std::size_t>(produced), out);
    std::fclose(out);
  }
  return S_OK;
}

}  // namespace

// --- the base ------------------------------------------------------------------------------

CCodec::CCodec(const wchar_t* name, IUnknown* outer, long* result)
    : CZorUnknown(name, outer, result) {}

// The casts select the matching base of the object, because a caller uses the returned pointer as
// that interface. Other identifiers go to the base class.
HRESULT CCodec::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (iid == IID_ICodec) return ZorGetInterface(static_cast<ICodec*>(this), out);
  if (iid == IID_ITest) return ZorGetInterface(static_cast<ITest*>(this), out);
  return CZorUnknown::NonDelegatingQueryInterface(iid, out);
}

// Three samples when either of the two low bytes of the colour word is non-zero, otherwise one.
// 0x0100 gives 3, while 0x10000 gives 1 because the upper half is ignored.
int CCodec::Samples(const SImageDescription& record) {
  const std::uint32_t flags = record.words[kColour];
  return (flags & 0xFFu) != 0 || (flags & 0xFF00u) != 0 ? 3 : 1;
}

// Derives the output name by replacing each ".raw" in the path, so "scan.raw" becomes
// "scan_Compressed.jpg". A match in a directory name is replaced too.
HRESULT CCodec::TestFile(const wchar_t* inputPath, const SMediaType* media) {
  std::wstring out = inputPath ? inputPath : L"";
  const std::wstring from = L".raw", to = L"_Compressed.jpg";
  for (std::size_t at = out.find(from); at != std::wstring::npos; at = out.find(from, at)) {
    out.replace(at, from.size(), to);
    // Continues the search behind the inserted text instead of scanning it again.
    at += to.size();
  }
  // Every result other than 0 becomes E_FAIL, including the E_NOTIMPL of CBigEndianCodec.
  return TestCodec(inputPath, out.c_str(), media) == 0 ? S_OK : E_FAIL;
}

// --- RLE -----------------------------------------------------------------------------------

CRLECodec::CRLECodec(IUnknown* outer, long* result) : CCodec(L"CRLECodec", outer, result) {}

HRESULT CRLECodec::Encode(std::uint8_t** input, std::uint64_t count, SImageDescription,
                          std::uint8_t** output, std::uint64_t* outputCount) {
  // Unlike EncodeInto, this allocates its own output of twice the input size and ignores any
  // capacity in *outputCount. An empty input fails here, because AllocateFor refuses a size of 0.
  std::uint8_t* buffer = AllocateFor(output, 2 * count);
  if (!buffer) return E_FAIL;
  Call call(input, count);
  call.data.ppOutput = output;
  call.outputSize = static_cast<CodecSize>(2 * count);
  call.data.pOutputSize = &call.outputSize;
  call.data.nFormat = CODEC_FORMAT_RAW;
  CRLEModule module;
  if (Failed(module.Compress(&call.data), call.data)) return E_FAIL;
  // The stream length is taken from nCompressedSize, not from the output size. The caller may pass
  // a null outputCount here, which the other working encoders reject.
  if (outputCount) *outputCount = call.data.nCompressedSize;
  return S_OK;
}

HRESULT CRLECodec::Decode(std::uint8_t** input, std::uint64_t count, SImageDescription r,
                          std::uint8_t** output, std::uint64_t* outputCount) {
  const int samples = Samples(r);
  const std::uint64_t size =
      std::uint64_t{r.words[kRows]} * r.words[kColumns] * BytesPer(r.words[kBitsStored]) * samples;
  if (size == 0) return E_FAIL;
  // For other depths *output and *outputCount are left untouched although the result is S_OK, so a
  // caller must not read a decoded frame from S_OK alone.
  if (r.words[kBitsAllocated] != 8) return S_OK;  // only 8-bit frames are decoded here
  if (!outputCount || !AllocateFor(output, size)) return E_FAIL;
  Call call(input, count);
  call.data.ppOutput = output;
  call.outputSize = static_cast<CodecSize>(size);
  call.data.pOutputSize = &call.outputSize;
  call.data.nFormat = CODEC_FORMAT_RLE;
  call.media = MediaOf(r, 17, 8, samples);
  call.data.pMediaType = &call.media;
  CRLEModule module;
  if (Failed(module.Decompress(&call.data), call.data)) return E_FAIL;
  *outputCount = call.Produced();
  return S_OK;
}

HRESULT CRLECodec::TestCodec(const wchar_t* in, const wchar_t* out, const SMediaType*) {
  return CRLEModule::Test(in, out) ? S_OK : E_FAIL;
}

// --- byte order ----------------------------------------------------------------------------

CBigEndianCodec::CBigEndianCodec(IUnknown* outer, long* result)
    : CCodec(L"CBigEndianCodec", outer, result) {}

HRESULT CBigEndianCodec::Encode(std::uint8_t**, std::uint64_t, SImageDescription, std::uint8_t**,
                                std::uint64_t*) {
  return E_FAIL;
}

// Swaps the two bytes of each pair into a new buffer of the same length. Rows and columns play no
// part; only the input count sets the size.
HRESULT CBigEndianCodec::Decode(std::uint8_t** input, std::uint64_t count, SImageDescription r,
                                std::uint8_t** output, std::uint64_t* outputCount) {
  // When the kNeeds16 word is set, only frames with 16 bits allocated are accepted. When it is
  // zero, the depth is not checked.
  if (r.words[kNeeds16] != 0 && r.words[kBitsAllocated] != 16) return E_FAIL;
  // A null input pointer is accepted together with a count of 0, since nothing is read then.
  if (!input || (!*input && count != 0) || !outputCount || !output) return E_FAIL;
  *outputCount = count;
  // At least one byte is requested, so an empty input still yields a buffer to release and a null
  // *output means that allocation failed.
  auto* buffer = new (std::nothrow) std::uint8_t[count == 0 ? 1 : count];
  *output = buffer;
  if (!buffer) return E_FAIL;
  const std::uint8_t* from = *input;
  std::uint64_t i = 0;
  // Comparing i + 1 with the count avoids count - 1, which would wrap for an empty input. The
  // bytes 01 02 03 become 02 01 03.
  for (; i + 1 < count; i += 2) {
    buffer[i] = from[i + 1];
    buffer[i + 1] = from[i];
  }
  if (i < count) buffer[i] = from[i];  // a final odd byte is kept as it is
  return S_OK;
}

HRESULT CBigEndianCodec::TestCodec(const wchar_t*, const wchar_t*, const SMediaType*) {
  return E_NOTIMPL;
}

// --- JPEG 2000 -----------------------------------------------------------------------------

CJP2KCodec::CJP2KCodec(IUnknown* outer, long* result) : CCodec(L"CJP2KCodec", outer, result) {}

// The module allocates the code-stream itself; it is copied into the caller's buffer when it
// fits the capacity.
HRESULT CJP2KCodec::Encode(std::uint8_t** input, std::uint64_t count, SImageDescription r,
                           std::uint8_t** output, std::uint64_t* outputCount) {
  // The caller's buffer itself must exist here, because the finished stream is copied into it.
  if (!outputCount || *outputCount == 0 || !output || !*output) return E_FAIL;
  Call call(input, count);
  // Starts as null so that the module allocates the stream, and so that a null left afterwards can
  // be recognised as a failure.
  std::uint8_t* coded = nullptr;
  call.data.ppOutput = &coded;
  call.data.pOutputSize = &call.outputSize;
  call.data.nFormat = CODEC_FORMAT_RAW;
  call.data.fQuality = 1.0f;
  call.media = MediaOf(r, 17, static_cast<int>(r.words[kBitsAllocated]), Samples(r));
  call.data.pMediaType = &call.media;
  CJ2kModule module;
  const bool failed = Failed(module.Compress(&call.data), call.data) || !coded;
  // Takes ownership before the failure test, so a stream allocated by a failing module is released
  // too. The release uses delete[], so the module has to allocate with new[].
  std::unique_ptr<std::uint8_t[]> owned(coded);
  // The comparison has to precede the copy, or a longer stream would run past the caller's buffer.
  // A stream that does not fit leaves *outputCount unchanged, so the required size is not
  // reported.
  if (failed || call.outputSize > *outputCount) return E_FAIL;
  std::memcpy(*output, coded, call.outputSize);
  *outputCount = call.outputSize;
  return S_OK;
}

HRESULT CJP2KCodec::Decode(std::uint8_t** input, std::uint64_t count, SImageDescription r,
                           std::uint8_t** output, std::uint64_t* outputCount) {
  const std::uint64_t size = std::uint64_t{r.words[kRows]} * r.words[kColumns] *
                             BytesPer(r.words[kBitsStored]) * Samples(r);
  // The size is checked first, so a record with zero rows, columns or stored bits allocates
  // nothing.
  if (size == 0 || !outputCount || !AllocateFor(output, size)) return E_FAIL;
  Call call(input, count);
  call.data.ppOutput = output;
  call.outputSize = static_cast<CodecSize>(size);
  call.data.pOutputSize = &call.outputSize;
  call.data.nFormat = CODEC_FORMAT_J2K;
  // The stream length is given a second time here, besides the input size that Call sets. No media
  // type is passed to this decoder.
  call.data.nCompressedSize = static_cast<CodecSize>(count);
  CJ2kModule module;
  if (Failed(module.Decompress(&call.data), call.data)) return E_FAIL;
  *outputCount = call.data.nDecompressedSize;
  return S_OK;
}

HRESULT CJP2KCodec::TestCodec(const wchar_t* in, const wchar_t*, const SMediaType*) {
  return CJ2kModule::Test(in) ? S_OK : E_FAIL;
}

// --- Clarvex -------------------------------------------------------------------------------

CCVXCodec::CCVXCodec(IUnknown* outer, long* result) : CCodec(L"CCVXCodec", outer, result) {}

// Encoding is not offered through this interface, although the module has a Compress that
// TestCodec can reach through the module's own Test.
HRESULT CCVXCodec::Encode(std::uint8_t**, std::uint64_t, SImageDescription, std::uint8_t**,
                          std::uint64_t*) {
  return E_FAIL;
}

// Streams of the private transfer syntax are multi-resolution streams; the module expands the
// whole image the stream holds.
HRESULT CCVXCodec::Decode(std::uint8_t** input, std::uint64_t count, SImageDescription r,
                          std::uint8_t** output, std::uint64_t* outputCount) {
  SMediaType media = MediaOf(r, 17, static_cast<int>(r.words[kBitsAllocated]), Samples(r));
  // Decompress takes the stream's compressor type from the subtype, which MediaOf does not set, so
  // it must be filled in before the call.
  media.subtype = 27;
  CClarvexModule module;
  return DecodeJpegFamily(module, CODEC_FORMAT_CLARVEX, input, count, r, output, outputCount,
                          &media);
}

HRESULT CCVXCodec::TestCodec(const wchar_t* in, const wchar_t* out, const SMediaType*) {
  return CClarvexModule::Test(in, out) ? S_OK : E_FAIL;
}

// --- JPEG ----------------------------------------------------------------------------------

CJBLCodec::CJBLCodec(IUnknown* outer, long* result) : CCodec(L"CJBLCodec", outer, result) {}

HRESULT CJBLCodec::Encode(std::uint8_t** input, std::uint64_t count, SImageDescription r,
                          std::uint8_t** output, std::uint64_t* outputCount) {
  // A missing input gives E_POINTER; later failures come back from EncodeInto as E_FAIL.
  if (!input || !*input) return E_POINTER;
  CJPEGBaselineModule module;
  return EncodeInto(module, input, count, r, output, outputCount, 16);
}

HRESULT CJBLCodec::Decode(std::uint8_t** input, std::uint64_t count, SImageDescription r,
                          std::uint8_t** output, std::uint64_t* outputCount) {
  CJPEGBaselineModule module;
  SMediaType media = DecodeMedia(r);
  return DecodeJpegFamily(module, CODEC_FORMAT_JPEG_BASELINE, input, count, r, output,
                          outputCount, &media);
}

HRESULT CJBLCodec::TestCodec(const wchar_t* in, const wchar_t* out, const SMediaType* media) {
  return FileTest(*this, in, out, media);
}

CJBECodec::CJBECodec(IUnknown* outer, long* result) : CCodec(L"CJBECodec", outer, result) {}

HRESULT CJBECodec::Encode(std::uint8_t**, std::uint64_t, SImageDescription, std::uint8_t**,
                          std::uint64_t*) {
  return E_FAIL;
}

HRESULT CJBECodec::Decode(std::uint8_t** input, std::uint64_t count, SImageDescription r,
                          std::uint8_t** output, std::uint64_t* outputCount) {
  CJPEGBaselineExModule module;
  SMediaType media = DecodeMedia(r);
  return DecodeJpegFamily(module, CODEC_FORMAT_JPEG_EXTENDED, input, count, r, output,
                          outputCount, &media);
}

// Uses the module's own compression test, because FileTest goes through Encode, which always fails
// for this codec.
HRESULT CJBECodec::TestCodec(const wchar_t* in, const wchar_t* out, const SMediaType* media) {
  return CJPEGBaselineExModule::TestCompress(in, out, media) ? S_OK : E_FAIL;
}

CJLLCodec::CJLLCodec(IUnknown* outer, long* result) : CCodec(L"CJLLCodec", outer, result) {}

HRESULT CJLLCodec::Encode(std::uint8_t** input, std::uint64_t count, SImageDescription r,
                          std::uint8_t** output, std::uint64_t* outputCount) {
  CJPEGLosslessModule module;
  // The colour space has to agree with the sample count: 16 for three samples and 17 for one, the
  // same pairing DecodeMedia uses.
  return EncodeInto(module, input, count, r, output, outputCount, Samples(r) == 3 ? 16 : 17);
}

HRESULT CJLLCodec::Decode(std::uint8_t** input, std::uint64_t count, SImageDescription r,
                          std::uint8_t** output, std::uint64_t* outputCount) {
  CJPEGLosslessModule module;
  SMediaType media = DecodeMedia(r);
  return DecodeJpegFamily(module, CODEC_FORMAT_JPEG_LOSSLESS, input, count, r, output,
                          outputCount, &media);
}

HRESULT CJLLCodec::TestCodec(const wchar_t* in, const wchar_t* out, const SMediaType* media) {
  return FileTest(*this, in, out, media);
}

// --- the creator ---------------------------------------------------------------------------

CCodecCreator::CCodecCreator(IUnknown* outer, long* result)
    : CZorUnknown(L"CCodecCreator", outer, result) {}

HRESULT CCodecCreator::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (iid == IID_ICodecCreator) return ZorGetInterface(static_cast<ICodecCreator*>(this), out);
  return CZorUnknown::NonDelegatingQueryInterface(iid, out);
}

// An unknown code returns E_FAIL without touching *out. On success the caller receives the ICodec
// base of the object, not the CCodec address.
HRESULT CCodecCreator::CreateCodec(std::int32_t code, ICodec** out) {
  if (!out) return E_POINTER;
  CCodec* codec = nullptr;
  switch (code) {
    case CODEC_FORMAT_RLE: codec = new (std::nothrow) CRLECodec(); break;
    case CODEC_FORMAT_RAW: codec = new (std::nothrow) CBigEndianCodec(); break;
    case CODEC_FORMAT_J2K: codec = new (std::nothrow) CJP2KCodec(); break;
    case CODEC_FORMAT_CLARVEX: codec = new (std::nothrow) CCVXCodec(); break;
    case CODEC_FORMAT_JPEG_BASELINE: codec = new (std::nothrow) CJBLCodec(); break;
    case CODEC_FORMAT_JPEG_EXTENDED: codec = new (std::nothrow) CJBECodec(); break;
    case CODEC_FORMAT_JPEG_LOSSLESS: codec = new (std::nothrow) CJLLCodec(); break;
    default: return E_FAIL;
  }
  if (!codec) return E_OUTOFMEMORY;
  // Asks the object's own non-delegating query, which knows ICodec and returns the pointer with
  // the right base offset.
  return codec->NonDelegatingQueryInterface(IID_ICodec, reinterpret_cast<void**>(out));
}

// Returns the codec code for a UID, or 0 after a trace message when no row matches.
std::int32_t EncodingForTransferSyntax(const char* uid) {
  struct Row {
    const char* uid;
    std::int32_t code;
  };
  // Four UIDs share CODEC_FORMAT_RAW, so the code alone no longer tells little from big endian.
  // CreateCodec answers that code with CBigEndianCodec, whose Decode swaps bytes, so a caller who
  // needs the distinction must keep the UID.
  static const Row kRows[] = {
      {"1.2.840.10008.1.2.5", CODEC_FORMAT_RLE},
      {"1.2.840.10008.1.2", CODEC_FORMAT_RAW},
      {"1.2.840.10008.1.2.1", CODEC_FORMAT_RAW},
      {"1.2.840.10008.1.2.1.99", CODEC_FORMAT_RAW},
      {"1.2.840.10008.1.2.2", CODEC_FORMAT_RAW},
      {"1.2.840.10008.1.2.4.90", CODEC_FORMAT_J2K},
      {"1.2.840.10008.1.2.4.91", CODEC_FORMAT_J2K},
      {kClarvexTransferSyntax, CODEC_FORMAT_CLARVEX},
      {"1.2.840.10008.1.2.4.50", CODEC_FORMAT_JPEG_BASELINE},
      {"1.2.840.10008.1.2.4.51", CODEC_FORMAT_JPEG_EXTENDED},
      {"1.2.840.10008.1.2.4.70", CODEC_FORMAT_JPEG_LOSSLESS},
      {"1.2.840.10008.1.2.4.57", CODEC_FORMAT_JPEG_LOSSLESS},
      {"1.2.840.10008.NIO", 5},
  };
  // The whole text is compared, so "1.2.840.10008.1.2" does not match its longer relatives. The
  // conversion stops at the first NUL, which makes NUL padding harmless, while a trailing space
  // prevents a match.
  const std::string text = uid ? uid : "";
  for (const Row& row : kRows)
    if (text == row.uid) return row.code;
  dprintfW(1, L"Transfer syntax %hs is not supported\n", text.c_str());
  return 0;
}

}  // namespace tsl

namespace {
// The constructor reports through a long, which is converted for the caller here. The object is
// returned whatever that status says, so the two results have to be looked at together.
IZorNonDelegatingUnknown* CreateCodecCreator(IUnknown* outer, HRESULT* result) {
  long rc = 0;
  auto* creator = new (std::nothrow) tsl::CCodecCreator(outer, &rc);
  if (!creator) {
    if (result) *result = E_OUTOFMEMORY;
    return nullptr;
  }
  if (result) *result = static_cast<HRESULT>(rc);
  return creator;
}
}  // namespace

// Has to run before the class factory is asked for CLSID_CodecCreator, since this call ties that
// identifier to CreateCodecCreator.
void TslRegisterCodecClasses() { TessalRegisterClass(CLSID_CodecCreator, &CreateCodecCreator); }
