/*
 * Implements a set of Win32 and WinG window, message, palette and blit functions on top of SDL.
 * PeekMessage takes messages from a window's own queue or translates them from SDL events, and
 * DispatchMessage hands them to the window procedure. Blits go from an 8-bit bitmap selected into
 * a memory context, through a 256-entry colour table, to the SDL surface of the destination
 * window, which reaches the screen with QelWinPresent. The window list, the class table and the
 * system palette are shared by these functions, and the window list decides which window handles
 * count as valid.
 */
#include "winemu/QelWinEmu.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <memory>

struct QelWinPaletteObject {
    std::vector<PALETTEENTRY> m_Entries;
};

struct QelWinBitmapObject {
    int m_Width = 0, m_Height = 0, m_Pitch = 0;
    // Tells whether stored row 0 is the bottom or the top display row; m_Pixels is kept in storage
    // order.
    bool m_BottomUp = true;
    std::vector<uint8_t> m_Pixels;
    RGBQUAD m_Colors[256];
};

struct QelWinDCObject {
    HWND m_pWindow = nullptr;  // the window whose own context this is; null for the screen and memory ones
    bool m_Memory = false;
    HPALETTE m_pPalette = nullptr;
    HBITMAP m_pBitmap = nullptr;
    // Kept between calls for reuse. WinGStretchBlt replaces it when the size or format changes,
    // and DestroyWindow or DeleteDC frees it.
    SDL_Surface* m_pStretch = nullptr;  // converted pixels of a stretched copy
};

struct QelWinWindow {
    SDL_Window* m_pSdl = nullptr;
    std::string m_Title;
    WNDPROC m_pfnProc = nullptr;
    int m_X = 0, m_Y = 0, m_Width = 0, m_Height = 0;
    // Part of the window itself, so a context obtained from GetDC ends with the window.
    QelWinDCObject m_DC;
    // Messages waiting for this window's PeekMessage. A peek on another window can add to it too.
    std::deque<QelWinMessage> m_Posted;
};

