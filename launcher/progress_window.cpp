// The progress window of a long extraction: its one state record, the window procedure that
// paints the bar and notes a cancel, and the steps that the engine's progress procedure runs.
#include "launcher/progress_window.h"

#include "platform/platform.h"
#include "sfxeng/engine.h"
#include "launcher/wide_text.h"
#include "sys/text.h"

namespace {

// A run that ends within this shows nothing, as before there was a window.
constexpr uint32_t QuietMs = 1000;
// The bar counts in units of 2^Shift bytes, with the least shift that keeps the total within
// this limit, so that the fill's width is one MulDiv of 32-bit numbers and no division of 64-bit
// ones runs per step.
constexpr uint64_t BarRangeLimit = 0x3FFFFFFF;
// The window's outer size and, in its client area, the line of text, the bar below it and
// the button below that (pixels).
constexpr int WindowWidth = 360;
constexpr int WindowHeight = 136;
constexpr int LineLeft = 16, LineTop = 12, LineWidth = 320, LineHeight = 18;
constexpr int BarLeft = 16, BarTop = 36, BarWidth = 320, BarHeight = 20;
constexpr int ButtonWidth = 88, ButtonHeight = 26, ButtonTop = 70;
constexpr int ButtonLeft = BarLeft + (BarWidth - ButtonWidth) / 2;
// Made where it is used: a RECT object of the unit's own would be the launcher's only
// initialised data, and a section of its own in the file.
// (-Os would copy an initialiser from such an object, hence the stores.)
[[gnu::noinline]] void SetBarFrame(RECT& frame) {
  frame.left = BarLeft;
  frame.top = BarTop;
  frame.right = BarLeft + BarWidth;
  frame.bottom = BarTop + BarHeight;
}

const WCHAR* const WindowClass = QB_WIDE("QuillboxProgress");

struct TProgressWindow {
  bool Active;     // between ProgressWindowBegin and ProgressWindowEnd
  bool Tried;      // the window was asked for once; one that cannot be made is not asked again
  bool Cancelled;  // stays set for the rest of the run
  uint32_t StartTick;
  uint64_t TotalBytes;
  uint64_t DoneBytes;
  uint32_t SeenBytes;  // the engine's BytesProcessed at the last step, as an unsigned word
  int32_t Shift;
  int32_t BarRange;  // the total and the part done, in units of 2^Shift bytes
  int32_t BarDone;
  int32_t Percent;   // what the line shows; -1 before it shows anything
  HWND Window;
  HWND Line;
  HWND Button;
  const WCHAR* Title;
  TWideText Text;    // the line's text
};

TProgressWindow Progress;

// The bar is drawn here rather than by the common controls' progress bar: comctl32.dll is not
// one of the system's known DLLs, so importing it would let a DLL of that name beside the
// package be loaded before the program restricts the DLL search. A sunken frame, filled from
// the left in the selection colour as far as the bytes done reach, the rest in the colour of
// a window's background. Every pixel of the bar is painted, so it is invalidated without
// erasing and does not flicker.
void PaintBar(HWND window) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  RECT done;
  SetBarFrame(done);
  DrawEdge(dc, &done, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
  RECT rest = done;
  done.right = rest.left = done.left + MulDiv(done.right - done.left, Progress.BarDone, Progress.BarRange);
  FillRect(dc, &done, GetSysColorBrush(COLOR_HIGHLIGHT));
  FillRect(dc, &rest, GetSysColorBrush(COLOR_WINDOW));
  EndPaint(window, &paint);
}

// The button and the close box (also Alt+F4) cancel. The close box must not destroy the
// window while the extraction still runs: ProgressWindowEnd does that.
LRESULT CALLBACK ProgressWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if ((message == WM_COMMAND && LOWORD(wParam) == IDCANCEL) || message == WM_CLOSE) {
    Progress.Cancelled = true;
    return 0;
  }
  if (message == WM_PAINT) {
    PaintBar(window);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// "Unpacking TITLE… N%", set only when the percentage changes.
void ShowPercent() {
  int32_t percent = MulDiv(Progress.BarDone, 100, Progress.BarRange);
  if (percent == Progress.Percent) return;
  Progress.Percent = percent;
  static const WCHAR Ellipsis[] = {0x2026, ' ', 0};
  WideClear(Progress.Text);
  WideAppendAscii(Progress.Text, "Unpacking ");
  WideAppendZ(Progress.Text, Progress.Title);
  WideAppendZ(Progress.Text, Ellipsis);
  WideAppendNumber(Progress.Text, static_cast<uint32_t>(percent));
  WideAppendAscii(Progress.Text, "%");
  SetWindowTextW(Progress.Line, Progress.Text.Chars);
}

void ShowProgressWindow() {
  Progress.Tried = true;
  HINSTANCE instance = GetModuleHandleA(nullptr);
  WNDCLASSW windowClass;
  FillBytes(&windowClass, 0, sizeof windowClass);
  windowClass.lpfnWndProc = ProgressWindowProc;
  windowClass.hInstance = instance;
  // IDC_ARROW, in the form the wide call takes.
  windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<intptr_t>(COLOR_BTNFACE + 1));
  windowClass.lpszClassName = WindowClass;
  // Fails when an earlier run of this process registered the class; that one serves.
  RegisterClassW(&windowClass);

  int x = (GetSystemMetrics(SM_CXSCREEN) - WindowWidth) / 2;
  int y = (GetSystemMetrics(SM_CYSCREEN) - WindowHeight) / 2;
  Progress.Window = CreateWindowExW(WS_EX_DLGMODALFRAME, WindowClass, Progress.Title,
                                    WS_POPUP | WS_CAPTION | WS_SYSMENU, x, y, WindowWidth, WindowHeight, nullptr,
                                    nullptr, instance, nullptr);
  if (Progress.Window == nullptr) return;
  // A line without it is still a working window: the bar and Cancel do not depend on it.
  Progress.Line = CreateWindowExW(0, QB_WIDE("STATIC"), QB_WIDE(""), WS_CHILD | WS_VISIBLE | SS_NOPREFIX, LineLeft,
                                  LineTop, LineWidth, LineHeight, Progress.Window, nullptr, instance, nullptr);
  Progress.Button = CreateWindowExW(0, QB_WIDE("BUTTON"), QB_WIDE("Cancel"),
                                    WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, ButtonLeft, ButtonTop,
                                    ButtonWidth, ButtonHeight, Progress.Window,
                                    reinterpret_cast<HMENU>(static_cast<intptr_t>(IDCANCEL)), instance, nullptr);
  WPARAM font = reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT));
  SendMessageW(Progress.Line, WM_SETFONT, font, FALSE);
  SendMessageW(Progress.Button, WM_SETFONT, font, FALSE);
  ShowPercent();
  ShowWindow(Progress.Window, SW_SHOW);
  // Keys go to the button, so that Space pushes it and Escape and Enter arrive here.
  SetFocus(Progress.Button);
}

void PumpMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    // Escape and Enter act on the Cancel button, as in a dialog box whose only button it is.
    if (message.message == WM_KEYDOWN && (message.wParam == VK_ESCAPE || message.wParam == VK_RETURN)) {
      Progress.Cancelled = true;
      continue;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

}  // namespace

uint64_t EntriesTotalSize(const EngineState& e) {
  uint64_t total = 0;
  for (int32_t i = 0; i < e.Package.EntryTable.Count; ++i) total += e.Package.EntryTable.Items[i].UncompressedSize;
  return total;
}

void ProgressWindowBegin(const WCHAR* title, uint64_t totalBytes) {
  ProgressWindowEnd();
  FillBytes(&Progress, 0, sizeof Progress);
  Progress.Title = title;
  Progress.Percent = -1;
  Progress.Active = true;
  Progress.StartTick = GetTickCount();
  Progress.TotalBytes = totalBytes;
  while ((totalBytes >> Progress.Shift) > BarRangeLimit) ++Progress.Shift;
  // A run of empty files only: an empty bar, and no division by zero.
  Progress.BarRange = static_cast<int32_t>(totalBytes >> Progress.Shift);
  if (Progress.BarRange == 0) Progress.BarRange = 1;
}

bool ProgressWindowStep(uint32_t processed) {
  if (!Progress.Active) return true;
  // The count is a 32-bit word that wraps on long runs; the difference does not.
  Progress.DoneBytes += processed - Progress.SeenBytes;
  Progress.SeenBytes = processed;
  if (Progress.Window == nullptr) {
    if (Progress.Tried || GetTickCount() - Progress.StartTick <= QuietMs) return true;
    ShowProgressWindow();
    if (Progress.Window == nullptr) return true;
  }
  uint64_t done = Progress.DoneBytes < Progress.TotalBytes ? Progress.DoneBytes : Progress.TotalBytes;
  int32_t barDone = static_cast<int32_t>(done >> Progress.Shift);
  if (barDone != Progress.BarDone) {
    Progress.BarDone = barDone;
    RECT frame;
    SetBarFrame(frame);
    InvalidateRect(Progress.Window, &frame, FALSE);
    ShowPercent();
  }
  PumpMessages();
  return !Progress.Cancelled;
}

void ProgressWindowEnd() {
  if (Progress.Window != nullptr) DestroyWindow(Progress.Window);
  Progress.Window = nullptr;
  Progress.Line = nullptr;
  Progress.Button = nullptr;
  Progress.Active = false;
}
