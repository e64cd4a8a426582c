// AVI movie files, written in place of Video for Windows' AVIFile: one video stream of DIB
// frames, stored uncompressed (handler 0) or as JPEG frames ("MJPG"), a RIFF file with its
// header list, the frames and the index, written under a temporary name and renamed into
// place when the file is released. Results are the system's AVIERR codes (0 for success).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/base/status.h"

namespace plat::avi {

inline constexpr HRESULT AVIERR_UNSUPPORTED = static_cast<HRESULT>(0x80044065u);
inline constexpr HRESULT AVIERR_BADFORMAT = static_cast<HRESULT>(0x80044066u);
inline constexpr HRESULT AVIERR_MEMORY = static_cast<HRESULT>(0x80044067u);
inline constexpr HRESULT AVIERR_INTERNAL = static_cast<HRESULT>(0x80044068u);
inline constexpr HRESULT AVIERR_BADFLAGS = static_cast<HRESULT>(0x80044069u);
inline constexpr HRESULT AVIERR_BADPARAM = static_cast<HRESULT>(0x8004406Au);
inline constexpr HRESULT AVIERR_BADSIZE = static_cast<HRESULT>(0x8004406Bu);
inline constexpr HRESULT AVIERR_BADHANDLE = static_cast<HRESULT>(0x8004406Cu);
inline constexpr HRESULT AVIERR_FILEREAD = static_cast<HRESULT>(0x8004406Du);
inline constexpr HRESULT AVIERR_FILEWRITE = static_cast<HRESULT>(0x8004406Eu);
inline constexpr HRESULT AVIERR_FILEOPEN = static_cast<HRESULT>(0x8004406Fu);
inline constexpr HRESULT AVIERR_COMPRESSOR = static_cast<HRESULT>(0x80044070u);
inline constexpr HRESULT AVIERR_NOCOMPRESSOR = static_cast<HRESULT>(0x80044071u);
inline constexpr HRESULT AVIERR_READONLY = static_cast<HRESULT>(0x80044072u);
inline constexpr HRESULT AVIERR_BUFFERTOOSMALL = static_cast<HRESULT>(0x80044074u);
inline constexpr HRESULT AVIERR_CANTCOMPRESS = static_cast<HRESULT>(0x80044075u);
inline constexpr HRESULT AVIERR_USERABORT = static_cast<HRESULT>(0x800440C6u);
inline constexpr HRESULT AVIERR_ERROR = static_cast<HRESULT>(0x800440C7u);

constexpr std::uint32_t FourCC(char a, char b, char c, char d) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(a)) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(d)) << 24;
}
inline constexpr std::uint32_t kStreamTypeVideo = FourCC('v', 'i', 'd', 's');
inline constexpr std::uint32_t kHandlerMjpg = FourCC('M', 'J', 'P', 'G');
inline constexpr std::uint32_t kCompressValid = 8;  // the options' "valid" flag

struct StreamInfo {
  std::uint32_t type = 0;     // kStreamTypeVideo
  std::uint32_t handler = 0;  // 0 or kHandlerMjpg
  std::uint32_t scale = 1;    // rate / scale frames per second
  std::uint32_t rate = 0;
  std::uint32_t suggestedBufferSize = 0;
  int frameLeft = 0, frameTop = 0, frameRight = 0, frameBottom = 0;
};

struct CompressOptions {
  std::uint32_t type = 0;
  std::uint32_t handler = 0;  // 0: uncompressed frames, kHandlerMjpg: JPEG frames
  std::uint32_t keyFrameEvery = 0;
  std::uint32_t quality = 0;  // 0-100 (JPEG quality; 0 counts as 75)
  std::uint32_t bytesPerSecond = 0;
  std::uint32_t flags = 0;
};

class File;
class Stream;

// The library's use count; files can be opened between Init and Exit.
void Init();
void Exit();

// Creates the file for writing (its folder must exist); AVIERR_FILEOPEN when it cannot be.
HRESULT OpenForWriting(const std::wstring& path, File** file);
// The file's one video stream.
HRESULT CreateStream(File* file, const StreamInfo& info, Stream** stream);
// A stream that takes the source's frames through the options' handler (null options: 0).
HRESULT MakeCompressedStream(Stream* source, const CompressOptions* options, Stream** stream);
// The frames' format: a little-endian BITMAPINFOHEADER and its colour table. Frames of 8, 24
// or 32 bits per pixel, bottom-up or top-down, rows padded to 4 bytes.
HRESULT SetFormat(Stream* stream, const void* format, std::size_t size);
// One frame at position `start` (frames are written in order).
HRESULT Write(Stream* stream, std::int32_t start, const void* data, std::size_t size, bool keyFrame);
void ReleaseStream(Stream* stream);
// Writes the headers and the index and renames the file into place; its streams end with it.
// A file that would pass the RIFF's 32-bit size fails its write with AVIERR_FILEWRITE.
HRESULT ReleaseFile(File* file);

// The compression choice in place of the system's dialog: the chooser may change the options
// and answers false for a cancel. Without one the options are taken as they are.
using OptionsChooser = bool (*)(CompressOptions& options, void* owner);
void SetOptionsChooser(OptionsChooser chooser);
bool ChooseOptions(CompressOptions& options, void* owner);

// Tests: the largest file size allowed (the RIFF limit when 0).
void SetSizeLimitForTests(std::uint64_t bytes);

}  // namespace plat::avi