namespace {

std::map<std::string, QelWinClass> s_Classes;
// Live windows in creation order; a handle is valid exactly while it is listed here.
std::vector<HWND> s_Windows;
QelWinDeviceCaps s_InjectedCaps;
bool s_CapsInjected = false;
QelWinDCObject s_ScreenDC;
PALETTEENTRY s_SystemPalette[256];
uint32_t s_SystemPaletteUse = SYSPAL_STATIC;
// Set by QelWinResetSystemPalette; until then EnsureSystemPalette fills the table on first use.
bool s_SystemPaletteReady = false;
HWND s_Capture = nullptr;
QelWinMessageBoxFunction s_MessageBox = nullptr;

// The fixed colours of indices 0 to 9, and below those of 246 to 255. IsStatic and
// QelWinResetSystemPalette use the same bounds, so they have to change together.
constexpr PALETTEENTRY STATIC_LOW[10] = {{0, 0, 0, 0},       {128, 0, 0, 0},     {0, 128, 0, 0},
                                         {128, 128, 0, 0},   {0, 0, 128, 0},     {128, 0, 128, 0},
                                         {0, 128, 128, 0},   {192, 192, 192, 0}, {192, 220, 192, 0},
                                         {166, 202, 240, 0}};
constexpr PALETTEENTRY STATIC_HIGH[10] = {{255, 251, 240, 0}, {160, 160, 164, 0}, {128, 128, 128, 0},
                                          {255, 0, 0, 0},     {0, 255, 0, 0},     {255, 255, 0, 0},
                                          {0, 0, 255, 0},     {255, 0, 255, 0},   {0, 255, 255, 0},
                                          {255, 255, 255, 0}};

bool IsStatic(unsigned i)
{
    // Leaves 10 to 245, that is 236 entries, for applications while the static colours are in use.
    return i < 10 || i >= 246;
}

void EnsureSystemPalette()
{
    if (!s_SystemPaletteReady)
        QelWinResetSystemPalette();
}

bool EnsureVideo()
{
    // SDL counts the initialisations of a subsystem, so asking first keeps repeated calls from
    // raising the count.
    if (SDL_WasInit(SDL_INIT_VIDEO) != 0)
        return true;
    return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
}

HWND FindWindow(uint32_t sdlID)
{
    // SDL events name windows by number. A number that matches no listed window gives null, and
    // Translate then drops the event.
    for (HWND w : s_Windows)
        if (SDL_GetWindowID(w->m_pSdl) == sdlID)
            return w;
    return nullptr;
}

int VirtualKey(SDL_Keycode key)
{
    // SDL's letter codes are the lower-case characters while virtual keys use the upper-case ones:
    // 'c' gives 'A' + 2 = 'C'.
    if (key >= SDLK_a && key <= SDLK_z)
        return 'A' + (key - SDLK_a);
    if (key >= SDLK_0 && key <= SDLK_9)
        return '0' + (key - SDLK_0);
    if (key >= SDLK_F1 && key <= SDLK_F12)
        return VK_F1 + (key - SDLK_F1);
    // Keypad 5 gives 0x61 + 4 = 0x65.
    if (key >= SDLK_KP_1 && key <= SDLK_KP_9)
        return 0x61 + (key - SDLK_KP_1);
    switch (key) {
    case SDLK_UP: return VK_UP;
    case SDLK_DOWN: return VK_DOWN;
    case SDLK_LEFT: return VK_LEFT;
    case SDLK_RIGHT: return VK_RIGHT;
    case SDLK_ESCAPE: return VK_ESCAPE;
    case SDLK_TAB: return VK_TAB;
    case SDLK_SPACE: return VK_SPACE;
    case SDLK_RETURN: case SDLK_KP_ENTER: return VK_RETURN;
    case SDLK_INSERT: return VK_INSERT;
    case SDLK_DELETE: return VK_DELETE;
    case SDLK_KP_PLUS: return VK_ADD;
    case SDLK_KP_MINUS: return VK_SUBTRACT;
    case SDLK_BACKSPACE: return VK_BACK;
    case SDLK_LSHIFT: case SDLK_RSHIFT: return VK_SHIFT;
    case SDLK_LCTRL: case SDLK_RCTRL: return VK_CONTROL;
    case SDLK_LALT: case SDLK_RALT: return VK_MENU;
    // Zero stands for no mapping, and Translate drops such keys.
    default: return 0;
    }
}

intptr_t PackPoint(int x, int y)
{
    // x goes into the low 16 bits and y into the high ones: (10, 2) packs as 0x2000A. The mask
    // matters for a negative x, which would otherwise overwrite y with its sign bits; -1 becomes
    // 0xFFFF in the low half.
    return static_cast<intptr_t>((uint32_t(y) << 16) | (uint32_t(x) & 0xFFFF));
}

// One SDL event as a message of a window; false for events no window takes.
bool Translate(const SDL_Event& e, QelWinMessage* m)
{
    *m = QelWinMessage{};
    switch (e.type) {
    case SDL_QUIT:
        // This event names no window, so the oldest living one is asked to close. The message is a
        // request: nothing is destroyed unless the window procedure does it.
        if (s_Windows.empty())
            return false;
        *m = {s_Windows.front(), WM_CLOSE, 0, 0};
        return true;
    case SDL_WINDOWEVENT: {
        HWND w = FindWindow(e.window.windowID);
        if (w == nullptr)
            return false;
        switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE: *m = {w, WM_CLOSE, 0, 0}; return true;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            // Stored during translation, before the message is delivered, so GetClientRect already
            // answers with the new size when the procedure handles WM_SIZE.
            w->m_Width = e.window.data1;
            w->m_Height = e.window.data2;
            *m = {w, WM_SIZE, 0, PackPoint(e.window.data1, e.window.data2)};
            return true;
        case SDL_WINDOWEVENT_EXPOSED: *m = {w, WM_PAINT, 0, 0}; return true;
        case SDL_WINDOWEVENT_FOCUS_GAINED: *m = {w, WM_ACTIVATEAPP, 1, 0}; return true;
        case SDL_WINDOWEVENT_FOCUS_LOST: *m = {w, WM_ACTIVATEAPP, 0, 0}; return true;
        // Leaving the window is passed on as a move over the non-client area, which tells the
        // procedure that the mouse is no longer inside.
        case SDL_WINDOWEVENT_LEAVE: *m = {w, WM_NCMOUSEMOVE, 0, 0}; return true;
        default: return false;
        }
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        HWND w = FindWindow(e.key.windowID);
        int vk = VirtualKey(e.key.keysym.sym);
        if (w == nullptr || vk == 0)
            return false;
        // A key pressed while Alt is held becomes a system key message. Alt itself is excepted and
        // arrives as WM_KEYDOWN, and releases arrive as WM_KEYUP with or without Alt.
        if (e.type == SDL_KEYDOWN && (e.key.keysym.mod & KMOD_ALT) != 0 && vk != VK_MENU) {
            *m = {w, WM_SYSKEYDOWN, uintptr_t(vk), 0};
            return true;
        }
        // Bit 30 is the Win32 flag for a key that was already down, so a procedure can tell
        // auto-repeat from the first press.
        intptr_t repeat = e.key.repeat != 0 ? intptr_t(1) << 30 : 0;
        *m = {w, e.type == SDL_KEYDOWN ? WM_KEYDOWN : WM_KEYUP, uintptr_t(vk), repeat};
        return true;
    }
    case SDL_MOUSEMOTION: {
        HWND w = FindWindow(e.motion.windowID);
        if (w == nullptr)
            return false;
        *m = {w, WM_MOUSEMOVE, 0, PackPoint(e.motion.x, e.motion.y)};
        return true;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        HWND w = FindWindow(e.button.windowID);
        if (w == nullptr || (e.button.button != SDL_BUTTON_LEFT && e.button.button != SDL_BUTTON_RIGHT))
            return false;
        bool down = e.type == SDL_MOUSEBUTTONDOWN, left = e.button.button == SDL_BUTTON_LEFT;
        uint32_t msg = left ? (down ? WM_LBUTTONDOWN : WM_LBUTTONUP) : (down ? WM_RBUTTONDOWN : WM_RBUTTONUP);
        *m = {w, msg, 0, PackPoint(e.button.x, e.button.y)};
        return true;
    }
    default:
        return false;
    }
}

