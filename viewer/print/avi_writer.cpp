/*
 * Turns DIB-section bitmaps into the frames of an AVI file. Opening creates the file and the
 * writer; preparing, or else the first added frame, reads the bitmap's format and builds a video
 * stream with a compressed stream on top, which receives the frames. The writer carries the file,
 * the streams, the frame count and a failure flag from call to call. A failed stream step sets
 * that flag, and later frames are then refused. Closing is still needed after a failure, since it
 * releases the streams and the file and balances the library start made on opening.
 */
#include "viewer/print/avi_writer.h"

#include <cstring>
#include <vector>

#include "platform/ui/gdi.h"
#include "viewer/core/trans_box.h"

namespace avi = plat::avi;
namespace ui = plat::ui;
namespace w = plat::ui::win;

namespace {

// Lowest byte first whatever the machine's own order: 40 becomes the bytes 40, 0, 0, 0.
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Keeps only the low 16 bits of the value.
void Put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// The bitmap as a DIB section: its description, bits and stored format (information header
// and colour table, little-endian); false for any other bitmap.
struct SDib {
  // The bits pointer inside refers to the bitmap's own memory, so this description is usable only
  // while the bitmap exists.
  w::DIBSECTION dib;
  std::vector<std::uint8_t> format;
  std::size_t imageSize = 0;
};

bool ReadDib(w::HBITMAP bitmap, SDib& out) {
  if (!bitmap) return false;
  // GetObject fills the whole structure only for a DIB section. For other bitmaps it returns a
  // smaller size, which the comparison turns into a refusal.
  if (ui::GetObject(bitmap, sizeof(w::DIBSECTION), &out.dib) != static_cast<int>(sizeof(w::DIBSECTION)) ||
      !out.dib.dsBm.bmBits)
    return false;
  const w::BITMAPINFOHEADER& h = out.dib.dsBmih;
  const std::size_t stride = static_cast<std::size_t>(out.dib.dsBm.bmWidthBytes);
  // The header may leave the image size at zero, in which case it is the row length times the
  // height. At 24 bits, 101 pixels take 303 bytes, padded to 304, so 50 rows give 15200. A
  // negative height marks a top-down bitmap and counts by its absolute value.
  out.imageSize = h.biSizeImage ? h.biSizeImage
                                : stride * static_cast<std::size_t>(h.biHeight < 0 ? -h.biHeight : h.biHeight);
  std::vector<w::RGBQUAD> colours;
  if (h.biBitCount <= 8) {
    // Zero used colours means the full table: 256 entries at 8 bits, 16 at 4 bits.
    const unsigned used = h.biClrUsed ? h.biClrUsed : 1u << h.biBitCount;
    colours.resize(used);
    w::HDC dc = ui::CreateCompatibleDC(nullptr);
    // The colour table is read through a device context that has the bitmap selected. The old
    // object goes back in before the context is deleted.
    w::HGDIOBJ old = ui::SelectObject(dc, bitmap);
    const unsigned got = ui::GetDIBColorTable(dc, 0, used, colours.data());
    ui::SelectObject(dc, old);
    ui::DeleteDC(dc);
    // Keeps just the entries that were read, so the count written to the header matches the table
    // that follows it. With 256 colours the format takes 40 + 4 * 256 = 1064 bytes.
    colours.resize(got);
  }
  std::vector<std::uint8_t>& f = out.format;
  Put32(f, 40);
  Put32(f, static_cast<std::uint32_t>(h.biWidth));
  // The cast preserves the bits of a negative height, so a top-down bitmap is still described as
  // one.
  Put32(f, static_cast<std::uint32_t>(h.biHeight));
  Put16(f, 1);
  Put16(f, h.biBitCount);
  Put32(f, h.biCompression);
  // Takes the size worked out above, because the bitmap's own field may be zero.
  Put32(f, static_cast<std::uint32_t>(out.imageSize));
  Put32(f, static_cast<std::uint32_t>(h.biXPelsPerMeter));
  Put32(f, static_cast<std::uint32_t>(h.biYPelsPerMeter));
  Put32(f, static_cast<std::uint32_t>(colours.size()));
  Put32(f, h.biClrImportant);
  for (const w::RGBQUAD& c : colours) {
    f.push_back(c.rgbBlue);
    f.push_back(c.rgbGreen);
    f.push_back(c.rgbRed);
    f.push_back(0);
  }
  return true;
}

// The common checks of Prepare and AddFrame.
HRESULT Check(SAviWriter* writer, w::HBITMAP bitmap, SDib& dib) {
  // The null test comes first because the failure flag is read through the writer. A refused
  // bitmap does not set that flag, so a later call with a proper one can still succeed.
  if (!writer) return avi::AVIERR_BADHANDLE;
  if (!ReadDib(bitmap, dib)) return avi::AVIERR_BADPARAM;
  if (writer->m_bFailed) return avi::AVIERR_ERROR;
  return 0;
}

// Sets the flag that Check looks at and passes the code through, so the caller sees the original
// cause once and AVIERR_ERROR afterwards.
HRESULT Fail(SAviWriter* writer, HRESULT result) {
  writer->m_bFailed = true;
  return result;
}

HRESULT EnsureStream(SAviWriter* writer, const SDib& dib, std::uint32_t rate) {
  // The first call fixes the stream: once Prepare has made it with rate 1000, the 15 passed by
  // AddFrame has no effect.
  if (writer->m_pStream) return 0;
  avi::StreamInfo info;
  info.type = avi::kStreamTypeVideo;
  info.handler = 0;
  // Frames per second are rate divided by scale: rate 1000 with scale 40 plays at 25, rate 15 with
  // scale 1 at 15.
  info.scale = writer->m_nScale;
  info.rate = rate;
  info.suggestedBufferSize = static_cast<std::uint32_t>(dib.imageSize);
  info.frameRight = dib.dib.dsBmih.biWidth;
  info.frameBottom = dib.dib.dsBmih.biHeight < 0 ? -dib.dib.dsBmih.biHeight : dib.dib.dsBmih.biHeight;
  const HRESULT r = avi::CreateStream(writer->m_pFile, info, &writer->m_pStream);
  return r ? Fail(writer, r) : 0;
}

HRESULT MakeCompressed(SAviWriter* writer, const SDib& dib, const avi::CompressOptions& options) {
  HRESULT r = avi::MakeCompressedStream(writer->m_pStream, &options, &writer->m_pCompressed);
  if (r) return Fail(writer, r);
  // The format has to be set on the compressed stream before the first frame is written to it.
  r = avi::SetFormat(writer->m_pCompressed, dib.format.data(), dib.format.size());
  return r ? Fail(writer, r) : 0;
}

}  // namespace

