/*
 * Builds a DICOM media directory as a flat list of elements, writes it as a Part 10 byte stream,
 * and reads one back into a list of studies. AddFileHeader has to come first, then the records
 * depth first (patient, study, series, images), because Write splits header from records at the
 * record sequence and derives the links from record order alone. Write sorts pointers rather than
 * the list itself, measures the encoded elements and then patches the offset fields. For reading,
 * Parse fills the element list and ListStudies walks it, carrying patient fields forward into the
 * studies that follow.
 */
#include "viewer/model/dicomdir.h"

#include <algorithm>
#include <fstream>

#include "platform/base/paths.h"
#include "viewer/cache/guid_manager.h"
#include "viewer/core/dicom_charset.h"
#include "viewer/core/trans_engine.h"
#include "viewer/model/dicom_builders.h"
#include "viewer/model/dicom_charsets.h"
#include "viewer/model/dicom_element.h"

namespace {

constexpr std::uint32_t kRecordSequence = 0x00041220;
constexpr std::uint32_t kFirstRecord = 0x00041200;
constexpr std::uint32_t kLastRecord = 0x00041202;
constexpr std::uint32_t kNextRecord = 0x00041400;
constexpr std::uint32_t kLowerLevel = 0x00041420;
constexpr std::uint32_t kRecordType = 0x00041430;
constexpr std::uint32_t kFileId = 0x00041500;
constexpr std::uint32_t kGroupLength = 0x00020000;
constexpr wchar_t kDirectorySopClass[] = L"1.2.840.10008.1.3.10";
constexpr wchar_t kExplicitLittle[] = L"1.2.840.10008.1.2.1";

// Markers delimit the structure and hold no text, so Write skips them when it encodes the values
// in the character set.
bool IsMarker(const CDicomElement* e) {
  return (e->tag >> 16) == 0xFFFE || e->tag == kRecordSequence;
}

// Group, element and length go out low byte first: tag 0x00041220 with length 0 gives 04 00 20 12
// 00 00 00 00.
void PutTagAndLength(std::string& out, std::uint32_t tag, std::uint32_t length) {
  const std::uint16_t g = static_cast<std::uint16_t>(tag >> 16), el = static_cast<std::uint16_t>(tag);
  for (std::uint16_t v : {g, el}) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
  }
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
}

// One element in explicit VR little endian; markers as the directory's undefined lengths.
bool Encode(const CDicomElement* e, std::string& out) {
  if (e->tag == kRecordSequence) {
    PutTagAndLength(out, e->tag, 0);
    // Explicit VR puts the VR and two reserved bytes between a sequence's tag and its 32-bit
    // length, so the length just written is cut off again. The result is 12 bytes ending in FF FF
    // FF FF, the undefined length.
    out.resize(out.size() - 4);
    out += "SQ";
    out.append(2, '\0');
    out.append(4, '\xFF');
    return true;
  }
  if (e->tag == kItemTag) {
    PutTagAndLength(out, e->tag, kUndefinedLength);
    return true;
  }
  if ((e->tag >> 16) == 0xFFFE) {
    PutTagAndLength(out, e->tag, 0);
    return true;
  }
  return e->Write(out, true);
}

std::wstring TextOf(CDicomElement* e, CDicomCharset* charset) {
  if (auto* s = dynamic_cast<CDicomElement_String*>(e)) return s->GetText(charset);
  const std::vector<std::wstring> values = e->GetValues(charset);
  return values.empty() ? std::wstring() : values.front();
}

// DICOM pads values to an even length, so a record type read from a file can arrive as "PATIENT "
// with a trailing space; untrimmed, it would match none of the type names compared here. Trailing
// nulls go too.
std::wstring Trim(std::wstring text) {
  while (!text.empty() && (text.back() == L' ' || text.back() == L'\0')) text.pop_back();
  std::size_t b = 0;
  while (b < text.size() && text[b] == L' ') ++b;
  return text.substr(b);
}

// Does nothing for an element of another class, so the offset fields have to be
// CDicomElement_Int32, as AddNumber makes them for VR_UL.
void SetUnsigned(CDicomElement* e, std::uint32_t value) {
  if (auto* ul = dynamic_cast<CDicomElement_Int32*>(e)) ul->SetValues({static_cast<std::int64_t>(value)});
}

}  // namespace