SDL_Surface* Surface(HWND w)
{
    // SDL owns this surface and makes it invalid when the window is resized, so callers fetch it
    // for each operation and must not store or free it.
    return w != nullptr && w->m_pSdl != nullptr ? SDL_GetWindowSurface(w->m_pSdl) : nullptr;
}

// The colours a window's context shows for the 256 indices, in the surface's format.
void ColorTable(const QelWinDCObject* dc, const SDL_PixelFormat* format, uint32_t* table)
{
    EnsureSystemPalette();
    // Indices beyond the end of the selected palette, or all 256 when none is selected, take the
    // system palette's colours.
    const std::vector<PALETTEENTRY>* entries = dc->m_pPalette != nullptr ? &dc->m_pPalette->m_Entries : nullptr;
    for (unsigned i = 0; i < 256; ++i) {
        // In a 5-6-5 format, for example, red 255 loses 3 bits to become 31 and is then shifted
        // left by 11.
        const PALETTEENTRY& e = entries != nullptr && i < entries->size() ? (*entries)[i] : s_SystemPalette[i];
        // A format with channel masks packs the channels as SDL_MapRGB does
        // (alpha opaque); an indexed one asks SDL for the nearest colour.
        if (format->palette == nullptr)
            table[i] = uint32_t(e.peRed >> format->Rloss) << format->Rshift |
                       uint32_t(e.peGreen >> format->Gloss) << format->Gshift |
                       uint32_t(e.peBlue >> format->Bloss) << format->Bshift | format->Amask;
        else
            table[i] = SDL_MapRGB(format, e.peRed, e.peGreen, e.peBlue);
    }
}

// Converts the bitmap's rows [sy, sy + h) and columns [sx, sx + w) (display
// coordinates, clipped by the caller) into `to` at (dx, dy). A bottom-up
// bitmap is walked with a negative stride.
void Convert(const QelWinBitmapObject& bitmap, const uint32_t* table, SDL_Surface* to, int dx, int dy, int sx,
             int sy, int w, int h)
{
    int bytes = to->format->BytesPerPixel;
    ptrdiff_t fromStride = bitmap.m_BottomUp ? -ptrdiff_t(bitmap.m_Pitch) : ptrdiff_t(bitmap.m_Pitch);
    // For a bottom-up bitmap of height 100, display row 10 is stored row 89, and the next display
    // row is stored row 88.
    int firstRow = bitmap.m_BottomUp ? bitmap.m_Height - 1 - sy : sy;
    const uint8_t* from = bitmap.m_Pixels.data() + ptrdiff_t(firstRow) * ptrdiff_t(bitmap.m_Pitch) + sx;
    uint8_t* out = static_cast<uint8_t*>(to->pixels) + ptrdiff_t(dy) * to->pitch + ptrdiff_t(dx) * bytes;
    size_t width = size_t(w);
    for (int r = 0; r < h; ++r, from += fromStride, out += to->pitch) {
        if (bytes == 4) {
            auto* out32 = reinterpret_cast<uint32_t*>(out);
            size_t c = 0;
            // Looks up eight pixels in a local array and stores them with one copy; the loop after
            // it takes the rest. A width of 19 makes two blocks and three single pixels.
            for (; c + 8 <= width; c += 8) {
                uint32_t p[8];
                for (int k = 0; k < 8; ++k)
                    p[k] = table[from[c + size_t(k)]];
                std::memcpy(out32 + c, p, sizeof p);
            }
            for (; c < width; ++c)
                out32[c] = table[from[c]];
        } else {
            // Copies the first 2 or 3 bytes of the table value as they lie in memory, which hold
            // the pixel on a little-endian machine.
            for (size_t c = 0; c < width; ++c)
                std::memcpy(out + c * size_t(bytes), &table[from[c]], size_t(bytes));
        }
    }
}

}  // namespace

void QelWinInjectDeviceCaps(const QelWinDeviceCaps* caps)
{
    // The values are copied, so the caller need not keep its structure. Null ends the injection.
    s_CapsInjected = caps != nullptr;
    if (caps != nullptr)
        s_InjectedCaps = *caps;
}

