// The print-page frame: the page's window kept in the proportions of the page, its toolbar
// commands (true size, show scale, media formats, print, DICOM print) and the burst of
// image-arrived messages.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/types.h"
#include "viewer/frames/zor_mdi_child_wnd.h"

class CPPDoc;
class CPPLayout;
class CPpCrossRefCommand;
class CPPView;
class CPrintPageImpl;

// The proportional sizing of the frame: the page's aspect ratio (printable height / width),
// the frame's extra width and height around the page area and the minimum sizes.
struct SPPFrameSizer {
  double ratio = 1;
  int extraWidth = 0, extraHeight = 0;
  int minSystemWidth = 0, minSystemHeight = 0;
  int toolbarWidth = 0, toolbarHeight = 0;
  bool hasToolbar = false;

  int HeightFromWidth(int width) const;
  int WidthFromHeight(int height) const;
  int MinWidth() const;
  int MinHeight() const;
  // The rectangle while the user drags an edge or corner (WMSZ_ codes), cut to the MDI client
  // area.
  plat::ui::Rect Sizing(int edge, const plat::ui::Rect& dragged, const plat::ui::Rect& previous,
                        const plat::ui::Rect& client) const;
  // The largest proportional rectangle inside the requested one (an empty one: the bottom-right
  // corner of the client area), centred on the free axis.
  plat::ui::Rect Place(const plat::ui::Rect& requested, const plat::ui::Rect& client) const;
  // New proportions keeping the top-left corner, then inside the client area.
  plat::ui::Rect Resize(const plat::ui::Rect& window, const plat::ui::Rect& client) const;
  plat::ui::Rect KeepInside(plat::ui::Rect r, const plat::ui::Rect& client) const;
};

// Media format `index` (commands 5001-5100) for the page: true-size printing on; the film
// list's entry for a film layout, the paper format table's otherwise; the size in inches,
// exchanged for a landscape layout; film margins centring the smallest printable area. False
// for an index outside the list.
bool ApplyMediaFormat(CPrintPageImpl& page, int index);

// What the frame asks of the main frame: showing or hiding its one print-page frame (close and
// minimise hide it), the print-layout template commands (35000-35040) and the key-image list
// command (35600-35699).
class IPPFrameHost {
 public:
  virtual ~IPPFrameHost() = default;
  virtual void ShowOrHidePrintPage() = 0;
  virtual void OnTemplateCommand(unsigned command) { (void)command; }
  virtual void OnKeyImageListCommand(unsigned command) { (void)command; }
};
void SetPPFrameHost(IPPFrameHost* host);

class CPPWnd : public CZorMdiChildWnd {
 public:
  enum : unsigned {
    kCmdFormat = 33146, kCmdPrint = 33144, kCmdDicomPrint = 33406, kCmdTrueSize = 33338,
    kCmdShowScale = 33380, kFirstMediaCommand = 5001, kLastMediaCommand = 5100,
    kImageArrived = 1074, kFirstTemplate = 35000, kLastTemplate = 35040, kFirstPaperFormat = 35300,
    kLastPaperFormat = 35317, kFirstKeyImageList = 35600, kLastKeyImageList = 35699,
  };
  explicit CPPWnd(CPrintPageImpl* page);
  ~CPPWnd() override;

  CPPDoc* GetDocument() const { return m_document.get(); }
  // The cross-reference tool ends when the frame is deactivated, minimised, hidden or destroyed.
  void SetCrossRefCommand(CPpCrossRefCommand* command) { m_crossRef = command; }
  bool IsTrueSize() const { return m_trueSize; }
  bool IsScaleShown() const { return m_showScale; }
  SPPFrameSizer GetSizer() const;

  // The frame inside the MDI frame's client at the largest proportional rectangle inside the
  // requested one (none: the MDI client area), with the view of the
  // context; fails without a print page.
  plat::ui::win::BOOL Create(const wchar_t* className, const wchar_t* title, DWORD style,
                             const plat::ui::Rect& rect, plat::ui::MdiFrameWnd* parent,
                             plat::ui::CreateContext* context) override;

  // The toolbar's commands.
  void OnTrueSize();
  void OnShowScale();
  void OnMediaFormat(unsigned command);
  // Image-arrived messages waiting for the frame: the first retries its placeholders in full,
  // the others in the limited form; whether a cell was rebuilt.
  bool OnImageArrived(const std::wstring& imageId, bool anotherWaiting);

  plat::ui::win::BOOL OnWndMsg(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                               plat::ui::win::LPARAM lParam,
                               plat::ui::win::LRESULT* pResult) override;

 private:
  void FrameInactive();
  std::unique_ptr<CPPDoc> m_document;
  CPpCrossRefCommand* m_crossRef = nullptr;
  bool m_trueSize = false;
  bool m_showScale = false;
};
