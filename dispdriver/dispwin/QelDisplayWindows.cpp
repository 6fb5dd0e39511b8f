/*
 * Runs a view's display in a Microsoft Windows window: its window class, colour palette, redraws,
 * screenshots and input. Create makes the blit list and OpenDisplay the render buffer and window
 * class; CloseDisplay frees the buffer, and Destroy frees the palettes, class and list, which the
 * destructor's asserts expect to have happened. Colormap loading goes from resource bytes through
 * a checked record to a QelRgbPalette, from which the Windows palette is rebuilt. Window messages
 * enter through the static WindowProc, which finds the display by window handle and passes them to
 * ProcessEvent. There, TAV_SUCCESS means the message is finished and TAV_FAILURE asks for default
 * handling as well.
 */
#include "dispwin/QelDisplayWindows.h"

#include <cerrno>
#include <cstdio>
#include <new>
#include <cstring>

namespace {

// Raised once per OpenDisplay that gets as far as naming its class, so two displays of the same
// type and view still get different class names.
int s_ClassSerial = 0;

// Pairs of engine key code and Windows virtual key. The codes 22 to 31 run in step with F1 to F10,
// so 24 stands for VK_F1 + 2, which is F3. Digits and capital letters have the same value on both
// sides. The table is handed out as a bare pointer, so the QEL_KEY_END pair must stay last to mark
// its end.
constexpr QelKeyPair KEY_TABLE[] = {
    {QEL_KEY_UP, VK_UP}, {QEL_KEY_DOWN, VK_DOWN}, {QEL_KEY_LEFT, VK_LEFT}, {QEL_KEY_RIGHT, VK_RIGHT},
    {QEL_KEY_PAD7, VK_NUMPAD7}, {QEL_KEY_PAD9, VK_NUMPAD9}, {QEL_KEY_PAD1, VK_NUMPAD1}, {QEL_KEY_PAD3, VK_NUMPAD3},
    {QEL_KEY_PAD5, VK_NUMPAD5}, {QEL_KEY_ESCAPE, VK_ESCAPE}, {QEL_KEY_TAB, VK_TAB}, {QEL_KEY_SPACE, VK_SPACE},
    {QEL_KEY_RETURN, VK_RETURN}, {QEL_KEY_INSERT, VK_INSERT}, {QEL_KEY_DELETE, VK_DELETE}, {QEL_KEY_ADD, VK_ADD},
    {QEL_KEY_SUBTRACT, VK_SUBTRACT}, {QEL_KEY_BACK, VK_BACK}, {QEL_KEY_CONTROL, VK_CONTROL},
    {QEL_KEY_SHIFT, VK_SHIFT}, {QEL_KEY_ALT, VK_MENU},
    {22, VK_F1}, {23, VK_F1 + 1}, {24, VK_F1 + 2}, {25, VK_F1 + 3}, {26, VK_F1 + 4},
    {27, VK_F1 + 5}, {28, VK_F1 + 6}, {29, VK_F1 + 7}, {30, VK_F1 + 8}, {31, VK_F10},
    {QEL_KEY_F11, VK_F1 + 10}, {QEL_KEY_F12, VK_F12},
    {'0', '0'}, {'1', '1'}, {'2', '2'}, {'3', '3'}, {'4', '4'}, {'5', '5'}, {'6', '6'}, {'7', '7'}, {'8', '8'},
    {'9', '9'},
    {'A', 'A'}, {'B', 'B'}, {'C', 'C'}, {'D', 'D'}, {'E', 'E'}, {'F', 'F'}, {'G', 'G'}, {'H', 'H'}, {'I', 'I'},
    {'J', 'J'}, {'K', 'K'}, {'L', 'L'}, {'M', 'M'}, {'N', 'N'}, {'O', 'O'}, {'P', 'P'}, {'Q', 'Q'}, {'R', 'R'},
    {'S', 'S'}, {'T', 'T'}, {'U', 'U'}, {'V', 'V'}, {'W', 'W'}, {'X', 'X'}, {'Y', 'Y'}, {'Z', 'Z'},
    {QEL_KEY_END, 0},
};

// The low word is not sign-extended: an x of -1 comes back as 65535. The mouse move case therefore
// rejects such a position by its upper bound, not by the test for negative values.
int Low16(intptr_t lParam)
{
    return int(uint32_t(lParam) & 0xFFFF);
}

// The high word keeps its sign through the signed shift: an lParam of 0xFFFF0005 gives -1 here and
// 5 from Low16.
int High16(intptr_t lParam)
{
    return int(int32_t(lParam) >> 16);
}

}  // namespace

