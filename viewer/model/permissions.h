// The permission set of a study: the actions the server lets the user perform, tested by name
// without regard to case, and the names the viewer tests.
#pragma once

#include <set>
#include <string>
#include <vector>

class CPermission {
 public:
  // The name trimmed of white space at both ends.
  explicit CPermission(const std::wstring& name);
  virtual ~CPermission() = default;
  const std::wstring& Name() const { return m_name; }
  // Ordered by name without regard to case.
  bool operator<(const CPermission& other) const;

 private:
  std::wstring m_name;
};

class CPermissions {
 public:
  CPermissions() = default;
  virtual ~CPermissions() = default;

  bool Contains(const CPermission& permission) const;
  bool Contains(const std::wstring& name) const { return Contains(CPermission(name)); }
  // Every one of them is contained (an empty requirement always is).
  bool ContainsAll(const std::vector<const CPermission*>& required) const;
  // Replaces the set by the names of the text: a leading "[" and a trailing "]" dropped, split
  // at the separator, each piece trimmed; a repeated name is kept once.
  void Parse(const std::wstring& text, wchar_t separator);
  void Add(const std::wstring& name);
  std::size_t Count() const { return m_set.size(); }

 private:
  std::set<CPermission> m_set;
};

// The permission names the viewer tests.
namespace permissions {
extern const CPermission PET_Enable, Canned_Notes_Enable, storage_insert_int_note,
    storage_insert_note, storage_insert_wet_read, storage_assign_study, IC_Compressed_Enable,
    IC_CompressedXA_Enable, Study_Import, DOC_A_Delete, DOC_B_Delete, DOC_C_Delete,
    KeyImage_Delete, PrState_Delete, edit_system_resource, BkState_Enable, Note_Select,
    Report_Select, PrState_Export, KeyImage_Export, KeyImage_Hide, PrState_Hide, PrState_Select,
    mark_dictated, Mark_QC, mark_reviewed, Vq_Enable, NonEmbedded_Enable, RIS_ClinicalNote_Enable,
    RIS_Exception_Enable, RIS_OrderEntry_Enable, RIS_ResultReport_Enable, Images_Reject,
    KeyImage_Insert, PrState_Insert, DOC_A_Scan, DOC_B_Scan, DOC_C_Scan, Study_sendDICOM,
    Sk_4DLVF_Enable, Sk_4DMVA_Enable, Sk_4DRVF_Enable, Sonavek_Enable, Oqa_Enable,
    IC_2DStrain_Enable, IC_3DUSCardiologyReview_Enable, IC_4DLVAnalysis_Enable,
    IC_4DLVFunction_Enable, IC_4DMVAssessment_Enable, IC_4DRVFunction_Enable,
    IC_4DCardioView_Enable, IC_AutoIMT_Enable, IC_AutoLV_Enable, IC_AutoStrain_Enable,
    IC_DSA_Enable, IC_LVA_Enable, QA_BasicQCA_Enable, QA_BasicQVA_Enable, QA_Bifurcation_Enable,
    QA_ResearchQCA_Enable, QA_ResearchQVA_Enable, IC_QCA_Enable, IC_StressEcho_Enable,
    IC_USCardiacMeasurement_Enable, IC_USVascularMeasurement_Enable, IC_2DCardiologyReview_Enable,
    DOC_A_View, DOC_B_View, DOC_C_View, ViewHidden_QCPS;
// All of them, in the order above.
const std::vector<const CPermission*>& All();
}  // namespace permissions
