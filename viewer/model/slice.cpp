/*
 * Creates, empties and numbers a slice, derives the value range of its pixel format, and serves
 * the named graphics colours. Constructor and destructor both go through Unload, which returns the
 * slice to its state without data but keeps its identity and its lookup tables. Slice state is
 * changed under the recursive slice lock, so these methods can nest. The colour functions need no
 * slice: they read a constant table, and a process-wide current index has its own mutex.
 */
#include "viewer/model/slice.h"

#include <cstdio>
#include <mutex>
#include <utility>

#include "viewer/cache/file_info.h"
#include "viewer/foundation/control_section.h"

// Derives the limits from bitsStored, held within 0 to 31. For 12 bits the count is 4096 and the
// mask 4095; unsigned values run from 0 to 4095, signed ones from -2048 to 2047, with sign bit
// 2048 and extension -4096. OR-ing the extension into a value whose sign bit is set makes it
// negative: 2048 becomes -2048.
void SSliceFormat::DeriveValueRange() {
  const int b = bitsStored < 0 ? 0 : (bitsStored > 31 ? 31 : bitsStored);
  // Computed in 64 bits because 1 << 31 does not fit a signed 32-bit integer.
  const std::int64_t m = std::int64_t{1} << b;
  valueCount = static_cast<std::int32_t>(m);
  valueMask = static_cast<std::int32_t>(m - 1);
  if (isUnsigned) {
    signBit = 0;
    signExtension = 0;
    smallest = 0;
    largest = static_cast<std::int32_t>(m - 1);
  } else {
    signBit = b > 0 ? static_cast<std::int32_t>(m / 2) : 0;
    signExtension = static_cast<std::int32_t>(-m);
    smallest = static_cast<std::int32_t>(-(m / 2));
    largest = static_cast<std::int32_t>(m / 2 - 1);
  }
}

// Copies the derived fields as they stand, so DeriveValueRange has to run first for them to match
// the bits.
void SSliceFormat::CopyToInitial() {
  initial.bytesPerSample = bytesPerSample;
  initial.bitsAllocated = bitsAllocated;
  initial.bitsStored = bitsStored;
  initial.isUnsigned = isUnsigned;
  initial.valueMask = valueMask;
  initial.valueCount = valueCount;
  initial.signBit = signBit;
  initial.signExtension = signExtension;
  initial.smallest = smallest;
  initial.largest = largest;
}

CSlice::CSlice(const SServerZavazuInfo& location) : m_location(location) {
  // Unload leaves the bitmap header alone, so its size is cleared here.
  m_bitmapHeader.biWidth = 0;
  m_bitmapHeader.biHeight = 0;
  m_bitmapHeader.biBitCount = 0;
  CLock hold(&GetSliceLock(), INFINITE);
  GetGraphicsColorCount();  // fills the named colours once
  // A virtual call made during construction or destruction runs CSlice's own Unload, not a derived
  // class's override.
  Unload();
}

CSlice::~CSlice() {
  // No cache thread may reach the slice while its members go.
  UnregisterLoadNotify();
  UnregisterAllNotifiers();
  CLock hold(&GetSliceLock(), INFINITE);
  Unload();
}

void CSlice::Unload() {
  // The loader stops outside the slice lock where it can (its thread may be calling in).
  std::shared_ptr<ILutLoader> loader;
  {
    CLock hold(&GetSliceLock(), INFINITE);
    // The swap leaves the member null under the lock, so a second Unload cannot stop the same
    // loader again.
    loader.swap(m_lutLoader);
  }
  // A caller that already holds the recursive lock, as the destructor does, still holds it during
  // this call.
  if (loader) loader->Stop();
  loader.reset();
  CLock hold(&GetSliceLock(), INFINITE);
  // Nothing derived from the pixels outlives them.
  ReleaseRenderedDataAndZoom();
  m_pixelFunction.reset();
  m_displayLut.clear();
  m_distribution.reset();
  // The record must drop this slice as receiver, and its visibility entry, while both pointers are
  // still set.
  if (m_fileRecord) {
    m_fileRecord->RemoveReceiver(this);
    if (m_visibility) m_fileRecord->RemoveVisibility(m_visibility->id);
  }
  m_visibility = nullptr;
  m_fileRecord = nullptr;
  m_skipFileRecord = false;
  m_mainLayer = nullptr;
  m_dataReady = false;
  m_processed = false;
  m_loaded = false;
  m_overlayDataExtracted = false;
  m_lastNotifyTick = 0;
  m_lastPercent = 0;
  m_dataComplete = false;
  MarkBitmapsDirty();
  m_hasRescale = false;
  m_rescaleIntercept = 0.0;
  m_rescaleSlope = 1.0;
  m_rescaleType.clear();
  m_format = SSliceFormat();
  // The tables are applied afresh to the next data.
  m_pixelGeneration = 0;
  // The table lists survive the unload, so a selected table (index 0 or above) is marked to be
  // applied to the next pixels; with -1 there is nothing to apply.
  m_modalityLutChanged = m_luts[MODALITY_LUTS].current >= 0;
  m_paletteLutChanged = m_luts[PALETTE_COLOR_LUTS].current >= 0;
  m_imageNumber = -1;
  m_imageIdNumber = -1;
  m_significant = false;
  m_diffusionBValue.clear();
  m_lastCenter = 0;
  m_lastWidth = 0;
  m_spacingX = m_spacingY = 0;
  m_imageFile.clear();
  m_requestedFilters.clear();
  m_appliedFilters.clear();
  // Swapping with an empty vector frees the memory; clear() would keep the capacity.
  std::vector<std::uint8_t>().swap(m_undoCopy);
  m_offset = m_size = 0;
  m_offsetGiven = false;
  m_loader = nullptr;
  m_section = nullptr;
  m_regions.clear();
}

