// The server zavazu descriptor: where a cache fetches its files and how. Every cache keeps its
// own copy; the cache factory compares descriptors to share caches between equal locations.
#pragma once

#include <string>
#include <vector>

// Transport kinds (the descriptor's first field).
enum ETransportKind : int {
  TRANSPORT_LOCAL_FILES = 0,
  TRANSPORT_LOCAL_ARCHIVE = 1,
  TRANSPORT_HTTP = 2,
  TRANSPORT_HTTPS = 3,
  TRANSPORT_HTTP_PIPE = 4,
  TRANSPORT_CUBE_3D = 5,
  TRANSPORT_I5_ADAPTOR = 6,
  TRANSPORT_TESSAL = 7,
  TRANSPORT_TESSAL_IIS = 8,
};

// Request types of file loads.
enum ERequestType : int {
  REQUEST_IMAGE = 0,
  REQUEST_OVERLAY = 1,
  REQUEST_STUDY_FILE = 2,
  REQUEST_STUDY_FILE_2 = 3,
  REQUEST_LUT = 39,
  REQUEST_TYPE_40 = 40,
  REQUEST_TYPE_41 = 41,
};

struct SServerZavazuInfo {
  int transportKind = TRANSPORT_LOCAL_FILES;
  int requestType = REQUEST_IMAGE;
  std::wstring server;           // host, or the root folder / archive path of the local kinds
  std::wstring pathBase;
  std::wstring imageServlet = L"getimage";
  std::wstring resourceServlet = L"getresource";
  std::wstring objectName = L"gettest";
  std::wstring getPipe = L"getpipe";
  std::wstring putPipe = L"putpipe";
  std::wstring sessionQuery;
  int compression = 0;           // image-data encoding code (tessal/base/compression_types.h)
  int frameSize = 4096;
  bool decompressOnClient = true;
  bool diskCache = false;
  std::wstring diskCacheRoot;
  std::wstring diskCacheFolder;
  int memoryMode = 1;            // 0 heap, 1 paging-file mapping, 2 temporary-file mapping
  // Values of the HTTP kinds' requests.
  std::vector<std::wstring> headerLines;  // "Name: value", added to every request
  std::wstring suffix;                    // appended to a file load's object text
  bool lockStudyView = false;             // request type 2: "LockStudyView=false"
  std::wstring sessionId;                 // sent as the cookie "JSESSIONID=..."
  bool compressedReply = false;           // POST bodies as "application/Kxzip"
  bool forcePost = false;                 // POST even without a body
  std::wstring requestName;               // names the request in traces and timing probes
  bool addressTranslation = false;        // the server is reached through address translation
  // Values of the load-control record. The request base (";jsessionid=...?exid=...&") is
  // sessionQuery, the web session id sessionId and the request text objectName.
  int resourceType = 0;
  int majorVersion = 2;
  int minorVersion = 5;
  int modeNumber = 0;
  bool firstFlag = true;
  int optionByte = 0;                     // copied into cached-file requests
  std::wstring site;
  std::wstring login;                     // user ":" password [":" institution]; never traced
  bool nat = false;
  std::wstring lastText;                  // "color_tables" for colour-table resources
  // Values of a study's descriptor.
  std::wstring voviduCacheRoot;           // folder of the VoVidu cache copies of study files
  std::wstring currentStudy;              // the current-study name of compare mode
  bool delayedCheckout = false;           // the server checkout is made later, by another party
};
