/*
 * Streams a JPEG 2000 file through a filter graph as JPIP messages, resolution by resolution, and
 * decodes it again at the receiving end. The source filter opens the file in a shared serve
 * object, adds one output pin per image component in small batches, and closes the serve object
 * once the components have finished. A pin asks for growing windows, and the serve object hands
 * the resulting chunks straight back to that pin, which packs whole messages into samples. The
 * decompress filter feeds those samples into one cache and marks a component ready when a unit
 * ends. The matching output pin then decodes the component through a compositor shared by the
 * whole filter. Readiness notifications drive both ends, so the flags must be set before the
 * notification goes out.
 */
#include "tessal/filters/jpip_filters.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <set>

#include "platform/base/clock.h"
#include "platform/base/text.h"
#include "tessal/base/com_helpers.h"
#include "tessal/base/trace.h"
#include "tessal/codecs/j2k_module.h"
#include "tessal/compositor/region_compositor.h"
#include "tessal/engine/class_factory.h"
#include "tessal/engine/media_sample.h"
#include "tessal/engine/pipeline_rules.h"
#include "tessal/filters/sample_header.h"
#include "tessal/server/tessal_config.h"

namespace tsl {

namespace {

// Set in a sample's header flags when its block holds at least one data message, so a sample
// carrying only an end-of-response message can be told apart.
constexpr std::uint32_t kFlagDataBin = 0x4000;
// Tolerance for comparing the resolution fraction with 0 and 1.
constexpr float kEpsilon = 1.1920928955078125e-07f;
// Result of OpenAndCreatePins when a batch of pins was added and more are due. FilterExecute turns
// it into S_OK, because Execute reports any result other than S_OK and S_FALSE as an error event.
constexpr HRESULT kMorePins = static_cast<HRESULT>(0x10091998);
// The open() code that CKduServe::Open turns into a plain E_FAIL, with no trace line.
constexpr std::uint32_t kInvalidData = 13;

// Serve objects open in the whole process; it only paces the trace lines in Open and Close, one
// per hundred.
std::atomic<std::int32_t> g_nOpenServers{0};
// These two counters serve the m_nDebugRandomFail setting: they choose which decode and which
// initialize run is made to fail.
std::atomic<std::uint32_t> g_nRandomDecodes{0};
std::atomic<std::uint32_t> g_nRandomInitialize{0};
std::atomic<std::uint32_t> g_nCompletedComponents{0};

const char kDecodeSource[] = "viewer/src/Zor/Tessal/src/Tessalhost/J2KDecompressFilter";
const char kIllegalHeader[] = "Illegal message header encountered in response message sent by server.\n";
const wchar_t kLargeParameter[] =
    L"Received a JPIP stream message containing an illegal header or one which contains a "
    L"ridiculously large parameter.\n";

// Creates a filter for the class table. The result is written only when memory runs out, so the
// caller must set it beforehand; a null pointer stays null through the cast.
template <class T>
IZorNonDelegatingUnknown* Make(HRESULT* result) {
  auto* f = new (std::nothrow) T;
  if (!f && result) *result = E_OUTOFMEMORY;
  return static_cast<CZorUnknown*>(f);
}

}  // namespace

// ---- CKduServe

CKduServe::CKduServe() : CZorUnknown(L"CKduServe", nullptr) {}

// Close does nothing on an object that isn't open, so an earlier explicit Close does no harm.
CKduServe::~CKduServe() { Close(); }

std::int32_t CKduServe::OpenServers() { return g_nOpenServers.load(); }

// Opens the file and prepares the serve object for chunks that fit one sample together with its
// 58-byte header: a sample size of 65536 leaves 65478 bytes. A second Open without a Close in
// between fails and leaves the open file as it is.
HRESULT CKduServe::Open(const wchar_t* path, std::uint32_t sampleSize) {
  CZorLock lock(m_ServeLock);
  if (!lock.IsLocked()) return lock.Result();
  m_nSampleSize = sampleSize;
  if (m_bOpen) return E_FAIL;
  if (!path) return E_POINTER;
  // The whole path: a cut one could name another file.
  const std::string narrow = plat::WideToUtf8(path);
  std::string why;
  const std::uint32_t code = m_target.open(narrow, &why);
  if (code == kInvalidData) return E_FAIL;
  // The open() code goes back as it is. Callers must compare with S_OK, since a code below
  // 0x80000000 would pass a SUCCEEDED test although nothing was opened.
  if (code != 0) {
    dprintfW(1, L"Error openning file %s\n", path);
    return static_cast<HRESULT>(code);
  }
  m_nComponents = m_target.structure().num_components();
  // Without this size check the subtraction below would wrap around for a sample no larger than
  // the header. The target is closed again so that a later Open starts from a clean state.
  if (m_nComponents == 0 || sampleSize <= kSampleHeaderSize) {
    m_target.close();
    m_nComponents = 0;
    return E_FAIL;
  }
  initialize(&m_target, static_cast<int>(sampleSize - kSampleHeaderSize), 0, true);
  // With more than five components the file handles stay open between requests. With five or fewer
  // they are closed here, and GenerateIncrements reopens them around each request.
  m_bKeepFilesOpen = m_nComponents > 5;
  if (!m_bKeepFilesOpen) m_target.close_file_handles();
  m_bOpen = true;
  const std::int32_t n = g_nOpenServers.fetch_add(1) + 1;
  if (n % 100 == 0) dprintfW(3, L"OPEN: Open servers: %d\n", n);
  return S_OK;
}

// Can be called at any time and any number of times; it answers S_OK even when nothing was open or
// the lock couldn't be had.
HRESULT CKduServe::Close() {
  dprintfA(3, "%p %s()\n", static_cast<void*>(this), "CKduServe::Close");
  CZorLock lock(m_ServeLock);
  if (!lock.IsLocked()) return S_OK;
  if (!m_bOpen) return S_OK;
  m_bOpen = false;
  // The serve object was initialized with a pointer to m_target, so it is torn down before the
  // target closes.
  destroy();
  if (m_bKeepFilesOpen) {
    m_target.close_file_handles();
    m_bKeepFilesOpen = false;
  }
  m_target.close();
  m_nComponents = 0;
  const std::int32_t n = g_nOpenServers.fetch_sub(1) - 1;
  if (n % 100 == 0) dprintfW(2, L"CLOSE: Open servers: %d\n", n);
  return S_OK;
}

bool CKduServe::IsOpen() {
  CZorLock lock(m_ServeLock);
  return lock.IsLocked() && m_bOpen;
}

int CKduServe::GetComponentCount() {
  CZorLock lock(m_ServeLock);
  return lock.IsLocked() ? m_nComponents : 0;
}

// Runs one request on the serve object and leaves the chunks in request->chunks, owned by the
// request. Returns false when the request is finished, disabled, without a window or still holding
// chunks, when the lock isn't had, or when the kit throws. True with null chunks means there was
// nothing to send.
bool CKduServe::Generate(SKduIncrementRequest* request, int suggested) {
  if (request->chunks || request->finished || !request->enabled || !request->window) return false;
  // Raised before the wait for the lock, so a request still queued counts as active too and
  // RequestActive holds the other pins back. The paths that return below must lower it again.
  m_nActive.fetch_add(1);
  bool ok = true;
  {
    CZorLock lock(m_ServeLock);
    if (!lock.IsLocked()) {
      m_nActive.fetch_sub(1);
      return false;
    }
    const std::uint64_t start = plat::TickCount64();
    try {
      set_window(*request->window);
      // A zero byte budget in any mode but 2 ends the request without data: chunks produced anyway
      // are dropped and no end-of-response message is added.
      const bool finishEmpty = request->maxBytes == 0 && request->mode != 2;
      // Stretches the suggestion when the budget is less than one and a half times as large, so
      // that no small remainder is left for another round. With 65536 suggested and a budget of
      // 80000, 80000 - 32768 = 47232 is below 65536, and the suggestion becomes 98304.
      if (suggested < request->maxBytes && request->maxBytes - suggested / 2 < suggested)
        suggested = suggested + suggested / 2;
      auto chunks = std::make_unique<std::vector<std::vector<std::uint8_t>>>(
          generate_increments(suggested, request->maxBytes, request->aligned != 0, request->extended != 0, true));
      const bool windowDone = window_done();
      // Summed before the end-of-response message is appended, so the transfer rate counts served
      // data only.
      std::uint64_t bytes = 0;
      for (const auto& c : *chunks) bytes += c.size();
      if (finishEmpty) {
        request->finished = 1;
        chunks.reset();
      } else if (windowDone || request->maxBytes <= 0) {
        // The end-of-response message travels as a chunk of its own at the end of the list. Its
        // reason is the strongest that holds: image done before window done, and the byte limit
        // only if neither is true. CheckMessages on the pin turns it into header flags.
        std::vector<std::uint8_t> eor;
        kdu::jpip_put_eor(image_done() ? kdu::JPIP_EOR_IMAGE_DONE
                          : windowDone ? kdu::JPIP_EOR_WINDOW_DONE
                                       : kdu::JPIP_EOR_BYTE_LIMIT_REACHED,
                          eor);
        chunks->push_back(std::move(eor));
        request->finished = 1;
      }
      // Ownership passes from the unique_ptr to the raw pointer in the request; GenerateIncrements
      // deletes it after delivery.
      if (chunks && !chunks->empty()) request->chunks = chunks.release();
      CZorUntimedLock g(m_RateLock);
      m_nBytesServed += bytes;
      m_nServeMs += plat::TickCount64() - start;
    } catch (const char*) {
      ok = false;
    }
  }
  m_nActive.fetch_sub(1);
  return ok;
}

// Generates and delivers in one synchronous call. The request must come with null chunks and
// leaves with null chunks. S_FALSE means there was nothing to deliver: the serve object isn't
// open, the request was refused or failed, or no chunk came out.
HRESULT CKduServe::GenerateIncrements(IChunkReceiver* receiver, SKduIncrementRequest* request) {
  if (!receiver || !request || request->chunks) return E_POINTER;
  if (!IsOpen()) return S_FALSE;
  if (!m_bKeepFilesOpen) m_target.reopen_file_handles();
  const bool generated = Generate(request, 65536);
  if (!m_bKeepFilesOpen) m_target.close_file_handles();
  if (!generated || !request->chunks) return S_FALSE;
  // By now Generate has released the serve lock and lowered the active count, so a slow receiver
  // downstream doesn't block the other pins' requests.
  const HRESULT hr = receiver->ReceiveChunks(request);
  delete request->chunks;
  request->chunks = nullptr;
  return hr;
}

// Fills in the type offered by the pin of this component. On false, mt is untouched, and the
// caller then leaves the pin without a media type.
bool CKduServe::GetComponentMediaType(int index, SMediaType* mt) {
  CZorLock lock(m_ServeLock);
  if (!lock.IsLocked() || !m_bOpen || !mt || index < 0 || index >= m_nComponents) return false;
  const kdu::jpip_codestream_structure& s = m_target.structure();
  mt->kind = m_nComponents < 2 ? 9 : 10;
  const kdu::jpip_rect r = index == 0 ? s.comp_rect(0, 0) : s.image_rect();
  mt->width = static_cast<std::int32_t>(r.width());
  mt->height = static_cast<std::int32_t>(r.height());
  mt->bits = static_cast<std::uint8_t>(s.precision(index));
  mt->isSigned = s.is_signed(index) ? 1 : 0;
  return true;
}

void CKduServe::GetComponentDimensions(int index, int* height, int* width) {
  *height = *width = 0;
  // Both sizes were set to zero first, so a failed lookup reads as 0 x 0. The pin takes zero as
  // not yet known and asks again on its next run.
  CZorLock lock(m_ServeLock);
  if (!lock.IsLocked() || !m_bOpen || index < 0 || index >= m_nComponents) return;
  const kdu::jpip_rect r = m_target.structure().comp_rect(index, 0);
  *height = static_cast<int>(r.height());
  *width = static_cast<int>(r.width());
}

// Average over all requests served so far, in units of 1048576 bytes per second: 52428800 bytes in
// 2000 ms give 50 / 2 = 25. Zero elapsed milliseconds give 0 instead of a division by zero.
double CKduServe::GetTransferRate() {
  CZorUntimedLock g(m_RateLock);
  if (m_nServeMs == 0) return 0.0;
  return static_cast<double>(m_nBytesServed) / 1048576.0 / (static_cast<double>(m_nServeMs) / 1000.0);
}

// Returns -1 while closed. PrepareNextWindow takes any count below 1 as unknown.
int CKduServe::GetTotalQualityLayers() {
  CZorLock lock(m_ServeLock);
  if (!lock.IsLocked() || !m_bOpen) return -1;
  return m_target.structure().max_layers();
}

// ---- stream pin

CJ2kStreamPin::CJ2kStreamPin() : CSourceStreamPin(PKT_J2K_PIECE, L"CJ2kStreamPin", nullptr, nullptr) {
  ResetState();
}

CJ2kStreamPin::~CJ2kStreamPin() {
  SetSourceFilter(nullptr);
}

HRESULT CJ2kStreamPin::GetFilter(IBaseFilter** filter) {
  if (!filter) return E_POINTER;
  CZorLock lock(m_Lock);
  *filter = m_pSource;
  // The reference is taken under m_Lock, so SetSourceFilter can't drop the filter between the copy
  // and the AddRef.
  if (m_pSource) static_cast<IBaseFilter*>(m_pSource)->AddRef();
  return S_OK;
}

// Pin and filter hold references on each other. The cycle ends when the pin is reset, because
// OnReset passes null here; without that neither would be destroyed.
HRESULT CJ2kStreamPin::SetSourceFilter(CJ2KSourceFilter* filter) {
  CZorLock lock(m_Lock);
  // The new filter gets its reference before the old one loses its own, so setting the same filter
  // twice can't destroy it in between.
  if (filter) filter->NonDelegatingAddRef();
  CJ2KSourceFilter* old = m_pSource;
  m_pSource = filter;
  if (old) old->NonDelegatingRelease();
  return S_OK;
}

// Gives the pin its file identity and component. The window is rebuilt to name just this component
// of code-stream 0, which is what makes each pin stream its own component. An id of 0 is refused
// before anything changes.
HRESULT CJ2kStreamPin::SetIdentEx(std::int32_t id, std::int32_t component) {
  if (id == 0) return ERROR_INVALID_PARAMETER;
  {
    CZorLock lock(m_Lock);
    m_window.init();
    m_window.round_direction = 1;
    m_window.components = {component};
    m_window.codestreams = {0};
    m_nBytes = 0;
    m_bDone = false;
  }
  return CSourceStreamPin::SetIdentEx(id, component);
}

// Puts the window ladder back to its start. Five layers are assumed until the first request brings
// the real count.
void CJ2kStreamPin::ResetState() {
  CZorLock lock(m_Lock);
  m_window.init();
  m_request = SKduIncrementRequest();
  m_dFraction = 0;
  m_dStep = 0.25;
  m_nLayerStep = 5;
  m_nTotalLayers = 5;
  m_nLayerLimit = 0;
  m_nFullHeight = m_nFullWidth = 0;
  m_nRequests = 0;
  m_nBytes = m_nChunks = 0;
  m_nStart = 0;
  m_bDone = false;
  // True although no window was asked for yet: this is what makes the first InnerExecute call
  // PrepareNextWindow.
  m_bWindowComplete = true;
  m_parse = kdu::jpip_parse_state();
  m_block.clear();
}

void CJ2kStreamPin::OnReset() {
  SetSourceFilter(nullptr);
  ResetState();
  ResetPin();
}

HRESULT CJ2kStreamPin::BreakConnection() {
  ResetState();
  return CSourceStreamPin::BreakConnection();
}

// The work type isn't looked at. A pin is ready when it is connected, has more to send and no
// request is running; InnerExecute of the busy pin calls NotifyPinsReady afterwards so that held
// pins are asked again.
bool CJ2kStreamPin::IsReadyFor(EWorkType) {
  IPin* peer = nullptr;
  ConnectedTo(&peer);
  if (!peer) return false;
  peer->Release();
  CJ2KSourceFilter* source;
  {
    CZorLock lock(m_Lock);
    source = m_pSource;
    // The reference keeps the source alive for the call below, which is made after m_Lock is
    // released.
    if (source) source->NonDelegatingAddRef();
  }
  // Held back while another request runs on the serve object.
  const bool held = source && source->RequestActive();
  if (source) source->NonDelegatingRelease();
  return !m_bDone.load() && !held;
}

HRESULT CJ2kStreamPin::GetWorkType(EWorkType* type) {
  if (!type) return E_POINTER;
  *type = m_bDone.load() ? ETYP_NONE : ETYP_SOURCE;
  return S_OK;
}

void CJ2kStreamPin::ReRank() {
  // The engine's priority keys have no tie-break field: the pin keeps its key.
}

// Moves to the next window: first more quality layers at the same size, then the next quarter of
// the size with few layers again. With 11 layers and a step of 5, the windows are 5 and 11 layers
// at 0.25, and the same pair at 0.5, 0.75 and 1.0, eight in all. Returns false when full size with
// all layers has already been asked for.
bool CJ2kStreamPin::PrepareNextWindow() {
  if (m_nTotalLayers < 1) {
    // With an unknown layer count there is no end to compare with, so only the layer limit grows
    // and the size fraction stays as it is.
    m_nLayerLimit += m_nLayerStep;
  } else {
    if (std::fabs(m_dFraction) < kEpsilon) m_dFraction = 0.25;
    if (m_nLayerLimit < m_nTotalLayers) {
      m_nLayerLimit = std::min(m_nLayerLimit + m_nLayerStep, m_nTotalLayers);
      // A last step smaller than half a layer step is merged into this one. At 11 layers the limit
      // 10 leaves 1, below 5 / 2 = 2, so it jumps to 11; at 12 layers the remainder 2 isn't below
      // 2 and gets its own window.
      if (m_nTotalLayers > 1 && m_nTotalLayers - m_nLayerLimit < m_nLayerStep / 2) m_nLayerLimit = m_nTotalLayers;
    } else {
      if (std::fabs(m_dFraction - 1.0) < kEpsilon) return false;
      if (m_dFraction < 1.0) m_dFraction += m_dStep;
      // Clamped to exactly 1.0, so the frame never exceeds the full size and the end test above
      // can match.
      if (m_dFraction > 1.0) m_dFraction = 1.0;
      m_nLayerLimit = m_nLayerStep;
    }
  }
  m_window.max_layers = m_nLayerLimit;
  // Adding 0.5 rounds to the nearest pixel: a height of 1002 at 0.25 is 250.5 and becomes 251,
  // while 1001 gives 250.25 and becomes 250.
  m_window.frame_size_y = static_cast<int>(m_nFullHeight * m_dFraction + 0.5);
  m_window.frame_size_x = static_cast<int>(m_nFullWidth * m_dFraction + 0.5);
  return true;
}

// One run sends at most one request. The reset lock is taken before m_Lock, and m_Lock stays held
// across GenerateIncrements, which calls ReceiveChunks on this same pin and thread; the delivery
// downstream therefore happens inside this call. S_OK means run again, S_FALSE that the component
// is finished.
HRESULT CJ2kStreamPin::InnerExecute() {
  CZorLock reset(GetResetLock());
  if (!reset.IsLocked()) return reset.Result();
  if (!IsActive()) return static_cast<HRESULT>(ERROR_INVALID_STATE);
  std::int32_t id = -1, component = -1;
  GetIdentEx(&id, &component);
  CJ2KSourceFilter* source = nullptr;
  HRESULT hr = S_OK;
  {
    CZorLock lock(m_Lock);
    if (!lock.IsLocked()) return lock.Result();
    if (m_nStart == 0) m_nStart = plat::TickCount64();
    source = m_pSource;
    if (source) {
      source->NonDelegatingAddRef();
      if (m_nFullHeight == 0 || m_nFullWidth == 0) source->GetComponentDimensions(component, &m_nFullHeight, &m_nFullWidth);
      m_window.region = {0, 0, m_nFullHeight, m_nFullWidth};
      // A window counts as complete only when its end message has come back. Until then the same
      // window is requested again, with the layers and size unchanged.
      if (m_bWindowComplete && !PrepareNextWindow()) m_bDone = true;
      if (!m_bDone.load()) {
        m_request.window = &m_window;
        m_bWindowComplete = false;
        hr = source->GenerateIncrements(this, &m_request);
        // Replaces the assumed five layers with the real count, so the ladder is right from the
        // second window on.
        m_nTotalLayers = source->GetTotalQualityLayers();
        // A fresh request drops the finished mark, which Generate would refuse next time, and the
        // pointer to the window.
        m_request = SKduIncrementRequest();
        ++m_nRequests;
        // Nothing to deliver in this round is no failure; the pin simply runs again.
        if (hr == S_FALSE) hr = S_OK;
      }
      if (m_bDone.load()) {
        static CZorMutex* countLock = new CZorMutex;
        CZorLock g(*countLock);
        if ((g_nCompletedComponents.fetch_add(1) + 1) % 5000 == 0)
          dprintfW(2, L"CKduServe transfer rate: %.f MB/s\n", source->GetTransferRate());
      }
    }
  }
  // With all layers at full size asked for, the pin ends here without another run. A stream of a
  // single layer doesn't match this test and ends when PrepareNextWindow returns false.
  if (m_nTotalLayers > 1 && m_nLayerLimit >= m_nTotalLayers && std::fabs(m_dFraction - 1.0) < kEpsilon)
    m_bDone = true;
  // The other unfinished pins may have been held back by this request. They are told after m_Lock
  // is released, and on the error path as well, so that a failure here doesn't leave them waiting.
  if (source) source->NotifyPinsReady(this);
  if (hr != S_OK) {
    if (source) source->NonDelegatingRelease();
    return hr;
  }
  if (m_bDone.load()) {
    if (source) {
      // Tells the filter once the pin is done, since the filter schedules the closing of the file
      // from these reports.
      source->ComponentFinished(component);
      source->NonDelegatingRelease();
    }
    return S_FALSE;
  }
  if (source) source->NonDelegatingRelease();
  if (m_bWindowComplete) ReRank();
  return S_OK;
}

// Walks the messages in m_block and collects header flags from them. Returns 0 when the block ends
// exactly at a message boundary, 1 when the last message is cut short, and -1 for a malformed or
// oversized one.
int CJ2kStreamPin::CheckMessages(std::uint32_t* flags) {
  std::size_t pos = 0;
  // Message headers are read relative to the ones before them, so the state has to match the
  // position in the stream. It is put back on an incomplete block because the same bytes are
  // parsed again from the start when the next chunk is appended.
  const kdu::jpip_parse_state before = m_parse;
  while (pos < m_block.size()) {
    kdu::jpip_message m;
    switch (kdu::jpip_read_message(m_block.data() + pos, m_block.size() - pos, m_parse, m)) {
      case kdu::jpip_read_result::illegal:
        dprintfA(1, kIllegalHeader);
        return -1;
      case kdu::jpip_read_result::too_large:
        dprintfW(2, kLargeParameter);
        return -1;
      case kdu::jpip_read_result::incomplete:
        m_parse = before;  // checked again with the rest
        return 1;
      case kdu::jpip_read_result::ok:
        break;
    }
    if (!m.eor) {
      *flags |= kFlagDataBin;
    } else {
      switch (m.reason) {
        // 0x300 holds both the 0x100 and the 0x200 bit: a finished image also completes the
        // current window, and ReceiveChunks acts on both.
        case kdu::JPIP_EOR_IMAGE_DONE: *flags |= 0x300; break;
        case kdu::JPIP_EOR_WINDOW_DONE: *flags |= 0x200; break;
        case kdu::JPIP_EOR_BYTE_LIMIT_REACHED: *flags |= 0x800; break;
        case kdu::JPIP_EOR_QUALITY_LIMIT_REACHED: *flags |= 0x1000; break;
        case kdu::JPIP_EOR_SESSION_LIMIT_REACHED: *flags |= 0x2000; break;
        default: break;
      }
    }
    pos += m.header_length + static_cast<std::size_t>(m.length);
  }
  return 0;
}

// Turns chunks into samples that hold whole messages only. A chunk ending inside a message stays
// in m_block and goes out with the next one. The chunks belong to the request and are only read
// here. The caller already holds m_Lock.
HRESULT CJ2kStreamPin::ReceiveChunks(SKduIncrementRequest* request) {
  if (!request) return E_POINTER;
  if (!request->chunks || request->chunks->empty()) return ERROR_INVALID_PARAMETER;
  for (const auto& c : *request->chunks) m_nBytes += c.size();
  m_nChunks += request->chunks->size();
  std::int32_t id = -1, component = -1;
  if (GetIdentEx(&id, &component) != S_OK) id = component = -1;
  HRESULT hr = S_OK;
  for (const auto& chunk : *request->chunks) {
    if (chunk.empty()) continue;
    IMediaSample* sample = nullptr;
    // Sized for the bytes held back plus this chunk, so it must be computed before the chunk is
    // appended to m_block.
    hr = GetSample(&sample, static_cast<std::uint32_t>(kSampleHeaderSize + m_block.size() + chunk.size()));
    if (hr != S_OK) break;
    if (!sample) {
      hr = E_FAIL;
      break;
    }
    SSampleHeader h;
    h.first = id;
    h.second = component;
    h.flags = PKT_J2K_PIECE;
    m_block.insert(m_block.end(), chunk.begin(), chunk.end());
    const int check = CheckMessages(&h.flags);
    // The sample is given back unused. The next chunk asks for a larger one that covers both.
    if (check == 1) {
      dprintfW(2, L"Can't process this chunk yet...\n");
      sample->Release();
      hr = S_OK;
      continue;
    }
    if (check < 0) {
      sample->Release();
      m_block.clear();
      return E_FAIL;
    }
    if (h.flags & 0x100) m_bDone = true;
    // Lets the next InnerExecute move on to another window.
    if (h.flags & 0x200) m_bWindowComplete = true;
    h.payloadLength = m_block.size();
    std::uint8_t head[kSampleHeaderSize];
    h.Write(head);
    const auto total = static_cast<std::uint32_t>(m_block.size() + kSampleHeaderSize);
    {
      // The access ends with this block, before Deliver, so the receiver can open its own access
      // to the sample.
      CSampleAccess access(sample);
      hr = sample->Write(head, kSampleHeaderSize, 0, total);
      if (hr == S_OK) hr = sample->Write(m_block.data(), static_cast<std::uint32_t>(m_block.size()), kSampleHeaderSize, total);
    }
    if (hr == S_OK) hr = Deliver(sample);
    m_block.clear();
    sample->Release();
    if (hr == S_FALSE) hr = S_OK;
    if (hr != S_OK) break;
  }
  // Held-back bytes are carried only between chunks of one call; the block starts empty for the
  // next request.
  m_block.clear();
  return hr;
}

// ---- TPrioritizedFilter

template <class Base>
HRESULT TPrioritizedFilter<Base>::Execute(EWorkType type) {
  // Wraps FilterExecute and reports failures to the graph. S_FALSE counts as success. The event
  // text is the filter's own if it gave one, then the system's text for the code, then a fixed
  // sentence, so it is never empty.
  m_nExecuteCount.fetch_add(1);
  std::wstring text;
  const HRESULT hr = FilterExecute(type, &text);
  if (hr != S_OK && hr != S_FALSE) {
    if (text.empty()) text = TslSysError(static_cast<unsigned long>(hr));
    if (text.empty()) text = L"Inner Execute failed";
    this->NotifyEvent(0x3, hr, 0, static_cast<std::int64_t>(hr), text.c_str(), static_cast<IBaseFilter*>(this));
  }
  return hr;
}

// ---- CJ2KSourceFilter

CJ2KSourceFilter::CJ2KSourceFilter() : TPrioritizedFilter<CFileSourceFilter>(L"CJ2KSourceFilter") {}

CJ2KSourceFilter::~CJ2KSourceFilter() {
  LeaveGraph();
  std::vector<CJ2kStreamPin*> pins;
  {
    CZorLock lock(m_PinLock);
    // The list is swapped out under the lock and the pins are reset without it, so their clean-up
    // can call back into the filter. Null entries stand for cancelled pins and failed allocations.
    pins.swap(m_pins);
  }
  for (CJ2kStreamPin* p : pins)
    if (p) {
      p->Reset();
      p->NonDelegatingRelease();
    }
  if (m_pServe) {
    m_pServe->Close();
    m_pServe->NonDelegatingRelease();
  }
}

IZorNonDelegatingUnknown* CJ2KSourceFilter::CreateInstance(IUnknown*, HRESULT* r) { return Make<CJ2KSourceFilter>(r); }

HRESULT CJ2KSourceFilter::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IImageIdent) return ZorGetInterface(static_cast<IImageIdent*>(this), out);
  if (iid == IID_IClass) return ZorGetInterface(static_cast<IClass*>(this), out);
  return TPrioritizedFilter<CFileSourceFilter>::NonDelegatingQueryInterface(iid, out);
}

