/*
 * Creates modal and modeless dialogs from translated templates and falls back on the framework's
 * template loading when there is none. CTransDialog and CTransDialogEx mirror each other on two
 * framework bases and share the helpers before them. Create passes through CreateTranslated, while
 * DoModal lets ChooseModalTemplate swap the template before the base class runs. DoModal registers
 * the dialog as a modal pop-up, and the registration is ended on WM_DESTROY, after the modal run
 * and in the destructor.
 */
#include "viewer/core/trans_dialog.h"

#include "viewer/core/trans_engine.h"

using namespace plat::ui;
using namespace plat::ui::win;

// Null covers both a language that keeps the program's templates and a template the library lacks,
// so callers need only one fallback. The data belongs to the library and is not freed.
const void* FindTranslatedDialogTemplate(const wchar_t* templateName) {
  CTransEngine* engine = CTransEngine::GetInstance();
  if (!templateName || engine->primaryLanguage == 9 || engine->LanguageId() == 0x000D)
    return nullptr;
  return engine->FindResourceData(RT_DIALOG, templateName);
}

void BringWindowToFront(Window* window) {
  if (!window || !IsWindow(window->m_hWnd)) return;
  ::plat::ui::SetWindowPos(window->m_hWnd, HWND_TOPMOST, 0, 0, 0, 0,
                           SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  window->SetForegroundWindow();
  // Posted rather than sent, so it is handled from the message queue and not inside this call.
  window->PostMessage(WM_MOUSEACTIVATE, 0, 1);
}

namespace {

// The steps both dialog classes share, on the class's own framework base.
template <class D>
BOOL CreateTranslated(D* dlg, const wchar_t* templateName, Window* parent) {
  // A dialog cannot be created while its template names a control class that is not registered, so
  // this comes first.
  InitCommonControls();
  try {
    if (const void* t = FindTranslatedDialogTemplate(templateName)) {
      dlg->m_lpszTemplateName = templateName;
      // A parent given to Create wins over the one remembered from the constructor.
      return dlg->CreateIndirect(t, parent ? parent : dlg->m_constructParent,
                                 CTransEngine::GetInstance()->hLanguageLibrary);
    }
    return dlg->FrameworkCreate(templateName, parent);
  } catch (...) {
    // An exception can arrive when the window already exists; it is destroyed so that a FALSE
    // result does not leave a half-built dialog on screen.
    if (dlg->m_hWnd && IsWindow(dlg->m_hWnd)) dlg->DestroyWindow();
    return FALSE;
  }
}

// Has to run before the base class's DoModal, which uses the template chosen here. Without a
// template name, or without a translation, the dialog keeps the source it was constructed with.
template <class D>
void ChooseModalTemplate(D* dlg) {
  InitCommonControls();
  if (!dlg->m_lpszTemplateName) return;
  if (const void* t = FindTranslatedDialogTemplate(dlg->m_lpszTemplateName)) {
    // With the name cleared, the data passed to InitModalIndirect is the only template source
    // left.
    dlg->m_lpszTemplateName = nullptr;
    dlg->InitModalIndirect(t, dlg->m_constructParent);
  }
}

// While the application is hidden a dialog may still be moved and sized, but a request to show it
// is dropped from the flags in place.
void StripShowWhileHidden(WINDOWPOS* pos) {
  if (pos && IsApplicationHidden()) pos->flags &= ~SWP_SHOWWINDOW;
}

}  // namespace

// --- CTransDialog ---------------------------------------------------------------------------

UI_IMPLEMENT_DYNAMIC(CTransDialog, Dialog)

const MessageMap& CTransDialog::GetThisMessageMap() {
  static const auto map = MessageMap::Of<CTransDialog, Dialog>({
      OnMessage(CAppVisibility::WM_APP_SHOW_CMD, &CTransDialog::OnAppShowCmd),
      On(WM_WINDOWPOSCHANGING, &CTransDialog::OnWindowPosChanging),
      On(WM_DESTROY, &CTransDialog::OnDestroy),
  });
  return map;
}

CTransDialog::CTransDialog() : CZorAppWnd(&m_hWnd), CModalPopUp(&m_hWnd) {}
CTransDialog::CTransDialog(UINT idTemplate, Window* parent)
    : Dialog(idTemplate, parent), CZorAppWnd(&m_hWnd), CModalPopUp(&m_hWnd),
      m_templateId(idTemplate), m_constructParent(parent) {}
// A dialog named by a string keeps m_templateId at 0; only the constructor taking a number sets
// it.
CTransDialog::CTransDialog(const wchar_t* templateName, Window* parent)
    : Dialog(templateName, parent), CZorAppWnd(&m_hWnd), CModalPopUp(&m_hWnd),
      m_constructParent(parent) {}

CTransDialog::~CTransDialog() {
  UnregisterModalPopUp(&m_popUpSlot);
}

BOOL CTransDialog::Create(const wchar_t* templateName, Window* parent) {
  return CreateTranslated(this, templateName, parent);
}

BOOL CTransDialog::Create(UINT idTemplate, Window* parent) {
  m_nIDHelp = idTemplate;
  return Create(MAKEINTRESOURCE(idTemplate), parent);
}

// Gives CreateTranslated a way to the base class's creation. A call to the virtual Create would
// come back to the translated version and recurse without end.
BOOL CTransDialog::FrameworkCreate(const wchar_t* templateName, Window* parent) {
  return Dialog::Create(templateName, parent);
}

INT_PTR CTransDialog::DoModal() {
  RegisterModalPopUp(&m_popUpSlot, this);
  ChooseModalTemplate(this);
  const INT_PTR result = Dialog::DoModal();
  // A run whose window never came leaves no registration behind.
  UnregisterModalPopUp(&m_popUpSlot);
  return result;
}

LRESULT CTransDialog::OnAppShowCmd(WPARAM showCmd, LPARAM) {
  ApplyAppShowCmd(static_cast<int>(showCmd));
  return 0;
}

void CTransDialog::OnWindowPosChanging(WINDOWPOS* pos) {
  // The flags are changed before Default passes the message on, so the framework and the system
  // see the reduced request.
  StripShowWhileHidden(pos);
  Default();
}

void CTransDialog::OnDestroy() {
  // Unregistered while the handle is still valid, before the default handling of the message.
  UnregisterModalPopUp(&m_popUpSlot);
  Default();
}

// --- CTransDialogEx -------------------------------------------------------------------------

UI_IMPLEMENT_DYNAMIC(CTransDialogEx, DialogEx)

const MessageMap& CTransDialogEx::GetThisMessageMap() {
  static const auto map = MessageMap::Of<CTransDialogEx, DialogEx>({
      OnMessage(CAppVisibility::WM_APP_SHOW_CMD, &CTransDialogEx::OnAppShowCmd),
      On(WM_WINDOWPOSCHANGING, &CTransDialogEx::OnWindowPosChanging),
      On(WM_DESTROY, &CTransDialogEx::OnDestroy),
  });
  return map;
}

CTransDialogEx::CTransDialogEx() : CZorAppWnd(&m_hWnd), CModalPopUp(&m_hWnd) {}
CTransDialogEx::CTransDialogEx(UINT idTemplate, Window* parent)
    : DialogEx(idTemplate, parent), CZorAppWnd(&m_hWnd), CModalPopUp(&m_hWnd),
      m_templateId(idTemplate), m_constructParent(parent) {}
CTransDialogEx::CTransDialogEx(const wchar_t* templateName, Window* parent)
    : DialogEx(templateName, parent), CZorAppWnd(&m_hWnd), CModalPopUp(&m_hWnd),
      m_constructParent(parent) {}

CTransDialogEx::~CTransDialogEx() {
  UnregisterModalPopUp(&m_popUpSlot);
}

BOOL CTransDialogEx::Create(const wchar_t* templateName, Window* parent) {
  return CreateTranslated(this, templateName, parent);
}

BOOL CTransDialogEx::Create(UINT idTemplate, Window* parent) {
  m_nIDHelp = idTemplate;
  return Create(MAKEINTRESOURCE(idTemplate), parent);
}

BOOL CTransDialogEx::FrameworkCreate(const wchar_t* templateName, Window* parent) {
  return DialogEx::Create(templateName, parent);
}

INT_PTR CTransDialogEx::DoModal() {
  RegisterModalPopUp(&m_popUpSlot, this);
  ChooseModalTemplate(this);
  const INT_PTR result = DialogEx::DoModal();
  UnregisterModalPopUp(&m_popUpSlot);
  return result;
}

LRESULT CTransDialogEx::OnAppShowCmd(WPARAM showCmd, LPARAM) {
  const int s = static_cast<int>(showCmd);
  ApplyAppShowCmd(s);
  // Unlike CTransDialog, this class also comes to the front on a show command other than 0 (hide),
  // which leaves it topmost.
  if (s != 0) BringWindowToFront(this);
  return 0;
}

void CTransDialogEx::OnWindowPosChanging(WINDOWPOS* pos) {
  StripShowWhileHidden(pos);
  Default();
}

void CTransDialogEx::OnDestroy() {
  UnregisterModalPopUp(&m_popUpSlot);
  Default();
}
