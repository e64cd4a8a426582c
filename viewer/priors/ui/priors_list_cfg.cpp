/*
 * Converts the four column-width lists between integer vectors and comma-separated text, and moves
 * them to and from a section of the user's server resource. LoadFromServer and SaveToServer build
 * the request and the loader, wrap the loader in a CResourceLoaderFile and hand that to Load and
 * Save, which work on the file interface alone. The remote-studies switch is read afresh wherever
 * study defaults are needed, so the expected column counts follow it.
 */
#include "viewer/priors/ui/priors_list_cfg.h"

#include <atomic>
#include <cwchar>
#include <memory>

#include "viewer/model/res_store.h"
#include "viewer/settings/app_settings.h"
#include "viewer/settings/settings_resources.h"

namespace {

constexpr const wchar_t* kStudyKey = L"Study Column Width";
constexpr const wchar_t* kNewStudyKey = L"Study Column Width New";
constexpr const wchar_t* kOrderKey = L"Order Column Width";
constexpr const wchar_t* kHalvornKey = L"Study Column Width In Halvorn Mode";

// -1 follows the application, 0 fixes the switch off and 1 on. A fixed value holds for every
// CPriorsListCfg until it is set back.
std::atomic<int> s_remoteForTest{-1};

// The stored list, or the defaults when it is absent or empty.
std::vector<int> Read(Config::IResourceFile* loader, const wchar_t* key,
                      const std::vector<int>& defaults) {
  // A missing key becomes empty text, hence no widths, hence the defaults. Text without a number
  // does not: "x" reads as one width of 0.
  std::vector<int> widths = WidthsFromText(loader->GetValue(CPriorsListCfg::kSection, key).value_or(L""));
  return widths.empty() ? defaults : widths;
}

}  // namespace

std::vector<int> WidthsFromText(const std::wstring& text) {
  std::vector<int> out;
  if (text.empty()) return out;
  std::size_t start = 0;
  for (;;) {
    // The last part runs to the end of the text and empty parts count: "20,,40" gives 20, 0, 40
    // and "20," gives 20, 0.
    const std::size_t comma = text.find(L',', start);
    const std::wstring part = text.substr(start, comma == std::wstring::npos ? std::wstring::npos : comma - start);
    out.push_back(static_cast<int>(std::wcstol(part.c_str(), nullptr, 10)));
    if (comma == std::wstring::npos) break;
    start = comma + 1;
  }
  return out;
}

std::wstring WidthsToText(const std::vector<int>& widths) {
  std::wstring text;
  for (int w : widths) text += std::to_wstring(w) + L",";
  // The loop leaves a comma after the last width; kept, it would read back as an extra width of 0.
  if (!text.empty()) text.pop_back();
  return text;
}

CPriorsListCfg::CPriorsListCfg() { ResetDefaults(); }

std::vector<int> CPriorsListCfg::DefaultStudyWidths(bool remoteStudies) {
  if (remoteStudies) return {20, 20, 40, 100, 100, 100, 240, 240, 80, 50, 80, 100, 140};
  return {20, 20, 40, 100, 100, 240, 80, 50, 80, 100, 140};
}

std::vector<int> CPriorsListCfg::DefaultNewStudyWidths(bool remoteStudies) {
  if (remoteStudies) return {30, 20, 40, 100, 100, 100, 240, 50, 80, 240, 50, 80, 80, 100, 140};
  return {30, 20, 40, 100, 100, 100, 240, 240, 50, 80, 80, 100, 140};
}

std::vector<int> CPriorsListCfg::DefaultOrderWidths() {
  return {150, 80, 100, 80, 140, 80, 120, 140, 80, 80, 150};
}

std::vector<int> CPriorsListCfg::DefaultHalvornWidths() {
  return {20, 60, 100, 100, 100, 240, 240, 50, 80, 80};
}

bool CPriorsListCfg::RemoteStudiesShown() {
  const int fixed = s_remoteForTest.load();
  return fixed >= 0 ? fixed != 0 : Config::GetApplication().m_bSupportRemoteStudies;
}

void CPriorsListCfg::SetRemoteStudiesForTest(int value) { s_remoteForTest = value; }

void CPriorsListCfg::ResetDefaults() {
  const bool remote = RemoteStudiesShown();
  studyWidths.widths = DefaultStudyWidths(remote);
  newStudyWidths.widths = DefaultNewStudyWidths(remote);
  orderWidths.widths = DefaultOrderWidths();
  halvornWidths.widths = DefaultHalvornWidths();
}

bool CPriorsListCfg::Load(Config::IResourceFile* loader) {
  if (!loader || !loader->HasSection(kSection)) return false;
  const bool remote = RemoteStudiesShown();
  studyWidths.widths = Read(loader, kStudyKey, DefaultStudyWidths(remote));
  newStudyWidths.widths = Read(loader, kNewStudyKey, DefaultNewStudyWidths(remote));
  orderWidths.widths = Read(loader, kOrderKey, DefaultOrderWidths());
  // Must follow the study list, whose widths just read serve as the fallback here.
  halvornWidths.widths = Read(loader, kHalvornKey, studyWidths.widths);
  return true;
}

// The counts are taken with the switch as it is now: 13 study widths saved with remote studies on
// no longer match the 11 expected once it is off, and LoadFromServer then resets all four lists.
bool CPriorsListCfg::HasValidCounts() const {
  return studyWidths.widths.size() == DefaultStudyWidths(RemoteStudiesShown()).size() &&
         orderWidths.widths.size() == DefaultOrderWidths().size() &&
         halvornWidths.widths.size() == DefaultHalvornWidths().size();
}

bool CPriorsListCfg::Save(Config::IResourceFile* loader) {
  if (!loader || !loader->EnsureSection(kSection)) return false;
  loader->SetValue(kSection, kStudyKey, WidthsToText(studyWidths.widths));
  loader->SetValue(kSection, kNewStudyKey, WidthsToText(newStudyWidths.widths));
  loader->SetValue(kSection, kHalvornKey, WidthsToText(halvornWidths.widths));
  loader->SetValue(kSection, kOrderKey, WidthsToText(orderWidths.widths));
  return true;
}

// Each false return comes before a width is changed, so the lists keep what they held. Wrong
// counts still return true, with the defaults in place.
bool CPriorsListCfg::LoadFromServer() {
  Config::IResourceServices* services = Config::GetResourceServices();
  if (!services) return false;
  const std::wstring request = services->FormatResourceRequestForType(
      kResourceName, kResourceType, true, Config::PROFILE_PRIVATE);
  std::unique_ptr<Config::IResourceLoader> loader =
      services->CreateControlFileLoader(kResourceType, request, false);
  if (!loader || !loader->Load(request, 0)) return false;
  Config::CResourceLoaderFile file(*loader, CResStore::GetLoadCtrl().transportKind, request);
  if (!Load(&file)) return false;
  if (!HasValidCounts()) ResetDefaults();
  return true;
}

bool CPriorsListCfg::SaveToServer() {
  Config::IResourceServices* services = Config::GetResourceServices();
  if (!services) return false;
  const std::wstring request = services->FormatResourceRequestForType(
      kResourceName, kResourceType, true, Config::PROFILE_PRIVATE);
  std::unique_ptr<Config::IResourceLoader> loader =
      services->CreateControlFileLoader(kResourceType, request, false);
  if (!loader) return false;
  Config::CResourceLoaderFile file(*loader, CResStore::GetLoadCtrl().transportKind, request);
  if (!Save(&file)) return false;
  // Save above only writes the texts through the file; this call, with the request the loader was
  // made for, gives the final result.
  return loader->Save(request, 0);
}
