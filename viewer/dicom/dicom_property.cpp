/*
 * Moves typed attribute values between native members and a CTN object, and turns them into text
 * for display. An Import reads the element through the dicom_elements helpers, converts it and
 * sets both value and null state; an Export hands the value back to those helpers, and mostly
 * treats a null as success with nothing written. Binary values can also hold a control file as
 * UTF-8 text, parsed by a loader from a factory shared across the process under a lock. For
 * attributes that no module declares, CreatePropertyForElement picks the property type from the
 * representation, imports it and passes ownership to the module.
 */
#include "viewer/dicom/dicom_property.h"

#include <algorithm>
#include <cmath>

#include <mutex>

#include "platform/base/format.h"
#include "platform/base/text.h"
#include "viewer/foundation/control_file.h"
#include "viewer/dicom/ctn.h"
#include "viewer/dicom/dicom_module.h"
#include "viewer/dicom/dicom_sequence.h"

namespace {

// Half a second as a fraction of a day: 0.5 / 86400.
constexpr double kHalfSecond = 5.787037037037037e-6;

// Keeps empty parts, so "A\\B\\" gives "A", "B" and ""; an empty text gives no parts at all rather
// than one empty part.
std::vector<std::wstring> SplitBackslash(const std::wstring& text) {
  std::vector<std::wstring> out;
  if (text.empty()) return out;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(L'\\', start);
    out.push_back(text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  return out;
}

std::wstring Joined(const std::vector<std::wstring>& parts, const wchar_t* sep) {
  std::wstring out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? sep : L"") + parts[i];
  return out;
}

}  // namespace

// This runs before the derived part of the object exists, so AddProperty can rely on the tag,
// which is already set, but not on the value, Import or Export.
CDicomProperty::CDicomProperty(std::uint32_t tag, CDicomModule* owner) : m_tag(tag) {
  if (owner) owner->AddProperty(this, false);
}

// --- strings --------------------------------------------------------------------------------

bool TDicomString::Export(CtnObject* object, unsigned long) {
  // m_writeEmpty starts out true, so an empty string is written as an empty element unless
  // SetEmptyWritten(false) was called.
  if (m_value.empty() && !m_writeEmpty) return true;
  return AddStringElement(object, m_tag, m_value, m_characterSet);
}

// Succeeds even when the element is missing; the value is then merely empty, which for this type
// is the same as null.
bool TDicomString::Import(CtnObject* object, unsigned long) {
  bool found = false;
  const std::wstring text = ReadStringElement(object, m_tag, m_characterSet, &found);
  if (found)
    Set(text);
  else
    m_value.clear();
  return true;
}

std::wstring TDicomString::ToString() const { return m_value; }

bool TDicomStringArray::Export(CtnObject* object, unsigned long) {
  if (IsNull()) return true;
  return AddStringListElement(object, m_tag, m_value, m_characterSet);
}

bool TDicomStringArray::Import(CtnObject* object, unsigned long) {
  bool found = false;
  const std::wstring text = ReadStringElement(object, m_tag, m_characterSet, &found);
  // Only a missing element makes the list null. One that is present but empty gives a list without
  // parts that is not null, and Export then still passes it on.
  if (!found) {
    SetNull(true);
    m_value.clear();
    return false;
  }
  Set(SplitBackslash(text));
  return true;
}

std::wstring TDicomStringArray::ToString() const {
  return IsNull() ? L"<null>" : Joined(m_value, L", ");
}

// --- integers -------------------------------------------------------------------------------

bool TDicomInt::Export(CtnObject* object, unsigned long options) {
  if (IsNull()) return true;
  // The numeric helper takes doubles, which hold every 32-bit integer exactly.
  return AddNumericElement(object, m_tag, {static_cast<double>(m_value)}, options);
}

