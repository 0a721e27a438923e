// POSIX stand-ins for the Windows calls we use, with the documented semantics: paths with
// backslashes are translated to '/' at this boundary, times go through the C library's
// local-time functions, failures leave the error codes that callers test in GetLastError.
// Only what the product and its tests call is here. Not a general emulation.
#pragma once
#include <stddef.h>
#include <stdint.h>

typedef int BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
// Fixed at 32 bits because a plain long has 64 on 64-bit Linux and macOS, which would change the
// size of RECT, POINT and the other structures.
typedef int32_t LONG;
typedef uint32_t UINT;
typedef void* HANDLE;
typedef void* HMODULE;
typedef void* HWND;
typedef void* HINSTANCE;
typedef char CHAR;
// UTF-16 code units, as on Windows (wchar_t has 32 bits here).
typedef char16_t WCHAR;
// Points to char16_t units, so literals passed as LPCWSTR need the u"" prefix; an L"" literal is
// wchar_t and does not convert.
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef DWORD* LPDWORD;
typedef LONG* PLONG;
typedef intptr_t INT_PTR;
typedef LONG HRESULT;
// In C++ the empty parameter list means no arguments, so a caller must cast to the function's real
// signature before calling through it.
typedef INT_PTR (*FARPROC)();

#define WINAPI
#define TRUE 1
#define FALSE 0
#define MAX_PATH 260

// All bits set rather than null, so a test against nullptr does not catch it.
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
// Compare with this value before testing single bits: every bit is set in it, so
// FILE_ATTRIBUTE_DIRECTORY would seem present on a failed query.
#define INVALID_FILE_ATTRIBUTES ((DWORD)0xFFFFFFFF)
#define INVALID_SET_FILE_POINTER ((DWORD)0xFFFFFFFF)
#define INFINITE 0xFFFFFFFFu

// Error codes, with their Windows values.
#define ERROR_SUCCESS 0u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_PATH_NOT_FOUND 3u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NO_MORE_FILES 18u
#define ERROR_CRC 23u
#define ERROR_WRITE_FAULT 29u
#define ERROR_SHARING_VIOLATION 32u
#define ERROR_READ_FAULT 30u
#define ERROR_GEN_FAILURE 31u
#define ERROR_HANDLE_DISK_FULL 39u
#define ERROR_NOT_SUPPORTED 50u
#define ERROR_FILE_EXISTS 80u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_DISK_FULL 112u
#define ERROR_INSUFFICIENT_BUFFER 122u
#define ERROR_INVALID_NAME 123u
#define ERROR_NEGATIVE_SEEK 131u
#define ERROR_DIR_NOT_EMPTY 145u
#define ERROR_ALREADY_EXISTS 183u
#define ERROR_ENVVAR_NOT_FOUND 203u
#define ERROR_BAD_EXE_FORMAT 193u
#define ERROR_FILENAME_EXCED_RANGE 206u
#define ERROR_DIRECTORY 267u
#define ERROR_ELEVATION_REQUIRED 740u
#define ERROR_NO_ASSOCIATION 1155u
#define ERROR_CANCELLED 1223u

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x1u
#define FILE_SHARE_WRITE 0x2u
#define FILE_SHARE_DELETE 0x4u
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u
#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u

#define FILE_ATTRIBUTE_READONLY 0x01u
#define FILE_ATTRIBUTE_HIDDEN 0x02u
#define FILE_ATTRIBUTE_SYSTEM 0x04u
#define FILE_ATTRIBUTE_DIRECTORY 0x10u
#define FILE_ATTRIBUTE_ARCHIVE 0x20u
#define FILE_ATTRIBUTE_NORMAL 0x80u
#define FILE_ATTRIBUTE_REPARSE_POINT 0x400u
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000u

// One 64-bit count of 100-nanosecond steps since 1601, cut into halves. Join them as
// (uint64_t)high << 32 | low; the struct is only 4-byte aligned, so do not read it through a
// uint64_t pointer.
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};
typedef FILETIME* LPFILETIME;

// Declared but left incomplete here, like OVERLAPPED below: code that has only this header can
// pass pointers to them, nullptr included, but cannot create one.
struct SECURITY_ATTRIBUTES;
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;
struct OVERLAPPED;
typedef OVERLAPPED* LPOVERLAPPED;

