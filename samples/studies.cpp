// DICOM writing of the sample studies over DCMTK's dcmdata.
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcdict.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcrleerg.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmjpeg/djencode.h>
#include <dcmtk/dcmjpeg/djrplol.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "samples/j2k_encode.h"
#include "samples/samples.h"

namespace samples {
namespace {

namespace fs = std::filesystem;

// Selects how WriteCtSlice stores its pixels; the other writers store theirs uncompressed.
enum class Encoding { Native, Rle, JpegLossless, Jpeg2000 };

// Gives a new value at each call, so two runs write equal pixels under different UIDs. Worker
// threads call it too, once for each object.
std::string NewUid(const char* root) {
  char buf[100];
  dcmGenerateUniqueIdentifier(buf, root);
  return buf;
}

// Formats one number for a decimal string tag; the result is cut at 63 characters.
std::string Fmt(const char* format, double a) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, a);
  return buf;
}

// Turns a failed DCMTK condition into an Error, with the given step in front of DCMTK's own text.
void Check(const OFCondition& c, const char* what) {
  if (c.bad()) throw Error(std::string(what) + ": " + c.text());
}

// Several values go into one string separated by a backslash, as in "40\\-600".
void Put(DcmItem* ds, const DcmTagKey& tag, const std::string& value) {
  Check(ds->putAndInsertString(tag, value.c_str()), "putAndInsertString");
}

void PutU16(DcmItem* ds, const DcmTagKey& tag, Uint16 value) {
  Check(ds->putAndInsertUint16(tag, value), "putAndInsertUint16");
}

// Identity shared by every object of one study.
struct StudyIds {
  // Study() fills these fields by position, so their order must match its initialiser list.
  // studyDate stays last because it is left out there and keeps its default.
  std::string folder, studyUid, description, accession, patientName, patientId, sex, birthDate;
  std::string modality, bodyPart, studyTime;
  std::string studyDate = "20240115";
};

// An empty frameOfReference means the series has no spatial frame, and PutCommon then leaves out
// both related tags.
struct SeriesIds {
  std::string uid, frameOfReference, description;
  int number = 1;
};

// Writes the patient, study, series and instance tags. All objects of a series must get the same
// st and se, since their UIDs are what ties the files together; only sopUid and instance differ.
void PutCommon(DcmItem* ds, const StudyIds& st, const SeriesIds& se, const char* sopClass,
               const std::string& sopUid, int instance) {
  Put(ds, DCM_SpecificCharacterSet, "ISO_IR 100");
  Put(ds, DCM_SOPClassUID, sopClass);
  Put(ds, DCM_SOPInstanceUID, sopUid);
  // One date and one time serve study, series and content alike.
  Put(ds, DCM_StudyDate, st.studyDate);
  Put(ds, DCM_SeriesDate, st.studyDate);
  Put(ds, DCM_ContentDate, st.studyDate);
  Put(ds, DCM_StudyTime, st.studyTime);
  Put(ds, DCM_SeriesTime, st.studyTime);
  Put(ds, DCM_ContentTime, st.studyTime);
  Put(ds, DCM_AccessionNumber, st.accession);
  Put(ds, DCM_Modality, st.modality);
  Put(ds, DCM_Manufacturer, "Zor samples");
  Put(ds, DCM_ManufacturerModelName, "make-samples");
  Put(ds, DCM_InstitutionName, "Sample Hospital");
  Put(ds, DCM_ReferringPhysicianName, "REFERRER^SAMPLE");
  Put(ds, DCM_StudyDescription, st.description);
  Put(ds, DCM_SeriesDescription, se.description);
  Put(ds, DCM_PatientName, st.patientName);
  Put(ds, DCM_PatientID, st.patientId);
  Put(ds, DCM_PatientBirthDate, st.birthDate);
  Put(ds, DCM_PatientSex, st.sex);
  Put(ds, DCM_BodyPartExamined, st.bodyPart);
  Put(ds, DCM_StudyInstanceUID, st.studyUid);
  Put(ds, DCM_SeriesInstanceUID, se.uid);
  Put(ds, DCM_StudyID, "1");
  Put(ds, DCM_SeriesNumber, std::to_string(se.number));
  Put(ds, DCM_InstanceNumber, std::to_string(instance));
  if (!se.frameOfReference.empty()) {
    Put(ds, DCM_FrameOfReferenceUID, se.frameOfReference);
    Put(ds, DCM_PositionReferenceIndicator, "");
  }
}

