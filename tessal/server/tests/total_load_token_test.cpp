/*
 * Checks that complete load tokens survive the trip from text to object and back, and that the two
 * factories refuse texts they cannot read. In a typical case a text goes into the client or server
 * factory, the token that comes out is asked for its validity and its interfaces, and Frame must
 * then give the expected text. Client texts start with the host and server texts start at the kind
 * marker, so the shared constants are joined differently for the two sides. The last test compares
 * the media type record that Save fills from a Yq token, byte for byte.
 */
#include "tessal/server/total_load_token.h"

#include <gtest/gtest.h>

#include <array>
#include <typeinfo>

#include "tessal/codecs/transfer_syntax.h"
#include "tessal/engine/media_type.h"
#include "tessal/server/tests/token_test_util.h"

namespace {

using namespace tsl;
using token_test::ExactText;
using token_test::Narrow;

// With the separator it is 12 characters long, so in a client text built on it the kind marker
// starts at offset 12. The empty fields between the stars belong to the host text.
const std::wstring H = L"srv*80***0**";  // host text and its separator
// Storage, path and, after the question mark, eight media fields joined by ampersands. The two
// zeros near the end are accepted, whereas a zero among the leading numbers is refused in a later
// test.
const std::wstring YQ_MEDIA = L"stor*p?512&512&1&12&1.2.1&0&MONOCHROME2&0";

// One value per Ex class, so that a table row can name both the factory to call and the dynamic
// type to expect.
enum class Kind { RkClient, YqClient, HxClient, RkServer, YqServer, HxServer };

// Maps a row's kind to the class the factory must have created. The return after the switch is
// reached just for a value outside the enum, and typeid(void) equals none of the token classes, so
// the comparison would fail.
const std::type_info& ClassOf(Kind k) {
  switch (k) {
    case Kind::RkClient:
      return typeid(STotalRkClientLoadTokenEx);
    case Kind::YqClient:
      return typeid(STotalYqClientLoadTokenEx);
    case Kind::HxClient:
      return typeid(STotalHxClientLoadTokenEx);
    case Kind::RkServer:
      return typeid(STotalRkServerLoadTokenEx);
    case Kind::YqServer:
      return typeid(STotalYqServerLoadTokenEx);
    case Kind::HxServer:
      return typeid(STotalHxServerLoadTokenEx);
  }
  return typeid(void);
}

// Decides which factory reads the text. The two formats are not interchangeable: a server text has
// no host in front, and each factory refuses the other's form.
bool IsServer(Kind k) {
  return k == Kind::RkServer || k == Kind::YqServer || k == Kind::HxServer;
}

// One round trip. The written text can differ from the input, because a sub-object left out on
// reading may be written with its defaults, and trailing text that was not read does not come
// back.
struct TokenCase {
  Kind kind;
  std::wstring text;
  std::size_t count;     // characters the token consumes
  std::wstring written;  // its text
  int objectType;
  // -1 is what a token reports when its text gives no frame.
  int frame;
};

// Ownership of the token passes to the caller; the pointer is null when the text was refused.
std::unique_ptr<ISerializableToken> Create(Kind k, const wchar_t* text) {
  return IsServer(k) ? ITOK::ServerCreateFromParseEx(text) : ITOK::ClientCreateFromParseEx(text);
}

// Each row goes through parse, interface access, writing, and a second trip with the written text.
// The counts are built from the lengths of the pieces: the marker ?Yq: adds 4 and *1*3 adds 4
// more, which gives the 8 in the Yq rows.
TEST(CompleteTokens, FactoryCreatesAndTokensRoundTrip) {
  const std::wstring RK = L"?Rk:node*arch*st*sop";
  const std::wstring HX = L"?Hx:stor*p*st*sop";
  const TokenCase cases[] = {
      // A client Rk Ex text that ends after the SOP UID: no sub-object, written "*0*-1".
      {Kind::RkClient, H + RK, (H + RK).size(), H + RK + L"*0*-1", 0, -1},
      {Kind::RkClient, H + RK + L"*", (H + RK).size() + 1, H + RK + L"*0*-1", 0, -1},
      {Kind::RkClient, H + RK + L"*1*3", (H + RK).size() + 4, H + RK + L"*1*3", 1, 3},
      {Kind::RkClient, H + RK + L"*4", (H + RK).size() + 2, H + RK + L"*4*-1", 4, -1},
      // Yq Ex with media information and no object type writes no sub-object.
      {Kind::YqClient, H + L"?Yq:" + YQ_MEDIA, (H + YQ_MEDIA).size() + 4, H + L"?Yq:" + YQ_MEDIA, 0,
       -1},
      {Kind::YqClient, H + L"?Yq:" + YQ_MEDIA + L"*0*5", (H + YQ_MEDIA).size() + 8,
       H + L"?Yq:" + YQ_MEDIA, 0, 5},
      {Kind::YqClient, H + L"?Yq:" + YQ_MEDIA + L"*1*3", (H + YQ_MEDIA).size() + 8,
       H + L"?Yq:" + YQ_MEDIA + L"*1*3", 1, 3},
      // Trailing text is not read.
      {Kind::YqClient, H + L"?Yq:" + YQ_MEDIA + L"*1*3*junk", (H + YQ_MEDIA).size() + 8,
       H + L"?Yq:" + YQ_MEDIA + L"*1*3", 1, 3},
      // Without media information: a non-image object.
      {Kind::YqClient, H + L"?Yq:stor*p*5*-1", H.size() + 15, H + L"?Yq:stor*p*5*-1", 5, -1},
      {Kind::YqClient, H + L"?Yq:stor*p", H.size() + 10, H + L"?Yq:stor*p", 0, -1},
      {Kind::HxClient, L"srv*443*S*b2*81**" + HX + L"*4*-1", 17 + HX.size() + 5,
       L"srv*443*S*b2*81**" + HX + L"*4*-1", 4, -1},
      {Kind::HxClient, H + HX, (H + HX).size(), H + HX + L"*0*-1", 0, -1},
      {Kind::RkServer, RK + L"*0*-1", RK.size() + 5, RK + L"*0*-1", 0, -1},
      {Kind::RkServer, RK, RK.size(), RK + L"*0*-1", 0, -1},
      {Kind::HxServer, HX + L"*1*2", HX.size() + 4, HX + L"*1*2", 1, 2},
      // A server Yq Ex token always writes its sub-object.
      {Kind::YqServer, L"?Yq:" + YQ_MEDIA + L"*1*0", YQ_MEDIA.size() + 8,
       L"?Yq:" + YQ_MEDIA + L"*1*0", 1, 0},
      {Kind::YqServer, L"?Yq:" + YQ_MEDIA, YQ_MEDIA.size() + 4, L"?Yq:" + YQ_MEDIA + L"*0*-1", 0,
       -1},
  };
  for (const TokenCase& c : cases) {
    SCOPED_TRACE(Narrow(c.text));
    // The token must be read from this exact-length block, not from c.text, or a read beyond the
    // terminator could go unnoticed.
    const ExactText text(c.text.c_str());
    std::unique_ptr<ISerializableToken> token = Create(c.kind, text.get());
    ASSERT_TRUE(token);
    // typeid applied to a reference to a polymorphic class gives the dynamic type, so this shows
    // which class the factory chose and not just the interface it returned.
    ISerializableToken& t = *token;
    EXPECT_EQ(typeid(t), ClassOf(c.kind));
    EXPECT_TRUE(token->IsValid());
    // The factory's token parsed the whole text; a second parse gives the count.
    EXPECT_EQ(token->Parse(text.get()), c.count);
    // SimpleGetInterface hands back an untyped pointer. It must be cast to exactly the interface
    // that was asked for, since the bases of a token lie at different addresses.
    void* p = nullptr;
    ASSERT_EQ(token->SimpleGetInterface(IID_IObjectType, &p), S_OK);
    EXPECT_EQ(static_cast<int>(static_cast<IObjectType*>(p)->GetObjectType()), c.objectType);
    ASSERT_EQ(token->SimpleGetInterface(IID_IFrameNumber, &p), S_OK);
    EXPECT_EQ(static_cast<IFrameNumber*>(p)->GetFrame(), c.frame);
    // The text already in the string must stay in front: Frame appends and does not replace.
    std::wstring out = L"<";
    EXPECT_EQ(token->Frame(out), L"<" + c.written);
    // The written form must be stable. An Rk text without a sub-object gains *0*-1 on the first
    // trip; read again, it is consumed to its end and written unchanged.
    std::unique_ptr<ISerializableToken> again = Create(c.kind, c.written.c_str());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->Parse(c.written.c_str()), c.written.size());
    std::wstring twice;
    EXPECT_EQ(again->Frame(twice), c.written);
  }
}