QelDisplayWindows::QelDisplayWindows() = default;

// The asserts check that Destroy has already released or cleared these members. The render buffer
// and blit list are deleted here in any case, which does nothing if CloseDisplay and Destroy have
// already set them to null.
QelDisplayWindows::~QelDisplayWindows()
{
    QEL_ASSERT(m_hDC == nullptr, "m_hDC==0");
    QEL_ASSERT(m_hMainMenu == nullptr, "m_hMainMenu==0");
    QEL_ASSERT(m_pRgbPalette == nullptr, "m_pRgbPalette==0");
    QEL_ASSERT(m_pWinPalette == nullptr, "m_pWinPalette==0");
    QEL_ASSERT(m_hWnd == nullptr, "m_hWnd==0");
    QEL_ASSERT(m_pWindowClass == nullptr, "m_pWindowClass==0");
    QEL_ASSERT(m_hInstance == nullptr, "m_hInstance==0");
    QEL_ASSERT(m_pfnDefault == nullptr, "m_pfnDefault==0");
    delete m_pRenderBuffer;
    delete m_pBlitList;
}

enumOK QelDisplayWindows::Create(const QelDisplayCreateStruct* pCreate)
{
    TraceEntry("QelDisplayWindows::Create()", "this=%p.\n", static_cast<const void*>(this));
    // Without a WinMain instance the object's own address serves as the instance handle, so
    // m_hInstance is non-null from here until Destroy.
    m_hInstance = global_hWinMainInstance != nullptr ? global_hWinMainInstance : this;
    QEL_ASSERT(m_pBlitList == nullptr, "m_pBlitList==0");
    // The list is made before the base class's Create runs, so it already exists for whatever that
    // call sets off.
    if (m_pBlitList == nullptr)
        m_pBlitList = new QelBlitList;
    return QelDisplay::Create(pCreate);
}

enumOK QelDisplayWindows::Destroy()
{
    TraceEntry("QelDisplayWindows::Destroy()", "this=%p.\n", static_cast<const void*>(this));
    // Must come before the members are cleared: it takes the palette away from a render buffer
    // that still uses it, then frees it if this display owns it.
    DropRgbPalette();
    delete m_pWinPalette;
    m_pWinPalette = nullptr;
    if (m_pWindowClass != nullptr) {
        // The class is unregistered by the name stored in the record, so the record can only be
        // deleted afterwards. The pointer is null when OpenDisplay returned early because of a
        // previous instance, and then there is nothing to unregister.
        UnregisterClass(m_pWindowClass->m_Name);
        delete m_pWindowClass;
        m_pWindowClass = nullptr;
    }
    m_hInstance = nullptr;
    m_pfnDefault = nullptr;
    delete m_pBlitList;
    m_pBlitList = nullptr;
    return QelDisplay::Destroy();
}