bool TDicomInt::Import(CtnObject* object, unsigned long options) {
  bool found = false;
  const std::vector<double> v = ReadNumbers(object, m_tag, options, &found);
  // Covers a missing element as well as one without usable numbers. Of several values only the
  // first is kept: 5 and 7 read as 5.
  if (v.empty()) {
    SetNull(true);
    return false;
  }
  Set(static_cast<std::int32_t>(ToInteger(v.front())));
  return true;
}

std::wstring TDicomInt::ToString() const {
  return IsNull() ? L"<null>" : plat::Format(L"%d", m_value);
}

bool TDicomIntArray::Export(CtnObject* object, unsigned long options) {
  if (IsNull() || m_value.empty()) return true;
  // Doubles represent integers exactly up to 2^53 in magnitude, which bounds what passes through
  // here unchanged.
  std::vector<double> v(m_value.begin(), m_value.end());
  return AddNumericElement(object, m_tag, v, options);
}

bool TDicomIntArray::Import(CtnObject* object, unsigned long options) {
  const std::vector<double> v = ReadNumbers(object, m_tag, options);
  m_value.clear();
  if (v.empty()) {
    SetNull(true);
    return false;
  }
  for (double d : v) m_value.push_back(ToInteger(d));
  // The values were appended to m_value directly and not through Set, so the null flag must be
  // cleared here.
  m_null = false;
  return true;
}

std::wstring TDicomIntArray::ToString() const {
  if (IsNull()) return L"<null>";
  std::vector<std::wstring> parts;
  for (auto v : m_value) parts.push_back(std::to_wstring(v));
  return Joined(parts, L", ");
}

bool TDicomIntArray::Contains(std::int64_t v) const {
  return std::find(m_value.begin(), m_value.end(), v) != m_value.end();
}

void TDicomIntArray::Sort() { std::sort(m_value.begin(), m_value.end()); }

// Looks only at the indexes both lists have. [1, 5] and [2, 3] are each "less" than the other (1 <
// 2, and 3 < 5 the other way round), while [1] against [1, 2] gives false.
bool TDicomIntArray::ArrayLess(const TDicomIntArray& other) const {
  if (ArrayEquals(other)) return false;
  const std::size_t n = std::min(m_value.size(), other.m_value.size());
  for (std::size_t i = 0; i < n; ++i)
    if (m_value[i] < other.m_value[i]) return true;
  return false;
}

// --- numbers --------------------------------------------------------------------------------

bool TDicomFloat::Export(CtnObject* object, unsigned long options) {
  if (IsNull()) return true;
  return AddNumericElement(object, m_tag, {m_value}, options);
}

bool TDicomFloat::Import(CtnObject* object, unsigned long options) {
  bool found = false;
  const std::vector<double> v = ReadNumbers(object, m_tag, options, &found);
  if (v.empty()) {
    SetNull(true);
    return false;
  }
  // Set also clears the null flag, so a property that was null before becomes usable again.
  Set(v.front());
  return true;
}

std::wstring TDicomFloat::ToString() const {
  return IsNull() ? L"<null>" : plat::Format(L"%f", m_value);
}

bool TDicomFloatArray::Export(CtnObject* object, unsigned long options) {
  if (IsNull() || m_value.empty()) return true;
  return AddNumericElement(object, m_tag, m_value, options);
}

bool TDicomFloatArray::Import(CtnObject* object, unsigned long options) {
  m_value = ReadNumbers(object, m_tag, options);
  // The list was assigned without Set, so the null flag is derived from it: no numbers means null
  // and a failed import.
  m_null = m_value.empty();
  return !m_null;
}

std::wstring TDicomFloatArray::ToString() const {
  if (IsNull()) return L"<null>";
  std::vector<std::wstring> parts;
  for (double v : m_value) parts.push_back(plat::Format(L"%f", v));
  return Joined(parts, L", ");
}

bool TDicomFloatPoint::Export(CtnObject* object, unsigned long options) {
  if (IsNull()) return true;
  if (m_swap) return AddNumericElement(object, m_tag, {m_value.y, m_value.x}, options);
  return AddNumericElement(object, m_tag, {m_value.x, m_value.y}, options);
}