struct WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  // The high half comes before the low one, and the high half must be widened before it is
  // shifted. A file of 5 GiB (0x140000000 bytes) has 1 here and 0x40000000 in nFileSizeLow.
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  CHAR cFileName[MAX_PATH];
  CHAR cAlternateFileName[14];
};
typedef WIN32_FIND_DATAA* LPWIN32_FIND_DATAA;
struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  // Counted in UTF-16 units, the terminator included: a character outside the basic plane uses two
  // of the 260.
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
};
typedef WIN32_FIND_DATAW* LPWIN32_FIND_DATAW;

// Files and directories (posix_file.cpp).
HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                   DWORD disposition, DWORD flags, HANDLE templ);
HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                   DWORD disposition, DWORD flags, HANDLE templ);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD read, LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD written, LPOVERLAPPED overlapped);
DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method);
BOOL CloseHandle(HANDLE object);
BOOL DeleteFileA(LPCSTR name);
DWORD GetFileAttributesA(LPCSTR name);
BOOL SetFileAttributesA(LPCSTR name, DWORD attributes);
BOOL CreateDirectoryA(LPCSTR name, LPSECURITY_ATTRIBUTES security);
BOOL RemoveDirectoryA(LPCSTR name);
HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data);
BOOL FindNextFileA(HANDLE search, LPWIN32_FIND_DATAA data);
BOOL FindClose(HANDLE search);
DWORD GetFullPathNameA(LPCSTR name, DWORD length, LPSTR buffer, LPSTR* filePart);
DWORD GetLastError();
void SetLastError(DWORD code);

// What GetFileAttributesExA reports: GetFileExInfoStandard only.
enum GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard };
struct WIN32_FILE_ATTRIBUTE_DATA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
};
BOOL GetFileAttributesExA(LPCSTR name, GET_FILEEX_INFO_LEVELS level, LPVOID info);
BOOL MoveFileA(LPCSTR existing, LPCSTR target);

// The wide forms of the file calls (posix_wide.cpp): names in UTF-16, which reach the file
// system in UTF-8; a leading \\?\ is taken off (\\?\UNC\ leaves \\), as the system
// takes it for "no parsing, no length limit".
BOOL DeleteFileW(LPCWSTR name);
DWORD GetFileAttributesW(LPCWSTR name);
BOOL SetFileAttributesW(LPCWSTR name, DWORD attributes);
BOOL CreateDirectoryW(LPCWSTR name, LPSECURITY_ATTRIBUTES security);
BOOL RemoveDirectoryW(LPCWSTR name);
HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data);
BOOL FindNextFileW(HANDLE search, LPWIN32_FIND_DATAW data);
DWORD GetFullPathNameW(LPCWSTR name, DWORD length, LPWSTR buffer, LPWSTR* filePart);
BOOL GetFileAttributesExW(LPCWSTR name, GET_FILEEX_INFO_LEVELS level, LPVOID info);
BOOL MoveFileW(LPCWSTR existing, LPCWSTR target);
// Upper-cases each UTF-16 unit on its own by the simple case mapping (towupper), as the
// system's table does; a unit with no upper-case form, a surrogate among them, is kept.
DWORD CharUpperBuffW(LPWSTR text, DWORD length);

// Code pages (posix_wide.cpp): 437, 850, 866, 874, 932, 936, 949, 950, 1250 to 1258 and
// UTF-8 through iconv; CP_ACP is 1252 and CP_OEMCP 437, as on a Western Windows. A byte that
// the code page does not define becomes U+FFFD (the single-byte pages: the character of
// that number, as Windows' own tables give). WideCharToMultiByte gives the default
// character ('?') for a character the code page lacks and sets *usedDefault.
#define CP_ACP 0u
#define CP_OEMCP 1u
#define CP_UTF8 65001u
#define MB_ERR_INVALID_CHARS 0x8u
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideCount, LPSTR ansi, int ansiSize,
                        LPCSTR defaultChar, BOOL* usedDefault);
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR ansi, int ansiCount, LPWSTR wide, int wideSize);

// Times (posix_time.cpp).
BOOL FileTimeToLocalFileTime(const FILETIME* utc, LPFILETIME local);
BOOL LocalFileTimeToFileTime(const FILETIME* local, LPFILETIME utc);
BOOL FileTimeToDosDateTime(const FILETIME* time, WORD* date, WORD* dosTime);
BOOL DosDateTimeToFileTime(WORD date, WORD dosTime, LPFILETIME time);
BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* access, const FILETIME* write);
BOOL GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME access, LPFILETIME write);
// The 32-bit millisecond count wraps after about 49.7 days. Subtract in DWORD and the wrap cancels
// out: from 0xFFFFFFFB to 5 gives 10.
DWORD GetTickCount();