HRESULT CJ2KSourceFilter::GetClassID(const GUID** out) {
  if (!out) return E_POINTER;
  *out = &CLSID_J2KSourceFilter;
  return S_OK;
}

std::int32_t CJ2KSourceFilter::GetClassIndex() { return ClassIdToIndex(&CLSID_J2KSourceFilter); }

std::int32_t CJ2KSourceFilter::GetOutputPinCount() {
  CZorLock lock(m_PinLock);
  return lock.IsLocked() ? static_cast<std::int32_t>(m_pins.size()) : 0;
}

// Returns the pin with a reference that the caller releases. Null can also come for a valid index,
// when that component was cancelled or its pin couldn't be created.
IPin* CJ2KSourceFilter::GetOutputPin(std::int32_t index) {
  CZorLock lock(m_PinLock);
  if (!lock.IsLocked() || index < 0 || index >= static_cast<std::int32_t>(m_pins.size())) return nullptr;
  CJ2kStreamPin* p = m_pins[static_cast<std::size_t>(index)];
  if (!p) return nullptr;
  p->NonDelegatingAddRef();
  return p;
}

// Hands out the serve object with a reference, which the caller must release. It stays valid even
// if OnReset drops the filter's own pointer meanwhile.
CKduServe* CJ2KSourceFilter::Serve() {
  CZorLock lock(m_ServeLock);
  if (!lock.IsLocked() || !m_pServe) return nullptr;
  m_pServe->NonDelegatingAddRef();
  return m_pServe;
}

