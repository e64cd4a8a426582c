// The parts every load token is made of, and their text forms.
//
// A token names an object the engine loads or serves. Tokens are plain value objects
// (copyable, never reference-counted, one thread at a time) that write themselves into a
// wide string (Frame appends) and read themselves back (Parse returns the characters
// consumed, 0 on failure; a failed parse may leave fields partly set). Callers reach the
// fields through SimpleGetInterface with the identifiers below; no reference is counted.
//
// Inside a complete token (total_load_token.h) every part's Parse, Frame, IsValid and
// SimpleGetInterface is overridden by the complete token's, and a part's Frame asks the
// complete token's IsValid.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/status.h"
#include "platform/com/unknown.h"

namespace tsl {

struct SMediaType;

// {644672F7-E103-49D8-9514-CF60FE79B6F7}
extern const GUID IID_ISerializableToken;
// {FACBC49A-AFE6-4EA3-8367-0398682DCC48}
extern const GUID IID_IIntegrationToken;
// {93897DC2-F540-4C08-BE55-6CF81BAE610E}
extern const GUID IID_IMediaStorageLocation;
// {06450D64-559E-42FD-B8AB-5021CF4698EE}
extern const GUID IID_IObjectUids;
// {D668D57C-60EC-4A9D-8B20-EA9C52BA5732}
extern const GUID IID_IMediaInfo;
// {8B675A02-3D30-40BC-A6DB-FA06021C553C}
extern const GUID IID_IFrameNumber;
// {9C4F5043-669D-4740-B16C-2B1042087BAB}
extern const GUID IID_IObjectType;

// The archive kind.
enum EIntegrationType : std::int32_t {
  EIT_NONE = 0,
  EIT_YQ = 1,
  EIT_RK = 2,
  EIT_HX = 3,
};

enum EObjectType : std::int32_t {
  EOT_UNDEFINED = 0,
  EOT_IMAGE = 1,
  EOT_LUT = 2,
  EOT_OVERLAY = 3,
  EOT_DICOM_HEADER = 4,
  EOT_NIO = 5,
  EOT_META = 6,
  EOT_COUNT = 7,  // never valid in a token
};

// "EOT_UNDEFINED" ... "EOT_COUNT"; "<INVALID>" for any other value.
const wchar_t* ObjectTypeToString(EObjectType type);

struct ISerializableToken {
  // Reads the token from the start of text; characters consumed, 0 on failure.
  virtual std::size_t Parse(const wchar_t* text) = 0;
  // Appends the token's text (nothing when it is not valid) and returns out.
  virtual std::wstring& Frame(std::wstring& out) const = 0;
  virtual bool IsValid() const = 0;
  // S_OK with a pointer to the sub-interface in *out, or E_NOINTERFACE leaving *out.
  virtual HRESULT SimpleGetInterface(const GUID& iid, void** out);
  virtual ~ISerializableToken() = default;
};

struct IIntegrationToken {
  virtual EIntegrationType GetIntegrationType() const = 0;

 protected:
  ~IIntegrationToken() = default;
};

struct IMediaStorageLocation {
  virtual const wchar_t* GetPath() const = 0;
  virtual void SetPath(const wchar_t* path) = 0;  // null: empty
  virtual const wchar_t* GetStorageIP() const = 0;
  virtual void SetStorageIP(const wchar_t* address) = 0;  // null is refused (nothing changes)

 protected:
  ~IMediaStorageLocation() = default;
};

struct IObjectUids {
  virtual const wchar_t* GetStudyInstanceUid() const = 0;
  virtual const wchar_t* GetSopInstanceUid() const = 0;

 protected:
  ~IObjectUids() = default;
};

struct IMediaInfo {
  virtual void SetTransferSyntax(const wchar_t* uid) = 0;  // null: empty

 protected:
  ~IMediaInfo() = default;
};

struct IFrameNumber {
  virtual int GetFrame() const = 0;
  virtual void SetFrame(int frame) = 0;

