/*
 * Shows an 8-bit picture in a window by way of a WinG bitmap that lives in a memory device
 * context. OpenWindow makes the window and its device context; palette, bitmap and memory context
 * follow on demand in CreateRenderBuffer, at the latest at the first redraw. Each frame is
 * bracketed by RedrawBufferPrepare, which selects bitmap and palette, and RedrawBufferUnprepare,
 * which copies to the window and selects the old objects back. CloseWindow frees what was made,
 * and the destructor only asserts this. The 256-colour variant adds taking and returning the
 * system palette around the same path.
 */
#include "qelwing/QelDisplayWinG.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Registered while the library is loaded, removed when it is unloaded.
const QelObjectType s_TypeWinG("QelDisplayWinG", &QelObjectType::ObjectType(), &QelDisplayWinG::CreateObject,
                               __FILE__);
// Takes the address of s_TypeWinG and so stands after it: objects of one source file are
// constructed in the order of their definition.
const QelObjectType s_TypeWinG256("QelDisplayWinG256", &s_TypeWinG, &QelDisplayWinG256::CreateObject, __FILE__);

}  // namespace

// ------------------------------------------------------------ QelDisplayWinG

QelDisplayWinG::QelDisplayWinG() = default;

// Frees nothing itself. CloseWindow must have cleared the bitmap, its pixels and the memory
// context, and RedrawBufferUnprepare the two old handles, before the object goes.
QelDisplayWinG::~QelDisplayWinG()
{
    QEL_ASSERT(m_hWinGDC == nullptr, "m_hWinGDC==0");
    QEL_ASSERT(m_hOldBitmap == nullptr, "m_hOldBitmap==0");
    QEL_ASSERT(m_hOldPalette == nullptr, "m_hOldPalette==0");
    QEL_ASSERT(m_hWinGBitmap == nullptr, "m_hWinGBitmap==0");
    QEL_ASSERT(m_pWinGPixels == nullptr, "m_pWinGPixels==0");
}

const QelObjectType* QelDisplayWinG::GetQelObjectType() const
{
    return &s_TypeWinG;
}