enumOK QelDisplayWindows::OpenDisplay()
{
    TraceEntry("QelDisplayWindows::OpenDisplay()", ".\n");
    if (QelDisplay::OpenDisplay() != TAV_SUCCESS)
        return TAV_FAILURE;
    if (m_pRenderBuffer == nullptr)
        m_pRenderBuffer = new QelRenderBuffer;
    // A second pointer to the same buffer, without ownership; CloseDisplay deletes the buffer once
    // and clears both.
    m_pRenderBufferView = m_pRenderBuffer;
    // The program carries no icon resources: a display that names one opens
    // without an icon and says so.
    if (int icon = GetIconResourceID(); icon != 0) {
        static const char* method = "QelDisplayWindows::OpenDisplay()";
        QEL_REPORT(1, 2, "icon resource %d is unavailable", icon);
    }
    char name[128];
    // Type name, view ID (0 without a view) and serial are joined: view 3 and serial 2 end the
    // name in "3-2". A longer name is cut to 127 characters.
    std::snprintf(name, sizeof name, "%s%d-%d", GetTypeName(), m_pView != nullptr ? m_pView->m_ID : 0,
                  ++s_ClassSerial);
    m_ClassName = name;
    // With a previous instance no class is registered here, and m_pWindowClass stays as it was.
    if (global_hWinMainPrevInstance != nullptr)
        return TAV_SUCCESS;
    m_pWindowClass = new QelWinClass{m_ClassName, &QelDisplayWindows::WindowProc, m_hInstance};
    if (!RegisterClass(m_pWindowClass)) {
        static const char* method = "QelDisplayWindows::OpenDisplay()";
        QEL_REPORT(0, 1, "unable to register window class (error %d)", EEXIST);
    }
    return TAV_SUCCESS;
}

enumOK QelDisplayWindows::CloseDisplay()
{
    TraceEntry("QelDisplayWindows::CloseDisplay()", ".\n");
    // The base class closes first, while the render buffer still exists. If it refuses, the buffer
    // is kept and the display can go on using it.
    if (QelDisplay::CloseDisplay() != TAV_SUCCESS)
        return TAV_FAILURE;
    QEL_ASSERT(m_pRenderBuffer != nullptr, "m_pRenderBuffer!=0");
    delete m_pRenderBuffer;
    m_pRenderBuffer = nullptr;
    m_pRenderBufferView = nullptr;
    return TAV_SUCCESS;
}

enumOK QelDisplayWindows::Redraw(QelWorld* pWorld, QelRenderingEngine* pEngine)
{
    TraceEntry("QelDisplayWindows::Redraw()", "this=%p.\n", static_cast<const void*>(this));
    // The blit list is emptied only after the base class's redraw has succeeded; after a failure
    // its entries remain for a later redraw.
    if (QelDisplay::Redraw(pWorld, pEngine) != TAV_SUCCESS)
        return TAV_FAILURE;
    if (m_pBlitList != nullptr) {
        m_pBlitList->Clear();
        QEL_ASSERT(m_pBlitList->GetHead() == nullptr, "m_pBlitList->GetHead()==0");
    }
    return TAV_SUCCESS;
}

// Lets the engine draw into the render buffer and record in the blit list. If the engine, buffer
// or list is missing, nothing is drawn and the result is still success.
enumOK QelDisplayWindows::RedrawRendererExecute(QelWorld*, QelRenderingEngine* pEngine)
{
    if (pEngine != nullptr && m_pRenderBuffer != nullptr && m_pBlitList != nullptr)
        pEngine->Render(*m_pRenderBuffer, *m_pBlitList);
    return TAV_SUCCESS;
}