int GetDeviceCaps(HDC, int index)
{
    QelWinDeviceCaps caps = s_CapsInjected ? s_InjectedCaps : QelWinDeviceCaps{};
    // A resolution of 0 means not set. Each missing side is filled on its own from the first
    // display's desktop mode, or with 640 or 480 when that is not available, so a given width is
    // kept even if the height is 0.
    if (caps.HorzRes == 0 || caps.VertRes == 0) {
        SDL_DisplayMode mode;
        bool known = EnsureVideo() && SDL_GetDesktopDisplayMode(0, &mode) == 0;
        if (caps.HorzRes == 0)
            caps.HorzRes = known ? mode.w : 640;
        if (caps.VertRes == 0)
            caps.VertRes = known ? mode.h : 480;
    }
    switch (index) {
    case NUMCOLORS: return caps.NumColors;
    case BITSPIXEL: return caps.BitsPixel;
    case HORZRES: return caps.HorzRes;
    case VERTRES: return caps.VertRes;
    default: return 0;
    }
}

bool RegisterClass(const QelWinClass* windowClass)
{
    // A name already in use is refused, which leaves the earlier registration as it was.
    if (windowClass == nullptr || windowClass->m_Name.empty() || s_Classes.count(windowClass->m_Name) != 0)
        return false;
    s_Classes[windowClass->m_Name] = *windowClass;
    return true;
}

bool UnregisterClass(const std::string& name)
{
    // Existing windows keep working, since each copied its procedure from the class when it was
    // created.
    return s_Classes.erase(name) != 0;
}

HWND CreateWindowEx(uint32_t, const std::string& className, const std::string& title, uint32_t style, int x, int y,
                    int width, int height, void*)
{
    auto cls = s_Classes.find(className);
    // EnsureVideo comes last so that a call with an unknown class or an empty size does not start
    // SDL's video.
    if (cls == s_Classes.end() || width <= 0 || height <= 0 || !EnsureVideo())
        return nullptr;
    // The window stays hidden until ShowWindow.
    uint32_t flags = SDL_WINDOW_HIDDEN;
    if ((style & WS_THICKFRAME) != 0)
        flags |= SDL_WINDOW_RESIZABLE;
    if ((style & WS_CAPTION) == 0)
        flags |= SDL_WINDOW_BORDERLESS;
    SDL_Window* sdl = SDL_CreateWindow(title.c_str(), x, y, width, height, flags);
    if (sdl == nullptr)
        return nullptr;
    // No message is sent to the window procedure during creation, so setup work cannot wait for
    // one.
    auto* w = new QelWinWindow;
    w->m_pSdl = sdl;
    w->m_Title = title;
    w->m_pfnProc = cls->second.m_pfnWndProc;
    w->m_X = x;
    w->m_Y = y;
    w->m_Width = width;
    w->m_Height = height;
    // Drawing finds its surface through this pointer. Memory contexts leave it null and are
    // therefore refused as destinations.
    w->m_DC.m_pWindow = w;
    s_Windows.push_back(w);
    return w;
}

bool DestroyWindow(HWND window)
{
    auto it = std::find(s_Windows.begin(), s_Windows.end(), window);
    if (it == s_Windows.end())
        return false;
    // From here on the handle is invalid for the other functions. Messages still queued are lost
    // with the window, and the procedure is not told.
    s_Windows.erase(it);
    if (s_Capture == window)
        s_Capture = nullptr;
    // The stretch surface belongs to the context and goes with it; a selected palette stays with
    // whoever created it.
    if (window->m_DC.m_pStretch != nullptr)
        SDL_FreeSurface(window->m_DC.m_pStretch);
    SDL_DestroyWindow(window->m_pSdl);
    delete window;
    return true;
}

bool IsWindow(HWND window)
{
    // Compares pointers without reading through the handle, so null and unknown handles simply
    // give false.
    return std::find(s_Windows.begin(), s_Windows.end(), window) != s_Windows.end();
}

void ShowWindow(HWND window, int show)
{
    if (IsWindow(window)) {
        if (show != 0)
            SDL_ShowWindow(window->m_pSdl);
        else
            SDL_HideWindow(window->m_pSdl);
    }
}

bool UpdateWindow(HWND window)
{
    return IsWindow(window);
}

// SDL sizes a window by its client area; the frame belongs to the window
// manager, so the rectangle stays as it is.
bool AdjustWindowRectEx(RECT* rect, uint32_t, bool, uint32_t)
{
    return rect != nullptr;
}

bool GetClientRect(HWND window, RECT* rect)
{
    if (!IsWindow(window) || rect == nullptr)
        return false;
    *rect = {0, 0, window->m_Width, window->m_Height};
    return true;
}

bool GetWindowRect(HWND window, RECT* rect)
{
    if (!IsWindow(window) || rect == nullptr)
        return false;
    *rect = {window->m_X, window->m_Y, window->m_X + window->m_Width, window->m_Y + window->m_Height};
    return true;
}

bool SetWindowText(HWND window, const std::string& text)
{
    if (!IsWindow(window))
        return false;
    window->m_Title = text;
    SDL_SetWindowTitle(window->m_pSdl, text.c_str());
    return true;
}

std::string GetWindowText(HWND window)
{
    return IsWindow(window) ? window->m_Title : std::string();
}

