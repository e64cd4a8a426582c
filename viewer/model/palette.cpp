/*
 * Holds a window of low and high value with its display options and converts it to and from two
 * stored forms: a one-line text split by back-quotes (ToString, FromString) and a sectioned
 * resource file (Save, Load). Both readers start from ResetToAuto and then branch on the kind they
 * find. GetEffectiveWindow applies the tune to the raw window without changing it, while SetManual
 * folds the tune in for good. Filters are made, named and cloned through a catalogue installed
 * from outside; without one, a filter's name is kept but no filter object is made.
 */
#include "viewer/model/palette.h"

#include <atomic>
#include <cmath>
#include <cwchar>
#include <cwctype>

#include "viewer/model/color_table.h"
#include "viewer/model/modality.h"
#include "viewer/model/number_text.h"

namespace {

// Installed from outside and not owned; null until then. Users load the pointer once into a local
// and test that, so a concurrent change cannot turn it null between test and call.
std::atomic<IFilterCatalogue*> g_catalogue{nullptr};
std::atomic<bool (*)()> g_preferVoiLut{nullptr};

constexpr wchar_t kTick = L'`';

std::wstring Lower(std::wstring s) {
  for (wchar_t& c : s) c = static_cast<wchar_t>(std::towlower(c));
  return s;
}

bool EqualNoCase(const std::wstring& a, const wchar_t* b) {
  return Lower(a) == Lower(b);
}

// Lower maps one character to one, so a position found in the lowered copy is valid in the text
// itself.
std::size_t FindNoCase(const std::wstring& text, const wchar_t* tag) {
  return Lower(text).find(Lower(tag));
}

std::wstring ModalityName(int code) {
  const wchar_t* name = ModalityToString(code);
  return name ? name : L"";
}

// Up to max numbers separated by back-quotes from the start of the text.
int ReadTickNumbers(const std::wstring& text, double* values, int max) {
  // A number not followed by a back-quote is the last one read, so "1`2'x" gives two numbers.
  const wchar_t* p = text.c_str();
  int read = 0;
  while (read < max && ReadDouble(p, values[read])) {
    ++read;
    if (*p != kTick) break;
    ++p;
  }
  return read;
}

// The integers of a "TAG:%d[:%d]" field.
int ReadTagIntegers(const std::wstring& field, std::size_t tagLength, int* values, int max) {
  const wchar_t* p = field.c_str() + tagLength;
  int read = 0;
  while (read < max) {
    if (*p != L':') break;
    ++p;
    wchar_t* end = nullptr;
    const long v = std::wcstol(p, &end, 10);
    if (end == p) break;
    values[read++] = static_cast<int>(v);
    p = end;
  }
  return read;
}

// The field that starts at the tag, up to the next back-quote.
std::wstring FieldAt(const std::wstring& text, std::size_t at) {
  const auto end = text.find(kTick, at);
  return text.substr(at, end == std::wstring::npos ? std::wstring::npos : end - at);
}

std::wstring TrimText(const SPaletteTrim& trim) {
  std::wstring text = SPaletteTrim::kMarker;
  for (int i = 0; i < 4; ++i) {
    if (i) text += kTick;
    text += FormatFixed(trim.values[i]);
  }
  return text;
}

// Four numbers are taken or none: a shorter list leaves the 0.05 defaults, which also stand for a
// missing marker since ToString omits a default trim.
void ReadTrim(const std::wstring& text, SPaletteTrim& trim) {
  for (double& v : trim.values) v = 0.05;
  const auto at = text.find(SPaletteTrim::kMarker);
  if (at == std::wstring::npos) return;
  double v[4];
  if (ReadTickNumbers(text.substr(at + std::wcslen(SPaletteTrim::kMarker)), v, 4) == 4)
    for (int i = 0; i < 4; ++i) trim.values[i] = v[i];
}

bool TrimIsDefault(const SPaletteTrim& trim) {
  for (double v : trim.values)
    if (v != 0.05) return false;
  return true;
}

std::optional<double> ReadKey(Config::IResourceFile* loader, const wchar_t* section,
                              const wchar_t* key) {
  auto value = loader->GetValue(section, key);
  if (!value) return std::nullopt;
  const wchar_t* p = value->c_str();
  double v = 0;
  ReadDouble(p, v);
  return v;
}

}  // namespace

void SetFilterCatalogue(IFilterCatalogue* catalogue) {
  g_catalogue.store(catalogue);
}