// A screenshot takes the first number from 1 upward whose file does not exist
// yet; the file is created exclusively, so one written meanwhile by another
// process is never overwritten either.
enumOK QelDisplayWindows::SaveScreenshot()
{
    static const char* method = "QelDisplayWindows::SaveScreenshot()";
    if (m_pRenderBuffer == nullptr) {
        QelAssertFailed(__FILE__, __LINE__, "No QelRenderBuffer in Screenshot function");
        return TAV_FAILURE;
    }
    size_t size = 0;
    // The block belongs to this method and is released with delete[] below, whether or not the
    // file could be written.
    uint8_t* block = m_pRenderBuffer->ScreenShot(&size, 1);
    if (block == nullptr) {
        QelAssertFailed(__FILE__, __LINE__, "Screenshot function failed in QelRenderBuffer");
        return TAV_FAILURE;
    }
    std::string directory = global_pEnvironment != nullptr ? global_pEnvironment->Search("GamePath", ".") : ".";
    std::string path;
    FILE* file = nullptr;
    for (int n = 1; n <= 9999 && file == nullptr; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "scrn%04d.bmp", n);
        path = QelMakeValidPathname(directory, name, ".bmp");
        if (FILE* existing = std::fopen(path.c_str(), "rb")) {
            std::fclose(existing);
            continue;
        }
        // The "x" mode makes the open fail if the file exists. EEXIST, also possible for a file
        // that could not be opened for reading above, moves on to the next number. Any other
        // error, such as a missing directory, would recur for each number and so ends the search.
        file = std::fopen(path.c_str(), "wbx");
        if (file == nullptr && errno != EEXIST)
            break;
    }
    // The block is written as one item, so a partial write counts as 0 items and as failure.
    bool written = file != nullptr && std::fwrite(block, size, 1, file) == 1;
    // Buffered bytes may reach the disk only at the close, so an error there also makes the
    // screenshot fail.
    if (file != nullptr && std::fclose(file) != 0)
        written = false;
    delete[] block;
    if (!written) {
        QEL_REPORT(2, 1, "Cannot open screenshot file '%s' for writing", path.c_str());
        return TAV_FAILURE;
    }
    return TAV_SUCCESS;
}

enumOK QelDisplayWindows::ClearBorders()
{
    if (m_hDC == nullptr)
        return TAV_SUCCESS;
    // Strips above, left of, below and right of the picture. With an 800 x 600 window and a 640 x
    // 480 picture at (80, 60), they cover y 0 to 60, x 0 to 80, y 540 to 600 and x 720 to 800.
    // They overlap in the corners, which is harmless as they share one colour. A picture that
    // fills the window leaves strips of zero width or height.
    const RECT strips[] = {
        {0, 0, m_WindowWidth, m_BlitY},
        {0, 0, m_BlitX, m_WindowHeight},
        {0, m_BlitY + m_BlitHeight, m_WindowWidth, m_WindowHeight},
        {m_BlitX + m_BlitWidth, 0, m_WindowWidth, m_WindowHeight},
    };
    for (const RECT& r : strips)
        FillRect(m_hDC, &r, 0, 0, 0);
    return TAV_SUCCESS;
}

enumOK QelDisplayWindows::ClearSystemPalette()
{
    LOGPALETTE black;
    // PC_NOCOLLAPSE asks Windows to give each entry its own place in the system palette. Without
    // it the 256 equal blacks would be matched to a single existing black and the other colours
    // would stay.
    black.palPalEntry.assign(256, PALETTEENTRY{0, 0, 0, PC_NOCOLLAPSE});
    HDC screen = GetDC(nullptr);
    HPALETTE palette = CreatePalette(&black);
    HPALETTE previous = SelectPalette(screen, palette, false);
    RealizePalette(screen);
    // The previous palette is selected back first, because a palette must not be deleted while a
    // device context still has it selected. The screen context is released last.
    SelectPalette(screen, previous, false);
    DeletePalette(palette);
    ReleaseDC(nullptr, screen);
    return TAV_SUCCESS;
}

const QelKeyPair* QelDisplayWindows::GetKeyTable() const
{
    return KEY_TABLE;
}

// Handles the messages that are waiting and returns when PeekMessage finds no more, so the caller
// is not held up waiting for input.
enumOK QelDisplayWindows::EventLoop()
{
    TraceEntry("QelDisplayWindows::EventLoop()", ".\n");
    QelWinMessage message;
    while (PeekMessage(&message, m_hWnd))
        DispatchMessage(&message);
    return TAV_SUCCESS;
}

