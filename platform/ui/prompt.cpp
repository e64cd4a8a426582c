// Message boxes: the scripted answerers and the layer's own modal box.
#include "platform/ui/prompt.h"

#include <algorithm>
#include <deque>
#include <mutex>

#include "platform/base/debug.h"
#include "platform/ui/gdi.h"
#include "platform/ui/internal.h"
#include "platform/ui/monitors.h"
#include "platform/ui/presenter.h"

namespace plat::ui {

using namespace win;

namespace detail {
// Asks a question in a modal box and returns the id of the chosen button. MessageBox validates the
// style and owner, then hands the prompt to the installed answerer, takes the default button when
// the platform is offscreen or minimal, or calls RunBox. RunBox lays out a Box, ties it to a
// window through GWLP_USERDATA and pumps messages until BoxProc records an answer with Finish.
// PromptScript is an answerer that installs itself and serves queued results. The process-wide
// answerer and the state of a script each have their own mutex, and neither is held while a
// callback runs.
void NotifyModalLoop(Hwnd hwnd);
}

namespace {

// m guards answerer. Readers copy the function out under the lock and call the copy, so a callback
// may itself install another answerer or open a box.
struct Answerers {
  std::mutex m;
  PromptAnswerer answerer;
};
Answerers& A() {
  // Allocated on first use and not deleted, so a thread that still asks something while static
  // objects are being destroyed finds a live mutex.
  static Answerers* a = new Answerers;
  return *a;
}

const wchar_t* Caption(int id) {
  switch (id) {
    case IDOK:
      return L"OK";
    case IDCANCEL:
      return L"Cancel";
    case IDABORT:
      return L"&Abort";
    case IDRETRY:
      return L"&Retry";
    case IDIGNORE:
      return L"&Ignore";
    case IDYES:
      return L"&Yes";
    case IDNO:
      return L"&No";
    case IDHELP:
      return L"Help";
    case IDTRYAGAIN:
      return L"&Try Again";
    case IDCONTINUE:
      return L"&Continue";
    default:
      return L"";
  }
}

// The box's state, reached through GWLP_USERDATA.
struct Box {
  UINT style = 0;
  std::wstring text;
  std::vector<int> buttons;
  std::vector<Rect> rects;
  Rect textRect;
  Rect iconRect;
  int focus = 0;
  int pressed = -1;
  int result = 0;
  bool done = false;
  HFONT font = nullptr;
};

constexpr int kButtonW = 75, kButtonH = 23, kGap = 6, kMargin = 12, kIcon = 32;

// Null until RunBox has stored the pointer after creating the window, and null again once RunBox
// clears it before destroying the window.
Box* BoxOf(Hwnd h) {
  return reinterpret_cast<Box*>(GetWindowLongPtr(h, GWLP_USERDATA));
}

bool HasButton(const Box* b, int id) {
  return std::find(b->buttons.begin(), b->buttons.end(), id) != b->buttons.end();
}

void Finish(Hwnd h, Box* b, int id) {
  // The first answer wins: a second click or key that arrives before the loop ends cannot change
  // the result.
  if (b->done) return;
  b->result = id;
  b->done = true;
  // RunBox tests done between messages and otherwise sleeps in GetMessage. The empty message wakes
  // it, so the answer is noticed even if no other input follows.
  PostMessage(h, WM_NULL, 0, 0);
}

// The answer to closing the box: Cancel where there is one, OK for a lone OK button.
int CloseAnswer(const Box* b) {
  if (HasButton(b, IDCANCEL)) return IDCANCEL;
  // OK with Help counts as a lone OK, and OK is at the front because PromptButtons appends Help
  // last. Sets such as Yes/No give 0, which the callers take as "ignore the request to close".
  if (b->buttons.size() == 1 || (b->buttons.size() == 2 && HasButton(b, IDHELP)))
    return b->buttons.front();
  return 0;
}

void DrawIcon(HDC dc, const Rect& r, UINT icon) {
  COLORREF fill = RGB(0, 102, 204);
  const wchar_t* glyph = L"i";
  switch (icon) {
    case MB_ICONHAND:
      fill = RGB(204, 0, 0), glyph = L"X";
      break;
    case MB_ICONQUESTION:
      fill = RGB(0, 102, 204), glyph = L"?";
      break;
    case MB_ICONEXCLAMATION:
      fill = RGB(230, 170, 0), glyph = L"!";
      break;
    default:
      break;
  }
  HBRUSH brush = CreateSolidBrush(fill);
  HGDIOBJ oldBrush = SelectObject(dc, brush);
  HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
  Ellipse(dc, r.left, r.top, r.right + 1, r.bottom + 1);
  // The old pen and brush go back into the DC before the brush is deleted, since an object should
  // not be deleted while it is selected.
  SelectObject(dc, oldPen);
  SelectObject(dc, oldBrush);
  DeleteObject(brush);
  HFONT f = CreateFont(-20, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"Arial");
  HGDIOBJ oldFont = SelectObject(dc, f);
  SetTextColor(dc, RGB(255, 255, 255));
  SetBkMode(dc, TRANSPARENT);
  Rect tr = r;
  DrawText(dc, glyph, -1, &tr, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  SelectObject(dc, oldFont);
  DeleteObject(f);
}

LRESULT BoxProc(Hwnd h, UINT message, WPARAM wParam, LPARAM lParam) {
  Box* b = BoxOf(h);
  // Messages sent while CreateWindowEx or DestroyWindow runs arrive without a Box and get the
  // default handling.
  if (!b) return DefWindowProc(h, message, wParam, lParam);
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      HGDIOBJ oldFont = SelectObject(dc, b->font);
      if (b->style & MB_ICONMASK) DrawIcon(dc, b->iconRect, b->style & MB_ICONMASK);
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
      Rect tr = b->textRect;
      DrawText(dc, b->text.c_str(), static_cast<int>(b->text.size()), &tr,
               DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS);
      for (std::size_t i = 0; i < b->buttons.size(); ++i) {
        Rect r = b->rects[i];
        if (static_cast<int>(i) == b->focus) {
          FrameRect(dc, &r, GetSysColorBrush(COLOR_WINDOWFRAME));
          // The focus frame uses the outermost pixel of the rectangle, so the button face is drawn
          // one pixel further in.
          r.Inflate(-1, -1);
        }
        DrawFrameControl(dc, &r, DFC_BUTTON,
                         DFCS_BUTTONPUSH | (static_cast<int>(i) == b->pressed ? DFCS_PUSHED : 0));
        Rect cr = b->rects[i];
        SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
        DrawText(dc, Caption(b->buttons[i]), -1, &cr, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        if (static_cast<int>(i) == b->focus) {
          Rect fr = b->rects[i];
          fr.Inflate(-4, -4);
          DrawFocusRect(dc, &fr);
        }
      }
      SelectObject(dc, oldFont);
      EndPaint(h, &ps);
      return 0;
    }
    case WM_LBUTTONDOWN: {
      const Point p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      for (std::size_t i = 0; i < b->rects.size(); ++i)
        if (b->rects[i].Contains(p)) {
          // A press also moves the keyboard focus. The capture taken next brings the release here
          // even when the pointer has left the window, so pressed is reset.
          b->pressed = b->focus = static_cast<int>(i);
          SetCapture(h);
          InvalidateRect(h, nullptr, TRUE);
        }
      return 0;
    }
    case WM_LBUTTONUP: {
      const Point p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      // Remembered before the reset, because the button counts as clicked only when the release
      // falls inside the same button that took the press.
      const int was = b->pressed;
      b->pressed = -1;
      if (GetCapture() == h) ReleaseCapture();
      InvalidateRect(h, nullptr, TRUE);
      if (was >= 0 && b->rects[static_cast<std::size_t>(was)].Contains(p))
        Finish(h, b, b->buttons[static_cast<std::size_t>(was)]);
      return 0;
    }
    case WM_KEYDOWN:
      switch (wParam) {
        case VK_RETURN:
        case VK_SPACE:
          Finish(h, b, b->buttons[static_cast<std::size_t>(b->focus)]);
          return 0;
        case VK_ESCAPE:
          if (const int a = CloseAnswer(b)) Finish(h, b, a);
          return 0;
        case VK_TAB:
        case VK_RIGHT:
        case VK_LEFT: {
          const int n = static_cast<int>(b->buttons.size());
          // Shift reverses Tab, and Left goes backwards by itself.
          const bool back = wParam == VK_LEFT || GetKeyState(VK_SHIFT) < 0;
          // Going back adds n - 1 rather than subtracting 1, which keeps the index from turning
          // negative: with three buttons and focus 0, (0 + 2) % 3 gives 2, the last one.
          b->focus = (b->focus + (back ? n - 1 : 1)) % n;
          InvalidateRect(h, nullptr, TRUE);
          return 0;
        }
        default:
          return 0;
      }
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      // A command for a button that is not in the box is dropped. IDCANCEL is the exception and is
      // treated like closing, so a lone OK box answers IDOK to it.
      if (HasButton(b, id))
        Finish(h, b, id);
      else if (id == IDCANCEL)
        if (const int a = CloseAnswer(b)) Finish(h, b, a);
      return 0;
    }
    case WM_CLOSE:
      if (const int a = CloseAnswer(b)) Finish(h, b, a);
      return 0;
    case WM_SYSCOMMAND:
      // The low four bits of a system command are used by the system itself and have to be masked
      // off before comparing.
      if ((wParam & 0xFFF0) == SC_CLOSE) {
        if (const int a = CloseAnswer(b)) Finish(h, b, a);
        return 0;
      }
      break;
    default:
      break;
  }
  return DefWindowProc(h, message, wParam, lParam);
}

const wchar_t* BoxClass() {
  // The initialiser of a function-local static runs once even if several threads open their first
  // box together, so the class is registered a single time.
  static const wchar_t* name = [] {
    WNDCLASS wc;
    wc.style = CS_DBLCLKS | CS_SAVEBITS;
    wc.lpfnWndProc = &BoxProc;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(COLOR_BTNFACE + 1));
    wc.lpszClassName = L"UiMessageBox";
    RegisterClass(&wc);
    return L"UiMessageBox";
  }();
  return name;
}

