// Documents and views: documents with their views and update hints, views with the print
// virtuals and the print loop, scroll views, form views, document templates (multi-document)
// and the application's template manager.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/dc.h"
#include "platform/ui/framework/frame.h"

namespace plat::ui {

class PrintInfo;

struct PositionTag;
using POSITION = PositionTag*;  // list positions (null at the end)

class Document : public CmdTarget {
  UI_DECLARE_DYNCREATE(Document)
 public:
  Document();
  ~Document() override;

  std::wstring m_strTitle;
  std::wstring m_strPathName;
  DocTemplate* m_pDocTemplate = nullptr;
  win::BOOL m_bModified = win::FALSE;
  win::BOOL m_bAutoDelete = win::TRUE;  // deleted when its last view goes
  win::BOOL m_bEmbedded = win::FALSE;

  const std::wstring& GetTitle() const { return m_strTitle; }
  virtual void SetTitle(const wchar_t* title);  // updates the frames' titles
  const std::wstring& GetPathName() const { return m_strPathName; }
  virtual void SetPathName(const wchar_t* path, win::BOOL bAddToMRU = win::TRUE);
  DocTemplate* GetDocTemplate() const { return m_pDocTemplate; }
  virtual win::BOOL IsModified() { return m_bModified; }
  virtual void SetModifiedFlag(win::BOOL bModified = win::TRUE) { m_bModified = bModified; }

  // Views.
  POSITION GetFirstViewPosition() const;
  View* GetNextView(POSITION& pos) const;
  const std::vector<View*>& Views() const { return views_; }
  void AddView(View* view);
  void RemoveView(View* view);
  virtual void OnChangedViewList();  // closes an auto-delete document without views
  // Calls OnUpdate of every view but the sender.
  void UpdateAllViews(View* pSender, win::LPARAM lHint = 0, Object* pHint = nullptr);

  virtual win::BOOL OnNewDocument();
  virtual win::BOOL OnOpenDocument(const wchar_t* path);
  virtual win::BOOL OnSaveDocument(const wchar_t* path);
  virtual void OnCloseDocument();  // closes the frames, deletes an auto-delete document
  virtual void DeleteContents() {}
  virtual win::BOOL SaveModified();  // true: go on closing
  virtual win::BOOL CanCloseFrame(FrameWnd* frame);
  virtual void PreCloseFrame(FrameWnd* frame) { (void)frame; }

  // The document, then its template.
  win::BOOL OnCmdMsg(win::UINT nID, int nCode, void* pExtra, CmdHandlerInfo* pHandlerInfo) override;

 private:
  std::vector<View*> views_;
  bool closing_ = false;
};

class View : public Window {
  UI_DECLARE_DYNAMIC(View)
  UI_DECLARE_MESSAGE_MAP()
 public:
  View();
  ~View() override;

  Document* GetDocument() const { return m_pDocument; }
  FrameWnd* GetParentFrame() const { return ::plat::ui::GetParentFrame(this); }

  virtual void OnDraw(Dc* pDC) = 0;
  virtual void OnInitialUpdate();  // OnUpdate(null, 0, null)
  // Default: invalidates the whole view.
  virtual void OnUpdate(View* pSender, win::LPARAM lHint, Object* pHint);
  virtual void OnActivateView(win::BOOL bActivate, View* pActivateView, View* pDeactiveView);
  virtual void OnActivateFrame(win::UINT nState, FrameWnd* pFrameWnd) {
    (void)nState;
    (void)pFrameWnd;
  }
  virtual win::BOOL IsSelected(const Object* pDocItem) const {
    (void)pDocItem;
    return win::FALSE;
  }

  // Printing. OnPrepareDC without print info prepares a screen DC; with it, sets
  // m_bContinuePrinting to false after page 1 when the document's length is unknown.
  virtual void OnPrepareDC(Dc* pDC, PrintInfo* pInfo = nullptr);
  virtual win::BOOL OnPreparePrinting(PrintInfo* pInfo);
  // Without a direct print, runs the print dialog; makes the printer DC.
  win::BOOL DoPreparePrinting(PrintInfo* pInfo);
  virtual void OnBeginPrinting(Dc* pDC, PrintInfo* pInfo);
  virtual void OnPrint(Dc* pDC, PrintInfo* pInfo);  // default: OnDraw
  virtual void OnEndPrinting(Dc* pDC, PrintInfo* pInfo);
  // The print loop (ID_FILE_PRINT, ID_FILE_PRINT_DIRECT).
  void OnFilePrint();
  // The print loop over a print information made by the caller (its dialog's record may name
  // the printer and hold its DC already); false when nothing was printed or a call failed.
  win::BOOL RunPrintLoop(PrintInfo* pInfo);

  // The view, then its document (and the document's template).
  win::BOOL OnCmdMsg(win::UINT nID, int nCode, void* pExtra, CmdHandlerInfo* pHandlerInfo) override;
  win::BOOL PreCreateWindow(win::CREATESTRUCT& cs) override;
  void PostNcDestroy() override;  // views are heap objects: delete this

 protected:
  int OnCreate(win::CREATESTRUCT* cs);
  void OnDestroy();
  void OnPaint();
  int OnMouseActivate(Window* desktop, win::UINT hitTest, win::UINT message);
  win::LRESULT OnInitialUpdateMsg(win::WPARAM, win::LPARAM);

