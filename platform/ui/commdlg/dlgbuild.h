// Builds dialog templates in memory (the DLGTEMPLATEEX layout) for the common dialogs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/dialog.h"

namespace plat::ui::commdlg_detail {

class DlgBuilder {
 public:
  // A popup with a caption in "MS Shell Dlg" 8; cx and cy in dialog units.
  DlgBuilder(const std::wstring& title, int cx, int cy, DWORD style, DWORD exStyle = 0);
  // A control by class name; WS_CHILD | WS_VISIBLE are added.
  void Add(const wchar_t* className, const std::wstring& text, win::UINT id, DWORD style, int x,
           int y, int cx, int cy, DWORD exStyle = 0);
  void Button(const std::wstring& text, win::UINT id, int x, int y, int cx, int cy,
              DWORD style = win::BS_PUSHBUTTON | win::WS_TABSTOP);
  void Label(const std::wstring& text, int x, int y, int cx, int cy, win::UINT id = 0xFFFF,
             DWORD style = win::SS_LEFT);
  // The template bytes (valid until the next Add).
  const void* Data();

 private:
  struct Item {
    std::wstring cls, text;
    win::UINT id;
    DWORD style, exStyle;
    int x, y, cx, cy;
  };
  std::wstring title_;
  int cx_, cy_;
  DWORD style_, ex_;
  std::vector<Item> items_;
  std::vector<std::uint8_t> bytes_;
};

// A parsed template written back in the DLGTEMPLATEEX layout.
std::vector<std::uint8_t> SerializeTemplate(const DialogTemplate& t);

// Dialog units of the default dialog font to pixels.
int DluX(int x);
int DluY(int y);

}  // namespace plat::ui::commdlg_detail
