/*
 * Classifies images by the values of their Image Type attribute and maps object and archive names
 * to enum values. SetFromText splits the attribute into positions, the queries compare fixed
 * positions with fixed words, and the setters write such words for GetText to join again. One
 * recursive lock guards each record, so a method can hold it across several Is or Put calls that
 * take it themselves. The name lookups share no state with the records and use constant tables.
 */
#include "viewer/model/image_model.h"

#include <cwctype>
#include <map>

#include "viewer/core/debug_trace.h"

namespace {

using Hold = std::lock_guard<std::recursive_mutex>;

// The final length check rejects a longer text that merely starts with b, so "MPR2" does not equal
// "MPR". The second argument must not be null.
bool EqualNoCase(const std::wstring& a, const wchar_t* b) {
  std::size_t n = 0;
  for (; b[n]; ++n) {
    if (n >= a.size() || std::towlower(a[n]) != std::towlower(b[n])) return false;
  }
  return n == a.size();
}

// Null becomes an empty text, which the lookups below do not find and so report as unknown.
std::wstring Lower(const wchar_t* text) {
  std::wstring out = text ? text : L"";
  for (auto& c : out) c = static_cast<wchar_t>(std::towlower(c));
  return out;
}

}  // namespace

// A record starts with four empty values, and no method leaves it with fewer, so positions 0 to 3
// exist from construction on.
CImageModel::SInfo::SInfo() : m_values(4) {}

// The new record gets a lock of its own, since a mutex cannot be copied; only the source needs
// holding because nobody else can see the new one yet.
CImageModel::SInfo::SInfo(const SInfo& other) {
  Hold source(other.m_lock);
  m_values = other.m_values;
  m_localizer = other.m_localizer;
}

CImageModel::SInfo& CImageModel::SInfo::operator=(const SInfo& other) {
  if (this == &other) return *this;
  Hold target(m_lock);
  Hold source(other.m_lock);
  m_values = other.m_values;
  m_localizer = other.m_localizer;
  return *this;
}

void CImageModel::SInfo::Clear() {
  Hold hold(m_lock);
  m_values.assign(4, std::wstring());
  m_localizer = false;
}

void CImageModel::SInfo::SetFromText(const wchar_t* text) {
  Hold hold(m_lock);
  Clear();
  std::size_t index = 0;
  std::wstring token;
  // Stores the collected token at the next position. Because an empty token does not advance the
  // index, "ORIGINAL\PRIMARY\\AXIAL" puts AXIAL at position 2. A fifth token and later ones extend
  // the vector.
  auto flush = [&] {
    if (token.empty()) return;
    if (index < m_values.size()) {
      m_values[index] = token;
    } else {
      m_values.push_back(token);
    }
    ++index;
    token.clear();
  };
  for (const wchar_t* p = text ? text : L""; *p; ++p) {
    if (*p == L'\\' || *p == L'/') {
      flush();
    } else {
      token += *p;
    }
  }
  // The last token has no separator after it, so it has to be stored here.
  flush();
  // Worked out once from position 2; IsLocalizer returns this stored flag and does not look at the
  // values again.
  m_localizer = Is(2, L"LOCALIZER");
}

std::wstring CImageModel::SInfo::GetText() const {
  Hold hold(m_lock);
  std::wstring out;
  // Empty values in the middle keep their backslash and only those at the end vanish: DERIVED,
  // SECONDARY and two empty values give "DERIVED\SECONDARY".
  for (const auto& v : m_values) {
    out += v;
    out += L'\\';
  }
  while (!out.empty() && out.back() == L'\\') out.pop_back();
  return out;
}

std::vector<std::wstring> CImageModel::SInfo::GetValues() const {
  Hold hold(m_lock);
  return m_values;
}

// A position beyond the stored values gives false, not an error.
bool CImageModel::SInfo::Is(std::size_t position, const wchar_t* value) const {
  Hold hold(m_lock);
  return m_values.size() > position && EqualNoCase(m_values[position], value);
}

// Grows the record when needed, filling the positions in between with empty values. The localizer
// flag is not touched.
void CImageModel::SInfo::Put(std::size_t position, const std::wstring& value) {
  Hold hold(m_lock);
  if (m_values.size() <= position) m_values.resize(position + 1);
  m_values[position] = value;
}

bool CImageModel::SInfo::IsLocalizer() const {
  Hold hold(m_lock);
  return m_localizer;
}