CDicomdir::~CDicomdir() = default;

void CDicomdir::AddText(std::uint32_t tag, int vr, const std::wstring& text) {
  auto e = std::make_unique<CDicomElement_String>(tag, L"", vr);
  e->SetText(text);
  AddElement(std::move(e));
}

void CDicomdir::AddNumber(std::uint32_t tag, int vr, std::uint32_t value) {
  if (vr == VR_US) {
    auto e = std::make_unique<CDicomElement_Int16>(tag, L"", vr);
    e->SetValues({static_cast<int>(value)});
    AddElement(std::move(e));
  } else {
    auto e = std::make_unique<CDicomElement_Int32>(tag, L"", vr);
    e->SetValues({static_cast<std::int64_t>(value)});
    AddElement(std::move(e));
  }
}

void CDicomdir::AddFileHeader(const SDicomdirStudySource* study, CGuidManager* uids) {
  if (!study || !uids) return;
  std::wstring instance;
  // The UID is made before the first element is added, so a failure here leaves the directory
  // without a record sequence, and Write then returns false.
  if (!uids->CreateUid(instance)) return;
  // A placeholder: Write puts the real length of group 0002 here, and it fills in the first and
  // last record offsets below in the same way.
  AddNumber(kGroupLength, VR_UL, 0);
  auto version = std::make_unique<CDicomElement_Binary>(0x00020001, L"", VR_OB);
  // The length is given explicitly because the first byte is zero and would end a C string.
  version->value = std::string("\0\1", 2);
  AddElement(std::move(version));
  AddText(0x00020002, VR_UI, kDirectorySopClass);
  AddText(0x00020003, VR_UI, instance);
  AddText(0x00020010, VR_UI, kExplicitLittle);
  AddText(0x00020012, VR_UI,
          study->implementationUid.empty() ? kImplementationClassUid : study->implementationUid);
  AddText(0x00041130, VR_CS, L"");
  AddNumber(kFirstRecord, VR_UL, 0);
  AddNumber(kLastRecord, VR_UL, 0);
  AddNumber(0x00041212, VR_US, 0);
  // The sequence stays open: records are appended after it as flat elements, not as its children,
  // and Write adds the closing delimiter.
  auto sequence = std::make_unique<CDicomElement>(kRecordSequence, L"", VR_SQ);
  sequence->undefinedLength = true;
  AddElement(std::move(sequence));
}

// Opens a record with the fields common to the record types. The caller has to finish with
// EndRecord, since Write takes what lies between item start and item delimiter as one record.
void CDicomdir::BeginRecord(const wchar_t* type) {
  auto start = std::make_unique<CDicomElement>(kItemTag, L"", VR_UNKNOWN);
  start->undefinedLength = true;
  AddElement(std::move(start));
  AddNumber(kNextRecord, VR_UL, 0);
  AddNumber(0x00041410, VR_US, 0xFFFF);
  AddNumber(kLowerLevel, VR_UL, 0);
  AddText(kRecordType, VR_CS, type);
  // Write encodes the whole directory with the first character set element it finds, so the
  // records have to agree on it. "ISO_IR 6", the default repertoire, steps in when
  // SetSpecificCharacterSet leaves the text empty.
  if (CTransEngine::GetInstance()->LanguageId() != 9) {
    auto charset = std::make_unique<CDicomElement_String>(0x00080005, L"", VR_CS);
    SetSpecificCharacterSet(*charset);
    if (charset->GetText(nullptr).empty()) charset->SetText(L"ISO_IR 6");
    AddElement(std::move(charset));
  }
}

void CDicomdir::EndRecord() {
  AddElement(std::make_unique<CDicomElement>(kItemDelimiterTag, L"", VR_UNKNOWN));
}

void CDicomdir::AddPatientRecord(const SDicomdirStudySource* study) {
  if (!study) return;
  BeginRecord(L"PATIENT");
  AddText(0x00100010, VR_PN, study->patientName);
  AddText(0x00100020, VR_LO, study->patientId);
  if (!study->patientBirthDate.empty()) AddText(0x00100030, VR_DA, study->patientBirthDate);
  EndRecord();
}