// A refusal is a null pointer, with no token handed out. Each text breaks one rule, and several
// are complete and correct for the other factory.
TEST(CompleteTokens, FactoriesRefuseMalformedTexts) {
  const std::wstring client[] = {
      L"srv*0***0**?Rk:node*arch*st*sop",                  // port 0
      H + L"?Rk:node*arch*st",                             // three Rk fields
      L"?Rk:node*arch*st*sop*0*-1",                        // a server text
      H + L"?Qq:node*arch*st*sop",                         // unknown kind
      H + L"?rk:node*arch*st*sop",                         // marker compared exactly
      H + L"?Hx:stor*p",                                   // Hx path without a separator
      H + L"?Hx:stor*p*st",                                // one UID
      H + L"?Rk:node*arch*st*sop*7*0",                     // object type out of range
      H + L"?Yq:stor",                                     // no storage location
      H + L"?Yq:stor*p?512&0&1&12&1.2.1&0&MONOCHROME2&0",  // a zero in the numbers
      H + L"?Yq:stor*p?512&512&1&12",                      // too few media fields
      H,                                                   // no kind
      L"srv*80***0*",
      L"srv*80*S*b*81",
      L"",
  };
  // The short texts matter most here, as a reader that expects further fields would run into the
  // end of the exact-length block.
  for (const std::wstring& s : client) {
    const ExactText text(s.c_str());
    EXPECT_FALSE(ITOK::ClientCreateFromParseEx(text.get())) << Narrow(s);
  }
  // The same rules without the host. A client text fails at its first character, because the
  // server factory expects the kind marker there.
  const std::wstring server[] = {
      H + L"?Rk:node*arch*st*sop*0*-1",  // a client text
      L"?Rk:node*arch*st",
      L"?Hx:stor*p",
      L"?Yq:stor",
      L"?yq:stor*p*5*-1",
      L"?Rk:node*arch*st*sop*8",
      L"",
  };
  for (const std::wstring& s : server) {
    const ExactText text(s.c_str());
    EXPECT_FALSE(ITOK::ServerCreateFromParseEx(text.get())) << Narrow(s);
  }
  // Null is an accepted argument and is answered like a malformed text.
  EXPECT_FALSE(ITOK::ClientCreateFromParseEx(nullptr));
  EXPECT_FALSE(ITOK::ServerCreateFromParseEx(nullptr));
}