// The index is kept twice: Unload resets m_imageNumber to -1, while the identity's copy stays and
// still serves GetImageOwnerKey.
void CSlice::SetImageNumber(int index) {
  CLock hold(&GetSliceLock(), INFINITE);
  m_identity.imageIndex = index;
  m_imageNumber = index;
}

void CSlice::SetImageIdNumber(int number) {
  CLock hold(&GetSliceLock(), INFINITE);
  m_imageIdNumber = number;
  if (m_section) m_section->AddEntry(L"Image ID Number", number);
}

// Both indices become one-based: series 0 and image 4 give "IMAGE#1#5".
std::wstring CSlice::GetImageOwnerKey(int seriesIndex) const {
  wchar_t text[64];
  std::swprintf(text, 64, L"%ls#%d#%d", L"IMAGE", seriesIndex + 1, m_identity.imageIndex + 1);
  return text;
}

// ---- named colours

namespace {

struct SNamedColor {
  unsigned int color;
  const wchar_t* name;
};

// The position in this table is the index callers store, so reordering entries changes the colour
// a stored index means.
const SNamedColor kNamedColors[] = {
    {0x0000ff, L"Red"},         {0x5badff, L"Light Orange"},     {0x32cd32, L"Lime"},
    {0x71b33c, L"Sea Green"},   {0xcccc33, L"Aqua"},             {0xc09e7d, L"Light Blue"},
    {0x800080, L"Violet"},      {0x7f7f7f, L"Gray-40%"},         {0x000000, L"Black"},
    {0x002aa5, L"Brown"},       {0x404000, L"Dark Olive Green"}, {0x005500, L"Dark Green"},
    {0x5e0000, L"Dark Teal"},   {0x8b0000, L"Dark Blue"},        {0x82004b, L"Indigo"},
    {0x282828, L"Gray-80%"},    {0x00008b, L"Dark Red"},         {0x2068ff, L"Orange"},
    {0x008b8b, L"Dark Yellow"}, {0x009300, L"Green"},            {0x8e8e38, L"Teal"},
    {0xff0000, L"Blue"},        {0xc07b7b, L"Blue-Gray"},        {0x666666, L"Gray-50%"},
    {0xcbc0ff, L"Pink"},        {0x00d7ff, L"Gold"},             {0x00ffff, L"Yellow"},
    {0x00ff00, L"Bright Green"}, {0xffff00, L"Turquoise"},       {0xffcc00, L"Sky Blue"},
    {0x6680ea, L"Plum"},        {0xc0c0c0, L"Gray-25%"},         {0xe1e4ff, L"Rose"},
    {0x99feff, L"Tan"},         {0xe0ffff, L"Light Yellow"},     {0xccffcc, L"Light Green "},
    {0xffffcc, L"Light Turquoise"}, {0xffcc99, L"Pale Blue"},    {0xff99cc, L"Lavender"},
    {0xffffff, L"White"},
};
constexpr int kNamedColorCount = sizeof(kNamedColors) / sizeof(kNamedColors[0]);

std::mutex g_colorIndexLock;
int g_colorIndex = 0;
bool g_colorIndexChanged = false;

}  // namespace

int GetGraphicsColorCount() { return kNamedColorCount; }

// A negative index gives the first colour and one past the end wraps: 40 gives Red again, 41 Light
// Orange.
unsigned int GetGraphicsColor(int index) {
  if (index < 0) index = 0;
  return kNamedColors[index % kNamedColorCount].color;
}

// Compares the whole value, so a colour with bits set in the top byte is not found and gives -1.
int FindGraphicsColorIndex(unsigned int color) {
  for (int i = 0; i < kNamedColorCount; ++i) {
    if (kNamedColors[i].color == color) return i;
  }
  return -1;
}

std::wstring FindGraphicsColorName(unsigned int color) {
  const int i = FindGraphicsColorIndex(color);
  return i < 0 ? std::wstring() : kNamedColors[i].name;
}

// Stores the index unreduced, even when negative or beyond the table; GetCurrentGraphicsColorIndex
// brings it into range on reading.
bool SetCurrentGraphicsColorIndex(int index) {
  std::lock_guard<std::mutex> hold(g_colorIndexLock);
  if (index != g_colorIndex) {
    g_colorIndex = index;
    g_colorIndexChanged = true;
  }
  return true;
}

int GetCurrentGraphicsColorIndexAsStored() {
  std::lock_guard<std::mutex> hold(g_colorIndexLock);
  return g_colorIndex;
}

int GetCurrentGraphicsColorIndex() {
  const int stored = GetCurrentGraphicsColorIndexAsStored();
  const int i = stored % kNamedColorCount;
  // The remainder keeps the sign of the stored index, so a negative one is moved up: -1 becomes
  // 39, while 85 gives 5.
  return i < 0 ? i + kNamedColorCount : i;
}

unsigned int GetCurrentGraphicsColor() { return GetGraphicsColor(GetCurrentGraphicsColorIndex()); }
