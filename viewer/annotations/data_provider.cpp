/*
 * Turns numbered annotation fields into display text for one image. GetText takes the object's
 * lock, checks the image and either reuses the field's cached text or has FormatField build a new
 * one. FormatField asks FieldValue for the bare value and adds the prefix, the table marker or the
 * edit-mode placeholder. Text is kept for reuse only when the image header is complete and the
 * field is not volatile. The helpers taking no lock of their own rely on GetText having locked and
 * checked first. A separate mutex guards a process-wide set of live providers.
 */
#include "viewer/annotations/data_provider.h"

#include <cmath>
#include <mutex>
#include <set>

#include "platform/base/text.h"
#include "viewer/annotations/annotation.h"
#include "viewer/annotations/annotation_strings.h"
#include "viewer/annotations/text_formats.h"
#include "viewer/model/data_factory.h"
#include "viewer/model/number_text.h"
#include "viewer/model/study_records.h"

namespace {

// Independent of any provider's m_lock; it covers only the set of live objects, which
// constructors, destructors and LiveCount touch.
std::mutex g_liveLock;
// The set is allocated once and never deleted, so a provider destroyed during static teardown can
// still erase itself from it.
std::set<const CAnnotationDataProvider*>& Live() {
  static auto* live = new std::set<const CAnnotationDataProvider*>;
  return *live;
}

std::wstring S(unsigned int id) {
  return AnnotationString(id);
}

std::wstring Trim(const std::wstring& s) {
  // An all-blank string must leave early, since substr with npos as start would throw. For "  a b
  // " the first kept index is 2 and the last is 4, so three characters are copied.
  const std::size_t b = s.find_first_not_of(L" \t\r\n");
  if (b == std::wstring::npos) return L"";
  return s.substr(b, s.find_last_not_of(L" \t\r\n") - b + 1);
}

// The first "%s" of a text filled literally.
std::wstring Fill(const std::wstring& text, const std::wstring& value) {
  // The value goes in as plain text, so a percent sign inside it is not read as a format. A text
  // without "%s" comes back unchanged.
  std::wstring out = text;
  const std::size_t at = out.find(L"%s");
  if (at != std::wstring::npos) out.replace(at, 2, value);
  return out;
}

// A "%c" marker template: the first "%c" becomes the table marker, then the numbers.
std::wstring Marked(const std::wstring& templ, std::initializer_list<double> values) {
  // The marker is replaced before FormatNumbers runs, so that the placeholders left over match the
  // list of values one for one. A marker in first position is what FormatField later recognises.
  std::wstring t = templ;
  const std::size_t at = t.find(L"%c");
  if (at != std::wstring::npos) t.replace(at, 2, L"*");
  return FormatNumbers(t, values);
}

// While this is true, several date fields bypass the user's date format and show stored text or a
// directly formatted date instead. The flag sits in the shared data factory and so applies to all
// providers at once.
bool LegacyFormats() {
  return CDataFactory::Instance().GetDateFormats().pending;
}

// Missing and empty become the same here; callers treat both as no value.
std::wstring Text(const OptText& t) {
  return t ? *t : std::wstring();
}

// "%.2f" below 10, "%.1f" below 100, else the rounded integer.
std::wstring NmNumber(double v) {
  // The range is chosen before rounding, so 9.996 still takes two decimals and reads 10.00, and
  // 99.96 reads 100.0.
  if (v < 10) return FormatNumbers(L"%.2f", {v});
  if (v < 100) return FormatNumbers(L"%.1f", {v});
  return FormatNumbers(L"%lld", {static_cast<double>(std::llround(v))});
}

// Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3. The result stays a double because
// FormatNumbers takes doubles.
double Round(double v) {
  return static_cast<double>(std::llround(v));
}

const wchar_t kDegree[] = L"\u00B0";

}  // namespace