 protected:
  ~IFrameNumber() = default;
};

struct IObjectType {
  virtual EObjectType GetObjectType() const = 0;
  virtual void SetObjectType(EObjectType type) = 0;

 protected:
  ~IObjectType() = default;
};

}  // namespace tsl

// The server to ask, and a second server. Text: "%s*%d*%s*%s*%d*%s" (host, port, "S" or ""
// for secure, host2, port2, "S" or ""). Valid with a host and a port other than 0.
struct SHost : tsl::ISerializableToken {
  std::wstring host;
  std::uint16_t port = 0;
  bool secure = false;
  std::wstring host2;
  std::uint16_t port2 = 0;
  bool secure2 = false;

  SHost() = default;
  SHost(const std::wstring& host, std::uint16_t port, bool secure, const std::wstring& host2,
        std::uint16_t port2, bool secure2);
  SHost(const SHost&) = default;
  SHost& operator=(const SHost&) = default;

  void Reset();

  std::size_t Parse(const wchar_t* text) override;
  std::wstring& Frame(std::wstring& out) const override;
  bool IsValid() const override;
  HRESULT SimpleGetInterface(const GUID& iid, void** out) override;

  // Port, secure (false first), host ignoring case, port2, secure2, host2 ignoring case.
  bool operator<(const SHost& other) const;
};

namespace tsl {

// The archive kind marker: "?Yq:", "?Rk:" or "?Hx:" (4 characters, compared exactly).
struct SIntegrationType : ISerializableToken, IIntegrationToken {
  EIntegrationType type = EIT_NONE;

  std::size_t Parse(const wchar_t* text) override;
  std::wstring& Frame(std::wstring& out) const override;
  bool IsValid() const override;  // 1 to 3
  HRESULT SimpleGetInterface(const GUID& iid, void** out) override;
  EIntegrationType GetIntegrationType() const override { return type; }
};

// Where the object's file lies. Text: storage address, "*", path; read by splitting on
// "*?". Valid with a path.
struct SMediaStorageLocation : ISerializableToken, IMediaStorageLocation {
  std::wstring storageIP;
  std::wstring path;

  std::size_t Parse(const wchar_t* text) override;
  std::wstring& Frame(std::wstring& out) const override;
  bool IsValid() const override;
  HRESULT SimpleGetInterface(const GUID& iid, void** out) override;

  const wchar_t* GetPath() const override { return path.c_str(); }
  void SetPath(const wchar_t* value) override;
  const wchar_t* GetStorageIP() const override { return storageIP.c_str(); }
  void SetStorageIP(const wchar_t* value) override;
};

// An object on an Rk archive. Text: "%s*%s*%s*%s" (node, archive, study UID, SOP UID), all
// four required.
struct SRkLoadToken : ISerializableToken, IIntegrationToken, IObjectUids {
  std::wstring node;
  std::wstring archive;
  std::wstring studyInstanceUid;
  std::wstring sopInstanceUid;

  std::size_t Parse(const wchar_t* text) override;
  std::wstring& Frame(std::wstring& out) const override;
  bool IsValid() const override;
  HRESULT SimpleGetInterface(const GUID& iid, void** out) override;
  EIntegrationType GetIntegrationType() const override { return EIT_RK; }
  const wchar_t* GetStudyInstanceUid() const override { return studyInstanceUid.c_str(); }
  const wchar_t* GetSopInstanceUid() const override { return sopInstanceUid.c_str(); }
};

// A file of a Yq archive, with optional media information (the pixel description). Text:
// the storage location, then, with media information, "?" and
// "%d&%d&%d&%d&%s&%s&%s&%d" (rows, columns, samples per pixel, bits stored, the transfer
// syntax without the DICOM root, "1" or "0" for signed, photometric interpretation, extra).
// Valid when the four numbers are positive and both texts are set.
struct SYqLoadToken : SMediaStorageLocation, IIntegrationToken, IMediaInfo {
  std::int32_t rows = 0;
  std::int32_t columns = 0;
  std::int32_t samplesPerPixel = 0;
  std::int32_t bitsStored = 0;
  std::wstring transferSyntax;
  bool signedPixels = false;
  std::wstring photometricInterpretation;
  std::int32_t extra = 0;
  bool nio = false;