bool CImageModel::SInfo::IsComparisonScreenshot() const {
  // Held over both tests so that another thread cannot change the values between them; the other
  // combined queries do the same.
  Hold hold(m_lock);
  return Is(2, L"MV KEY IMAGES") && Is(3, L"MV COMPARISON SCREENSHOT");
}

bool CImageModel::SInfo::IsSecondary() const { return Is(1, L"SECONDARY"); }

bool CImageModel::SInfo::IsReconstructionLocalizer() const {
  Hold hold(m_lock);
  return Is(0, L"DERIVED") && Is(1, L"SECONDARY") && Is(2, L"MV RECONSTRUCTION") &&
         Is(3, L"MV LOCALIZER");
}

bool CImageModel::SInfo::IsReconstruction() const {
  Hold hold(m_lock);
  return Is(0, L"DERIVED") && Is(1, L"SECONDARY") && Is(2, L"MV RECONSTRUCTION") &&
         Is(3, L"MV ROTATING MIP");
}

bool CImageModel::SInfo::IsMprLocalizer() const {
  Hold hold(m_lock);
  return Is(0, L"DERIVED") && Is(1, L"SECONDARY") && Is(2, L"LOCALIZER") && Is(3, L"MPR");
}

// Looks at position 2 alone, so it is also true for captures, fusion and missing key images and
// comparison screenshots.
bool CImageModel::SInfo::IsKeyImage() const { return Is(2, L"MV KEY IMAGES"); }

bool CImageModel::SInfo::IsKeyImageCapture() const {
  Hold hold(m_lock);
  return Is(0, L"DERIVED") && Is(1, L"SECONDARY") && Is(2, L"MV KEY IMAGES") &&
         Is(3, L"MV SCREENSHOT");
}

bool CImageModel::SInfo::IsFusionKeyImage() const {
  Hold hold(m_lock);
  return Is(0, L"DERIVED") && Is(1, L"SECONDARY") && Is(2, L"MV KEY IMAGES") && Is(3, L"FUSION");
}

bool CImageModel::SInfo::IsMissingKeyImage() const {
  Hold hold(m_lock);
  return Is(0, L"DERIVED") && Is(1, L"SECONDARY") && Is(2, L"MV KEY IMAGES") &&
         Is(3, L"MISSING");
}

bool CImageModel::SInfo::IsScannedDocument() const {
  Hold hold(m_lock);
  // Position 2 alone: a page scanned here is written ORIGINAL\PRIMARY.
  return Is(2, L"MV SCAN DOC") || Is(2, L"MV Scanned Document");
}

bool CImageModel::SInfo::IsOriginalPrimary() const {
  Hold hold(m_lock);
  return Is(0, L"ORIGINAL") && Is(1, L"PRIMARY");
}

bool CImageModel::SInfo::IsBiplaneA() const { return Is(2, L"BIPLANE A"); }
bool CImageModel::SInfo::IsBiplaneB() const { return Is(2, L"BIPLANE B"); }

// Like the other setters, this writes fixed positions only; a fifth value read from text stays
// where it is.
void CImageModel::SInfo::SetReconstructionLocalizer() {
  Hold hold(m_lock);
  Put(0, L"DERIVED");
  Put(1, L"SECONDARY");
  Put(2, L"MV RECONSTRUCTION");
  Put(3, L"MV LOCALIZER");
}

void CImageModel::SInfo::SetReconstruction() {
  Hold hold(m_lock);
  Put(0, L"DERIVED");
  Put(1, L"SECONDARY");
  Put(2, L"MV RECONSTRUCTION");
  Put(3, L"MV ROTATING MIP");
}

void CImageModel::SInfo::SetMprLocalizer() {
  Hold hold(m_lock);
  Put(0, L"DERIVED");
  Put(1, L"SECONDARY");
  Put(2, L"LOCALIZER");
  Put(3, L"MPR");
  // Put bypasses the test in SetFromText, so the flag has to be set by hand.
  m_localizer = true;
}

void CImageModel::SInfo::SetKeyImage() {
  Hold hold(m_lock);
  Put(0, L"DERIVED");
  Put(1, L"SECONDARY");
  Put(2, L"MV KEY IMAGES");
  // Clears the fourth value, which would otherwise still mark the record as a capture, fusion or
  // missing key image.
  Put(3, L"");
}