IFilterCatalogue* GetFilterCatalogue() {
  return g_catalogue.load();
}

void SetPreferVoiLutReader(bool (*reader)()) {
  g_preferVoiLut.store(reader);
}

bool PrefersVoiLut() {
  bool (*reader)() = g_preferVoiLut.load();
  return reader && reader();
}

// Writes SApplyFilter:name,1 and, when both a filter and a catalogue exist, the kind's name and
// the parameters after further commas. FromString ends the name at the first comma, so a name must
// not hold one.
std::wstring SApplyFilter::ToString() const {
  std::wstring text = L"SApplyFilter:" + name + L",1";
  IFilterCatalogue* catalogue = GetFilterCatalogue();
  if (filter && catalogue)
    text += L"," + catalogue->KindName(*filter) + L"," + filter->GetParameterText();
  return text;
}

// With no catalogue, an unknown kind or a failed creation the result is still true: the name is
// kept and filter stays null, so callers have to test filter itself. SetParameterText gets the
// whole text, not just the parameters.
bool SApplyFilter::FromString(const std::wstring& text) {
  filter.reset();
  name.clear();
  const auto at = FindNoCase(text, L"SApplyFilter:");
  if (at == std::wstring::npos) return false;
  const auto start = at + 13;
  const auto comma = text.find(L',', start);
  if (comma == std::wstring::npos) return false;  // the part stays empty
  name = text.substr(start, comma - start);
  int number = 0;
  if (std::swscanf(text.c_str() + comma + 1, L"%d", &number) != 1) return false;
  IFilterCatalogue* catalogue = GetFilterCatalogue();
  if (!catalogue) return true;
  const int kind = catalogue->FilterKindFromName(name);
  if (kind == kNoFilterKind) return true;
  filter = catalogue->CreateFilterOfKind(kind);
  if (!filter) return true;
  return filter->SetParameterText(text);
}

std::wstring SApplyColorTable::ToString() const {
  if (name.empty()) return {};
  return L"`ApplyColorTable:" + name + L"`";
}

bool SApplyColorTable::FromString(const std::wstring& text) {
  name.clear();
  table = nullptr;
  const auto at = FindNoCase(text, L"`ApplyColorTable:");
  if (at == std::wstring::npos) return false;
  const auto start = at + 17;
  const auto end = text.find(kTick, start);
  if (end == std::wstring::npos) return false;  // the part stays empty
  name = text.substr(start, end - start);
  table = FindColorTable(name);
  return true;
}

// ResetToAuto comes last and replaces the name and kind set above it, so a new palette is
// automatic and named Auto; the window given here is kept.
SPalette::SPalette(double low, double high) {
  SetName(L"No Name");
  m_first = low;
  m_second = high;
  kind = MANUAL;
  ResetToAuto();
}

// The assignment operator does the whole copy, so a new field has to be added there, and in
// operator== if it counts for equality.
SPalette::SPalette(const SPalette& other) : Config::CSerializableResource(), CBasicPalette() {
  SetName(L"No Name");
  *this = other;
}

// Deep copy: the filter is cloned through the catalogue, and the secondary palette is copied along
// with its own secondary. Without a catalogue the copy has the filter's name but no filter. The
// self-assignment test matters because resetting the filter would destroy the source's.
SPalette& SPalette::operator=(const SPalette& other) {
  if (this == &other) return *this;
  CopyIdentity(*other.GetIdentity());
  m_first = other.m_first;
  m_second = other.m_second;
  m_kind = other.m_kind;
  standardIndex = other.standardIndex;
  kind = other.kind;
  automaticKind = other.automaticKind;
  modality = other.modality;
  trim = other.trim;
  roiLeft = other.roiLeft;
  roiRight = other.roiRight;
  roiTop = other.roiTop;
  roiBottom = other.roiBottom;
  tuneExpand = other.tuneExpand;
  tuneShift = other.tuneShift;
  filter.name = other.filter.name;
  filter.filter.reset();
  if (other.filter.filter)
    if (IFilterCatalogue* catalogue = GetFilterCatalogue())
      filter.filter = catalogue->Clone(*other.filter.filter);
  sharpen = other.sharpen;
  colorTable = other.colorTable;
  deferredRecommended = other.deferredRecommended;
  voiLutIndex = other.voiLutIndex;
  windowIndex = other.windowIndex;
  deferredVoiLutIndex = other.deferredVoiLutIndex;
  deferredUseWindow = other.deferredUseWindow;
  manualVoiLut = other.manualVoiLut;
  m_suvUnit = other.m_suvUnit;
  m_suvWindow = other.m_suvWindow;
  if (other.m_secondary)
    SetSecondary(*other.m_secondary);
  else
    ReleaseSecondary();
  return *this;
}