// Accepts either a palette record or a bitmap record that carries a palette, tried in that order.
// The caller owns the returned object. Null means that neither validation accepted the bytes or
// that the bitmap has no colours.
QelRgbPalette* QelDisplayWindows::ReadColormap(const std::vector<uint8_t>& bytes)
{
    // Both readers take the low byte first and do not check bounds, so they may be used only after
    // Validate has accepted the record. The bytes 00 01 00 00 read as 256.
    auto read16 = [&](size_t at) { return uint16_t(bytes[at] | bytes[at + 1] << 8); };
    auto read32 = [&](size_t at) {
        return int32_t(uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
                       uint32_t(bytes[at + 3]) << 24);
    };
    if (QelRgbPalette::Validate(bytes.data(), bytes.size())) {
        auto* palette = new QelRgbPalette;
        palette->m_Version = read16(4);
        int32_t n = read32(8);
        palette->m_Entries.resize(size_t(n));
        for (int32_t i = 0; i < n; ++i) {
            // Entries follow the 12-byte header at 4 bytes each, so entry 2 starts at byte 20. Its
            // fourth byte is not taken over; the flags become 0.
            const uint8_t* e = bytes.data() + QEL_PALETTE_HEADER_SIZE + 4 * i;
            palette->m_Entries[size_t(i)] = {e[0], e[1], e[2], 0};
        }
        return palette;
    }
    // The test for empty input matters because Validate takes a size of 0 to mean that no size is
    // given, not that there is no data. The sink discards the messages, as LoadColormapData
    // reports the failure itself.
    if (!bytes.empty() && QelBitmap::Validate(bytes.data(), bytes.size(), [](const std::string&) {})) {
        QelBitmap bitmap;
        bitmap.m_Data = bytes;
        if (bitmap.NumColors() <= 0)
            return nullptr;
        auto* palette = new QelRgbPalette;
        palette->m_Entries.resize(size_t(bitmap.NumColors()));
        for (int i = 0; i < bitmap.NumColors(); ++i)
            palette->m_Entries[size_t(i)] = bitmap.Color(i);
        return palette;
    }
    return nullptr;
}

enumOK QelDisplayWindows::LoadColormap(uint32_t id)
{
    TraceEntry("QelDisplayWindows::LoadColormap()", ". ID=%d\n", int(id));
    QelRgbPalette* palette = nullptr;
    if (LoadColormapData(id, &palette) != TAV_SUCCESS)
        return TAV_FAILURE;
    // The palette is passed on with ownership, so SetRgbPalette also frees it if no Windows
    // palette can be made from it.
    return SetRgbPalette(palette, 1);
}

enumOK QelDisplayWindows::LoadColormapData(uint32_t id, QelRgbPalette** out)
{
    static const char* method = "QelDisplayWindows::LoadColormap()";
    *out = nullptr;
    QEL_ASSERT(m_pView != nullptr, "m_pView");
    if (m_pView == nullptr || m_pView->m_pWorld == nullptr) {
        QelAssertFailed(__FILE__, __LINE__, "No QelWorld attached to QelView!");
        return TAV_FAILURE;
    }
    // An id of 0 selects the view's own colormap. If that is 0 too, the call fails without a
    // report. On each failure *out is null.
    if (id == 0)
        id = m_pView->m_ColormapID;
    if (id == 0)
        return TAV_FAILURE;
    std::vector<uint8_t> bytes;
    if (!QelFetchResource(m_pView->m_pWorld->GetResourceManager(), id, &bytes)) {
        QEL_REPORT(3, 2, "unable to load color palette $%X (%d)", id, id);
        return TAV_FAILURE;
    }
    // The record is checked before it is used: its marker, version and colour
    // count against its real size.
    try {
        *out = ReadColormap(bytes);
    } catch (const std::bad_alloc&) {
        QEL_REPORT(3, 2, "unable to copy color palette $%X (%d)", id, id);
        return TAV_FAILURE;
    }
    if (*out == nullptr) {
        QEL_REPORT(3, 2, "color palette $%X (%d) is not a valid QelRgbPalette", id, id);
        return TAV_FAILURE;
    }
    return TAV_SUCCESS;
}