// Settles size, style and position first, then creates and shows the window. Returns TAV_FAILURE
// only when the window itself cannot be created; a failed frame calculation is reported and the
// plain client size used instead.
enumOK QelDisplayWinG::OpenWindow()
{
    TraceEntry("QelDisplayWinG::OpenWindow()", " this=$%p\n", static_cast<const void*>(this));
    static const char* method = "QelDisplayWinG::OpenWindow()";
    // The colour mode check needs an environment and a switch that reads 0; otherwise no question
    // is asked.
    if (global_pEnvironment != nullptr && global_pEnvironment->SearchSwitch("NoColorModeWarning", 1) == 0) {
        HDC screen = GetDC(nullptr);
        // NUMCOLORS is -1 on a device with more than 8 bits per pixel, which is how high-color and
        // true-color modes are told from palette modes.
        int numColors = GetDeviceCaps(screen, NUMCOLORS), bits = GetDeviceCaps(screen, BITSPIXEL);
        ReleaseDC(nullptr, screen);
        std::string text;
        if (numColors == -1) {
            text = "Your system runs in high-color or true-color mode. The program will run better in 256 color "
                   "mode. Do you want to enter the Windows 95 display settings dialog?";
        } else if (numColors < 256) {
            // An 8-bit palette screen may report just its 20 reserved colours, so the count comes
            // from the depth: 1 << 8 is 256 and no warning appears. With 4 bits it is 16 and the
            // warning is shown. The range test keeps the shift within an int; a depth outside it
            // counts as 256.
            int count = numColors == 16 ? 16 : (bits >= 0 && bits < 31 ? 1 << bits : 256);
            if (count < 256) {
                char buffer[300];
                std::snprintf(buffer, sizeof buffer,
                              "Your system runs in %d-color mode, but this program requires 256 colors to run "
                              "properly. Do you want to enter the Windows 95 display settings dialog? (otherwise "
                              "the game will not look like it should!)",
                              count);
                text = buffer;
            }
        }
        // There is no display settings program to start here: Yes only ends
        // the process as it would after starting it.
        if (!text.empty() && QelWinAskYesNo(text, "Video Mode Warning"))
            std::exit(-1);
    }
    // Rows of an 8-bit bitmap are padded to 4 bytes, so the width is rounded down to a multiple of
    // 4: 642 becomes 640. A width of 0 passes unchanged and is replaced by the screen width below.
    if (m_WindowWidth % 4 != 0) {
        QelAssertFailed(__FILE__, __LINE__, "Window must have 32-bit aligned width");
        m_WindowWidth = m_WindowWidth / 4 * 4;
    }
    uint32_t style = 0, exStyle = 0;
    if ((m_DisplayFlags & QEL_DISPLAY_CAPTION) != 0) {
        style = WS_CAPTION;
        exStyle = WS_EX_APPWINDOW;
    } else {
        style = WS_POPUP;
    }
    if ((m_DisplayFlags & QEL_DISPLAY_SIZING) != 0)
        style |= WS_THICKFRAME;
    // The configured position counts only for a window with an explicit size that still sits at
    // 0,0. A size of 0, meaning the whole screen, keeps its position.
    if (global_pEnvironment != nullptr && m_WindowWidth != 0 && m_WindowHeight != 0 && m_WindowX == 0 &&
        m_WindowY == 0) {
        m_WindowX = global_pEnvironment->Search("WindowPosX", 0);
        m_WindowY = global_pEnvironment->Search("WindowPosY", 0);
    }
    if (m_WindowWidth == 0)
        m_WindowWidth = GetDeviceCaps(GetDC(nullptr), HORZRES);
    if (m_WindowHeight == 0)
        m_WindowHeight = GetDeviceCaps(GetDC(nullptr), VERTRES);
    RecomputeSizes();
    // This is the area wanted for the client; the call below widens it by frame, caption and menu.
    // With 3 pixels of frame on either side a 640 pixel client gives 646, and only these
    // differences are used, so m_WindowX and m_WindowY place the outer corner.
    RECT rect{m_WindowX, m_WindowY, m_WindowX + m_WindowWidth, m_WindowY + m_WindowHeight};
    bool menu = global_pEnvironment != nullptr && global_pEnvironment->SearchSwitch("MonitorHasMenu", 0) != 0;
    if (!AdjustWindowRectEx(&rect, style, menu, exStyle)) {
        QEL_REPORT(2, 1, "QelDisplayWinG AdjustWindowRectEx failed");
        rect = {m_WindowX, m_WindowY, m_WindowX + m_WindowWidth, m_WindowY + m_WindowHeight};
    }
    char title[256];
    GetDefaultWindowTitle(title, 255);
    m_hWnd = CreateWindowEx(exStyle, m_ClassName, title, style, m_WindowX, m_WindowY, rect.right - rect.left,
                            rect.bottom - rect.top, this);
    if (m_hWnd == nullptr) {
        QEL_REPORT(0, 1, "QelDisplayWinG cannot create window");
        return TAV_FAILURE;
    }
    ShowWindow(m_hWnd, global_nWinMainCmdShow);
    m_hDC = GetDC(m_hWnd);
    if ((m_DisplayFlags & QEL_DISPLAY_CAPTURE_MOUSE) != 0) {
        SetCapture(m_hWnd);
        GrabInput();
    }
    UpdateWindow(m_hWnd);
    // Nothing for drawing may exist yet: a display that is opened again has to start from the
    // cleared state.
    QEL_ASSERT(m_hOldPalette == nullptr, "m_hOldPalette==0");
    QEL_ASSERT(m_hOldBitmap == nullptr, "m_hOldBitmap==0");
    QEL_ASSERT(m_hWinGDC == nullptr, "m_hWinGDC==0");
    QEL_ASSERT(m_hWinGBitmap == nullptr, "m_hWinGBitmap==0");
    QEL_ASSERT(m_pWinGPixels == nullptr, "m_pWinGPixels==0");
    QEL_ASSERT(m_pRgbPalette == nullptr, "m_pRgbPalette==0");
    QEL_ASSERT(m_pWinPalette == nullptr, "m_pWinPalette==0");
    return TAV_SUCCESS;
}

