#include "viewer/mpr/mpr_export.h"

#include <filesystem>
#include <memory>

#include "platform/base/format.h"
#include "platform/base/text.h"
#include "viewer/cache/guid_manager.h"
#include "viewer/model/dicom_builders.h"
#include "viewer/model/dicom_element.h"
#include "viewer/model/dicom_file.h"

namespace {

std::wstring Ds(double v) {
  if (v == 0) v = 0;  // no "-0"
  return plat::Format(L"%.8g", v);
}

std::wstring Triple(const Vec3d& v) { return Ds(v.x) + L"\\" + Ds(v.y) + L"\\" + Ds(v.z); }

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
  if (series.width < 1 || series.height < 1 || series.images.size() != series.frames.size())
    return fail(L"the series has no images");
  SServerZavazuInfo local;
  local.transportKind = TRANSPORT_I5_ADAPTOR;  // identifiers made here
  CGuidManager uids(local);
  std::wstring seriesUid, frameUid;
  if (!uids.CreateUid(seriesUid) || !uids.CreateUid(frameUid)) return fail(L"no identifiers");
  const std::size_t bytes = std::size_t(series.width) * std::size_t(series.height) * sizeof(short);
  for (std::size_t i = 0; i < series.images.size(); ++i) {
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
