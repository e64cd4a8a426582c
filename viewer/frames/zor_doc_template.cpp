/*
 * Opens documents in child frames and lets a container document show one plain window. Each open
 * path creates the document, builds its frame hidden, checks it and shows it through FinishFrame,
 * so a failed open is torn down before anything appears. Until the frame stands, the open path
 * owns the document; later, destroying the frame releases it through the auto-delete flag.
 * Container documents enter a shared, locked set on construction and leave it on destruction. The
 * container view creates its hosted window on request, hands it the document's study and keeps it
 * at the size of the client area.
 */
#include "viewer/frames/zor_doc_template.h"

#include <algorithm>
#include <set>

#include "platform/ui/framework/frame.h"
#include "platform/ui/window.h"
#include "viewer/core/trans_box.h"
#include "viewer/core/trans_engine.h"
#include "viewer/foundation/sync.h"
#include "viewer/frames/frame_services.h"
#include "viewer/frames/zor_mdi_child_wnd.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;
using ui::Rect;

namespace {

// The open container documents, guarded by a lock with a 60000 ms time-out.
constexpr DWORD kContainerLockTimeout = 60000;
// Built on first use, so it exists for a document created during static initialisation.
CSync& ContainerLock() {
  static CSync sync;
  return sync;
}
// Holds plain pointers and owns none of them: the document's constructor adds itself and its
// destructor takes itself out.
std::set<CZorStudyDocument*>& ContainerSet() {
  static std::set<CZorStudyDocument*> set;
  return set;
}

// Gives an empty string while there is no engine, which UpdateTitle then treats as having no title
// text.
std::wstring Text(unsigned int id) {
  CTransEngine* engine = CTransEngine::GetInstance();
  return engine ? engine->LoadString(id) : std::wstring();
}

}  // namespace

// ---- CZorDocTemplate ------------------------------------------------------------------------

UI_IMPLEMENT_DYNAMIC(CZorDocTemplate, CTransDocTemplate)

CZorDocTemplate::CZorDocTemplate(const ui::RuntimeClass* docClass, const ui::RuntimeClass* frameClass,
                                 const ui::RuntimeClass* viewClass)
    : CTransDocTemplate(kMenuResource, docClass, frameClass, viewClass) {
  EnsureFramesResources();
}

// The registered classes are read while the template is being built, so the views must have
// registered theirs before that.
CZorDocTemplate::CZorDocTemplate()
    : CZorDocTemplate(GetSeriesTemplateClasses().document, GetSeriesTemplateClasses().frame,
                      GetSeriesTemplateClasses().view) {}

void CZorDocTemplate::ReportCreateFailure() {
  TransAfxMessageBox(kCreateFailedText, w::MB_OK | w::MB_ICONEXCLAMATION, 0, 1);
}

// With auto-delete held off, a view that dies during a failed frame creation cannot take the
// document with it. The caller therefore still owns the document when null comes back.
ui::FrameWnd* CZorDocTemplate::CreateHiddenFrame(ui::Document* doc, ui::FrameWnd* parent) {
  const w::BOOL autoDelete = doc->m_bAutoDelete;
  doc->m_bAutoDelete = w::FALSE;
  ui::FrameWnd* frame = CreateNewFrame(doc, parent);
  if (frame) frame->ShowWindow(w::SW_HIDE);
  // Puts back the former value, not simply TRUE, so a document that had auto-delete off keeps it
  // off.
  doc->m_bAutoDelete = autoDelete;
  return frame;
}

void CZorDocTemplate::FinishFrame(ui::FrameWnd* frame, ui::Document* doc, bool makeVisible,
                                  bool closable) {
  if (auto* child = dynamic_cast<CZorMdiChildWnd*>(frame)) child->EnableCloseCommand(closable);
  IChildFrameShell* shell = GetChildFrameShell();
  if (shell) shell->RefreshMonitorMenus();
  InitialUpdateFrame(frame, doc, makeVisible ? w::TRUE : w::FALSE);
  // A frame that stays hidden gets the initial update sent to its descendants by hand, so its
  // views are initialised although nothing is shown.
  if (!makeVisible) frame->SendMessageToDescendants(w::WM_INITIALUPDATE, 0, 0, w::TRUE);
}

