/*
 * Checks the parts that make up a load token's text, from hosts and storage locations to media
 * information and frame numbers. Parse returns how many characters it took, or 0 for a refusal,
 * and Frame appends the part's text to the caller's string; the first table runs the two against
 * each other for several part types. The later tests look at what the tables do not show: single
 * fields, what a failed or repeated parse leaves behind, and which interfaces a part answers.
 */
#include "tessal/server/load_token.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "tessal/server/tests/token_test_util.h"

namespace {

using namespace tsl;
using token_test::ExactText;
using token_test::Narrow;

using Maker = std::function<std::unique_ptr<ISerializableToken>()>;

// Gives each case its own factory, so that one table can mix part types and a row can build as
// many fresh parts as it needs, without state from an earlier parse.
template <class T>
Maker Make() {
  return [] { return std::unique_ptr<ISerializableToken>(new T()); };
}

struct PartCase {
  const char* part;
  Maker make;
  const wchar_t* text;
  std::size_t count;       // characters consumed; 0: refused
  const wchar_t* written;  // the parsed token's text; null: the consumed text itself
};

// Every text form with the count it consumes, and what the parsed part writes back.
TEST(TokenParts, TextFormsRoundTrip) {
  const PartCase cases[] = {
      {"SHost", Make<SHost>(), L"srv*80***0*", 11, nullptr},
      {"SHost", Make<SHost>(), L"srv*80***0**?Yq:", 12, L"srv*80***0*"},
      {"SHost", Make<SHost>(), L"srv*80*S*b*81*S", 15, nullptr},
      {"SHost", Make<SHost>(), L"srv*80*s*b*81*S", 15, L"srv*80*S*b*81*S"},
      {"SHost", Make<SHost>(), L"srv*80*x*b*81*", 14, L"srv*80**b*81*"},
      {"SHost", Make<SHost>(), L"srv*70000***0*", 14, L"srv*4464***0*"},
      {"SIntegrationType", Make<SIntegrationType>(), L"?Yq:", 4, nullptr},
      {"SIntegrationType", Make<SIntegrationType>(), L"?Yq:stor*p", 4, L"?Yq:"},
      {"SIntegrationType", Make<SIntegrationType>(), L"?Rk:node", 4, L"?Rk:"},
      {"SIntegrationType", Make<SIntegrationType>(), L"?Hx:", 4, nullptr},
      {"SMediaStorageLocation", Make<SMediaStorageLocation>(), L"stor*p", 6, nullptr},
      {"SMediaStorageLocation", Make<SMediaStorageLocation>(), L"stor*p*1*3", 6, L"stor*p"},
      {"SMediaStorageLocation", Make<SMediaStorageLocation>(), L"*p?x", 2, L"*p"},
      {"SRkLoadToken", Make<SRkLoadToken>(), L"node*arch*st*sop", 16, nullptr},
      {"SRkLoadToken", Make<SRkLoadToken>(), L"node*arch*st*sop*0*-1", 17, L"node*arch*st*sop"},
      {"SHxLoadToken", Make<SHxLoadToken>(), L"stor*p*st*sop", 13, nullptr},
      {"SHxLoadToken", Make<SHxLoadToken>(), L"stor*p*st*sop*4*-1", 14, L"stor*p*st*sop"},
      {"SHxLoadToken", Make<SHxLoadToken>(), L"*p*st*sop", 9, nullptr},
      {"SYqLoadToken", Make<SYqLoadToken>(), L"stor*p?512&512&1&12&1.2.1&0&MONOCHROME2&0", 41,
       nullptr},
      {"SYqLoadToken", Make<SYqLoadToken>(), L"stor*p?512&256&3&8&1.2.4.50&1&YBR_FULL_422&7*1*3",
       45, L"stor*p?512&256&3&8&1.2.4.50&1&YBR_FULL_422&7"},
      {"SYqLoadToken", Make<SYqLoadToken>(), L"stor*p?512&512&1&12&NIO&0&MONOCHROME2&0", 39,
       nullptr},
      {"SSubObject", Make<SSubObject>(), L"4", 1, L"4*-1"},
      {"SSubObject", Make<SSubObject>(), L"1*3", 3, nullptr},
      {"SSubObject", Make<SSubObject>(), L"1*3*9", 3, L"1*3"},
      {"SSubObject", Make<SSubObject>(), L"-1*0", 4, nullptr},
      {"SSubObject", Make<SSubObject>(), L"6*-1", 4, nullptr},
      {"SObjectAddIdent", Make<SObjectAddIdent>(), L"123:1:2:300:456", 15, L""},
      {"SObjectAddIdent", Make<SObjectAddIdent>(), L"123:1:2:300:456:", 16, L""},
      {"SObjectAddIdent", Make<SObjectAddIdent>(), L"123:1:2:300:456:*?Rk:", 16, L""},
      {"SPACSServicesObjectType", Make<SPACSServicesObjectType>(), L"pix://", 6, nullptr},
      {"SPACSServicesObjectType", Make<SPACSServicesObjectType>(), L"LUT://1.2.3", 6, L"lut://"},
      {"SPACSServicesObjectType", Make<SPACSServicesObjectType>(), L"Ovl://", 6, L"ovl://"},
      {"SPACSServicesObjectType", Make<SPACSServicesObjectType>(), L"dcm://x", 6, L"dcm://"},
      {"SPACSServicesObjectType", Make<SPACSServicesObjectType>(), L"nio://", 6, nullptr},
  };
  for (const PartCase& c : cases) {
    SCOPED_TRACE(std::string(c.part) + " " + Narrow(c.text));
    auto token = c.make();
    const ExactText text(c.text);
    ASSERT_EQ(token->Parse(text.get()), c.count);
    EXPECT_TRUE(token->IsValid());
    // The mark at the start shows that Frame appends and leaves what the string already held.
    std::wstring out = L"<";
    token->Frame(out);
    const std::wstring written = c.written ? c.written : std::wstring(c.text, c.count);
    EXPECT_EQ(out, L"<" + written);
    // What was written reads back to the same text.
    if (!written.empty()) {
      // A fresh part, so nothing left from the first parse can help the second one succeed.
      auto again = c.make();
      EXPECT_EQ(again->Parse(written.c_str()), written.size());
      std::wstring twice;
      EXPECT_EQ(again->Frame(twice), written);
    }
  }
}

// Refused texts: 0, and no read past the end (the texts sit in exact heap blocks).
TEST(TokenParts, MalformedTextsAreRefused) {
  const PartCase cases[] = {
      {"SHost", Make<SHost>(), L"srv*0*S*b*81*S", 0, nullptr},
      {"SHost", Make<SHost>(), L"srv*80*S*b*81", 0, nullptr},
      {"SHost", Make<SHost>(), L"*80***0*", 0, nullptr},
      {"SHost", Make<SHost>(), L"srv*x***0*", 0, nullptr},
      {"SHost", Make<SHost>(), L"srv*65536***0*", 0, nullptr},
      {"SHost", Make<SHost>(), L"", 0, nullptr},
      {"SIntegrationType", Make<SIntegrationType>(), L"?yq:", 0, nullptr},
      {"SIntegrationType", Make<SIntegrationType>(), L"?Yq", 0, nullptr},
      {"SIntegrationType", Make<SIntegrationType>(), L"?Yq*:", 0, nullptr},
      {"SIntegrationType", Make<SIntegrationType>(), L"Yq:", 0, nullptr},
      {"SIntegrationType", Make<SIntegrationType>(), L"?Qx:", 0, nullptr},
      {"SIntegrationType", Make<SIntegrationType>(), L"", 0, nullptr},
      {"SMediaStorageLocation", Make<SMediaStorageLocation>(), L"stor", 0, nullptr},
      {"SMediaStorageLocation", Make<SMediaStorageLocation>(), L"", 0, nullptr},
      {"SRkLoadToken", Make<SRkLoadToken>(), L"node*arch*st", 0, nullptr},
      {"SRkLoadToken", Make<SRkLoadToken>(), L"node**st*sop", 0, nullptr},
      {"SRkLoadToken", Make<SRkLoadToken>(), L"node*arch*st*", 0, nullptr},
      {"SHxLoadToken", Make<SHxLoadToken>(), L"stor*p", 0, nullptr},
      {"SHxLoadToken", Make<SHxLoadToken>(), L"stor*p*st", 0, nullptr},
      {"SHxLoadToken", Make<SHxLoadToken>(), L"stor**st*sop", 0, nullptr},
      {"SHxLoadToken", Make<SHxLoadToken>(), L"stor*p*st*", 0, nullptr},
      {"SHxLoadToken", Make<SHxLoadToken>(), L"stor", 0, nullptr},
      {"SYqLoadToken", Make<SYqLoadToken>(), L"stor*p?512&0&1&12&1.2.1&0&MONOCHROME2&0", 0,
       nullptr},
      {"SYqLoadToken", Make<SYqLoadToken>(), L"stor*p?512&512&1&12&1.2.1&0&MONOCHROME2", 0,
       nullptr},
      {"SYqLoadToken", Make<SYqLoadToken>(), L"stor*p?512&512&1&12&&0&MONOCHROME2&0", 0, nullptr},
      {"SYqLoadToken", Make<SYqLoadToken>(), L"stor*p?512&512&1&12&1.2.1&0&&0", 0, nullptr},
      {"SYqLoadToken", Make<SYqLoadToken>(), L"stor*p?", 0, nullptr},
      {"SYqLoadToken", Make<SYqLoadToken>(), L"stor", 0, nullptr},
      {"SSubObject", Make<SSubObject>(), L"7*1", 0, nullptr},
      {"SSubObject", Make<SSubObject>(), L"", 0, nullptr},
      {"SObjectAddIdent", Make<SObjectAddIdent>(), L"0:1:2:3:4", 0, nullptr},
      {"SObjectAddIdent", Make<SObjectAddIdent>(), L"1:2:3:4", 0, nullptr},
      {"SObjectAddIdent", Make<SObjectAddIdent>(), L"x:1:2:3:4", 0, nullptr},
      {"SPACSServicesObjectType", Make<SPACSServicesObjectType>(), L"pix:/", 0, nullptr},
      {"SPACSServicesObjectType", Make<SPACSServicesObjectType>(), L"meta://", 0, nullptr},
      {"SPACSServicesObjectType", Make<SPACSServicesObjectType>(), L"", 0, nullptr},
  };
  for (const PartCase& c : cases) {
    SCOPED_TRACE(std::string(c.part) + " " + Narrow(c.text));
    const ExactText text(c.text);
    EXPECT_EQ(c.make()->Parse(text.get()), 0u);
    // Null is refused in the same way as malformed text, for each part type in the table.
    EXPECT_EQ(c.make()->Parse(nullptr), 0u);
  }
}

TEST(TokenParts, HostFields) {
  SHost h;
  ASSERT_EQ(h.Parse(L"srv*80*s*b*81*S"), 15u);
  EXPECT_EQ(h.host, L"srv");
  EXPECT_EQ(h.port, 80);
  EXPECT_TRUE(h.secure);
  EXPECT_EQ(h.host2, L"b");
  EXPECT_EQ(h.port2, 81);
  EXPECT_TRUE(h.secure2);
  // Parsed into the same object: secure was true from the first text and has to be cleared by the
  // empty flag in the second.
  ASSERT_EQ(h.Parse(L"srv*70000***0*"), 14u);
  EXPECT_EQ(h.port, 4464);  // low 16 bits
  EXPECT_FALSE(h.secure);
  h.Reset();
  EXPECT_FALSE(h.IsValid());
  std::wstring out = L"x";
  EXPECT_EQ(h.Frame(out), L"x");
  const SHost made(L"srv", 80, false, L"", 0, false);
  out.clear();
  EXPECT_EQ(made.Frame(out), L"srv*80***0*");
}

TEST(TokenParts, KindMarkerIsExactAndResetOnEveryParse) {
  SIntegrationType k;
  ASSERT_EQ(k.Parse(L"?Hx:"), 4u);
  EXPECT_EQ(k.GetIntegrationType(), EIT_HX);
  // The marker is compared with case, unlike the object type prefixes. A refused text must not
  // leave the old EIT_HX behind, or the part would still look valid.
  EXPECT_EQ(k.Parse(L"?yq:"), 0u);
  EXPECT_EQ(k.type, EIT_NONE);
  EXPECT_FALSE(k.IsValid());
}

TEST(TokenParts, YqMediaInformation) {
  SYqLoadToken t;
  ASSERT_EQ(t.Parse(L"stor*p?512&256&3&8&1.2.4.50&1&YBR_FULL_422&7"), 44u);
  EXPECT_EQ(t.storageIP, L"stor");
  EXPECT_EQ(t.path, L"p");
  EXPECT_EQ(t.rows, 512);
  EXPECT_EQ(t.columns, 256);
  EXPECT_EQ(t.samplesPerPixel, 3);
  EXPECT_EQ(t.bitsStored, 8);
  // The text carries the identifier without its front part: 1.2.840.10008. is put before 1.2.4.50.
  EXPECT_EQ(t.transferSyntax, L"1.2.840.10008.1.2.4.50");
  EXPECT_TRUE(t.signedPixels);
  EXPECT_EQ(t.photometricInterpretation, L"YBR_FULL_422");
  EXPECT_EQ(t.extra, 7);
  EXPECT_FALSE(t.IsNIO());

  ASSERT_EQ(t.Parse(L"stor*p?512&512&1&12&nio&0&MONOCHROME2&0"), 39u);
  EXPECT_TRUE(t.IsNIO());  // ignoring case

  // Without "?": media information cleared, a non-image object. On its own such a part is
  // not valid and writes nothing (inside a complete token it writes its location).
  ASSERT_EQ(t.Parse(L"stor*p*5*-1"), 7u);
  // The full text parsed earlier had put real values into t, so the zeros and empty strings below
  // prove that a part without the mark clears them.
  ASSERT_EQ(t.Parse(L"a*b"), 3u);
  EXPECT_EQ(t.rows, 0);
  EXPECT_EQ(t.columns, 0);
  EXPECT_EQ(t.samplesPerPixel, 0);
  EXPECT_EQ(t.bitsStored, 0);
  EXPECT_EQ(t.extra, 0);
  EXPECT_TRUE(t.transferSyntax.empty());
  EXPECT_TRUE(t.photometricInterpretation.empty());
  EXPECT_FALSE(t.signedPixels);
  EXPECT_TRUE(t.IsNIO());
  EXPECT_FALSE(t.IsValid());
  std::wstring out = L"<";
  EXPECT_EQ(t.Frame(out), L"<");

  // An empty transfer syntax piece keeps the one the token had.
  t.transferSyntax = L"1.2.840.10008.1.2.5";
  // Works only because t already has a transfer syntax from the line above; the same empty piece
  // is refused on a fresh token. The media block also turns the NIO flag off again.
  ASSERT_EQ(t.Parse(L"a*b?4&4&1&8&&0&RGB&0"), 20u);
  EXPECT_EQ(t.transferSyntax, L"1.2.840.10008.1.2.5");
  EXPECT_FALSE(t.IsNIO());

  // SetTransferSyntax leaves the flag alone.
  t.SetTransferSyntax(L"1.2.840.10008.NIO");
  EXPECT_FALSE(t.IsNIO());
  t.SetTransferSyntax(nullptr);
  EXPECT_TRUE(t.transferSyntax.empty());
}

TEST(TokenParts, YqStorageLocationBeforeTheMarkIsCountedWhole) {
  // Without "*" the location does not read (its fields stay); the count still reaches past
  // everything before the "?" so that the next part starts after this one.
  SYqLoadToken t;
  t.storageIP = L"old";
  t.path = L"kept";
  // The part itself is 23 characters long and the star after it makes 24, so the next part starts
  // at 1*3.
  ASSERT_EQ(t.Parse(L"p?4&4&1&8&1.2.1&0&RGB&0*1*3"), 24u);
  EXPECT_EQ(t.storageIP, L"old");
  EXPECT_EQ(t.path, L"kept");
  ASSERT_EQ(t.Parse(L"?4&4&1&8&1.2.1&0&RGB&0"), 22u);
}

TEST(TokenParts, YqWriterRefusesATransferSyntaxItCannotWrite) {
  SYqLoadToken t;
  ASSERT_GT(t.Parse(L"stor*p?512&512&1&12&1.2.1&0&MONOCHROME2&0"), 0u);
  // Frame writes only what follows 1.2.840.10008., so an identifier needs that start and at least
  // one character after it. The first entry ends at the last dot, the second lacks that dot, and
  // the others do not have the start.
  const wchar_t* unwritable[] = {L"1.2.840.10008.", L"1.2.840.10008", L"1.2",
                                 L"1.2.276.0.723342523.1.2.27"};
  for (const wchar_t* uid : unwritable) {
    t.SetTransferSyntax(uid);
    // A valid part can still refuse to write, so IsValid does not promise text from Frame.
    ASSERT_TRUE(t.IsValid());
    std::wstring out = L"caller's text";
    EXPECT_EQ(t.Frame(out), L"caller's text") << Narrow(uid);
  }
  t.SetTransferSyntax(L"1.2.840.10008.5");
  std::wstring out = L">";
  EXPECT_EQ(t.Frame(out), L">stor*p?512&512&1&12&5&0&MONOCHROME2&0");
}

TEST(TokenParts, SubObjectAndPrefixFields) {
  SSubObject s;
  ASSERT_EQ(s.Parse(L"4"), 1u);
  EXPECT_EQ(s.GetObjectType(), EOT_DICOM_HEADER);
  EXPECT_EQ(s.GetFrame(), -1);
  // -1 is accepted as an object type although ObjectTypeToString calls it invalid, and with frame
  // 0 the part counts as filled.
  ASSERT_EQ(s.Parse(L"-1*0"), 4u);
  EXPECT_EQ(static_cast<int>(s.objectType), -1);
  EXPECT_FALSE(s.IsEmpty());
  s.objectType = EOT_COUNT;
  EXPECT_TRUE(s.IsEmpty());  // not valid
  s.Reset();
  EXPECT_TRUE(s.IsEmpty());
  EXPECT_EQ(s.frame, -1);

  SObjectAddIdent id;
  ASSERT_EQ(id.Parse(L"123:1:2:300:456"), 15u);
  EXPECT_EQ(id.objectId, 123u);
  EXPECT_EQ(id.value1, 1);
  EXPECT_EQ(id.value2, 2);
  EXPECT_EQ(id.value3, 300);
  EXPECT_EQ(id.value4, 456u);
  // The fields narrow without a range check: 257 - 256 = 1 and 70000 - 65536 = 4464. The
  // identifier is the largest 64-bit value.
  ASSERT_EQ(id.Parse(L"18446744073709551615:257:2:70000:1"), 34u);
  EXPECT_EQ(id.value1, 1);     // low 8 bits
  EXPECT_EQ(id.value3, 4464);  // low 16 bits
  EXPECT_FALSE(id.IsValid());  // low 32 bits all ones
  // 2 to the power 32 has only zeros in its low 32 bits. Parse still returns a count, so a caller
  // that needs a usable id has to ask IsValid as well.
  ASSERT_GT(id.Parse(L"4294967296:0:0:0:0"), 0u);
  EXPECT_FALSE(id.IsValid());  // low 32 bits 0

  SPACSServicesObjectType p;
  ASSERT_EQ(p.Parse(L"dcm://"), 6u);
  EXPECT_EQ(p.GetObjectType(), EOT_DICOM_HEADER);
  EXPECT_EQ(p.Parse(L"xyz://"), 0u);
  EXPECT_EQ(p.objectType, EOT_UNDEFINED);
  p.objectType = EOT_META;  // valid, but has no text
  EXPECT_TRUE(p.IsValid());
  std::wstring out;
  EXPECT_TRUE(p.Frame(out).empty());
}

TEST(TokenParts, ObjectTypeNames) {
  const wchar_t* names[] = {L"EOT_UNDEFINED",    L"EOT_IMAGE", L"EOT_LUT",  L"EOT_OVERLAY",
                            L"EOT_DICOM_HEADER", L"EOT_NIO",   L"EOT_META", L"EOT_COUNT"};
  // The position in the list is the numeric value of the enumerator, the same number that
  // SSubObject reads and writes as text; 4 is EOT_DICOM_HEADER.
  for (int i = 0; i < 8; ++i)
    EXPECT_STREQ(ObjectTypeToString(static_cast<EObjectType>(i)), names[i]);
  EXPECT_STREQ(ObjectTypeToString(static_cast<EObjectType>(8)), L"<INVALID>");
  EXPECT_STREQ(ObjectTypeToString(static_cast<EObjectType>(-1)), L"<INVALID>");
}

struct Answers {
  const GUID* iid;
  bool answered;
};

// Asks the part for each listed interface in turn. The pointer starts as a marker that is never
// dereferenced, so a refusal can be seen to leave the caller's pointer alone.
void ExpectAnswers(ISerializableToken& token, std::initializer_list<Answers> answers) {
  for (const Answers& a : answers) {
    void* p = reinterpret_cast<void*>(0x1);
    const HRESULT hr = token.SimpleGetInterface(*a.iid, &p);
    if (a.answered) {
      EXPECT_EQ(hr, S_OK) << Narrow(a.iid->ToString());
      EXPECT_NE(p, nullptr);
    } else {
      EXPECT_EQ(hr, E_NOINTERFACE) << Narrow(a.iid->ToString());
      EXPECT_EQ(p, reinterpret_cast<void*>(0x1));  // untouched
    }
  }
}

TEST(TokenParts, SubInterfaces) {
  SHost host;
  SObjectAddIdent ident;
  SIntegrationType kind;
  SMediaStorageLocation location;
  SRkLoadToken rk;
  SYqLoadToken yq;
  SHxLoadToken hx;
  SSubObject sub;
  SPACSServicesObjectType pacs;
  // Short names keep the lists below readable. A list names just the interfaces it checks, so one
  // that is absent says nothing about the part.
  const GUID* S = &IID_ISerializableToken;
  const GUID* K = &IID_IIntegrationToken;
  const GUID* L = &IID_IMediaStorageLocation;
  const GUID* U = &IID_IObjectUids;
  const GUID* M = &IID_IMediaInfo;
  const GUID* F = &IID_IFrameNumber;
  const GUID* T = &IID_IObjectType;
  ExpectAnswers(host, {{S, true}, {K, false}, {L, false}, {U, false}, {M, false}, {F, false}});
  ExpectAnswers(ident, {{S, true}, {K, false}, {T, false}});
  ExpectAnswers(kind, {{S, true}, {K, true}, {L, false}, {U, false}});
  ExpectAnswers(location, {{S, true}, {L, true}, {K, false}, {M, false}});
  // The three load tokens differ in what they carry: Rk has object identifiers but no storage
  // location, Yq has a location and media information but no identifiers, and Hx has a location
  // and identifiers but no media information.
  ExpectAnswers(rk, {{S, true}, {K, true}, {U, true}, {L, false}, {M, false}});
  ExpectAnswers(yq, {{S, true}, {K, true}, {M, true}, {L, true}, {U, false}, {F, false}});
  ExpectAnswers(hx, {{S, true}, {K, true}, {U, true}, {L, true}, {M, false}, {T, false}});
  ExpectAnswers(sub, {{S, true}, {F, true}, {T, true}, {K, false}, {L, false}});
  ExpectAnswers(pacs, {{S, true}, {T, true}, {F, false}, {K, false}});
  void* p = nullptr;
  // IUnknown is refused: these parts hand out plain pointers into themselves, used here without
  // Release and good only while the part exists.
  EXPECT_EQ(host.SimpleGetInterface(IID_IUnknown, &p), E_NOINTERFACE);
  EXPECT_EQ(host.SimpleGetInterface(IID_ISerializableToken, nullptr), E_POINTER);

  // The interfaces reach the part's fields.
  ASSERT_GT(hx.Parse(L"stor*p*st*sop"), 0u);
  ASSERT_EQ(hx.SimpleGetInterface(IID_IMediaStorageLocation, &p), S_OK);
  // The cast from void* is right only for the interface type that was asked for, because one part
  // has several interfaces and their pointers can differ.
  auto* where = static_cast<IMediaStorageLocation*>(p);
  EXPECT_STREQ(where->GetPath(), L"p");
  where->SetPath(L"q");
  where->SetStorageIP(nullptr);  // refused
  where->SetStorageIP(L"other");
  EXPECT_EQ(hx.path, L"q");
  EXPECT_EQ(hx.storageIP, L"other");
  ASSERT_EQ(hx.SimpleGetInterface(IID_IObjectUids, &p), S_OK);
  EXPECT_STREQ(static_cast<IObjectUids*>(p)->GetSopInstanceUid(), L"sop");
  ASSERT_EQ(hx.SimpleGetInterface(IID_IIntegrationToken, &p), S_OK);
  EXPECT_EQ(static_cast<IIntegrationToken*>(p)->GetIntegrationType(), EIT_HX);
  ASSERT_EQ(yq.SimpleGetInterface(IID_IMediaInfo, &p), S_OK);
  static_cast<IMediaInfo*>(p)->SetTransferSyntax(L"1.2.840.10008.1.2");
  EXPECT_EQ(yq.transferSyntax, L"1.2.840.10008.1.2");
  ASSERT_EQ(sub.SimpleGetInterface(IID_IFrameNumber, &p), S_OK);
  static_cast<IFrameNumber*>(p)->SetFrame(9);
  EXPECT_EQ(sub.frame, 9);
}

}  // namespace