SPalette::~SPalette() {
  ReleaseSecondary();
}

// Compares exactly, leaving out the name, modality, standardIndex, filter and secondary palette;
// of the colour table the name alone counts.
bool SPalette::operator==(const SPalette& o) const {
  return m_first == o.m_first && m_second == o.m_second && m_kind == o.m_kind && kind == o.kind &&
         automaticKind == o.automaticKind && trim.values[0] == o.trim.values[0] &&
         trim.values[1] == o.trim.values[1] && trim.values[2] == o.trim.values[2] &&
         trim.values[3] == o.trim.values[3] && roiLeft == o.roiLeft && roiRight == o.roiRight &&
         roiTop == o.roiTop && roiBottom == o.roiBottom && tuneExpand == o.tuneExpand &&
         tuneShift == o.tuneShift && sharpen == o.sharpen && colorTable.name == o.colorTable.name &&
         voiLutIndex == o.voiLutIndex && windowIndex == o.windowIndex &&
         deferredVoiLutIndex == o.deferredVoiLutIndex && deferredUseWindow == o.deferredUseWindow &&
         manualVoiLut == o.manualVoiLut && deferredRecommended == o.deferredRecommended &&
         m_suvUnit == o.m_suvUnit && m_suvWindow == o.m_suvWindow;
}

void SPalette::SetSecondary(const SPalette& secondary) {
  // Copied before the old one is released, so the present secondary itself may be passed in.
  SPalette* copy = new SPalette(secondary);
  ReleaseSecondary();
  m_secondary = copy;
  m_ownsSecondary = true;
}

void SPalette::ReleaseSecondary() {
  if (m_ownsSecondary) delete m_secondary;
  m_secondary = nullptr;
  m_ownsSecondary = false;
}

// Leaves the window, filter, secondary palette, deferred fields and SUV fields as they are.
// tuneExpand becomes 1.5 here, so code that goes on to set a manual window has to put it back to
// 1.
void SPalette::ResetToAuto() {
  kind = AUTOMATIC;
  automaticKind = 1;
  standardIndex = -1;
  modality = 0;
  for (double& v : trim.values) v = 0.05;
  SetName(L"Auto");
  roiLeft = 0.25;
  roiRight = 0.75;
  roiTop = 0.25;
  roiBottom = 0.75;
  tuneExpand = 1.5;
  tuneShift = 0;
  sharpen = false;
  colorTable.name.clear();
  colorTable.table = nullptr;
  voiLutIndex = -1;
  windowIndex = -1;
  manualVoiLut = false;
}

void SPalette::SetManual() {
  kind = MANUAL;
  automaticKind = 0;
  standardIndex = -1;
  modality = 0;
  SetName(L"Manual");
  // Must come before the tune is reset, so that the effective window stays the same: 0 to 100 with
  // expand 1.5 and shift 10 becomes -15 to 135. Passing the members as outputs works because
  // GetEffectiveWindow copies them first.
  if (HasTune()) GetEffectiveWindow(m_first, m_second);
  tuneExpand = 1;
  tuneShift = 0;
  voiLutIndex = -1;
  windowIndex = -1;
  manualVoiLut = false;
}

void SPalette::SetRecommended() {
  kind = RECOMMENDED;
  automaticKind = 0;
  standardIndex = -1;
  for (double& v : trim.values) v = 0.05;
  modality = 0;
  SetName(L"Recommended");
  tuneExpand = 1.0;
  tuneShift = 0;
  deferredRecommended = false;
  deferredVoiLutIndex = -1;
  deferredUseWindow = false;
  ReleaseSecondary();
  roiLeft = 0.25;
  roiRight = 0.75;
  roiTop = 0.25;
  roiBottom = 0.75;
  if (PrefersVoiLut()) {
    voiLutIndex = 0;
    windowIndex = -1;
  } else {
    voiLutIndex = -1;
    windowIndex = 0;
  }
  manualVoiLut = false;
}

// ToString and Save test standardIndex before kind, so an index other than -1 makes them write a
// standard palette; kind itself is not changed here.
void SPalette::SetStdIndex(int index) {
  standardIndex = index;
  voiLutIndex = -1;
  windowIndex = -1;
  manualVoiLut = false;
}