bool InvalidateRect(HWND window, bool)
{
    if (!IsWindow(window))
        return false;
    // Queued rather than sent, so painting waits until the window's messages are peeked and
    // dispatched. Two calls queue two messages.
    PostMessage(window, WM_PAINT, 0, 0);
    return true;
}

HWND GetActiveWindow()
{
    for (HWND w : s_Windows)
        if ((SDL_GetWindowFlags(w->m_pSdl) & SDL_WINDOW_INPUT_FOCUS) != 0)
            return w;
    // Without input focus a single window still counts as active; with several windows, or none,
    // the answer is null.
    return s_Windows.size() == 1 ? s_Windows.front() : nullptr;
}

intptr_t DefWindowProc(HWND window, uint32_t message, uintptr_t, intptr_t lParam)
{
    // lParam carries the address of a zero-terminated text, which must stay alive until the
    // message is handled. That matters when it is posted instead of sent.
    if (message == WM_SETTEXT && lParam != 0)
        SetWindowText(window, reinterpret_cast<const char*>(lParam));
    return 0;
}

intptr_t SendMessage(HWND window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    QelWinMessage m{window, message, wParam, lParam};
    // Runs the procedure before returning, ahead of messages that are still queued.
    return DispatchMessage(&m);
}

void PostMessage(HWND window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    if (IsWindow(window))
        window->m_Posted.push_back({window, message, wParam, lParam});
}

uint32_t QelWinSdlWindowID(HWND window)
{
    return IsWindow(window) && window->m_pSdl != nullptr ? SDL_GetWindowID(window->m_pSdl) : 0;
}

bool PeekMessage(QelWinMessage* message, HWND window)
{
    if (!IsWindow(window) || message == nullptr)
        return false;
    // The window's own queue comes before new SDL events. The message is removed in either case,
    // so a peek cannot be repeated to see it again.
    if (!window->m_Posted.empty()) {
        *message = window->m_Posted.front();
        window->m_Posted.pop_front();
        return true;
    }
    SDL_Event e;
    // Reads on until an event for this window turns up or SDL has no more; events that Translate
    // rejects are dropped.
    while (SDL_PollEvent(&e) != 0) {
        QelWinMessage m;
        if (!Translate(e, &m))
            continue;
        if (m.hWnd == window) {
            *message = m;
            return true;
        }
        // SDL has already given the event up, so it is parked for its own window. If a peek on one
        // window meets a key press for another, the other's next peeks will return it. Translate
        // accepts an event just with a listed window, so hWnd is not null here.
        m.hWnd->m_Posted.push_back(m);
    }
    return false;
}

intptr_t DispatchMessage(const QelWinMessage* message)
{
    // A message can outlive its window, so the handle is checked again at delivery.
    if (message == nullptr || !IsWindow(message->hWnd))
        return 0;
    WNDPROC proc = message->hWnd->m_pfnProc;
    if (proc == nullptr)
        return DefWindowProc(message->hWnd, message->message, message->wParam, message->lParam);
    // The window is not read after this call, so a procedure may destroy its own window while
    // handling a message.
    return proc(message->hWnd, message->message, message->wParam, message->lParam);
}

bool ClipCursor(const RECT* rect)
{
    // What counts is whether a rectangle is given: one confines the mouse to the windows through
    // SDL's grab, and null frees it.
    for (HWND w : s_Windows)
        SDL_SetWindowGrab(w->m_pSdl, rect != nullptr ? SDL_TRUE : SDL_FALSE);
    return true;
}

int ShowCursor(bool show)
{
    // Win32 returns a display counter that is negative while the cursor is hidden. Here the result
    // is just 0 or -1, so a loop that calls until the sign changes ends after one call, even
    // before video has started.
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0)
        return show ? 0 : -1;
    return SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE) == SDL_ENABLE ? 0 : -1;
}

void SetCapture(HWND window)
{
    s_Capture = window;
    // Capturing needs a running video subsystem, which this call does not start.
    if (SDL_WasInit(SDL_INIT_VIDEO) != 0)
        SDL_CaptureMouse(SDL_TRUE);
}

void ReleaseCapture()
{
    s_Capture = nullptr;
    if (SDL_WasInit(SDL_INIT_VIDEO) != 0)
        SDL_CaptureMouse(SDL_FALSE);
}

HDC GetDC(HWND window)
{
    // The shared screen context has no surface: palettes can be selected into it, but FillRect and
    // the blits return false.
    if (window == nullptr)
        return &s_ScreenDC;
    return IsWindow(window) ? &window->m_DC : nullptr;
}

int ReleaseDC(HWND, HDC dc)
{
    // Contexts from GetDC are part of their window or static, so there is nothing to free.
    return dc != nullptr ? 1 : 0;
}