// Temporary names, modules, processes, the user interface (posix_process.cpp).
#define MB_OK 0x0u
#define MB_YESNO 0x4u
#define MB_ICONHAND 0x10u
#define MB_ICONQUESTION 0x20u
#define IDOK 1
#define IDYES 6
#define IDNO 7
#define TH32CS_SNAPPROCESS 0x2u
#define CREATE_SUSPENDED 0x4u
#define S_OK 0
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x800u

struct STARTUPINFOW {
  DWORD cb;
  LPWSTR lpReserved;
  LPWSTR lpDesktop;
  LPWSTR lpTitle;
  DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute, dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  BYTE* lpReserved2;
  HANDLE hStdInput, hStdOutput, hStdError;
};
struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};
struct PROCESSENTRY32 {
  DWORD dwSize;
  DWORD cntUsage;
  DWORD th32ProcessID;
  uintptr_t th32DefaultHeapID;
  DWORD th32ModuleID;
  DWORD cntThreads;
  DWORD th32ParentProcessID;
  LONG pcPriClassBase;
  DWORD dwFlags;
  CHAR szExeFile[MAX_PATH];
};

DWORD GetTempPathA(DWORD length, LPSTR buffer);
DWORD GetTempPathW(DWORD length, LPWSTR buffer);
UINT GetTempFileNameW(LPCWSTR path, LPCWSTR prefix, UINT unique, LPWSTR name);
DWORD GetModuleFileNameA(HMODULE module, LPSTR name, DWORD size);
DWORD GetModuleFileNameW(HMODULE module, LPWSTR name, DWORD size);
HMODULE GetModuleHandleA(LPCSTR name);
HMODULE LoadLibraryA(LPCSTR name);
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
BOOL SetDllDirectoryA(LPCSTR path);
BOOL CreateProcessW(LPCWSTR application, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                    LPSECURITY_ATTRIBUTES threadAttributes, BOOL inherit, DWORD flags, LPVOID environment,
                    LPCWSTR currentDirectory, STARTUPINFOW* startup, PROCESS_INFORMATION* info);
DWORD ResumeThread(HANDLE thread);
BOOL GetExitCodeProcess(HANDLE process, LPDWORD code);
// A process's or a thread's handle; WAIT_OBJECT_0 once it has ended, WAIT_TIMEOUT when the
// time given passed first.
#define WAIT_OBJECT_0 0u
#define WAIT_TIMEOUT 258u
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
// A thread of this process running start(parameter); its handle, which CloseHandle closes
// (the thread runs on), or null. Only the default stack size and no flags are modelled.
typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID parameter);
HANDLE CreateThread(LPSECURITY_ATTRIBUTES security, size_t stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD flags, LPDWORD threadId);
LPWSTR GetCommandLineW();
UINT GetSystemDirectoryW(LPWSTR buffer, UINT size);
DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR target, DWORD size);
BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value);
DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size);
DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buffer);
DWORD SearchPathW(LPCWSTR path, LPCWSTR fileName, LPCWSTR extension, DWORD size, LPWSTR buffer, LPWSTR* filePart);

// The program's own resources (module null): FindResourceW by number or name and type name.
typedef void* HRSRC;
typedef void* HGLOBAL;
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL data);
DWORD SizeofResource(HMODULE module, HRSRC resource);

// The system's words for an error code.
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x200u
#define FORMAT_MESSAGE_FROM_SYSTEM 0x1000u
DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPWSTR buffer, DWORD size,
                     void* arguments);

// Job objects: only the accounting query.
#define JobObjectBasicAccountingInformation 1
struct JOBOBJECT_BASIC_ACCOUNTING_INFORMATION {
  int64_t TotalUserTime;
  int64_t TotalKernelTime;
  int64_t ThisPeriodTotalUserTime;
  int64_t ThisPeriodTotalKernelTime;
  DWORD TotalPageFaultCount;
  DWORD TotalProcesses;
  DWORD ActiveProcesses;
  DWORD TotalTerminatedProcesses;
};
HANDLE CreateJobObjectA(LPSECURITY_ATTRIBUTES security, LPCSTR name);
BOOL AssignProcessToJobObject(HANDLE job, HANDLE process);
BOOL QueryInformationJobObject(HANDLE job, int infoClass, LPVOID info, DWORD size, LPDWORD returned);
void Sleep(DWORD milliseconds);
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