void SPalette::SetRoiFromRect(const plat::ui::Rect& rect, const plat::ui::Size& size) {
  // Comes first because it sets the default region. The edges are then stored as fractions of the
  // size: 50 to 150 in a width of 200 gives 0.25 to 0.75. Neither part of size may be 0.
  ResetToAuto();
  roiLeft = static_cast<double>(rect.left) / size.cx;
  roiRight = static_cast<double>(rect.right) / size.cx;
  roiTop = static_cast<double>(rect.top) / size.cy;
  roiBottom = static_cast<double>(rect.bottom) / size.cy;
}

// Widens about the centre, then shifts: d is half the added width, so a tuned window is tuneExpand
// times as wide as the raw one.
void SPalette::GetEffectiveWindow(double& low, double& high) const {
  const double l = m_first, h = m_second;
  if (HasTune()) {
    const double d = (tuneExpand - 1) * (h - l) * 0.5;
    low = tuneShift + l - d;
    high = tuneShift + h + d;
  } else {
    low = l;
    high = h;
  }
}

double SPalette::GetCenter() const {
  double l, h;
  GetEffectiveWindow(l, h);
  return (l + h) / 2;
}

double SPalette::GetWidth() const {
  double l, h;
  GetEffectiveWindow(l, h);
  return h - l;
}

// A positive scale takes the raw window in thousandths of the scale and ignores the tune: 500 at
// scale 2000 gives 1000.
void SPalette::GetScaledWindow(double scale, double& low, double& high) const {
  if (scale > 0) {
    low = m_first / 1000 * scale;
    high = m_second / 1000 * scale;
  } else {
    GetEffectiveWindow(low, high);
  }
}

// target must not be this palette, as it is overwritten before the window is read. The window goes
// in after SetManual, which could otherwise apply the new palette's default tune to it.
void SPalette::CopyAsManual(SPalette& target) const {
  target = SPalette(0, 255);
  target.SetManual();
  GetEffectiveWindow(target.m_first, target.m_second);
}

bool SPalette::IsSharpening() const {
  if (filter.filter)
    if (IFilterCatalogue* catalogue = GetFilterCatalogue())
      if (catalogue->IsSharpening(*filter.filter)) return true;
  return sharpen;
}

// A NaN edge fails the comparisons. No upper limit is checked, so an edge above 1 passes.
bool SPalette::HasValidRoi() const {
  return roiLeft < roiRight && roiTop < roiBottom && roiLeft >= 0 && roiRight > 0 && roiTop >= 0 &&
         roiBottom > 0;
}

std::wstring SPalette::GetSuvUnitText() const {
  return SuvUnitName(m_suvUnit);
}

// Writes the name, the kind, the values of that kind, an apostrophe, the filter, and then the
// optional sharpening, colour table and trim. FromString reads name and kind by position but finds
// the parts behind the apostrophe by their tags.
std::wstring SPalette::ToString() const {
  const int written = WrittenKind();
  std::wstring text = GetName();
  text += kTick;
  // Head.
  if (standardIndex != -1) {
    text += L"STD`";
  } else if (kind == MANUAL) {
    text += L"MANUAL`" + ModalityName(modality) + L"`";
  } else {
    text += PaletteKindName(kind, automaticKind) + L"`";
  }
  // Values.
  if (standardIndex != -1) {
    text += std::to_wstring(standardIndex);
  } else if (kind == MANUAL && modality == MODALITY_CT) {
    // CT is written as centre and width: a window of 0 to 80 becomes 40 and 80. FromString turns
    // it back.
    text += FormatFixed((m_first + m_second) / 2) + L"`" + FormatFixed(m_second - m_first);
  } else if (kind == MANUAL) {
    text += FormatFixed(m_first) + L"`" + FormatFixed(m_second);
  } else if (kind == AUTOMATIC) {
    // Placeholders that hold the place of four numbers; the real trim follows at the end under its
    // own marker when it is not the default.
    text += L"0.050000`0.050000`0.050000`0.050000";
  } else if (kind == RECOMMENDED) {
    text +=
        L"VOILUTIDX:" + std::to_wstring(voiLutIndex) + L":" + std::to_wstring(windowIndex) + L"`";
  }
  // Extra and tune.
  if (written == MANUAL) {
    text += L"`MANUALVOILUT:" + std::to_wstring(manualVoiLut ? voiLutIndex : -1) + L"`";
  } else if (written == AUTOMATIC) {
    if (HasValidRoi())
      for (double v : {roiLeft, roiRight, roiTop, roiBottom}) text += L"`" + FormatFixed(v);
    if (HasTune()) text += L"`" + FormatFixed(tuneExpand) + L"`" + FormatFixed(tuneShift);
  }
  // The apostrophe is not a back-quote, so it ends the list that ReadTickNumbers reads ahead of
  // the filter text.
  text += L"'" + filter.ToString();
  if (sharpen) text += L"`SHARPENED";
  text += colorTable.ToString();
  if (!TrimIsDefault(trim)) text += TrimText(trim);
  return text;
}