bool FillRect(HDC dc, const RECT* rect, uint8_t red, uint8_t green, uint8_t blue)
{
    if (dc == nullptr || rect == nullptr || dc->m_pWindow == nullptr)
        return false;
    SDL_Surface* surface = Surface(dc->m_pWindow);
    if (surface == nullptr)
        return false;
    // right and bottom are exclusive: left 10 and right 30 give a width of 20. An empty rectangle
    // counts as success, and SDL clips the rest to the surface.
    SDL_Rect r{rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top};
    if (r.w <= 0 || r.h <= 0)
        return true;
    return SDL_FillRect(surface, &r, SDL_MapRGB(surface->format, red, green, blue)) == 0;
}

HPALETTE CreatePalette(const LOGPALETTE* palette)
{
    // 0x300 is the version number Win32 requires in a logical palette. The entries are copied, so
    // the caller's structure can go afterwards.
    if (palette == nullptr || palette->palVersion != 0x300 || palette->palPalEntry.empty() ||
        palette->palPalEntry.size() > 256)
        return nullptr;
    auto* p = new QelWinPaletteObject;
    p->m_Entries = palette->palPalEntry;
    return p;
}

unsigned GetPaletteEntries(HPALETTE palette, unsigned start, unsigned count, PALETTEENTRY* entries)
{
    if (palette == nullptr)
        return 0;
    // Without an output array the call reports the palette's size and ignores start and count.
    if (entries == nullptr)
        return unsigned(palette->m_Entries.size());
    if (start >= palette->m_Entries.size())
        return 0;
    // start is below the size here, so the subtraction cannot wrap. With 256 entries, start 250
    // and count 10 copy 6.
    unsigned n = std::min(count, unsigned(palette->m_Entries.size()) - start);
    std::copy(palette->m_Entries.begin() + ptrdiff_t(start), palette->m_Entries.begin() + ptrdiff_t(start + n),
              entries);
    return n;
}

unsigned SetPaletteEntries(HPALETTE palette, unsigned start, unsigned count, const PALETTEENTRY* entries)
{
    if (palette == nullptr || entries == nullptr || start >= palette->m_Entries.size())
        return 0;
    unsigned n = std::min(count, unsigned(palette->m_Entries.size()) - start);
    // Contexts that have this palette selected use the new colours from their next blit on. The
    // system palette changes only when RealizePalette is called.
    std::copy(entries, entries + n, palette->m_Entries.begin() + ptrdiff_t(start));
    return n;
}

bool DeletePalette(HPALETTE palette)
{
    if (palette == nullptr)
        return false;
    // Window and screen contexts must let go of the palette before it is deleted, or the next
    // ColorTable or RealizePalette would read freed memory.
    for (HWND w : s_Windows)
        if (w->m_DC.m_pPalette == palette)
            w->m_DC.m_pPalette = nullptr;
    if (s_ScreenDC.m_pPalette == palette)
        s_ScreenDC.m_pPalette = nullptr;
    delete palette;
    return true;
}

HPALETTE SelectPalette(HDC dc, HPALETTE palette, bool)
{
    if (dc == nullptr)
        return nullptr;
    HPALETTE previous = dc->m_pPalette;
    dc->m_pPalette = palette;
    // A context that never had a palette answers with a stand-in, as the
    // system's default palette would be.
    static QelWinPaletteObject s_Default;
    // Null also reports a missing context, so a first selection has to return something else for
    // the caller to see that it worked.
    return previous != nullptr ? previous : (palette != nullptr ? &s_Default : nullptr);
}

unsigned RealizePalette(HDC dc)
{
    EnsureSystemPalette();
    if (dc == nullptr || dc->m_pPalette == nullptr)
        return 0;
    unsigned mapped = 0;
    const std::vector<PALETTEENTRY>& entries = dc->m_pPalette->m_Entries;
    for (unsigned i = 0; i < entries.size() && i < 256; ++i) {
        // The fixed colours are protected in this mode: a full palette of 256 entries maps 236 of
        // them, and all 256 under SYSPAL_NOSTATIC.
        if (s_SystemPaletteUse == SYSPAL_STATIC && IsStatic(i))
            continue;
        // Entry i goes to slot i without a search for similar colours, so indices keep their
        // meaning.
        s_SystemPalette[i] = entries[i];
        s_SystemPalette[i].peFlags = 0;
        ++mapped;
    }
    return mapped;
}

unsigned GetSystemPaletteEntries(HDC, unsigned start, unsigned count, PALETTEENTRY* entries)
{
    EnsureSystemPalette();
    if (entries == nullptr || start >= 256)
        return 0;
    unsigned n = std::min(count, 256 - start);
    std::copy(s_SystemPalette + start, s_SystemPalette + start + n, entries);
    return n;
}

uint32_t SetSystemPaletteUse(HDC dc, uint32_t use)
{
    // A refused call leaves the mode unchanged. An accepted one does not touch the colours; the
    // mode takes effect at the next RealizePalette.
    if (dc == nullptr || (use != SYSPAL_STATIC && use != SYSPAL_NOSTATIC))
        return SYSPAL_ERROR;
    uint32_t previous = s_SystemPaletteUse;
    s_SystemPaletteUse = use;
    return previous;
}

