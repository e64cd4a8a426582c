/*
 * Reads and writes the complete load tokens, which join a host (client side), a kind marker, an
 * archive part and, in the Ex classes, a sub-object. Parse passes a character offset from part to
 * part; 0 means refused and runs through the remaining steps unchanged. Frame appends the parts in
 * the same order and leaves the caller's string as it was if the token is invalid or its Yq part
 * cannot be written. The factories read the front of a text to choose the class, then let a new
 * token of that class parse the text from its start.
 */
#include "tessal/server/total_load_token.h"

#include <new>

#include "tessal/engine/media_type.h"
#include "tessal/server/pipeline_codes.h"

namespace tsl {

namespace {

// The parts are reached with qualified calls: their own Parse and Frame, not the complete
// token's overrides. Every step starts at a count the previous one returned, which never
// goes past the end of the text.

std::size_t ParseKind(SIntegrationType& kind, EIntegrationType expected, const wchar_t* text,
                      std::size_t at) {
  // The kind is stored before it is compared, so a refused text can still change the token: after
  // ?Yq: an Rk token holds EIT_YQ although the result is 0.
  const std::size_t b = kind.SIntegrationType::Parse(text + at);
  if (b == 0 || kind.type != expected) return 0;
  return at + b;
}

// Gives the offset at which the archive part starts. For srv*80***0**?Rk:node the host with its
// separator and the marker take 12 and 4 characters, so the result is 16. The null check must come
// first, as the host reads the text at once.
std::size_t ParseHostAndKind(SHost& host, SIntegrationType& kind, EIntegrationType expected,
                             const wchar_t* text) {
  if (!text) return 0;
  const std::size_t a = host.SHost::Parse(text);
  if (a == 0) return 0;
  return ParseKind(kind, expected, text, a);
}

// The server form starts at the marker, hence the offset 0. Null is refused here because ParseKind
// goes straight to the text.
std::size_t ParseServerKind(SIntegrationType& kind, EIntegrationType expected,
                            const wchar_t* text) {
  if (!text) return 0;
  return ParseKind(kind, expected, text, 0);
}

// The caller must name the part as the template argument. Deduced from *this, Archive would be the
// complete class, and the qualified call would run that class's Parse again without end.
template <class Archive>
std::size_t ParseArchive(Archive& archive, const wchar_t* text, std::size_t r) {
  // This test also covers a null text, for which the earlier step returned 0, so text + r is not
  // formed from null.
  if (r == 0) return 0;
  const std::size_t c = archive.Archive::Parse(text + r);
  return c == 0 ? 0 : r + c;
}

// Reads the optional end of an Ex text. In ?Hx:stor*p*st*sop*1*2 the archive part stops after the
// star at offset 18, and the sub-object adds 3 for a count of 21.
std::size_t ParseSubObject(SSubObject& sub, const wchar_t* text, std::size_t r) {
  if (r == 0) return 0;
  if (text[r] == 0) {
    // The text may end after the archive part. Without the reset, a token that is parsed a second
    // time would keep the object type and frame of the first text.
    sub.SSubObject::Reset();
    return r;
  }
  const std::size_t d = sub.SSubObject::Parse(text + r);
  return d == 0 ? 0 : r + d;
}

// The host text does not include its separator, so the star is added here: srv*80***0* becomes
// srv*80***0**?Rk: once the marker follows.
void FrameHostAndKind(const SHost& host, const SIntegrationType& kind, std::wstring& out) {
  host.SHost::Frame(out);
  out += L'*';
  kind.SIntegrationType::Frame(out);
}

// Adds the separator as well, because the archive parts end without one. A default sub-object
// gives *0*-1.
void FrameSubObject(const SSubObject& sub, std::wstring& out) {
  out += L'*';
  sub.SSubObject::Frame(out);
}

// The conversion to ISerializableToken* happens at the call, before the address becomes a void*.
// The caller names the base to go through, and it must be the one the factory uses, or the two
// pointers to one token would differ.
HRESULT AnswerWhole(ISerializableToken* whole, void** out) {
  *out = whole;
  return S_OK;
}

}  // namespace

// ---- client tokens

std::size_t STotalRkClientLoadToken::Parse(const wchar_t* text) {
  // The inner call runs first and its offset feeds the outer one. *this is passed once as the host
  // and once as the kind; the parameter types pick the base.
  return ParseArchive<SRkLoadToken>(*this, text, ParseHostAndKind(*this, *this, EIT_RK, text));
}

std::wstring& STotalRkClientLoadToken::Frame(std::wstring& out) const {
  // IsValid is called unqualified on purpose of the override: in an Ex object the Ex rule is
  // applied here, not the one of this class.
  if (!IsValid()) return out;
  FrameHostAndKind(*this, *this, out);
  SRkLoadToken::Frame(out);
  return out;
}

// The kind is not compared with the class here. Parse does that, so a type set later to another of
// the three kinds still counts as valid.
bool STotalRkClientLoadToken::IsValid() const {
  return SHost::IsValid() && SIntegrationType::IsValid() && SRkLoadToken::IsValid();
}

HRESULT STotalRkClientLoadToken::SimpleGetInterface(const GUID& iid, void** out) {
  if (!out) return E_POINTER;
  // Answered before the parts are asked, so that the whole token has one address whichever base
  // the call came through.
  if (iid == IID_ISerializableToken) return AnswerWhole(static_cast<SHost*>(this), out);
  // A part that does not know the interface leaves the question to the next one; the archive
  // part's answer is final for the plain token.
  if (SIntegrationType::SimpleGetInterface(iid, out) == S_OK) return S_OK;
  return SRkLoadToken::SimpleGetInterface(iid, out);
}

std::size_t STotalYqClientLoadToken::Parse(const wchar_t* text) {
  return ParseArchive<SYqLoadToken>(*this, text, ParseHostAndKind(*this, *this, EIT_YQ, text));
}

// The host and marker are already in the string when the Yq part turns out to be unwritable, so
// the old length is kept to go back to.
std::wstring& STotalYqClientLoadToken::Frame(std::wstring& out) const {
  if (!IsValid()) return out;
  const std::size_t start = out.size();
  FrameHostAndKind(*this, *this, out);
  // With earlier tokens; in the string, start is 15 and the cut leaves exactly those 15
  // characters.
  if (!AppendText(out)) out.resize(start);
  return out;
}

// The plain form needs a valid Yq part, media fields included. The Ex class below replaces this
// with a looser rule.
bool STotalYqClientLoadToken::IsValid() const {
  return SHost::IsValid() && SIntegrationType::IsValid() && SYqLoadToken::IsValid();
}

HRESULT STotalYqClientLoadToken::SimpleGetInterface(const GUID& iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_ISerializableToken) return AnswerWhole(static_cast<SHost*>(this), out);
  if (SIntegrationType::SimpleGetInterface(iid, out) == S_OK) return S_OK;
  return SYqLoadToken::SimpleGetInterface(iid, out);
}