// Describes the layout of the pixel buffer, so the arguments must match what the caller stores
// next. The high bit follows from the stored bits: 12 stored bits give 11.
void PutPixelModule(DcmItem* ds, int rows, int columns, int bitsAllocated, int bitsStored,
                    bool isSigned, const char* photometric, int samplesPerPixel) {
  PutU16(ds, DCM_SamplesPerPixel, static_cast<Uint16>(samplesPerPixel));
  Put(ds, DCM_PhotometricInterpretation, photometric);
  // The tag applies only to several samples per pixel; 0 means interleaved, as UsImage lays out
  // its RGB bytes.
  if (samplesPerPixel > 1) PutU16(ds, DCM_PlanarConfiguration, 0);
  PutU16(ds, DCM_Rows, static_cast<Uint16>(rows));
  PutU16(ds, DCM_Columns, static_cast<Uint16>(columns));
  PutU16(ds, DCM_BitsAllocated, static_cast<Uint16>(bitsAllocated));
  PutU16(ds, DCM_BitsStored, static_cast<Uint16>(bitsStored));
  PutU16(ds, DCM_HighBit, static_cast<Uint16>(bitsStored - 1));
  PutU16(ds, DCM_PixelRepresentation, isSigned ? 1 : 0);
}

// Instance 7 of series 1 in CTPHANTOM becomes CTPHANTOM/S1/IM0007.DCM. The folder must exist
// already, and the callers create only S1, so a series with another number needs its folder made
// first.
fs::path InstancePath(const fs::path& root, const StudyIds& st, const SeriesIds& se, int instance) {
  char name[32];
  std::snprintf(name, sizeof name, "IM%04d.DCM", instance);
  char series[16];
  std::snprintf(series, sizeof series, "S%d", se.number);
  return root / st.folder / series / name;
}

// Writes a full DICOM file with meta header. The dataset must already hold its pixels in a form
// that can be written as xfer.
void Save(DcmFileFormat& ff, const fs::path& path, E_TransferSyntax xfer) {
  Check(ff.saveFile(path.c_str(), xfer, EET_ExplicitLength, EGL_recalcGL, EPD_noChange, 0, 0,
                    EWM_fileformat),
        ("writing " + path.string()).c_str());
}

