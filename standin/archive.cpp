/*
 * Turns a folder of DICOM files into a read-only index of studies, series and images, and hands
 * out single decoded frames from it. Open scans the tree once: LoadImage reads each file's tags,
 * and the results are grouped, sorted and then indexed by relative path. Later requests go through
 * Resolve, which turns a client's name into an image record and frame number, and ReadFrame, which
 * fetches the pixels. Native little-endian pixels found at the end of a file are read straight
 * from disk; the rest are decoded by OpenJPEG or DCMTK code. Expected failures come back as a
 * Status.
 */
#include "standin/archive.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcrledrg.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/dcmjpls/djdecode.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <mutex>
#include <set>

#include "standin/error.h"
#include "standin/j2k_decode.h"

namespace standin {
namespace {

namespace fs = std::filesystem;

// DICOM pads text to an even length with spaces, so these are cut off before values are compared
// or shown. A missing tag and an empty one both give an empty string.
std::string Get(DcmItem* ds, const DcmTagKey& tag) {
  OFString v;
  if (ds->findAndGetOFStringArray(tag, v).bad()) return {};
  std::string s(v.c_str());
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Reads numbers that DICOM stores as text. Text that isn't a number, or is too large for long,
// gives the fallback, so one bad tag doesn't stop the scan.
long GetInt(DcmItem* ds, const DcmTagKey& tag, long fallback) {
  const std::string s = Get(ds, tag);
  if (s.empty()) return fallback;
  try {
    return std::stol(s);
  } catch (...) {
    return fallback;
  }
}

long GetUs(DcmItem* ds, const DcmTagKey& tag, long fallback) {
  Uint16 v = 0;
  return ds->findAndGetUint16(tag, v).good() ? v : fallback;
}

// YYYYMMDD -> MM/DD/YYYY (the date form the viewer's date parser reads).
std::string Date(const std::string& d) {
  // Needs eight leading digits and ignores what follows. "20240115" becomes "01/15/2024";
  // "2024.01.15" gives an empty string, which Add then leaves out.
  if (d.size() < 8 ||
      !std::all_of(d.begin(), d.begin() + 8, [](char c) { return std::isdigit((unsigned char)c); }))
    return {};
  return d.substr(4, 2) + "/" + d.substr(6, 2) + "/" + d.substr(0, 4);
}

// HHMMSS[.frac] -> HH:MM:SS
std::string Time(const std::string& t) {
  std::string digits;
  for (char c : t) {
    if (c == '.') break;
    if (std::isdigit(static_cast<unsigned char>(c))) digits += c;
  }
  if (digits.size() < 2) return {};
  // Short times are filled up with zeros: "0930" becomes "093000" and then "09:30:00". Characters
  // other than digits were skipped above, so "09:30:15" works as well.
  digits.resize(6, '0');
  return digits.substr(0, 2) + ":" + digits.substr(2, 2) + ":" + digits.substr(4, 2);
}

// DICOM person name (Family^Given) as the viewer shows it (Family,Given).
std::string Person(std::string n) {
  // Empty trailing name parts would leave commas behind, so they are removed: "DOE^JOHN^^" becomes
  // "DOE,JOHN".
  std::replace(n.begin(), n.end(), '^', ',');
  while (!n.empty() && n.back() == ',') n.pop_back();
  return n;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Leaves the key out when there is no value, so a missing tag yields no entry rather than an empty
// one.
void Add(Entries& e, const char* key, const std::string& value) {
  if (!value.empty()) e.emplace_back(key, value);
}

// Compares whole path components, so /data/archive2 does not count as inside /data/archive, as a
// text prefix test would have it. Both paths need to be canonical, since links and ".." are not
// resolved here.
bool Within(const fs::path& root, const fs::path& p) {
  auto r = root.begin(), q = p.begin();
  for (; r != root.end(); ++r, ++q)
    if (q == p.end() || *r != *q) return false;
  return true;
}

// These two syntaxes are decoded by DecodeJ2k in ReadFrame, as the codecs registered with DCMTK
// here cover RLE, JPEG and JPEG-LS.
bool IsJ2k(const std::string& xfer) {
  return xfer == UID_JPEG2000LosslessOnlyTransferSyntax || xfer == UID_JPEG2000TransferSyntax;
}

// Offset of the native pixel data value when it ends the file, checked against its element header.
int64_t FindPixelOffset(const fs::path& file, uint64_t valueLength, bool explicitVr) {
  std::error_code ec;
  const uint64_t size = fs::file_size(file, ec);
  // The element header before the value has 12 bytes with explicit VR (tag, VR, two reserved
  // bytes, 32-bit length) and 8 with implicit VR (tag and length).
  const uint64_t header = explicitVr ? 12 : 8;
  if (ec || size < valueLength + header) return -1;
  // Assumes the pixel data is the last element, so its value starts at file size minus length. If
  // other elements follow, the checks below don't match and -1 sends ReadFrame to the slower path
  // through DCMTK.
  const uint64_t offset = size - valueLength;
  std::ifstream in(file, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset - header));
  unsigned char h[12];
  if (!in.read(reinterpret_cast<char*>(h), static_cast<std::streamsize>(header))) return -1;
  // The tag (7FE0,0010) as little-endian bytes, group first.
  if (h[0] != 0xE0 || h[1] != 0x7F || h[2] != 0x10 || h[3] != 0x00) return -1;
  const unsigned char* len = h + 4;
  if (explicitVr) {
    if (h[4] != 'O' || (h[5] != 'W' && h[5] != 'B') || h[6] || h[7]) return -1;
    len = h + 8;
  }
  const uint64_t stored =
      uint64_t(len[0]) | uint64_t(len[1]) << 8 | uint64_t(len[2]) << 16 | uint64_t(len[3]) << 24;
  return stored == valueLength ? static_cast<int64_t>(offset) : -1;
}

// What one file contributes. The image record goes into its series, while the study, patient and
// series entries are used only if Open still needs them.
struct Loaded {
  ImageRecord image;
  std::string studyUid, seriesUid;
  int seriesNumber = 0;
  Entries seriesEntries, studyData, patientData;
  std::string modality;
};

// Returns false for a file to be skipped: unreadable as DICOM, without pixel data or without an
// instance UID. The caller passes a fresh Loaded, because out may be partly filled by then.
bool LoadImage(const fs::path& root, const fs::path& file, Loaded& out) {
  DcmFileFormat ff;
  if (ff.loadFile(file.c_str()).bad()) return false;
  DcmDataset* ds = ff.getDataset();
  // Comes before the tags are read, so that names and descriptions are collected after the
  // conversion.
  ds->convertToUTF8();
  if (!ds->tagExists(DCM_PixelData)) return false;
  ImageRecord& im = out.image;
  im.file = fs::relative(file, root).generic_string();
  im.sopInstanceUid = Get(ds, DCM_SOPInstanceUID);
  if (im.sopInstanceUid.empty()) return false;
  im.instanceNumber = static_cast<int>(GetInt(ds, DCM_InstanceNumber, 0));
  // At least one frame, even if the tag is missing, zero or negative. Resolve relies on this when
  // a name has no frame suffix.
  im.frames = std::max(1, static_cast<int>(GetInt(ds, DCM_NumberOfFrames, 1)));
  im.rows = static_cast<int>(GetUs(ds, DCM_Rows, 0));
  im.columns = static_cast<int>(GetUs(ds, DCM_Columns, 0));
  im.samplesPerPixel = static_cast<int>(GetUs(ds, DCM_SamplesPerPixel, 1));
  im.bitsAllocated = static_cast<int>(GetUs(ds, DCM_BitsAllocated, 0));
  im.pixelRepresentation = static_cast<int>(GetUs(ds, DCM_PixelRepresentation, 0));
  const E_TransferSyntax xfer = ds->getOriginalXfer();
  const DcmXfer x(xfer);
  im.transferSyntax = x.getXferID();
  im.encapsulated = x.isEncapsulated();
  // The size of one decoded frame, for example 512 * 512 * 1 * 2 = 524288 bytes. The cast makes
  // the product 64 bits wide. Other bit depths don't set it, and ReadFrame reports Failed for a
  // size of 0.
  if (im.bitsAllocated == 8 || im.bitsAllocated == 16 || im.bitsAllocated == 32)
    im.frameBytes = uint64_t(im.rows) * im.columns * im.samplesPerPixel * (im.bitsAllocated / 8);
  // Big-endian files are excluded because a plain read would deliver their bytes in swapped order.
  if (!im.encapsulated && im.frameBytes && x.isLittleEndian()) {
    uint64_t len = im.frameBytes * im.frames;
    // DICOM values have an even length, so an odd total gets one padding byte: 3 by 3 pixels of 8
    // bits are 9 bytes, stored as 10.
    len += len & 1;
    im.pixelOffset = FindPixelOffset(file, len, x.isExplicitVR());
  }

  Entries& e = im.entries;
  Add(e, "Sop Class", Get(ds, DCM_SOPClassUID));
  Add(e, "Photometric Interpretation", Get(ds, DCM_PhotometricInterpretation));
  Add(e, "Rows", std::to_string(im.rows));
  Add(e, "Columns", std::to_string(im.columns));
  Add(e, "Samples Per Pixel", std::to_string(im.samplesPerPixel));
  Add(e, "Bits Allocated", std::to_string(im.bitsAllocated));
  Add(e, "Bits Stored", std::to_string(GetUs(ds, DCM_BitsStored, im.bitsAllocated)));
  Add(e, "High Bit", std::to_string(GetUs(ds, DCM_HighBit, im.bitsAllocated - 1)));
  Add(e, "Pixel Representation", std::to_string(im.pixelRepresentation));
  if (im.samplesPerPixel > 1)
    Add(e, "Planar Configuration", std::to_string(GetUs(ds, DCM_PlanarConfiguration, 0)));
  Add(e, "Rescale Intercept", Get(ds, DCM_RescaleIntercept));
  Add(e, "Rescale Slope", Get(ds, DCM_RescaleSlope));
  Add(e, "Rescale Type", Get(ds, DCM_RescaleType));
  Add(e, "Window Center", Get(ds, DCM_WindowCenter));
  Add(e, "Window Width", Get(ds, DCM_WindowWidth));
  Add(e, "Image Type", Get(ds, DCM_ImageType));
  std::string spacing = Get(ds, DCM_PixelSpacing);
  // Projection images such as CR may give only the spacing at the detector, so that serves as a
  // substitute.
  if (spacing.empty()) spacing = Get(ds, DCM_ImagerPixelSpacing);
  Add(e, "Pixel Spacing", spacing);
  Add(e, "Image Orientation (Patient)", Get(ds, DCM_ImageOrientationPatient));
  Add(e, "Image Position Patient", Get(ds, DCM_ImagePositionPatient));
  Add(e, "Slice Thickness", Get(ds, DCM_SliceThickness));
  Add(e, "Slice Location", Get(ds, DCM_SliceLocation));
  const std::string contentDate = Date(Get(ds, DCM_ContentDate));
  const std::string contentTime = Time(Get(ds, DCM_ContentTime));
  Add(e, "Image Date", contentDate);
  if (!contentDate.empty() && !contentTime.empty())
    Add(e, "Image Time", contentDate + " " + contentTime);
  Add(e, "Recommended Display Frame Rate", Get(ds, DCM_RecommendedDisplayFrameRate));
  Add(e, "Modality", Get(ds, DCM_Modality));
  e.emplace_back("BASE_META_INFO_COMPLETE", "1");

  out.studyUid = Get(ds, DCM_StudyInstanceUID);
  out.seriesUid = Get(ds, DCM_SeriesInstanceUID);
  out.seriesNumber = static_cast<int>(GetInt(ds, DCM_SeriesNumber, 0));
  out.modality = Get(ds, DCM_Modality);

  Entries& se = out.seriesEntries;
  const std::string description = Get(ds, DCM_SeriesDescription);
  Add(se, "Series UID", out.seriesUid);
  Add(se, "Series Number", std::to_string(out.seriesNumber));
  Add(se, "series id number", std::to_string(out.seriesNumber));
  // The alias falls back to the number, so a series without a description is still named, for
  // example "Series 3".
  Add(se, "series id alias",
      description.empty() ? "Series " + std::to_string(out.seriesNumber) : description);
  Add(se, "Series Description", description);
  Add(se, "Modality", out.modality);
  Add(se, "Series Date", Date(Get(ds, DCM_SeriesDate)));
  Add(se, "Series Time", Time(Get(ds, DCM_SeriesTime)));
  Add(se, "Body Part Examined", Get(ds, DCM_BodyPartExamined));
  Add(se, "Series Study UID", out.studyUid);
  Add(se, "Scanner Manufacturer", Get(ds, DCM_Manufacturer));
  Add(se, "Scanner Model", Get(ds, DCM_ManufacturerModelName));
  Add(se, "Scanner Name", Get(ds, DCM_StationName));
  se.emplace_back("Object Type", "image");
  se.emplace_back("MF", "no");

  Entries& st = out.studyData;
  Add(st, "Study UID", out.studyUid);
  Add(st, "Study Description", Get(ds, DCM_StudyDescription));
  Add(st, "Study Date", Date(Get(ds, DCM_StudyDate)));
  Add(st, "Study Time", Time(Get(ds, DCM_StudyTime)));
  Add(st, "Zavazuion Number", Get(ds, DCM_AccessionNumber));
  Add(st, "Study Number", Get(ds, DCM_StudyID));
  Add(st, "Referring Physician Name", Person(Get(ds, DCM_ReferringPhysicianName)));
  Add(st, "Institution Name", Get(ds, DCM_InstitutionName));
  Add(st, "Anatomic Region", Get(ds, DCM_BodyPartExamined));
  Add(st, "Scanner Manufacturer", Get(ds, DCM_Manufacturer));
  Add(st, "Scanner Model", Get(ds, DCM_ManufacturerModelName));
  Add(st, "Manufacturers Model Name", Get(ds, DCM_ManufacturerModelName));
  Add(st, "Scanner Name", Get(ds, DCM_StationName));

  Entries& pa = out.patientData;
  const std::string name = Get(ds, DCM_PatientName);
  Add(pa, "Patient Name", Person(name));
  Add(pa, "Original Patient Name", name);
  Add(pa, "Patient ID", Get(ds, DCM_PatientID));
  Add(pa, "Issuer Of Patient ID", Get(ds, DCM_IssuerOfPatientID));
  Add(pa, "Patient Sex", Get(ds, DCM_PatientSex));
  Add(pa, "Patient Birthdate", Date(Get(ds, DCM_PatientBirthDate)));
  Add(pa, "Patient Age", Get(ds, DCM_PatientAge));
  Add(pa, "Patient Size", Get(ds, DCM_PatientSize));
  Add(pa, "Patient Weight", Get(ds, DCM_PatientWeight));
  return true;
}

// DCMTK keeps its decoders in a global list. The once flag keeps repeated or concurrent calls of
// Open from registering them twice.
void RegisterCodecs() {
  static std::once_flag once;
  std::call_once(once, [] {
    DcmRLEDecoderRegistration::registerCodecs();
    DJDecoderRegistration::registerCodecs();
    DJLSDecoderRegistration::registerCodecs();
  });
}

}  // namespace

std::shared_ptr<const Archive> Archive::Open(const fs::path& rootIn) {
  std::error_code ec;
  // The root is made canonical because Within compares it with canonical file paths; a root
  // reached through a link would otherwise seem to contain nothing.
  const fs::path root = fs::canonical(rootIn, ec);
  if (ec || !fs::is_directory(root))
    throw Error("the archive folder does not exist: " + rootIn.string());
  RegisterCodecs();
  std::shared_ptr<Archive> a(new Archive(root));

  std::vector<fs::path> folders;
  // Each direct subfolder is one study, and files lying loose in the root are ignored. Sorting
  // removes the dependence on directory order, so results are the same from run to run.
  for (const auto& d : fs::directory_iterator(root, ec))
    if (d.is_directory()) folders.push_back(d.path());
  std::sort(folders.begin(), folders.end());
  for (const fs::path& folder : folders) {
    std::vector<fs::path> files;
    for (auto it = fs::recursive_directory_iterator(
             folder, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (!it->is_regular_file()) continue;
      // A link that leads out of the archive is not part of it.
      const fs::path real = fs::canonical(it->path(), ec);
      if (ec || !Within(root, real)) continue;
      files.push_back(it->path());
    }
    // The sorted order decides which file supplies the study data and which of two duplicates is
    // kept.
    std::sort(files.begin(), files.end());
    StudyRecord study;
    study.id = folder.filename().string();
    std::set<std::string> seenUids;
    std::vector<std::string> modalities;
    for (const fs::path& f : files) {
      Loaded l;
      // An instance UID that was already seen in this folder is dropped, so the first file by path
      // wins. The set is per study: the same UID in another folder is kept.
      if (!LoadImage(root, f, l) || !seenUids.insert(l.image.sopInstanceUid).second) continue;
      // Study and patient data come from the first image. If that one has no study UID, later
      // images replace the data until one does.
      if (study.uid.empty()) {
        study.uid = l.studyUid;
        study.studyData = l.studyData;
        study.patientData = l.patientData;
      }
      if (!l.modality.empty() &&
          std::find(modalities.begin(), modalities.end(), l.modality) == modalities.end())
        modalities.push_back(l.modality);
      auto s = std::find_if(study.series.begin(), study.series.end(),
                            [&](const SeriesRecord& r) { return r.uid == l.seriesUid; });
      if (s == study.series.end()) {
        // The series entries come from its first image. The iterator is fetched again afterwards
        // because push_back may move the vector's contents.
        study.series.push_back(SeriesRecord{l.seriesUid, l.seriesNumber, l.seriesEntries, {}});
        s = study.series.end() - 1;
      }
      s->images.push_back(std::move(l.image));
    }
    if (study.series.empty()) continue;
    // Stable sorting leaves equal numbers in path order. Images without an instance number were
    // given 0 and so come before those numbered from 1.
    std::stable_sort(
        study.series.begin(), study.series.end(),
        [](const SeriesRecord& x, const SeriesRecord& y) { return x.number < y.number; });
    for (auto& s : study.series)
      std::stable_sort(s.images.begin(), s.images.end(),
                       [](const ImageRecord& x, const ImageRecord& y) {
                         return x.instanceNumber < y.instanceNumber;
                       });
    std::string joined;
    for (const auto& m : modalities) joined += (joined.empty() ? "" : ",") + m;
    // Each insert goes to the front, so the final order is Study Name, Study ID Number, Modality,
    // then the entries from the file. The folder name serves as both name and id.
    study.studyData.insert(study.studyData.begin(), {"Modality", joined});
    study.studyData.insert(study.studyData.begin(), {"Study ID Number", study.id});
    study.studyData.insert(study.studyData.begin(), {"Study Name", study.id});
    study.studyData.emplace_back("ARCHIVESTATUS", "1");
    a->studies_.push_back(std::move(study));
  }
  // Pointers are taken only now that the studies are filled and sorted; growing or sorting the
  // lists afterwards would leave them pointing at wrong records. If two files differ only in case,
  // the first one keeps the upper-case key.
  for (const auto& st : a->studies_)
    for (const auto& se : st.series)
      for (const auto& im : se.images) {
        a->byFile_.emplace(im.file, &im);
        a->byFileUpper_.emplace(Upper(im.file), &im);
      }
  return a;
}

// Matches the folder name or the study UID. The first match in folder order is returned if two
// folders hold the same UID. The pointer is owned by the archive.
const StudyRecord* Archive::FindStudy(std::string_view idOrUid) const {
  for (const auto& s : studies_)
    if (s.id == idOrUid || (!s.uid.empty() && s.uid == idOrUid)) return &s;
  return nullptr;
}

// Turns "CT\S1\IM0001.DCM.fr3" into the record of CT/S1/IM0001.DCM and frame 3. Both outputs are
// written only when the result is Ok.
Archive::Status Archive::Resolve(std::string_view nameIn, const ImageRecord** image,
                                 int* frame) const {
  std::string name(nameIn);
  if (name.empty()) return Status::NotFound;
  // File system calls end a path at a NUL, so such a name would mean something else to them than
  // to the checks here.
  if (name.find('\0') != std::string::npos) return Status::Refused;
  std::replace(name.begin(), name.end(), '\\', '/');
  int wanted = 0;
  const std::string upper = Upper(name);
  // The suffix is searched in an upper-case copy, which has the same length, so the position also
  // fits the original name. Without digits after it, ".fr" stays part of the file name.
  const size_t fr = upper.rfind(".FR");
  if (fr != std::string::npos && fr + 3 < upper.size() &&
      std::all_of(upper.begin() + fr + 3, upper.end(),
                  [](char c) { return std::isdigit((unsigned char)c); })) {
    // Six digits at most, so stoi can't overflow. Frames count from 1, which makes ".fr0" a bad
    // frame and leaves 0 free to mean that no suffix was given.
    if (upper.size() - fr - 3 > 6) return Status::BadFrame;
    wanted = std::stoi(upper.substr(fr + 3));
    if (wanted < 1) return Status::BadFrame;
    name.resize(fr);
  }
  if (name.empty() || name[0] == '/' || (name.size() > 1 && name[1] == ':')) return Status::Refused;
  std::string normal;
  size_t pos = 0;
  // Rebuilds the name in the form of the index keys: "a//./b" becomes "a/b". The <= gives a
  // trailing slash one last empty part, which is skipped.
  while (pos <= name.size()) {
    size_t end = name.find('/', pos);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return Status::Refused;
    normal += (normal.empty() ? "" : "/") + part;
  }
  if (normal.empty()) return Status::NotFound;
  std::error_code ec;
  // The text has no ".." left, but a link on disk may still lead elsewhere, so the real location
  // is checked as well. The lookup below continues with the normalised name.
  const fs::path real = fs::weakly_canonical(root_ / normal, ec);
  if (ec || !Within(root_, real)) return Status::Refused;
  auto it = byFile_.find(normal);
  const ImageRecord* im = nullptr;
  if (it != byFile_.end()) {
    im = it->second;
  } else {
    // The exact spelling is tried first; the upper-case index then serves clients that changed the
    // case of the name.
    auto u = byFileUpper_.find(Upper(normal));
    if (u == byFileUpper_.end()) return Status::NotFound;
    im = u->second;
  }
  // Without a suffix wanted is 0, which passes since there is at least one frame, and becomes
  // frame 1 below.
  if (wanted > im->frames) return Status::BadFrame;
  *image = im;
  *frame = wanted == 0 ? 1 : wanted;
  return Status::Ok;
}

Archive::Status Archive::ReadFrame(std::string_view name, std::string& out) const {
  const ImageRecord* im = nullptr;
  int frame = 0;
  const Status st = Resolve(name, &im, &frame);
  if (st != Status::Ok) return st;
  // Refuses images whose frame size is unknown or above 1 GiB before a buffer of that size is
  // allocated.
  if (im->frameBytes == 0 || im->frameBytes > (1u << 30)) return Status::Failed;
  const fs::path path = root_ / im->file;
  if (im->pixelOffset >= 0) {
    std::ifstream in(path, std::ios::binary);
    // Frames lie one after another, so frame 3 of a 524288-byte image starts 1048576 bytes after
    // the first. A short read gives Failed.
    in.seekg(static_cast<std::streamoff>(im->pixelOffset +
                                         static_cast<int64_t>((frame - 1) * im->frameBytes)));
    out.resize(im->frameBytes);
    if (!in.read(out.data(), static_cast<std::streamsize>(out.size()))) return Status::Failed;
    return Status::Ok;
  }
  DcmFileFormat ff;
  if (ff.loadFile(path.c_str()).bad()) return Status::Failed;
  DcmDataset* ds = ff.getDataset();
  DcmElement* elem = nullptr;
  if (ds->findAndGetElement(DCM_PixelData, elem).bad() || !elem) return Status::Failed;
  auto* pd = static_cast<DcmPixelData*>(elem);
  if (IsJ2k(im->transferSyntax)) {
    DcmPixelSequence* seq = nullptr;
    if (pd->getEncapsulatedRepresentation(ds->getOriginalXfer(), nullptr, seq).bad() || !seq)
      return Status::Failed;
    const unsigned long items = seq->card();
    std::string code;
    // Adds one fragment to the code stream. A fragment without bytes is accepted and adds nothing.
    auto append = [&](unsigned long i) {
      DcmPixelItem* item = nullptr;
      Uint8* bytes = nullptr;
      if (seq->getItem(item, i).bad() || item->getUint8Array(bytes).bad()) return false;
      if (bytes) code.append(reinterpret_cast<const char*>(bytes), item->getLength());
      return true;
    };
    // Item 0 is the offset table, so data starts at item 1. A single frame may be split over
    // several fragments, which are joined. With more frames, one fragment per frame is required,
    // because then the item index equals the frame number; other layouts give Failed.
    if (im->frames == 1) {
      for (unsigned long i = 1; i < items; ++i)
        if (!append(i)) return Status::Failed;
    } else if (items == static_cast<unsigned long>(im->frames) + 1) {
      if (!append(static_cast<unsigned long>(frame))) return Status::Failed;
    } else {
      return Status::Failed;
    }
    const int bytesPerSample = im->bitsAllocated / 8;
    return DecodeJ2k(reinterpret_cast<const uint8_t*>(code.data()), code.size(), im->rows,
                     im->columns, im->samplesPerPixel, bytesPerSample, out)
               ? Status::Ok
               : Status::Failed;
  }
  out.resize(im->frameBytes);
  Uint32 startFragment = 0;
  OFString colourModel;
  // DCMTK counts frames from 0, hence frame - 1. This path serves the remaining compressed
  // syntaxes as well as native data for which no direct offset was found.
  if (pd->getUncompressedFrame(ds, static_cast<Uint32>(frame - 1), startFragment, out.data(),
                               static_cast<Uint32>(out.size()), colourModel)
          .bad())
    return Status::Failed;
  return Status::Ok;
}

}  // namespace standin