// Stops after the star that follows the last UID, if there is one; the Ex form goes on from that
// offset.
std::size_t STotalHxClientLoadToken::Parse(const wchar_t* text) {
  return ParseArchive<SHxLoadToken>(*this, text, ParseHostAndKind(*this, *this, EIT_HX, text));
}

std::wstring& STotalHxClientLoadToken::Frame(std::wstring& out) const {
  if (!IsValid()) return out;
  FrameHostAndKind(*this, *this, out);
  SHxLoadToken::Frame(out);
  return out;
}

bool STotalHxClientLoadToken::IsValid() const {
  return SHost::IsValid() && SIntegrationType::IsValid() && SHxLoadToken::IsValid();
}

HRESULT STotalHxClientLoadToken::SimpleGetInterface(const GUID& iid, void** out) {
  if (!out) return E_POINTER;
  // The host is the first base of the client tokens, as in the factory's NewToken calls.
  if (iid == IID_ISerializableToken) return AnswerWhole(static_cast<SHost*>(this), out);
  if (SIntegrationType::SimpleGetInterface(iid, out) == S_OK) return S_OK;
  return SHxLoadToken::SimpleGetInterface(iid, out);
}

// ---- client Ex tokens

std::size_t STotalRkClientLoadTokenEx::Parse(const wchar_t* text) {
  // The qualified call runs the plain parse on this same object and returns where it stopped.
  // Unqualified, it would call this override again.
  return ParseSubObject(*this, text, STotalRkClientLoadToken::Parse(text));
}

std::wstring& STotalRkClientLoadTokenEx::Frame(std::wstring& out) const {
  if (!IsValid()) return out;
  // The plain Frame repeats the validity check with this class's rule, which has just passed, so
  // the sub-object is not appended to an empty result.
  STotalRkClientLoadToken::Frame(out);
  FrameSubObject(*this, out);
  return out;
}

bool STotalRkClientLoadTokenEx::IsValid() const {
  return STotalRkClientLoadToken::IsValid() && SSubObject::IsValid();
}