// Enables or disables a window; another thread's window is changed by a posted request so
// that the asking thread never waits for it.
void SetEnabled(Hwnd h, bool enable) {
  if (!IsWindow(h)) return;
  if (detail::OwnerThread(h) == CurrentThreadId()) {
    EnableWindow(h, enable ? TRUE : FALSE);
    return;
  }
  // The function object lives on the heap because it must outlast this call. It travels with the
  // message; when posting fails nobody will receive it, so it is deleted here.
  auto* fn = new std::function<LRESULT()>(
      [h, enable] { return static_cast<LRESULT>(EnableWindow(h, enable ? TRUE : FALSE)); });
  if (!PostMessage(h, detail::kRunPosted, 0, reinterpret_cast<LPARAM>(fn))) delete fn;
}

int RunBox(Hwnd owner, const std::wstring& text, const std::wstring& caption, UINT style) {
  auto box = std::make_unique<Box>();
  box->style = style;
  box->text = text;
  box->buttons = PromptButtons(style);
  const int def = PromptDefault(style);
  // Both callers have refused unknown button sets, so the default is in the list and focus is a
  // valid index. MB_YESNO with MB_DEFBUTTON2 gives focus 1.
  box->focus = static_cast<int>(std::find(box->buttons.begin(), box->buttons.end(), def) -
                                box->buttons.begin());
  box->font =
      CreateFont(-12, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"Segoe UI");
  // Layout: icon and text, then the button row.
  HDC measure = CreateCompatibleDC(nullptr);
  HGDIOBJ oldFont = SelectObject(measure, box->font);
  // DT_CALCRECT wraps the text at a width of 400 and changes tr to the size needed; the layout
  // below is built from that size.
  Rect tr{0, 0, 400, 0};
  DrawText(measure, text.c_str(), static_cast<int>(text.size()), &tr,
           DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS);
  SelectObject(measure, oldFont);
  DeleteDC(measure);
  const bool icon = (style & MB_ICONMASK) != 0;
  const int textLeft = kMargin + (icon ? kIcon + kMargin : 0);
  const int contentH = std::max(icon ? kIcon : 0, tr.Height());
  const int n = static_cast<int>(box->buttons.size());
  // OK and Cancel need 2 * 75 + 6 = 156 pixels, so the client area is at least 156 + 24 = 180
  // wide. With an icon beside shorter text its height is 12 + 32 + 12 + 23 + 12 = 91.
  const int rowW = n * kButtonW + (n - 1) * kGap;
  const int clientW = std::max(textLeft + tr.Width() + kMargin, rowW + 2 * kMargin);
  const int clientH = kMargin + contentH + kMargin + kButtonH + kMargin;
  box->iconRect = Rect{kMargin, kMargin, kMargin + kIcon, kMargin + kIcon};
  // The text is centred against the icon: 16 pixels of text beside the 32-pixel icon start at 12 +
  // 8 = 20.
  box->textRect = Rect{textLeft, kMargin + (contentH - tr.Height()) / 2, textLeft + tr.Width(),
                       kMargin + (contentH - tr.Height()) / 2 + tr.Height()};
  const int rowLeft = (clientW - rowW) / 2;
  for (int i = 0; i < n; ++i) {
    // In the 180-pixel example rowLeft is 12, which puts the two buttons at x = 12 and x = 93.
    const int x = rowLeft + i * (kButtonW + kGap);
    box->rects.push_back(Rect{x, clientH - kMargin - kButtonH, x + kButtonW, clientH - kMargin});
  }
  const DWORD ws = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_DLGFRAME | WS_BORDER;
  DWORD ex = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;
  if (style & (MB_SYSTEMMODAL | MB_TOPMOST)) ex |= WS_EX_TOPMOST;
  Rect wr{0, 0, clientW, clientH};
  AdjustWindowRectEx(&wr, ws, FALSE, ex);
  Rect center;
  if (owner && IsWindowVisible(owner))
    GetWindowRect(owner, &center);
  else
    center = PrimaryWorkArea();
  const int x = center.left + (center.Width() - wr.Width()) / 2,
            y = center.top + (center.Height() - wr.Height()) / 2;
  Hwnd h = CreateWindowEx(ex, BoxClass(), caption.empty() ? L"Error" : caption.c_str(), ws, x, y,
                          wr.Width(), wr.Height(), owner, nullptr, nullptr, nullptr);
  if (!h) {
    // Nothing has been disabled yet at this point, so the font is the one thing to undo; the Box
    // is freed by its unique_ptr.
    DeleteObject(box->font);
    return 0;
  }
  SetWindowLongPtr(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(box.get()));
  // The owner (or, task-modal, every top-level window of the thread) is disabled meanwhile.
  std::vector<Hwnd> disabled;
  if (owner) {
    Hwnd top = GetAncestor(owner, GA_ROOT);
    // Windows that were disabled beforehand stay off the list, so the re-enabling at the end does
    // not switch them on by mistake.
    if (IsWindowEnabled(top)) disabled.push_back(top);
  } else if (style & MB_TASKMODAL) {
    // The box was created without WS_VISIBLE and is shown further down, so the visibility test
    // also keeps it from being disabled along with the others. Keep ShowWindow after this step.
    EnumThreadWindows(
        CurrentThreadId(),
        [](Hwnd w, LPARAM l) {
          auto* list = reinterpret_cast<std::vector<Hwnd>*>(l);
          if (IsWindowEnabled(w) && IsWindowVisible(w)) list->push_back(w);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&disabled));
  }
  for (Hwnd w : disabled) SetEnabled(w, false);
  ShowWindow(h, SW_SHOW);
  SetForegroundWindow(h);
  detail::Self()->modal++;
  detail::NotifyModalLoop(h);
  MSG msg;
  bool quit = false;
  int quitCode = 0;
  while (!box->done && IsWindow(h)) {
    // No window filter is given, so the thread's other windows still get their paint and timer
    // messages. A zero return means WM_QUIT, which belongs to an outer loop; its code is kept for
    // the end.
    if (!GetMessage(&msg, nullptr, 0, 0)) {
      quit = true;
      quitCode = static_cast<int>(msg.wParam);
      break;
    }
    if (CallMsgFilter(&msg, MSGF_MESSAGEBOX)) continue;
    // Keys reach the box wherever the focus is on this thread.
    if ((msg.message == WM_KEYDOWN || msg.message == WM_CHAR) && msg.hwnd != h &&
        !IsChild(h, msg.hwnd))
      msg.hwnd = h;
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
  detail::Self()->modal--;
  // The owner is enabled before the box is destroyed. Otherwise the system would find it disabled
  // when choosing the next active window and could activate another application.
  for (Hwnd w : disabled) SetEnabled(w, true);
  // Stays 0 when the loop ended through WM_QUIT or because someone else destroyed the window.
  const int result = box->done ? box->result : 0;
  if (IsWindow(h)) {
    // Cuts the link to the Box first, so the messages sent during destruction do not touch it.
    SetWindowLongPtr(h, GWLP_USERDATA, 0);
    DestroyWindow(h);
  }
  DeleteObject(box->font);
  // Posted again after the cleanup, so the loop that called into the box ends as well.
  if (quit) PostQuitMessage(quitCode);
  return result;
}

}  // namespace

