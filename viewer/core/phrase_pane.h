// The phrase library pane's dialog and tree: the library shown as a tree, the selected
// phrase's text below it, label editing, the context menu, the edit commands and drag and
// drop with the lexicon clipboard formats.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/ui/controls/dragdrop.h"
#include "platform/ui/controls/wrappers.h"
#include "platform/ui/dialog.h"
#include "platform/ui/framework/bars.h"
#include "platform/ui/framework/docking.h"
#include "viewer/core/phrase_library.h"

namespace Lexicon {

namespace win = plat::ui::win;
class File;

// Resource and command ids of the pane.
namespace Ids {
inline constexpr win::UINT kDialog = 3007;
inline constexpr win::UINT kTree = 3021;
inline constexpr win::UINT kText = 3022;
inline constexpr win::UINT kLabel = 3023;
inline constexpr win::UINT kToolBar = 501;
inline constexpr win::UINT kMenu = 502;
inline constexpr win::UINT kCursorCopy = 504;
inline constexpr win::UINT kCursorMove = 505;
inline constexpr win::UINT kCursorNoDrop = 506;
inline constexpr win::UINT kTitle = 4151;
inline constexpr win::UINT kNewPhrase = 4160;
inline constexpr win::UINT kNewFolder = 4161;
inline constexpr win::UINT kSave = 33721;
inline constexpr win::UINT kRemove = 33722;
inline constexpr win::UINT kUp = 33723;
inline constexpr win::UINT kDown = 33724;
inline constexpr win::UINT kFolder = 33725;
inline constexpr win::UINT kPhrase = 33726;
inline constexpr win::UINT kEdit = 33727;
inline constexpr win::UINT kCopy = 33728;
inline constexpr win::UINT kPaste = 33729;
inline constexpr win::UINT kRename = 33730;
}  // namespace Ids

// The process-wide edit mode, off at start.
bool IsEditMode();
void SetEditMode(bool on);

// The registered clipboard formats (registered on first use).
win::UINT SourceInfoFormat();  // "Qem/ZOR Clipboard Format: lexicon source info"
win::UINT ItemFormat();        // "{3504874B-6228-449e-9557-53815A7A7BC6}"

// The drag point's offsets from the dragged label's top-left corner and the label's size,
// as four little-endian signed 32-bit integers.
struct SourceInfo {
  std::int32_t x = 0, y = 0, cx = 0, cy = 0;
  void Write(std::uint8_t (&bytes)[16]) const;
  // False unless there are exactly 16 bytes.
  static bool Read(const std::uint8_t* bytes, std::size_t size, SourceInfo& out);
};

class IDirector {
 public:
  virtual ~IDirector() = default;
  virtual bool IsEditable() = 0;
  virtual void ShowText(const std::wstring& text) = 0;
};

class Tree;

// Forwards drag-over and drop to the tree.
class Target : public plat::ui::DropTarget {
 public:
  explicit Target(Tree& tree) : m_tree(tree) {}
  win::DROPEFFECT OnDragEnter(plat::ui::Window* wnd, plat::ui::DataObject* data, DWORD keyState,
                              plat::ui::Point point) override;
  win::DROPEFFECT OnDragOver(plat::ui::Window* wnd, plat::ui::DataObject* data, DWORD keyState,
                             plat::ui::Point point) override;
  void OnDragLeave(plat::ui::Window* wnd) override;
  win::BOOL OnDrop(plat::ui::Window* wnd, plat::ui::DataObject* data, win::DROPEFFECT effect,
                   plat::ui::Point point) override;

 private:
  Tree& m_tree;
};

// Moves the drag image and sets the lexicon cursors.
class Drop : public plat::ui::DropSource {
 public:
  explicit Drop(Tree* tree) : m_tree(tree) {}
  HRESULT GiveFeedback(win::DROPEFFECT effect) override;

 private:
  Tree* m_tree;
};

class Source : public plat::ui::DataSource {};

class Tree : public plat::ui::TreeCtrl, public TreeControl {
 public:
  Tree();
  ~Tree() override;

  // Director, image list, context menu, drop target.
  bool Init(IDirector* director);

  Item InsertItem(const std::wstring& text, int image, Item parent, Node* data) override;

  // Deletes every item and the library; false when the items could not be deleted.
  bool Clear();
  // Takes the library and builds its items; the item made (0 for none or a null root).
  Item Show(Node* root);
  // Expands the item, gives it its open image and collapses its open siblings.
  void ExpandItem(win::HTREEITEM item);
  Node* GetRoot() const { return m_root; }
  Node* GetNode(win::HTREEITEM item) const;
  Node* GetSelectedNode() const { return GetNode(GetSelectedItem()); }
  Node* GetCopySource() const { return m_copySource; }

  bool IsCommandEnabled(win::UINT id) const;
  // Runs a command the tree handles; false when it is not one or is not enabled.
  bool Execute(win::UINT id);

  // The context menu popup for the item at the client point (-1 for none).
  int PopupIndexAt(plat::ui::Point client) const;

  // Fills the data source for a drag of the item from the client point; false without a
  // node or drag image (the image is then gone again).
  bool PrepareDrag(win::HTREEITEM item, plat::ui::Point client);
  Source& GetSource() { return m_source; }
  win::HIMAGELIST GetDragImage() const { return m_dragImage; }
  win::HCURSOR GetCursor(win::UINT id) const;

