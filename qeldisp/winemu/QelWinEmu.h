// The window layer the displays are written against, over SDL2: window
// classes and windows with a procedure and a message queue, device contexts,
// device capabilities (injectable for tests), logical palettes and an emulated
// 256-entry system palette, cursor clipping, and fast 8-bit bottom-up bitmaps
// with their copies to a window (plain and stretched). Only what the displays
// use is here.
//
// A window shows the colours of the palette selected into its device context
// (entries beyond it come from the system palette); a copy converts the 8-bit
// pixels through that palette into the window's surface. A stretched copy
// converts first and scales the converted pixels: SDL does not scale 8-bit
// surfaces.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct QelWinWindow;
struct QelWinDCObject;
struct QelWinPaletteObject;
struct QelWinBitmapObject;
using HWND = QelWinWindow*;
using HDC = QelWinDCObject*;
using HPALETTE = QelWinPaletteObject*;
using HBITMAP = QelWinBitmapObject*;

struct PALETTEENTRY {
    uint8_t peRed = 0, peGreen = 0, peBlue = 0, peFlags = 0;
};
inline constexpr uint8_t PC_NOCOLLAPSE = 0x04;

// A logical palette: version 0x300 and its entries (the count is the vector's size).
struct LOGPALETTE {
    uint16_t palVersion = 0x300;
    std::vector<PALETTEENTRY> palPalEntry;
    uint16_t NumEntries() const { return static_cast<uint16_t>(palPalEntry.size()); }
};

struct RGBQUAD {
    uint8_t rgbBlue = 0, rgbGreen = 0, rgbRed = 0, rgbReserved = 0;
};
struct BITMAPINFOHEADER {
    uint32_t biSize = 40;
    int32_t biWidth = 0, biHeight = 0;  // a positive height: rows bottom-up
    uint16_t biPlanes = 1, biBitCount = 8;
    uint32_t biCompression = 0, biSizeImage = 0;
    int32_t biXPelsPerMeter = 0, biYPelsPerMeter = 0;
    uint32_t biClrUsed = 0, biClrImportant = 0;
};
struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[256];
};

struct RECT {
    int left = 0, top = 0, right = 0, bottom = 0;
};

// The message record handed to a window procedure.
struct QelWinMessage {
    HWND hWnd = nullptr;
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
};
using WNDPROC = intptr_t (*)(HWND, uint32_t, uintptr_t, intptr_t);

enum : uint32_t {
    WM_DESTROY = 0x0002, WM_SIZE = 0x0005, WM_SETTEXT = 0x000C, WM_PAINT = 0x000F, WM_CLOSE = 0x0010,
    WM_ERASEBKGND = 0x0014, WM_ACTIVATEAPP = 0x001C, WM_SETCURSOR = 0x0020, WM_NCMOUSEMOVE = 0x00A0,
    WM_KEYDOWN = 0x0100, WM_KEYUP = 0x0101, WM_SYSKEYDOWN = 0x0104, WM_COMMAND = 0x0111, WM_MOUSEMOVE = 0x0200,
    WM_LBUTTONDOWN = 0x0201, WM_LBUTTONUP = 0x0202, WM_RBUTTONDOWN = 0x0204, WM_RBUTTONUP = 0x0205,
};

enum : int {
    VK_BACK = 0x08, VK_TAB = 0x09, VK_RETURN = 0x0D, VK_SHIFT = 0x10, VK_CONTROL = 0x11, VK_MENU = 0x12,
    VK_ESCAPE = 0x1B, VK_SPACE = 0x20, VK_LEFT = 0x25, VK_UP = 0x26, VK_RIGHT = 0x27, VK_DOWN = 0x28,
    VK_INSERT = 0x2D, VK_DELETE = 0x2E, VK_NUMPAD1 = 0x61, VK_NUMPAD3 = 0x63, VK_NUMPAD5 = 0x65, VK_NUMPAD7 = 0x67,
    VK_NUMPAD9 = 0x69, VK_ADD = 0x6B, VK_SUBTRACT = 0x6D, VK_F1 = 0x70, VK_F4 = 0x73, VK_F10 = 0x79, VK_F12 = 0x7B,
};

// Window styles.
enum : uint32_t {
    WS_POPUP = 0x80000000u, WS_CAPTION = 0x00C00000u, WS_THICKFRAME = 0x00040000u, WS_EX_APPWINDOW = 0x00040000u,
};

// Device capabilities.
enum { HORZRES = 8, VERTRES = 10, BITSPIXEL = 12, NUMCOLORS = 24 };
struct QelWinDeviceCaps {
    int NumColors = 20;  // an 8-bit palette device with the 20 static colours
    int BitsPixel = 8;
    int HorzRes = 0;     // 0: the desktop's size
    int VertRes = 0;
};
// Installs capabilities in place of the defaults (null: the defaults again).
void QelWinInjectDeviceCaps(const QelWinDeviceCaps* caps);
int GetDeviceCaps(HDC dc, int index);