void QelWinResetSystemPalette()
{
    // Entries 10 to 245 become black and the others get their fixed colours. Palettes selected
    // into contexts stay selected.
    for (unsigned i = 0; i < 256; ++i)
        s_SystemPalette[i] = {};
    std::copy(STATIC_LOW, STATIC_LOW + 10, s_SystemPalette);
    std::copy(STATIC_HIGH, STATIC_HIGH + 10, s_SystemPalette + 246);
    s_SystemPaletteUse = SYSPAL_STATIC;
    s_SystemPaletteReady = true;
}

HDC WinGCreateDC()
{
    auto* dc = new QelWinDCObject;
    dc->m_Memory = true;
    return dc;
}

bool DeleteDC(HDC dc)
{
    // Window and screen contexts are not allocations of their own, so deleting one would be an
    // error. A bitmap still selected is not freed here.
    if (dc == nullptr || !dc->m_Memory)
        return false;
    if (dc->m_pStretch != nullptr)
        SDL_FreeSurface(dc->m_pStretch);
    delete dc;
    return true;
}

bool WinGRecommendDIBFormat(BITMAPINFO* info)
{
    if (info == nullptr)
        return false;
    // Replaces the header and leaves the caller's colour table alone. The height serves as a sign
    // by which the caller multiplies the height it wants.
    info->bmiHeader = BITMAPINFOHEADER{};
    info->bmiHeader.biWidth = 1;
    info->bmiHeader.biHeight = 1;  // bottom-up rows copy fastest here
    return true;
}

HBITMAP WinGCreateBitmap(HDC dc, const BITMAPINFO* info, void** bits)
{
    if (dc == nullptr || info == nullptr || info->bmiHeader.biBitCount != 8 || info->bmiHeader.biCompression != 0)
        return nullptr;
    int32_t width = info->bmiHeader.biWidth, height = info->bmiHeader.biHeight;
    // The limits keep the pixel block at or below 16384 x 16384 bytes, and the lower bound on
    // height makes the negation below free of overflow.
    if (width <= 0 || height == 0 || width > 16384 || height > 16384 || height < -16384)
        return nullptr;
    auto* b = new QelWinBitmapObject;
    b->m_Width = width;
    // A height of -200 means 200 rows stored top-down.
    b->m_Height = height < 0 ? -height : height;
    b->m_BottomUp = height > 0;
    // Rows are padded to 4 bytes: width 5 gives a pitch of 8. Callers that write through bits have
    // to step by this value.
    b->m_Pitch = (width + 3) & ~3;
    b->m_Pixels.assign(size_t(b->m_Pitch) * size_t(b->m_Height), 0);
    std::copy(info->bmiColors, info->bmiColors + 256, b->m_Colors);
    // The pixel vector is not resized after this point, so the address holds until DeleteBitmap.
    if (bits != nullptr)
        *bits = b->m_Pixels.data();
    return b;
}

HBITMAP SelectObject(HDC dc, HBITMAP bitmap)
{
    if (dc == nullptr || !dc->m_Memory)
        return nullptr;
    // Neither the old nor the new bitmap changes owner; the caller still deletes what it created.
    HBITMAP previous = dc->m_pBitmap;
    dc->m_pBitmap = bitmap;
    // A fresh memory context holds a one-pixel stand-in bitmap.
    static QelWinBitmapObject s_Stock;
    return previous != nullptr ? previous : &s_Stock;
}

bool DeleteBitmap(HBITMAP bitmap)
{
    if (bitmap == nullptr)
        return false;
    // Ends the pixel pointer given out by WinGCreateBitmap as well. A context does not notice, so
    // another bitmap should be selected first.
    delete bitmap;
    return true;
}

bool WinGBitBlt(HDC dest, int destX, int destY, int width, int height, HDC source, int sourceX, int sourceY)
{
    if (dest == nullptr || source == nullptr || source->m_pBitmap == nullptr)
        return false;
    SDL_Surface* to = Surface(dest->m_pWindow);
    const QelWinBitmapObject& bitmap = *source->m_pBitmap;
    if (to == nullptr)
        return false;
    // Clip against the bitmap and the window.
    if (sourceX < 0) { destX -= sourceX; width += sourceX; sourceX = 0; }
    if (sourceY < 0) { destY -= sourceY; height += sourceY; sourceY = 0; }
    // A destX of -5 with width 20 and sourceX 0 becomes destX 0, width 15 and sourceX 5. This step
    // can only raise the source origin, so it does not undo the clipping above.
    if (destX < 0) { sourceX -= destX; width += destX; destX = 0; }
    if (destY < 0) { sourceY -= destY; height += destY; destY = 0; }
    // The far edges come last because they depend on the final origins.
    width = std::min({width, bitmap.m_Width - sourceX, to->w - destX});
    height = std::min({height, bitmap.m_Height - sourceY, to->h - destY});
    // A copy that lies wholly outside has nothing to draw and counts as success.
    if (width <= 0 || height <= 0)
        return true;
    uint32_t table[256];
    // Built anew for each copy, so a palette change does not recolour pixels already on the
    // surface; the caller has to copy again.
    ColorTable(dest, to->format, table);
    // Some SDL surfaces allow direct access to their pixels only while locked.
    if (SDL_MUSTLOCK(to))
        SDL_LockSurface(to);
    Convert(bitmap, table, to, destX, destY, sourceX, sourceY, width, height);
    if (SDL_MUSTLOCK(to))
        SDL_UnlockSurface(to);
    return true;
}

