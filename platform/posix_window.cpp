// POSIX stand-ins for windows, messages and painting, and the scripted tick counter, driven by
// posix_window_script.h. What they model of Windows: window classes (registered ones with
// their window procedure, and the system's button and static classes; texts are kept as
// UTF-8), a tree of windows that
// DestroyWindow takes down children first, one message queue that PeekMessageW reads in
// order, WM_PAINT handed out only when nothing else is queued and only while a visible window
// needs painting (shown, or invalidated) until BeginPaint or DefWindowProcW validates it,
// keyboard input that goes to the focus window, the character messages of TranslateMessage, a
// push button that reports a click (mouse button down and up on it, or Space down and up
// while it has the focus) to its parent as WM_COMMAND with BN_CLICKED, DefWindowProcW
// destroying a window on WM_CLOSE, and DrawEdge and FillRect recorded per paint. Not
// modelled: pixels, update regions smaller than the window, creation messages (WM_NCCREATE,
// WM_CREATE), activation, other threads' windows.
#include <ctype.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <strings.h>

#include <deque>
#include <map>

#include "platform/posix_shared.h"
#include "platform/posix_win.h"
#include "platform/posix_window_script.h"

namespace {

constexpr uintptr_t HandleBase = 0x10000;
constexpr uintptr_t HandleStride = 16;  // a window's device context is its handle + 1
constexpr ATOM FirstAtom = 0xC000;       // registered class atoms lie in 0xC000 .. 0xFFFF
constexpr int ScreenWidth = 1024;
constexpr int ScreenHeight = 768;
constexpr int StockObjectCount = 20;
constexpr int SystemColorCount = 31;
// A window procedure that never validates its window would make every message loop spin:
// stop loudly instead.
constexpr int32_t UnansweredPaintLimit = 10000;

struct TWindowExtra {
  WNDPROC Proc;  // a registered class's procedure; nullptr for the system's button
  bool Pushed;   // a button held down by the mouse or by Space
};

struct TWindowState {
  std::vector<TScriptWindow> Windows;
  std::vector<TWindowExtra> Extras;  // parallel to Windows
  std::map<std::string, WNDPROC> Classes;  // lower-cased class name
  ATOM NextAtom = FirstAtom;
  std::deque<MSG> Queue;
  HWND Focus = nullptr;
  ptrdiff_t Painting = -1;  // the window between BeginPaint and EndPaint
  int32_t UnansweredPaints = 0;
  std::string FailClass;
  int32_t Creations = 0;
  std::function<void(int32_t)> OnPeek;
  int32_t Peeks = 0;
  bool TicksScripted = false;
  uint32_t Ticks = 0;
  uint32_t TickStep = 0;
};

TWindowState& State() {
  static TWindowState state;
  return state;
}

char CursorTag;
char StockTags[StockObjectCount];
char ColorBrushTags[SystemColorCount];

std::string Lower(const char* text) {
  std::string result = text != nullptr ? text : "";
  for (char& c : result) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return result;
}

HWND HandleOf(size_t index) { return reinterpret_cast<HWND>(HandleBase + index * HandleStride); }

// The index of a live window, or -1 (and ERROR_INVALID_WINDOW_HANDLE).
ptrdiff_t IndexOf(HWND window) {
  uintptr_t value = reinterpret_cast<uintptr_t>(window);
  TWindowState& s = State();
  if (value >= HandleBase && (value - HandleBase) % HandleStride == 0) {
    size_t index = (value - HandleBase) / HandleStride;
    if (index < s.Windows.size() && s.Windows[index].Alive) return static_cast<ptrdiff_t>(index);
  }
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return -1;
}

bool IsSelfOrDescendant(HWND window, HWND ancestor) {
  TWindowState& s = State();
  while (window != nullptr) {
    if (window == ancestor) return true;
    ptrdiff_t index = IndexOf(window);
    if (index < 0) return false;
    window = s.Windows[static_cast<size_t>(index)].Parent;
  }
  return false;
}


// The system's push button: a press and a release on it is a click, reported to the parent.
void ButtonInput(size_t index, UINT message, WPARAM wParam) {
  TWindowState& s = State();
  TScriptWindow& window = s.Windows[index];
  if (window.Style & WS_DISABLED) return;
  bool release = false;
  if (message == WM_LBUTTONDOWN || (message == WM_KEYDOWN && wParam == VK_SPACE)) {
    s.Extras[index].Pushed = true;
    if (message == WM_LBUTTONDOWN) s.Focus = window.Handle;
  } else if (message == WM_LBUTTONUP || (message == WM_KEYUP && wParam == VK_SPACE)) {
    release = s.Extras[index].Pushed;
    s.Extras[index].Pushed = false;
  }
  if (release && window.Parent != nullptr) {
    HWND handle = window.Handle;
    SendMessageW(window.Parent, WM_COMMAND, MAKEWPARAM(window.Id, BN_CLICKED),
                 static_cast<LPARAM>(reinterpret_cast<intptr_t>(handle)));
  }
}

void DropQueuedMessages(HWND window) {
  std::deque<MSG>& queue = State().Queue;
  for (auto it = queue.begin(); it != queue.end();) {
    it = it->hwnd == window ? queue.erase(it) : it + 1;
  }
}

void Post(HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool first = false) {
  MSG m{};
  m.hwnd = window;
  m.message = message;
  m.wParam = wParam;
  m.lParam = lParam;
  if (first) {
    State().Queue.push_front(m);
  } else {
    State().Queue.push_back(m);
  }
}

// The window being painted through this device context, or nullptr.
TScriptWindow* PaintedThrough(HDC dc) {
  TWindowState& s = State();
  if (s.Painting < 0) return nullptr;
  TScriptWindow& window = s.Windows[static_cast<size_t>(s.Painting)];
  uintptr_t expected = reinterpret_cast<uintptr_t>(window.Handle) + 1;
  return reinterpret_cast<uintptr_t>(dc) == expected ? &window : nullptr;
}

}  // namespace