void CDicomdir::AddStudyRecord(const SDicomdirStudySource* study) {
  if (!study) return;
  BeginRecord(L"STUDY");
  AddText(0x0020000D, VR_UI, study->studyInstanceUid);
  AddText(0x00200010, VR_SH, study->studyId.empty() ? study->studyIdentifier : study->studyId);
  if (!study->studyDate.empty()) AddText(0x00080020, VR_DA, study->studyDate);
  if (!study->studyTime.empty()) AddText(0x00080030, VR_TM, study->studyTime);
  AddText(0x00080050, VR_SH, study->zavazuionNumber);
  AddText(0x00081030, VR_LO, study->studyDescription);
  EndRecord();
}

void CDicomdir::AddSeriesRecord(const std::wstring& seriesUid, const std::wstring& modality,
                                int seriesNumber) {
  BeginRecord(L"SERIES");
  AddText(0x0020000E, VR_UI, seriesUid);
  AddText(0x00080060, VR_CS, modality);
  AddText(0x00200011, VR_IS, std::to_wstring(seriesNumber));
  EndRecord();
}

void CDicomdir::AddImageRecord(const SDicomdirImageSource* image, const std::wstring& filePath,
                               const std::wstring& transferSyntax) {
  if (!image) return;
  BeginRecord(L"IMAGE");
  AddText(0x00200013, VR_IS, std::to_wstring(image->instanceNumber));
  AddText(kFileId, VR_CS, ReferencedFileId(filePath));
  const std::wstring sopClass = !image->sopClassUid.empty() ? image->sopClassUid
                                : !image->headerSopClassUid.empty() ? image->headerSopClassUid
                                                                    : kDirectorySopClass;
  AddText(0x00041510, VR_UI, sopClass);
  AddText(0x00041511, VR_UI, image->sopInstanceUid);
  AddText(0x00041512, VR_UI, transferSyntax.empty() ? kExplicitLittle : transferSyntax);
  EndRecord();
}

void CDicomdir::AddFileRecord(const std::wstring& sopInstanceUid, const std::wstring& sopClassUid,
                              const std::wstring& filePath, const std::wstring& recordType,
                              int instanceNumber) {
  BeginRecord(recordType.c_str());
  AddText(0x00200013, VR_IS, std::to_wstring(instanceNumber));
  AddText(kFileId, VR_CS, ReferencedFileId(filePath));
  if (!sopClassUid.empty()) AddText(0x00041510, VR_UI, sopClassUid);
  if (!sopInstanceUid.empty()) AddText(0x00041511, VR_UI, sopInstanceUid);
  AddText(0x00041512, VR_UI, kExplicitLittle);
  EndRecord();
}

int CDicomdir::GetDirectoryRecordLevel(const std::wstring& type) {
  static const struct {
    const wchar_t* type;
    int level;
  } kLevels[] = {{L"PATIENT", 0}, {L"STUDY", 1}, {L"SERIES", 2},
                 {L"IMAGE", 3},   {L"PRESENTATION", 3}, {L"KEY OBJECT DOC", 3}};
  for (const auto& l : kLevels)
    if (type == l.type) return l.level;
  // Unknown types rank below images: Write gives such a record no lower link, and its next link
  // can lead only to another level 4 record.
  return 4;
}

std::wstring CDicomdir::ReferencedFileId(const std::wstring& path) {
  std::wstring id = path;
  // One backslash goes per pass and the search restarts at the front, so a run of three shrinks to
  // two and then to one; single separators stay.
  for (std::size_t at; (at = id.find(L"\\\\")) != std::wstring::npos;) id.erase(at, 1);
  return id;
}