ui::Document* CZorDocTemplate::OpenStudyDocument(CSequence* series, bool makeVisible,
                                                 ui::FrameWnd* parent) {
  ui::Document* doc = nullptr;
  try {
    doc = CreateNewDocument();
    auto* study = dynamic_cast<IFrameStudyDocument*>(doc);
    if (!study) {
      delete doc;
      ReportCreateFailure();
      return nullptr;
    }
    // Bound before the frame is created, so a view built along with the frame meets a document
    // that already has its series.
    study->BindSeries(series);
    ui::FrameWnd* frame = CreateHiddenFrame(doc, parent);
    const ui::RuntimeClass* childFrame = GetSeriesTemplateClasses().frame;
    // Also fails when no child frame class is registered, since there is then nothing to check the
    // frame against.
    if (!frame || !childFrame || !frame->IsKindOf(childFrame)) {
      ReportCreateFailure();
      // A frame of another class goes too: it would keep a view of the deleted document.
      if (frame) {
        // Auto-delete goes off first so that destroying the frame leaves the document alone and
        // the delete below frees it exactly once.
        doc->m_bAutoDelete = w::FALSE;
        frame->DestroyWindow();
      }
      delete doc;
      return nullptr;
    }
    if (!study->OpenSeries(series)) {
      // CreateHiddenFrame has put auto-delete back, so the document goes with its last view here;
      // a delete as well would free it twice.
      frame->DestroyWindow();
      return nullptr;
    }
    FinishFrame(frame, doc, makeVisible, study->IsClosable());
    IChildFrameShell* shell = GetChildFrameShell();
    if (shell && shell->ShowsDisplayedPercentage() && study->KeepsDisplayedCount())
      if (auto* child = dynamic_cast<CZorMdiChildWnd*>(frame))
        if (w::HICON icon = child->GetCaptionIcon())
          child->SendMessage(w::WM_SETICON, w::ICON_SMALL, reinterpret_cast<w::LPARAM>(icon));
    if (shell) shell->RefreshMonitorMenus();
    return doc;
  } catch (...) {
    delete doc;
    return nullptr;
  }
}

// Unlike OpenStudyDocument, this accepts a frame of whatever class the template creates. A null
// study is not an error either: SetStudy ignores it and the document opens without one.
CZorStudyDocument* CZorDocTemplate::OpenContainerDocument(IContainerStudy* study, bool makeVisible,
                                                          ui::FrameWnd* parent) {
  ui::Document* created = nullptr;
  try {
    created = CreateNewDocument();
    auto* doc = dynamic_cast<CZorStudyDocument*>(created);
    if (!doc) {
      delete created;
      ReportCreateFailure();
      return nullptr;
    }
    ui::FrameWnd* frame = CreateHiddenFrame(doc, parent);
    if (!frame) {
      ReportCreateFailure();
      delete doc;
      return nullptr;
    }
    if (!doc->OnNewDocument()) {
      frame->DestroyWindow();
      return nullptr;
    }
    doc->SetStudy(study);
    // The title has to be made again: the call inside OnNewDocument came before the study was set
    // and returned early.
    doc->UpdateTitle();
    FinishFrame(frame, doc, makeVisible, doc->IsClosable());
    if (IChildFrameShell* shell = GetChildFrameShell()) shell->RefreshMonitorMenus();
    return doc;
  } catch (...) {
    delete created;
    return nullptr;
  }
}