bool PosixScriptedTicks(DWORD& ticks) {
  TWindowState& s = State();
  if (!s.TicksScripted) return false;
  ticks = s.Ticks;
  s.Ticks += s.TickStep;
  return true;
}

void ScriptWindowReset() { State() = TWindowState(); }
const std::vector<TScriptWindow>& ScriptWindows() { return State().Windows; }
const TScriptWindow* ScriptFindWindow(const std::string& className) {
  for (const TScriptWindow& window : State().Windows) {
    if (window.Alive && strcasecmp(window.ClassName.c_str(), className.c_str()) == 0) return &window;
  }
  return nullptr;
}
HWND ScriptFocus() { return State().Focus; }
void ScriptFailWindowClass(const std::string& className) { State().FailClass = Lower(className.c_str()); }
int32_t ScriptWindowCreations() { return State().Creations; }
void ScriptClick(HWND window) {
  Post(window, WM_LBUTTONDOWN, 0, 0);
  Post(window, WM_LBUTTONUP, 0, 0);
}
void ScriptPressKey(int virtualKey) {
  Post(State().Focus, WM_KEYDOWN, static_cast<WPARAM>(virtualKey), 1);
  Post(State().Focus, WM_KEYUP, static_cast<WPARAM>(virtualKey), 1);
}
void ScriptPostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Post(window, message, wParam, lParam);
}
void ScriptOnPeek(std::function<void(int32_t)> onPeek) { State().OnPeek = std::move(onPeek); }
int32_t ScriptPeeks() { return State().Peeks; }
void ScriptSetTicks(uint32_t start, uint32_t step) {
  TWindowState& s = State();
  s.TicksScripted = true;
  s.Ticks = start;
  s.TickStep = step;
}