void CImageModel::SInfo::SetKeyImageCapture() {
  Hold hold(m_lock);
  Put(0, L"DERIVED");
  Put(1, L"SECONDARY");
  Put(2, L"MV KEY IMAGES");
  Put(3, L"MV SCREENSHOT");
}

void CImageModel::SInfo::SetFusionKeyImage() {
  Hold hold(m_lock);
  Put(0, L"DERIVED");
  Put(1, L"SECONDARY");
  Put(2, L"MV KEY IMAGES");
  Put(3, L"FUSION");
}

void CImageModel::SInfo::SetMissingKeyImage() {
  Hold hold(m_lock);
  Put(0, L"DERIVED");
  Put(1, L"SECONDARY");
  Put(2, L"MV KEY IMAGES");
  Put(3, L"MISSING");
}

// The plane name goes to position 2, where a fusion key image has "MV KEY IMAGES", so
// IsFusionKeyImage tells the two apart. The name is upper-cased before the lock is taken because
// only a local copy is touched.
void CImageModel::SInfo::SetFusion(const std::wstring& planeOrientationName) {
  std::wstring upper = planeOrientationName;
  for (auto& c : upper) c = static_cast<wchar_t>(std::towupper(c));
  Hold hold(m_lock);
  Put(0, L"DERIVED");
  Put(1, L"SECONDARY");
  Put(2, upper);
  Put(3, L"FUSION");
}

void CImageModel::SInfo::SetScannedDocument(const wchar_t* name) {
  Hold hold(m_lock);
  Put(0, L"ORIGINAL");
  // With SECONDARY here, IsOriginalPrimary is false for such a document.
  Put(1, L"SECONDARY");
  Put(2, L"MV SCAN DOC");
  Put(3, name ? name : L"");
}

// Positions from 2 on keep their values.
void CImageModel::SInfo::SetDerivedSecondary() {
  Hold hold(m_lock);
  Put(0, L"DERIVED");
  Put(1, L"SECONDARY");
}

ObjectKind ObjectKindFromName(const wchar_t* name) {
  static const std::map<std::wstring, ObjectKind> kinds = {
      {L"image", OBJECT_IMAGE},
      {L"pst", OBJECT_PST},
      {L"mcad", OBJECT_MCAD},
      {L"rtss", OBJECT_RTSS},
      {L"sr", OBJECT_BASIC_TEXT_SR},
      {L"basic text sr", OBJECT_BASIC_TEXT_SR},
      {L"comprehensive sr", OBJECT_COMPREHENSIVE_SR},
      {L"enhanced sr", OBJECT_ENHANCED_SR},
      {L"raw", OBJECT_RAW},
      {L"curve", OBJECT_CURVE},
      {L"pdf", OBJECT_PDF},
      {L"presentation", OBJECT_PRESENTATION},
      {L"nio", OBJECT_NIO},
  };
  // The keys are lower case, so the name has to be lowered before the search.
  auto it = kinds.find(Lower(name));
  return it == kinds.end() ? OBJECT_UNKNOWN : it->second;
}

ArchiveState DecodeArchiveState(std::int32_t code) {
  // Codes without a name, such as 3, pass through unchanged; 0 or 11 is traced and becomes
  // ARCHIVE_UNKNOWN.
  if (code >= 1 && code <= 10) return static_cast<ArchiveState>(code);
  DebugTrace(L"DecodeArchiveState - Invalid Archive state. Parsing as Unknown\n");
  return ARCHIVE_UNKNOWN;
}

ArchiveState ArchiveStateFromText(const wchar_t* text) {
  // Built once, on first use, by the thread-safe static initialisation.
  static const std::map<std::wstring, ArchiveState> states = {
      {L"cold", ARCHIVE_COLD},
      {L"cold2hot", ARCHIVE_COLD_TO_HOT},
      {L"cold2hoterror", ARCHIVE_COLD_TO_HOT_ERROR},
      {L"hot", ARCHIVE_HOT},
      {L"unknown", ARCHIVE_UNKNOWN},
  };
  auto it = states.find(Lower(text));
  return it == states.end() ? ARCHIVE_UNKNOWN : it->second;
}

// Of the valid codes only 5, the move from cold to hot, counts as unsettled. The error state 7 and
// unknown 10 are settled, while a code outside 1 to 10 is not.
bool IsArchiveStateSettled(std::int32_t code) {
  return code >= 1 && code <= 10 && code != ARCHIVE_COLD_TO_HOT;
}
