// The DICOM headers of streamed images in one batch: each image's load token is turned into a
// token that addresses its header object (object type 4, every frame; a Yq token's storage
// location into the header file beside the image's, with the non-image transfer syntax), and
// all of them go through one synchronous pipe load. The save job uses the batch; the single
// header download uses the one-image form.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "viewer/cache/server_info.h"

// One image as the loader sees it: the identity its slice registered with the streaming
// viewer adapter ({0, 0} or {-1, ...}: never registered) and its load-token text.
struct SDicomHeaderSlice {
  std::pair<std::int32_t, std::int32_t> identity{0, 0};
  std::wstring token;
};

struct SDicomHeaderResult {
  std::uint32_t size = 0;
  bool ownsBuffer = false;
  std::vector<std::uint8_t> bytes;
};

// The token text of an image's header object; empty when the text yields no token or the
// token has no archive kind.
std::wstring DicomHeaderTokenText(const std::wstring& token);

class CDicomHeaderLoader {
 public:
  static constexpr int kInvalidArgument = 87;
  static constexpr int kNoViewerAdapter = 5023;
  static constexpr int kFail = static_cast<int>(0x80004005u);
  static constexpr int kPointer = static_cast<int>(0x80004003u);

  // The process's load-control settings; through the web server (transport 8) or direct
  // streaming (7).
  CDicomHeaderLoader(const SServerZavazuInfo& loadControl, bool throughWebServer);

  // 0 with one result per slice, in order; 87, 5023 or E_FAIL (see the codes above). The
  // results are cleared and sized to the slices first.
  int Load(const std::vector<SDicomHeaderSlice>& slices, std::vector<SDicomHeaderResult>* results);
  // Load of one slice: 0, 1 when the header is empty, or Load's code.
  int LoadOne(const SDicomHeaderSlice& slice, std::uint32_t* size, std::vector<std::uint8_t>* bytes);

  // The message box of a failed pipe load ("Error loading DICOM headers: %s\n").
  std::function<void(const std::wstring&)> m_showError;
  // The pipe load's time-out from its start and from each growth of the received bytes.
  std::uint32_t m_timeoutMs = 0xFFFFFFFFu;

 private:
  SServerZavazuInfo m_loadControl;
};

// The one-image header download: the header bytes of the image through the loader; false with
// the error text on failure (the identifiers only name the request in the trace).
bool GetDicomHeader(CDicomHeaderLoader& loader, const SDicomHeaderSlice& slice,
                    const std::wstring& image, const std::wstring& series, const std::wstring& study,
                    std::vector<std::uint8_t>* bytes, std::wstring* error);
// The header written to path (created or replaced, owner read and write only): "GetDicomHeader
// failed", "Zero length DICOM header. Probably, your session is expired." or "Cannot open file
// %s" in error on failure.
bool SaveDicomHeaderToFile(CDicomHeaderLoader& loader, const SDicomHeaderSlice& slice,
                           const std::wstring& image, const std::wstring& series,
                           const std::wstring& study, const std::wstring& path, std::wstring* error);