// Reuses this template for other classes: the document comes straight from its runtime class, and
// the template's frame and view classes are exchanged just while the frame is created.
ui::Document* CZorDocTemplate::OpenPlaceholderDocument(ui::FrameWnd* parent) {
  ui::Document* doc = nullptr;
  const SDocumentClasses classes = GetPlaceholderClasses();
  try {
    ui::Object* obj = classes.document ? classes.document->CreateObject() : nullptr;
    doc = dynamic_cast<ui::Document*>(obj);
    if (!doc) {
      // Frees an object that was created but is not a document; with no object at all, this does
      // nothing.
      delete obj;
      ReportCreateFailure();
      return nullptr;
    }
    AddDocument(doc);
    const ui::RuntimeClass* frameClass = m_pFrameClass;
    const ui::RuntimeClass* viewClass = m_pViewClass;
    m_pFrameClass = classes.frame;
    // Without a registered view class the template's own view class stays in place.
    if (classes.view) m_pViewClass = classes.view;
    ui::FrameWnd* frame = CreateHiddenFrame(doc, parent);
    m_pFrameClass = frameClass;
    m_pViewClass = viewClass;
    if (!frame || (classes.frame && !frame->IsKindOf(classes.frame))) {
      ReportCreateFailure();
      if (frame) {
        doc->m_bAutoDelete = w::FALSE;
        frame->DestroyWindow();
      }
      delete doc;
      return nullptr;
    }
    auto* placeholder = dynamic_cast<IPlaceholderDocument*>(doc);
    // A document without the placeholder interface counts as closable.
    FinishFrame(frame, doc, true, !placeholder || placeholder->IsClosable());
    if (IChildFrameShell* shell = GetChildFrameShell()) shell->RefreshMonitorMenus();
    return doc;
  } catch (...) {
    delete doc;
    return nullptr;
  }
}

void CZorDocTemplate::CloseAllDocuments(w::BOOL endSession) {
  CTransDocTemplate::CloseAllDocuments(endSession);
}

// ---- CZorStudyDocument ----------------------------------------------------------------------

UI_IMPLEMENT_DYNCREATE(CZorStudyDocument, Document)

CZorStudyDocument::CZorStudyDocument() {
  if (IChildFrameShell* shell = GetChildFrameShell()) shell->EnterDocumentModel(this);
  if (ContainerLock().TryLock(kContainerLockTimeout)) {
    // Reached only with the lock held; after a time-out the document works but is missing from
    // GetContainerDocuments.
    ContainerSet().insert(this);
    ContainerLock().Unlock();
  }
}

CZorStudyDocument::~CZorStudyDocument() {
  if (ContainerLock().TryLock(kContainerLockTimeout)) {
    ContainerSet().erase(this);
    ContainerLock().Unlock();
  }
  if (IChildFrameShell* shell = GetChildFrameShell()) shell->LeaveDocumentModel(this);
}

// The pointers come in address order, not in the order of opening, and the copy does not keep the
// documents alive.
std::vector<CZorStudyDocument*> CZorStudyDocument::GetContainerDocuments() {
  std::vector<CZorStudyDocument*> out;
  if (!ContainerLock().TryLock(kContainerLockTimeout)) return out;
  out.assign(ContainerSet().begin(), ContainerSet().end());
  ContainerLock().Unlock();
  return out;
}

// A null study is refused and the present one kept. The title does not follow by itself; call
// UpdateTitle afterwards.
bool CZorStudyDocument::SetStudy(IContainerStudy* study) {
  if (!study) return false;
  m_pStudy = study;
  return true;
}

void CZorStudyDocument::UpdateTitle() {
  if (!m_pStudy) return;
  IChildFrameShell* shell = GetChildFrameShell();
  // Index 0 gives the primary text, a higher one the comparison text, and -1 an empty title. With
  // index 2 and accession number A17 the title is the comparison text followed by " ( Acc: A17 )".
  const int index = shell ? shell->GetComparisonIndex(m_pStudy) : -1;
  std::wstring title;
  if (index == 0) title = Text(kPrimaryText);
  if (index > 0) title = Text(kComparisonText);
  if (!title.empty()) {
    const std::wstring accession = m_pStudy->GetAccessionNumber();
    if (!accession.empty()) title += L" ( Acc: " + accession + L" )";
  }
  SetTitle(title.c_str());
}

w::BOOL CZorStudyDocument::OnNewDocument() {
  if (!Document::OnNewDocument()) return w::FALSE;
  UpdateTitle();
  return w::TRUE;
}

void CZorStudyDocument::OnCloseDocument() {
  // Set before the base call, so IsClosing already holds while the views go; the base call may
  // delete this document, so nothing may follow it.
  m_nClosing = 1;
  Document::OnCloseDocument();
}

// ---- CZorContainerView ----------------------------------------------------------------------

UI_IMPLEMENT_DYNCREATE(CZorContainerView, CGraphicView)