std::vector<int> PromptButtons(UINT style) {
  std::vector<int> b;
  switch (style & MB_TYPEMASK) {
    case MB_OK:
      b = {IDOK};
      break;
    case MB_OKCANCEL:
      b = {IDOK, IDCANCEL};
      break;
    case MB_ABORTRETRYIGNORE:
      b = {IDABORT, IDRETRY, IDIGNORE};
      break;
    case MB_YESNOCANCEL:
      b = {IDYES, IDNO, IDCANCEL};
      break;
    case MB_YESNO:
      b = {IDYES, IDNO};
      break;
    case MB_RETRYCANCEL:
      b = {IDRETRY, IDCANCEL};
      break;
    case MB_CANCELTRYCONTINUE:
      b = {IDCANCEL, IDTRYAGAIN, IDCONTINUE};
      break;
    default:
      // Returns before the Help test, so an unknown set stays empty even with MB_HELP. Callers
      // detect a bad style by that.
      return b;
  }
  if (style & MB_HELP) b.push_back(IDHELP);
  return b;
}

int PromptDefault(UINT style) {
  const std::vector<int> b = PromptButtons(style);
  if (b.empty()) return 0;
  // The MB_DEFBUTTONn values are steps of 0x100, so the shift gives a zero-based index:
  // MB_DEFBUTTON2 gives 1, which is IDNO for MB_YESNO.
  const std::size_t n = (style & MB_DEFMASK) >> 8;
  return n < b.size() ? b[n] : b.front();
}