// Tears down in the order of dependence: window, palette link of the render buffer, bitmap, memory
// context. A failed deletion is only reported and the handle cleared all the same. Must not run
// between RedrawBufferPrepare and RedrawBufferUnprepare, since GDI does not delete a bitmap that
// is still selected.
enumOK QelDisplayWinG::CloseWindow()
{
    TraceEntry("QelDisplayWinG::CloseWindow()", "this=$%p.\n", static_cast<const void*>(this));
    static const char* method = "QelDisplayWinG::CloseWindow()";
    QelDisplayWindows::CloseWindow();
    if (m_hWnd != nullptr)
        DestroyWindow(m_hWnd);
    m_hWnd = nullptr;
    if (m_pRenderBuffer != nullptr)
        m_pRenderBuffer->SetPalette(nullptr, false);
    if (m_hWinGBitmap != nullptr && !DeleteBitmap(m_hWinGBitmap))
        QEL_REPORT(0, 1, "QelDisplayWinG::CloseWindow() cannot delete m_hWinGBitmap");
    m_hWinGBitmap = nullptr;
    // The pixels belong to the bitmap and went with it, so this pointer is cleared, not freed.
    m_pWinGPixels = nullptr;
    if (m_hWinGDC != nullptr && !DeleteDC(m_hWinGDC))
        QEL_REPORT(0, 1, "QelDisplayWinG: cannot delete m_hWinGDC");
    m_hWinGDC = nullptr;
    m_hDC = nullptr;
    // Needs no window handle, so it can still run after the window is destroyed.
    ReleaseInput();
    return TAV_SUCCESS;
}

// The new sizes must be stored and RecomputeSizes called before the buffer is made, because
// CreateRenderBuffer is given m_BufferWidth and m_BufferHeight. A failure there is only reported;
// if it left no bitmap, RedrawBufferPrepare tries again.
enumOK QelDisplayWinG::ResizeWindow(int width, int height)
{
    TraceEntry("QelDisplayWinG::ResizeWindow()", ".\n");
    static const char* method = "QelDisplayWinG::ResizeWindow()";
    m_WindowWidth = width;
    m_WindowHeight = height;
    RecomputeSizes();
    if (CreateRenderBuffer(m_BufferWidth, m_BufferHeight) != TAV_SUCCESS)
        QEL_REPORT(0, 0, "cannot create QelRenderBuffer");
    if (m_pView != nullptr)
        m_pView->Update();
    ClearBorders();
    return TAV_SUCCESS;
}

enumOK QelDisplayWinG::RecreateRenderBuffer()
{
    return CreateRenderBuffer(m_BufferWidth, m_BufferHeight);
}