void QelDisplayWindows::DropRgbPalette()
{
    // The render buffer must let go of the palette before it is deleted, or it would be left with
    // a pointer to freed memory. A palette that is not owned is only forgotten, not freed.
    if (m_pRenderBuffer != nullptr && m_pRenderBuffer->GetPalette() == m_pRgbPalette)
        m_pRenderBuffer->SetPalette(nullptr, false);
    if (m_bOwnRgbPalette != 0)
        delete m_pRgbPalette;
    m_pRgbPalette = nullptr;
    m_bOwnRgbPalette = 0;
}

enumOK QelDisplayWindows::SetRgbPalette(QelRgbPalette* pPalette, int own)
{
    TraceEntry("QelDisplayWindows::SetRgbPalette()", ". pRgbPalette=%p\n", static_cast<const void*>(pPalette));
    static const char* method = "QelDisplayWindows::SetRgbPalette()";
    // The palette held already is kept, not freed, when it is handed in again.
    if (pPalette != m_pRgbPalette)
        DropRgbPalette();
    m_pRgbPalette = pPalette;
    // The new own value applies even when the same palette is handed in again, so the latest call
    // decides who frees it. A null palette drops the old one and counts as success.
    m_bOwnRgbPalette = pPalette != nullptr ? own : 0;
    if (pPalette == nullptr)
        return TAV_SUCCESS;
    if (m_pWinPalette == nullptr)
        m_pWinPalette = new QelWinPalette;
    if (m_pWinPalette->CreateFromRgbPalette(pPalette, m_bKeepSystemColors) == TAV_SUCCESS) {
        // The render buffer gets the palette only when it already has pixels.
        if (m_pRenderBuffer != nullptr && m_pRenderBuffer->GetPixels() != nullptr)
            m_pRenderBuffer->SetPalette(m_pRgbPalette, false);
        return TAV_SUCCESS;
    }
    QEL_REPORT(3, 1, "unable to create Windows logical palette for QelRgbPalette");
    // On failure no palette remains set. One handed in with own set is deleted here, so the caller
    // must not use it afterwards; otherwise it still belongs to the caller.
    DropRgbPalette();
    delete m_pWinPalette;
    m_pWinPalette = nullptr;
    return TAV_FAILURE;
}

enumOK QelDisplayWindows::UpdateColormap(uint32_t id, int recreate)
{
    TraceEntry("QelDisplayWindows::UpdateColormap()", ". ID=%d\n", int(id));
    if (LoadColormap(id) != TAV_SUCCESS)
        return TAV_FAILURE;
    // The new palette is already in place at this point and stays so even if recreating the render
    // buffer fails.
    if (recreate != 0 && RecreateRenderBuffer() != TAV_SUCCESS)
        return TAV_FAILURE;
    return TAV_SUCCESS;
}