HRESULT STotalRkClientLoadTokenEx::SimpleGetInterface(const GUID& iid, void** out) {
  // A null out is refused by the plain token but not returned from here: the call goes on to the
  // sub-object, whose answer is the result. The same holds for the other Ex classes.
  if (STotalRkClientLoadToken::SimpleGetInterface(iid, out) == S_OK) return S_OK;
  return SSubObject::SimpleGetInterface(iid, out);
}

std::size_t STotalYqClientLoadTokenEx::Parse(const wchar_t* text) {
  return ParseSubObject(*this, text, STotalYqClientLoadToken::Parse(text));
}

// Two cases leave the text without a sub-object: an undefined object type, and a sub-object that
// is not valid.
std::wstring& STotalYqClientLoadTokenEx::Frame(std::wstring& out) const {
  if (!IsValid()) return out;
  const std::size_t start = out.size();
  // A non-image object without media fields gets through the plain Frame because the check there
  // uses the Ex rule; the plain rule would write nothing.
  STotalYqClientLoadToken::Frame(out);
  if (out.size() == start) return out;  // the Yq part could not be written
  // An undefined type drops the frame too: a text ending in *0*5 is read with frame 5 but written
  // without it. The sub-object is checked here because this class's IsValid does not do so.
  if (objectType != EOT_UNDEFINED && SSubObject::IsValid()) FrameSubObject(*this, out);
  return out;
}

// An undefined or non-image object passes without a valid Yq part; the other object types need
// one. So ?Yq:stor*p*5*-1 is valid and ?Yq:stor*p*1*-1 is not.
bool STotalYqClientLoadTokenEx::IsValid() const {
  return SHost::IsValid() && SIntegrationType::IsValid() &&
         (objectType == EOT_UNDEFINED || objectType == EOT_NIO || SYqLoadToken::IsValid());
}

HRESULT STotalYqClientLoadTokenEx::SimpleGetInterface(const GUID& iid, void** out) {
  if (STotalYqClientLoadToken::SimpleGetInterface(iid, out) == S_OK) return S_OK;
  return SSubObject::SimpleGetInterface(iid, out);
}

std::size_t STotalHxClientLoadTokenEx::Parse(const wchar_t* text) {
  return ParseSubObject(*this, text, STotalHxClientLoadToken::Parse(text));
}

std::wstring& STotalHxClientLoadTokenEx::Frame(std::wstring& out) const {
  if (!IsValid()) return out;
  STotalHxClientLoadToken::Frame(out);
  FrameSubObject(*this, out);
  return out;
}

// Unlike the client Yq form, this one has no exceptions by object type: both the plain token and
// the sub-object must be valid.
bool STotalHxClientLoadTokenEx::IsValid() const {
  return STotalHxClientLoadToken::IsValid() && SSubObject::IsValid();
}

HRESULT STotalHxClientLoadTokenEx::SimpleGetInterface(const GUID& iid, void** out) {
  if (STotalHxClientLoadToken::SimpleGetInterface(iid, out) == S_OK) return S_OK;
  return SSubObject::SimpleGetInterface(iid, out);
}

// ---- server tokens

std::size_t STotalRkServerLoadToken::Parse(const wchar_t* text) {
  // Same chain as on the client side, with the offset starting at the marker, so the counts do not
  // contain a host.
  return ParseArchive<SRkLoadToken>(*this, text, ParseServerKind(*this, EIT_RK, text));
}

std::wstring& STotalRkServerLoadToken::Frame(std::wstring& out) const {
  if (!IsValid()) return out;
  // No star goes in front of the marker, since there is no host to separate it from.
  SIntegrationType::Frame(out);
  SRkLoadToken::Frame(out);
  return out;
}

bool STotalRkServerLoadToken::IsValid() const {
  return SIntegrationType::IsValid() && SRkLoadToken::IsValid();
}

HRESULT STotalRkServerLoadToken::SimpleGetInterface(const GUID& iid, void** out) {
  if (!out) return E_POINTER;
  // Server tokens have no host, so the kind is the base that stands for the whole token. The
  // server factory has to use the same one.
  if (iid == IID_ISerializableToken) return AnswerWhole(static_cast<SIntegrationType*>(this), out);
  if (SIntegrationType::SimpleGetInterface(iid, out) == S_OK) return S_OK;
  return SRkLoadToken::SimpleGetInterface(iid, out);
}

std::size_t STotalYqServerLoadToken::Parse(const wchar_t* text) {
  return ParseArchive<SYqLoadToken>(*this, text, ParseServerKind(*this, EIT_YQ, text));
}