bool SPalette::FromString(const std::wstring& text) {
  ResetToAuto();
  const auto first = text.find(kTick);
  if (first == std::wstring::npos || first == 0) return false;
  SetName(text.substr(0, first).c_str());
  const auto second = text.find(kTick, first + 1);
  if (second == std::wstring::npos) return false;
  ParsePaletteKind(text.substr(first + 1, second - first - 1), kind, automaticKind);
  filter.FromString(text);
  sharpen = text.find(L"`SHARPENED") != std::wstring::npos;
  colorTable.FromString(text);
  const std::wstring rest = text.substr(second + 1);

  switch (kind) {
    case STANDARD:
      standardIndex = static_cast<int>(std::wcstol(rest.c_str(), nullptr, 10));
      return true;
    case RECOMMENDED: {
      // Also replaces the name with Recommended, but keeps the filter, sharpen flag and colour
      // table read above. The two indexes then come from the tag; an incomplete tag leaves the
      // defaults.
      SetRecommended();
      const auto at = text.find(L"VOILUTIDX");
      if (at != std::wstring::npos) {
        int v[2];
        if (ReadTagIntegers(FieldAt(text, at), 9, v, 2) == 2) {
          voiLutIndex = v[0];
          windowIndex = v[1];
        } else {
          SetRecommended();
        }
      }
      return true;
    }
    case MANUAL: {
      const auto tick = rest.find(kTick);
      if (tick != std::wstring::npos) {
        modality = StringToModality(rest.substr(0, tick).c_str());
        const std::wstring numbers = rest.substr(tick + 1);
        double v[2];
        if (numbers.size() > 2 && ReadTickNumbers(numbers, v, 2) == 2) {
          if (modality == MODALITY_CT) {
            m_first = v[0] - v[1] * 0.5;
            m_second = v[0] + v[1] * 0.5;
          } else {
            m_first = v[0];
            m_second = v[1];
          }
          // ResetToAuto left an expand of 1.5, which must not widen the window just read.
          tuneExpand = 1;
          tuneShift = 0;
          voiLutIndex = -1;
          windowIndex = -1;
          manualVoiLut = false;
          const auto at = text.find(L"MANUALVOILUT");
          if (at != std::wstring::npos) {
            int index = -1;
            if (ReadTagIntegers(FieldAt(text, at), 12, &index, 1) == 1) {
              voiLutIndex = index;
              manualVoiLut = index != -1;
            }
          }
          return true;
        }
      }
      ResetToAuto();
      return false;
    }
    default: {
      double v[10];
      const int read = ReadTickNumbers(rest, v, 10);
      double* targets[] = {&roiLeft, &roiRight, &roiTop, &roiBottom, &tuneExpand, &tuneShift};
      // The first four numbers are the placeholders and are passed over; of ten, numbers 5 to 8
      // are the region, 9 and 10 the tune. They are stored before the count is judged, so a false
      // return may leave some of them changed.
      for (int i = 4; i < read; ++i) *targets[i - 4] = v[i];
      if (!std::isfinite(tuneExpand) || !std::isfinite(tuneShift)) {
        tuneExpand = 1;
        tuneShift = 0;
      }
      ReadTrim(text, trim);
      return read == 4 || read == 5 || read == 6 || read == 8 || read == 10;
    }
  }
}

