/*
 * Supplies the fallback behaviour of the lossless compressor-expanders and the process-wide
 * factory that builds them by type code. A caller obtains the manager, then asks GetCE for an
 * object bound to an ImageInfo. The base answers size queries from that ImageInfo and reports no
 * levels, so a class without levels need override only the pure virtual calls. Errors are small
 * integers, one kept in each object and a separate one in the manager, and two tables turn them
 * into text.
 */
#include "tessal/codecs/compressor_expander.h"

#include <memory>
#include <new>
#include <stdexcept>

#include "tessal/base/zor_lock.h"
#include "tessal/codecs/arc_ll.h"
#include "tessal/codecs/image_info.h"
#include "tessal/codecs/tarsk_clar_vex.h"
#include "tessal/codecs/tce16ll.h"
#include "tessal/codecs/tce8ll.h"

namespace {

// Indexed directly by the kCe error codes 0 to 21, so the entries must stay in the order of that
// enum.
const char* const kCeErrorTexts[] = {
    "No error has occurred",
    "General (unknown) error",
    "CE could not allocate enough memory",
    "Expand input stream was bad",
    "A required input parameter was NULL",
    "Not prepared for comression",
    "Compress or Decompress did not have enough memory for result",
    "Invalid source buffer pointer",
    "Invalid destination buffer pointer",
    "Invalid source buffer size",
    "Invalid destination buffer size",
    "Invalid State Info",
    "Premature End Of Input Stream",
    "Premature End Of Output Stream",
    "End Of Compression Block reached",
    "Newer Compression Stream Encountered",
    "End Of Frame reached",
    "Invalid Checksum",
    "Input image dimension too small for Multi-Resolution compression",
    "A parameter was out of range",
    "Source buffer too small to complete request",
    "Destination buffer too small to complete request",
};

// Indexed by the manager's own m_error, whose numbering differs from the kCe codes: 5 is an
// unknown type here but "not prepared" in the table above.
const char* const kManagerErrorTexts[] = {
    "No error has occurred",
    "General (unknown) error",
    "CEManager could not allocate enough memory",
    "InitializeCEChooser has not been called",
    "A required input parameter was NULL or invalid",
    "MCompressorExpander not found for type specified",
    "MCompressorExpander cannot be chosen",
    "Compression type cannot be determined",
};

// Owned here and destroyed during static destruction, so a pointer from GetCEManager must not be
// used after that.
std::unique_ptr<CEManager> g_manager;

// The manager's creation lock, made on first use.
CZorMutex& ManagerLock() {
  // A function-local static is built on the first call, so the lock is ready even if another
  // file's static initialiser asks for the manager.
  static CZorMutex lock;
  return lock;
}

}  // namespace

// ---- MCompressorExpander ----

MCompressorExpander::MCompressorExpander(ImageInfo* image) : m_image(image) {}

MCompressorExpander::~MCompressorExpander() = default;

bool MCompressorExpander::ExpandLevel(const void*, size_t*, void*, size_t*, int) {
  // Fails without touching m_error, so GetErrorText still describes whatever was recorded before.
  return false;
}
bool MCompressorExpander::Reserved7(const void*, size_t*, void*, size_t*, int, int, int) {
  return false;
}
int MCompressorExpander::GetLevelCount() {
  return 0;
}
uint32_t MCompressorExpander::GetLevelDataSize(int) {
  return 0;
}
int MCompressorExpander::FindLevel(int, int) {
  return 0;
}
int MCompressorExpander::GetRows(int) {
  // The level is ignored: each level reports the full image size, and a missing image gives 0.
  return m_image != nullptr ? m_image->GetRows() : 0;
}
int MCompressorExpander::GetColumns(int) {
  return m_image != nullptr ? m_image->GetColumns() : 0;
}
bool MCompressorExpander::SetLevel(int level) {
  // The value is recorded without a check against GetLevelCount, so this version accepts any
  // level, negative ones included.
  m_level = level;
  return true;
}
bool MCompressorExpander::Reserved14(int) {
  return false;
}
bool MCompressorExpander::Reserved15(int) {
  return false;
}
bool MCompressorExpander::Reserved16(int) {
  return false;
}