// Null slots count as created, so a failed allocation doesn't make the filter try forever. Once
// the serve object is closed the answer is false, which is why GetWorkType asks for finished
// components first.
bool CJ2KSourceFilter::AllPinsCreated() {
  CKduServe* serve = Serve();
  if (!serve) return false;
  const bool open = serve->IsOpen();
  const int n = serve->GetComponentCount();
  serve->NonDelegatingRelease();
  CZorLock lock(m_PinLock);
  return open && lock.IsLocked() && static_cast<int>(m_pins.size()) >= n;
}

// The pins are collected with references under the lock and notified after it is released, so a
// pin cancelled meanwhile stays alive and the notification can take m_PinLock itself.
void CJ2KSourceFilter::NotifyPinsReady(CJ2kStreamPin* except) {
  std::vector<CJ2kStreamPin*> pins;
  {
    CZorLock lock(m_PinLock);
    if (!lock.IsLocked()) return;
    for (CJ2kStreamPin* p : m_pins)
      if (p && p != except && !p->IsDone()) {
        p->NonDelegatingAddRef();
        pins.push_back(p);
      }
  }
  for (CJ2kStreamPin* p : pins) {
    p->NotifyReadinessChanged(ETYP_SOURCE);
    p->NonDelegatingRelease();
  }
}