bool CDicomdir::Write(std::string& out) {
  out.assign(128, '\0');
  out += "DICM";
  // The flag keeps a second Write from adding another delimiter. Records have to be added before
  // the first Write, as later ones would land behind the delimiter.
  if (!m_closed) {
    AddElement(std::make_unique<CDicomElement>(kSequenceDelimiterTag, L"", VR_UNKNOWN));
    m_closed = true;
  }
  std::vector<CDicomElement*> all;
  for (int i = 0; i < GetCount(); ++i) all.push_back(GetAt(i));
  // Without the header the directory's offsets have nothing to stand in.
  const auto sequence = std::find_if(all.begin(), all.end(),
                                     [](CDicomElement* e) { return e->tag == kRecordSequence; });
  if (sequence == all.end()) return false;
  CDicomElement* charsetElement = nullptr;
  for (CDicomElement* e : all)
    if (e->tag == 0x00080005) {
      charsetElement = e;
      break;
    }
  const std::unique_ptr<CDicomCharset> charset = DicomCharsetOf(charsetElement);

  // The working order: the header sorted before the record sequence, each record sorted
  // between its item start and its delimiter.
  std::vector<CDicomElement*> order(all.begin(), sequence);
  // DICOM wants ascending tags within a data set, while the Add methods append in their own order:
  // BeginRecord, for one, puts character set 0008,0005 ahead of the later file ID 0004,1500.
  std::stable_sort(order.begin(), order.end(),
                   [](CDicomElement* a, CDicomElement* b) { return a->tag < b->tag; });
  order.push_back(*sequence);
  struct SRecord {
    std::size_t start;  // index of the item start in `order`
    int level;
    CDicomElement* next = nullptr;
    CDicomElement* lower = nullptr;
  };
  std::vector<SRecord> records;
  for (auto it = sequence + 1; it != all.end();) {
    if ((*it)->tag != kItemTag) {
      order.push_back(*it++);
      continue;
    }
    auto end = std::find_if(it, all.end(), [](CDicomElement* e) { return e->tag == kItemDelimiterTag; });
    SRecord record{order.size(), 4};
    order.push_back(*it);
    std::vector<CDicomElement*> own(it + 1, end);
    std::stable_sort(own.begin(), own.end(), [](CDicomElement* a, CDicomElement* b) { return a->tag < b->tag; });
    for (CDicomElement* e : own) {
      if (e->tag == kRecordType) record.level = GetDirectoryRecordLevel(Trim(TextOf(e, charset.get())));
      if (e->tag == kNextRecord) record.next = e;
      if (e->tag == kLowerLevel) record.lower = e;
      order.push_back(e);
    }
    if (end != all.end()) order.push_back(*end++);
    records.push_back(record);
    it = end;
  }
  // Texts become bytes before anything is measured, because their encoded lengths decide the
  // offsets that follow.
  for (CDicomElement* e : order)
    if (!IsMarker(e) && !e->Encode(charset.get())) return false;

  // Offsets: every value has its final size now (the offsets are 4-byte numbers).
  std::vector<std::uint32_t> offsets(order.size());
  // Offsets count from the start of the file: 128 preamble bytes plus the 4 of "DICM".
  std::uint32_t position = 132, groupLength = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    std::string bytes;
    if (!Encode(order[i], bytes)) return false;
    offsets[i] = position;
    position += static_cast<std::uint32_t>(bytes.size());
    // The group length counts the bytes that follow its own element, so it leaves itself out.
    if (order[i]->Group() == 0x0002 && order[i]->tag != kGroupLength)
      groupLength += static_cast<std::uint32_t>(bytes.size());
  }
  std::uint32_t lastPatient = 0;
  // Next is the nearest later record of the same level, unless a shallower one comes first; lower
  // is the record right behind, if deeper. In PATIENT, STUDY, SERIES, IMAGE, IMAGE, SERIES the
  // first SERIES gets the second as next, passing over both images, and the first IMAGE as lower;
  // the second IMAGE gets 0 for both.
  for (std::size_t r = 0; r < records.size(); ++r) {
    std::uint32_t next = 0, lower = 0;
    for (std::size_t s = r + 1; s < records.size() && records[s].level >= records[r].level; ++s)
      if (records[s].level == records[r].level) {
        next = offsets[records[s].start];
        break;
      }
    if (records[r].level < 3 && r + 1 < records.size() && records[r + 1].level > records[r].level)
      lower = offsets[records[r + 1].start];
    if (records[r].next) SetUnsigned(records[r].next, next);
    if (records[r].lower) SetUnsigned(records[r].lower, lower);
    // Patients form the root level, so the last one met is the target of the last-record field;
    // without a patient it stays 0.
    if (records[r].level == 0) lastPatient = offsets[records[r].start];
  }
  for (CDicomElement* e : order) {
    if (e->tag == kGroupLength) SetUnsigned(e, groupLength);
    if (e->tag == kFirstRecord) SetUnsigned(e, records.empty() ? 0 : offsets[records.front().start]);
    if (e->tag == kLastRecord) SetUnsigned(e, lastPatient);
  }
  for (CDicomElement* e : order)
    if (!Encode(e, out)) return false;
  return true;
}