// Replaces the bitmap and points the render buffer at the new pixels. Needs m_hDC, and loads a
// palette if there is none. Failures up to the memory context leave the old bitmap in place; later
// ones leave none. A render buffer that cannot be set up is reported, but the result is still
// success.
enumOK QelDisplayWinG::CreateRenderBuffer(int width, int height)
{
    TraceEntry("QelDisplayWinG::CreateRenderBuffer()", "Size=%dx%d.\n", width, height);
    static const char* method = "QelDisplayWinG::CreateRenderBuffer()";
    QEL_ASSERT(width != 0 && height != 0, "SizeX!=0 && SizeY!=0");
    if (width <= 0 || height <= 0)
        return TAV_FAILURE;
    // Rounded up so that a row has no padding and its length equals the width: 641 becomes 644,
    // 640 stays. The byte count given to the render buffer below, width times height, relies on
    // this.
    width = (width + 3) / 4 * 4;
    // The call is virtual, so QelDisplayWinG256 gets to fix its reserved entries before the
    // colours are copied into the bitmap.
    if (m_pWinPalette == nullptr)
        LoadColormap(0);
    if (m_pWinPalette == nullptr)
        return TAV_FAILURE;
    if (m_hWinGDC == nullptr && (m_hWinGDC = WinGCreateDC()) == nullptr) {
        QEL_REPORT(0, 1, "QelDisplayWinG: cannot create m_hWinGDC");
        return TAV_FAILURE;
    }
    ClearSystemPalette();
    // The palette is selected only while the bitmap is built; the previous one is put back at the
    // end, and RedrawBufferPrepare selects it anew for each frame.
    HPALETTE previous = SelectPalette(m_hDC, m_pWinPalette->GetHandle(), false);
    if (previous == nullptr)
        QEL_REPORT(0, 1, "QelDisplayWinG: cannot select palette");
    if (RealizePalette(m_hDC) == 0)
        QEL_REPORT(0, 1, "QelDisplayWinG: cannot realize palette");
    auto info = std::make_unique<BITMAPINFO>();
    if (m_hWinGBitmap == nullptr && WinGRecommendDIBFormat(info.get())) {
        // Depth and compression are set whatever was recommended, since each pixel is one byte
        // that indexes the colour table.
        info->bmiHeader.biBitCount = 8;
        info->bmiHeader.biCompression = 0;
    } else {
        info->bmiHeader = BITMAPINFOHEADER{};
    }
    info->bmiHeader.biWidth = width;
    // A positive height makes the bitmap bottom-up: the first row in memory is the lowest of the
    // picture. It also replaces any orientation the recommendation carried in its sign.
    info->bmiHeader.biHeight = height;
    // The render buffer lets go of its palette first, then the old bitmap goes. Handle and pixel
    // pointer are cleared at once, so that a failure further down leaves no stale values behind.
    if (m_hWinGBitmap != nullptr) {
        if (m_pRenderBuffer != nullptr)
            m_pRenderBuffer->SetPalette(nullptr, false);
        DeleteBitmap(m_hWinGBitmap);
        m_hWinGBitmap = nullptr;
        m_pWinGPixels = nullptr;
    }
    if (!m_pWinPalette->pLogicalPalette) {
        QelAssertFailed(__FILE__, __LINE__, "m_pWinPalette->pLogicalPalette");
        return TAV_FAILURE;
    }
    std::vector<PALETTEENTRY>& entries = m_pWinPalette->pLogicalPalette->palPalEntry;
    // Bitmap colours are stored blue, green, red, the reverse of palette entries: pure red (255,
    // 0, 0) becomes {0, 0, 255, 0}. The bound of 256 is the size of the colour table.
    for (size_t i = 0; i < entries.size() && i < 256; ++i) {
        info->bmiColors[i] = {entries[i].peBlue, entries[i].peGreen, entries[i].peRed, 0};
        // PC_NOCOLLAPSE asks Windows to give the colour an unused system palette entry rather than
        // merge it with an equal one, which keeps indices distinct.
        entries[i].peFlags = PC_NOCOLLAPSE;
    }
    void* bits = nullptr;
    // The bitmap allocates the pixel memory and returns its address in bits; it stays valid until
    // DeleteBitmap.
    m_hWinGBitmap = WinGCreateBitmap(m_hWinGDC, info.get(), &bits);
    if (m_hWinGBitmap == nullptr) {
        QEL_REPORT(0, 1, "QelDisplayWinG: WinGCreateBitmap() returned null handle");
        return TAV_FAILURE;
    }
    m_pWinGPixels = static_cast<uint8_t*>(bits);
    QEL_ASSERT(m_pWinGPixels != nullptr, "m_pWinGPixels!=0");
    if (m_pRenderBuffer == nullptr ||
        m_pRenderBuffer->Create(m_pWinGPixels, width, height, size_t(width) * size_t(height), 0, 0) != TAV_SUCCESS)
        QEL_REPORT(0, 0, "QelDisplayWinG: cannot create QelRenderBuffer");
    else if (m_pRgbPalette != nullptr)
        m_pRenderBuffer->SetPalette(m_pRgbPalette, false);
    if (previous != nullptr && SelectPalette(m_hDC, previous, false) == nullptr)
        QEL_REPORT(0, 1, "QelDisplayWinG: cannot select old palette");
    return TAV_SUCCESS;
}