// Calls Parse on the classes directly, without the factory that normally picks the class to fit
// the kind. A wrong kind must give 0 even if the host and the marker are well formed.
TEST(CompleteTokens, ParseTiesTheKindToTheClass) {
  STotalRkClientLoadTokenEx rk;
  EXPECT_EQ(rk.Parse((H + L"?Yq:stor*p").c_str()), 0u);
  EXPECT_EQ(rk.Parse(nullptr), 0u);
  STotalYqServerLoadTokenEx yq;
  EXPECT_EQ(yq.Parse(L"?Rk:node*arch*st*sop*0*-1"), 0u);
  STotalHxClientLoadToken hx;
  const std::wstring text = H + L"?Hx:stor*p*st*sop*1*2";
  // The sub-object here is *1*2, four characters. The plain token consumes the star after the last
  // UID and stops, so the three characters 1*2 are left for an Ex token to read.
  EXPECT_EQ(hx.Parse(text.c_str()), text.size() - 3);  // the plain form stops after the part
  // The validity check accepts any of the three kinds.
  rk.SIntegrationType::type = EIT_HX;
  // The parts are filled through qualified calls because the token's own Parse would read a whole
  // text and compare the kind, which is set to a foreign one here.
  ASSERT_GT(rk.SHost::Parse(L"srv*80***0*"), 0u);
  ASSERT_GT(rk.SRkLoadToken::Parse(L"node*arch*st*sop"), 0u);
  EXPECT_TRUE(rk.IsValid());
}