SAviWriter* AviWriterOpen(const std::wstring& fileName, std::uint32_t timeScale,
                          const std::uint8_t* descriptor) {
  avi::Init();
  avi::File* file = nullptr;
  const HRESULT r = avi::OpenForWriting(fileName, &file);
  if (r != 0) {
    std::wstring text;
    GetAviResultText(r, text);
    TransMessageBox(text.c_str(), L"", 0, 1);
    // Balances the Init above, as no writer exists whose closing would do it.
    avi::Exit();
    return nullptr;
  }
  auto* writer = new SAviWriter;
  writer->m_pFile = file;
  // Copies the full 20 bytes of the field, so a descriptor that is given must be at least that
  // long. Without one the field stays zero.
  if (descriptor) std::memcpy(writer->m_descriptor, descriptor, sizeof writer->m_descriptor);
  writer->m_nScale = timeScale;
  return writer;
}

HRESULT AviWriterPrepare(SAviWriter* writer, w::HBITMAP bitmap, const avi::CompressOptions* options,
                         bool askUser, ui::Hwnd owner) {
  SDib dib;
  if (const HRESULT r = Check(writer, bitmap, dib)) return r;
  if (const HRESULT r = EnsureStream(writer, dib, 1000)) return r;
  // A second Prepare, or one after the first frame, is refused without marking the writer as
  // failed, so frames can still be added.
  if (writer->m_pCompressed) return avi::AVIERR_COMPRESSOR;
  avi::CompressOptions chosen = options ? *options : avi::CompressOptions{};
  // The caller's options are the starting point of the choice. Cancelling counts as a failure, and
  // the writer then accepts no frames.
  if (askUser && !avi::ChooseOptions(chosen, owner)) return Fail(writer, avi::AVIERR_USERABORT);
  return MakeCompressed(writer, dib, chosen);
}