// Adds the frame's increment to the base angle. An empty result means the angle is unknown, which
// callers must keep apart from an angle of 0. frameIndex counts from zero, while GetFrameNumber,
// from which callers derive it, is one higher.
std::optional<double> GetFrameAngle(const IAnnotationImage& image, double base,
                                    const std::wstring& incrementName, int frameIndex) {
  const std::wstring motion = image.GetValueText(L"Positioner Motion");
  // Without a motion value the base angle is trusted only for an image whose frame number is 0;
  // for other frame numbers nothing tells whether the angle moved.
  if (motion.empty()) {
    if (image.GetFrameNumber() == 0) return base;
    return std::nullopt;
  }
  if (motion == L"STATIC") return base;
  if (motion != L"DYNAMIC") return std::nullopt;
  const std::wstring increments = image.GetValueText(incrementName);
  if (increments.empty()) return std::nullopt;
  // Unreadable pieces are kept as empty entries so that later ones stay aligned with their frames.
  // "1\x\3" gives 1, unknown, 3: index 1 has no angle, index 2 still gets base + 3.
  std::vector<std::optional<double>> pieces;
  for (std::size_t start = 0;;) {
    const std::size_t end = increments.find(L'\\', start);
    const std::wstring piece =
        Trim(increments.substr(start, end == std::wstring::npos ? end : end - start));
    const wchar_t* p = piece.c_str();
    double value = 0;
    // The end check rejects a piece with trailing characters, such as "12abc", rather than
    // accepting its leading number.
    if (!piece.empty() && ReadDouble(p, value) && *p == 0 && std::isfinite(value))
      pieces.emplace_back(value);
    else
      pieces.emplace_back(std::nullopt);
    // Leaving only after the piece is stored means a trailing separator adds one empty entry. "2\"
    // therefore counts as two pieces and is not taken as a single constant step.
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  // A single increment is a constant step per frame. With base 10, step 2 and index 3, the L-arm
  // gets 10 + 2 * 3 = 16, so its first frame sits at the base; other angles get 10 + 2 * 4 = 18,
  // one step already applied on the first frame.
  if (pieces.size() == 1) {
    if (!pieces[0]) return std::nullopt;
    const int n = incrementName == L"L-Arm angle increment" ? frameIndex : frameIndex + 1;
    return base + *pieces[0] * n;
  }
  // With several increments, each is an offset from the base and not from the previous frame: base
  // 10 with 0, 2, 5 gives 15 at index 2, not 17. An index outside the list leaves the angle
  // unknown.
  if (frameIndex >= 0 && frameIndex < static_cast<int>(pieces.size()) &&
      pieces[static_cast<std::size_t>(frameIndex)])
    return base + *pieces[static_cast<std::size_t>(frameIndex)];
  return std::nullopt;
}

// Reads the code as three decimal digits, hundreds first, each from 1 to 6 selecting one string.
// 315 yields strings 221, 219 and 223 in that order; in 30 both zeros are skipped and only 221
// remains. Digits 7 to 9 are skipped as well, and a negative code gives an empty text.
std::wstring OrientationLetters(int code) {
  static const unsigned int kLetters[] = {219, 220, 221, 222, 223, 224};
  std::wstring out;
  if (code < 0) return out;
  for (int divisor : {100, 10, 1}) {
    const int digit = code / divisor % 10;
    if (digit >= 1 && digit <= 6) out += S(kLetters[digit - 1]);
  }
  return out;
}

// Fields that GetText rebuilds on every call. A field whose value can change while the image stays
// the same, such as the zoom (4) or the window (7), has to be listed here, or its first text would
// stay once the header is complete.
bool CAnnotationDataProvider::IsVolatileField(int fieldId) {
  switch (fieldId) {
    case 1:
    case 4:
    case 6:
    case 7:
    case 34:
    case 48:
    case 49:
    case 50:
    case 51:
    case 53:
    case 54:
    case 55:
    case 64:
    case 66:
    case 71:
    case 81:
    case 82:
      return true;
    default:
      return false;
  }
}

// Fields whose new text is compared with the previous one to set the caller's changed flag. Each
// one must also be volatile: a field served from the cache never reaches that comparison.
bool CAnnotationDataProvider::IsTrackedField(int fieldId) {
  switch (fieldId) {
    case 4:
    case 6:
    case 7:
    case 48:
    case 49:
    case 50:
    case 51:
    case 64:
    case 66:
      return true;
    default:
      return false;
  }
}

// A null image is accepted: GetZoom then returns 0 and GetText a fixed message.
CAnnotationDataProvider::CAnnotationDataProvider(const IAnnotationImage* image) : m_image(image) {
  std::lock_guard<std::mutex> hold(g_liveLock);
  Live().insert(this);
}

CAnnotationDataProvider::~CAnnotationDataProvider() {
  std::lock_guard<std::mutex> hold(g_liveLock);
  Live().erase(this);
}

int CAnnotationDataProvider::LiveCount() {
  std::lock_guard<std::mutex> hold(g_liveLock);
  return static_cast<int>(Live().size());
}

// Returns 0 both when the lock times out and when there is no image, so a caller must not divide
// by the result unchecked.
double CAnnotationDataProvider::GetZoom() {
  CLock lock(&m_lock, 60000);
  if (lock.IsTimeOut() || !m_image) return 0;
  return m_image->GetZoom();
}

// For callers that already hold m_lock, as FormatField does under GetText; outside callers go
// through GetPlaceholder, which takes the lock itself.
std::wstring CAnnotationDataProvider::PlaceholderUnlocked(int fieldId) {
  return L"<" + GetAnnotationFieldName(fieldId) + L">";
}

std::wstring CAnnotationDataProvider::GetPlaceholder(int fieldId) {
  CLock lock(&m_lock, 60000);
  if (lock.IsTimeOut()) return L"";
  return PlaceholderUnlocked(fieldId);
}

// An empty optional means there is nothing to show or the lock timed out. A bad field id, a
// missing image and a missing slice instead return a message as ordinary text, which is not stored
// in the cache.
std::optional<std::wstring> CAnnotationDataProvider::GetText(int fieldId,
                                                             const std::wstring& format,
                                                             const std::wstring& prefix,
                                                             bool editMode, int positionFlags,
                                                             bool* changed) {
  // Cleared before the lock is tried, so every early return leaves the flag false.
  if (changed) *changed = false;
  CLock lock(&m_lock, 60000);
  if (lock.IsTimeOut()) return std::nullopt;
  // The order of these checks matters: the id must be in range before it indexes the cache, and
  // the image must exist before it is asked for a slice.
  if (fieldId < 0 || fieldId >= kAnnotationFieldCount) return S(11158);
  if (!m_image) return S(11159);
  if (!m_image->HasSlice()) return S(11160);
  const std::size_t slot = static_cast<std::size_t>(fieldId);
  const bool complete = m_image->IsHeaderComplete();
  // With an incomplete header, values may still arrive, so even ordinary fields are rebuilt on
  // each call until it is complete.
  const bool cacheable = complete && !IsVolatileField(fieldId);
  if (!(cacheable && m_computed[slot])) {
    std::wstring text = FormatField(fieldId, format, prefix, editMode, positionFlags);
    // Must come before the move below, while the slot still holds the old text. The slot starts
    // out empty, so the first non-empty text of a tracked field already counts as a change.
    if (changed && IsTrackedField(fieldId) && text != m_cache[slot]) *changed = true;
    m_cache[slot] = std::move(text);
    // Text built from an incomplete header stays marked as not computed, which makes the next call
    // build it again. For volatile fields the mark has no effect, since cacheable is false for
    // them.
    m_computed[slot] = complete;
  }
  if (m_cache[slot].empty()) return std::nullopt;
  return m_cache[slot];
}

// Needs m_lock held and m_image set; GetText ensures both. An empty result means the field shows
// nothing.
std::wstring CAnnotationDataProvider::FormatField(int fieldId, const std::wstring& format,
                                                  const std::wstring& prefix, bool editMode,
                                                  int positionFlags) {
  // The error marker passes through as the text itself, before the format can reach any number
  // formatting.
  if (format == kFormatError) return kFormatError;
  const std::vector<std::wstring> type = m_image->GetImageTypeValues();
  // The size check comes first because the list may have fewer than four values. Such an image
  // gets no annotation text at all, not even a placeholder in edit mode.
  if (type.size() > 3 && type[3] == L"DI COMPARISON SCREENSHOT") return L"";
  bool wholeText = false;
  const std::wstring value = FieldValue(fieldId, format, editMode, positionFlags, wholeText);
  // FieldValue sets this flag when its result is already complete, so neither prefix nor
  // placeholder is added.
  if (wholeText) return value;
  std::wstring text;
  // A leading "*" marks table text and must remain the first character, so the prefix goes behind
  // it on a line of its own: prefix "A" with "*B" becomes "*A\nB". Other values simply follow the
  // prefix, and an empty value leaves the prefix alone.
  if (value.empty())
    text = prefix;
  else if (value[0] == L'*')
    text = L"*" + (prefix.empty() ? L"" : prefix + L"\n") + value.substr(1);
  else
    text = prefix + value;
  // Applies only if value and prefix are both empty; the field then appears under its own name in
  // angle brackets instead of vanishing from the editor.
  if (editMode && text.empty()) text = PlaceholderUnlocked(fieldId);
  return text;
}

// Produces the bare value without the prefix. It reads m_image unchecked and expects a slice, so
// it may run only after GetText's checks. An empty result means no value, and FormatField decides
// what to show then.
std::wstring CAnnotationDataProvider::FieldValue(int fieldId, const std::wstring& format,
                                                 bool editMode, int positionFlags,
                                                 bool& wholeText) {
  const IAnnotationImage& im = *m_image;
  const CPatientInfo* patient = im.GetPatientInfo();
  const CStudyInfo* study = im.GetStudyInfo();
  const bool anonymised = im.IsAnonymised();
  // Combines a template from the string table with the caller's number format, so the wording
  // stays fixed while the format governs the digits.
  auto two = [&](unsigned int id, std::initializer_list<double> values) {
    return FormatTwoStep(S(id), format, values);
  };
  auto has = [&](const wchar_t* name) { return im.HasValue(name); };
  // An absent value reads as 0, so fields where 0 is a real value call has first.
  auto number = [&](const wchar_t* name) { return im.GetValueNumber(name, 0); };
  auto header = [&](const wchar_t* name) { return im.GetValueText(name); };
  auto studyText = [&](const wchar_t* key) {
    return study ? Text(study->GetString(key)) : std::wstring();
  };
  auto userDate = [&](const DateValue& v) { return FormatUserDate(v, format); };
  // Shared by the two positioner angles. For study modality code 7 the angle is worked out per
  // frame and its sign selects the template, so -12.5 is shown as 12.5 under the negative one and
  // 0 goes to the positive one. Other modalities show the header text as it stands. absentUnknown
  // chooses between the unknown message and nothing when the header lacks the angle.
  auto positioner = [&](const wchar_t* name, const wchar_t* increment, const wchar_t* positive,
                        const wchar_t* negative, bool absentUnknown) -> std::wstring {
    if (!has(name)) return absentUnknown ? S(6006) : L"";
    if (im.GetStudyModalityCode() != 7) return header(name);
    const std::optional<double> angle =
        GetFrameAngle(im, number(name), increment, im.GetFrameNumber() - 1);
    if (!angle) return S(6006);
    if (*angle >= 0) return FormatTwoStep(std::wstring(positive) + kDegree, format, {*angle});
    return FormatTwoStep(std::wstring(negative) + kDegree, format, {-*angle});
  };
  switch (fieldId) {
    case 0:
      return editMode ? S(11075) : L"";
    case 1: {
      if (!im.ShowsOrientationLetters()) return L"";
      // The position flag of an edge is translated to the index GetOrientationCode expects: 1 to
      // 2, 2 to 3, 4 to 0 and 8 to 1. A combination such as 3 names no single edge and takes the
      // default branch.
      int edge = -1;
      switch (positionFlags) {
        case 1:
          edge = 2;
          break;
        case 2:
          edge = 3;
          break;
        case 4:
          edge = 0;
          break;
        case 8:
          edge = 1;
          break;
        default:
          // Keeps FormatField from putting a prefix in front of this message.
          wholeText = true;
          return S(11179);
      }
      const int code = im.GetOrientationCode(edge);
      return code == 0 ? L"" : OrientationLetters(code);
    }
    case 2:
      return FormatNumbers(L"%d", {static_cast<double>(im.GetImageNumber())});
    case 3: {
      // Repetition and echo time are required together; without either, the inversion time and
      // flip angle are not shown here, though fields 23 and 24 still give them separately.
      if (!has(L"Repetition Time") || !has(L"Echo Time")) return L"";
      std::wstring text = two(11167, {number(L"Repetition Time"), number(L"Echo Time")});
      if (has(L"Inversion Time")) text += L"\n" + two(11168, {number(L"Inversion Time")});
      if (has(L"Flip Angle")) text += L"\n" + two(11169, {number(L"Flip Angle")});
      return L"*" + text;
    }
    case 4: {
      const double zoom = im.GetZoom();
      const double ps0 = im.GetPixelSpacing(0), ps1 = im.GetPixelSpacing(1);
      const double trueSize = im.GetTrueSizeFactor();
      // The true-size factor is used only when both pixel spacings are known; otherwise the plain
      // zoom is shown, with or without the nominal one.
      if (ps0 != 0 && ps1 != 0 && trueSize != 0) return two(11172, {trueSize});
      if (im.IsNominalZoomDisplayOn()) {
        const double m0 = im.GetMonitorPixelSize(0), m1 = im.GetMonitorPixelSize(1);
        double nominal = 0;
        // One nominal factor makes sense only if monitor pixels and image pixels are both square;
        // otherwise it stays 0. A monitor pixel of 0.2, zoom 2 and spacing 0.5 give 0.2 * 2 / 0.5
        // = 0.8.
        if (m0 > 0 && m0 == m1 && ps0 > 0 && ps0 == ps1) nominal = m0 * zoom / ps1;
        return two(11225, {zoom, nominal});
      }
      return two(11173, {zoom});
    }
    case 5:
      if (!im.HasBedPosition()) return L"*" + two(11174, {im.GetSliceThickness()});
      return L"*" + two(11175, {im.GetBedPosition(), im.GetSliceThickness()});
    case 6: {
      std::wstring text;
      // Puts a line break between entries but none before the first.
      auto line = [&](const std::wstring& l) { text += (text.empty() ? L"" : L"\n") + l; };
      if (im.HasFilterResults()) line(S(11181));
      const int projection = im.GetFastScrollProjection();
      if (projection >= 0 && projection <= 2) {
        // The projection continues the filter entry on the same line after a comma, which is why
        // it does not go through the line helper.
        if (!text.empty()) text += L", ";
        static const unsigned int kProjection[] = {11184, 11183, 11182};
        text += S(kProjection[projection]);
      }
      if (const std::optional<SAnnotationCompression> c = im.GetCompression()) {
        // Stays true unless the study record or the image header says the best available quality
        // is lossy. It decides below whether a method name may replace the ratio.
        bool best = true;
        if (study && !study->IsBestQualityLossless()) best = false;
        if (plat::EqualNoCase(Trim(header(L"BEST_QUALITY_AVAILABLE")), L"LOSSY")) best = false;
        if (best && c->kind == 4) {
          const std::vector<std::wstring> methods = im.GetLossyMethodTexts();
          if (!methods.empty()) line(S(11185) + L" : " + methods[0]);
          return text;
        }
        const double p = c->uncompressedSize, s = c->compressedSize;
        // Guards the division: a compressed size of 0 or a non-finite ratio adds no entry.
        if (s != 0 && std::isfinite(p / s)) {
          if (p == s && !best) {
            line(S(11185));
          } else {
            // The truncated ratio picks the precision. 10.7 gives 10 and reads 1:10, while 4.9
            // truncates to 4, is not above 4, and reads 1:4.9.
            const double q = std::trunc(p / s);
            if (q > 4)
              line(FormatNumbers(L"Lossy 1:%d", {q}));
            else
              line(FormatNumbers(L"Lossy 1:%.1f", {p / s}));
          }
        }
      }
      return text;
    }
    case 7: {
      if (im.IsFusionSlice()) {
        const SAnnotationWindow w = im.GetFusionWindow(0);
        // Shows width and centre rather than the bounds: low -160 and high 240 become 400 and 40.
        return Marked(S(11186), {Round(w.high - w.low), Round((w.high + w.low) / 2)});
      }
      std::wstring text;
      if (im.GetPalettePresetKind() == 1)
        if (const std::optional<std::wstring> lut = im.GetCurrentVoiLutExplanation())
          text = Fill(L"VOI LUT: %s \n", *lut);
      const int modality = im.GetModalityCode();
      // This modality shows at most the lookup table explanation, never width and centre.
      if (modality == 6) return text;
      const SAnnotationWindow w = im.GetPaletteWindow();
      const double width = w.high - w.low, centre = (w.high + w.low) / 2;
      // The numbers here are formatted by size through NmNumber and arrive as text, so the
      // template is filled by Fill, not Marked. The first call uses up the first "%s", leaving the
      // next one for the centre.
      if (modality == 3) {
        std::wstring t = S(11187);
        const std::size_t c = t.find(L"%c");
        if (c != std::wstring::npos) t.replace(c, 2, L"*");
        t = Fill(t, NmNumber(width));
        return text + Fill(t, NmNumber(centre));
      }
      return text + Marked(S(11186), {Round(width), Round(centre)});
    }
    case 8:
      return S(11180) + im.GetContrastAgent();
    case 9:
    case 10: {
      // The replacement is looked up before the patient record, so it also appears when the image
      // has no patient information.
      if (anonymised)
        if (const std::optional<SPatientReplacement> r = im.GetPatientReplacement())
          return fieldId == 9 ? r->name : r->id;
      if (!patient) return L"";
      return Text(fieldId == 9 ? patient->GetPatientName() : patient->GetPatientId());
    }
    case 11:
      return has(L"Reconstruction Diameter") ? two(11188, {number(L"Reconstruction Diameter")})
                                             : L"";
    case 12: {
      const std::wstring description = im.GetSeriesDescription();
      // A replacement is used only where there was a description to replace; an empty one stays
      // empty.
      if (anonymised && !description.empty())
        if (const std::optional<std::wstring> r = im.GetReplacementSeriesDescription()) return *r;
      return description;
    }
    case 13:
      return studyText(L"Scanner Name");
    case 14:
      return studyText(L"Scanner Manufacturer");
    case 15:
      return studyText(L"Scanner Model");
    case 16: {
      if (anonymised) {
        // An anonymised image never falls back to the patient record here: without a valid
        // replacement date the field is empty.
        const std::optional<SPatientReplacement> r = im.GetPatientReplacement();
        if (!r || r->birthDate.status != DateStatus::valid) return L"";
        if (LegacyFormats()) return Fill(S(11190), FormatDateDirectly(r->birthDate, L"%d/%B/%Y"));
        return userDate(r->birthDate);
      }
      if (!patient) return L"";
      const DateValue birth = patient->GetBirthDate();
      if (birth.status != DateStatus::valid) return L"";
      if (LegacyFormats()) return Fill(S(11190), Text(patient->GetBirthDateText()));
      return userDate(birth);
    }
    case 17:
      return has(L"Echo Number") ? two(11191, {number(L"Echo Number")}) : L"";
    case 18: {
      if (!study) return L"";
      const DateValue time = study->GetStudyTime();
      if (time.status != DateStatus::valid) return L"";
      if (LegacyFormats()) return Fill(S(11189), Text(study->GetStudyTimeText()));
      return userDate(time);
    }
    case 19:
      return im.HasBedPosition() ? two(11177, {im.GetBedPosition()}) : S(11176);
    case 20:
      return two(11178, {im.GetSliceThickness()});
    case 21:
      return has(L"Repetition Time") ? two(11170, {number(L"Repetition Time")}) : L"";
    case 22:
      return has(L"Echo Time") ? two(11171, {number(L"Echo Time")}) : L"";
    case 23:
      return has(L"Inversion Time") ? two(11168, {number(L"Inversion Time")}) : L"";
    case 24:
      return has(L"Flip Angle") ? two(11169, {number(L"Flip Angle")}) : L"";
    case 25: {
      // The image's own header takes precedence over the institution of the study.
      const std::wstring institution =
          has(L"Institution Name") ? header(L"Institution Name") : im.GetStudyInstitution();
      if (anonymised && !institution.empty())
        if (const std::optional<SStudyReplacement> r = im.GetStudyReplacement())
          if (!r->institution.empty()) return r->institution;
      return institution;
    }
    case 26:
      return has(L"KVP") ? two(11192, {number(L"KVP")}) : L"";
    case 27:
      return has(L"X-ray Tube Current") ? two(11193, {number(L"X-ray Tube Current")}) : L"";
    case 28:
      return has(L"Number of Averages") ? two(11194, {number(L"Number of Averages")}) : L"";
    case 29:
      return has(L"Slice Spacing") ? two(11195, {number(L"Slice Spacing")}) : L"";
    case 30: {
      const DateValue time = im.GetSeriesTime();
      if (time.status != DateStatus::valid) return L"";
      return userDate(time);
    }
    case 31: {
      // "%lf,%lf"
      double v[2] = {0, 0};
      // Counts the numbers read: "250,200" gives 2 and "250" gives 1, each with its own template.
      // Blanks around the comma are allowed, and a text that does not start with a number gives an
      // empty field.
      int n = 0;
      const std::wstring fov = im.GetFieldOfViewText();
      const wchar_t* at = fov.c_str();
      while (*at == L' ' || *at == L'\t') ++at;
      if (ReadDouble(at, v[0])) {
        n = 1;
        while (*at == L' ' || *at == L'\t') ++at;
        if (*at == L',') {
          ++at;
          while (*at == L' ' || *at == L'\t') ++at;
          if (ReadDouble(at, v[1])) n = 2;
        }
      }
      if (n >= 2) return two(11196, {v[0], v[1]});
      if (n == 1) return two(11197, {v[0]});
      return L"";
    }
    case 32:
      return FormatNumbers(
          L"%dx%d", {static_cast<double>(im.GetColumns()), static_cast<double>(im.GetRows())});
    case 33:
    case 75: {
      const std::optional<DateValue> time =
          fieldId == 33 ? im.GetImageTime() : im.GetAcquisitionTime();
      if (!time) return L"";
      if (LegacyFormats()) return FormatDateDirectly(*time, format);
      return userDate(*time);
    }
    case 34: {
      // Displayed pixels times spacing give the visible extent, so 512 pixels at 0.5 make 256. A
      // spacing of 0 makes a product 0, and the test below then selects the message instead of a
      // size.
      const double a = im.GetDisplayedWidth() * im.GetPixelSpacing(0);
      const double b = im.GetDisplayedHeight() * im.GetPixelSpacing(1);
      if (std::fabs(a) >= 0.00001 && std::fabs(b) >= 0.00001) return two(11198, {a, b});
      return S(11199);
    }
    case 35: {
      DateValue date = study ? study->GetStudyDate() : DateValue{};
      // The header is parsed only if the study record has no valid date.
      if (date.status != DateStatus::valid)
        date = ParseDateTime(header(L"Study Date Time").c_str());
      if (date.status != DateStatus::valid) return L"";
      if (LegacyFormats()) return Fill(S(11200), studyText(L"Study Date"));
      return userDate(date);
    }
    case 36:
      if (anonymised)
        if (const std::optional<SStudyReplacement> r = im.GetStudyReplacement())
          return r->institutionAddress;
      return studyText(L"Institution Address");
    case 37: {
      std::wstring name = header(L"Operator's Name");
      if (name.empty()) name = studyText(L"Operator's Name");
      if (name.empty()) return L"";
      // Reached only with a name present, so a replacement never appears for an image that had no
      // operator. It is returned without the label that the real name gets.
      if (anonymised)
        if (const std::optional<SStudyReplacement> r = im.GetStudyReplacement())
          return r->operatorName;
      return Fill(S(65409), name);
    }
    case 38:
      return studyText(L"Device Serial Number");
    case 39:
      return header(L"Exposure Time");
    case 40:
      return header(L"Relative X-Ray Exposure");
    case 42:
      return header(L"Detector ID");
    case 45:
      return header(L"Organ Dose");
    case 46:
      return header(L"Entrance Dose in mGy");
    case 47:
      return header(L"View Code Meaning");
    case 59:
      return header(L"Scanning Sequence");
    case 60:
      return header(L"Aquisition Matrix");
    case 41:
      return positioner(L"Positioner Primary Angle", L"Positioner Primary Angle Increment",
                        L"LAO: %s", L"RAO: %s", false);
    // Unlike the primary angle, which is left empty when absent, a missing secondary angle is
    // reported as unknown.
    case 76:
      return positioner(L"Positioner Secondary Angle", L"Positioner Secondary Angle Increment",
                        L"CRA: %s", L"CAU: %s", true);
    case 43:
    case 56:
    case 58:
    case 74:
      return S(11210);
    case 44:
      return im.GetLateralityText();
    case 48:
    case 49:
    case 50: {
      const std::vector<SAnnotationOverlay> overlays = im.GetFrameOverlays();
      // The three fields describe a single overlay, so two or more on the frame give a message
      // instead. If the frame has none but the slice does, another message says so.
      if (overlays.size() >= 2) return S(11155);
      if (overlays.empty()) return im.GetSliceOverlayCount() > 0 ? S(11156) : L"";
      const SAnnotationOverlay& o = overlays[0];
      return fieldId == 48 ? o.label : fieldId == 49 ? o.description : o.subType;
    }
    case 51: {
      const std::vector<SAnnotationOverlay> overlays = im.GetFrameOverlays();
      bool any = false;
      // One measured value in any overlay is enough to go on; only then does having several
      // overlays matter.
      for (const SAnnotationOverlay& o : overlays)
        any = any || o.area || o.mean || o.standardDeviation;
      if (!any) return L"";
      if (overlays.size() >= 2) return S(11157);
      const SAnnotationOverlay& o = overlays[0];
      // Each of the three parts has its own text for a missing value, so the result keeps the same
      // order and number of parts.
      std::wstring text =
          o.area ? FormatNumbers(S(11162), {static_cast<double>(*o.area)}) : S(11161);
      text += o.mean ? FormatNumbers(S(11164), {*o.mean}) : S(11163);
      text += o.standardDeviation ? FormatNumbers(S(11166), {*o.standardDeviation}) : S(11165);
      return text;
    }
    case 52: {
      const std::wstring number = studyText(L"Zavazuion Number");
      if (anonymised && !number.empty())
        if (const std::optional<SStudyReplacement> r = im.GetStudyReplacement())
          return r->zavazuionNumber;
      return number.empty() ? L"" : Fill(S(11206), number);
    }
    case 53: {
      const int c = im.GetStudyClassification();
      return c == 1 ? S(11294) : c == 2 ? S(11295) : L"";
    }
    case 54:
    case 55: {
      SAnnotationWindow window;
      std::optional<double> factor;
      // Without a display unit the window keeps its default and no factor is applied. In a fusion
      // series the bounds come from fusion window 1, whereas field 7 shows window 0, and a slice
      // that is not fused gives nothing.
      if (const int unit = im.GetSuvDisplayUnit()) {
        if (im.IsFusionSeries()) {
          if (!im.IsFusionSlice()) return L"";
          window = im.GetFusionWindow(1);
        } else {
          window = im.GetPaletteWindow();
        }
        factor = im.GetSuvFactor(unit);
      }
      double bound = fieldId == 54 ? window.low : window.high;
      // With a bound of 5000 and a factor of 0.5 the shown value is 5000 / 1000 * 0.5 = 2.5. If
      // the unit has no factor, the bound is shown unscaled.
      if (factor) bound = bound / 1000 * *factor;
      return FormatNumbers(format, {bound});
    }
    case 57: {
      // NaN stands for both a missing series and an unknown gap, so one test covers the two.
      const double gap = im.HasSeries() ? im.GetIntersliceGap() : std::nan("");
      if (std::isnan(gap)) return S(11201);
      return S(11202) + FormatNumbers(format, {gap});
    }
    case 61:
      if (!im.HasSeries()) return L"";
      return Fill(S(11203), S(im.IsAttenuationCorrected() ? 11204 : 11205));
    case 62: {
      const std::wstring name = studyText(L"Referring Physician Name");
      if (name.empty()) return L"";
      if (anonymised) {
        // When anonymised, a missing replacement gives an empty text; the real name is not used as
        // a fallback.
        const std::optional<SStudyReplacement> r = im.GetStudyReplacement();
        return r ? r->referringPhysician : L"";
      }
      return Fill(S(65408), name);
    }
    case 63:
      if (anonymised)
        if (const std::optional<SStudyReplacement> r = im.GetStudyReplacement())
          return r->studyDescription;
      return studyText(L"Study Description");
    case 64:
      return im.IsKeyImage() ? S(4920) : L"";
    case 65:
      return im.IsMammographyStudy() && im.IsNonDiagnosticWarningOn() && !im.IsNativeMammoMode()
                 ? S(4745)
                 : L"";
    case 66: {
      const int unit = im.GetSuvDisplayUnit();
      // The unit is hidden when no factor exists, because fields 54 and 55 then show unscaled
      // bounds to which it would not apply.
      if (!unit || !im.GetSuvFactor(unit)) return L"";
      switch (unit) {
        case 2:
          return L"g/ml";
        case 3:
          return L"cm2/ml";
        case 4:
          return L"g/ml*";
        default:
          return L"kBq/ml";
      }
    }
    case 67:
      return im.GetSeriesAndImageText();
    case 68:
      return has(L"S factor") ? Fill(S(11297), header(L"S factor")) : L"";
    case 69: {
      DateValue date = im.GetSeriesDate();
      if (date.status != DateStatus::valid && has(L"Series Date Time"))
        date = ParseDateTime(header(L"Series Date Time").c_str());
      if (LegacyFormats())
        return has(L"Series Date") ? header(L"Series Date") : header(L"Series Date Time");
      return userDate(date);
    }
    case 70: {
      const std::optional<DateValue> date = im.GetImageDate();
      if (!date) return L"";
      if (LegacyFormats()) return header(L"Image Date");
      return userDate(*date);
    }
    case 71:
      return two(65525, {im.GetZoomToFitFactor()});
    case 72: {
      const std::wstring comment = header(L"Image Comments");
      if (comment.empty()) return L"";
      if (anonymised)
        if (const std::optional<std::wstring> r = im.GetReplacementComment()) return *r;
      return Fill(S(11229), comment);
    }
    case 73: {
      const std::wstring name = header(L"Performing Physician");
      if (name.empty()) return L"";
      if (anonymised)
        if (const std::optional<SStudyReplacement> r = im.GetStudyReplacement())
          if (!r->performingPhysician.empty()) return r->performingPhysician;
      return Fill(S(11267), name);
    }
    case 77: {
      // The infinite default separates an unreadable table angle from a real 0; both an absent and
      // an unreadable one lead to the message.
      const double tilt = im.GetValueNumber(L"Table Angle", HUGE_VAL);
      if (has(L"Table Angle") && tilt != HUGE_VAL) return two(6004, {tilt});
      return S(6005);
    }
    case 78: {
      // The series date is used only when the image has no date entry at all. An entry that is
      // present but invalid ends in an empty text.
      if (const std::optional<DateValue> date = im.GetImageDate()) {
        if (date->status != DateStatus::valid) return L"";
        if (LegacyFormats()) return header(L"Image Date");
        return userDate(*date);
      }
      const DateValue series = im.GetSeriesDate();
      if (series.status != DateStatus::valid) return L"";
      if (LegacyFormats()) return header(L"Series Date");
      return userDate(series);
    }
    case 79: {
      const int rate = im.GetValueInteger(L"Heart Rate");
      return rate >= 1 ? FormatNumbers(S(6009), {static_cast<double>(rate)}) : L"";
    }
    case 80: {
      const std::wstring stage = header(L"Stage Name"), view = header(L"View Name");
      if (stage.empty() && view.empty()) return L"";
      // An empty stage still uses up the first "%s", so the view lands in the second one.
      return Fill(Fill(S(6010), stage), view);
    }
    case 81:
      return S(11299);
    case 82: {
      if (!im.HasSeries()) return L"";
      const int index = im.GetEdgeEnhancementFilterIndex();
      // Two index ranges are each renumbered from 1 under their own template: 15 becomes 3 in the
      // first and 24 becomes 3 in the second. Indices outside both give a fixed text.
      if (index >= 13 && index <= 21) return FormatNumbers(S(119), {index - 12.0});
      if (index >= 22 && index <= 28) return FormatNumbers(S(116), {index - 21.0});
      return S(117);
    }
    case 83: {
      const std::vector<std::wstring> type = im.GetImageTypeValues();
      const bool derived = !type.empty() && plat::EqualNoCase(type[0], S(4830));
      const bool secondary = type.size() > 1 && plat::EqualNoCase(type[1], S(4833));
      if (derived && secondary) return S(4830) + L"/" + S(4833);
      if (derived) return S(4830);
      if (secondary) return S(4833);
      return L"";
    }
    case 84: {
      double value = has(L"Exposure mAs") ? number(L"Exposure mAs") : 0;
      // The second header is consulted when the first is absent or 0, and a final 0 counts as no
      // exposure.
      if (value == 0 && has(L"Exposure")) value = number(L"Exposure");
      if (value == 0) return L"";
      return S(6013) + L": " + FormatNumbers(format, {value});
    }
    case 85: {
      if (!plat::EqualNoCase(header(L"Manufacturers Model Name"), L"DL")) return L"";
      const double base = has(L"LAngle") ? number(L"LAngle") : 0;
      // An unknown frame angle falls back to the base instead of a message, and the sign stays in
      // the number, unlike the positioner angles.
      const double angle =
          GetFrameAngle(im, base, L"L-Arm angle increment", im.GetFrameNumber() - 1).value_or(base);
      return FormatTwoStep(std::wstring(L"L: %s") + kDegree, format, {angle});
    }
    case 86:
      return patient ? S(65398) + L": " + Text(patient->GetPatientSex()) : L"";
    case 87:
      return has(L"Table Speed")
                 ? S(65397) + L": " + FormatNumbers(format, {number(L"Table Speed")})
                 : L"";
    case 88: {
      const std::optional<int> oblique = im.GetObliqueIndex();
      if (!oblique) return L"";
      // Indices 0 to 2 are shown as 1 to 3; any other index gets the label without a number.
      if (*oblique >= 0 && *oblique <= 2) return S(4827) + L" " + std::to_wstring(*oblique + 1);
      return S(4827);
    }
    case 89:
      return S(65526) + L": " + (patient ? Text(patient->GetNhsId()) : L"");
    case 90:
      return S(31193) + im.GetDiffusionBValueText();
    case 91:
      return im.GetModalityCode() == 27 ? im.GetViewPositionText() : L"";
    // Ids without a case count as empty, so in edit mode with no prefix they show their
    // placeholder.
    default:
      return L"";
  }
}
