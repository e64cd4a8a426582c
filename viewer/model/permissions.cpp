/*
 * Turns a delimited list of names into a set of permissions and answers whether one or several of
 * them are held. Parse cuts the text into pieces and hands each to Add, where the CPermission
 * constructor trims it; lookups then go through the same case-blind comparison. The constants at
 * the end are the names to ask for, and All gathers pointers to them in the order of their
 * definition.
 */
#include "viewer/model/permissions.h"

#include "platform/base/text.h"

namespace {

// A fixed list of six characters, independent of the locale; other Unicode spaces, such as the
// no-break space, count as part of a name.
bool IsBlank(wchar_t c) {
  return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\v' || c == L'\f';
}

// Narrows the half-open range b to e from both sides and leaves inner blanks alone: "  a b " has
// size 6, ends with b = 2 and e = 5, and yields "a b". For blank text the first loop carries b up
// to e, so the result is empty.
std::wstring Trim(const std::wstring& text) {
  std::size_t b = 0, e = text.size();
  while (b < e && IsBlank(text[b])) ++b;
  while (e > b && IsBlank(text[e - 1])) --e;
  return text.substr(b, e - b);
}

}  // namespace

// Trimming here gives constants and parsed names the same form, so blanks around a name never
// affect a comparison.
CPermission::CPermission(const std::wstring& name) : m_name(Trim(name)) {}

// Two names are equivalent when neither sorts before the other, so "PET_Enable" and "pet_enable"
// are one permission. Changing this comparison changes which permissions count as held.
bool CPermission::operator<(const CPermission& other) const {
  return plat::CompareNoCase(m_name, other.m_name) < 0;
}

bool CPermissions::Contains(const CPermission& permission) const {
  return m_set.count(permission) != 0;
}

// A null entry stands for no requirement and is skipped, so an empty list, or one of nulls only,
// is satisfied even by an empty set. The first permission not held ends the search.
bool CPermissions::ContainsAll(const std::vector<const CPermission*>& required) const {
  for (const CPermission* p : required)
    if (p && !Contains(*p)) return false;
  return true;
}

// With a comma as separator, "[A, b,,a]" has b = 1 and e = 8 and gives the pieces "A", " b", ""
// and "a". The blank is trimmed, the empty piece dropped and "a" matches "A", so two permissions
// remain.
void CPermissions::Parse(const std::wstring& text, wchar_t separator) {
  // Clearing comes before the early return, so an empty text or "[]" withdraws all earlier
  // permissions.
  m_set.clear();
  std::size_t b = 0, e = text.size();
  // Each bracket is optional by itself but must be the very first or last character. The test e >
  // b keeps a lone "[" from being examined again as a closing one.
  if (b < e && text[b] == L'[') ++b;
  if (e > b && text[e - 1] == L']') --e;
  if (b >= e) return;
  // The bound includes e, so a trailing separator yields one last empty piece, which Add ignores.
  // Since start always moves past end, the loop finishes.
  for (std::size_t start = b; start <= e;) {
    std::size_t end = text.find(separator, start);
    // The last piece stops at e, which keeps a closing bracket out of its name.
    if (end == std::wstring::npos || end > e) end = e;
    Add(text.substr(start, end - start));
    start = end + 1;
  }
}

void CPermissions::Add(const std::wstring& name) {
  CPermission permission(name);
  // Emptiness is tested on the trimmed name, so a piece of blanks adds nothing.
  if (!permission.Name().empty()) m_set.insert(std::move(permission));
}