#define SEE_MASK_NOCLOSEPROCESS 0x40u
#define SEE_MASK_FLAG_NO_UI 0x400u
#define SW_SHOWNORMAL 1
struct SHELLEXECUTEINFOW {
  DWORD cbSize;
  DWORD fMask;
  HWND hwnd;
  LPCWSTR lpVerb;
  LPCWSTR lpFile;
  LPCWSTR lpParameters;
  LPCWSTR lpDirectory;
  int nShow;
  HINSTANCE hInstApp;
  void* lpIDList;
  LPCWSTR lpClass;
  void* hkeyClass;
  DWORD dwHotKey;
  HANDLE hIconOrMonitor;
  HANDLE hProcess;
};
BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info);

// ---------------------------------------------------------------------------------------
// Windows, messages, painting and the stock objects they use (posix_window.cpp). Only the
// calls of the launcher's progress window.
typedef uintptr_t WPARAM;
// As wide as a pointer because a button's WM_COMMAND carries its window handle here.
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef uint16_t ATOM;
typedef void* HMENU;
typedef void* HICON;
typedef void* HCURSOR;
typedef void* HBRUSH;
typedef void* HGDIOBJ;
typedef void* HDC;
#define CALLBACK
// SendMessageW calls this directly and hands its result back to the sender. The procedure must
// answer WM_PAINT through BeginPaint or DefWindowProcW, or the window stays due for painting.
typedef LRESULT (*WNDPROC)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

#define LOWORD(value) ((WORD)((uintptr_t)(value) & 0xFFFFu))
#define HIWORD(value) ((WORD)(((uintptr_t)(value) >> 16) & 0xFFFFu))
// Each half is cut to 16 bits, then widened to DWORD before the shift; a bare WORD would promote
// to int, and 0x8000 or more shifted by 16 would not fit there. Low 2 and high 1 give 0x00010002,
// which LOWORD and HIWORD take apart again.
#define MAKEWPARAM(low, high) ((WPARAM)(((DWORD)(WORD)(low)) | (((DWORD)(WORD)(high)) << 16)))
#define MAKEINTRESOURCEA(id) ((LPSTR)(uintptr_t)(WORD)(id))
// The result is a number dressed as a pointer and must not be dereferenced. LoadCursorW compares
// it by pointer value.
#define MAKEINTRESOURCEW(id) ((LPWSTR)(uintptr_t)(WORD)(id))

// Set by the window calls that look up a handle when it is null, was never given out, or belongs
// to a destroyed window.
#define ERROR_INVALID_WINDOW_HANDLE 1400u
#define ERROR_TLW_WITH_WSCHILD 1406u
#define ERROR_CANNOT_FIND_WND_CLASS 1407u
// Class names are compared in lower case, so registering "Main" and then "MAIN" ends here.
#define ERROR_CLASS_ALREADY_EXISTS 1410u

#define IDCANCEL 2

#define WS_OVERLAPPED 0x00000000u
#define WS_POPUP 0x80000000u
// Changes what CreateWindowExW makes of its menu argument: with this bit it is stored as the
// child's id, which later arrives in the low half of WM_COMMAND's wParam; without it the id is 0.
// It also makes a parent compulsory.
#define WS_CHILD 0x40000000u
#define WS_VISIBLE 0x10000000u
// A system button with this style ignores mouse and keys, so it neither takes the focus on a press
// nor sends WM_COMMAND.
#define WS_DISABLED 0x08000000u
#define WS_CAPTION 0x00C00000u
#define WS_SYSMENU 0x00080000u
#define WS_TABSTOP 0x00010000u
#define WS_EX_DLGMODALFRAME 0x00000001u
#define BS_PUSHBUTTON 0x0u
#define BS_DEFPUSHBUTTON 0x1u
#define SS_NOPREFIX 0x80u
// Being 0, it leaves a click's wParam equal to the button's 16-bit id.
#define BN_CLICKED 0
// ShowWindow tells only this command apart; any other value shows the window.
#define SW_HIDE 0
#define SW_SHOW 5
#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define COLOR_WINDOW 5
#define COLOR_HIGHLIGHT 13
#define COLOR_BTNFACE 15
#define DEFAULT_GUI_FONT 17
#define PM_NOREMOVE 0x0u
#define PM_REMOVE 0x1u

// DrawEdge: the sunken edge is the sunken outer and the sunken inner border, one pixel each.
#define BDR_SUNKENOUTER 0x0002u
#define BDR_SUNKENINNER 0x0008u
// DrawEdge counts one pixel for bits 0x3 (outer) and one for bits 0xC (inner). This value is 0xA,
// which has a bit in both, so the edge is two pixels wide.
#define EDGE_SUNKEN (BDR_SUNKENOUTER | BDR_SUNKENINNER)
#define BF_LEFT 0x0001u
#define BF_TOP 0x0002u
#define BF_RIGHT 0x0004u
#define BF_BOTTOM 0x0008u
#define BF_RECT (BF_LEFT | BF_TOP | BF_RIGHT | BF_BOTTOM)
// Makes DrawEdge change the caller's rectangle. With EDGE_SUNKEN and BF_RECT, {0, 0, 100, 20}
// becomes {2, 2, 98, 18}, ready to be filled inside the edge.
#define BF_ADJUST 0x2000u