bool TDicomFloatPoint::Import(CtnObject* object, unsigned long options) {
  bool found = false;
  const std::vector<double> v = ReadNumbers(object, m_tag, options, &found);
  // Tests for the element and not for its numbers: only a missing element gives null, while a
  // wrong count of values is handled below and still succeeds.
  if (!found) {
    SetNull(true);
    return false;
  }
  // Checking the count first keeps the indexing below in range. With the swap flag, the stored
  // values 3 and 7 become x = 7, y = 3.
  if (v.size() != 2)
    Set({0, 0});
  else
    Set(m_swap ? FPoint{v[1], v[0]} : FPoint{v[0], v[1]});
  return true;
}

std::wstring TDicomFloatPoint::ToString() const {
  return IsNull() ? L"<null>" : plat::Format(L"(%f, %f)", m_value.x, m_value.y);
}

bool TDicomFloatPointArray::Export(CtnObject* object, unsigned long options) {
  if (IsNull() || m_value.empty()) return true;
  std::vector<double> v;
  // Flattens the points to one number list in stored order: (1, 2), (3, 4) becomes 1, 2, 3, 4, or
  // 2, 1, 4, 3 with the swap flag. Import must pair them the same way.
  for (const FPoint& p : m_value) {
    v.push_back(m_swap ? p.y : p.x);
    v.push_back(m_swap ? p.x : p.y);
  }
  return AddNumericElement(object, m_tag, v, options);
}

bool TDicomFloatPointArray::Import(CtnObject* object, unsigned long options) {
  const std::vector<double> v = ReadNumbers(object, m_tag, options);
  m_value.clear();
  // The list is already cleared, and this type is null whenever it is empty, so no SetNull is
  // needed.
  if (v.size() < 2 || v.size() % 2) return false;
  for (std::size_t i = 0; i + 1 < v.size(); i += 2)
    m_value.push_back(m_swap ? FPoint{v[i + 1], v[i]} : FPoint{v[i], v[i + 1]});
  return true;
}

bool TDicomFloatPointArray::Contains(const FPoint& p) const {
  // Uses the tolerant comparison of FPoint: (1, 1) is found when the list holds (1.005, 1).
  return std::find(m_value.begin(), m_value.end(), p) != m_value.end();
}

std::wstring TDicomFloatPointArray::ToString() const {
  if (IsNull()) return L"<null>";
  std::vector<std::wstring> parts;
  for (const FPoint& p : m_value) parts.push_back(plat::Format(L"(%.4f, %.4f)", p.x, p.y));
  return Joined(parts, L", ");
}

// --- dates and times ------------------------------------------------------------------------

namespace {

// Day counts before day zero run backward in their fraction; the linear count orders them.
double LinearDays(double v) {
  // Values within half a second below zero count as day zero, so a tiny rounding error does not
  // get mirrored.
  if (v > -kHalfSecond) return v;
  // The whole part is the day and the fraction still counts forward within it. For -1.25, c is -1
  // and the result -1 + 0.25 = -0.75, which is later than -1, as it should be.
  const double c = std::ceil(v);
  return c - (v - c);
}

}  // namespace

bool TDicomDateBase::IsEqualValue(const SDateTime& v) const {
  // Differing statuses are never equal. With equal ones, two null values match, two valid ones are
  // compared by time, and two invalid ones do not match.
  if (m_value.status != v.status) return false;
  if (v.status == SDateTime::NULLVALUE) return true;
  return v.status == SDateTime::VALID && std::fabs(m_value.value - v.value) < kHalfSecond;
}

bool TDicomDateBase::IsLessValue(const SDateTime& v) const {
  if (m_value.status != SDateTime::VALID || v.status != SDateTime::VALID) return false;
  // The equality test comes first so that times less than half a second apart have no order, in
  // line with IsEqualValue.
  return !IsEqualValue(v) && LinearDays(m_value.value) < LinearDays(v.value);
}