bool CJ2KSourceFilter::RequestActive() {
  CKduServe* serve = Serve();
  if (!serve) return false;
  const bool active = serve->ActiveRequests() != 0;
  serve->NonDelegatingRelease();
  return active;
}

// Opens the file on the first call and adds at most five pins per call, so a file with many
// components doesn't block the engine in one long run. Twelve components take three calls, ending
// at 5, 10 and 12 pins; the first two return kMorePins and the third S_OK.
HRESULT CJ2KSourceFilter::OpenAndCreatePins() {
  CKduServe* serve;
  {
    CZorLock lock(m_ServeLock);
    if (!lock.IsLocked()) return lock.Result();
    if (!m_pServe) {
      m_pServe = new (std::nothrow) CKduServe;
      if (!m_pServe) return ERROR_NOT_ENOUGH_MEMORY;
      m_pServe->NonDelegatingAddRef();
    }
    serve = m_pServe;
    serve->NonDelegatingAddRef();
  }
  // Releases the serve reference on each of the return paths below.
  struct Release {
    CKduServe* s;
    ~Release() { s->NonDelegatingRelease(); }
  } release{serve};
  if (!serve->IsOpen()) {
    std::wstring path;
    {
      CZorLock lock(m_SourceMutex);
      path = m_sFileName;
    }
    if (path.empty()) return static_cast<HRESULT>(ERROR_INVALID_STATE);
    IFilterGraph* graph = GetGraph();
    if (!graph) return E_FAIL;
    IMediaSampleAllocator* allocator = nullptr;
    graph->GetAllocator(&allocator);
    graph->Release();
    if (!allocator) return E_FAIL;
    // The serve object cuts its chunks to the graph's sample size, so a file can't be opened
    // before the filter is in a graph with an allocator.
    const std::uint32_t size = allocator->GetSampleSize();
    allocator->Release();
    if (size == 0) return E_FAIL;
    const HRESULT hr = serve->Open(path.c_str(), size);
    if (hr != S_OK) return hr;
  }
  const int n = serve->GetComponentCount();
  std::size_t k;
  {
    CZorLock lock(m_PinLock);
    if (!lock.IsLocked()) return lock.Result();
    if (m_pins.empty() && m_pins.capacity() < static_cast<std::size_t>(n)) m_pins.reserve(static_cast<std::size_t>(n));
    k = m_pins.size();
  }
  // k is the number of pins already there: the batch continues where the previous call stopped.
  const std::size_t m = std::min<std::size_t>(static_cast<std::size_t>(n), k + 5);
  std::int32_t id = -1;
  if (GetIdent(&id) != S_OK) id = -1;
  std::uint32_t length = 0;
  if (GetCurFile(nullptr, &length, nullptr) != S_OK) return E_FAIL;
  for (std::size_t i = k; i < m; ++i) {
    auto* pin = new (std::nothrow) CJ2kStreamPin;
    if (!pin) {
      CZorLock lock(m_PinLock);
      // The null slot keeps the following pins at the index equal to their component number, which
      // GetOutputPin and CancelByIdentity rely on.
      m_pins.push_back(nullptr);
      continue;
    }
    pin->NonDelegatingAddRef();
    pin->SetSourceFilter(this);
    // File identity first, component number second. This also builds the pin's window, so it must
    // come before the pin can run.
    pin->SetIdentEx(id, static_cast<std::int32_t>(i));
    SMediaType mt;
    if (serve->GetComponentMediaType(static_cast<int>(i), &mt)) pin->SetMediaTypes(&mt, 1, nullptr);
    CZorLock lock(m_PinLock);
    m_pins.push_back(pin);
  }
  {
    CZorUntimedLock g(m_FinishedLock);
    // New pins have work left, so an earlier finished state no longer holds.
    m_bAllFinished = false;
  }
  CZorLock lock(m_PinLock);
  return static_cast<int>(m_pins.size()) < n ? kMorePins : S_OK;
}