// System palette use.
enum : uint32_t { SYSPAL_ERROR = 0, SYSPAL_STATIC = 1, SYSPAL_NOSTATIC = 2 };

// Window classes and windows.
struct QelWinClass {
    std::string m_Name;
    WNDPROC m_pfnWndProc = nullptr;
    void* m_hInstance = nullptr;
};
bool RegisterClass(const QelWinClass* windowClass);
bool UnregisterClass(const std::string& name);
HWND CreateWindowEx(uint32_t exStyle, const std::string& className, const std::string& title, uint32_t style, int x,
                    int y, int width, int height, void* param);
bool DestroyWindow(HWND window);
bool IsWindow(HWND window);
void ShowWindow(HWND window, int show);
bool UpdateWindow(HWND window);
bool AdjustWindowRectEx(RECT* rect, uint32_t style, bool menu, uint32_t exStyle);
bool GetClientRect(HWND window, RECT* rect);
bool GetWindowRect(HWND window, RECT* rect);
bool SetWindowText(HWND window, const std::string& text);
std::string GetWindowText(HWND window);
bool InvalidateRect(HWND window, bool erase);
HWND GetActiveWindow();
intptr_t DefWindowProc(HWND window, uint32_t message, uintptr_t wParam, intptr_t lParam);
intptr_t SendMessage(HWND window, uint32_t message, uintptr_t wParam, intptr_t lParam);
// Queues a message as if it came from the window system (tests, the host).
void PostMessage(HWND window, uint32_t message, uintptr_t wParam, intptr_t lParam);
// Takes the next message of the window: posted ones first, then SDL's events.
bool PeekMessage(QelWinMessage* message, HWND window);
intptr_t DispatchMessage(const QelWinMessage* message);

// Cursor.
bool ClipCursor(const RECT* rect);  // null: the whole screen
int ShowCursor(bool show);
void SetCapture(HWND window);
void ReleaseCapture();

// Device contexts: a window's own one (GetDC of a window), the screen's (GetDC
// of null), and memory ones for bitmaps (WinGCreateDC).
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);
bool FillRect(HDC dc, const RECT* rect, uint8_t red, uint8_t green, uint8_t blue);

// Palettes.
HPALETTE CreatePalette(const LOGPALETTE* palette);
// Copies entries [start, start + count) of the palette, within its size, and
// answers how many; with null entries, the palette's number of entries.
unsigned GetPaletteEntries(HPALETTE palette, unsigned start, unsigned count, PALETTEENTRY* entries);
// Replaces entries [start, start + count) of the palette, within its size;
// the number replaced.
unsigned SetPaletteEntries(HPALETTE palette, unsigned start, unsigned count, const PALETTEENTRY* entries);
bool DeletePalette(HPALETTE palette);
HPALETTE SelectPalette(HDC dc, HPALETTE palette, bool background);
unsigned RealizePalette(HDC dc);
unsigned GetSystemPaletteEntries(HDC dc, unsigned start, unsigned count, PALETTEENTRY* entries);
uint32_t SetSystemPaletteUse(HDC dc, uint32_t use);
// Resets the emulated system palette to the 20 static colours (tests).
void QelWinResetSystemPalette();

// 8-bit bitmaps.
HDC WinGCreateDC();
bool DeleteDC(HDC dc);
bool WinGRecommendDIBFormat(BITMAPINFO* info);
HBITMAP WinGCreateBitmap(HDC dc, const BITMAPINFO* info, void** bits);
HBITMAP SelectObject(HDC dc, HBITMAP bitmap);
bool DeleteBitmap(HBITMAP bitmap);
bool WinGBitBlt(HDC dest, int destX, int destY, int width, int height, HDC source, int sourceX, int sourceY);
bool WinGStretchBlt(HDC dest, int destX, int destY, int destWidth, int destHeight, HDC source, int sourceX,
                    int sourceY, int sourceWidth, int sourceHeight);
// Shows what the copies since the last call put into the window.
void QelWinPresent(HWND window);

// The SDL window ID of a window (0 for none): events pushed to SDL with it
// reach the window as the window system's own.
uint32_t QelWinSdlWindowID(HWND window);

// The window's pixels as 0xRRGGBB, row by row from the top (tests).
std::vector<uint32_t> QelWinReadPixels(HWND window, int* width, int* height);

// A message box with Yes and No; true for Yes. Tests install an answerer.
using QelWinMessageBoxFunction = bool (*)(const std::string& text, const std::string& caption);
void QelWinSetMessageBoxFunction(QelWinMessageBoxFunction function);
bool QelWinAskYesNo(const std::string& text, const std::string& caption);
