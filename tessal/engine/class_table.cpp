// The engine's class table and the class identifiers.
#include <atomic>

#include "tessal/engine/class_factory.h"

// The identifiers are const at namespace scope, which alone would make them local to this file.
// The extern declarations in class_factory.h give them external linkage, so that include must stay
// ahead of the definitions. The table below stores their addresses, not copies, while lookups
// compare the values behind those addresses.
const CLSID CLSID_HeapMediaSample = {
    0x93EEA80A, 0x3414, 0x4704, {0x84, 0x8D, 0x87, 0x4D, 0xDE, 0xCA, 0xAD, 0xCA}};
const CLSID CLSID_MediaSampleAllocator = {
    0x97C2220B, 0xD3A8, 0x4AC1, {0xA5, 0x8B, 0xAE, 0x5D, 0x13, 0xE6, 0xA3, 0x1B}};
const CLSID CLSID_ViewerAdapter = {
    0x2B08CFA8, 0x1D58, 0x4168, {0x80, 0xDC, 0xC1, 0x09, 0x66, 0x6F, 0x3A, 0xB4}};
const CLSID CLSID_PipelineRules = {
    0xBDD39DDD, 0x68CD, 0x4438, {0x92, 0x4D, 0x52, 0x08, 0x87, 0x33, 0x05, 0x24}};
const CLSID CLSID_Tessalhost = {
    0xE7E8A9FB, 0x78B1, 0x4012, {0x8D, 0x9E, 0x18, 0x27, 0x5A, 0x78, 0x49, 0xC9}};
const CLSID CLSID_TessalGraph = {
    0x4C74D4E9, 0x9DF4, 0x4B85, {0xB9, 0x7F, 0xCA, 0x89, 0x74, 0x92, 0x3D, 0x9E}};
const CLSID CLSID_J2KSourceFilter = {
    0x51CE8D7D, 0xB5A9, 0x4A1A, {0x8A, 0xE9, 0x62, 0xE0, 0x5D, 0xD7, 0x8E, 0xEB}};
const CLSID CLSID_J2KDecompressFilter = {
    0x1E01CE82, 0xEA3A, 0x4FB1, {0x8A, 0x4C, 0xB9, 0xB7, 0x80, 0xDE, 0x0A, 0x37}};
const CLSID CLSID_RQSRenderer = {
    0xA7AE60D5, 0x03C2, 0x40DF, {0x9C, 0x41, 0x6B, 0x4C, 0x2B, 0x83, 0xB4, 0x61}};
const CLSID CLSID_RLEDecompressTransformFilter = {
    0x9A3EBB20, 0xC22A, 0x4014, {0xBA, 0xAF, 0x58, 0xEF, 0x87, 0xED, 0xEE, 0xDC}};
const CLSID CLSID_JPEGBaselineDecompressFilter = {
    0xA1354FD1, 0x3E67, 0x4DEF, {0xA8, 0xE0, 0x81, 0x57, 0x9A, 0x58, 0xF2, 0x24}};
const CLSID CLSID_JPEGBaselineExDecompressFilter = {
    0x7587B22C, 0xEF7D, 0x40B3, {0x97, 0x23, 0x76, 0x62, 0xD9, 0x73, 0x88, 0x48}};
const CLSID CLSID_JPEGLosslessDecompressFilter = {
    0xA9763046, 0xF029, 0x4738, {0x8E, 0xC9, 0x27, 0xB5, 0xD4, 0x2E, 0x21, 0xCC}};
const CLSID CLSID_FileLinkSourceFilter = {
    0x03BB24F8, 0x9AA8, 0x47EB, {0x9A, 0x09, 0x62, 0x04, 0xCC, 0xA1, 0x62, 0x64}};
const CLSID CLSID_NetworkRenderer = {
    0x14885230, 0xD522, 0x4E73, {0xB5, 0x36, 0xA2, 0x7D, 0x46, 0x5D, 0x07, 0x32}};