  // Drop target work (client coordinates).
  win::DROPEFFECT DragOver(plat::ui::DataObject* data, DWORD keyState, plat::ui::Point client);
  void DragLeave();
  bool DropOn(plat::ui::DataObject* data, win::DROPEFFECT effect, plat::ui::Point client);

  win::BOOL OnCmdMsg(win::UINT nID, int nCode, void* pExtra,
                     plat::ui::CmdHandlerInfo* pHandlerInfo) override;
  win::BOOL OnChildNotify(win::UINT message, win::WPARAM wParam, win::LPARAM lParam,
                          win::LRESULT* pResult) override;
  win::BOOL PreTranslateMessage(win::MSG* pMsg) override;

 protected:
  win::LRESULT WindowProc(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) override;

 private:
  win::HTREEITEM FindItem(win::HTREEITEM under, std::uint32_t handle) const;
  win::HTREEITEM DraggedItem(plat::ui::DataObject* data) const;
  void CreateNode(bool folder);
  void Remove();
  void Move(bool up);
  void Paste();
  void Rename();
  // Deletes the item; when it was the only child its parent is selected, collapsed and closed.
  void DeleteNodeItem(win::HTREEITEM item);
  void OnExpanded(const win::NMTREEVIEW& n);
  void Opened(win::HTREEITEM item);
  void OnEndLabelEdit(const win::NMTVDISPINFO& d, win::LRESULT* result);
  void OnBeginDrag(const win::NMTREEVIEW& n);
  void OnContextMenu(plat::ui::Point screen);
  void DestroyResources();

  IDirector* m_director = nullptr;
  Node* m_root = nullptr;
  Node* m_copySource = nullptr;
  win::HIMAGELIST m_dragImage = nullptr;
  std::map<win::UINT, win::HCURSOR> m_cursors;
  win::HMENU m_menu = nullptr;
  Target m_target;
  Drop m_drop;
  Source m_source;
  plat::ui::ImageList m_images;
};

class Dialog : public plat::ui::Dialog, public IDirector {
 public:
  // Creates the dialog from template 3007 as a child of the parent.
  bool Create(plat::ui::Window* parent);

  bool LoadLibrary(File* file);
  TreeControl::Item LoadDefaultLibrary();
  bool SelectModality(const std::wstring& name);
  bool SaveLibrary(File* file);

  bool IsEditable() override { return IsEditMode(); }
  void ShowText(const std::wstring& text) override;

  Tree& GetTree() { return m_tree; }
  plat::ui::Edit& GetTextBox() { return m_text; }

  win::BOOL OnInitDialog() override;
  win::BOOL OnCmdMsg(win::UINT nID, int nCode, void* pExtra,
                     plat::ui::CmdHandlerInfo* pHandlerInfo) override;

 protected:
  win::BOOL OnCommand(win::WPARAM wParam, win::LPARAM lParam) override;
  win::LRESULT WindowProc(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) override;

 private:
  void Layout(int cx, int cy);
  Tree m_tree;
  plat::ui::Edit m_text;
  bool m_showing = false;
  // Margins kept by the layout (from the template's positions).
  plat::ui::Rect m_treeRect, m_labelRect, m_textRect, m_initial;
};

// Flips edit mode and shows the selected node's text again.
void ToggleEditMode(Dialog& dialog);

// A text-only toolbar button drawn in a font 90 per cent of the device context's.
class CLexiconButton : public plat::ui::ToolBarButton {
  UI_DECLARE_DYNCREATE(CLexiconButton)
 public:
  CLexiconButton();
  explicit CLexiconButton(const std::wstring& text);
  plat::ui::Size OnCalculateSize(plat::ui::Dc* pDC, const plat::ui::Size& sizeDefault, win::BOOL bHorz) override;
  void OnDraw(plat::ui::Dc* pDC, const plat::ui::Rect& rect, plat::ui::ToolBarImages* pImages, win::BOOL bHorz,
              win::BOOL bHighlight, win::BOOL bDrawBorder) override;
};

// The pane's toolbar: its buttons' commands go to the pane.
class PaneToolBar : public plat::ui::ToolBar {
 public:
  win::BOOL OnClickButton(int iButton) override;
};

// The docking pane "Lexicon": the dialog below a toolbar with the edit commands.
class Workspace : public plat::ui::DockablePane {
 public:
  // Whether the Edit command may be used (off when the viewer runs with the option noedit).
  static void SetEditAllowed(bool allowed);
  static bool IsEditAllowed();

  Dialog& GetDialog() { return m_dialog; }
  PaneToolBar& GetToolBar() { return m_toolBar; }
  // The Edit command: flips edit mode and shows the edit buttons exactly in edit mode.
  void ToggleEdit();
  void AdjustLayout();

  win::BOOL OnCmdMsg(win::UINT nID, int nCode, void* pExtra,
                     plat::ui::CmdHandlerInfo* pHandlerInfo) override;

 protected:
  win::LRESULT WindowProc(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) override;

 private:
  bool CreateContents();
  void ShowEditButtons();
  Dialog m_dialog;
  PaneToolBar m_toolBar;
};

}  // namespace Lexicon