namespace permissions {

// The quoted text, not the identifier, is what gets matched against a parsed list, so it must
// agree with the granted name except for case.
const CPermission PET_Enable(L"PET_Enable");
const CPermission Canned_Notes_Enable(L"Canned_Notes_Enable");
const CPermission storage_insert_int_note(L"storage_insert_int_note");
const CPermission storage_insert_note(L"storage_insert_note");
const CPermission storage_insert_wet_read(L"storage_insert_wet_read");
const CPermission storage_assign_study(L"storage_assign_study");
const CPermission IC_Compressed_Enable(L"IC_Compressed_Enable");
const CPermission IC_CompressedXA_Enable(L"IC_CompressedXA_Enable");
const CPermission Study_Import(L"Study_Import");
const CPermission DOC_A_Delete(L"DOC_A_Delete");
const CPermission DOC_B_Delete(L"DOC_B_Delete");
const CPermission DOC_C_Delete(L"DOC_C_Delete");
const CPermission KeyImage_Delete(L"KeyImage_Delete");
const CPermission PrState_Delete(L"PrState_Delete");
const CPermission edit_system_resource(L"edit_system_resource");
const CPermission BkState_Enable(L"BkState_Enable");
const CPermission Note_Select(L"Note_Select");
const CPermission Report_Select(L"Report_Select");
const CPermission PrState_Export(L"PrState_Export");
const CPermission KeyImage_Export(L"KeyImage_Export");
const CPermission KeyImage_Hide(L"KeyImage_Hide");
const CPermission PrState_Hide(L"PrState_Hide");
const CPermission PrState_Select(L"PrState_Select");
const CPermission mark_dictated(L"mark_dictated");
const CPermission Mark_QC(L"Mark_QC");
const CPermission mark_reviewed(L"mark_reviewed");
const CPermission Vq_Enable(L"Vq_Enable");
const CPermission NonEmbedded_Enable(L"NonEmbedded_Enable");
const CPermission RIS_ClinicalNote_Enable(L"RIS_ClinicalNote_Enable");
const CPermission RIS_Exception_Enable(L"RIS_Exception_Enable");
const CPermission RIS_OrderEntry_Enable(L"RIS_OrderEntry_Enable");
const CPermission RIS_ResultReport_Enable(L"RIS_ResultReport_Enable");
const CPermission Images_Reject(L"Images_Reject");
const CPermission KeyImage_Insert(L"KeyImage_Insert");
const CPermission PrState_Insert(L"PrState_Insert");
const CPermission DOC_A_Scan(L"DOC_A_Scan");
const CPermission DOC_B_Scan(L"DOC_B_Scan");
const CPermission DOC_C_Scan(L"DOC_C_Scan");
const CPermission Study_sendDICOM(L"Study_sendDICOM");
const CPermission Sk_4DLVF_Enable(L"Sk_4DLVF_Enable");
const CPermission Sk_4DMVA_Enable(L"Sk_4DMVA_Enable");
const CPermission Sk_4DRVF_Enable(L"Sk_4DRVF_Enable");
const CPermission Sonavek_Enable(L"Sonavek_Enable");
const CPermission Oqa_Enable(L"Oqa_Enable");
const CPermission IC_2DStrain_Enable(L"IC_2DStrain_Enable");
const CPermission IC_3DUSCardiologyReview_Enable(L"IC_3DUSCardiologyReview_Enable");
const CPermission IC_4DLVAnalysis_Enable(L"IC_4DLVAnalysis_Enable");
const CPermission IC_4DLVFunction_Enable(L"IC_4DLVFunction_Enable");
const CPermission IC_4DMVAssessment_Enable(L"IC_4DMVAssessment_Enable");
const CPermission IC_4DRVFunction_Enable(L"IC_4DRVFunction_Enable");
const CPermission IC_4DCardioView_Enable(L"IC_4DCardioView_Enable");
const CPermission IC_AutoIMT_Enable(L"IC_AutoIMT_Enable");
const CPermission IC_AutoLV_Enable(L"IC_AutoLV_Enable");
const CPermission IC_AutoStrain_Enable(L"IC_AutoStrain_Enable");
const CPermission IC_DSA_Enable(L"IC_DSA_Enable");
const CPermission IC_LVA_Enable(L"IC_LVA_Enable");
const CPermission QA_BasicQCA_Enable(L"QA_BasicQCA_Enable");
const CPermission QA_BasicQVA_Enable(L"QA_BasicQVA_Enable");
const CPermission QA_Bifurcation_Enable(L"QA_Bifurcation_Enable");
const CPermission QA_ResearchQCA_Enable(L"QA_ResearchQCA_Enable");
const CPermission QA_ResearchQVA_Enable(L"QA_ResearchQVA_Enable");
const CPermission IC_QCA_Enable(L"IC_QCA_Enable");
const CPermission IC_StressEcho_Enable(L"IC_StressEcho_Enable");
const CPermission IC_USCardiacMeasurement_Enable(L"IC_USCardiacMeasurement_Enable");
const CPermission IC_USVascularMeasurement_Enable(L"IC_USVascularMeasurement_Enable");
const CPermission IC_2DCardiologyReview_Enable(L"IC_2DCardiologyReview_Enable");
const CPermission DOC_A_View(L"DOC_A_View");
const CPermission DOC_B_View(L"DOC_B_View");
const CPermission DOC_C_View(L"DOC_C_View");
const CPermission ViewHidden_QCPS(L"ViewHidden_QCPS");

// The vector is built on the first call and holds addresses of the constants above, not copies. A
// new constant has to be entered here as well to be listed, though Contains works with it either
// way.
const std::vector<const CPermission*>& All() {
  static const std::vector<const CPermission*> all = {&PET_Enable, &Canned_Notes_Enable, &storage_insert_int_note, &storage_insert_note, &storage_insert_wet_read, &storage_assign_study, &IC_Compressed_Enable, &IC_CompressedXA_Enable, &Study_Import, &DOC_A_Delete, &DOC_B_Delete, &DOC_C_Delete, &KeyImage_Delete, &PrState_Delete, &edit_system_resource, &BkState_Enable, &Note_Select, &Report_Select, &PrState_Export, &KeyImage_Export, &KeyImage_Hide, &PrState_Hide, &PrState_Select, &mark_dictated, &Mark_QC, &mark_reviewed, &Vq_Enable, &NonEmbedded_Enable, &RIS_ClinicalNote_Enable, &RIS_Exception_Enable, &RIS_OrderEntry_Enable, &RIS_ResultReport_Enable, &Images_Reject, &KeyImage_Insert, &PrState_Insert, &DOC_A_Scan, &DOC_B_Scan, &DOC_C_Scan, &Study_sendDICOM, &Sk_4DLVF_Enable, &Sk_4DMVA_Enable, &Sk_4DRVF_Enable, &Sonavek_Enable, &Oqa_Enable, &IC_2DStrain_Enable, &IC_3DUSCardiologyReview_Enable, &IC_4DLVAnalysis_Enable, &IC_4DLVFunction_Enable, &IC_4DMVAssessment_Enable, &IC_4DRVFunction_Enable, &IC_4DCardioView_Enable, &IC_AutoIMT_Enable, &IC_AutoLV_Enable, &IC_AutoStrain_Enable, &IC_DSA_Enable, &IC_LVA_Enable, &QA_BasicQCA_Enable, &QA_BasicQVA_Enable, &QA_Bifurcation_Enable, &QA_ResearchQCA_Enable, &QA_ResearchQVA_Enable, &IC_QCA_Enable, &IC_StressEcho_Enable, &IC_USCardiacMeasurement_Enable, &IC_USVascularMeasurement_Enable, &IC_2DCardiologyReview_Enable, &DOC_A_View, &DOC_B_View, &DOC_C_View, &ViewHidden_QCPS};
  return all;
}

}  // namespace permissions