// Opens the bracket that RedrawBufferUnprepare closes: afterwards the bitmap is selected in the
// memory context and the previous objects are remembered. Makes the context and the bitmap if they
// do not exist yet. Having no palette handle is no error; the frame is then drawn without
// selecting one.
enumOK QelDisplayWinG::RedrawBufferPrepare()
{
    static const char* method = "QelDisplayWinG::RedrawBufferPrepare()";
    if (m_hDC == nullptr) {
        QelAssertFailed(__FILE__, __LINE__, "HDC should have been set in OpenWindow()");
        m_hDC = GetDC(m_hWnd);
        if (m_hDC == nullptr) {
            QEL_REPORT(0, 1, "QelDisplayWindows: unable to GetDC() for redrawing");
            return TAV_FAILURE;
        }
    }
    if (m_hWinGDC == nullptr && (m_hWinGDC = WinGCreateDC()) == nullptr) {
        QEL_REPORT(0, 1, "QelDisplayWinG: cannot create m_hWinGDC");
        return TAV_FAILURE;
    }
    if (m_hWinGBitmap == nullptr) {
        if (CreateRenderBuffer(m_BufferWidth, m_BufferHeight) != TAV_SUCCESS)
            return TAV_FAILURE;
        // Checked again after success because CreateRenderBuffer is virtual and an override need
        // not have made a bitmap.
        if (m_hWinGBitmap == nullptr) {
            QEL_REPORT(0, 1, "QelDisplayWinG: no WinGBitmap section in RedrawBufferPrepare()");
            return TAV_FAILURE;
        }
    }
    // A bitmap can serve as the source of a copy only while selected into a device context. The
    // one it displaces is kept to be put back later.
    m_hOldBitmap = SelectObject(m_hWinGDC, m_hWinGBitmap);
    if (m_hOldBitmap == nullptr) {
        QEL_REPORT(0, 1, "QelDisplayWinG: unable to select WinGBitmap (%p)", static_cast<void*>(m_hWinGBitmap));
        return TAV_FAILURE;
    }
    QEL_ASSERT(m_hOldPalette == nullptr, "m_hOldPalette==0");
    HPALETTE handle = m_pWinPalette != nullptr ? m_pWinPalette->GetHandle() : nullptr;
    if (handle == nullptr)
        return TAV_SUCCESS;
    m_hOldPalette = SelectPalette(m_hDC, handle, false);
    if (m_hOldPalette == nullptr)
        QEL_REPORT(0, 1, "QelDisplayWinG: cannot select palette");
    if (RealizePalette(m_hDC) == 0)
        QEL_REPORT(0, 1, "QelDisplayWinG: cannot realize palette");
    return TAV_SUCCESS;
}