const CLSID CLSID_NetworkSourceFilter = {
    0xC6A5A807, 0xE54F, 0x47E2, {0xAD, 0x33, 0x23, 0xF5, 0xC2, 0x50, 0x31, 0xE5}};
const CLSID CLSID_CvxIncrementalFLSourceFilter = {
    0x81A6C502, 0x4C30, 0x4681, {0x97, 0x71, 0x17, 0xE5, 0xF5, 0x5D, 0xE3, 0xDD}};
const CLSID CLSID_CvxDecompressFilter = {
    0x4CEF6DEB, 0xFDC7, 0x4B46, {0xB8, 0x0A, 0xD9, 0xC1, 0x47, 0x05, 0x82, 0x0C}};
const CLSID CLSID_DumbJ2kDecompressFilter = {
    0x2D5A84A4, 0x0C36, 0x4775, {0x8F, 0x7C, 0xF6, 0x6C, 0xA3, 0xCE, 0x71, 0x98}};
const CLSID CLSID_MMHeap = {
    0x9EFAC949, 0x799E, 0x41A8, {0xBD, 0x59, 0x8D, 0xD8, 0xDE, 0x47, 0x8A, 0xD3}};
const CLSID CLSID_MemoryMappedFile = {
    0x27C43658, 0xFD4A, 0x4296, {0x9E, 0xA4, 0xE5, 0xDA, 0x70, 0xD2, 0xAF, 0xD7}};
const CLSID CLSID_HeapManager = {
    0xE9FBE821, 0x4840, 0x401B, {0x87, 0xE0, 0xF0, 0x1F, 0x7C, 0x86, 0xEA, 0xC4}};
const CLSID CLSID_IncrementalFileLinkSourceFilter = {
    0x4A5FFB3C, 0x7972, 0x4C00, {0xAA, 0xCD, 0x16, 0xB0, 0x86, 0xA6, 0x97, 0xB5}};
const CLSID CLSID_ChunkifierTransformFilter = {
    0xD207EED7, 0x4C33, 0x4C9C, {0xAC, 0x22, 0x27, 0x30, 0x5F, 0x58, 0x3C, 0x4E}};
const CLSID CLSID_SocketNetworkChannel = {
    0x2BDBEA48, 0xC203, 0x4B69, {0x9B, 0xD3, 0x51, 0x74, 0x52, 0x2C, 0x0B, 0xBD}};
const CLSID CLSID_XalCompressTransformFilter = {
    0xDAFF6C12, 0x335F, 0x493B, {0x82, 0x06, 0xD9, 0x3D, 0x03, 0x05, 0xF7, 0xCE}};
const CLSID CLSID_PerformanceLogger = {
    0xB4355B14, 0x0B0C, 0x4F55, {0x81, 0xAF, 0xC4, 0x91, 0xA6, 0x2F, 0x72, 0x7D}};
const CLSID CLSID_PerfLoggerManager = {
    0xD4D9FFEC, 0xDF5E, 0x4619, {0xAC, 0x1A, 0xE9, 0x4D, 0xD2, 0x33, 0x27, 0x96}};
const CLSID CLSID_HttpClientChannel = {
    0xA969B91D, 0xB30F, 0x4EEE, {0x8A, 0x5E, 0x8C, 0x28, 0x34, 0xBC, 0x89, 0x83}};
const CLSID CLSID_HttpServerChannel = {
    0xDC3EDF07, 0x1969, 0x458B, {0xAB, 0x0C, 0x4E, 0x5D, 0x31, 0x9A, 0x2A, 0x4D}};
const CLSID CLSID_RkResolver = {
    0x75E1E331, 0x9628, 0x4170, {0x8B, 0x9D, 0x50, 0xC3, 0x3A, 0xBD, 0x75, 0xE8}};
