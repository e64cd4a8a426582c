/*
 * Checks that the codec modules behave alike as COM-style objects. A parameterised test builds one
 * module per case through a factory, walks from its non-delegating unknown to the compressor, the
 * decompressor and back, and follows the reference count and the global object count at each
 * stage. The steps form one chain, since each expected count includes the references taken before
 * it. Two plain tests cover what the modules share: the interface identifiers with the default
 * call record, and the worker thread count.
 */
#include "tessal/codecs/codec_interface.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "tessal/base/helpers.h"
#include "tessal/codecs/clarvex_module.h"
#include "tessal/codecs/ipp_j2k_module.h"
#include "tessal/codecs/jpeg_modules.h"
#include "tessal/codecs/rle_module.h"

namespace {

// The name becomes the test's suffix, so gtest needs it unique and made of letters and digits;
// objectName is what GetClassNameW must return.
struct ModuleCase {
  const char* name;
  const wchar_t* objectName;
  // A factory rather than a ready object, so that the test can read the object count before the
  // module exists.
  std::function<CCompressDecompressBase*()> make;
};

class CodecModuleObject : public ::testing::TestWithParam<ModuleCase> {};

TEST_P(CodecModuleObject, AnswersBothCodecInterfaces) {
  const ModuleCase& c = GetParam();
  // Later counts are compared with this value rather than with zero, so objects already alive
  // elsewhere in the process do no harm.
  const int32_t before = CZorBaseObject::ObjectsActive();
  CCompressDecompressBase* module = c.make();
  EXPECT_STREQ(module->GetClassNameW(), c.objectName);
  EXPECT_EQ(CZorBaseObject::ObjectsActive(), before + 1);
  IUnknown* unknown = module->GetNonDelegatingUnknown();
  // The first counted reference. The module is never deleted by hand; it goes away when the last
  // of the references taken below is released.
  unknown->AddRef();

  void* out = nullptr;
  ASSERT_EQ(unknown->QueryInterface(tsl::IID_ICompressor, &out), S_OK);
  auto* compressor = static_cast<tsl::ICompressor*>(out);
  EXPECT_EQ(compressor, static_cast<tsl::ICompressor*>(module));
  EXPECT_EQ(module->GetRefCount(), 2);
  ASSERT_EQ(compressor->QueryInterface(tsl::IID_IDecompressor, &out), S_OK);
  // The cast from void* adjusts nothing, so QueryInterface must store the address of exactly this
  // interface; the next check compares it with the compiler's own conversion from the module.
  auto* decompressor = static_cast<tsl::IDecompressor*>(out);
  EXPECT_EQ(decompressor, static_cast<tsl::IDecompressor*>(module));
  EXPECT_EQ(module->GetRefCount(), 3);
  EXPECT_EQ(decompressor->GetOwner(), unknown);
  EXPECT_EQ(compressor->GetOwner(), unknown);

  // COM's identity rule: asking any interface for IUnknown must give the same pointer. This
  // success also takes the fourth reference.
  ASSERT_EQ(decompressor->QueryInterface(IID_IUnknown, &out), S_OK);
  EXPECT_EQ(out, unknown);
  const IID other = {0x12345678, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
  // Starts non-null so that the null check below proves the refused query cleared it.
  out = &out;
  EXPECT_EQ(unknown->QueryInterface(other, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(unknown->QueryInterface(tsl::IID_ICompressor, nullptr), E_POINTER);

  // Through the interfaces the calls reach the module (a null record is refused by every one).
  EXPECT_EQ(decompressor->Decompress(nullptr), E_POINTER);
  // Still four: the two refused queries and the refused call took no reference.
  EXPECT_EQ(module->GetRefCount(), 4);
  // Three of the four references go here and the object must survive; the fourth Release destroys
  // it, so module must not be used after that.
  unknown->Release();
  compressor->Release();
  decompressor->Release();
  EXPECT_EQ(CZorBaseObject::ObjectsActive(), before + 1);
  unknown->Release();
  EXPECT_EQ(CZorBaseObject::ObjectsActive(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Modules, CodecModuleObject,
    ::testing::Values(
        ModuleCase{"Rle", L"CRLEModule", [] { return new CRLEModule(); }},
        ModuleCase{"Baseline", L"CJPEGBaselineModule", [] { return new CJPEGBaselineModule(); }},
        ModuleCase{"BaselineEx", L"CJPEGBaselineExModule",
                   [] { return new CJPEGBaselineExModule(); }},
        ModuleCase{"Lossless", L"CJPEGLosslessModule", [] { return new CJPEGLosslessModule(); }},
        ModuleCase{"J2k", L"CJ2KIPPModule", [] { return new CJ2KIPPModule(); }},
        ModuleCase{"Clarvex", L"CClarvexModule", [] { return new CClarvexModule(); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CodecInterface, IdentifiersAndRecord) {
  plat::Guid guid;
  ASSERT_TRUE(plat::Guid::Parse(std::wstring(L"{A4705928-CBF2-42B5-BCDB-1483E634EC62}"), guid));
  EXPECT_EQ(tsl::IID_ICompressor, guid);
  ASSERT_TRUE(plat::Guid::Parse(std::wstring(L"{E2C88FC1-8B5B-42CD-8444-94F508DEC486}"), guid));
  EXPECT_EQ(tsl::IID_IDecompressor, guid);

  const tsl::SCompDecompData record{};
  EXPECT_EQ(record.ppInput, nullptr);
  EXPECT_EQ(record.pOutputSize, nullptr);
  EXPECT_EQ(record.hrStatus, 0);
  EXPECT_EQ(record.pszMessage, nullptr);
  EXPECT_EQ(record.nFormat, 0);
  EXPECT_EQ(record.fQuality, 0.0f);
  EXPECT_EQ(record.pMediaType, nullptr);
}

TEST(CodecInterface, WorkerThreadsLeaveTwoProcessorsFree) {
  const int processors = GetProcessorCount();
  // For example 8 processors give 6 workers, while 3, 2 and 1 all give 1.
  EXPECT_EQ(CCompressDecompressBase::GetNumofProcs(), processors > 2 ? processors - 2 : 1);
  EXPECT_GE(CCompressDecompressBase::GetNumofProcs(), 1);
}

}  // namespace