// Covers the object types 0 to 6 on a text without media fields. Parsing succeeds for all of them,
// so validity and the written text are what tell them apart.
TEST(CompleteTokens, YqValidityDependsOnTheObjectType) {
  // Without media information only EOT_UNDEFINED and EOT_NIO are valid; the factory still
  // hands out what parsed.
  for (int type = 0; type < 7; ++type) {
    // The type is put in as a number: with 5 the text ends in ?Yq:stor*p*5*-1.
    const std::wstring text = H + L"?Yq:stor*p*" + std::to_wstring(type) + L"*-1";
    auto token = ITOK::ClientCreateFromParseEx(text.c_str());
    ASSERT_TRUE(token) << type;
    const bool valid = type == EOT_UNDEFINED || type == EOT_NIO;
    EXPECT_EQ(token->IsValid(), valid) << type;
    std::wstring out;
    token->Frame(out);
    // Three outcomes: type 0 is written without its sub-object, type 5 comes back as it was read,
    // and the others write nothing because Frame stops at an invalid token.
    EXPECT_EQ(out, valid ? (type == 0 ? H + L"?Yq:stor*p" : text) : std::wstring()) << type;
  }
  // The server form needs its media information whatever the object type.
  auto server = ITOK::ServerCreateFromParseEx(L"?Yq:stor*p*5*-1");
  ASSERT_TRUE(server);
  EXPECT_FALSE(server->IsValid());
  // The string is not empty beforehand, so the check shows that Frame neither adds to it nor
  // clears it.
  std::wstring out = L"x";
  EXPECT_EQ(server->Frame(out), L"x");
}

// A token has several bases that are each an ISerializableToken. A call through one of them must
// act on the whole token, not on that part alone.
TEST(CompleteTokens, EveryBaseReachesTheWholeToken) {
  const std::wstring text = H + L"?Rk:node*arch*st*sop*1*3";
  STotalRkClientLoadTokenEx token;
  ASSERT_EQ(token.Parse(text.c_str()), text.size());
  // The base has to be named in each cast, as the token can be seen as an ISerializableToken in
  // more than one way.
  ISerializableToken* bases[] = {
      static_cast<SHost*>(&token), static_cast<SIntegrationType*>(&token),
      static_cast<SRkLoadToken*>(&token), static_cast<SSubObject*>(&token)};
  for (ISerializableToken* base : bases) {
    std::wstring out;
    EXPECT_EQ(base->Frame(out), text);
    EXPECT_TRUE(base->IsValid());
    void* whole = nullptr;
    ASSERT_EQ(base->SimpleGetInterface(IID_ISerializableToken, &whole), S_OK);
    // The answer must be the same address whichever base was asked, namely the one reached through
    // SHost. Callers can then compare pointers to learn whether they hold the same token.
    EXPECT_EQ(whole, static_cast<ISerializableToken*>(static_cast<SHost*>(&token)));
  }
  // Parsing through a part's base parses the whole token.
  STotalRkClientLoadTokenEx other;
  // The sub-object's own text would be just 1*3; the full length shows that the override of the
  // complete token ran.
  EXPECT_EQ(static_cast<SSubObject&>(other).Parse(text.c_str()), text.size());
  EXPECT_EQ(other.frame, 3);
  EXPECT_EQ(other.node, L"node");

  // The kind reached through either kind interface is the parsed field.
  token.SIntegrationType::type = EIT_YQ;
  // The token was parsed as Rk and its field was then changed to EIT_YQ, so an answer fixed by the
  // class would be noticed here.
  void* p = nullptr;
  ASSERT_EQ(token.SimpleGetInterface(IID_IIntegrationToken, &p), S_OK);
  EXPECT_EQ(static_cast<IIntegrationToken*>(p)->GetIntegrationType(), EIT_YQ);
  EXPECT_EQ(static_cast<SRkLoadToken&>(token).GetIntegrationType(), EIT_YQ);

  // Copies carry every field.
  STotalRkClientLoadTokenEx copy = other;
  // The copy is written after it was made from the parsed token, and must give the text that one
  // was parsed from.
  std::wstring out;
  EXPECT_EQ(copy.Frame(out), text);
}