bool TDicomDate::Export(CtnObject* object, unsigned long) {
  // The status is tested besides the null flag because Set clears that flag for whatever it is
  // given, even an invalid date.
  if (IsNull() || m_value.status != SDateTime::VALID) return true;
  return AddStringElement(object, m_tag, FormatDateText(m_value), m_characterSet, VR_DA);
}

bool TDicomDate::Import(CtnObject* object, unsigned long) {
  bool found = false;
  const std::wstring text = ReadElementText(object, m_tag, &found);
  // A missing element, an empty text and one that does not parse all end up as not valid, so the
  // single test below turns each of them into null.
  const SDateTime d = found && !text.empty() ? ParseDateText(text) : SDateTime{0, SDateTime::INVALID};
  if (d.status != SDateTime::VALID) {
    SetNull(true);
    return false;
  }
  Set(d);
  return true;
}

std::wstring TDicomDate::ToString() const { return IsNull() ? L"<null>" : FormatDateText(m_value); }

bool TDicomTime::Export(CtnObject* object, unsigned long) {
  // As for dates, a value that was set but is not valid is left out without reporting a failure.
  if (IsNull() || m_value.status != SDateTime::VALID) return true;
  return AddStringElement(object, m_tag, FormatTimeText(m_value), m_characterSet, VR_TM);
}

bool TDicomTime::Import(CtnObject* object, unsigned long) {
  bool found = false;
  const std::wstring text = ReadElementText(object, m_tag, &found);
  // Missing or empty text skips the parser and takes the same path to null as a time that does not
  // parse.
  const SDateTime t = found && !text.empty() ? ParseTimeText(text) : SDateTime{0, SDateTime::INVALID};
  if (t.status != SDateTime::VALID) {
    SetNull(true);
    return false;
  }
  Set(t);
  return true;
}

std::wstring TDicomTime::ToString() const { return IsNull() ? L"<null>" : FormatTimeText(m_value); }

bool TDicomDateTime::Import(CtnObject* object, unsigned long) {
  bool found = false;
  const std::wstring text = ReadElementText(object, m_tag, &found);
  if (found && !text.empty()) {
    // Both parsers get the whole text of the element, each to take its own part; only a valid
    // combination is stored.
    const SDateTime v = CombineDateAndTime(ParseDateText(text), ParseTimeText(text));
    if (v.status == SDateTime::VALID) {
      Set(v);
      return true;
    }
  }
  SetNull(true);
  return false;
}

std::wstring TDicomDateTime::ToString() const {
  return IsNull() ? L"<null>" : L"DATE-TIME - IMPLEMENT ME";
}

// --- bytes ----------------------------------------------------------------------------------

bool TDicomBinary::Export(CtnObject* object, unsigned long options) {
  if (IsNull()) return true;
  return AddBinaryElement(object, m_tag, m_value.data(), m_value.size(), options);
}

bool TDicomBinary::Import(CtnObject* object, unsigned long) {
  bool complete = false;
  std::vector<std::uint8_t> bytes = ReadBinaryElement(object, m_tag, &complete);
  // A partly read value is dropped, never stored, and an empty one counts as a failure because
  // empty means null for this type.
  if (!complete || bytes.empty()) {
    SetNull(true);
    return false;
  }
  // Takes over the buffer rather than copying it, which matters for large values.
  Move(std::move(bytes));
  return true;
}

std::wstring TDicomBinary::ToString() const {
  // Shows the number of bytes, not the content.
  return IsNull() ? L"<null>" : plat::Format(L"%d", static_cast<int>(m_value.size()));
}

namespace {
// Guards g_controlFileFactory, which may be replaced while another thread creates a loader.
std::mutex g_factoryLock;
std::function<std::unique_ptr<CControlFileModel>()> g_controlFileFactory;
}  // namespace

// An empty function removes the registration, and CreateControlFile goes back to the plain loader.
void SetControlFileFactory(std::function<std::unique_ptr<CControlFileModel>()> factory) {
  std::lock_guard<std::mutex> g(g_factoryLock);
  g_controlFileFactory = std::move(factory);
}