// Builds one slice and stores it along one of two paths: JPEG 2000 pixels are assembled by hand as
// an encapsulated sequence, while the other encodings start from native pixels that DCMTK converts
// if needed. It runs on worker threads and touches no shared state of its own.
void WriteCtSlice(const fs::path& root, const StudyIds& st, const SeriesIds& se, int k,
                  Encoding enc) {
  DcmFileFormat ff;
  DcmDataset* ds = ff.getDataset();
  const int instance = k + 1;
  PutCommon(ds, st, se, UID_CTImageStorage, NewUid(SITE_INSTANCE_UID_ROOT), instance);
  Put(ds, DCM_ImageType, "ORIGINAL\\PRIMARY\\AXIAL");
  Put(ds, DCM_AcquisitionNumber, "1");
  Put(ds, DCM_KVP, "120");
  Put(ds, DCM_ConvolutionKernel, "STANDARD");
  // Slices go downwards along the patient axis: slice 0 is at 0 and slice 119 at -148.75 mm.
  const double z = -k * kCtSpacing;
  // The position tag names the centre of the first pixel, not its corner, hence (kCtSize - 1) / 2:
  // -255.5 * 0.625 = -159.6875.
  const double origin = -(kCtSize - 1) / 2.0 * kCtPixelSpacing;
  Put(ds, DCM_ImagePositionPatient,
      Fmt("%.4f", origin) + "\\" + Fmt("%.4f", origin) + "\\" + Fmt("%.4f", z));
  Put(ds, DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0");
  Put(ds, DCM_PixelSpacing, Fmt("%g", kCtPixelSpacing) + "\\" + Fmt("%g", kCtPixelSpacing));
  Put(ds, DCM_SliceThickness, Fmt("%g", kCtSpacing));
  Put(ds, DCM_SpacingBetweenSlices, Fmt("%g", kCtSpacing));
  Put(ds, DCM_SliceLocation, Fmt("%.4f", z));
  PutPixelModule(ds, kCtSize, kCtSize, 16, 16, true, "MONOCHROME2", 1);
  Put(ds, DCM_RescaleIntercept, "-1024");
  Put(ds, DCM_RescaleSlope, "1");
  Put(ds, DCM_RescaleType, "HU");
  // Centres and widths pair up by position: 40 with 400, and -600 with 1500.
  Put(ds, DCM_WindowCenter, "40\\-600");
  Put(ds, DCM_WindowWidth, "400\\1500");
  const std::vector<int16_t> px = CtSlice(k);
  const fs::path path = InstancePath(root, st, se, instance);
  if (enc == Encoding::Jpeg2000) {
    Put(ds, DCM_LossyImageCompression, "00");
    std::vector<uint8_t> code = EncodeJ2kLossless(px.data(), kCtSize, kCtSize, true);
    // A pixel item must have even length, so an odd code stream gets one zero byte after its end.
    if (code.size() % 2) code.push_back(0);
    auto* seq = new DcmPixelSequence(DCM_PixelSequenceTag);
    // The offset table has to be the first item, even when it is empty; the frame's fragments
    // follow it.
    seq->insert(new DcmPixelItem(DCM_PixelItemTag));  // empty basic offset table
    DcmOffsetList offsets;
    // Fragment size 0 puts the whole frame into a single fragment.
    Check(seq->storeCompressedFrame(offsets, code.data(), static_cast<Uint32>(code.size()), 0),
          "storeCompressedFrame");
    auto* pd = new DcmPixelData(DCM_PixelData);
    // pd takes ownership of seq here, and the dataset takes over pd with the insert below, so
    // neither is deleted in this function.
    pd->putOriginalRepresentation(EXS_JPEG2000LosslessOnly, nullptr, seq);
    Check(ds->insert(pd, true), "insert pixel data");
    Save(ff, path, EXS_JPEG2000LosslessOnly);
    return;
  }
  // The cast keeps the bit patterns; the pixel representation of 1 set above tells readers that
  // they are signed.
  Check(ds->putAndInsertUint16Array(DCM_PixelData, reinterpret_cast<const Uint16*>(px.data()),
                                    static_cast<unsigned long>(px.size())),
        "pixel data");
  E_TransferSyntax xfer = EXS_LittleEndianExplicit;
  if (enc == Encoding::Rle) {
    xfer = EXS_RLELossless;
    // Encoding happens here and depends on the codec registrations that WriteAll makes before it
    // starts the workers.
    Check(ds->chooseRepresentation(xfer, nullptr), "RLE encoding");
  } else if (enc == Encoding::JpegLossless) {
    xfer = EXS_JPEGProcess14SV1;
    // Predictor 1 is what this transfer syntax calls for, and point transform 0 drops no low bits.
    DJ_RPLossless params(1, 0);
    Check(ds->chooseRepresentation(xfer, &params), "JPEG lossless encoding");
  }
  // Catches a dataset without a representation for xfer before a file is created.
  if (!ds->canWriteXfer(xfer))
    throw Error("cannot write " + path.string() + " in the chosen transfer syntax");
  Save(ff, path, xfer);
}

// Builds one uncompressed slice; in contrast to the CT stack, the position rises with the instance
// number.
void WriteMrSlice(const fs::path& root, const StudyIds& st, const SeriesIds& se, int k) {
  DcmFileFormat ff;
  DcmDataset* ds = ff.getDataset();
  const int instance = k + 1;
  PutCommon(ds, st, se, UID_MRImageStorage, NewUid(SITE_INSTANCE_UID_ROOT), instance);
  Put(ds, DCM_ImageType, "ORIGINAL\\PRIMARY\\M\\ND");
  Put(ds, DCM_ScanningSequence, "SE");
  Put(ds, DCM_SequenceVariant, "NONE");
  Put(ds, DCM_ScanOptions, "");
  Put(ds, DCM_MRAcquisitionType, "2D");
  Put(ds, DCM_RepetitionTime, "3000");
  Put(ds, DCM_EchoTime, "90");
  Put(ds, DCM_EchoTrainLength, "16");
  Put(ds, DCM_MagneticFieldStrength, "1.5");
  // The same spacing stands in MrSlice and in the PixelSpacing string below; all three must change
  // together or the geometry no longer fits the drawn anatomy.
  const double px = 0.9375;
  const double origin = -(kMrSize - 1) / 2.0 * px;
  // Centres the stack on 0: slice 0 lies at -11.5 * 6 = -69 mm and slice 23 at 69 mm. With 5 mm
  // thickness this leaves gaps of 1 mm.
  const double z = (k - (kMrSlices - 1) / 2.0) * 6.0;
  Put(ds, DCM_ImagePositionPatient,
      Fmt("%.4f", origin) + "\\" + Fmt("%.4f", origin) + "\\" + Fmt("%.4f", z));
  Put(ds, DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0");
  Put(ds, DCM_PixelSpacing, "0.9375\\0.9375");
  Put(ds, DCM_SliceThickness, "5");
  Put(ds, DCM_SpacingBetweenSlices, "6");
  Put(ds, DCM_SliceLocation, Fmt("%.4f", z));
  PutPixelModule(ds, kMrSize, kMrSize, 16, 12, false, "MONOCHROME2", 1);
  Put(ds, DCM_WindowCenter, "1200");
  Put(ds, DCM_WindowWidth, "2400");
  const std::vector<uint16_t> pixels = MrSlice(k);
  Check(ds->putAndInsertUint16Array(DCM_PixelData, pixels.data(),
                                    static_cast<unsigned long>(pixels.size())),
        "pixel data");
  Save(ff, InstancePath(root, st, se, instance), EXS_LittleEndianExplicit);
}

// Writes the single radiograph. It is a projection, so it carries a view and a patient orientation
// in place of a slice position.
void WriteCr(const fs::path& root, const StudyIds& st, const SeriesIds& se) {
  DcmFileFormat ff;
  DcmDataset* ds = ff.getDataset();
  PutCommon(ds, st, se, UID_ComputedRadiographyImageStorage, NewUid(SITE_INSTANCE_UID_ROOT), 1);
  Put(ds, DCM_ImageType, "ORIGINAL\\PRIMARY");
  Put(ds, DCM_ViewPosition, "PA");
  Put(ds, DCM_PatientOrientation, "L\\F");
  Put(ds, DCM_ImagerPixelSpacing, "0.16\\0.16");
  Put(ds, DCM_PixelSpacing, "0.16\\0.16");
  Put(ds, DCM_KVP, "125");
  PutPixelModule(ds, kCrRows, kCrColumns, 16, 12, false, "MONOCHROME2", 1);
  // Centre 2048 with width 4096 covers the full 12-bit range.
  Put(ds, DCM_WindowCenter, "2048");
  Put(ds, DCM_WindowWidth, "4096");
  const std::vector<uint16_t> pixels = CrImage();
  Check(ds->putAndInsertUint16Array(DCM_PixelData, pixels.data(),
                                    static_cast<unsigned long>(pixels.size())),
        "pixel data");
  Save(ff, InstancePath(root, st, se, 1), EXS_LittleEndianExplicit);
}

// Writes one colour image; the pixel buffer holds three bytes per pixel, in the interleaved order
// declared by PutPixelModule.
void WriteUs(const fs::path& root, const StudyIds& st, const SeriesIds& se) {
  DcmFileFormat ff;
  DcmDataset* ds = ff.getDataset();
  PutCommon(ds, st, se, UID_UltrasoundImageStorage, NewUid(SITE_INSTANCE_UID_ROOT), 1);
  Put(ds, DCM_ImageType, "ORIGINAL\\PRIMARY\\ABDOMINAL");
  PutPixelModule(ds, kUsRows, kUsColumns, 8, 8, false, "RGB", 3);
  const std::vector<uint8_t> pixels = UsImage();
  Check(ds->putAndInsertUint8Array(DCM_PixelData, pixels.data(),
                                   static_cast<unsigned long>(pixels.size())),
        "pixel data");
  Save(ff, InstancePath(root, st, se, 1), EXS_LittleEndianExplicit);
}

// Writes the whole run as one multi-frame object, so the frame count, the timing tags and the
// length of the pixel buffer must agree.
void WriteXa(const fs::path& root, const StudyIds& st, const SeriesIds& se) {
  DcmFileFormat ff;
  DcmDataset* ds = ff.getDataset();
  PutCommon(ds, st, se, UID_XRayAngiographicImageStorage, NewUid(SITE_INSTANCE_UID_ROOT), 1);
  Put(ds, DCM_ImageType, "ORIGINAL\\PRIMARY\\SINGLE PLANE");
  Put(ds, DCM_NumberOfFrames, std::to_string(kXaFrames));
  // Points readers to FrameTime as the step between frames, so that tag must be present too.
  Check(ds->putAndInsertTagKey(DCM_FrameIncrementPointer, DCM_FrameTime),
        "frame increment pointer");
  // Milliseconds per frame: 1000 / 15 = 66.6667, matching the two rates of 15 below.
  Put(ds, DCM_FrameTime, "66.6667");
  Put(ds, DCM_CineRate, "15");
  Put(ds, DCM_RecommendedDisplayFrameRate, "15");
  Put(ds, DCM_ImagerPixelSpacing, "0.3\\0.3");
  Put(ds, DCM_PositionerPrimaryAngle, "30");
  Put(ds, DCM_PositionerSecondaryAngle, "0");
  Put(ds, DCM_KVP, "80");
  PutPixelModule(ds, kXaSize, kXaSize, 8, 8, false, "MONOCHROME2", 1);
  std::vector<uint8_t> pixels;
  // Reserves 512 * 512 * 30 = 7864320 bytes up front, so appending the frames does not reallocate.
  pixels.reserve(static_cast<size_t>(kXaSize) * kXaSize * kXaFrames);
  for (int f = 0; f < kXaFrames; ++f) {
    const std::vector<uint8_t> frame = XaFrame(f);
    pixels.insert(pixels.end(), frame.begin(), frame.end());
  }
  Check(ds->putAndInsertUint8Array(DCM_PixelData, pixels.data(),
                                   static_cast<unsigned long>(pixels.size())),
        "pixel data");
  Save(ff, InstancePath(root, st, se, 1), EXS_LittleEndianExplicit);
}

// Creates a study identity with a fresh study UID. An accession of 1001 becomes "ZS1001". Call it
// once per study and share the result, since a second call would start a different study.
StudyIds Study(const char* folder, const char* modality, const char* description,
               const char* patient, const char* patientId, const char* bodyPart, const char* time,
               int accession) {
  char number[16];
  std::snprintf(number, sizeof number, "ZS%d", accession);
  return StudyIds{folder,      NewUid(SITE_STUDY_UID_ROOT),
                  description, number,
                  patient,     patientId,
                  "O",         "19700101",
                  modality,    bodyPart,
                  time};
}

// Creates a series with number 1. The frame of reference gets one UID for the whole series, which
// is what places its slices in a common space.
SeriesIds Series(const char* description, bool withFrameOfReference) {
  SeriesIds s;
  s.uid = NewUid(SITE_SERIES_UID_ROOT);
  s.description = description;
  if (withFrameOfReference) s.frameOfReference = NewUid(SITE_INSTANCE_UID_ROOT);
  return s;
}

// Runs each task once and returns when all workers are done. A failing task does not stop the
// others; the first error recorded is thrown after the join, so later ones are lost. With threads
// at 0 or 1 the caller does all the work.
void RunAll(std::vector<std::function<void()>>& tasks, unsigned threads) {
  std::atomic<size_t> next{0};
  std::mutex m;
  std::string firstError;
  auto worker = [&] {
    // The atomic increment hands each index to exactly one worker, so tasks itself needs no lock
    // as long as nobody changes it meanwhile.
    for (size_t i; (i = next++) < tasks.size();) {
      try {
        tasks[i]();
      } catch (const std::exception& e) {
        std::lock_guard<std::mutex> lock(m);
        if (firstError.empty()) firstError = e.what();
      }
    }
  };
  std::vector<std::thread> pool;
  // Starts at 1 because the calling thread is a worker as well: 8 threads mean 7 in the pool.
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(worker);
  worker();
  for (auto& t : pool) t.join();
  if (!firstError.empty()) throw Error(firstError);
}

}  // namespace

// Prepares everything shared on the calling thread, namely codecs, UIDs and folders, then lets
// RunAll write the files and finally lists them in the manifest.
int WriteAll(const fs::path& root, unsigned threads) {
  // hardware_concurrency may return 0 when the count is unknown; max turns that into one thread.
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  // The dictionary and the codecs are set up once, before any worker uses them.
  if (!dcmDataDict.isDictionaryLoaded()) throw Error("the DICOM data dictionary is not loaded");
  DcmRLEEncoderRegistration::registerCodecs();
  DJEncoderRegistration::registerCodecs();

  struct Ct {
    StudyIds study;
    SeriesIds series;
    Encoding enc;
  };
  // Identities are made here, before any task exists, so that all slices of a study carry the same
  // study, series and frame UIDs. The four entries show the same phantom and patient under
  // separate studies.
  std::vector<Ct> cts = {
      {Study(kCtStudy, "CT", "CT phantom chest", "PHANTOM^CT", "ZS-0001", "CHEST", "093000", 1001),
       Series("Axial 1.25 mm", true), Encoding::Native},
      {Study(kCtRleStudy, "CT", "CT phantom chest (RLE)", "PHANTOM^CT", "ZS-0001", "CHEST",
             "093100", 1002),
       Series("Axial 1.25 mm RLE", true), Encoding::Rle},
      {Study(kCtJpegLosslessStudy, "CT", "CT phantom chest (JPEG lossless)", "PHANTOM^CT",
             "ZS-0001", "CHEST", "093200", 1003),
       Series("Axial 1.25 mm JPEG lossless", true), Encoding::JpegLossless},
      {Study(kCtJpeg2000Study, "CT", "CT phantom chest (JPEG 2000)", "PHANTOM^CT", "ZS-0001",
             "CHEST", "093300", 1004),
       Series("Axial 1.25 mm JPEG 2000", true), Encoding::Jpeg2000},
  };
  const StudyIds mr =
      Study(kMrStudy, "MR", "MR phantom head", "PHANTOM^MR", "ZS-0002", "HEAD", "101500", 1005);
  const SeriesIds mrSeries = Series("Axial T2", true);
  const StudyIds cr =
      Study(kCrStudy, "CR", "CR chest PA", "PHANTOM^CR", "ZS-0003", "CHEST", "110000", 1006);
  const SeriesIds crSeries = Series("Chest PA", false);
  const StudyIds us =
      Study(kUsStudy, "US", "US abdomen", "PHANTOM^US", "ZS-0004", "ABDOMEN", "113000", 1007);
  const SeriesIds usSeries = Series("Abdomen colour", false);
  const StudyIds xa =
      Study(kXaStudy, "XA", "XA cine run", "PHANTOM^XA", "ZS-0005", "HEART", "120000", 1008);
  const SeriesIds xaSeries = Series("Cine run 1", false);

  std::error_code ec;
  // Holds pointers into cts, so that vector must not grow or move from here on.
  const std::vector<const StudyIds*> all = {
      &cts[0].study, &cts[1].study, &cts[2].study, &cts[3].study, &mr, &cr, &us, &xa};
  for (const StudyIds* s : all) {
    // Clears files left by an earlier run, which might have had more slices; other folders under
    // root stay. The next call overwrites ec, so only a failure to create the folder is reported.
    fs::remove_all(root / s->folder, ec);
    fs::create_directories(root / s->folder / "S1", ec);
    if (ec) throw Error("cannot create " + (root / s->folder).string() + ": " + ec.message());
  }

  // Each task writes exactly one file, which the return value relies on. The tasks refer to the
  // locals above by reference, which holds because RunAll finishes before this function returns.
  std::vector<std::function<void()>> tasks;
  // The slowest encodings go first so that the pool drains evenly.
  for (auto idx : {3, 2, 1, 0})
    for (int k = 0; k < kCtSlices; ++k)
      tasks.emplace_back(
          [&, idx, k] { WriteCtSlice(root, cts[idx].study, cts[idx].series, k, cts[idx].enc); });
  tasks.emplace_back([&] { WriteCr(root, cr, crSeries); });
  tasks.emplace_back([&] { WriteXa(root, xa, xaSeries); });
  tasks.emplace_back([&] { WriteUs(root, us, usSeries); });
  // k is copied into each task; a reference would outlive the loop variable, as the tasks run only
  // after the loop.
  for (int k = 0; k < kMrSlices; ++k)
    tasks.emplace_back([&, k] { WriteMrSlice(root, mr, mrSeries, k); });
  RunAll(tasks, threads);

  // Reached only if RunAll did not throw, so the listing is not written for a run with failed
  // files. The description comes last in each line because it contains spaces.
  std::ofstream manifest(root / "MANIFEST.txt", std::ios::trunc);
  manifest << "# study-folder modality files description\n";
  for (const auto& c : cts)
    manifest << c.study.folder << " CT " << kCtSlices << ' ' << c.study.description << '\n';
  manifest << mr.folder << " MR " << kMrSlices << ' ' << mr.description << '\n';
  manifest << cr.folder << " CR 1 " << cr.description << '\n';
  manifest << us.folder << " US 1 " << us.description << '\n';
  manifest << xa.folder << " XA 1 " << xa.description << '\n';
  // A failed open sets the stream's fail state, which lasts through the writes and is caught here.
  if (!manifest) throw Error("cannot write " + (root / "MANIFEST.txt").string());
  // Four CT studies of 120 slices, three single files and 24 MR slices make 507.
  return static_cast<int>(tasks.size());
}

// Works on the calling thread alone and stores native pixels only, so it needs the dictionary but
// no codec registration.
int WriteHistoryPatient(const fs::path& root) {
  if (!dcmDataDict.isDictionaryLoaded()) throw Error("the DICOM data dictionary is not loaded");
  const HistoryStudy* studies = HistoryStudies();
  std::error_code ec;
  int files = 0;
  std::ofstream manifest;
  fs::create_directories(root, ec);
  // root has to exist before the open. The manifest stays open and gains one line after each
  // finished study.
  manifest.open(root / "MANIFEST.txt", std::ios::trunc);
  manifest << "# study-folder modality files date accession study-uid description\n";
  for (int i = 0; i < kHistoryStudyCount; ++i) {
    const HistoryStudy& h = studies[i];
    // The accession argument 0 is a filler; the accession and the default date are both replaced
    // from the table just below.
    StudyIds st = Study(h.folder, h.modality, h.description, "HISTORY^PATIENT", kHistoryPatientId,
                        h.bodyPart, "080000", 0);
    st.accession = h.accession;
    st.studyDate = h.date;
    const SeriesIds se = Series(h.description, true);
    fs::remove_all(root / st.folder, ec);
    fs::create_directories(root / st.folder / "S1", ec);
    if (ec) throw Error("cannot create " + (root / st.folder).string() + ": " + ec.message());
    for (int k = 0; k < h.images; ++k) {
      DcmFileFormat ff;
      DcmDataset* ds = ff.getDataset();
      const bool cr = std::string(h.modality) == "CR";
      const bool mr = std::string(h.modality) == "MR";
      PutCommon(ds, st, se,
                cr   ? UID_ComputedRadiographyImageStorage
                : mr ? UID_MRImageStorage
                     : UID_CTImageStorage,
                NewUid(SITE_INSTANCE_UID_ROOT), k + 1);
      Put(ds, DCM_ImageType, "ORIGINAL\\PRIMARY");
      // A CR image is a projection and gets no slice geometry. The others step down 5 mm per
      // image, so the third one lies at -10.0.
      if (!cr) {
        Put(ds, DCM_ImagePositionPatient, "-32\\-32\\" + Fmt("%.1f", -5.0 * k));
        Put(ds, DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0");
        Put(ds, DCM_SliceThickness, "5");
        Put(ds, DCM_SliceLocation, Fmt("%.1f", -5.0 * k));
      }
      Put(ds, DCM_PixelSpacing, "1\\1");
      PutPixelModule(ds, kHistorySize, kHistorySize, 16, 12, false, "MONOCHROME2", 1);
      std::vector<uint16_t> px(static_cast<size_t>(kHistorySize) * kHistorySize);
      // k and i shift the pattern so that images and studies differ. For x = 1, y = 2, k = 1, i =
      // 1 the value is 37 + 22 + 101 + 7 = 167. The modulo holds values to 12 bits; with the
      // present table the largest is 3247.
      for (int y = 0; y < kHistorySize; ++y)
        for (int x = 0; x < kHistorySize; ++x)
          px[static_cast<size_t>(y) * kHistorySize + x] =
              static_cast<uint16_t>((x * 37 + y * 11 + k * 101 + i * 7) % 4096);
      Check(ds->putAndInsertUint16Array(DCM_PixelData, px.data(),
                                        static_cast<unsigned long>(px.size())),
            "pixel data");
      Save(ff, InstancePath(root, st, se, k + 1), EXS_LittleEndianExplicit);
      ++files;
    }
    // The study UID is new in each run, so the manifest records it for readers that need to match
    // it.
    manifest << st.folder << ' ' << h.modality << ' ' << h.images << ' ' << h.date << ' '
             << h.accession << ' ' << st.studyUid << ' ' << h.description << '\n';
  }
  if (!manifest) throw Error("cannot write " + (root / "MANIFEST.txt").string());
  return files;
}

// Returns a static table that stays valid for the whole program. Its length is fixed by
// kHistoryStudyCount, which callers use as the loop bound, so a new entry needs that constant
// raised too. Entries run from newest to oldest, and their image counts add up to 9 files.
const HistoryStudy* HistoryStudies() {
  static const HistoryStudy studies[kHistoryStudyCount] = {
      {"HISTCT2024", "CT", "20240115", "ZH2024", "CT chest (current)", "CHEST", 3},
      {"HISTCT2023", "CT", "20230602", "ZH2023", "CT chest", "CHEST", 3},
      {"HISTCR2022", "CR", "20221120", "ZH2022", "CR chest PA", "CHEST", 1},
      {"HISTMR2021", "MR", "20210308", "ZH2021", "MR head", "HEAD", 2},
  };
  return studies;
}

}  // namespace samples