bool MCompressorExpander::GetExpandedSize(int* rows, int* columns, int* x, int* y, bool* flag) {
  // Without an image the outputs are left untouched. Otherwise each pointer may be null on its
  // own, and the full image is reported at offset 0, 0.
  if (m_image == nullptr) return false;
  if (rows != nullptr) *rows = m_image->GetRows();
  if (columns != nullptr) *columns = m_image->GetColumns();
  if (x != nullptr) *x = 0;
  if (y != nullptr) *y = 0;
  if (flag != nullptr) *flag = false;
  return true;
}

const char* MCompressorExpander::GetErrorText() {
  return ErrorText(m_error);
}
void* MCompressorExpander::Reserved19() {
  return nullptr;
}
void MCompressorExpander::SetType(int type) {
  m_type = type;
}
float MCompressorExpander::GetCompressionRatio() {
  return 0.0f;
}
float MCompressorExpander::GetExpandRatio() {
  return 0.0f;
}

const char* MCompressorExpander::ErrorText(int code) {
  // Codes outside the table, such as -1 or 22, get the general error text. The bound comes from
  // the array itself and follows it when entries are added.
  if (code < 0 || code >= static_cast<int>(sizeof kCeErrorTexts / sizeof kCeErrorTexts[0])) {
    return kCeErrorTexts[kCeGeneral];
  }
  return kCeErrorTexts[code];
}

// ---- CEManager ----

CEManager::CEManager() = default;
CEManager::~CEManager() = default;

CEManager* CEManager::GetCEManager() {
  // A wait that runs out is counted by CZorLock; the manager is then made without the lock.
  CZorLock lock(ManagerLock(), LockTimeOut);
  // Tested with the lock held, so the second of two threads arriving together finds the manager
  // already made. If allocation fails the pointer stays empty, null is returned and the next call
  // tries again.
  if (!g_manager) {
    try {
      g_manager = std::make_unique<CEManager>();
    } catch (const std::bad_alloc&) {
    }
  }
  return g_manager.get();
}

// Success is told by the returned pointer, not by the error code: m_error changes only when an
// exception is caught. An unknown type returns null and, like a successful call, leaves the
// earlier code in place.
MCompressorExpander* CEManager::GetCE(int type, ImageInfo* image) {
  try {
    std::unique_ptr<MCompressorExpander> ce;
    switch (type) {
      case kCe16Unsigned:
      case kCe16Signed:
        ce = std::make_unique<TCe16Ll>(image);
        break;
      case kCe8Unsigned:
      case kCe8Signed:
        ce = std::make_unique<TCe8Ll>(image);
        break;
      case kCeArc12:
        ce = std::make_unique<ARC12ll>(image);
        break;
      case kCeArc16:
        ce = std::make_unique<ARC16ll>(image);
        break;
      case kCeMultiResolution:
        ce = std::make_unique<Tarsk_Clar_Vex>(image);
        break;
      case kCePlanarRgb:
        ce = std::make_unique<TCePlanarRgb>(image);
        break;
      default:
        return nullptr;
    }
    // The constructors receive only the image, so this call is what tells the signed from the
    // unsigned type where both share one class, such as 20 and 22 for TCe16Ll.
    ce->SetType(type);
    // Until this release the unique_ptr owns the object, so an exception from SetType would still
    // free it.
    return ce.release();
  } catch (const std::bad_alloc&) {
    m_error = 2;
  } catch (const std::invalid_argument&) {
    // An invalid_argument thrown while the object is built becomes the manager's code for a null
    // or invalid parameter.
    m_error = 4;
  } catch (...) {
    m_error = 1;
  }
  return nullptr;
}

const char* CEManager::GetErrorText() {
  if (m_error < 0 ||
      m_error >= static_cast<int>(sizeof kManagerErrorTexts / sizeof kManagerErrorTexts[0])) {
    return kManagerErrorTexts[1];
  }
  return kManagerErrorTexts[m_error];
}
