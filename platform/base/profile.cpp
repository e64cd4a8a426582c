/*
 * Reads and edits ini files as a list of lines, so that an edit touches only the lines it
 * concerns. Load decodes the file and ParseLine classifies each line; FindSection and FindKey then
 * search that list by index. A read copies out the value or the names, while a write changes the
 * list and hands it to Save, which joins the raw line texts again. Nothing is cached between
 * calls, so a read sees the file as it is at that moment. The one piece of shared state is the
 * lock that writers hold from Load to Save.
 */
#include "platform/base/profile.h"

#include <mutex>

#include "platform/base/files.h"
#include "platform/base/text.h"

namespace plat {

namespace {

enum class Kind { kBlank, kComment, kSection, kKey };

// Save writes only text; the other fields are a parsed view of it for searching. A changed line
// therefore has to be built anew with ParseLine, or the two would disagree.
struct Line {
  std::wstring text;  // as in the file, without the line end
  Kind kind = Kind::kBlank;
  std::wstring name;   // section or key name, trimmed
  std::wstring value;  // trimmed value of a key line
  bool hasValue = false;
};

// The defaults describe a file that does not exist yet, since Load leaves them alone when it
// fails.
struct Doc {
  std::vector<Line> lines;
  std::wstring eol = L"\r\n";
  bool finalEol = true;
  bool utf8 = true;
  bool bom = false;
};

// Held across the whole load, change and save, since two writers that loaded the same state would
// otherwise lose one of the changes. Readers do not take it.
std::mutex g_writeLock;

bool IsBlank(wchar_t c) {
  return c == L' ' || c == L'\t' || c == L'\r' || c == L'\v' || c == L'\f';
}

// The result is a view into the argument's characters, so it must not outlive them.
std::wstring_view Trim(std::wstring_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

Line ParseLine(std::wstring text) {
  Line l;
  const std::wstring_view t = Trim(text);
  if (t.empty()) {
    l.kind = Kind::kBlank;
  } else if (t[0] == L';') {
    l.kind = Kind::kComment;
  } else if (t[0] == L'[') {
    l.kind = Kind::kSection;
    std::wstring_view inner = t.substr(1);
    // The last bracket closes the header, so "[a]b]" names "a]b"; with no closing bracket the rest
    // of the line is the name.
    const std::size_t close = inner.rfind(L']');
    if (close != std::wstring_view::npos) inner = inner.substr(0, close);
    l.name = Trim(inner);
  } else {
    l.kind = Kind::kKey;
    // Only the first '=' separates: "a=b=c" is key "a" with value "b=c".
    const std::size_t eq = t.find(L'=');
    if (eq == std::wstring_view::npos) {
      l.name = t;
    } else {
      l.name = Trim(t.substr(0, eq));
      l.value = Trim(t.substr(eq + 1));
      l.hasValue = true;
    }
  }
  // Moved last, because t and the views cut from it point into text.
  l.text = std::move(text);
  return l;
}

// Loads the file; a missing file gives an empty document and ERROR_FILE_NOT_FOUND.
DWORD Load(std::wstring_view file, Doc& doc) {
  std::string bytes;
  const DWORD e = ReadFileBytes(file, bytes);
  // A missing directory counts as a missing file, so callers have one code to test for.
  if (e != ERROR_SUCCESS) return e == ERROR_PATH_NOT_FOUND ? ERROR_FILE_NOT_FOUND : e;
  doc.bom = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0;
  const std::wstring text = DecodeText(bytes, &doc.utf8);
  // The first line end found decides the style; a file without one keeps the CR LF default.
  const std::size_t firstNl = text.find(L'\n');
  if (firstNl != std::wstring::npos)
    doc.eol = firstNl > 0 && text[firstNl - 1] == L'\r' ? L"\r\n" : L"\n";
  doc.finalEol = text.empty() || text.back() == L'\n';
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find(L'\n', pos);
    if (nl == std::wstring::npos) nl = text.size();
    std::size_t end = nl;
    if (end > pos && text[end - 1] == L'\r') --end;
    doc.lines.push_back(ParseLine(text.substr(pos, end - pos)));
    // Steps past the line end, so a final line end does not produce an extra empty line.
    pos = nl + 1;
  }
  return ERROR_SUCCESS;
}

DWORD Save(std::wstring_view file, const Doc& doc) {
  std::wstring text;
  for (std::size_t i = 0; i < doc.lines.size(); ++i) {
    text += doc.lines[i].text;
    if (i + 1 < doc.lines.size() || doc.finalEol) text += doc.eol;
  }
  std::string bytes;
  bool lossy = false;
  // A character the code page cannot hold sets lossy, and the next line then encodes the whole
  // text again as UTF-8.
  if (!doc.utf8) bytes = WideToAnsi(text, &lossy);
  if (doc.utf8 || lossy) bytes = (doc.bom ? "\xEF\xBB\xBF" : "") + WideToUtf8(text);
  return WriteFileBytes(file, bytes);
}

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// Index of the first header of the section, or kNone.
std::size_t FindSection(const Doc& doc, std::wstring_view name) {
  for (std::size_t i = 0; i < doc.lines.size(); ++i)
    if (doc.lines[i].kind == Kind::kSection && EqualNoCase(doc.lines[i].name, name)) return i;
  return kNone;
}

// One past the last line of the section whose header is at `header`.
std::size_t SectionEnd(const Doc& doc, std::size_t header) {
  std::size_t i = header + 1;
  while (i < doc.lines.size() && doc.lines[i].kind != Kind::kSection) ++i;
  return i;
}

// The header must be a real index: kNone + 1 wraps to 0 and would search the lines before the
// first header.
std::size_t FindKey(const Doc& doc, std::size_t header, std::wstring_view key) {
  const std::size_t end = SectionEnd(doc, header);
  for (std::size_t i = header + 1; i < end; ++i)
    if (doc.lines[i].kind == Kind::kKey && EqualNoCase(doc.lines[i].name, key)) return i;
  return kNone;
}

std::wstring StripQuotes(const std::wstring& v) {
  // The length test keeps a value that is a single quote character from being taken as a pair.
  if (v.size() >= 2 && (v[0] == L'"' || v[0] == L'\'') && v.back() == v[0])
    return v.substr(1, v.size() - 2);
  return v;
}

void AddUnique(std::vector<std::wstring>& names, const std::wstring& n) {
  for (const auto& x : names)
    if (EqualNoCase(x, n)) return;
  names.push_back(n);
}

std::vector<std::wstring> SectionNames(const Doc& doc) {
  std::vector<std::wstring> names;
  for (const auto& l : doc.lines)
    if (l.kind == Kind::kSection) AddUnique(names, l.name);
  return names;
}

std::vector<std::wstring> KeyNames(const Doc& doc, std::size_t header) {
  std::vector<std::wstring> names;
  if (header == kNone) return names;
  const std::size_t end = SectionEnd(doc, header);
  for (std::size_t i = header + 1; i < end; ++i)
    if (doc.lines[i].kind == Kind::kKey) AddUnique(names, doc.lines[i].name);
  return names;
}

// Looks a value up; false (with *found false) when the default applies.
bool Lookup(std::wstring_view section, std::wstring_view key, std::wstring_view file,
            std::wstring& value) {
  Doc doc;
  if (Load(file, doc) != ERROR_SUCCESS) return false;
  const std::size_t h = FindSection(doc, section);
  if (h == kNone) return false;
  const std::size_t k = FindKey(doc, h, key);
  // "key=" has a value, the empty one, and is found; a bare "key" is not.
  if (k == kNone || !doc.lines[k].hasValue) return false;
  value = StripQuotes(doc.lines[k].value);
  return true;
}

std::wstring DefaultText(std::wstring_view def) {
  while (!def.empty() && def.back() == L' ') def.remove_suffix(1);
  return std::wstring(def);
}

// Needs size of at least 1, as size - 1 would wrap at 0; ReadProfileString checks this first.
std::uint32_t CopyValue(const std::wstring& v, wchar_t* buffer, std::uint32_t size) {
  const std::size_t n = v.size() < size - 1 ? v.size() : size - 1;
  v.copy(buffer, n);
  buffer[n] = L'\0';
  return static_cast<std::uint32_t>(n);
}

// For "ab" and "c" the joined text has 5 characters, each name with its NUL, so size 6 holds it
// and 5 is returned. With size 5, "ab" and its NUL are copied, two NULs follow and 3 is returned.
std::uint32_t CopyList(const std::vector<std::wstring>& names, wchar_t* buffer,
                       std::uint32_t size) {
  std::wstring all;
  for (const auto& n : names) {
    all += n;
    all += L'\0';
  }
  if (size < 2) {
    buffer[0] = L'\0';
    return 0;
  }
  if (all.size() + 1 <= size) {
    all.copy(buffer, all.size());
    buffer[all.size()] = L'\0';
    // An empty list still needs its second NUL; size is at least 2 here.
    if (all.empty()) buffer[1] = L'\0';
    return static_cast<std::uint32_t>(all.empty() ? 0 : all.size());
  }
  all.copy(buffer, size - 2);
  buffer[size - 2] = L'\0';
  buffer[size - 1] = L'\0';
  return size - 2;
}

// Null counts as having no line break, which lets a null key or value through as a request to
// delete.
bool HasLineBreak(const wchar_t* s) {
  for (; s && *s; ++s)
    if (*s == L'\r' || *s == L'\n') return true;
  return false;
}

}  // namespace

std::uint32_t ReadProfileString(const wchar_t* section, const wchar_t* key, const wchar_t* def,
                                wchar_t* buffer, std::uint32_t size, std::wstring_view file) {
  if (!buffer || size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!section || !key) {
    Doc doc;
    const DWORD e = Load(file, doc);
    std::vector<std::wstring> names;
    std::size_t h = kNone;
    if (section) h = FindSection(doc, section);
    if (!section)
      names = SectionNames(doc);
    else
      names = KeyNames(doc, h);
    SetLastError(e != ERROR_SUCCESS || (section && h == kNone) ? ERROR_FILE_NOT_FOUND
                                                               : ERROR_SUCCESS);
    return CopyList(names, buffer, size);
  }
  std::wstring value;
  if (Lookup(section, key, file, value)) {
    SetLastError(ERROR_SUCCESS);
    return CopyValue(value, buffer, size);
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return CopyValue(DefaultText(def ? def : L""), buffer, size);
}

std::wstring ReadProfileString(std::wstring_view section, std::wstring_view key,
                               std::wstring_view def, std::wstring_view file) {
  std::wstring value;
  if (Lookup(section, key, file, value)) {
    SetLastError(ERROR_SUCCESS);
    return value;
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return DefaultText(def);
}

int ReadProfileInt(std::wstring_view section, std::wstring_view key, int def,
                   std::wstring_view file) {
  const std::wstring v = ReadProfileString(section, key, L"", file);
  // With an empty default, a missing key and an empty value look alike here, and both give def.
  if (v.empty()) return def;
  std::size_t i = 0;
  bool negative = false;
  if (v[i] == L'+' || v[i] == L'-') negative = v[i++] == L'-';
  // Unsigned, so that overflow wraps instead of being undefined: "4294967297" gives 1. For
  // "-12abc" the digits stop at 12 and the negation gives -12.
  std::uint32_t n = 0;
  for (; i < v.size() && v[i] >= L'0' && v[i] <= L'9'; ++i)
    n = n * 10u + static_cast<std::uint32_t>(v[i] - L'0');
  if (negative) n = 0u - n;
  return static_cast<int>(n);
}

DWORD WriteProfileString(const wchar_t* section, const wchar_t* key, const wchar_t* value,
                         std::wstring_view file) {
  if (!section && !key && !value) return ERROR_SUCCESS;
  if (!section || HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value))
    return ERROR_INVALID_PARAMETER;
  if (key) {
    const std::wstring_view k = Trim(key);
    if (k.find(L'=') != std::wstring_view::npos || (!k.empty() && (k[0] == L';' || k[0] == L'[')))
      return ERROR_INVALID_PARAMETER;
  }
  std::lock_guard<std::mutex> lock(g_writeLock);
  Doc doc;
  const DWORD e = Load(file, doc);
  // Any other failure stops here; going on would replace an existing file that could not be read
  // with a nearly empty one.
  if (e != ERROR_SUCCESS && e != ERROR_FILE_NOT_FOUND) return e;
  const std::wstring_view sec = Trim(section);
  const std::size_t h = FindSection(doc, sec);

  if (!key) {
    if (h == kNone) return ERROR_SUCCESS;
    // Every section of that name goes, header and lines.
    std::vector<Line> kept;
    // False at the start, so lines before the first header stay. Each header decides anew, so
    // comments and blank lines go with the section above them.
    bool inDeleted = false;
    for (auto& l : doc.lines) {
      if (l.kind == Kind::kSection) inDeleted = EqualNoCase(l.name, sec);
      if (!inDeleted) kept.push_back(std::move(l));
    }
    doc.lines = std::move(kept);
    return Save(file, doc);
  }

  const std::wstring_view k = Trim(key);
  if (!value) {
    if (h == kNone) return ERROR_SUCCESS;
    bool removed = false;
    // Runs backwards so that an erase does not shift lines still to be visited: with h = 2 and the
    // end at 5 it visits 4, then 3. It removes duplicates too, since a later one would otherwise
    // become the value read.
    for (std::size_t i = SectionEnd(doc, h); i-- > h + 1;) {
      if (doc.lines[i].kind == Kind::kKey && EqualNoCase(doc.lines[i].name, k)) {
        doc.lines.erase(doc.lines.begin() + static_cast<std::ptrdiff_t>(i));
        removed = true;
      }
    }
    return removed ? Save(file, doc) : ERROR_SUCCESS;
  }

  if (h == kNone) {
    // Sets the new section off with one blank line, unless the file is empty or already ends in
    // one.
    if (!doc.lines.empty() && doc.lines.back().kind != Kind::kBlank)
      doc.lines.push_back(ParseLine(L""));
    doc.lines.push_back(ParseLine(L"[" + std::wstring(sec) + L"]"));
    doc.lines.push_back(ParseLine(std::wstring(k) + L"=" + value));
    doc.finalEol = true;
    return Save(file, doc);
  }
  const std::size_t at = FindKey(doc, h, k);
  if (at != kNone) {
    // Takes the name from the file, not from the caller, to keep its spelling; blanks around the
    // '=' are dropped.
    doc.lines[at] = ParseLine(doc.lines[at].name + L"=" + value);
  } else {
    // Steps back over trailing blank lines so that they still separate this section from the next:
    // with the header at 0, a key at 1, a blank at 2 and the next header at 3, the new key goes in
    // at 2.
    std::size_t pos = SectionEnd(doc, h);
    while (pos > h + 1 && doc.lines[pos - 1].kind == Kind::kBlank) --pos;
    doc.lines.insert(doc.lines.begin() + static_cast<std::ptrdiff_t>(pos),
                     ParseLine(std::wstring(k) + L"=" + value));
    // When the new line is the last one, it gets a line end even if the file had none before.
    if (pos == doc.lines.size() - 1) doc.finalEol = true;
  }
  return Save(file, doc);
}

std::vector<std::wstring> ProfileSectionNames(std::wstring_view file) {
  Doc doc;
  // The result can be ignored, because a failed load leaves no lines and so gives an empty list.
  Load(file, doc);
  return SectionNames(doc);
}

std::vector<std::wstring> ProfileKeyNames(std::wstring_view section, std::wstring_view file) {
  Doc doc;
  Load(file, doc);
  return KeyNames(doc, FindSection(doc, section));
}

}  // namespace plat