bool SPalette::Save(Config::IResourceFile* loader) {
  if (!loader) return false;
  const bool sharpening = IsSharpening();
  if (filter.filter || sharpening) {
    loader->EnsureSection(L"FILTER");
    // The key is removed when there is no filter, since Load would otherwise bring back the one
    // from an earlier save.
    if (filter.filter)
      loader->SetValue(L"FILTER", L"Filter string", filter.ToString());
    else
      loader->RemoveKey(L"FILTER", L"Filter string");
    if (sharpening)
      loader->SetValue(L"FILTER", L"Sharpen", L"1");
    else
      loader->RemoveKey(L"FILTER", L"Sharpen");
  } else {
    loader->RemoveSection(L"FILTER");
  }
  if (!colorTable.name.empty()) loader->SetValue(L"Color Table", L"Name", colorTable.name);
  if (!loader->EnsureSection(L"GENERAL")) return false;
  auto set = [&](const wchar_t* key, const std::wstring& value) {
    loader->SetValue(L"GENERAL", key, value);
  };
  set(L"Name", GetName());
  set(L"Modality", ModalityName(modality));
  if (standardIndex != -1) {
    set(L"Type", L"STD");
  } else if (kind == MANUAL) {
    if (modality == MODALITY_OT) {
      // Code 0 names no modality its loader accepts: stored as a plain manual window.
      set(L"Type", L"MANUAL");
      set(L"GLWMin", FormatFixed(m_first));
      set(L"GLWMax", FormatFixed(m_second));
    } else if (modality == MODALITY_CT) {
      set(L"Type", ModalityName(modality));
      set(L"GLWCTCenter", FormatFixed((m_first + m_second) / 2));
      set(L"GLWCTWidth", FormatFixed(m_second - m_first));
    } else {
      set(L"Type", ModalityName(modality));
      if (modality == MODALITY_PT) set(L"SUV UNIT", std::to_wstring(m_suvUnit));
      set(L"GLWMin", FormatFixed(m_first));
      set(L"GLWMax", FormatFixed(m_second));
    }
  } else {
    set(L"Type", PaletteKindName(kind, automaticKind));
    if (kind == AUTOMATIC) {
      if (!TrimIsDefault(trim)) {
        set(L"Head Brightness", FormatFixed(trim.values[0]));
        set(L"Tail Brightness", FormatFixed(trim.values[1]));
        set(L"Head Volume", FormatFixed(trim.values[2]));
        set(L"Tail Volume", FormatFixed(trim.values[3]));
      }
      if (HasValidRoi()) {
        set(L"RoiLeft", FormatFixed(roiLeft));
        set(L"RoiRight", FormatFixed(roiRight));
        set(L"RoiTop", FormatFixed(roiTop));
        set(L"RoiBottom", FormatFixed(roiBottom));
      }
      if (HasTune() || tuneExpand < 0) {
        set(L"TuneExpand", FormatFixed(tuneExpand));
        set(L"TuneShift", FormatFixed(tuneShift));
      }
    }
  }
  return true;
}