enumOK QelDisplayWindows::UpdateColormapEntry(int index, int red, int green, int blue, int recreate)
{
    TraceEntry("QelDisplayWindows::UpdateColormapEntry()", "this=$%p Index=%d\n", static_cast<const void*>(this), index);
    static const char* method = "QelDisplayWindows::UpdateColormapEntry()";
    if (m_pRgbPalette == nullptr) {
        QEL_REPORT(1, 1, "unable to change color entry: no QelRgbPalette");
        return TAV_FAILURE;
    }
    if (index < 0 || index >= m_pRgbPalette->NumColors()) {
        QEL_REPORT(1, 1, "unable to change color entry: index %d out of range", index);
        return TAV_FAILURE;
    }
    // Components outside 0 to 255 are limited rather than wrapped: 300 becomes 255 and -5 becomes
    // 0.
    auto clamp = [](int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
    // The entry is changed in the palette object itself, so a palette that is only borrowed
    // changes for its owner too.
    m_pRgbPalette->m_Entries[size_t(index)] = {clamp(red), clamp(green), clamp(blue), 0};
    if (m_pWinPalette == nullptr)
        m_pWinPalette = new QelWinPalette;
    // The Windows palette is rebuilt from all entries, even for one changed colour. If that fails,
    // the whole palette is dropped, not just the change.
    if (m_pWinPalette->CreateFromRgbPalette(m_pRgbPalette, m_bKeepSystemColors) != TAV_SUCCESS) {
        QEL_REPORT(2, 1, "unable to create Windows logical palette for QelRgbPalette");
        DropRgbPalette();
        delete m_pWinPalette;
        m_pWinPalette = nullptr;
        return TAV_FAILURE;
    }
    if (recreate != 0 && RecreateRenderBuffer() != TAV_SUCCESS)
        return TAV_FAILURE;
    return TAV_SUCCESS;
}

enumOK QelDisplayWindows::ProcessEvent(QelWinMessage* pMessage)
{
    TraceEntry("QelDisplayWindows::ProcessEvent()", "pEvent=%p.\n", static_cast<const void*>(pMessage));
    if (pMessage == nullptr)
        return TAV_FAILURE;
    // The event record lives on the stack and is valid only during the ProcessInteractionEvent
    // call.
    auto event = [this](int type, int a, int b, int c) {
        QelInteractionEvent e;
        e.m_Type = type;
        e.m_Arg[0] = a;
        e.m_Arg[1] = b;
        e.m_Arg[2] = c;
        ProcessInteractionEvent(&e);
    };
    // Converts window coordinates to picture coordinates by removing the picture's offset and then
    // the scale. With m_BlitX 80 and a scale of 2, x 400 becomes 160, while x 70, in the left
    // border, becomes -5.
    auto mouse = [this, pMessage](int* x, int* y) {
        *x = int((Low16(pMessage->lParam) - m_BlitX) / m_ScaleX);
        *y = int((High16(pMessage->lParam) - m_BlitY) / m_ScaleY);
    };
    int x = 0, y = 0;
    switch (pMessage->message) {
    case WM_DESTROY:
    case WM_CLOSE:
        if (global_pOutputHandler != nullptr)
            global_pOutputHandler->CloseView(m_pView);
        else if (global_pKernel != nullptr)
            global_pKernel->SetExitFlag(1);
        return TAV_SUCCESS;
    case WM_SIZE:
        if (m_pBlitList != nullptr)
            m_pBlitList->Fill();
        return TAV_FAILURE;
    // The list is only filled here. Returning failure passes the message on, and default handling
    // validates the window; without that Windows would keep sending WM_PAINT.
    case WM_PAINT:
        if (m_pBlitList != nullptr)
            m_pBlitList->Fill();
        return TAV_FAILURE;
    // Only the borders are painted, and success keeps default handling from erasing the picture
    // area with a background brush.
    case WM_ERASEBKGND:
        ClearBorders();
        return TAV_SUCCESS;
    case WM_ACTIVATEAPP:
        // The state is stored before input is grabbed or released, and the system event then
        // carries the same value as its second argument.
        m_Active = pMessage->wParam != 0 ? 1 : 0;
        if (m_Active != 0)
            GrabInput();
        else
            ReleaseInput();
        if (m_pBlitList != nullptr)
            m_pBlitList->Fill();
        event(QEL_EVENT_SYSTEM, 1, m_Active, 0);
        return TAV_FAILURE;
    case WM_SETCURSOR:
        if ((m_DisplayFlags & QEL_DISPLAY_HIDE_CURSOR) != 0)
            ShowCursor(false);
        return TAV_SUCCESS;
    case WM_NCMOUSEMOVE:
        // The position -100, -100 is also set when a mouse move falls outside the window.
        m_MouseX = m_MouseY = -100;
        return TAV_SUCCESS;
    case WM_KEYDOWN:
        // Bit 30 of lParam is set when the key was already down, so holding a key yields one
        // KEYDOWN event until it is released.
        if ((pMessage->lParam & (intptr_t(1) << 30)) != 0) {
            Log("Autorepeat KEYDOWN -> ignoring.\n");
            return TAV_SUCCESS;
        }
        event(QEL_EVENT_KEYDOWN, XlatKeyCode(int(pMessage->wParam)), 0, 0);
        return TAV_SUCCESS;
    case WM_KEYUP:
        event(QEL_EVENT_KEYUP, XlatKeyCode(int(pMessage->wParam)), 0, 0);
        return TAV_SUCCESS;
    case WM_SYSKEYDOWN:
        // Alt+F4 sets the exit flag and counts as handled, so default handling does not also turn
        // it into a close message. Other Alt combinations go on to default handling.
        if (pMessage->wParam == uintptr_t(VK_F4)) {
            if (global_pKernel != nullptr)
                global_pKernel->SetExitFlag(1);
            return TAV_SUCCESS;
        }
        return TAV_FAILURE;
    case WM_COMMAND:
        return TAV_FAILURE;
    case WM_MOUSEMOVE: {
        int cx = Low16(pMessage->lParam), cy = High16(pMessage->lParam);
        // The test uses the whole window, so moves over the borders also send events, with
        // coordinates outside the picture.
        if (cx >= 0 && cy >= 0 && cx < m_WindowWidth && cy < m_WindowHeight) {
            mouse(&x, &y);
            m_MouseX = x;
            m_MouseY = y;
            event(QEL_EVENT_MOUSEMOVE, x, y, 0);
            if (m_Active != 0 && GetActiveWindow() == m_hWnd) {
                // The capture keeps moves coming after the mouse has left the window. The first
                // one outside lands in the else branch, which gives the capture back.
                SetCapture(m_hWnd);
                if ((m_DisplayFlags & QEL_DISPLAY_HIDE_CURSOR) != 0)
                    ShowCursor(false);
            }
        } else {
            m_MouseX = m_MouseY = -100;
            ReleaseCapture();
        }
        return TAV_SUCCESS;
    }
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
        mouse(&x, &y);
        // The third argument tells the buttons apart: 0 for left, 1 for right.
        event(QEL_EVENT_BUTTONDOWN, x, y, pMessage->message == WM_RBUTTONDOWN ? 1 : 0);
        return TAV_SUCCESS;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
        mouse(&x, &y);
        event(QEL_EVENT_BUTTONUP, x, y, pMessage->message == WM_RBUTTONUP ? 1 : 0);
        return TAV_SUCCESS;
    default: {
        char line[64];
        std::snprintf(line, sizeof line, "received unknown message type %u\n", pMessage->message);
        Log(line);
        return TAV_FAILURE;
    }
    }
}

// Static, as Windows calls it without an object; the display is found by comparing window handles.
// Displays of another type are skipped. A window that matches none goes to DefWindowProc, as does
// an unhandled message when the display has no m_pfnDefault.
intptr_t QelDisplayWindows::WindowProc(HWND window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    QelWinMessage record{window, message, wParam, lParam};
    if (global_pOutputHandler != nullptr) {
        for (int i = 0; i < global_pOutputHandler->GetDisplayCount(); ++i) {
            auto* display = dynamic_cast<QelDisplayWindows*>(global_pOutputHandler->GetDisplay(i));
            if (display == nullptr || display->m_hWnd != window)
                continue;
            if (display->ProcessEvent(&record) == TAV_SUCCESS)
                return 0;
            if (display->m_pfnDefault != nullptr)
                return display->m_pfnDefault(window, message, wParam, lParam);
            break;
        }
    }
    return DefWindowProc(window, message, wParam, lParam);
}

enumOK QelDisplayWindows::TestArchitecture()
{
    // The base class writes its own dump first, so these lines follow it in the log.
    QelDisplay::TestArchitecture();
    Log("DUMP of QelDisplayWindows properties\n");
    Log("QelDisplay type: Microsoft Windows \n");
    Log("END OF DUMP of QelDisplayWindows properties\n");
    return TAV_SUCCESS;
}