// The filter's own work runs through three stages: initialize until all pins exist, nothing while
// the pins stream, and close once all components have finished. After the close the serve object
// isn't open and the answer is none again.
HRESULT CJ2KSourceFilter::GetWorkType(EWorkType* type) {
  if (!type) return E_POINTER;
  CKduServe* serve = Serve();
  const bool open = serve && serve->IsOpen();
  if (serve) serve->NonDelegatingRelease();
  if (AllComponentsFinished()) *type = open ? ETYP_CLOSE : ETYP_NONE;
  else *type = AllPinsCreated() ? ETYP_NONE : ETYP_INITIALIZE;
  return S_OK;
}

HRESULT CJ2KSourceFilter::FilterExecute(EWorkType type, std::wstring*) {
  CZorLock reset(GetResetLock());
  if (!reset.IsLocked()) return reset.Result();
  if (!IsActive()) return S_FALSE;
  if (type == ETYP_INITIALIZE) {
    if (AllPinsCreated()) return S_OK;
    const std::int32_t k = GetOutputPinCount();
    HRESULT hr = OpenAndCreatePins();
    const std::int32_t k2 = GetOutputPinCount();
    // Test setting: makes the second initialize run in the process fail.
    if (Conf::Application.m_nDebugRandomFail != 0 && g_nRandomInitialize.fetch_add(1) + 1 == 2) hr = E_FAIL;
    if (k2 > k && (hr == S_OK || hr == kMorePins))
      hr = NotifyEvent(EC_PINS_ADDED, (k2 - k) * 65536 + (k % 65536), 0, 0, nullptr, nullptr) == S_OK ? hr : hr;
    // S_FALSE says no further initialize run is needed; S_OK after a partial batch asks for
    // another one.
    if (hr == S_OK && AllPinsCreated()) return S_FALSE;
    return hr == kMorePins ? S_OK : hr;
  }
  if (type == ETYP_CLOSE) {
    CKduServe* serve = Serve();
    if (serve) {
      // Only the file is closed. The pins stay, connected and queryable, until the filter is
      // reset.
      serve->Close();
      serve->NonDelegatingRelease();
    }
    return S_OK;
  }
  return S_OK;
}

HRESULT CJ2KSourceFilter::GenerateIncrements(IChunkReceiver* receiver, SKduIncrementRequest* request) {
  CKduServe* serve = Serve();
  if (!serve) return static_cast<HRESULT>(ERROR_INVALID_STATE);
  const HRESULT hr = serve->GenerateIncrements(receiver, request);
  serve->NonDelegatingRelease();
  return hr;
}

void CJ2KSourceFilter::GetComponentDimensions(int index, int* height, int* width) {
  *height = *width = 0;
  CKduServe* serve = Serve();
  if (!serve) return;
  serve->GetComponentDimensions(index, height, width);
  serve->NonDelegatingRelease();
}

double CJ2KSourceFilter::GetTransferRate() {
  CKduServe* serve = Serve();
  if (!serve) return 0;
  const double r = serve->GetTransferRate();
  serve->NonDelegatingRelease();
  return r;
}

int CJ2KSourceFilter::GetTotalQualityLayers() {
  CKduServe* serve = Serve();
  if (!serve) return -1;
  const int n = serve->GetTotalQualityLayers();
  serve->NonDelegatingRelease();
  return n;
}

// A component reported twice is counted once, so the list length can be compared with the
// component count. The count is fetched before m_FinishedLock is taken, which keeps the serve lock
// from being nested inside it.
void CJ2KSourceFilter::ComponentFinished(int index) {
  CKduServe* serve = Serve();
  const int n = serve ? serve->GetComponentCount() : 0;
  if (serve) serve->NonDelegatingRelease();
  CZorUntimedLock g(m_FinishedLock);
  if (std::find(m_finished.begin(), m_finished.end(), index) == m_finished.end()) m_finished.push_back(index);
  if (!m_finished.empty() && static_cast<int>(m_finished.size()) >= n) m_bAllFinished = true;
}

bool CJ2KSourceFilter::AllComponentsFinished() {
  CZorUntimedLock g(m_FinishedLock);
  return m_bAllFinished;
}

// Removes the pin of one component when the file identity matches. The slot is set to null and not
// erased, so the remaining pins keep their indices. Cancelling the same component twice returns
// S_OK and does nothing the second time.
HRESULT CJ2KSourceFilter::CancelByIdentity(std::int32_t id, std::int32_t index) {
  std::int32_t own = -1;
  GetIdent(&own);
  if (id != own || index == -1) return ERROR_INVALID_PARAMETER;
  CJ2kStreamPin* pin = nullptr;
  {
    CZorLock lock(m_PinLock);
    if (!lock.IsLocked() || index < 0 || index >= static_cast<std::int32_t>(m_pins.size()))
      return ERROR_INVALID_PARAMETER;
    pin = m_pins[static_cast<std::size_t>(index)];
    m_pins[static_cast<std::size_t>(index)] = nullptr;
  }
  if (pin) {
    // Done outside m_PinLock, on the reference that the slot held.
    pin->Disconnect();
    pin->Reset();
    pin->NonDelegatingRelease();
  }
  return S_OK;
}

void CJ2KSourceFilter::Demote() {
  PriorityKey key;
  // A filter that can't report a priority is left as it is.
  if (GetPriority(&key) != S_OK) return;
  PriorityKey minus;  // -2^112: minus one in the top 16-bit field
  minus.words[0] = 0xFFFF;
  SetPriority(key + minus);
}

// The pins go first, since resetting them drops their references to this filter; the serve object
// is closed afterwards. Both are detached under their locks and cleaned up outside, and the next
// OpenAndCreatePins makes a new serve object.
void CJ2KSourceFilter::OnReset() {
  std::vector<CJ2kStreamPin*> pins;
  {
    CZorLock lock(m_PinLock);
    pins.swap(m_pins);
  }
  for (CJ2kStreamPin* p : pins)
    if (p) {
      p->Reset();
      p->NonDelegatingRelease();
    }
  CKduServe* serve;
  {
    CZorLock lock(m_ServeLock);
    serve = m_pServe;
    m_pServe = nullptr;
  }
  if (serve) {
    serve->Close();
    serve->NonDelegatingRelease();
  }
}

// ---- decompress pins