const CLSID CLSID_QPACSResolver = {
    0x8DAD5CFF, 0xAF07, 0x42F9, {0x81, 0x3A, 0x6C, 0xD3, 0xF8, 0x80, 0xE3, 0xA8}};
const CLSID CLSID_CFileLinkManager = {
    0x5FB80288, 0x202F, 0x41AD, {0x91, 0xE6, 0x21, 0xBE, 0x86, 0x57, 0xB7, 0x40}};
// This is the last identifier that has a row: row 33, the highest index that kZorClassCount = 34
// allows.
const CLSID CLSID_CodecCreator = {
    0x1A77EBB2, 0x718A, 0x499C, {0x8B, 0x4C, 0xFB, 0xC3, 0x32, 0xF2, 0x76, 0x01}};

// The identifiers from here on have no row. The factory's walk passes them by and answers
// E_OUTOFMEMORY, and TessalRegisterClass returns false for them, whereas a class with a row but no
// supplied function gives CLASS_E_CLASSNOTAVAILABLE.
const CLSID CLSID_CurlHttpClient = {
    0x556432CD, 0x6EA4, 0x4E5C, {0x8F, 0x2F, 0xAE, 0xEC, 0xA2, 0x78, 0xE8, 0x91}};
const CLSID CLSID_DicomOverlayFilter = {
    0x692865F7, 0x496A, 0x435B, {0x98, 0x4A, 0x2F, 0x45, 0x8C, 0xF5, 0x45, 0x13}};
const CLSID CLSID_ClarvexSourceFilter = {
    0xF00B1CE0, 0x0550, 0x4F30, {0xB2, 0x69, 0xA3, 0x92, 0xCE, 0x06, 0xEC, 0x3C}};

namespace {

// The creation function a module supplied for each row, null until then.
std::atomic<ZorCreateFunction> g_supplied[kZorClassCount];

// Every row creates through the function supplied for it; without one, the class is not
// available in this program.
template <std::size_t Row>
IZorNonDelegatingUnknown* DeferredCreate(IUnknown* outer, HRESULT* result) {
  // The slot is loaded once, and the same pointer is tested and called. With a second load for the
  // call, a TessalRegisterClass(id, nullptr) on another thread could slip in between and leave a
  // null pointer to call. Row is a template parameter because a creation function receives no
  // class identifier; each table row needs an instantiation that knows its own slot.
  if (ZorCreateFunction create = g_supplied[Row].load()) return create(outer, result);
  // CreateInstance passes its own hr here. It gets a null object together with this failing code
  // and so returns the code itself; without the code it would fall back to E_OUTOFMEMORY.
  if (result) *result = CLASS_E_CLASSNOTAVAILABLE;
  return nullptr;
}

}  // namespace