// Checks which interfaces the Ex tokens offer, what happens to the out pointer, and that changes
// made through an interface show up in the written text.
TEST(CompleteTokens, SubInterfacesOfCompleteTokens) {
  // The three flags say which of the optional interfaces the token has to answer; the others in
  // the loop are common to all rows.
  struct Row {
    const char* name;
    std::unique_ptr<ISerializableToken> token;
    bool storage, uids, media;
  };
  Row rows[] = {
      {"client Rk", ITOK::ClientCreateFromParseEx((H + L"?Rk:n*a*s*o").c_str()), false, true,
       false},
      {"client Yq", ITOK::ClientCreateFromParseEx((H + L"?Yq:" + YQ_MEDIA).c_str()), true, false,
       true},
      {"client Hx", ITOK::ClientCreateFromParseEx((H + L"?Hx:s*p*a*b").c_str()), true, true, false},
      {"server Rk", ITOK::ServerCreateFromParseEx(L"?Rk:n*a*s*o"), false, true, false},
      {"server Yq", ITOK::ServerCreateFromParseEx((L"?Yq:" + YQ_MEDIA).c_str()), true, false, true},
      {"server Hx", ITOK::ServerCreateFromParseEx(L"?Hx:s*p*a*b"), true, true, false},
  };
  for (Row& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_TRUE(r.token);
    // A value that is neither null nor a real object, so that a success which did not store a
    // pointer would be seen.
    void* p = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(r.token->SimpleGetInterface(IID_ISerializableToken, &p), S_OK);
    // The factory's pointer and the interface's answer must agree, which holds as both go through
    // the same first base.
    EXPECT_EQ(p, r.token.get());
    EXPECT_EQ(r.token->SimpleGetInterface(IID_IIntegrationToken, &p), S_OK);
    EXPECT_EQ(r.token->SimpleGetInterface(IID_IFrameNumber, &p), S_OK);
    EXPECT_EQ(r.token->SimpleGetInterface(IID_IObjectType, &p), S_OK);
    EXPECT_EQ(r.token->SimpleGetInterface(IID_IMediaStorageLocation, &p) == S_OK, r.storage);
    EXPECT_EQ(r.token->SimpleGetInterface(IID_IObjectUids, &p) == S_OK, r.uids);
    EXPECT_EQ(r.token->SimpleGetInterface(IID_IMediaInfo, &p) == S_OK, r.media);
    // Set again because the successful calls above overwrote it. A refused interface must leave
    // the caller's pointer alone.
    p = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(r.token->SimpleGetInterface(IID_IUnknown, &p), E_NOINTERFACE);
    EXPECT_EQ(p, reinterpret_cast<void*>(0x1));
    EXPECT_EQ(r.token->SimpleGetInterface(IID_IObjectType, nullptr), E_POINTER);
  }

  // A viewer-side edit: object type, frame and path through the interfaces, then the text.
  auto token = ITOK::ClientCreateFromParseEx((H + L"?Yq:stor*p*5*-1").c_str());
  ASSERT_TRUE(token);
  void* p = nullptr;
  ASSERT_EQ(token->SimpleGetInterface(IID_IObjectType, &p), S_OK);
  // With the type undefined the client Yq token stays valid without media fields and leaves out
  // its sub-object, so *5*-1 disappears from the text.
  static_cast<IObjectType*>(p)->SetObjectType(EOT_UNDEFINED);
  ASSERT_EQ(token->SimpleGetInterface(IID_IMediaStorageLocation, &p), S_OK);
  static_cast<IMediaStorageLocation*>(p)->SetPath(L"other.dcm");
  std::wstring out;
  EXPECT_EQ(token->Frame(out), H + L"?Yq:stor*other.dcm");
}

// Validity does not guarantee that a Yq token can be written. In both forms the failure must take
// back the parts already appended, and the sub-object *1*0 must not follow on its own.
TEST(CompleteTokens, YqTokenThatCannotBeWrittenLeavesTheCallersText) {
  for (bool server : {false, true}) {
    std::unique_ptr<ISerializableToken> token =
        server ? ITOK::ServerCreateFromParseEx((L"?Yq:" + YQ_MEDIA + L"*1*0").c_str())
               : ITOK::ClientCreateFromParseEx((H + L"?Yq:" + YQ_MEDIA + L"*1*0").c_str());
    ASSERT_TRUE(token);
    void* p = nullptr;
    ASSERT_EQ(token->SimpleGetInterface(IID_IMediaInfo, &p), S_OK);
    // This transfer syntax is accepted by the setter and by IsValid, but the Yq part cannot be
    // written with it.
    static_cast<IMediaInfo*>(p)->SetTransferSyntax(L"1.2.840");
    ASSERT_TRUE(token->IsValid());
    std::wstring out = L"earlier tokens;";
    EXPECT_EQ(token->Frame(out), L"earlier tokens;") << server;
  }
}