bool WinGStretchBlt(HDC dest, int destX, int destY, int destWidth, int destHeight, HDC source, int sourceX,
                    int sourceY, int sourceWidth, int sourceHeight)
{
    if (dest == nullptr || source == nullptr || source->m_pBitmap == nullptr)
        return false;
    SDL_Surface* to = Surface(dest->m_pWindow);
    const QelWinBitmapObject& bitmap = *source->m_pBitmap;
    if (to == nullptr)
        return false;
    sourceX = std::max(sourceX, 0);
    sourceY = std::max(sourceY, 0);
    sourceWidth = std::min(sourceWidth, bitmap.m_Width - sourceX);
    sourceHeight = std::min(sourceHeight, bitmap.m_Height - sourceY);
    if (sourceWidth <= 0 || sourceHeight <= 0 || destWidth <= 0 || destHeight <= 0)
        return true;
    // A reference, so the assignment below replaces the surface kept in the context.
    SDL_Surface*& mid = dest->m_pStretch;
    if (mid == nullptr || mid->w != sourceWidth || mid->h != sourceHeight || mid->format->format != to->format->format) {
        if (mid != nullptr)
            SDL_FreeSurface(mid);
        mid = SDL_CreateRGBSurfaceWithFormat(0, sourceWidth, sourceHeight, to->format->BitsPerPixel,
                                             to->format->format);
        // The context then holds null, and the next call tries to create the surface again.
        if (mid == nullptr)
            return false;
    }
    uint32_t table[256];
    ColorTable(dest, to->format, table);
    // Converts at the original size into the window's own pixel format first, so the scaling that
    // follows needs no colour conversion. SDL clips the result to the window.
    Convert(bitmap, table, mid, 0, 0, sourceX, sourceY, sourceWidth, sourceHeight);
    SDL_Rect r{destX, destY, destWidth, destHeight};
    return SDL_BlitScaled(mid, nullptr, to, &r) == 0;
}

void QelWinPresent(HWND window)
{
    // Copies the whole surface to the screen, so several blits can be gathered before one call.
    if (IsWindow(window))
        SDL_UpdateWindowSurface(window->m_pSdl);
}

std::vector<uint32_t> QelWinReadPixels(HWND window, int* width, int* height)
{
    std::vector<uint32_t> out;
    SDL_Surface* s = Surface(window);
    *width = *height = 0;
    if (s == nullptr)
        return out;
    *width = s->w;
    *height = s->h;
    out.resize(size_t(s->w) * size_t(s->h));
    int bytes = s->format->BytesPerPixel;
    for (int y = 0; y < s->h; ++y)
        for (int x = 0; x < s->w; ++x) {
            // Cleared first because formats below 32 bits fill just part of it.
            uint32_t pixel = 0;
            std::memcpy(&pixel, static_cast<uint8_t*>(s->pixels) + size_t(y) * size_t(s->pitch) + size_t(x * bytes),
                        size_t(bytes));
            uint8_t r, g, b;
            SDL_GetRGB(pixel, s->format, &r, &g, &b);
            // Packs as 0xRRGGBB whatever the surface format, top row first: red 255, green 128 and
            // blue 0 give 0xFF8000.
            out[size_t(y) * size_t(s->w) + size_t(x)] = uint32_t(r) << 16 | uint32_t(g) << 8 | b;
        }
    return out;
}

void QelWinSetMessageBoxFunction(QelWinMessageBoxFunction function)
{
    s_MessageBox = function;
}

bool QelWinAskYesNo(const std::string& text, const std::string& caption)
{
    // An installed function replaces the dialog entirely, which allows an answer without a
    // display; null brings SDL's box back.
    if (s_MessageBox != nullptr)
        return s_MessageBox(text, caption);
    // Both Escape and Return choose No, so Yes takes a deliberate choice.
    const SDL_MessageBoxButtonData buttons[] = {
        {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 0, "No"},
        {0, 1, "Yes"},
    };
    SDL_MessageBoxData data{SDL_MESSAGEBOX_INFORMATION, nullptr, caption.c_str(), text.c_str(), 2, buttons, nullptr};
    int answer = 0;
    // Without a display that can show it the answer is No.
    if (SDL_ShowMessageBox(&data, &answer) != 0)
        return false;
    // Just the id of the Yes button counts as consent; closing the box without a button is a No.
    return answer == 1;
}
