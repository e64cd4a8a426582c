/*
 * Keeps a resource's identity in step with its text form and decides whether a loaded resource has
 * an acceptable scope. Names are held both plain and escaped, and setting either through its
 * setter derives the other; comparison and text output use the escaped one. Loading a permission
 * first runs the base load, which settles the scope from the file or, for one server kind, from
 * the request text, and only then reads the flags.
 */
#include "viewer/core/serializable_resource.h"

#include <cwchar>
#include <cwctype>

#include "viewer/core/debug_trace.h"

namespace Config {

namespace {

constexpr const wchar_t* kEscapedCharacters = L"=\\/&*+";

bool EqualNoCase(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  return true;
}

}  // namespace

bool IsTrueText(const std::wstring& value) {
  return EqualNoCase(value, L"yes") || EqualNoCase(value, L"y") || value == L"1" || value == L"+" ||
         EqualNoCase(value, L"true");
}

std::wstring EscapeResourceName(const std::wstring& name) {
  static const wchar_t kHex[] = L"0123456789ABCDEF";
  std::wstring out;
  for (wchar_t c : name) {
    if (c == L'%') {
      out += L"%%";
    } else if (std::wcschr(kEscapedCharacters, c)) {
      // Four bits are taken at a time from the top, so '=' (0x003D) becomes %003D and a=b becomes
      // a%003Db.
      const unsigned code = static_cast<unsigned>(c);
      out += L'%';
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

std::wstring UnescapeResourceName(const std::wstring& escaped) {
  std::wstring out;
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    const wchar_t c = escaped[i];
    // A percent sign at the very end has nothing to decode and is kept.
    if (c != L'%' || i + 1 >= escaped.size()) {
      out += c;
    } else if (escaped[i + 1] == L'%') {
      out += L'%';
      ++i;
    } else if (i + 4 < escaped.size()) {
      // In a%003Db the digits 003D give '='; skipping four more characters lets the loop continue
      // at b. With fewer than four characters left, the percent sign is copied literally instead.
      const std::wstring digits = escaped.substr(i + 1, 4);
      out += static_cast<wchar_t>(std::wcstoul(digits.c_str(), nullptr, 16));
      i += 4;
    } else {
      out += c;
    }
  }
  return out;
}

void SResourceId::SetName(const wchar_t* text) {
  if (!text) {
    name.clear();
    escapedName.clear();
    return;
  }
  name = text;
  escapedName = EscapeResourceName(name);
}

void SResourceId::SetEscapedName(const wchar_t* text) {
  if (!text) {
    name.clear();
    escapedName.clear();
    return;
  }
  escapedName = text;
  name = UnescapeResourceName(escapedName);
}

// The text a%003Db,ward,2 gives the name a=b, the owner ward and the group scope. Parts are stored
// as they are parsed, so after a false return the name, and possibly the owner, has already
// changed while the scope keeps its earlier value.
bool SResourceId::FromText(const std::wstring& text) {
  const auto first = text.find(L',');
  if (first == std::wstring::npos) {
    SetEscapedName(text.c_str());
    owner.clear();
    scope = RESOURCE_SCOPE_UNKNOWN;
    return !text.empty();
  }
  SetEscapedName(text.substr(0, first).c_str());
  const auto second = text.find(L',', first + 1);
  if (second == std::wstring::npos) return false;
  owner = text.substr(first + 1, second - first - 1);
  int value = 0;
  const int read = std::swscanf(text.c_str() + second + 1, L"%d", &value);
  // The unknown scope, 5, is outside this range, so a full text written by ToText with that scope
  // is rejected here.
  if (read != 1 || value < RESOURCE_SCOPE_SYSTEM || value > RESOURCE_SCOPE_GROUP) return false;
  scope = value;
  return true;
}

std::wstring SResourceId::ToText(bool withOwnerAndScope) const {
  if (!withOwnerAndScope) return escapedName;
  return escapedName + L"," + owner + L"," + std::to_wstring(scope);
}

bool SResourceId::HasScope() const {
  return scope == RESOURCE_SCOPE_SYSTEM || scope == RESOURCE_SCOPE_PRIVATE ||
         scope == RESOURCE_SCOPE_GROUP;
}

bool operator==(const SResourceId& a, const SResourceId& b) {
  if (!EqualNoCase(a.escapedName, b.escapedName)) return false;
  // An unknown scope acts as a wildcard and the owner is then ignored too. Equality is therefore
  // not transitive: a system and a group identity can both equal an unknown one yet differ from
  // each other.
  if (a.scope == RESOURCE_SCOPE_UNKNOWN || b.scope == RESOURCE_SCOPE_UNKNOWN) return true;
  return a.scope == b.scope && EqualNoCase(a.owner, b.owner) &&
         EqualNoCase(a.further1, b.further1) && EqualNoCase(a.further2, b.further2);
}

bool CSerializableResource::Load(IResourceFile* loader) {
  if (!loader) return false;
  // Reset first so that a scope from an earlier load or a copied identity cannot satisfy the check
  // below.
  m_identity.scope = RESOURCE_SCOPE_UNKNOWN;
  if (auto profile = loader->GetValue(kNamelessSection, L"ProfileType"))
    m_identity.scope = ResourceScopeFromName(*profile);
  switch (loader->GetServerKind()) {
    case 2:
    case 3:
    case 4:
    case 7:
    case 8:
      break;
    case 6:
      if (!m_identity.HasScope()) {
        const std::wstring source = loader->GetSourceText();
        const auto at = source.find(L"ProfileType=");
        // Without the parameter this server kind accepts the resource and leaves its scope
        // unknown.
        if (at == std::wstring::npos) return true;
        // 12 is the length of "ProfileType=". The value runs to the next line break or '&', or to
        // the end, so ProfileType=Group&x=1 yields Group. An unrecognised value stays unknown and
        // fails the final check.
        const auto start = at + 12;
        const auto end = source.find_first_of(L"\n&", start);
        m_identity.scope = ResourceScopeFromName(
            source.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
      }
      break;
    default:
      return true;
  }
  if (m_identity.HasScope()) return true;
  DebugTrace(L"Illegal profile type for %s (%s)\n", m_identity.name.c_str(),
             m_identity.escapedName.c_str());
  return false;
}

void CSerializableResource::CopyIdentity(const SResourceId& identity) {
  m_identity = identity;
}

// A failure leaves both flags as they were. Once the section exists, a missing key counts as
// false, which also overrides the initial true of the group flag.
bool SPermission::Load(IResourceFile* loader) {
  if (!CSerializableResource::Load(loader)) return false;
  if (!loader->HasSection(L"GENERAL")) return false;
  m_loaded = true;
  m_writeToCommon = IsTrueText(loader->GetValue(L"GENERAL", L"Write to common").value_or(L""));
  m_writeToGroup = IsTrueText(loader->GetValue(L"GENERAL", L"Write to group").value_or(L""));
  return true;
}

// Writes 1 or 0, both of which IsTrueText reads back correctly; the scope is not written.
bool SPermission::Save(IResourceFile* loader) {
  if (!loader || !loader->EnsureSection(L"GENERAL")) return false;
  loader->SetValue(L"GENERAL", L"Write to common", m_writeToCommon ? L"1" : L"0");
  loader->SetValue(L"GENERAL", L"Write to group", m_writeToGroup ? L"1" : L"0");
  return true;
}

}  // namespace Config