// Copies the finished frame in one of three ways, serves a pending screenshot, then undoes the
// selections of RedrawBufferPrepare.
enumOK QelDisplayWinG::RedrawBufferUnprepare()
{
    static const char* method = "QelDisplayWinG::RedrawBufferUnprepare()";
    // Scaling is tested first, and then the blit list is ignored: its rectangles serve as both
    // source and target offsets, which only fits a copy at 1:1.
    if (m_ScaleX != 1.0 || m_ScaleY != 1.0) {
        WinGStretchBlt(m_hDC, m_BlitX, m_BlitY, m_BlitWidth, m_BlitHeight, m_hWinGDC, 0, 0, m_BufferWidth,
                       m_BufferHeight);
    } else if (m_pBlitList == nullptr || m_pBlitList->IsFull()) {
        WinGBitBlt(m_hDC, m_BlitX, m_BlitY, m_BlitWidth, m_BlitHeight, m_hWinGDC, 0, 0);
    } else {
        // Rectangles are inclusive: the last column and row inside the blit
        // area are width - 1 and height - 1.
        for (QelBlitRect* r = m_pBlitList->GetHead(); r != nullptr; r = r->pNext) {
            // Clips the list's own entries in place. In a 640 wide area, -5 to 700 becomes 0 to
            // 639, copied 640 wide; 650 to 700 becomes 650 to 639, which is empty and skipped by
            // the test below.
            if (r->left < 0)
                r->left = 0;
            if (r->top < 0)
                r->top = 0;
            if (r->right > m_BlitWidth - 1)
                r->right = m_BlitWidth - 1;
            if (r->bottom > m_BlitHeight - 1)
                r->bottom = m_BlitHeight - 1;
            if (r->right >= r->left && r->bottom >= r->top)
                WinGBitBlt(m_hDC, m_BlitX + r->left, m_BlitY + r->top, r->right - r->left + 1,
                           r->bottom - r->top + 1, m_hWinGDC, r->left, r->top);
        }
    }
    // Served while the bitmap is still selected. The request is cleared whatever the result, so
    // one request gives one attempt.
    if (m_ScreenshotRequest != 0) {
        SaveScreenshot();
        m_ScreenshotRequest = 0;
    }
    QelWinPresent(m_hWnd);
    // Selecting the old bitmap back frees ours from the context, which CreateRenderBuffer and
    // CloseWindow need before they can delete it.
    if (m_hOldBitmap != nullptr) {
        HBITMAP restored = SelectObject(m_hWinGDC, m_hOldBitmap);
        m_hOldBitmap = nullptr;
        if (restored == nullptr) {
            QEL_REPORT(0, 1, "QelDisplayWinG: cannot select old bitmap into m_hWinGDC");
            return TAV_FAILURE;
        }
    }
    if (m_hOldPalette != nullptr) {
        if (SelectPalette(m_hDC, m_hOldPalette, false) == nullptr)
            QEL_REPORT(0, 1, "QelDisplayWinG: cannot select old palette");
        // Must be null again before the next frame, as RedrawBufferPrepare asserts.
        m_hOldPalette = nullptr;
    }
    ReleaseDC(m_hWnd, m_hDC);
    return TAV_SUCCESS;
}

// The base class goes first; only a message it does not report as handled is looked at here.
enumOK QelDisplayWinG::ProcessEvent(QelWinMessage* pMessage)
{
    if (QelDisplayWindows::ProcessEvent(pMessage) == TAV_SUCCESS)
        return TAV_SUCCESS;
    if (pMessage->message == WM_SIZE) {
        InvalidateRect(m_hWnd, true);
        // Before palette and pixels exist there is nothing to rebuild, and the size message only
        // invalidates the window. The low word is the width and the high word the height:
        // 0x01E00280 gives 640 by 480.
        if (m_pRgbPalette != nullptr && m_pWinGPixels != nullptr)
            ResizeWindow(int(uint32_t(pMessage->lParam) & 0xFFFF), int(int32_t(pMessage->lParam) >> 16));
        return TAV_SUCCESS;
    }
    return TAV_FAILURE;
}

enumOK QelDisplayWinG::InputFilter(QelInteractionEvent* pEvent)
{
    return QelDisplayWindows::InputFilter(pEvent) != TAV_SUCCESS ? TAV_FAILURE : TAV_SUCCESS;
}

enumOK QelDisplayWinG::SetWindowTitle(const char* title)
{
    QelDisplay::SetWindowTitle(title);
    // SendMessage returns only after the message is handled, so the title has to stay valid just
    // for this call.
    SendMessage(m_hWnd, WM_SETTEXT, 0, reinterpret_cast<intptr_t>(title));
    return TAV_SUCCESS;
}

enumOK QelDisplayWinG::TestArchitecture()
{
    QelDisplayWindows::TestArchitecture();
    Log("DUMP of QelDisplayWinG properties\n");
    Log("QelDisplay type: Windows WinG\n");
    Log("END OF DUMP of QelDisplayWinG properties\n");
    return TAV_SUCCESS;
}