  Document* m_pDocument = nullptr;
  friend class Document;
};

// A view over a logical area larger than the window, scrolled by the window's scroll bars.
class ScrollView : public View {
  UI_DECLARE_DYNAMIC(ScrollView)
  UI_DECLARE_MESSAGE_MAP()
 public:
  static const Size sizeDefault;  // (0, 0): a tenth (page) and a hundredth (line) of the total
  void SetScrollSizes(int nMapMode, Size sizeTotal, const Size& sizePage = sizeDefault,
                      const Size& sizeLine = sizeDefault);
  Point GetScrollPosition() const;  // logical units
  Point GetDeviceScrollPosition() const;
  void ScrollToPosition(Point pt);  // logical units
  Size GetTotalSize() const { return m_totalLog; }
  int GetMapMode() const { return m_nMapMode; }
  void OnPrepareDC(Dc* pDC, PrintInfo* pInfo = nullptr) override;
  virtual win::BOOL OnScrollBy(Size sizeScroll, win::BOOL bDoScroll = win::TRUE);

 protected:
  void OnSize(win::UINT type, int cx, int cy);
  void OnHScroll(win::UINT code, win::UINT pos, Window* bar);
  void OnVScroll(win::UINT code, win::UINT pos, Window* bar);
  void UpdateBars();
  void ScrollDevice(int dx, int dy);

  int m_nMapMode = 0;
  Size m_totalLog, m_totalDev, m_pageDev, m_lineDev;
  Point m_pos;  // device units
};

// A view made from a dialog template (WS_CHILD): the template's window with its controls.
class FormView : public ScrollView {
  UI_DECLARE_DYNAMIC(FormView)
 public:
  explicit FormView(win::UINT nIDTemplate);
  explicit FormView(const wchar_t* templateName);
  win::BOOL Create(const wchar_t* className, const wchar_t* windowName, DWORD style,
                   const Rect& rect, Window* parent, win::UINT id,
                   void* context = nullptr) override;
  void OnDraw(Dc*) override {}
  void OnInitialUpdate() override;  // UpdateData(FALSE), then the view's update
  win::BOOL PreTranslateMessage(win::MSG* pMsg) override;  // the dialog manager's keys
  const wchar_t* m_lpszTemplateName;
  win::UINT m_nIDHelp = 0;
};

// Document templates: the document, frame and view classes of one kind of document.
class DocTemplate : public CmdTarget {
  UI_DECLARE_DYNAMIC(DocTemplate)
 public:
  DocTemplate(win::UINT nIDResource, const RuntimeClass* docClass, const RuntimeClass* frameClass,
              const RuntimeClass* viewClass);
  ~DocTemplate() override;

  enum DocStringIndex {
    windowTitle,
    docName,
    fileNewName,
    filterName,
    filterExt,
    regFileTypeId,
    regFileTypeName
  };
  // The '\n'-separated fields of string nIDResource.
  virtual win::BOOL GetDocString(std::wstring& rString, DocStringIndex index) const;
  // Loads the shared menu and accelerators of nIDResource (called when added to the app).
  virtual void LoadTemplate();

  virtual Document* CreateNewDocument();
  virtual FrameWnd* CreateNewFrame(Document* doc, FrameWnd* other);
  virtual void InitialUpdateFrame(FrameWnd* frame, Document* doc,
                                  win::BOOL bMakeVisible = win::TRUE);
  virtual Document* OpenDocumentFile(const wchar_t* path, win::BOOL bMakeVisible = win::TRUE) = 0;
  virtual void SetDefaultTitle(Document* doc) = 0;
  virtual void AddDocument(Document* doc);
  virtual void RemoveDocument(Document* doc);
  virtual POSITION GetFirstDocPosition() const = 0;
  virtual Document* GetNextDoc(POSITION& pos) const = 0;
  virtual void CloseAllDocuments(win::BOOL bEndSession);

  win::UINT m_nIDResource;
  const RuntimeClass* m_pDocClass;
  const RuntimeClass* m_pFrameClass;
  const RuntimeClass* m_pViewClass;
  std::wstring m_strDocStrings;
  win::HMENU m_hMenuShared = nullptr;
  win::HACCEL m_hAccelTable = nullptr;
};

class MultiDocTemplate : public DocTemplate {
  UI_DECLARE_DYNAMIC(MultiDocTemplate)
 public:
  MultiDocTemplate(win::UINT nIDResource, const RuntimeClass* docClass,
                   const RuntimeClass* frameClass, const RuntimeClass* viewClass);
  ~MultiDocTemplate() override;
  void LoadTemplate() override;
  Document* OpenDocumentFile(const wchar_t* path, win::BOOL bMakeVisible = win::TRUE) override;
  void SetDefaultTitle(Document* doc) override;  // docName + the untitled count ("Doc1")
  void AddDocument(Document* doc) override;
  void RemoveDocument(Document* doc) override;
  POSITION GetFirstDocPosition() const override;
  Document* GetNextDoc(POSITION& pos) const override;
  const std::vector<Document*>& Documents() const { return docs_; }
  win::UINT m_nUntitledCount = 0;

 private:
  std::vector<Document*> docs_;
};

// The application's templates (the framework's CDocManager); owns them.
class DocManager : public Object {
 public:
  ~DocManager() override;
  void AddDocTemplate(DocTemplate* tmpl);
  const std::vector<DocTemplate*>& Templates() const { return templates_; }
  void CloseAllDocuments(win::BOOL bEndSession);
  win::BOOL SaveAllModified();
  int GetOpenDocumentCount() const;

 private:
  std::vector<DocTemplate*> templates_;
};

}  // namespace plat::ui