CJ2KDecompressInputPin::CJ2KDecompressInputPin(CJ2KDecompressFilter* filter, int index)
    : CBaseInputPin(PKT_J2K_PIECE, L"CJ2KDecompressInputPin", nullptr, nullptr), m_pFilter(filter), m_nIndex(index) {}

HRESULT CJ2KDecompressInputPin::GetFilter(IBaseFilter** filter) {
  if (!filter) return E_POINTER;
  *filter = m_pFilter;
  if (m_pFilter) static_cast<IBaseFilter*>(m_pFilter)->AddRef();
  return S_OK;
}

HRESULT CJ2KDecompressInputPin::ReceiveMultiple(IMediaSample** samples, std::int32_t count, std::int32_t* processed) {
  if (processed) *processed = 0;
  // The pointer is null once the pin has been reset, and samples arriving after that are refused.
  CJ2KDecompressFilter* f = m_pFilter;
  if (!f) return static_cast<HRESULT>(ERROR_INVALID_STATE);
  return f->Receive(this, samples, count, processed);
}

void CJ2KDecompressInputPin::OnReset() {
  ResetPin();
  // The pin holds its filter without a reference, so the pointer must not outlive the reset.
  m_pFilter = nullptr;
  SetIdentEx(-1, -1);
}

CJ2KDecompressOutputPin::CJ2KDecompressOutputPin(CJ2KDecompressFilter* filter, int index)
    : CSourceStreamPin(PKT_COMPLETE, L"CJ2KDecompressOutputPin", nullptr, nullptr), m_pFilter(filter), m_nIndex(index) {}

// A sample left over from a failed decode is still held here.
CJ2KDecompressOutputPin::~CJ2KDecompressOutputPin() { SafeRelease(m_pSample); }

HRESULT CJ2KDecompressOutputPin::GetFilter(IBaseFilter** filter) {
  if (!filter) return E_POINTER;
  *filter = m_pFilter;
  if (m_pFilter) static_cast<IBaseFilter*>(m_pFilter)->AddRef();
  return S_OK;
}

HRESULT CJ2KDecompressOutputPin::GetWorkType(EWorkType* type) {
  if (!type) return E_POINTER;
  *type = ETYP_RENDER;
  return S_OK;
}

// Three things must hold: a connected peer, the complete main header, and a component marked ready
// by Receive. The first two change rarely; the third is cleared again by each successful decode.
bool CJ2KDecompressOutputPin::IsReadyFor(EWorkType type) {
  CJ2KDecompressFilter* f = m_pFilter;
  if (!f || type != ETYP_RENDER) return false;
  IPin* peer = nullptr;
  ConnectedTo(&peer);
  if (!peer) return false;
  peer->Release();
  std::int32_t id = -1, component = -1;
  GetIdentEx(&id, &component);
  return f->MainHeaderComplete() && f->IsComponentReady(component);
}

// Decodes one component into one sample and delivers it. When decoding fails the sample stays in
// m_pSample and the next run uses it again; once delivery was tried it is released whatever the
// result.
HRESULT CJ2KDecompressOutputPin::InnerExecute() {
  CZorLock reset(GetResetLock());
  if (!reset.IsLocked()) return reset.Result();
  CJ2KDecompressFilter* f = m_pFilter;
  if (!IsActive() || !f) return S_FALSE;
  IPin* peer = nullptr;
  ConnectedTo(&peer);
  if (!peer) return VFW_E_NOT_CONNECTED;
  peer->Release();
  // A run without a completed window has nothing to decode.
  if (!IsReadyFor(ETYP_RENDER)) return S_OK;
  SMediaType mt;
  ConnectionMediaType(&mt, nullptr);
  CZorLock lock(m_Lock);
  if (!lock.IsLocked()) return lock.Result();
  if (!m_pSample) {
    // Whole bytes per pixel times the area, plus the header: 12 bits at 1000 x 800 need 2 * 800000
    // + 58 = 1600058 bytes. The product is formed in 64 bits so that a size beyond 32 bits is
    // refused and not cut. Negative sizes count as zero.
    const std::uint64_t size = static_cast<std::uint64_t>((mt.bits + 7) / 8) * static_cast<std::uint64_t>(mt.width > 0 ? mt.width : 0) *
                               static_cast<std::uint64_t>(mt.height > 0 ? mt.height : 0) + kSampleHeaderSize;
    const HRESULT hr = size > 0xFFFFFFFFu ? E_FAIL : GetSample(&m_pSample, static_cast<std::uint32_t>(size));
    if (hr != S_OK) return hr;
    if (!m_pSample) return E_FAIL;
  }
  SSampleHeader h;
  std::int32_t id = -1, component = -1;
  GetIdentEx(&id, &component);
  // This header is a template: Decode reads the component to decode from it and fills in the type
  // and payload length.
  h.first = id;
  h.second = component;
  std::uint8_t head[kSampleHeaderSize];
  h.Write(head);
  HRESULT hr;
  {
    CSampleAccess access(m_pSample);
    // A sample kept from a failed run may still carry a length.
    m_pSample->SetActualDataLength(0);
    // Decode writes 16-bit pixels, so only depths that take two bytes per pixel are let through.
    if (mt.colorSpace == 17 && mt.bits >= 9 && mt.bits <= 16) hr = f->Decode(head, m_pSample);
    else hr = VFW_E_INVALID_MEDIA_TYPE;
    // Test setting: every fifteenth decode in the process is reported as failed.
    if (Conf::Application.m_nDebugRandomFail != 0 && (g_nRandomDecodes.fetch_add(1) + 1) % 15 == 0) hr = E_FAIL;
  }
  if (hr == S_OK && m_pSample) {
    hr = Deliver(m_pSample);
    SafeRelease(m_pSample);
    if (hr == S_FALSE) hr = S_OK;
  }
  return hr;
}

HRESULT CJ2KDecompressOutputPin::GetIdent(std::int32_t* id) {
  std::int32_t id2;
  return GetIdentEx(id, &id2);
}

// The output pin has no identity of its own; it borrows that of the input pin with the same index,
// which AddPins created along with it. E_NOINTERFACE means that input is gone or the pin was
// reset.
HRESULT CJ2KDecompressOutputPin::GetIdentEx(std::int32_t* id, std::int32_t* id2) {
  CJ2KDecompressFilter* f = m_pFilter;
  CJ2KDecompressInputPin* in = f ? f->InputOf(m_nIndex) : nullptr;
  if (!in) return E_NOINTERFACE;
  const HRESULT hr = in->GetIdentEx(id, id2);
  in->NonDelegatingRelease();
  return hr;
}

void CJ2KDecompressOutputPin::OnReset() {
  {
    CZorLock lock(m_Lock);
    if (m_pSample) {
      // A sample not yet delivered goes back to its allocator before the pin lets go of it.
      ReturnSample(m_pSample);
      SafeRelease(m_pSample);
    }
  }
  // With the index at -1, InputOf finds nothing, so the pin loses its borrowed identity as well.
  m_nIndex = -1;
  ResetPin();
  m_pFilter = nullptr;
}

// ---- CJ2KDecompressFilter

CJ2KDecompressFilter::CJ2KDecompressFilter() : CBaseFilter(L"CJ2KDecompressFilter", nullptr, nullptr) {}

CJ2KDecompressFilter::~CJ2KDecompressFilter() {
  LeaveGraph();
  OnReset();
}

IZorNonDelegatingUnknown* CJ2KDecompressFilter::CreateInstance(IUnknown*, HRESULT* r) {
  return Make<CJ2KDecompressFilter>(r);
}

HRESULT CJ2KDecompressFilter::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IClass) return ZorGetInterface(static_cast<IClass*>(this), out);
  return CBaseFilter::NonDelegatingQueryInterface(iid, out);
}

HRESULT CJ2KDecompressFilter::GetClassID(const GUID** out) {
  if (!out) return E_POINTER;
  *out = &CLSID_J2KDecompressFilter;
  return S_OK;
}

std::int32_t CJ2KDecompressFilter::GetClassIndex() { return ClassIdToIndex(&CLSID_J2KDecompressFilter); }

HRESULT CJ2KDecompressFilter::GetPinCount(std::int32_t dir, std::int32_t* count) {
  if (!count) return E_POINTER;
  if (dir == PINDIR_INPUT) {
    CZorLock lock(m_InputLock);
    *count = static_cast<std::int32_t>(m_inputs.size());
  } else if (dir == PINDIR_OUTPUT) {
    CZorLock lock(m_OutputLock);
    *count = static_cast<std::int32_t>(m_outputs.size());
  } else {
    return ERROR_INVALID_PARAMETER;
  }
  return S_OK;
}