const ui::MessageMap& CZorContainerView::GetThisMessageMap() {
  using C = CZorContainerView;
  static const auto map = ui::MessageMap::Of<C, CGraphicView>({
      ui::OnMessage(w::WM_DESTROY, &C::OnDestroyMsg),
      ui::OnMessage(w::WM_SIZE, &C::OnSizeMsg),
      ui::OnMessage(w::WM_WINDOWPOSCHANGED, &C::OnWindowPosChangedMsg),
  });
  return map;
}

CZorContainerView::CZorContainerView() = default;

CZorContainerView::~CZorContainerView() {
  DestroyContained();
}

// Replaces a window already hosted. On failure nothing stays hosted, not even the previous window.
bool CZorContainerView::CreateContained(const ui::RuntimeClass* runtimeClass) {
  if (!runtimeClass) return false;
  DestroyContained();
  m_pContainedObject = runtimeClass->CreateObject();
  m_pContained = dynamic_cast<ui::Window*>(m_pContainedObject);
  Rect client;
  GetClientRect(&client);
  if (!m_pContained ||
      !m_pContained->Create(nullptr, L"", w::WS_CHILD | w::WS_VISIBLE, client, this, kContainedId)) {
    DestroyContained();
    return false;
  }
  IContainedView* contained = GetContainedView();
  auto* doc = dynamic_cast<CZorStudyDocument*>(GetDocument());
  // A hosted window that refuses the study is dropped, whereas one without the IContainedView
  // interface is kept and simply gets no study.
  if (contained && doc && doc->GetStudy() && !contained->SetStudy(doc->GetStudy())) {
    DestroyContained();
    return false;
  }
  if (contained) contained->Refresh();
  return true;
}

void CZorContainerView::DestroyContained() {
  if (!m_pContainedObject) return;
  ui::Object* object = m_pContainedObject;
  ui::Window* window = m_pContained;
  // Cleared before the window is destroyed, so messages arriving meanwhile find nothing to lay out
  // and a second call returns at once.
  m_pContainedObject = nullptr;
  m_pContained = nullptr;
  if (!window) {
    delete object;
    return;
  }
  // Views and frames delete themselves with their window.
  const bool selfDeleting = dynamic_cast<ui::View*>(window) || dynamic_cast<ui::FrameWnd*>(window);
  // The class test has to come before this line, because a self-deleting object may be gone after
  // it.
  if (ui::IsWindow(window->GetSafeHwnd())) window->DestroyWindow();
  if (!selfDeleting) delete object;
}

void CZorContainerView::LayoutContained() {
  if (!m_pContained || !ui::IsWindow(m_pContained->GetSafeHwnd())) return;
  Rect client;
  GetClientRect(&client);
  m_pContained->MoveWindow(client, w::TRUE);
}

IContainedView* CZorContainerView::GetContainedView() {
  return dynamic_cast<IContainedView*>(m_pContainedObject);
}

void CZorContainerView::OnInitialUpdate() {
  CGraphicView::OnInitialUpdate();
  LayoutContained();
}

w::BOOL CZorContainerView::PreCreateWindow(w::CREATESTRUCT& cs) {
  // Clipping the children keeps the view's own painting from drawing over the hosted window.
  cs.style |= w::WS_CLIPSIBLINGS | w::WS_CLIPCHILDREN;
  return CGraphicView::PreCreateWindow(cs);
}

w::LRESULT CZorContainerView::OnDestroyMsg(w::WPARAM, w::LPARAM) {
  // The hosted window goes while this view still has its own window; the destructor's later call
  // then finds nothing left.
  DestroyContained();
  OnDestroy();
  return 0;
}

w::LRESULT CZorContainerView::OnSizeMsg(w::WPARAM wParam, w::LPARAM lParam) {
  OnSize(static_cast<w::UINT>(wParam), w::LOWORD(lParam), w::HIWORD(lParam));
  return 0;
}

w::LRESULT CZorContainerView::OnWindowPosChangedMsg(w::WPARAM, w::LPARAM lParam) {
  const w::LRESULT result = Default();
  const auto* pos = reinterpret_cast<const w::WINDOWPOS*>(lParam);
  // A pure move needs no layout, as the hosted window's position is relative to this view.
  if (pos && !(pos->flags & w::SWP_NOSIZE)) LayoutContained();
  return result;
}