PromptAnswerer SetPromptAnswerer(PromptAnswerer answerer) {
  Answerers& a = A();
  std::lock_guard<std::mutex> g(a.m);
  // The swap leaves the previous answerer in the parameter, which is then returned to the caller.
  std::swap(a.answerer, answerer);
  return answerer;
}

bool HasPromptAnswerer() {
  Answerers& a = A();
  std::lock_guard<std::mutex> g(a.m);
  return static_cast<bool>(a.answerer);
}

int MessageBox(Hwnd owner, const std::wstring& text, const std::wstring& caption, UINT style) {
  // Style and owner are checked ahead of the answerer, so a script sees valid prompts and tests
  // get the same errors as the real box.
  if (PromptButtons(style).empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (owner && !IsWindow(owner)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  Prompt p;
  p.owner = owner;
  p.text = text;
  p.caption = caption;
  p.style = style;
  p.threadId = CurrentThreadId();
  PromptAnswerer answerer;
  {
    Answerers& a = A();
    std::lock_guard<std::mutex> g(a.m);
    answerer = a.answerer;
  }
  // Runs on a copy with the lock released, so the answerer may call MessageBox or
  // SetPromptAnswerer without locking itself out.
  if (answerer) return answerer(p);
  const std::string platform = PresenterPlatform();
  // With no screen nobody could press a button and the modal loop would wait for ever.
  if (platform == "offscreen" || platform == "minimal") {
    DebugOutput(L"MessageBox (no display, default answer): " + caption + L": " + text + L"\n");
    return PromptDefault(style);
  }
  return RunBox(owner, text, caption, style);
}

int RunMessageBox(Hwnd owner, const std::wstring& text, const std::wstring& caption, UINT style) {
  if (PromptButtons(style).empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (owner && !IsWindow(owner)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return RunBox(owner, text, caption, style);
}

// PromptScript

struct PromptScript::State {
  mutable std::mutex m;
  std::deque<int> answers;
  PromptAnswerer callback;
  std::vector<Prompt> asked;
};

PromptScript::PromptScript() : PromptScript(std::vector<int>{}) {}

PromptScript::PromptScript(std::vector<int> answers) : state_(std::make_shared<State>()) {
  state_->answers.assign(answers.begin(), answers.end());
  // The answerer shares ownership of the state. A thread that copied the answerer just before the
  // script is destroyed can therefore still finish its call.
  std::shared_ptr<State> s = state_;
  previous_ = SetPromptAnswerer([s](const Prompt& p) {
    PromptAnswerer cb;
    {
      std::lock_guard<std::mutex> g(s->m);
      s->asked.push_back(p);
      // Queued results are used first and are not checked against the prompt's buttons.
      // PromptScript({IDYES}), asked twice with MB_YESNO | MB_DEFBUTTON2, answers IDYES and then
      // IDNO.
      if (!s->answers.empty()) {
        const int a = s->answers.front();
        s->answers.pop_front();
        return a;
      }
      cb = s->callback;
    }
    // Called after the lock is released, so the callback can use Push, Asked or Pending on the
    // same script.
    return cb ? cb(p) : PromptDefault(p.style);
  });
}

PromptScript::~PromptScript() {
  // Puts back what was installed at construction, so nested scripts must be destroyed in reverse
  // order of their creation.
  SetPromptAnswerer(previous_);
}

void PromptScript::Push(int answer) {
  std::lock_guard<std::mutex> g(state_->m);
  state_->answers.push_back(answer);
}

void PromptScript::SetCallback(PromptAnswerer callback) {
  std::lock_guard<std::mutex> g(state_->m);
  state_->callback = std::move(callback);
}

std::vector<Prompt> PromptScript::Asked() const {
  std::lock_guard<std::mutex> g(state_->m);
  return state_->asked;
}

std::size_t PromptScript::Pending() const {
  std::lock_guard<std::mutex> g(state_->m);
  return state_->answers.size();
}

}  // namespace plat::ui