HRESULT CJ2KDecompressFilter::GetPin(std::int32_t index, std::int32_t dir, IPin** pin) {
  if (!pin) return E_POINTER;
  *pin = nullptr;
  if (dir == PINDIR_INPUT) {
    CZorLock lock(m_InputLock);
    if (index < 0 || index >= static_cast<std::int32_t>(m_inputs.size())) return ERROR_INVALID_PARAMETER;
    *pin = m_inputs[static_cast<std::size_t>(index)];
  } else if (dir == PINDIR_OUTPUT) {
    CZorLock lock(m_OutputLock);
    if (index < 0 || index >= static_cast<std::int32_t>(m_outputs.size())) return ERROR_INVALID_PARAMETER;
    *pin = m_outputs[static_cast<std::size_t>(index)];
  } else {
    return ERROR_INVALID_PARAMETER;
  }
  (*pin)->AddRef();
  return S_OK;
}

// Adds input and output pins in pairs, so both of a pair have the same index, and extends m_ready
// alongside the outputs. Only flag 0 is served. The arrays are optional and must have room for
// count entries.
HRESULT CJ2KDecompressFilter::AddPins(std::int32_t flag, std::int32_t count, std::int32_t* inputs, std::int32_t* outputs) {
  if (flag != 0) return S_FALSE;
  if (count <= 0) return ERROR_INVALID_PARAMETER;
  IMediaSampleAllocator* allocator = nullptr;
  // Without a graph the pins are still created; the inputs just aren't given an allocator yet.
  if (IFilterGraph* graph = GetGraph()) {
    graph->GetAllocator(&allocator);
    graph->Release();
  }
  for (std::int32_t i = 0; i < count; ++i) {
    std::int32_t in, out;
    {
      CZorLock lock(m_InputLock);
      in = static_cast<std::int32_t>(m_inputs.size());
      auto* pin = new CJ2KDecompressInputPin(this, in);
      pin->NonDelegatingAddRef();
      if (allocator) pin->NotifyAllocator(allocator, 0);
      m_inputs.push_back(pin);
    }
    {
      CZorLock lock(m_OutputLock);
      out = static_cast<std::int32_t>(m_outputs.size());
      auto* pin = new CJ2KDecompressOutputPin(this, out);
      pin->NonDelegatingAddRef();
      m_outputs.push_back(pin);
      m_ready.push_back(false);
    }
    if (inputs) inputs[i] = in;
    if (outputs) outputs[i] = out;
  }
  SafeRelease(allocator);
  return S_OK;
}

// Returns the pin with a reference that the caller must release.
CJ2KDecompressInputPin* CJ2KDecompressFilter::InputOf(int index) {
  CZorLock lock(m_InputLock);
  if (!lock.IsLocked() || index < 0 || index >= static_cast<int>(m_inputs.size())) return nullptr;
  CJ2KDecompressInputPin* p = m_inputs[static_cast<std::size_t>(index)];
  p->NonDelegatingAddRef();
  return p;
}

bool CJ2KDecompressFilter::IsComponentReady(int index) {
  CZorLock lock(m_OutputLock);
  return lock.IsLocked() && index >= 0 && index < static_cast<int>(m_ready.size()) && m_ready[static_cast<std::size_t>(index)];
}

bool CJ2KDecompressFilter::MainHeaderComplete() {
  CZorLock lock(m_OutputLock);
  return lock.IsLocked() && m_bMainHeaderComplete;
}

// Stores the messages of one sample in the cache. S_FALSE means the last message was cut short;
// those before it are already stored. The parse state lives in the filter, because a message
// header may leave out fields that repeat from the previous one.
HRESULT CJ2KDecompressFilter::ParsePayload(const std::uint8_t* data, std::size_t size) {
  std::size_t pos = 0;
  while (pos < size) {
    kdu::jpip_message m;
    switch (kdu::jpip_read_message(data + pos, size - pos, m_parse, m)) {
      case kdu::jpip_read_result::illegal:
        dprintfW(2, L"Illegal message header encountered in response message sent by server.\n");
        return E_FAIL;
      case kdu::jpip_read_result::too_large:
        dprintfW(2, kLargeParameter);
        return E_FAIL;
      case kdu::jpip_read_result::incomplete:
        return S_FALSE;
      case kdu::jpip_read_result::ok:
        break;
    }
    pos += m.header_length + static_cast<std::size_t>(m.length);
    if (m.eor) continue;
    // JPIP numbers the plain and extended form of a class as an even and odd pair, and the shift
    // drops that bit. Class 6, the main header, becomes 3, while precinct classes 0 and 1 both
    // become 0.
    const int cls = static_cast<int>(m.cls >> 1);
    m_cache.acquire_lock();
    const bool stored = m_cache.add_to_databin(cls, m.codestream, m.bin_id, m.body, m.offset, m.length, m.complete);
    m_cache.release_lock();
    if (!stored) return E_FAIL;  // past the size cap, or a bin the code-stream lacks
    if (cls == kdu::KDU_MAIN_HEADER_DATABIN) {
      bool complete = false;
      // The cache is asked, not the message's own complete mark: the last piece can be there while
      // an earlier one is still absent.
      m_cache.get_databin_length(kdu::KDU_MAIN_HEADER_DATABIN, 0, 0, &complete);
      if (complete) {
        m_cache.set_read_scope(kdu::KDU_MAIN_HEADER_DATABIN, 0, 0);
        CZorLock lock(m_OutputLock);
        m_bMainHeaderComplete = true;
      }
    }
  }
  return S_OK;
}

// Takes samples in order and stops at the first bad one, so handled tells the sender how many were
// accepted. A component whose unit has ended is marked ready, and its output pin is told after the
// loop.
HRESULT CJ2KDecompressFilter::Receive(CJ2KDecompressInputPin* sender, IMediaSample** samples, std::int32_t count,
                                      std::int32_t* handled) {
  CZorLock reset(GetResetLock());
  if (!reset.IsLocked()) return reset.Result();
  if (!sender) return E_POINTER;
  struct Active {
    std::atomic<std::int32_t>& n;
    explicit Active(std::atomic<std::int32_t>& a) : n(a) { n.fetch_add(1); }
    ~Active() { n.fetch_sub(1); }
  } active(m_nActive);
  if (!m_pInputAllocator) m_pInputAllocator = sender->GetAgreedAllocator();
  if (!m_pInputAllocator) return static_cast<HRESULT>(ERROR_INVALID_STATE);
  HRESULT result = S_OK;
  CJ2KDecompressOutputPin* notify = nullptr;
  for (std::int32_t i = 0; i < count; ++i) {
    if (!dynamic_cast<CMediaSample*>(samples[i])) {
      result = ERROR_INVALID_PARAMETER;
      break;
    }
    CSampleAccess access(samples[i]);
    if (!access.Locked()) {
      result = E_FAIL;
      break;
    }
    if (!access.Data()) {
      result = access.PointerResult() != S_OK ? access.PointerResult() : E_FAIL;
      break;
    }
    const std::uint32_t valid = samples[i]->GetActualDataLength();
    HRESULT parsed = S_OK;
    SSampleHeader h;
    if (valid >= kSampleHeaderSize) h = SSampleHeader::Read(access.Data());
    if (valid >= kSampleHeaderSize && h.magic == kSampleMagic) {
      const std::uint64_t length = h.payloadLength & 0xFFFFFFFFu;
      // The payload must lie within the sample's valid bytes.
      if (h.headerSize > valid || length > valid - h.headerSize) {
        result = ERROR_INVALID_PARAMETER;
        break;
      }
      parsed = ParsePayload(access.Data() + h.headerSize, static_cast<std::size_t>(length));
      // A cut last message isn't an error for the sender; the sample counts as handled.
      if (parsed == S_FALSE) parsed = S_OK;
    }
    if (h.flags & FLAG_UNIT_END) {
      CZorLock lock(m_OutputLock);
      const int c = h.second;
      // Only the change from not ready to ready leads to a notification, so a component still
      // waiting for its decode isn't announced twice.
      if (c >= 0 && c < static_cast<int>(m_ready.size()) && !m_ready[static_cast<std::size_t>(c)]) {
        m_ready[static_cast<std::size_t>(c)] = true;
        if (!notify && c < static_cast<int>(m_outputs.size())) {
          notify = m_outputs[static_cast<std::size_t>(c)];
          notify->NonDelegatingAddRef();
        }
      }
    }
    if (parsed != S_OK) {
      result = parsed;
      break;
    }
    if (handled) ++*handled;
  }
  // Sent without m_OutputLock, since the pin's readiness check takes that lock through
  // MainHeaderComplete and IsComponentReady.
  if (notify) {
    notify->NotifyEvent(CMD_RUN_OBJECT, ETYP_RENDER, 0, 0, nullptr, static_cast<IPin*>(notify));
    notify->NotifyReadinessChanged(ETYP_RENDER);
    notify->NonDelegatingRelease();
  }
  return result;
}