std::wstring& STotalYqServerLoadToken::Frame(std::wstring& out) const {
  if (!IsValid()) return out;
  // Just the marker has to be taken back if the Yq part fails, but text from the caller may stand
  // before it, so the string cannot simply be cleared.
  const std::size_t start = out.size();
  SIntegrationType::Frame(out);
  if (!AppendText(out)) out.resize(start);
  return out;
}

// The Ex form builds on this rule without loosening it, so a server Yq token needs its media
// fields whatever the object type.
bool STotalYqServerLoadToken::IsValid() const {
  return SIntegrationType::IsValid() && SYqLoadToken::IsValid();
}

HRESULT STotalYqServerLoadToken::SimpleGetInterface(const GUID& iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_ISerializableToken) return AnswerWhole(static_cast<SIntegrationType*>(this), out);
  if (SIntegrationType::SimpleGetInterface(iid, out) == S_OK) return S_OK;
  return SYqLoadToken::SimpleGetInterface(iid, out);
}

std::size_t STotalHxServerLoadToken::Parse(const wchar_t* text) {
  return ParseArchive<SHxLoadToken>(*this, text, ParseServerKind(*this, EIT_HX, text));
}

std::wstring& STotalHxServerLoadToken::Frame(std::wstring& out) const {
  // An invalid token is not reported in another way: the caller sees it by the unchanged string.
  if (!IsValid()) return out;
  SIntegrationType::Frame(out);
  SHxLoadToken::Frame(out);
  return out;
}

bool STotalHxServerLoadToken::IsValid() const {
  return SIntegrationType::IsValid() && SHxLoadToken::IsValid();
}

HRESULT STotalHxServerLoadToken::SimpleGetInterface(const GUID& iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_ISerializableToken) return AnswerWhole(static_cast<SIntegrationType*>(this), out);
  if (SIntegrationType::SimpleGetInterface(iid, out) == S_OK) return S_OK;
  return SHxLoadToken::SimpleGetInterface(iid, out);
}

// ---- server Ex tokens

std::size_t STotalRkServerLoadTokenEx::Parse(const wchar_t* text) {
  // A server text may also end after the archive part; ?Rk:node*arch*st*sop then gives a count of
  // 20 and a default sub-object.
  return ParseSubObject(*this, text, STotalRkServerLoadToken::Parse(text));
}

std::wstring& STotalRkServerLoadTokenEx::Frame(std::wstring& out) const {
  if (!IsValid()) return out;
  STotalRkServerLoadToken::Frame(out);
  FrameSubObject(*this, out);
  return out;
}

bool STotalRkServerLoadTokenEx::IsValid() const {
  return STotalRkServerLoadToken::IsValid() && SSubObject::IsValid();
}

HRESULT STotalRkServerLoadTokenEx::SimpleGetInterface(const GUID& iid, void** out) {
  if (STotalRkServerLoadToken::SimpleGetInterface(iid, out) == S_OK) return S_OK;
  return SSubObject::SimpleGetInterface(iid, out);
}

std::size_t STotalYqServerLoadTokenEx::Parse(const wchar_t* text) {
  return ParseSubObject(*this, text, STotalYqServerLoadToken::Parse(text));
}

std::wstring& STotalYqServerLoadTokenEx::Frame(std::wstring& out) const {
  if (!IsValid()) return out;
  // Frame returns the string and no success flag, so the length is the sign of whether the plain
  // part wrote something.
  const std::size_t start = out.size();
  STotalYqServerLoadToken::Frame(out);
  if (out.size() == start) return out;  // the Yq part could not be written
  // Written for an undefined object type as well, unlike the client form: without a sub-object in
  // the input, the text gains *0*-1.
  FrameSubObject(*this, out);
  return out;
}

bool STotalYqServerLoadTokenEx::IsValid() const {
  return STotalYqServerLoadToken::IsValid() && SSubObject::IsValid();
}

HRESULT STotalYqServerLoadTokenEx::SimpleGetInterface(const GUID& iid, void** out) {
  if (STotalYqServerLoadToken::SimpleGetInterface(iid, out) == S_OK) return S_OK;
  return SSubObject::SimpleGetInterface(iid, out);
}

std::size_t STotalHxServerLoadTokenEx::Parse(const wchar_t* text) {
  return ParseSubObject(*this, text, STotalHxServerLoadToken::Parse(text));
}

std::wstring& STotalHxServerLoadTokenEx::Frame(std::wstring& out) const {
  if (!IsValid()) return out;
  STotalHxServerLoadToken::Frame(out);
  FrameSubObject(*this, out);
  return out;
}

bool STotalHxServerLoadTokenEx::IsValid() const {
  return STotalHxServerLoadToken::IsValid() && SSubObject::IsValid();
}