// A file that can't be opened throws, while a failed layout or write returns false, so a caller
// has to handle both.
bool CDicomdir::SaveToFile(const std::wstring& path) {
  std::string bytes;
  const bool ok = Write(bytes);
  std::ofstream file(plat::NativePath(path), std::ios::binary | std::ios::trunc);
  if (!file) throw std::runtime_error("the directory file cannot be created");
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return ok && static_cast<bool>(file);
}

bool CDicomdir::Parse(const void* buffer, std::size_t length) {
  ParseAll(buffer, length);
  return true;
}

bool CDicomdir::ListStudies() {
  ClearStudies();
  // The elements in file order, the records' items opened.
  std::vector<CDicomElement*> flat;
  // A parsed directory can hold its records as sequence items, while one built by the Add methods
  // is already flat; after this walk both read alike. The lambda receives itself as an argument in
  // order to recurse.
  const auto visit = [&flat](auto&& self, CDicomElement* e) -> void {
    flat.push_back(e);
    if (auto* seq = dynamic_cast<CDicomElement_Sequence*>(e))
      for (auto& item : seq->items)
        for (auto& inner : item->elements) self(self, inner.get());
  };
  for (int i = 0; i < GetCount(); ++i) visit(visit, GetAt(i));
  CDicomElement* charsetElement = nullptr;
  for (CDicomElement* e : flat)
    if (e->tag == 0x00080005) {
      charsetElement = e;
      break;
    }
  const std::unique_ptr<CDicomCharset> charset = DicomCharsetOf(charsetElement);

  std::wstring name, id, birth;
  std::unique_ptr<SDicomdirStudy> entry;
  // pending is 0 while the latest counted series has no image yet. STUDY, SERIES, IMAGE, SERIES
  // ends with seriesCount 2 and pending 0, so finish reports 1; an empty series followed by
  // another counts once for both.
  int seriesCount = 0, imageCount = 0, pending = 1;
  bool takeFile = false;
  const auto finish = [&] {
    if (!entry) return;
    entry->numberOfSeries = std::to_wstring(pending == 0 ? seriesCount - 1 : seriesCount);
    entry->numberOfImages = std::to_wstring(imageCount);
    m_studies.push_back(std::move(entry));
  };
  for (CDicomElement* e : flat) {
    const std::uint32_t tag = e->tag;
    if (tag == kRecordType) {
      const std::wstring type = Trim(TextOf(e, charset.get()));
      takeFile = false;
      if (type == L"PATIENT") {
        // A patient record may lack a birth date, as AddPatientRecord omits an empty one; without
        // this the previous patient's date would carry over.
        birth.clear();
      } else if (type == L"STUDY") {
        finish();
        entry = std::make_unique<SDicomdirStudy>();
        entry->patientName = name;
        entry->patientBirthDate = birth;
        entry->patientId = id;
        seriesCount = imageCount = 0;
        pending = 1;
      } else if (type == L"SERIES") {
        if (pending != 0) {
          ++seriesCount;
          pending = 0;
        }
      } else if (GetDirectoryRecordLevel(type) == 3) {
        ++imageCount;
        ++pending;
        // File ID 0004,1500 follows record type 0004,1430 in ascending tag order, so the flag is
        // set in time. It keeps file IDs of other record types out of the study's files.
        takeFile = true;
      }
      continue;
    }
    if (tag == kFileId && takeFile) {
      if (entry) entry->files.push_back(Trim(TextOf(e, charset.get())));
      takeFile = false;
      continue;
    }
    const auto text = [&] { return Trim(TextOf(e, charset.get())); };
    switch (tag) {
      case 0x00100010: name = text(); break;
      case 0x00100020: id = text(); break;
      case 0x00100030: birth = text(); break;
      default:
        // Study and series fields met before the first study record have no entry to go to and are
        // dropped.
        if (!entry) break;
        if (tag == 0x00200010) entry->studyId = text();
        else if (tag == 0x00080020) entry->studyDate = text();
        else if (tag == 0x00080050) entry->zavazuionNumber = text();
        else if (tag == 0x00081030) entry->studyDescription = text();
        else if (tag == 0x00080060) entry->modalities.insert(text());
    }
  }
  if (entry) {
    entry->patientName = name;
    entry->patientId = id;
  }
  finish();
  return !m_studies.empty();
}