ATOM RegisterClassW(const WNDCLASSW* windowClass) {
  TWindowState& s = State();
  if (windowClass == nullptr || windowClass->lpfnWndProc == nullptr || windowClass->lpszClassName == nullptr ||
      *windowClass->lpszClassName == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string name = Lower(PosixUtf8FromWide(windowClass->lpszClassName).c_str());
  if (s.Classes.count(name) != 0) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  s.Classes[name] = windowClass->lpfnWndProc;
  return s.NextAtom++;
}

HWND CreateWindowExW(DWORD exStyle, LPCWSTR classNameWide, LPCWSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE, LPVOID) {
  TWindowState& s = State();
  ++s.Creations;
  std::string className = classNameWide != nullptr ? PosixUtf8FromWide(classNameWide) : "";
  std::string name = Lower(className.c_str());
  WNDPROC proc = nullptr;
  auto registered = s.Classes.find(name);
  if (registered != s.Classes.end()) {
    proc = registered->second;
  } else if (name != "button" && name != "static") {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  if (!s.FailClass.empty() && (name == s.FailClass || s.FailClass == "*")) {
    SetLastError(ERROR_GEN_FAILURE);
    return nullptr;
  }
  if (parent != nullptr && IndexOf(parent) < 0) return nullptr;
  if ((style & WS_CHILD) && parent == nullptr) {
    SetLastError(ERROR_TLW_WITH_WSCHILD);
    return nullptr;
  }
  TScriptWindow window{};
  window.Handle = HandleOf(s.Windows.size());
  window.ClassName = className;
  window.Text = windowName != nullptr ? PosixUtf8FromWide(windowName) : "";
  window.Style = style;
  window.ExStyle = exStyle;
  window.X = x;
  window.Y = y;
  window.Width = width;
  window.Height = height;
  window.Parent = parent;
  window.Id = (style & WS_CHILD) ? reinterpret_cast<intptr_t>(menu) : 0;
  window.Alive = true;
  window.Visible = (style & WS_VISIBLE) != 0;
  window.Invalid = true;  // nothing of it has been painted yet
  window.Paints = 0;
  window.Font = nullptr;
  s.Windows.push_back(window);
  s.Extras.push_back(TWindowExtra{proc, false});
  return window.Handle;
}

// WM_DESTROY goes to the window first, then its children are destroyed, then the window is
// gone: no more messages, no focus, nothing left in the queue for it.
BOOL DestroyWindow(HWND window) {
  TWindowState& s = State();
  ptrdiff_t index = IndexOf(window);
  if (index < 0) return FALSE;
  SendMessageW(window, WM_DESTROY, 0, 0);
  for (size_t i = 0; i < s.Windows.size(); ++i) {
    if (s.Windows[i].Alive && s.Windows[i].Parent == window) DestroyWindow(s.Windows[i].Handle);
  }
  if (IsSelfOrDescendant(s.Focus, window)) s.Focus = nullptr;
  s.Windows[static_cast<size_t>(index)].Alive = false;
  s.Windows[static_cast<size_t>(index)].Visible = false;
  DropQueuedMessages(window);
  return TRUE;
}

BOOL SetWindowTextW(HWND window, LPCWSTR text) {
  ptrdiff_t index = IndexOf(window);
  if (index < 0) return FALSE;
  State().Windows[static_cast<size_t>(index)].Text = text != nullptr ? PosixUtf8FromWide(text) : "";
  return TRUE;
}

BOOL ShowWindow(HWND window, int command) {
  ptrdiff_t index = IndexOf(window);
  if (index < 0) return FALSE;
  TScriptWindow& w = State().Windows[static_cast<size_t>(index)];
  BOOL wasVisible = w.Visible ? TRUE : FALSE;
  w.Visible = command != SW_HIDE;
  if (w.Visible && !wasVisible) w.Invalid = true;
  return wasVisible;
}

HWND SetFocus(HWND window) {
  TWindowState& s = State();
  if (window != nullptr && IndexOf(window) < 0) return nullptr;
  HWND previous = s.Focus;
  s.Focus = window;
  return previous;
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  TWindowState& s = State();
  ptrdiff_t found = IndexOf(window);
  if (found < 0) return 0;
  size_t index = static_cast<size_t>(found);
  if (message == WM_SETFONT) s.Windows[index].Font = reinterpret_cast<HGDIOBJ>(wParam);
  if (s.Extras[index].Proc != nullptr) return s.Extras[index].Proc(window, message, wParam, lParam);
  // The system's button paints itself.
  if (message == WM_PAINT) {
    s.Windows[index].Invalid = false;
    s.UnansweredPaints = 0;
  } else {
    ButtonInput(index, message, wParam);
  }
  return 0;
}

BOOL PeekMessageW(LPMSG message, HWND window, UINT first, UINT last, UINT remove) {
  TWindowState& s = State();
  if (s.OnPeek) s.OnPeek(s.Peeks);
  ++s.Peeks;
  auto wanted = [&](HWND target, UINT code) {
    if (window != nullptr && !IsSelfOrDescendant(target, window)) return false;
    return (first == 0 && last == 0) || (code >= first && code <= last);
  };
  for (auto it = s.Queue.begin(); it != s.Queue.end(); ++it) {
    if (!wanted(it->hwnd, it->message)) continue;
    *message = *it;
    if (remove & PM_REMOVE) s.Queue.erase(it);
    return TRUE;
  }
  // Nothing queued: a window that needs painting gets WM_PAINT, which stays due (also with
  // PM_REMOVE) until the window is validated.
  for (const TScriptWindow& w : s.Windows) {
    if (!w.Alive || !w.Visible || !w.Invalid || !wanted(w.Handle, WM_PAINT)) continue;
    if (++s.UnansweredPaints > UnansweredPaintLimit) {
      fprintf(stderr, "WM_PAINT handed out %d times without a BeginPaint: the message loop spins\n",
              UnansweredPaintLimit);
      abort();
    }
    *message = MSG{};
    message->hwnd = w.Handle;
    message->message = WM_PAINT;
    return TRUE;
  }
  return FALSE;
}

// A key-down of a key that types a character posts that character, read before the input
// still queued (posted messages come before input).
BOOL TranslateMessage(const MSG* message) {
  if (message == nullptr || (message->message != WM_KEYDOWN && message->message != WM_KEYUP)) return FALSE;
  if (message->message != WM_KEYDOWN) return TRUE;
  int key = static_cast<int>(message->wParam);
  int character = -1;
  if (key == VK_RETURN || key == VK_ESCAPE || key == VK_SPACE || key == VK_TAB || (key >= '0' && key <= '9')) {
    character = key;
  } else if (key >= 'A' && key <= 'Z') {
    character = key - 'A' + 'a';
  }
  if (character >= 0) Post(message->hwnd, WM_CHAR, static_cast<WPARAM>(character), message->lParam, true);
  return TRUE;
}

LRESULT DispatchMessageW(const MSG* message) {
  if (message == nullptr || message->hwnd == nullptr || IndexOf(message->hwnd) < 0) return 0;
  return SendMessageW(message->hwnd, message->message, message->wParam, message->lParam);
}

// WM_CLOSE destroys the window; WM_PAINT validates it without drawing.
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM, LPARAM) {
  ptrdiff_t index = IndexOf(window);
  if (index < 0) return 0;
  if (message == WM_CLOSE) DestroyWindow(window);
  if (message == WM_PAINT) {
    State().Windows[static_cast<size_t>(index)].Invalid = false;
    State().UnansweredPaints = 0;
  }
  return 0;
}

BOOL InvalidateRect(HWND window, const RECT*, BOOL) {
  ptrdiff_t index = IndexOf(window);
  if (index < 0) return FALSE;
  State().Windows[static_cast<size_t>(index)].Invalid = true;
  return TRUE;
}

// Validates the window and starts a new record of its drawing.
HDC BeginPaint(HWND window, PAINTSTRUCT* paint) {
  TWindowState& s = State();
  ptrdiff_t index = IndexOf(window);
  if (index < 0 || paint == nullptr) return nullptr;
  TScriptWindow& w = s.Windows[static_cast<size_t>(index)];
  w.Invalid = false;
  ++w.Paints;
  w.LastPaint.clear();
  s.Painting = index;
  s.UnansweredPaints = 0;
  *paint = PAINTSTRUCT{};
  paint->hdc = reinterpret_cast<HDC>(reinterpret_cast<uintptr_t>(window) + 1);
  paint->fErase = TRUE;
  paint->rcPaint = RECT{0, 0, w.Width, w.Height};
  return paint->hdc;
}

BOOL EndPaint(HWND window, const PAINTSTRUCT*) {
  TWindowState& s = State();
  if (s.Painting < 0 || s.Windows[static_cast<size_t>(s.Painting)].Handle != window) return FALSE;
  s.Painting = -1;
  return TRUE;
}

// With BF_ADJUST the rectangle shrinks by the edge's width on the sides drawn: one pixel for
// each of the outer and the inner border that the edge has.
BOOL DrawEdge(HDC dc, RECT* rect, UINT edge, UINT flags) {
  TScriptWindow* window = PaintedThrough(dc);
  if (window == nullptr || rect == nullptr) return FALSE;
  TScriptDraw draw{};
  draw.Edge = true;
  draw.Rect = *rect;
  draw.EdgeKind = edge;
  draw.Flags = flags;
  if (flags & BF_ADJUST) {
    LONG width = ((edge & 0x3u) != 0 ? 1 : 0) + ((edge & 0xCu) != 0 ? 1 : 0);
    if (flags & BF_LEFT) rect->left += width;
    if (flags & BF_TOP) rect->top += width;
    if (flags & BF_RIGHT) rect->right -= width;
    if (flags & BF_BOTTOM) rect->bottom -= width;
  }
  draw.Inside = *rect;
  window->LastPaint.push_back(draw);
  return TRUE;
}

int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
  TScriptWindow* window = PaintedThrough(dc);
  if (window == nullptr || rect == nullptr || brush == nullptr) return 0;
  TScriptDraw draw{};
  draw.Rect = *rect;
  draw.Inside = *rect;
  draw.Brush = brush;
  window->LastPaint.push_back(draw);
  return 1;
}