HRESULT STotalHxServerLoadTokenEx::SimpleGetInterface(const GUID& iid, void** out) {
  if (STotalHxServerLoadToken::SimpleGetInterface(iid, out) == S_OK) return S_OK;
  return SSubObject::SimpleGetInterface(iid, out);
}

// ---- media type record of a Yq token

bool SYqLoadToken::Save(SMediaType& mediaType) const {
  // The qualified call asks the Yq part alone. The override of a client Ex token accepts a
  // non-image object without media fields, which would then be taken for an image here.
  if (SYqLoadToken::IsValid()) {
    // Starts from a fresh record so that fields not set below do not keep the caller's old values.
    mediaType = SMediaType();
    const std::int32_t code = PipelineCodeFromTransferSyntax(transferSyntax.c_str(), 0);
    mediaType.kind = static_cast<std::uint32_t>(code);
    mediaType.width = columns;
    mediaType.height = rows;
    mediaType.bits = static_cast<std::uint8_t>(bitsStored);
    mediaType.isSigned = signedPixels ? 1 : 0;
    mediaType.samples = static_cast<std::uint8_t>(samplesPerPixel);
    // One byte is kept, so 300 becomes 44. The casts of the bit and sample counts narrow in the
    // same way.
    mediaType.extra[0] = static_cast<std::uint8_t>(extra);
    std::int32_t format = PIXEL_FORMAT_NONE;
    // The pixel format depends on the pipeline code as well as on the photometric text, so the
    // code must be found first.
    const bool known = PixelFormatFromPhotometric(photometricInterpretation.c_str(), code, &format);
    mediaType.colorSpace = static_cast<std::uint32_t>(format);
    // False means an unknown photometric interpretation, not an untouched record: size, bits and
    // kind are filled in by then.
    return known;
  }
  // Reached when the media fields are not valid. A non-image object replaces the whole record with
  // the one for header delivery; otherwise the record stays as the caller passed it.
  if (nio) {
    mediaType = DeliveryMediaType(EDeliveryKind::DicomHeader);
    return true;
  }
  return false;
}

// ---- factory

namespace {

// First names the base through which the token becomes an ISerializableToken. A failed allocation
// gives null instead of an exception, and the caller must take ownership of the result.
template <class Token, class First>
ISerializableToken* NewToken() {
  Token* token = new (std::nothrow) Token();
  return token ? static_cast<First*>(token) : nullptr;
}

// Takes ownership before parsing, so a refused token is destroyed on return. Success means that
// the text could be parsed; IsValid is not asked, and a token handed out may still be invalid.
std::unique_ptr<ISerializableToken> ParseInto(ISerializableToken* token, const wchar_t* text) {
  std::unique_ptr<ISerializableToken> result(token);
  if (!result || result->Parse(text) == 0) return nullptr;
  return result;
}

}  // namespace

std::unique_ptr<ISerializableToken> ITOK::ClientCreateFromParseEx(const wchar_t* text) {
  if (!text) return nullptr;
  // This host and the kind below serve to choose the class and are then dropped. The new token
  // reads both again, because its Parse expects the text from the start.
  SHost host;
  const std::size_t a = host.Parse(text);
  if (a == 0) return nullptr;
  SIntegrationType kind;
  if (kind.Parse(text + a) == 0) return nullptr;
  switch (kind.type) {
    case EIT_YQ:
      return ParseInto(NewToken<STotalYqClientLoadTokenEx, SHost>(), text);
    case EIT_RK:
      return ParseInto(NewToken<STotalRkClientLoadTokenEx, SHost>(), text);
    case EIT_HX:
      return ParseInto(NewToken<STotalHxClientLoadTokenEx, SHost>(), text);
    default:
      return nullptr;
  }
}

// The marker must be at the very start, so a client text is refused here before a token is
// created.
std::unique_ptr<ISerializableToken> ITOK::ServerCreateFromParseEx(const wchar_t* text) {
  if (!text) return nullptr;
  SIntegrationType kind;
  if (kind.Parse(text) == 0) return nullptr;
  switch (kind.type) {
    case EIT_YQ:
      return ParseInto(NewToken<STotalYqServerLoadTokenEx, SIntegrationType>(), text);
    case EIT_RK:
      return ParseInto(NewToken<STotalRkServerLoadTokenEx, SIntegrationType>(), text);
    case EIT_HX:
      return ParseInto(NewToken<STotalHxServerLoadTokenEx, SIntegrationType>(), text);
    // A kind without a server class is answered like a text that cannot be read.
    default:
      return nullptr;
  }
}

}  // namespace tsl
