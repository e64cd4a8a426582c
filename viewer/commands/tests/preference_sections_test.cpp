/*
 * Checks that colour settings stay marked as changed until a save has really succeeded. The fake
 * store hands out loaders whose Save returns the store's accept flag, so the test can make one
 * SaveAll fail and the next succeed on the same data.
 */
#include "viewer/commands/preference_sections.h"

#include <gtest/gtest.h>

#include "viewer/foundation/control_file.h"
#include "viewer/model/image_palette.h"
#include "viewer/settings/settings_resources.h"
#include "viewer/settings/user_preferences.h"

namespace {

// A store that refuses or takes every save.
class Store : public Config::IResourceServices {
 public:
  class Loader : public Config::IResourceLoader {
   public:
    explicit Loader(Store& s) : m_store(s) {}
    bool Load(const std::wstring&, DWORD) override { return false; }
    // Reads the flag at the moment of saving, so changing accept also affects loaders created
    // earlier.
    bool Save(const std::wstring&, DWORD) override { return m_store.accept; }
    CControlFileModel& GetModel() override { return m_model; }
    bool IsCached() const override { return false; }
    const Config::SLoadCtrl* GetLoadCtrl() const override { return nullptr; }

   private:
    Store& m_store;
    CBasicConfigFileLoader m_model;
  };
  std::wstring FormatResourceRequestForType(const std::wstring& n, int, bool, int) override {
    return n;
  }
  std::unique_ptr<Config::IResourceLoader> CreateControlFileLoader(int, const std::wstring&,
                                                                   bool) override {
    return std::make_unique<Loader>(*this);
  }
  Config::IResourceLoader* FindCachedControlFile(const Config::SResourceCacheKey&, bool) override {
    return nullptr;
  }
  Config::SLoadCtrl GetLoadCtrl() override {
    Config::SLoadCtrl c;
    c.transportKind = 3;
    return c;
  }
  bool accept = false;
};

// SColorSpecs is one object for the whole process, so the colours set here outlast this test.
TEST(PreferenceSections, AFailedStoreKeepsTheColourSettingsUnsavedMark) {
  Store store;
  Config::SetResourceServices(&store);
  CUserPreferences prefs;
  InstallPreferenceSections(prefs);
  SColorSpecs& specs = SColorSpecs::Instance();
  const plat::ui::win::COLORREF colours[2] = {0x0000FF, 0x00FF00};
  specs.SetColors(colours, 2);
  ASSERT_TRUE(specs.IsModified());
  EXPECT_FALSE(prefs.SaveAll());
  // Clearing the mark on a failed save would lose the colours, because a later save would find
  // nothing to write.
  EXPECT_TRUE(specs.IsModified()) << "the main frame tries again at close";
  EXPECT_EQ(specs.GetColorCount(), 2);
  store.accept = true;
  EXPECT_TRUE(prefs.SaveAll());
  EXPECT_FALSE(specs.IsModified());
  // The store is a local variable, so the global pointer to it must go before the test returns.
  Config::SetResourceServices(nullptr);
}

}  // namespace
