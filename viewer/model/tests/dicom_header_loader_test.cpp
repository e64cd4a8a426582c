/*
 * Turns image tokens into requests for the DICOM header object and checks what the loader answers
 * when it cannot serve them. A request pairs two numbers with a token text; Load checks these
 * arguments first, then needs the adapter registered through SetPipeObjectAdapter, and then asks
 * it for a reference. CReferenceAdapter takes that place only while it is in scope, so the results
 * before and inside its block differ. The last tests cover the one-image wrappers and two
 * factories.
 */
#include "viewer/model/dicom_header_loader.h"

#include <gtest/gtest.h>

#include "tessal/server/total_load_token.h"
#include "viewer/model/media_compression_factory.h"
#include "viewer/model/pipe_loader.h"

namespace {

// Asks the token for one of its parts and gives null on any answer but S_OK. The cast from void*
// is unchecked, so T must be the interface that iid names.
template <typename T>
T* Part(tsl::ISerializableToken& token, const GUID& iid) {
  void* out = nullptr;
  return token.SimpleGetInterface(iid, &out) == S_OK ? static_cast<T*>(out) : nullptr;
}

// The file name has two extensions, so the test can see both go: D:\store\img.001.j2k becomes
// D:\store\DICOM\img.dcm.
const wchar_t kYq[] =
    L"pacs.example*8443*S*backup*8080**?Yq:10.0.0.5*D:\\store\\img.001.j2k?512&512&1&12&4.1&0&"
    L"MONOCHROME2&0";
const wchar_t kRk[] = L"pacs.example*80**host2*81*S*?Rk:NODE1*ARCH*1.2.840.1.1*1.2.840.1.1.2";

TEST(DicomHeaderLoaderTest, HeaderTokensAddressTheHeaderObject) {
  // A Yq token: the header file beside the image, without its extensions, and the non-image
  // transfer syntax.
  const std::wstring yq = DicomHeaderTokenText(kYq);
  ASSERT_FALSE(yq.empty());
  auto token = tsl::ITOK::ClientCreateFromParseEx(yq.c_str());
  ASSERT_TRUE(token);
  EXPECT_STREQ(Part<tsl::IMediaStorageLocation>(*token, tsl::IID_IMediaStorageLocation)->GetPath(),
               L"D:\\store\\DICOM\\img.dcm");
  EXPECT_EQ(Part<tsl::IObjectType>(*token, tsl::IID_IObjectType)->GetObjectType(),
            tsl::EOT_DICOM_HEADER);
  EXPECT_EQ(Part<tsl::IFrameNumber>(*token, tsl::IID_IFrameNumber)->GetFrame(), -1);
  // The token writes the transfer syntax without its DICOM root.
  EXPECT_NE(yq.find(L"&NIO&"), std::wstring::npos) << yq;

  // Other archive kinds keep their token but for the sub-object.
  auto expected = tsl::ITOK::ClientCreateFromParseEx(kRk);
  ASSERT_TRUE(expected);
  // Object type and frame are the only fields set by hand here, so equal texts show that
  // DicomHeaderTokenText changes nothing else in this token.
  Part<tsl::IObjectType>(*expected, tsl::IID_IObjectType)->SetObjectType(tsl::EOT_DICOM_HEADER);
  Part<tsl::IFrameNumber>(*expected, tsl::IID_IFrameNumber)->SetFrame(-1);
  std::wstring text;
  expected->Frame(text);
  EXPECT_EQ(DicomHeaderTokenText(kRk), text);

  EXPECT_EQ(DicomHeaderTokenText(L"not a token"), L"");
}

// Registers itself on construction and withdraws on destruction, so its scope decides whether the
// loader finds an adapter. It records every token it is asked for.
class CReferenceAdapter : public IPipeObjectAdapter {
 public:
  CReferenceAdapter() { SetPipeObjectAdapter(this); }
  ~CReferenceAdapter() override { SetPipeObjectAdapter(nullptr); }
  IPipeObjectCollection* CreateCollection(int, int) override { return nullptr; }
  void ReleaseCollection(IPipeObjectCollection*) override {}
  bool ChecksCompleteness() override { return true; }
  void GetObjectReference(const std::wstring& token, std::int32_t& a, std::int32_t& b) override {
    tokens.push_back(token);
    a = reference;
    b = 1;
  }
  // Stays -1 in these tests, which the loader takes as an unknown token.
  std::int32_t reference = -1;
  std::vector<std::wstring> tokens;
};

TEST(DicomHeaderLoaderTest, RefusalsByTable) {
  CDicomHeaderLoader loader(SServerZavazuInfo(), false);
  std::vector<SDicomHeaderResult> results;
  EXPECT_EQ(loader.Load({}, &results), CDicomHeaderLoader::kInvalidArgument);
  // Never registered with the viewer adapter: the whole batch fails.
  EXPECT_EQ(loader.Load({{{0, 0}, kYq}, {{7, 1}, kYq}}, &results), CDicomHeaderLoader::kInvalidArgument);
  // A refused batch still yields one result per request.
  EXPECT_EQ(results.size(), 2u);
  EXPECT_EQ(loader.Load({{{-1, 0}, kYq}}, &results), CDicomHeaderLoader::kInvalidArgument);
  // The same request shape with acceptable numbers gets past the argument check, so now the absent
  // adapter is what is reported.
  EXPECT_EQ(loader.Load({{{7, 1}, kYq}}, &results), CDicomHeaderLoader::kNoViewerAdapter);
  {
    CReferenceAdapter adapter;
    EXPECT_EQ(loader.Load({{{7, 1}, L""}}, &results), CDicomHeaderLoader::kInvalidArgument);
    // No request at all: a text without a token, a token the adapter does not know.
    EXPECT_EQ(loader.Load({{{7, 1}, L"garbage"}, {{8, 1}, kYq}}, &results), CDicomHeaderLoader::kFail);
    // One token only: neither the empty text of the first call nor "garbage" reached the adapter.
    ASSERT_EQ(adapter.tokens.size(), 1u);
    EXPECT_EQ(adapter.tokens[0], DicomHeaderTokenText(kYq));
    std::uint32_t size = 0;
    std::vector<std::uint8_t> bytes;
    EXPECT_EQ(loader.LoadOne({{7, 1}, kRk}, nullptr, &bytes), CDicomHeaderLoader::kPointer);
    EXPECT_EQ(loader.LoadOne({{7, 1}, kRk}, &size, &bytes), CDicomHeaderLoader::kFail);
  }
}

TEST(DicomHeaderLoaderTest, TheOneImageDownloadNamesItsFailure) {
  CDicomHeaderLoader loader(SServerZavazuInfo(), true);
  // Starts non-empty, so that finding it empty afterwards proves the failed call cleared it.
  std::vector<std::uint8_t> bytes{1};
  std::wstring error;
  EXPECT_FALSE(GetDicomHeader(loader, {{7, 1}, kRk}, L"i", L"s", L"t", &bytes, &error));
  EXPECT_TRUE(bytes.empty());
  EXPECT_FALSE(error.empty());
  const std::wstring path = L"/nonexistent-folder/h.dhr";
  EXPECT_FALSE(SaveDicomHeaderToFile(loader, {{7, 1}, kRk}, L"i", L"s", L"t", path, &error));
  // The target folder does not exist either, yet the error names the download: that step runs
  // before the file is written.
  EXPECT_EQ(error, L"GetDicomHeader failed");
}

TEST(DicomHeaderLoaderTest, FactoriesByKind) {
  for (int type : {0, 12, 13}) {
    auto compression = CreateMediaCompression(type);
    ASSERT_TRUE(compression) << type;
    EXPECT_EQ(compression->GetType(), type);
  }
  EXPECT_FALSE(CreateMediaCompression(14));
  EXPECT_TRUE(CreatePixelParser(21));
  EXPECT_FALSE(CreatePixelParser(20));
}

}  // namespace
