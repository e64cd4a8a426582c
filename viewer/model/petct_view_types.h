// The PET/CT view types: CT, PET and fused images in the three planes and the rotating PET
// maximum-intensity projection.
#pragma once

#include <string>

enum PetCtViewType : int {
  PETCT_CT_SAGITTAL = 0,
  PETCT_CT_CORONAL = 1,
  PETCT_CT_AXIAL = 2,
  PETCT_PET_SAGITTAL = 3,
  PETCT_PET_CORONAL = 4,
  PETCT_PET_AXIAL = 5,
  PETCT_FUSED_SAGITTAL = 6,
  PETCT_FUSED_CORONAL = 7,
  PETCT_FUSED_AXIAL = 8,
  PETCT_ROTATING_PET_MIP = 9,
  PETCT_UNDEFINED = 11,
};

// The name of 0 to 9; "Undefined" otherwise.
const wchar_t* PetCtViewTypeName(int type);
// The type of a name (any case); 11 otherwise.
int GetPetCtViewType(const std::wstring& name);
// The type of a view from its modality code, plane orientation and fusion.
int PetCtViewTypeOf(int modality, int plane, bool fused);