// Confines and hides the cursor as the display flags ask. ShowCursor keeps a counter, so each
// hiding call needs one matching ReleaseInput before the cursor shows again.
enumOK QelDisplayWinG::GrabInput()
{
    if ((m_DisplayFlags & QEL_DISPLAY_CAPTURE_MOUSE) != 0) {
        RECT r;
        GetWindowRect(m_hWnd, &r);
        // Half the difference is the border around the copied area: a window of 800 by 600 with a
        // blit area of 640 by 480 is inset by 80 and 60 on each side.
        int dx = (m_WindowWidth - m_BlitWidth) / 2, dy = (m_WindowHeight - m_BlitHeight) / 2;
        r = {r.left + dx, r.top + dy, r.right - dx, r.bottom - dy};
        ClipCursor(&r);
    }
    if ((m_DisplayFlags & QEL_DISPLAY_HIDE_CURSOR) != 0)
        ShowCursor(false);
    return TAV_SUCCESS;
}

enumOK QelDisplayWinG::ReleaseInput()
{
    if ((m_DisplayFlags & QEL_DISPLAY_CAPTURE_MOUSE) != 0)
        ClipCursor(nullptr);
    if ((m_DisplayFlags & QEL_DISPLAY_HIDE_CURSOR) != 0)
        ShowCursor(true);
    return TAV_SUCCESS;
}

// ------------------------------------------------------------ QelDisplayWinG256

QelDisplayWinG256::QelDisplayWinG256()
{
    static const char* method = "QelDisplayWinG256::QelDisplayWinG256()";
    // Without an environment the value is 256; a value other than the three accepted ones is
    // reported and also becomes 256.
    m_DisplayColors = global_pEnvironment != nullptr ? global_pEnvironment->Search("DISPLAYCOLORS", 256) : 256;
    if (m_DisplayColors != 256 && m_DisplayColors != 236 && m_DisplayColors != 254) {
        QEL_REPORT(0, 1, "The 'DisplayColors' setting (%d) is invalid (valid color ranges: 236, 254, 256)",
                   m_DisplayColors);
        m_DisplayColors = 256;
    }
    // 236 is 256 less the 20 static colours, so this is the one mode that leaves them alone.
    m_bKeepSystemColors = m_DisplayColors == 236 ? 1 : 0;
}

// CloseWindow must have run: it returns the system palette and drops the saved copy.
QelDisplayWinG256::~QelDisplayWinG256()
{
    QEL_ASSERT(m_bIsPalGrabbed == 0, "m_bIsPalGrabbed==0");
    QEL_ASSERT(m_pSavedPalette == nullptr, "m_pSavedPalette==0");
}

const QelObjectType* QelDisplayWinG256::GetQelObjectType() const
{
    return &s_TypeWinG256;
}

// Adjusts the freshly loaded palette before handing it to SetRgbPalette, whose second argument
// marks it as owned by the display. Entry 0 is forced to black in every mode. In the 254 mode
// entry 255 becomes white as well, matching the two colours Windows keeps reserved even then.
enumOK QelDisplayWinG256::LoadColormap(uint32_t id)
{
    TraceEntry("QelDisplayWinG256::LoadColormap()", ". ID=%d\n", int(id));
    QelRgbPalette* palette = nullptr;
    if (LoadColormapData(id, &palette) != TAV_SUCCESS)
        return TAV_FAILURE;
    if (palette->NumColors() > 0)
        palette->m_Entries[0] = {0, 0, 0, 0};
    // Colour 255 exists only in a palette of 256 colours.
    if (m_DisplayColors == 254 && palette->NumColors() > 255)
        palette->m_Entries[255] = {255, 255, 255, 0};
    // Comes before the new palette is set, so that it can be realized with the static entries
    // already free. Does nothing in the other modes or when the palette is already taken.
    if (m_Active != 0)
        GrabFullPalette();
    return SetRgbPalette(palette, 1);
}