HBRUSH GetSysColorBrush(int index) {
  if (index < 0 || index >= SystemColorCount) return nullptr;
  return &ColorBrushTags[index];
}

int GetSystemMetrics(int index) {
  if (index == SM_CXSCREEN) return ScreenWidth;
  if (index == SM_CYSCREEN) return ScreenHeight;
  return 0;
}

HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name) {
  if (instance == nullptr && name == MAKEINTRESOURCEW(32512)) return &CursorTag;
  SetLastError(ERROR_FILE_NOT_FOUND);
  return nullptr;
}

HGDIOBJ GetStockObject(int index) {
  if (index < 0 || index >= StockObjectCount) return nullptr;
  return &StockTags[index];
}

// number * numerator / denominator through 64 bits, rounded half away from zero; -1 when the
// denominator is 0 or the result does not fit.
int MulDiv(int number, int numerator, int denominator) {
  if (denominator == 0) return -1;
  int64_t product = static_cast<int64_t>(number) * numerator;
  bool negative = (product < 0) != (denominator < 0);
  int64_t magnitude = product < 0 ? -product : product;
  int64_t divisor = denominator < 0 ? -static_cast<int64_t>(denominator) : denominator;
  int64_t result = (magnitude + divisor / 2) / divisor;
  if (negative) result = -result;
  if (result > INT32_MAX || result < INT32_MIN) return -1;
  return static_cast<int>(result);
}