  std::size_t Parse(const wchar_t* text) override;
  // A transfer syntax that does not start with the DICOM root and go on after it cannot be
  // written in this form: such a token writes nothing.
  std::wstring& Frame(std::wstring& out) const override;
  bool IsValid() const override;
  HRESULT SimpleGetInterface(const GUID& iid, void** out) override;
  EIntegrationType GetIntegrationType() const override { return EIT_YQ; }
  void SetTransferSyntax(const wchar_t* uid) override;  // does not change nio

  bool IsNIO() const { return nio; }
  // Fills the media type record from the media information (total_load_token.cpp).
  bool Save(SMediaType& mediaType) const;

 protected:
  // Appends the text without the validity check; false (and out as it was) when the
  // transfer syntax cannot be written.
  bool AppendText(std::wstring& out) const;
};

// An object on an Hx archive. Text: storage location, "*", "%s*%s" (study UID, SOP UID).
struct SHxLoadToken : IIntegrationToken, SMediaStorageLocation, IObjectUids {
  std::wstring studyInstanceUid;
  std::wstring sopInstanceUid;

  std::size_t Parse(const wchar_t* text) override;
  std::wstring& Frame(std::wstring& out) const override;
  bool IsValid() const override;
  HRESULT SimpleGetInterface(const GUID& iid, void** out) override;
  EIntegrationType GetIntegrationType() const override { return EIT_HX; }
  const wchar_t* GetStudyInstanceUid() const override { return studyInstanceUid.c_str(); }
  const wchar_t* GetSopInstanceUid() const override { return sopInstanceUid.c_str(); }
};

// Which part of the object is wanted. Text: "%d*%d" (object type, frame; frame -1 when the
// text gives only the type). Valid when the type is below 7.
struct SSubObject : ISerializableToken, IFrameNumber, IObjectType {
  EObjectType objectType = EOT_UNDEFINED;
  std::int32_t frame = -1;

  void Reset();
  bool IsEmpty() const;

  std::size_t Parse(const wchar_t* text) override;
  std::wstring& Frame(std::wstring& out) const override;
  bool IsValid() const override;
  HRESULT SimpleGetInterface(const GUID& iid, void** out) override;
  int GetFrame() const override { return frame; }
  void SetFrame(int value) override { frame = value; }
  EObjectType GetObjectType() const override { return objectType; }
  void SetObjectType(EObjectType type) override { objectType = type; }
};

// The identification prefix of a render request: five numbers separated by ":" (object id,
// three small values, a 64-bit value). Read only: Frame appends nothing. Valid when the low
// 32 bits of the object id are neither 0 nor all ones.
struct SObjectAddIdent : ISerializableToken {
  std::uint64_t objectId = 0;
  std::uint8_t value1 = 0;
  std::uint8_t value2 = 0;
  std::uint16_t value3 = 0;
  std::uint64_t value4 = 0;

  std::size_t Parse(const wchar_t* text) override;
  std::wstring& Frame(std::wstring& out) const override;
  bool IsValid() const override;
};

// The object kind prefix of the server build: "pix://" 1, "lut://" 2, "ovl://" 3,
// "dcm://" 4, "nio://" 5 (read ignoring case). Valid for types 1 to 6.
struct SPACSServicesObjectType : IObjectType, ISerializableToken {
  EObjectType objectType = EOT_UNDEFINED;

  std::size_t Parse(const wchar_t* text) override;
  std::wstring& Frame(std::wstring& out) const override;
  bool IsValid() const override;
  HRESULT SimpleGetInterface(const GUID& iid, void** out) override;
  EObjectType GetObjectType() const override { return objectType; }
  void SetObjectType(EObjectType type) override { objectType = type; }
};

}  // namespace tsl
