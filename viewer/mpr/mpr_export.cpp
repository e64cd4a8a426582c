/*
 * Turns a series of images and their frames into numbered DICOM files, one per image.
 * SaveMprImages gathers the views' series, lets the saver's dialog choose among them and passes
 * each choice to SaveSeries. The folder saver makes a sub-folder, copies the series through
 * CopyMprSeries and gives the copy to ExportImages, which builds and writes one file at a time. A
 * failure midway leaves the files already written on disk.
 */
#include "viewer/mpr/mpr_export.h"

#include <filesystem>
#include <memory>

#include "platform/base/format.h"
#include "platform/base/safe_name.h"
#include "platform/base/text.h"
#include "viewer/cache/guid_manager.h"
#include "viewer/model/dicom_builders.h"
#include "viewer/model/dicom_element.h"
#include "viewer/model/dicom_file.h"

namespace {

// Eight significant digits keep the text within the 16 characters a DICOM decimal string may have:
// -1.2345678e-05 takes 14.
std::wstring Ds(double v) {
  if (v == 0) v = 0;  // no "-0"
  return plat::Format(L"%.8g", v);
}

// The backslash is DICOM's separator between the values of one element.
std::wstring Triple(const Vec3d& v) { return Ds(v.x) + L"\\" + Ds(v.y) + L"\\" + Ds(v.z); }

// Removes the tag before adding it, so the element the builder wrote cannot remain beside the new
// one.
void Replace(CDicomFile& file, std::uint32_t tag, int vr, const std::wstring& text) {
  file.RemoveElement(tag);
  auto e = std::make_unique<CDicomElement_String>(tag, L"", vr);
  e->SetText(text);
  file.AddElement(std::move(e));
}

}  // namespace

int ExportImages(const SMprDerivedSeries& series, const std::wstring& folder, const SMprExportStudy& study,
                 std::wstring* error) {
  auto fail = [&](const std::wstring& why) {
    if (error) *error = why;
    return -1;
  };
  // Equal counts let the loop below use one index for both the image and its frame.
  if (series.width < 1 || series.height < 1 || series.images.size() != series.frames.size())
    return fail(L"the series has no images");
  SServerZavazuInfo local;
  local.transportKind = TRANSPORT_I5_ADAPTOR;  // identifiers made here
  CGuidManager uids(local);
  std::wstring seriesUid, frameUid;
  if (!uids.CreateUid(seriesUid) || !uids.CreateUid(frameUid)) return fail(L"no identifiers");
  const std::size_t bytes = std::size_t(series.width) * std::size_t(series.height) * sizeof(short);
  for (std::size_t i = 0; i < series.images.size(); ++i) {
    // pixelLength is the same for every image, so a shorter vector would be read past its end.
    if (series.images[i].size() * sizeof(short) != bytes) return fail(L"an image has the wrong size");
    const C3dSliceOrientation& f = series.frames[i];
    SDicomImageRecord r;
    r.patientName = study.patientName;
    r.patientId = study.patientId;
    r.studyInstanceUid = study.studyInstanceUid;
    r.studyId = study.studyId;
    r.studyDate = study.studyDate;
    r.studyTime = study.studyTime;
    r.modality = study.modality;
    r.seriesDescription = series.description;
    r.seriesNumber = study.seriesNumber;
    r.columns = series.width;
    r.rows = series.height;
    r.pixelRepresentation = true;
    // Rounds to whole millimetres: 2.5 becomes 3, 1.25 becomes 1.
    r.sliceThickness = static_cast<int>(series.thickness + 0.5);
    r.rescaleSlope = series.rescaleSlope;
    r.rescaleIntercept = series.rescaleIntercept;
    r.imagePosition = Triple(f.origin);
    r.imageOrientation = Triple(f.axis0) + L"\\" + Triple(f.axis1);
    r.pixelSpacing = Ds(series.pixelSpacing) + L"\\" + Ds(series.pixelSpacing);
    r.pixels = series.images[i].data();
    r.pixelLength = bytes;
    CDicomFile file;
    if (!BuildFromImageRecord(file, r, uids)) return fail(L"the image object was not built");
    // Set after the build, so these values win over what the builder wrote. Both identifiers were
    // made before the loop, which is what ties the files into one series.
    Replace(file, 0x0020000E, VR_UI, seriesUid);
    Replace(file, 0x00200052, VR_UI, frameUid);
    Replace(file, 0x00080008, VR_CS, L"DERIVED\\SECONDARY");
    Replace(file, 0x00200013, VR_IS, std::to_wstring(i + 1));
    file.UpdateMetaGroupLength();
    const std::wstring name = plat::Format(L"IMG%05d.dcm", int(i + 1));
    if (!file.SaveToPath((std::filesystem::path(folder) / name).wstring())) return fail(L"cannot write " + name);
  }
  return static_cast<int>(series.images.size());
}

// On false, out may hold the images copied before the missing one. A series without images also
// gives false.
bool CopyMprSeries(const CMprSeries& series, SMprDerivedSeries& out) {
  out = SMprDerivedSeries();
  out.width = series.GetWidth();
  out.height = series.GetHeight();
  out.pixelSpacing = series.GetPixelSpacing();
  for (int i = 0; i < series.GetImageCount(); ++i) {
    std::vector<short> pixels;
    if (!series.Pixels(i, pixels)) return false;
    out.frames.push_back(series.Frame(i));
    out.images.push_back(std::move(pixels));
  }
  return !out.images.empty();
}

// The entries hold plain pointers into the view documents, so those must keep their series until
// the saving ends. The chosen numbers index the entries, not the views: with only views 0 and 2
// filled, entry 1 is view 2.
bool SaveMprImages(CMprPaletteImpl& w, const std::wstring& patientName, IMprSaveImages& saver) {
  std::vector<SMprSaveEntry> entries;
  for (int i = 0; i < 4; ++i)
    if (const CMprDoc* d = w.GetViewDocument(i))
      if (d->GetSequence()) entries.push_back({d->GetSequence(), d->GetPlaneName()});
  std::vector<int> chosen;
  std::vector<std::wstring> names;
  if (!saver.RunDialog(L"Save MPR Images", patientName + L"-MPR", entries, chosen, names)) return false;
  bool all = true;
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    const int e = chosen[i];
    if (e < 0 || std::size_t(e) >= entries.size()) continue;
    // With too few names the last one is used again: three choices and the names A, B save as A,
    // B, B.
    const std::wstring& name = i < names.size() ? names[i] : names.empty() ? patientName + L"-MPR" : names.back();
    // SaveSeries stands left of the &&, so the remaining series are still saved after one fails.
    all = saver.SaveSeries(*entries[std::size_t(e)].series, name) && all;
  }
  return all;
}

bool CMprFolderSaver::SaveSeries(const CMprSeries& series, const std::wstring& name) {
  const std::wstring component = plat::EscapeFileName(name);
  if (component.empty()) return false;
  const std::filesystem::path target = std::filesystem::path(m_folder) / component;
  std::error_code error;
  // The error code is tested, not the result, because create_directories also returns false for a
  // folder that already exists.
  std::filesystem::create_directories(target, error);
  if (error) return false;
  SMprDerivedSeries copy;
  if (!CopyMprSeries(series, copy)) return false;
  copy.description = name;
  return ExportImages(copy, target.wstring(), m_study) == int(copy.images.size());
}
