// The user preferences file from the server: every record reads its section through
// CUserPreferences::Load (over a resource store in memory), SaveAll writes the file over the
// loaded one, and the saved file is loaded again into new records and saved once more.
//
// Input: the preferences file (UTF-8).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "viewer/foundation/control_file.h"
#include "viewer/foundation/control_section.h"
#include "viewer/settings/settings_resources.h"
#include "viewer/settings/user_preferences.h"

namespace {

// Every loader created here keeps a reference to this store, and they all read and write the same
// `file` text. Saving through one loader therefore changes what the next one loads, and the store
// has to outlive its loaders.
class MemoryStore : public Config::IResourceServices {
 public:
  class Loader : public Config::IResourceLoader {
   public:
    explicit Loader(MemoryStore& store) : m_store(store) {}
    // The name and flags are ignored: whatever resource is asked for, the shared text is parsed
    // into this loader's own model.
    bool Load(const std::wstring&, DWORD) override {
      return m_model.LoadControlStream(m_store.file, false);
    }
    // Replaces the shared text with this loader's whole model, so anything not in the model is
    // gone from the next load.
    bool Save(const std::wstring&, DWORD) override {
      m_store.file = m_model.SaveToText();
      return true;
    }
    CControlFileModel& GetModel() override { return m_model; }
    bool IsCached() const override { return true; }
    const Config::SLoadCtrl* GetLoadCtrl() const override { return nullptr; }

   private:
    MemoryStore& m_store;
    CBasicConfigFileLoader m_model;
  };
  std::wstring FormatResourceRequestForType(const std::wstring& name, int, bool,
                                            int) override {
    return name;
  }
  std::unique_ptr<Config::IResourceLoader> CreateControlFileLoader(int, const std::wstring&,
                                                                   bool) override {
    return std::make_unique<Loader>(*this);
  }
  // Null for every key, so no earlier loader's model is handed out again; text passes between
  // loaders through `file` alone.
  Config::IResourceLoader* FindCachedControlFile(const Config::SResourceCacheKey&,
                                                 bool) override {
    return nullptr;
  }
  Config::SLoadCtrl GetLoadCtrl() override {
    Config::SLoadCtrl ctrl;
    ctrl.transportKind = 3;
    return ctrl;
  }
  std::wstring file;
};

// One complete set of preference records. Sections() hands out pointers to these members, so a
// Records object must stay in place and outlive the CUserPreferences built from it.
struct Records {
  CStudyCategoryIndication category;
  C3dAnchorOptions anchors;
  CViewedIndicatOptions viewed;
  CMiscOptions misc;
  CAutoLaunchOptions autoLaunch;
  CCineConfig cine;
  CLabelSpineDlgOptions spine;
  CXEDPreferences xed;
  // Sections with a null pointer have no record here to read into or write from.
  std::vector<CUserPreferences::SSection> Sections() {
    return {{L"SCROLL", nullptr, true},
            {L"Color Specs", nullptr, true},
            {L"Navigator", nullptr, true},
            {L"Study Category Indication", &category, true},
            {L"3d Anchors", &anchors, true},
            {L"Viewed Images Indicat", &viewed, true},
            {L"Misc", &misc, true},
            {L"Auto Launch Bookmark Setting", &autoLaunch, true},
            {L"Cine", &cine, true},
            {L"LabelSpineOptions", &spine, false},
            {L"VUZ", &xed, true}};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > zorfuzz::kMaxInput) return 0;
  zorfuzz::InputReader in(data, size);
  // The store lives across runs, but its text is replaced on each one, so nothing saved by an
  // earlier input is seen.
  static MemoryStore store;
  Config::SetResourceServices(&store);
  store.file = zorfuzz::WideFromBytes(in.RestString());
  {
    // Declared before `prefs` so that it is destroyed after it.
    Records first;
    CUserPreferences prefs(first.Sections());
    if (prefs.Load()) {
      prefs.SaveNotesStateIfChanged();
      // The first call meets the notes state as loaded; flipping the flag gives the second call a
      // state that differs from it.
      first.misc.notesState.visible = !first.misc.notesState.visible;
      prefs.SaveNotesStateIfChanged();
      prefs.SaveAll();
      // Fresh records, so that what they hold after loading comes from the text just saved and not
      // from the first pass.
      Records second;
      CUserPreferences again(second.Sections());
      if (again.Load()) again.SaveAll();
    }
  }
  // Withdrawn only after the block above has ended, when both CUserPreferences objects are
  // destroyed.
  Config::SetResourceServices(nullptr);
  return 0;
}
