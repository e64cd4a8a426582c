// The main frame's menu bar, built from a Windows menu with gap buttons and a design mode of
// the GUI editor, and exported back into a menu; and the dialog button with a separate drop
// part on its right that opens a menu.
#pragma once

#include <memory>

#include "platform/ui/framework/bars.h"
#include "platform/ui/menu.h"
#include "viewer/ui/zor_button.h"

// The GUI editor's side of a designed bar: told of every change.
class IDesignHost {
 public:
  virtual ~IDesignHost() = default;
  virtual void OnDesignNotify(bool designState, bool value) = 0;
};

// Makes the gap button of a "~~GAP~~" item (the toolbars' gap button, registered by their
// owner); the default is an empty button without text or image.
using MenuBarGapButtonMaker = std::unique_ptr<plat::ui::ToolBarButton> (*)(plat::ui::win::UINT id);
void SetMenuBarGapButtonMaker(MenuBarGapButtonMaker maker);

inline constexpr const wchar_t* kMenuBarGapText = L"~~GAP~~";

class CZorMenuBar : public plat::ui::MenuBar {
  UI_DECLARE_DYNCREATE(CZorMenuBar)
 public:
  CZorMenuBar();
  ~CZorMenuBar() override;

  // Rebuilds the buttons from the menu unless it is the current one (force: always).
  void CreateFromMenu(plat::ui::win::HMENU menu, plat::ui::win::BOOL isDefault) override;
  virtual void CreateFromMenu(plat::ui::win::HMENU menu, bool isDefault, bool force);
  // A new menu-bar handle with the buttons' items in order; the caller owns it.
  virtual plat::ui::win::HMENU ExportToMenu();
  virtual void UseOwnMenuAsDefault();
  virtual void NotifyDesignHost(bool value);
  virtual void SetDesignHost(IDesignHost* host) { m_pDesignHost = host; }
  void SetDesignMode(bool design) { m_bDesign = design; }
  bool IsChanged() const { return m_bChanged; }
  void SetLayoutLocked(bool locked) { m_bLayoutLocked = locked; }
  // The class of the submenu buttons; null makes CreateFromMenu fail.
  void SetMenuButtonClass(const plat::ui::RuntimeClass* cls) { m_pMenuButtonClass = cls; }
  plat::ui::Menu& GetOwnMenu() { return m_ownMenu; }

  void AdjustLayout() override;
  // The button list changes, each notifying the design host.
  int InsertButton(const plat::ui::ToolBarButton& button, int at = -1);
  int InsertSeparator(int at = -1);
  plat::ui::win::BOOL RemoveButton(int index);
  void RemoveAllButtons();
  // The base's copy; in design mode it shows its text and no image.
  virtual std::unique_ptr<plat::ui::ToolBarButton> CreateDroppedButton(
      const plat::ui::ToolBarButton& button);

  plat::ui::win::LRESULT WindowProc(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                                    plat::ui::win::LPARAM lParam) override;

 private:
  bool m_bDesign = false;
  bool m_bChanged = false;
  bool m_bLayoutLocked = false;
  plat::ui::Menu m_ownMenu;
  IDesignHost* m_pDesignHost = nullptr;
  const plat::ui::RuntimeClass* m_pMenuButtonClass;
};

class CZorMenuButton : public CZorButton, public IMenuBuilder {
 public:
  CZorMenuButton();
  ~CZorMenuButton() override;

  // The drop part (the rightmost 12 pixels) first, then the button over the whole rectangle.
  virtual plat::ui::win::BOOL Create(const wchar_t* text, DWORD style, const plat::ui::Rect& rect,
                                     plat::ui::Window* parent, plat::ui::win::UINT id);
  // The drop part over the rightmost 12 pixels of the rectangle; the button moved to the rest.
  virtual plat::ui::win::BOOL CreateSplit(const plat::ui::Rect& rect, plat::ui::Window* parent);
  // With the builder flag the drop part covers the rectangle in the button's place.
  virtual plat::ui::win::BOOL CreateAsMenuBuilder(const plat::ui::Rect& rect,
                                                  plat::ui::Window* parent, bool builder);
  virtual CZorButton* GetDropPart() { return &m_dropPart; }

  void DrawItem(plat::ui::win::DRAWITEMSTRUCT* item) override;
  void SetMenu(plat::ui::Menu* menu, plat::ui::Window* target) override;
  void SetMenuBuilder(IMenuBuilder* builder, plat::ui::Window* target) override;
  void BuildMenu(plat::ui::Menu*) override {}
  bool IsBuilderMode() const { return m_bBuilder; }

  plat::ui::win::LRESULT WindowProc(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                                    plat::ui::win::LPARAM lParam) override;

  static constexpr int kDropWidth = 12;

 private:
  plat::ui::win::BOOL CreateDropPart(const plat::ui::Rect& rect, plat::ui::Window* parent);

  void RememberPlace();

  bool m_bBuilder = false;
  CZorButton m_dropPart;
  bool m_bPlaced = false;
  plat::ui::Point m_placedAt;  // the button's screen position when the drop part was placed
};