// A false return can come after the filter, colour table or name has been taken over, and the
// palette's earlier state is not restored.
bool SPalette::Load(Config::IResourceFile* loader) {
  ResetToAuto();
  if (!CSerializableResource::Load(loader)) return false;
  sharpen = false;
  if (auto text = loader->GetValue(L"FILTER", L"Filter string")) filter.FromString(*text);
  if (auto value = loader->GetValue(L"FILTER", L"Sharpen")) sharpen = EqualNoCase(*value, L"1");
  if (auto name = loader->GetValue(L"Color Table", L"Name")) {
    colorTable.name = *name;
    colorTable.table = FindColorTable(*name);
  }
  auto name = loader->GetValue(L"GENERAL", L"Name");
  if (!name) return false;
  SetName(name->c_str());
  auto type = loader->GetValue(L"GENERAL", L"Type");
  if (!type) return false;
  auto number = [&](const wchar_t* key) { return ReadKey(loader, L"GENERAL", key); };
  // Save writes the type of a standard palette but not its index, so there is nothing to rebuild
  // it from.
  if (EqualNoCase(*type, L"std")) return false;
  if (EqualNoCase(*type, L"recommended")) {
    SetRecommended();
    return true;
  }
  if (EqualNoCase(*type, L"auto") || EqualNoCase(*type, L"autocol")) {
    const wchar_t* trimKeys[] = {L"Head Brightness", L"Tail Brightness", L"Head Volume",
                                 L"Tail Volume"};
    for (int i = 0; i < 4; ++i) trim.values[i] = number(trimKeys[i]).value_or(0.05);
    double* roi[] = {&roiLeft, &roiRight, &roiTop, &roiBottom};
    const wchar_t* roiKeys[] = {L"RoiLeft", L"RoiRight", L"RoiTop", L"RoiBottom"};
    int present = 0;
    for (int i = 0; i < 4; ++i)
      if (auto v = number(roiKeys[i])) {
        *roi[i] = *v;
        ++present;
      }
    // The region comes whole or not at all: with one to three edges present, the reset undoes
    // those already written.
    if (present > 0 && present < 4) {
      ResetToAuto();
      return false;
    }
    if (auto v = number(L"TuneExpand")) tuneExpand = *v;
    if (auto v = number(L"TuneShift")) tuneShift = *v;
    if (!std::isfinite(tuneExpand) || !std::isfinite(tuneShift)) {
      tuneExpand = 1;
      tuneShift = 0;
    }
    kind = AUTOMATIC;
    automaticKind = EqualNoCase(*type, L"autocol") ? 2 : 1;
    return true;
  }
  // The types left hold a manual window, so the tune that ResetToAuto set must not apply to it.
  tuneExpand = 1;
  tuneShift = 0;
  automaticKind = 0;  // a manual palette has no automatic kind
  auto window = [&](const wchar_t* lowKey, const wchar_t* highKey, double& a, double& b) {
    auto l = number(lowKey), h = number(highKey);
    if (!l || !h) return false;
    a = *l;
    b = *h;
    return true;
  };
  double a = 0, b = 0;
  if (EqualNoCase(*type, L"manual")) {
    if (!window(L"GLWMin", L"GLWMax", a, b)) {
      ResetToAuto();
      return false;
    }
    m_first = a;
    m_second = b;
    kind = MANUAL;
    return true;
  }
  // Save stores the modality's name as the type of a manual palette, so the type is parsed as a
  // modality here; MODALITY_OT means there is no usable one.
  const int code = StringToModality(type->c_str());
  if (code == MODALITY_OT) return false;
  if (code == MODALITY_CT) {
    if (!window(L"GLWCTCenter", L"GLWCTWidth", a, b)) {
      ResetToAuto();
      return false;
    }
    modality = code;
    m_first = a - b * 0.5;
    m_second = b * 0.5 + a;
    kind = MANUAL;
    return true;
  }
  if (!window(L"GLWMin", L"GLWMax", a, b)) {
    ResetToAuto();
    return false;
  }
  m_first = a;
  m_second = b;
  if (code == MODALITY_PT)
    if (auto unit = loader->GetValue(L"GENERAL", L"SUV UNIT"))
      m_suvUnit = static_cast<int>(std::wcstol(unit->c_str(), nullptr, 10));
  modality = code;
  kind = MANUAL;
  return true;
}

// Save stores the number under SUV UNIT, so a code must keep its unit. An unknown code gives an
// empty text.
std::wstring SuvUnitName(int code) {
  switch (code) {
    case 1:
      return L"kBq/ml";
    case 2:
      return L"g/ml";
    case 3:
      return L"cm2/ml";
    case 4:
      return L"g/ml*";
    default:
      return {};
  }
}

std::wstring PaletteKindName(int kind, int automaticKind) {
  switch (kind) {
    case SPalette::AUTOMATIC:
      return automaticKind == 1 ? L"AUTO" : automaticKind == 2 ? L"AUTOCOL" : L"";
    case SPalette::RECOMMENDED:
      return L"RECOMMENDED";
    case SPalette::MANUAL:
      return L"MANUAL";
    case SPalette::STANDARD:
      return L"STD";
    default:
      return {};
  }
}

// The plain numbers must match the kind enumerators of SPalette, because FromString switches on
// them. Unknown text counts as AUTO, so FromString goes on to read automatic values.
void ParsePaletteKind(const std::wstring& text, int& kind, int& automaticKind) {
  const std::wstring t = Lower(text);
  if (t == L"auto") {
    kind = 0;
    automaticKind = 1;
  } else if (t == L"autocol") {
    kind = 0;
    automaticKind = 2;
  } else if (t == L"recommended") {
    kind = 1;
    automaticKind = 0;
  } else if (t == L"manual") {
    kind = 2;
    automaticKind = 0;
  } else if (t == L"std") {
    kind = 3;
    automaticKind = 0;
  } else {
    kind = 0;
    automaticKind = 1;
  }
}

bool IsNearlyEqual(double a, double b) {
  const double d = std::fabs(a - b);
  return d == 0 || d < (std::fabs(a) + std::fabs(b)) * 1e-7;
}
