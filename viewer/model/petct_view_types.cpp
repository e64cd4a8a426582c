/*
 * Maps PET/CT view types to names and back, and derives a type from modality, plane and fusion;
 * the name table is indexed by the enum values 0 to 9, so both must keep the same order.
 */
#include "viewer/model/petct_view_types.h"

#include <cwctype>

#include "viewer/model/geometry.h"
#include "viewer/model/modality.h"

namespace {

const wchar_t* const kNames[] = {
    L"CT Sagittal", L"CT Coronal",     L"CT Axial",      L"PET Sagittal", L"PET Coronal",
    L"PET Axial",   L"Fused Sagittal", L"Fused Coronal", L"Fused Axial",  L"Rotating PET MIP"};

bool EqualNoCase(const std::wstring& a, const wchar_t* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i]; ++i)
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  // Both strings must end together, so a mere prefix such as "CT" matches nothing.
  return i == a.size() && !b[i];
}

// The types of the coronal, sagittal and axial planes.
int ByPlane(int plane, int coronal, int sagittal, int axial) {
  switch (plane) {
    case PLANE_CORONAL:
      return coronal;
    case PLANE_SAGITTAL:
      return sagittal;
    case PLANE_AXIAL:
      return axial;
    default:
      return PETCT_UNDEFINED;
  }
}

}  // namespace

const wchar_t* PetCtViewTypeName(int type) {
  // Also covers 10, which has no enumerator, and 11, so the table is never read past its end.
  if (type < 0 || type > PETCT_ROTATING_PET_MIP) return L"Undefined";
  return kNames[type];
}

int GetPetCtViewType(const std::wstring& name) {
  for (int type = 0; type <= PETCT_ROTATING_PET_MIP; ++type)
    if (EqualNoCase(name, kNames[type])) return type;
  return PETCT_UNDEFINED;
}

int PetCtViewTypeOf(int modality, int plane, bool fused) {
  // Tested first: an oblique plane means the rotating projection whatever the modality or fusion.
  if (plane == PLANE_OBLIQUE) return PETCT_ROTATING_PET_MIP;
  if (fused) return ByPlane(plane, PETCT_FUSED_CORONAL, PETCT_FUSED_SAGITTAL, PETCT_FUSED_AXIAL);
  if (modality == MODALITY_CT)
    return ByPlane(plane, PETCT_CT_CORONAL, PETCT_CT_SAGITTAL, PETCT_CT_AXIAL);
  if (modality == MODALITY_PT)
    return ByPlane(plane, PETCT_PET_CORONAL, PETCT_PET_SAGITTAL, PETCT_PET_AXIAL);
  return PETCT_UNDEFINED;
}
