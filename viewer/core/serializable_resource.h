// The configuration resources the viewer keeps on the server or in local files: their identity
// (name, owner, scope) with its text form, the scope check on loading, and the user's write
// permissions, the smallest such resource.
#pragma once

#include <optional>
#include <string>

#include "viewer/core/resource_scopes.h"

namespace Config {

// The section of a control file that holds the lines before its first section header.
inline constexpr const wchar_t* kNamelessSection = L"*** No name section ---";

// What a resource reads and writes through: the sections of a loaded control file (section
// names and keys compared without regard to case), the server kind of the loader's zavazu
// descriptor and the source text it was loaded from.
class IResourceFile {
 public:
  virtual ~IResourceFile() = default;
  // 0 local files or CD, 1 archive, 2 and 3 HTTP(S), 4 a further server kind, 6 servlet
  // commands, 7 and 8 streaming.
  virtual int GetServerKind() const = 0;
  // The path or request text the file was loaded from.
  virtual std::wstring GetSourceText() const = 0;
  virtual bool HasSection(const std::wstring& section) const = 0;
  // Null when the section or the key is missing.
  virtual std::optional<std::wstring> GetValue(const std::wstring& section,
                                               const std::wstring& key) const = 0;
  // Gets or creates the section; false when it cannot be made.
  virtual bool EnsureSection(const std::wstring& section) = 0;
  // Sets the key, creating the section; false when the section cannot be made.
  virtual bool SetValue(const std::wstring& section, const std::wstring& key,
                        const std::wstring& value) = 0;
  virtual void RemoveKey(const std::wstring& section, const std::wstring& key) = 0;
  virtual void RemoveSection(const std::wstring& section) = 0;
};

// "yes", "y", "1", "+" and "true" (any case) are true.
bool IsTrueText(const std::wstring& value);

// Every "%" doubled; "=\/&*+" as "%" and four upper-case hexadecimal digits.
std::wstring EscapeResourceName(const std::wstring& name);
std::wstring UnescapeResourceName(const std::wstring& escaped);

// The identity of a resource.
struct SResourceId {
  int scope = RESOURCE_SCOPE_UNKNOWN;
  std::wstring owner;
  // Copied and compared, never set here.
  std::wstring further1;
  std::wstring further2;
  std::wstring escapedName;
  std::wstring name;

  SResourceId() = default;
  // The name stays empty until SetName or SetEscapedName.
  SResourceId(const std::wstring& escaped, int resourceScope, const std::wstring& resourceOwner)
      : scope(resourceScope), owner(resourceOwner), escapedName(escaped) {}

  // Null empties both names.
  void SetName(const wchar_t* text);
  void SetEscapedName(const wchar_t* text);
  // "escaped" or "escaped,owner,scope"; false for a malformed scope.
  bool FromText(const std::wstring& text);
  // The escaped name alone, or with the owner and the scope.
  std::wstring ToText(bool withOwnerAndScope) const;
  bool HasScope() const;
  bool IsNameEmpty() const { return escapedName.empty(); }
};

// Same escaped name (any case) and, unless either scope is unknown, the same scope, owner and
// further texts (any case).
bool operator==(const SResourceId& a, const SResourceId& b);

// The base of every configuration resource.
class CSerializableResource {
 public:
  CSerializableResource() = default;
  CSerializableResource(const CSerializableResource&) = default;
  CSerializableResource& operator=(const CSerializableResource&) = default;
  virtual ~CSerializableResource() = default;

  // Reads the scope and checks it on the server kinds that need one; derived classes call it
  // first.
  virtual bool Load(IResourceFile* loader);
  virtual bool Save(IResourceFile* loader) = 0;
  virtual void CopyIdentity(const SResourceId& identity);
  virtual SResourceId* GetIdentity() { return &m_identity; }
  virtual const SResourceId* GetIdentity() const { return &m_identity; }
  virtual std::wstring GetName() const { return m_identity.name; }
  virtual void SetName(const wchar_t* name) { m_identity.SetName(name); }
  virtual void SetTag(int tag) { m_tag = tag; }

 protected:
  SResourceId m_identity;
  int m_tag = 0;
};

// The user's permission to write common and group resources.
class SPermission : public CSerializableResource {
 public:
  explicit SPermission(bool writeToCommon = false) : m_writeToCommon(writeToCommon) {}

  // Section "GENERAL", keys "Write to common" and "Write to group".
  bool Load(IResourceFile* loader) override;
  bool Save(IResourceFile* loader) override;

  bool IsLoaded() const { return m_loaded; }
  bool CanWriteToCommon() const { return m_writeToCommon; }
  bool CanWriteToGroup() const { return m_writeToGroup; }
  void SetWriteToCommon(bool value) { m_writeToCommon = value; }
  void SetWriteToGroup(bool value) { m_writeToGroup = value; }

 private:
  bool m_loaded = false;
  bool m_writeToCommon;
  bool m_writeToGroup = true;
};

}  // namespace Config