#define WM_CREATE 0x0001u
#define WM_DESTROY 0x0002u
// Not placed in the queue by invalidation: PeekMessageW makes it up from the window's state once
// no queued message matches, so pending input is handled before painting.
#define WM_PAINT 0x000Fu
#define WM_CLOSE 0x0010u
#define WM_QUIT 0x0012u
#define WM_SETFONT 0x0030u
#define WM_KEYDOWN 0x0100u
#define WM_KEYUP 0x0101u
#define WM_CHAR 0x0102u
#define WM_COMMAND 0x0111u
#define WM_LBUTTONDOWN 0x0201u
#define WM_LBUTTONUP 0x0202u
// These four codes equal the ASCII characters they type, so TranslateMessage passes them on
// unchanged as WM_CHAR.
#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20

struct POINT {
  LONG x;
  LONG y;
};
// Right and bottom lie just outside the area, so the width is right - left; BeginPaint reports {0,
// 0, width, height}.
struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  // Stays 0, as does pt, in the messages PeekMessageW returns: only the window, code and two
  // parameters are filled in.
  DWORD time;
  POINT pt;
};
typedef MSG* LPMSG;
struct PAINTSTRUCT {
  HDC hdc;
  BOOL fErase;
  RECT rcPaint;
  BOOL fRestore;
  BOOL fIncUpdate;
  BYTE rgbReserved[32];
};
// RegisterClassW reads just lpfnWndProc and lpszClassName, and refuses the class if either is null
// or the name is empty.
struct WNDCLASSW {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
};

ATOM RegisterClassW(const WNDCLASSW* windowClass);
// The class is looked up before the parent and style are checked, and each failure returns
// nullptr. A new window starts out needing paint, but gets WM_PAINT only once it is visible. The
// class is taken as text, so pass the name, not the atom from RegisterClassW.
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID parameter);
// WM_DESTROY arrives while the window and its children are still alive, so the handler can still
// use their handles; afterwards these calls reject them.
BOOL DestroyWindow(HWND window);
// Returns whether the window was visible before, not success: FALSE also comes back for a hidden
// window that is now shown. Only the change from hidden to shown requests a repaint.
BOOL ShowWindow(HWND window, int command);
BOOL SetWindowTextW(HWND window, LPCWSTR text);
// Returns the previous focus window, so nullptr can mean either that nothing had the focus or that
// the handle was bad. Passing nullptr clears the focus.
HWND SetFocus(HWND window);
// Runs the procedure at once, ahead of anything queued, and returns 0 for a dead window.
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Returns FALSE instead of waiting when nothing matches. A window filter also admits its
// descendants, and first and last both 0 admit every code. Without PM_REMOVE a queued message
// stays, and the next call finds it again.
BOOL PeekMessageW(LPMSG message, HWND window, UINT first, UINT last, UINT remove);
// Call it before DispatchMessageW: the WM_CHAR goes to the front of the queue and is read next.
// Letters come out in lower case, as no Shift state is kept.
BOOL TranslateMessage(const MSG* message);
LRESULT DispatchMessageW(const MSG* message);
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The rectangle and erase flag are ignored: the whole window is marked, and repeated calls before
// the next paint merge into one.
BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);
// Opens the single painting slot that DrawEdge and FillRect check; outside BeginPaint and
// EndPaint, or with another window's context, they draw nothing and return 0.
HDC BeginPaint(HWND window, PAINTSTRUCT* paint);
BOOL EndPaint(HWND window, const PAINTSTRUCT* paint);
BOOL DrawEdge(HDC dc, RECT* rect, UINT edge, UINT flags);
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
// Each index from 0 to 30 has its own fixed address, so a brush can be recognised by comparing
// pointers; other indexes give nullptr.
HBRUSH GetSysColorBrush(int index);
int GetSystemMetrics(int index);
HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name);
HGDIOBJ GetStockObject(int index);
// Adds half the divisor before dividing the magnitudes: 7 * 1 / 2 gives (7 + 1) / 2 = 4, and -7
// gives -4. A true result of -1 looks the same as the failure value.
int MulDiv(int number, int numerator, int denominator);
