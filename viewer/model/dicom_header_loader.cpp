/*
 * Fetches the DICOM headers of images from the server and returns them as bytes or saves them to a
 * file. SaveDicomHeaderToFile calls GetDicomHeader, which calls LoadOne and through it Load. Load
 * has DicomHeaderTokenText turn each image token into a header token, then sends the requests as
 * one synchronous batch. A result of 0 means success, and LoadOne adds 1 for a header that arrived
 * empty.
 */
#include "viewer/model/dicom_header_loader.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/base/files.h"
#include "platform/base/format.h"
#include "platform/base/paths.h"
#include "tessal/server/total_load_token.h"
#include "viewer/core/debug_trace.h"
#include "viewer/imaging/system_helpers.h"
#include "viewer/model/pipe_loader.h"

namespace {

// T must be the interface that iid names: the pointer passes through void*, so the compiler cannot
// check it. Null when the token lacks that part.
template <typename T>
T* Part(tsl::ISerializableToken& token, const GUID& iid) {
  void* out = nullptr;
  if (token.SimpleGetInterface(iid, &out) != S_OK) return nullptr;
  return static_cast<T*>(out);
}

}  // namespace

// Gives an empty text when the token cannot be parsed or has no integration part. The object type
// and frame parts are optional and are changed only if present.
std::wstring DicomHeaderTokenText(const std::wstring& text) {
  std::unique_ptr<tsl::ISerializableToken> token = tsl::ITOK::ClientCreateFromParseEx(text.c_str());
  if (!token) return L"";
  auto* kind = Part<tsl::IIntegrationToken>(*token, tsl::IID_IIntegrationToken);
  if (!kind) return L"";
  if (auto* type = Part<tsl::IObjectType>(*token, tsl::IID_IObjectType))
    type->SetObjectType(tsl::EOT_DICOM_HEADER);
  if (auto* frame = Part<tsl::IFrameNumber>(*token, tsl::IID_IFrameNumber)) frame->SetFrame(-1);
  if (kind->GetIntegrationType() == tsl::EIT_YQ) {
    // The header file lies in a "DICOM" folder beside the image, named after the image
    // without its extensions.
    auto* location = Part<tsl::IMediaStorageLocation>(*token, tsl::IID_IMediaStorageLocation);
    auto* media = Part<tsl::IMediaInfo>(*token, tsl::IID_IMediaInfo);
    if (location) {
      std::wstring drive, folder, name, extension;
      SplitPath(location->GetPath() ? location->GetPath() : L"", &drive, &folder, &name, &extension);
      // SplitPath has taken off one extension and this removes one more: a remaining name scan.a
      // becomes scan, and the path ends in DICOM\scan.dcm.
      const std::size_t dot = name.rfind(L'.');
      if (dot != std::wstring::npos) name.resize(dot);
      if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
      folder += L"DICOM\\";
      location->SetPath(MakePath(drive, folder, name, L".dcm").c_str());
    }
    if (media) media->SetTransferSyntax(L"1.2.840.10008.NIO");
  }
  std::wstring out;
  token->Frame(out);
  return out;
}

// Transport and request type are set on the loader's own copy, so the caller's settings stay
// unchanged.
CDicomHeaderLoader::CDicomHeaderLoader(const SServerZavazuInfo& loadControl, bool throughWebServer)
    : m_loadControl(loadControl) {
  m_loadControl.transportKind = throughWebServer ? TRANSPORT_TESSAL_IIS : TRANSPORT_TESSAL;
  m_loadControl.requestType = REQUEST_TYPE_40;
}