// Renders one component from what the cache holds now and writes it behind a header made from the
// template. The sample must already be large enough; it isn't grown here. Kit exceptions end in
// this method as E_FAIL, so none reaches the pin.
HRESULT CJ2KDecompressFilter::Decode(const std::uint8_t* headerTemplate, IMediaSample* sample) {
  CZorLock reset(GetResetLock());
  if (!reset.IsLocked()) return reset.Result();
  if (!sample) return E_POINTER;
  struct Active {
    std::atomic<std::int32_t>& n;
    explicit Active(std::atomic<std::int32_t>& a) : n(a) { n.fetch_add(1); }
    ~Active() { n.fetch_sub(1); }
  } active(m_nActive);
  // All components share one compositor and one cache: one decode at a time.
  CZorLock decode(m_DecodeLock);
  if (!decode.IsLocked()) return decode.Result();
  // Without the whole main header the compositor couldn't open the code-stream.
  if (!MainHeaderComplete()) return static_cast<HRESULT>(ERROR_INVALID_STATE);
  zor_region_compositor16* compositor = nullptr;
  {
    CZorLock lock(m_CompositorLock);
    if (!lock.IsLocked()) return lock.Result();
    // One compositor, under key 0, is made on the first decode and reused for all components. It
    // enters the map only after its layer was added, so a failed attempt is freed and the next
    // decode starts afresh.
    auto it = m_compositors.find(0);
    if (it == m_compositors.end()) {
      std::unique_ptr<zor_region_compositor16> made(new (std::nothrow) zor_region_compositor16);
      if (!made) return E_OUTOFMEMORY;
      try {
        made->create(&m_cache, 256000);
        if (!made->add_compositing_layer(0, zor_dims(), zor_dims(), false, false, false, 0, 2)) return E_FAIL;
      } catch (const char* text) {
        dprintfA(1, "ERROR:  %s@%d: %s\n", kDecodeSource, 765, text);
        return E_FAIL;
      } catch (...) {
        dprintfA(1, "UNHANDLED EXCEPTION: %s@%d\n", kDecodeSource, 765);
        return E_FAIL;
      }
      it = m_compositors.emplace(0, std::move(made)).first;
    }
    compositor = it->second.get();
  }
  const SSampleHeader tmpl = SSampleHeader::Read(headerTemplate);
  const int c = tmpl.second;
  HRESULT result = S_OK;
  // A kit thread environment from the process-wide pool for the decode (the compositor does
  // not use it).
  struct PooledEnv {
    CKduThreadEnv* env = nullptr;
    PooledEnv() {
      long r = 0;
      CJ2kModule::GetThreadEnvCache()->Acquire(&env, nullptr, &r);
    }
    ~PooledEnv() {
      if (!env) return;
      CJ2kModule::GetThreadEnvCache()->Release(&env);
      if (env) env->NonDelegatingRelease();
    }
  } pooled;
  try {
    // The cache grew since the last decode: the compositor reads the code-stream again.
    compositor->refresh_source();
    compositor->set_single_component(0, c, false);
    m_nComponent = c;
    float scale = 1.0f;
    zor_dims region;
    // Starts at full scale and takes the compositor's suggestion when that scale can't be
    // rendered. It gives up on fault bit 4 or after ten scales, which keeps a suggestion that
    // doesn't help from looping forever.
    for (int tries = 0;; ++tries) {
      compositor->set_orientation_and_scale(false, false, false, scale);
      if (compositor->get_composition_extent(region)) break;
      const int faults = compositor->get_scale_faults();
      if ((faults & 4) || tries > 8) return E_FAIL;  // scale too large
      if (faults & 3) scale = compositor->suggest_scale(nullptr, scale, 0.0f, 1e6f, nullptr, nullptr, nullptr, false);
    }
    compositor->set_view_region(region, -1);
    zor_dims fresh;
    // The work is done in the condition: each call renders another portion, until nothing of the
    // view is left.
    while (compositor->render_increment(256000, fresh)) {
    }
    zor_dims view;
    zor_compositor_buf16* buf = compositor->get_view_buffer(view);
    // A composition buffer without samples is a failed decode, never read.
    if (!buf || !buf->samples) return E_FAIL;
    int rowGap = 0;
    std::uint16_t* pixels = buf->get_buf(rowGap);
    if (!pixels) return E_FAIL;
    // Bytes are rows times the row gap times two, so the gap, not the visible width, has to fit
    // the sample. At 800 rows and a gap of 1000 this is 1600000, just what the pin allocated for
    // that size; a wider gap is refused below.
    const std::uint64_t size = static_cast<std::uint64_t>(view.size.y) * static_cast<std::uint64_t>(rowGap) * 2;
    if (sample->GetSize() < kSampleHeaderSize + size) return ERROR_INVALID_PARAMETER;
    SSampleHeader h = tmpl;
    // The low byte is the packet type and is replaced; the marker bits above it are kept from the
    // template.
    h.flags = (tmpl.flags & ~0xFFu) | PKT_COMPLETE;
    h.payloadLength = size;
    std::uint8_t head[kSampleHeaderSize];
    h.Write(head);
    const auto total = static_cast<std::uint32_t>(size + kSampleHeaderSize);
    result = sample->Write(head, kSampleHeaderSize, 0, total);
    if (result == S_OK) result = sample->Write(pixels, static_cast<std::uint32_t>(size), kSampleHeaderSize, total);
  } catch (const char* text) {
    dprintfA(1, "ERROR:  %s@%d: %s\n", kDecodeSource, 866, text);
    return E_FAIL;
  } catch (...) {
    dprintfA(1, "UNHANDLED EXCEPTION: %s@%d\n", kDecodeSource, 866);
    return E_FAIL;
  }
  if (result == S_OK) {
    CJ2KDecompressOutputPin* pin = nullptr;
    {
      CZorLock lock(m_OutputLock);
      // Cleared only after success, so a failed component stays ready and can be decoded again.
      // The next unit end sets it once more.
      if (c >= 0 && c < static_cast<int>(m_ready.size())) m_ready[static_cast<std::size_t>(c)] = false;
      if (c >= 0 && c < static_cast<int>(m_outputs.size())) {
        pin = m_outputs[static_cast<std::size_t>(c)];
        pin->NonDelegatingAddRef();
      }
    }
    if (pin) {
      // The bins learn that the pin waits again (a run event here would decode the same
      // window once more).
      pin->NotifyReadinessChanged(ETYP_RENDER);
      pin->NonDelegatingRelease();
    }
  }
  return result;
}

// Both pin lists are swapped out under their locks and the pins reset without them, because the
// pins' own clean-up can call back into the filter. The allocator goes last; Receive fetches it
// again from the next sender.
void CJ2KDecompressFilter::OnReset() {
  std::vector<CJ2KDecompressInputPin*> inputs;
  std::vector<CJ2KDecompressOutputPin*> outputs;
  {
    CZorLock lock(m_InputLock);
    inputs.swap(m_inputs);
  }
  for (auto* p : inputs) {
    p->Reset();
    p->NonDelegatingRelease();
  }
  {
    CZorLock lock(m_OutputLock);
    outputs.swap(m_outputs);
    m_ready.clear();
    m_bMainHeaderComplete = false;
    m_nComponent = -1;
  }
  for (auto* p : outputs) {
    p->Reset();
    p->NonDelegatingRelease();
  }
  {
    CZorLock lock(m_CompositorLock);
    m_compositors.clear();
  }
  SafeRelease(m_pInputAllocator);
}

// Must run before a graph asks for either filter by its class id.
void TslRegisterJpipClasses() {
  TessalRegisterClass(CLSID_J2KSourceFilter, &CJ2KSourceFilter::CreateInstance);
  TessalRegisterClass(CLSID_J2KDecompressFilter, &CJ2KDecompressFilter::CreateInstance);
}

}  // namespace tsl