HRESULT AviWriterAddFrame(SAviWriter* writer, w::HBITMAP bitmap) {
  SDib dib;
  if (const HRESULT r = Check(writer, bitmap, dib)) return r;
  try {
    if (const HRESULT r = EnsureStream(writer, dib, 15)) return r;
    // Reached with no compressed stream only when Prepare was not called before the first frame;
    // later frames skip this block.
    if (!writer->m_pCompressed) {
      avi::CompressOptions fixed;
      fixed.type = avi::kStreamTypeVideo;
      fixed.handler = 0;
      fixed.keyFrameEvery = 0;
      fixed.quality = 100;
      fixed.bytesPerSecond = 24;
      fixed.flags = avi::kCompressValid;
      if (const HRESULT r = MakeCompressed(writer, dib, fixed)) return r;
    }
    // The frame count doubles as the position of the next frame and rises only after a successful
    // write, so positions run 0, 1, 2 without gaps. The format was set from the bitmap that made
    // the streams, so callers should keep size and depth the same.
    const HRESULT r = avi::Write(writer->m_pCompressed, writer->m_nFrames, dib.dib.dsBm.bmBits,
                                 dib.imageSize, true);
    if (r) return Fail(writer, r);
    ++writer->m_nFrames;
    return 0;
  } catch (...) {
    // An exception becomes a result code and marks the writer as failed, like any other error
    // here.
    return Fail(writer, avi::AVIERR_INTERNAL);
  }
}

void AviWriterClose(SAviWriter* writer) {
  if (!writer) return;
  // Releases in reverse order of dependence: the compressed stream before the stream it was made
  // over, and the streams before their file. Pointers never filled, as after an early failure, are
  // skipped.
  if (writer->m_pExtraStream) avi::ReleaseStream(writer->m_pExtraStream);
  if (writer->m_pCompressed) avi::ReleaseStream(writer->m_pCompressed);
  if (writer->m_pStream) avi::ReleaseStream(writer->m_pStream);
  if (writer->m_pFile) avi::ReleaseFile(writer->m_pFile);
  avi::Exit();
  delete writer;
}

void GetAviResultText(HRESULT result, std::wstring& text) {
  struct Entry {
    std::uint32_t code;
    const wchar_t* text;
  };
  static const Entry kTexts[] = {
      {0, L"Success"},
      {0x80040154u, L"REGDB_E_CLASSNOTREG: file type not recognised"},
      {0x80044065u, L"AVIERR_UNSUPPORTED: compression is not supported for this type of data"},
      {0x80044066u, L"AVIERR_BADFORMAT: corrupt file or unrecognized format"},
      {0x80044067u, L"AVIERR_MEMORY: insufficient memory"},
      {0x80044068u, L"AVIERR_INTERNAL: internal error"},
      {0x80044069u, L"AVIERR_BADFLAGS"},
      {0x8004406Au, L"AVIERR_BADPARAM"},
      {0x8004406Bu, L"AVIERR_BADSIZE"},
      {0x8004406Cu, L"AVIERR_BADHANDLE"},
      {0x8004406Du, L"AVIERR_FILEREAD: disk error while reading file"},
      {0x8004406Eu, L"AVIERR_FILEWRITE: disk error while writing file"},
      {0x8004406Fu, L"AVIERR_FILEOPEN: disk error while opening file"},
      {0x80044070u, L"AVIERR_COMPRESSOR"},
      {0x80044071u, L"AVIERR_NOCOMPRESSOR: a suitable compressor could not be found"},
      {0x80044072u, L"AVIERR_READONLY: file is read-only"},
      {0x80044074u, L"AVIERR_BUFFERTOOSMALL"},
      {0x80044075u, L"AVIERR_CANTCOMPRESS"},
      {0x800440C6u, L"AVIERR_USERABORT"},
      {0x800440C7u, L"AVIERR_ERROR"},
  };
  // HRESULT is signed and the table holds unsigned codes, so the result is converted before
  // comparing; 0x80044065 would otherwise be a negative number.
  for (const Entry& e : kTexts)
    if (e.code == static_cast<std::uint32_t>(result)) {
      text = e.text;
      return;
    }
  // The text is replaced for unlisted codes too, so the caller never keeps an earlier message.
  text = L"unknown avi result code";
}