// A row's position must equal the number in its DeferredCreate, because TessalRegisterClass stores
// by position and DeferredCreate reads by that number. HttpClientChannel stands at index 28 and
// uses DeferredCreate<28>; with another number, its supplied function would never be reached
// through its identifier. A new class needs a row before the end row and a higher kZorClassCount.
// If the count were raised without a row, the gap would be filled with nulls, and the registration
// loop would dereference a null clsid.
const SZorClassTemplate g_ZorClassTemplates[kZorClassCount + 1] = {
    {L"HeapMediaSample", &CLSID_HeapMediaSample, &DeferredCreate<0>},
    {L"MediaSampleAllocator", &CLSID_MediaSampleAllocator, &DeferredCreate<1>},
    {L"ViewerAdapter", &CLSID_ViewerAdapter, &DeferredCreate<2>},
    {L"PipelineRules", &CLSID_PipelineRules, &DeferredCreate<3>},
    {L"Tessalhost", &CLSID_Tessalhost, &DeferredCreate<4>},
    {L"TessalGraph", &CLSID_TessalGraph, &DeferredCreate<5>},
    {L"J2KSourceFilter", &CLSID_J2KSourceFilter, &DeferredCreate<6>},
    {L"J2KDecompressFilter", &CLSID_J2KDecompressFilter, &DeferredCreate<7>},
    {L"RQSRenderer", &CLSID_RQSRenderer, &DeferredCreate<8>},
    {L"RLEDecompressTransformFilter", &CLSID_RLEDecompressTransformFilter, &DeferredCreate<9>},
    {L"JPEGBaselineDecompressFilter", &CLSID_JPEGBaselineDecompressFilter, &DeferredCreate<10>},
    {L"JPEGBaselineExDecompressFilter", &CLSID_JPEGBaselineExDecompressFilter, &DeferredCreate<11>},
    {L"JPEGLosslessDecompressFilter", &CLSID_JPEGLosslessDecompressFilter, &DeferredCreate<12>},
    {L"FileLinkSourceFilter", &CLSID_FileLinkSourceFilter, &DeferredCreate<13>},
    {L"NetworkRenderer", &CLSID_NetworkRenderer, &DeferredCreate<14>},
    {L"NetworkSourceFilter", &CLSID_NetworkSourceFilter, &DeferredCreate<15>},
    {L"CvxIncrementalFLSourceFilter", &CLSID_CvxIncrementalFLSourceFilter, &DeferredCreate<16>},
    {L"CvxDecompressFilter", &CLSID_CvxDecompressFilter, &DeferredCreate<17>},
    {L"DumbJ2kDecompressFilter", &CLSID_DumbJ2kDecompressFilter, &DeferredCreate<18>},
    {L"MMHeap", &CLSID_MMHeap, &DeferredCreate<19>},
    {L"MemoryMappedFile", &CLSID_MemoryMappedFile, &DeferredCreate<20>},
    {L"HeapManager", &CLSID_HeapManager, &DeferredCreate<21>},
    {L"IncrementalFileLinkSourceFilter", &CLSID_IncrementalFileLinkSourceFilter,
     &DeferredCreate<22>},
    {L"ChunkifierTransformFilter", &CLSID_ChunkifierTransformFilter, &DeferredCreate<23>},
    {L"SocketNetworkChannel", &CLSID_SocketNetworkChannel, &DeferredCreate<24>},
    {L"XalCompressTransformFilter", &CLSID_XalCompressTransformFilter, &DeferredCreate<25>},
    {L"PerformanceLogger", &CLSID_PerformanceLogger, &DeferredCreate<26>},
    {L"PerfLoggerManager", &CLSID_PerfLoggerManager, &DeferredCreate<27>},
    {L"HttpClientChannel", &CLSID_HttpClientChannel, &DeferredCreate<28>},
    {L"HttpServerChannel", &CLSID_HttpServerChannel, &DeferredCreate<29>},
    {L"RkResolver", &CLSID_RkResolver, &DeferredCreate<30>},
    {L"QPACSResolver", &CLSID_QPACSResolver, &DeferredCreate<31>},
    {L"CFileLinkManager", &CLSID_CFileLinkManager, &DeferredCreate<32>},
    {L"CodecCreator", &CLSID_CodecCreator, &DeferredCreate<33>},
    {nullptr, nullptr, nullptr},
};

// Finds the class by a linear search and replaces whatever its slot held, so the latest call for a
// class wins. The table and the slots are constant-initialized, so a module may call this from its
// own static initializers, whatever order the files are initialized in.
bool TessalRegisterClass(REFCLSID classId, ZorCreateFunction create) {
  // The bound leaves out the end row, whose clsid is null and must not be dereferenced by the
  // comparison.
  for (std::size_t i = 0; i < kZorClassCount; ++i) {
    if (*g_ZorClassTemplates[i].clsid == classId) {
      // The atomic store makes the function visible to later creations on any thread. A creation
      // that has already loaded the earlier pointer still runs it, so taking a function back does
      // not wait for calls in progress.
      g_supplied[i].store(create);
      return true;
    }
  }
  return false;
}