int CDicomHeaderLoader::Load(const std::vector<SDicomHeaderSlice>& slices,
                             std::vector<SDicomHeaderResult>* results) {
  if (!results) return kPointer;
  results->clear();
  // One slot per slice, paired by index with the requests further down.
  results->resize(slices.size());
  if (slices.empty()) return kInvalidArgument;
  std::vector<SPipeRequest> requests;
  for (const SDicomHeaderSlice& slice : slices) {
    if (slice.identity.first == 0 || slice.identity.first == -1) return kInvalidArgument;
    IPipeObjectAdapter* adapter = GetPipeObjectAdapter();
    if (!adapter) return kNoViewerAdapter;
    if (slice.token.empty()) return kInvalidArgument;
    const std::wstring text = DicomHeaderTokenText(slice.token);
    // Skipping a slice does not save the batch: with three slices and one skipped, two requests
    // meet three results and the count check below fails.
    if (text.empty()) continue;
    SPipeRequest request;
    adapter->GetObjectReference(text, request.referenceA, request.referenceB);
    if (request.referenceA == 0 || request.referenceA == -1) continue;
    request.token = text;
    requests.push_back(std::move(request));
  }
  if (requests.empty()) return kFail;
  CHttpSyncPipeLoader loader(m_loadControl);
  int completed = 0, failed = 0;
  std::wstring error;
  if (!loader.Load(requests, m_timeoutMs, completed, failed, error)) {
    const std::wstring message = plat::Format(L"Error loading DICOM headers: %s\n", error.c_str());
    // Passed as an argument, not as the format, so percent signs in the server's text are not
    // interpreted.
    DebugTrace(L"%s", message.c_str());
    if (m_showError) m_showError(message);
    return kFail;
  }
  // Every image has its answer, or the batch fails as a whole.
  if (requests.size() != results->size()) return kFail;
  // Equal counts prove that no slice was skipped, which is what makes index i mean the same image
  // in both lists.
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const auto& buffers = requests[i].buffers;
    // An answer has two or three buffers, and the header bytes are taken from the second.
    if (buffers.size() != 2 && buffers.size() != 3) return kInvalidArgument;
    if (!buffers[1]) return kFail;
    SDicomHeaderResult& r = (*results)[i];
    r.bytes = *buffers[1];
    r.size = static_cast<std::uint32_t>(r.bytes.size());
    r.ownsBuffer = true;
  }
  return 0;
}

// The outputs are written only after a successful load; until then the caller's values stay as
// they were.
int CDicomHeaderLoader::LoadOne(const SDicomHeaderSlice& slice, std::uint32_t* size,
                                std::vector<std::uint8_t>* bytes) {
  if (!size || !bytes) return kPointer;
  std::vector<SDicomHeaderResult> results;
  const int code = Load({slice}, &results);
  if (code != 0) return code;
  if (results.size() != 1) return kFail;
  *size = results[0].size;
  *bytes = std::move(results[0].bytes);
  return *size == 0 || bytes->empty() ? 1 : 0;
}

// The image, series and study texts serve the trace only; slice decides what is loaded. An empty
// header still counts as success, so callers must check bytes themselves.
bool GetDicomHeader(CDicomHeaderLoader& loader, const SDicomHeaderSlice& slice,
                    const std::wstring& image, const std::wstring& series, const std::wstring& study,
                    std::vector<std::uint8_t>* bytes, std::wstring* error) {
  DebugTrace(L"GetDicomHeader ncdImage: %s, ncdSeries: %s, ncdStudy: %s\n", image.c_str(),
             series.c_str(), study.c_str());
  if (!bytes) return false;
  bytes->clear();
  std::uint32_t size = 0;
  const int code = loader.LoadOne(slice, &size, bytes);
  if (code != 0 && code != 1) {
    if (error) *error = plat::Format(L"Error loading DICOM headers: %d", code);
    bytes->clear();
    return false;
  }
  return true;
}

bool SaveDicomHeaderToFile(CDicomHeaderLoader& loader, const SDicomHeaderSlice& slice,
                           const std::wstring& image, const std::wstring& series,
                           const std::wstring& study, const std::wstring& path, std::wstring* error) {
  std::wstring scratch;
  // From here on error can be written without a null check.
  if (!error) error = &scratch;
  std::vector<std::uint8_t> bytes;
  if (!GetDicomHeader(loader, slice, image, series, study, &bytes, nullptr)) {
    *error = L"GetDicomHeader failed";
    return false;
  }
  // Checked before the disk is touched, so an empty answer does not replace an existing file.
  if (bytes.empty()) {
    *error = L"Zero length DICOM header. Probably, your session is expired.";
    return false;
  }
  // A new file, owner read and write only before the header goes in.
  std::error_code ec;
  // The x in the open mode refuses an existing file, so an old one has to go first. If it cannot
  // be removed, the open fails and reports it.
  std::filesystem::remove(plat::NativePath(path), ec);
  std::FILE* file = plat::OpenFile(path, L"wbx");
  bool ok = file != nullptr;
  if (ok) {
    std::filesystem::permissions(plat::NativePath(path),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace, ec);
    ok = !ec && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose stands first so that the file is closed even after a failed write; its own result
    // counts too, because buffered data may fail to reach the disk only then.
    ok = std::fclose(file) == 0 && ok;
  }
  if (!ok) *error = plat::Format(L"Cannot open file %s", path.c_str());
  return ok;
}