// Saves the current system colours, then asks Windows to give up its static entries except black
// and white. Repeated calls are harmless: while the flag is set it returns at once, so the saved
// copy is not overwritten with the program's own colours. Needs a valid m_hDC.
enumOK QelDisplayWinG256::GrabFullPalette()
{
    TraceEntry("QelDisplayWinG256::GrabFullPalette()", "this=$%p.\n", static_cast<const void*>(this));
    static const char* method = "QelDisplayWinG256::GrabFullPalette()";
    if (m_DisplayColors != 254 || m_bIsPalGrabbed != 0)
        return TAV_SUCCESS;
    m_bIsPalGrabbed = 1;
    if (!m_pSavedPalette)
        m_pSavedPalette = std::make_unique<LOGPALETTE>();
    // 0x300 is the version number Windows requires in a logical palette.
    m_pSavedPalette->palVersion = 0x300;
    m_pSavedPalette->palPalEntry.assign(256, PALETTEENTRY{});
    GetSystemPaletteEntries(m_hDC, 0, 256, m_pSavedPalette->palPalEntry.data());
    uint32_t previous = SetSystemPaletteUse(m_hDC, SYSPAL_NOSTATIC);
    if (previous == SYSPAL_ERROR) {
        QEL_REPORT(0, 2, "SetSystemPaletteUse() failed");
        // Taken back on failure, so that a later call tries again and ReleaseFullPalette does not
        // undo a change that never happened.
        m_bIsPalGrabbed = 0;
        return TAV_FAILURE;
    }
    if (previous == SYSPAL_NOSTATIC)
        QEL_REPORT(0, 1, "SetSystemPaletteUse() reported that pal was already grabbed");
    return TAV_SUCCESS;
}

// Reverses GrabFullPalette: restores the saved colours, then the static entries. The flag is
// cleared only on success, so after a failure the next call tries again.
enumOK QelDisplayWinG256::ReleaseFullPalette()
{
    TraceEntry("QelDisplayWinG256::ReleaseFullPalette()", "this=$%p.\n", static_cast<const void*>(this));
    static const char* method = "QelDisplayWinG256::ReleaseFullPalette()";
    if (m_DisplayColors != 254 || m_bIsPalGrabbed == 0)
        return TAV_SUCCESS;
    if (m_pSavedPalette) {
        // The saved colours are realized on the screen's context before the switch to
        // SYSPAL_STATIC, while the static entries can still be replaced.
        HPALETTE saved = CreatePalette(m_pSavedPalette.get());
        HDC screen = GetDC(nullptr);
        HPALETTE previous = SelectPalette(screen, saved, false);
        RealizePalette(screen);
        // A palette must not be deleted while it is selected, so the previous one goes back in
        // first.
        SelectPalette(screen, previous, false);
        ReleaseDC(nullptr, screen);
        DeletePalette(saved);
    }
    uint32_t previous = SetSystemPaletteUse(m_hDC, SYSPAL_STATIC);
    if (previous == SYSPAL_ERROR) {
        QEL_REPORT(0, 1, "SetSystemPaletteUse() failed");
        return TAV_FAILURE;
    }
    if (previous == SYSPAL_STATIC)
        QEL_REPORT(0, 1, "SetSystemPaletteUse() reported that pal was already released");
    m_bIsPalGrabbed = 0;
    return TAV_SUCCESS;
}

// In the 254 mode a system event with first argument 1 takes the palette or gives it back,
// depending on the second argument. The event goes on to the base class in either case.
enumOK QelDisplayWinG256::InputFilter(QelInteractionEvent* pEvent)
{
    if (pEvent != nullptr && pEvent->m_Type == QEL_EVENT_SYSTEM && pEvent->m_Arg[0] == 1 && m_DisplayColors == 254) {
        if (pEvent->m_Arg[1] != 0) {
            // Taken before the rebuild, because CreateRenderBuffer realizes the palette and should
            // find the static entries already released.
            GrabFullPalette();
            RecreateRenderBuffer();
        } else {
            ReleaseFullPalette();
        }
    }
    return QelDisplayWinG::InputFilter(pEvent);
}

enumOK QelDisplayWinG256::CloseWindow()
{
    // Has to precede the base class call, which clears m_hDC: SetSystemPaletteUse still needs that
    // context. ReleaseFullPalette keeps the saved copy, so it is dropped here.
    if (m_DisplayColors == 254) {
        ReleaseFullPalette();
        m_pSavedPalette.reset();
    } else {
        QEL_ASSERT(m_pSavedPalette == nullptr, "m_pSavedPalette==0");
    }
    return QelDisplayWinG::CloseWindow();
}