using Bytes = std::array<std::uint8_t, SMediaType::kSize>;

// Comparing the written bytes checks the whole record at once, including fields a test did not
// think of setting.
Bytes Image(const SMediaType& t) {
  Bytes b;
  t.Write(b.data());
  return b;
}

// Follows a token into the record through its three outcomes: media fields present, a non-image
// object, and neither. Save is called on the Yq part, not on the complete token's interfaces.
TEST(CompleteTokens, YqTokenFillsTheMediaType) {
  // Decimal reading stops at the x, and the resulting zero among the image numbers makes the whole
  // parse fail.
  auto token = ITOK::ClientCreateFromParseEx(
      (H + L"?Yq:stor*p?0x200&640&1&12&1.2.1&1&MONOCHROME2&300*1*0").c_str());
  ASSERT_FALSE(token);  // "0x200" reads as 0
  token = ITOK::ClientCreateFromParseEx(
      (H + L"?Yq:stor*p?512&640&1&12&1.2.1&1&MONOCHROME2&300*1*0").c_str());
  ASSERT_TRUE(token);
  // The factory's pointer refers to the host base. The Yq part is another base of the same object,
  // so a run-time cast is needed to cross over.
  auto* yq = dynamic_cast<SYqLoadToken*>(token.get());
  ASSERT_NE(yq, nullptr);
  SMediaType mt;
  // A leftover in the caller's record. Save starts from a fresh record, so this must not survive.
  mt.resume = 99;
  ASSERT_TRUE(yq->Save(mt));
  // Bytes not set below are expected to be zero. Numbers of more than one byte are stored low byte
  // first: 640 is 0x280 and gives 0x80, then 2.
  Bytes expected{};
  expected[0] = 6;
  expected[5] = 640 & 0xFF;
  expected[6] = 640 >> 8;
  expected[9] = 512 & 0xFF;
  expected[10] = 512 >> 8;
  expected[13] = 17;
  expected[17] = 12;
  expected[18] = 1;
  expected[19] = 1;
  // The text says 300, which is 0x12C, but the field holds one byte, so 0x2C is left.
  expected[20] = 300 & 0xFF;
  EXPECT_EQ(Image(mt), expected);

  // Codes with their pixel formats, and an unknown photometric interpretation.
  SYqLoadToken t;
  ASSERT_GT(t.Parse(L"s*p?4&4&3&8&1.2.5&0&RGB&0"), 0u);
  ASSERT_TRUE(t.Save(mt));
  EXPECT_EQ(mt.kind, 1u);
  EXPECT_EQ(mt.colorSpace, 16u);
  // The setters change two fields and the rest stays as parsed; the next Save must derive both
  // codes anew.
  t.SetTransferSyntax(kClarvexTransferSyntaxW);
  t.photometricInterpretation = L"YBR_FULL_422";
  ASSERT_TRUE(t.Save(mt));
  EXPECT_EQ(mt.kind, 12u);
  EXPECT_EQ(mt.colorSpace, 3u);
  t.photometricInterpretation = L"CMYK";
  EXPECT_FALSE(t.Save(mt));
  EXPECT_EQ(mt.kind, 12u);  // filled all the same
  EXPECT_EQ(mt.width, 4);
  EXPECT_EQ(mt.samples, 3);
  EXPECT_EQ(mt.colorSpace, 0u);

  // A non-image object without media information: the DICOM header delivery.
  ASSERT_GT(t.Parse(L"s*p"), 0u);
  // The token was parsed again from a text without media fields, so the image values of the
  // earlier parse must no longer count.
  mt = SMediaType();
  // A mark that the header record has to replace.
  mt.bits = 7;
  ASSERT_TRUE(t.Save(mt));
  Bytes header{};
  header[0] = 5;
  header[13] = 200;
  EXPECT_EQ(Image(mt), header);

  // Neither: nothing changes.
  SYqLoadToken empty;
  // Here the mark must stay: a default token has nothing to deliver, and Save returns false
  // without touching the record.
  mt.bits = 7;
  const Bytes before = Image(mt);
  EXPECT_FALSE(empty.Save(mt));
  EXPECT_EQ(Image(mt), before);
}

}  // namespace
