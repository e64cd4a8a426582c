// The engine object, its resource lookups in the language library and its language facts.
// The string cache and GetInstance / LoadString are in trans_strings.cpp.
#include "viewer/core/trans_engine.h"

#include <cwctype>

#include "platform/base/text.h"
#include "platform/ui/resources.h"
#include "viewer/core/trans_internal.h"

namespace trans_detail {
// Owning pointer; ReleaseInstance deletes the object and resets this to null.
CTransEngine* g_instance = nullptr;
}  // namespace trans_detail

// Freeing the library ends the life of every pointer FindResourceData has returned from it.
CTransEngine::~CTransEngine() {
  if (hLanguageLibrary) plat::ui::FreeLibrary(hLanguageLibrary);
  hLanguageLibrary = nullptr;
}

void CTransEngine::ReleaseInstance() {
  delete trans_detail::g_instance;
  trans_detail::g_instance = nullptr;
}

namespace {

// Compares unit by unit after towlower, so the result depends on the C locale, and spellings of
// different length, such as "ß" and "ss", are unequal.
bool EqualNoCase(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i])))
      return false;
  return true;
}

}  // namespace

// Text matches in the program's own wording or in the current language. A missing program string
// reads as empty, so an empty text matches its id.
bool CTransEngine::MatchesString(const std::wstring& text, unsigned int id) {
  if (EqualNoCase(text, trans_detail::ProgramString(id))) return true;
  return EqualNoCase(text, LoadString(id));
}

const void* CTransEngine::FindResourceData(const wchar_t* type, const wchar_t* name) {
  using namespace plat::ui;
  if (!hLanguageLibrary || !type || !name) return nullptr;
  // The lookup names the current language identifier; a null result leaves the fallback to the
  // caller.
  win::HRSRC r = FindResourceEx(hLanguageLibrary, type, name, LanguageId());
  if (!r) return nullptr;
  win::HGLOBAL data = LoadResource(hLanguageLibrary, r);
  return data ? LockResource(data) : nullptr;
}

const void* CTransEngine::FindResourceData(const wchar_t* type, unsigned int id) {
  return FindResourceData(type, plat::ui::win::MAKEINTRESOURCE(id));
}

unsigned int CTransEngine::GetCodePage() const {
  switch (primaryLanguage) {
    case 1: return 1256;   // Arabic
    case 4: return 936;    // Chinese
    case 8: return 1253;   // Greek
    case 13: return 1255;  // Hebrew
    case 17: return 932;   // Japanese
    case 18: return 949;   // Korean
    case 31: return 1254;  // Turkish
    case 42: return 1258;  // Vietnamese
    // The low ten bits of 0x7C04 are 4, the value for Chinese above, so this case works only while
    // primaryLanguage holds the unmasked identifier.
    case 0x7C04: return 950;  // Chinese, traditional (a whole identifier from the switch)
    default: return 1252;
  }
}

std::uint32_t CTransEngine::GetReadingOrderStyle() const {
  // The test is on the whole identifier: 0x000D sets the bit, while 0x040D gives 0.
  return LanguageId() == 0x000D ? 0x2000u : 0u;
}

namespace trans_detail {

std::wstring ProgramString(unsigned int id) {
  std::wstring text;
  if (!plat::ui::LoadStringLang(plat::ui::Resources::Program(), id, 0xFFFF, &text)) return {};
  return text;
}

bool LibraryString(plat::ui::win::HMODULE library, std::uint16_t language, unsigned int id,
                   std::wstring* out) {
  using namespace plat::ui;
  if (!library || id > 0xFFFF) return false;
  // String resources are stored in blocks of sixteen numbered from 1: id 1000 is in block 63 (1000
  // / 16 + 1) at entry 8 (1000 % 16).
  win::HRSRC r = FindResourceEx(library, win::RT_STRING, win::MAKEINTRESOURCE(id / 16 + 1), language);
  if (!r) return false;
  const auto* data = static_cast<const std::uint8_t*>(LockResource(LoadResource(library, r)));
  const std::size_t size = SizeofResource(library, r);
  if (!data) return false;
  // A block holds 16 counted UTF-16 strings, each a little-endian length and its units.
  std::size_t at = 0;
  for (unsigned int entry = 0; entry < 16; ++entry) {
    // Each length and each string is checked against the resource size before it is read, so a
    // truncated block counts as not found and the output stays untouched.
    if (at + 2 > size) return false;
    const std::size_t length = static_cast<std::size_t>(data[at] | (data[at + 1] << 8));
    at += 2;
    if (at + 2 * length > size) return false;
    if (entry == id % 16) {
      if (length == 0) return false;  // missing or empty counts as not found
      std::u16string units;
      units.reserve(length);
      for (std::size_t i = 0; i < length; ++i)
        units.push_back(static_cast<char16_t>(data[at + 2 * i] | (data[at + 2 * i + 1] << 8)));
      *out = plat::Utf16ToWide(units);
      return true;
    }
    // Lengths count 16-bit units: an entry of length 5 is passed over by 10 bytes after its 2-byte
    // count.
    at += 2 * length;
  }
  return false;
}

}  // namespace trans_detail