bool TDicomBinary::StoreControlFileInBinary(CControlFileModel* loader) {
  const std::wstring text = loader ? loader->SaveToText() : L"";
  std::string utf8;
  // No loader, no text or a failed conversion all clear the value, so settings stored earlier do
  // not survive a failed store.
  if (text.empty() || !plat::TryWideToUtf8(text, utf8) || utf8.empty()) {
    SetNull(true);
    return false;
  }
  m_value.assign(utf8.begin(), utf8.end());
  return true;
}

bool TDicomBinary::LoadControlFileFromBinary(CControlFileModel* loader) {
  if (!loader) return false;
  // Reset comes before the null test so that a failed load leaves the loader empty and not with
  // its former settings.
  loader->Reset();
  if (IsNull()) return false;
  // Works on a copy, since the trailing zeros are cut off for parsing while the stored value keeps
  // them.
  std::string bytes(m_value.begin(), m_value.end());
  while (!bytes.empty() && bytes.back() == 0) bytes.pop_back();  // the pad of an odd length
  std::wstring text;
  // A value of nothing but zeros is empty by now and fails here.
  if (!plat::TryUtf8ToWide(bytes, text) || text.empty()) return false;
  return loader->LoadControlStream(text, false);
}

std::unique_ptr<CControlFileModel> TDicomBinary::CreateControlFile() {
  std::function<std::unique_ptr<CControlFileModel>()> factory;
  {
    // Only the copy is made under the lock. The factory runs after its release, so it may take its
    // time or call SetControlFileFactory without a deadlock.
    std::lock_guard<std::mutex> g(g_factoryLock);
    factory = g_controlFileFactory;
  }
  std::unique_ptr<CControlFileModel> loader =
      factory ? factory() : std::make_unique<CBasicConfigFileLoader>();
  // Covers a factory that returns null as well as bytes that do not load; a loader already made is
  // freed on return.
  if (!loader || !LoadControlFileFromBinary(loader.get())) return nullptr;
  return loader;
}

// --- properties of undeclared attributes ----------------------------------------------------

bool CreatePropertyForElement(CDicomModule* module, CtnObject* object, std::uint32_t tag, int vr,
                              unsigned long options) {
  if (!module) return false;
  std::unique_ptr<IDicomProperty> p;
  // Chooses the value type by representation: text, date, time, number, nested modules for a
  // sequence, or raw bytes.
  switch (vr) {
    case VR_AE: case VR_AS: case VR_CS: case VR_LO: case VR_LT: case VR_SH: case VR_ST:
    case VR_UI: case VR_PN: case VR_UT:
      p = std::make_unique<TDicomString>(tag);
      break;
    case VR_DA:
      p = std::make_unique<TDicomDate>(tag);
      break;
    case VR_TM:
      p = std::make_unique<TDicomTime>(tag);
      break;
    case VR_DT:
      p = std::make_unique<TDicomDateTime>(tag);
      break;
    case VR_DS: case VR_FD: case VR_FL:
      p = std::make_unique<TDicomFloat>(tag);
      break;
    case VR_IS: case VR_SL: case VR_SS: case VR_UL: case VR_US:
      p = std::make_unique<TDicomInt>(tag);
      break;
    case VR_SQ:
      p = std::make_unique<TSequenceVector<CDicomModule>>(tag);
      break;
    case VR_OB:
      p = std::make_unique<TDicomBinary>(tag);
      break;
    // Any other representation is skipped before the object is read or the module touched.
    default:
      return false;
  }
  // Must come before Import, which decodes text with the property's own character set.
  p->SetCharacterSet(module->GetCharacterSet());
  // For the types that report a missing or unusable value as a failure, nothing is added; the
  // string type accepts an empty value and goes on.
  if (!p->Import(object, options)) return false;
  if (!module->AddProperty(p.get(), true)) return false;
  // Ownership is given up only after the module has accepted the property. Releasing earlier would
  // leak it on a refusal; not releasing would delete an object the module now owns.
  p.release();
  return true;
}
