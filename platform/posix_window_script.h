// Test-only control of the POSIX stand-ins for windows, messages and painting, and of the
// tick counter (posix_window.cpp): tests read back the windows the code made (class,
// caption, style, parent, id, focus, what was drawn when it was painted) and feed the message
// queue with input as the user would give it. Not available on Windows.
#pragma once
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/posix_win.h"

// One drawing call made while a window was painted: DrawEdge or FillRect.
struct TScriptDraw {
  bool Edge;      // DrawEdge; otherwise FillRect
  RECT Rect;      // the rectangle given
  RECT Inside;    // DrawEdge with BF_ADJUST: the rectangle inside the edge; else Rect
  UINT EdgeKind;  // DrawEdge's edge and flags
  UINT Flags;
  HBRUSH Brush;   // FillRect's brush
};

struct TScriptWindow {
  HWND Handle;
  std::string ClassName;
  std::string Text;  // UTF-8
  DWORD Style;
  DWORD ExStyle;
  int X, Y, Width, Height;
  HWND Parent;
  intptr_t Id;   // the menu argument of a child window
  bool Alive;    // not destroyed yet
  bool Visible;
  bool Invalid;  // needs painting: PeekMessageW hands out WM_PAINT for it
  int32_t Paints;                    // BeginPaint calls
  std::vector<TScriptDraw> LastPaint;  // the drawing of the latest BeginPaint
  HGDIOBJ Font;                        // the last WM_SETFONT
};

// Everything back to its defaults: no windows, no registered classes, an empty queue, no
// focus, a screen of 1024 x 768, the real tick counter.
void ScriptWindowReset();

// Every window made since the reset, destroyed ones too, in the order of creation.
const std::vector<TScriptWindow>& ScriptWindows();
// The live window of that class (case-insensitive), or nullptr; the first one if several.
const TScriptWindow* ScriptFindWindow(const std::string& className);
// The window that has the keyboard focus (SetFocus), or nullptr.
HWND ScriptFocus();

// CreateWindowExW of this class ("*": of every class) fails, returning nullptr; "" makes
// every class work again.
void ScriptFailWindowClass(const std::string& className);
// Calls of CreateWindowExW, failed ones too.
int32_t ScriptWindowCreations();

// Input, appended to the queue that PeekMessageW reads. A click is the button-down and
// button-up pair; a key press is key-down and key-up, sent to the focus window as the
// system sends keyboard input. Message posts a single message.
void ScriptClick(HWND window);
void ScriptPressKey(int virtualKey);
void ScriptPostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Runs at the start of every PeekMessageW, with the number of earlier calls, so that a test
// can give input once the window exists, in the middle of a run.
void ScriptOnPeek(std::function<void(int32_t peeks)> onPeek);
int32_t ScriptPeeks();

// GetTickCount answers from a scripted clock: first start, then advancing by step on every
// call. A step of 0 keeps the clock still until ScriptSetTicks moves it.
void ScriptSetTicks(uint32_t start, uint32_t step = 0);
