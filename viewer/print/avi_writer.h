// The movie writer the study document exports a series with: DIB-section frames into an AVI
// file over platform/media, uncompressed or as JPEG frames. Results are the AVIERR codes (0
// for success); after the first failure every call answers AVIERR_ERROR until the close.
#pragma once

#include <cstdint>
#include <string>

#include "platform/media/avi_file.h"
#include "platform/ui/types.h"

struct SAviWriter {
  plat::avi::File* m_pFile = nullptr;
  std::uint8_t m_descriptor[20] = {};  // the caller's, kept and not read
  std::uint32_t m_nScale = 1;
  plat::avi::Stream* m_pExtraStream = nullptr;
  plat::avi::Stream* m_pStream = nullptr;
  plat::avi::Stream* m_pCompressed = nullptr;
  std::int32_t m_nFrames = 0;
  bool m_bFailed = false;
};

// Creates the file; a failure shows its result text in a message box and gives null.
SAviWriter* AviWriterOpen(const std::wstring& fileName, std::uint32_t timeScale,
                          const std::uint8_t* descriptor = nullptr);
// Makes the video stream (rate 1000) and the compressed stream with the caller's options (all
// zero when none), or with those chosen through the compression choice when asked; sets the
// bitmap's format. No frame is written.
HRESULT AviWriterPrepare(SAviWriter* writer, plat::ui::win::HBITMAP bitmap,
                         const plat::avi::CompressOptions* options, bool askUser,
                         plat::ui::Hwnd owner);
// Writes the bitmap as the next key frame; without a prepared writer the streams are made with
// rate 15 and fixed options (uncompressed, quality 100).
HRESULT AviWriterAddFrame(SAviWriter* writer, plat::ui::win::HBITMAP bitmap);
// Writes the file and deletes the writer (nothing for null).
void AviWriterClose(SAviWriter* writer);
void GetAviResultText(HRESULT result, std::wstring& text);
