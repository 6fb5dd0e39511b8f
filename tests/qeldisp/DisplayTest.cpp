// The display driver under SDL's dummy video driver: displays made by type
// name, window and buffer sizes, the colour modes, colour maps and their
// checks, the copy of the blit list, screenshots.
#include "FakeSource.h"
#include "qelbitmap/QelBitmap.h"
#include "qeluser/bitmap/QelRenderBuffer.h"
#include "qelwing/QelDisplayWinG.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Texts handed to the message box hook, oldest first. The hook is a plain function with no access
// to the fixture, so the list is shared by the whole file, and SetUp empties it to keep one test's
// boxes out of the next.
std::vector<std::string> s_Boxes;
// Takes the place of a real message box, so that a test does not stop at a dialog. The text is
// kept for the test to search; the second string is dropped.
bool RecordBox(const std::string& text, const std::string&)
{
    s_Boxes.push_back(text);
    return false;
}

// Builds a colour map record: the marker, a 32-bit one, the number of colours, then four bytes per
// colour. Entry i is red i, green 255 - i and blue i + seed cut to a byte, so entry 100 with seed
// 0 is (100, 155, 100) and a wrong index shows up as a wrong colour. A record of 256 colours has
// 12 + 4 * 256 = 1036 bytes.
std::string PaletteRecord(int n, uint8_t seed = 0)
{
    std::string r = "CMAP";
    // The length is given because the literal holds zero bytes; without it the string would end
    // after the first byte.
    r += std::string("\x01\x00\x00\x00", 4);
    // The count goes in low byte first: 256 becomes the bytes 0, 1, 0, 0.
    for (int i = 0; i < 4; ++i)
        r += char(uint32_t(n) >> (8 * i));
    for (int i = 0; i < n; ++i)
        r += {char(i), char(255 - i), char(uint8_t(i + seed)), 0};
    return r;
}

// Gives a test one display and its surroundings, wired together through the globals, the world and
// the view. A test usually calls Open, then UpdateColormap with resource 7 where it needs a
// palette, and afterwards reads the display's own fields. TearDown closes whatever is still open,
// so a test may stop early at a failed ASSERT without leaving a display behind.
class DisplayTest : public testing::Test {
protected:
    void SetUp() override
    {
        global_pEnvironment = &m_Environment;
        global_pKernel = &m_Kernel;
        global_pOutputHandler = &m_Output;
        global_pErrorHandler = &m_Errors;
        // Errors and failed assertions are collected as text instead of ending the run, so a test
        // can search for a message after the call that caused it has returned. Since texts add up,
        // a test that checks for one particular call clears m_Messages first.
        m_Errors.SetErrorFunction([this](int, int, const std::string& text) {
            m_Messages += text + "\n";
            return 0;
        });
        m_Errors.SetAssertFunction([this](const std::string& text) { m_Assertions += text + "\n"; });
        m_Manager.Initialise();
        m_Manager.SetSource(&m_Source);
        m_World.m_pResourceManager = &m_Manager;
        m_View.m_pWorld = &m_World;
        // Resource 7 is the 256-colour map that the tests share. It has to be in the source before
        // a test asks for it through UpdateColormap.
        m_Source.resources[7] = PaletteRecord(256);
        QelWinResetSystemPalette();
        s_Boxes.clear();
        QelWinSetMessageBoxFunction(&RecordBox);
    }
    void TearDown() override
    {
        // The display goes first, while the globals, the world and the resource manager it was
        // opened with still exist. The globals are reset after that because they point at members
        // of this fixture, which are gone once the test ends.
        Close();
        QelWinInjectDeviceCaps(nullptr);
        QelWinSetMessageBoxFunction(nullptr);
        global_pEnvironment = nullptr;
        global_pKernel = nullptr;
        global_pOutputHandler = nullptr;
        global_pErrorHandler = nullptr;
        m_Manager.Shutdown();
    }
    // A display of the type, opened with a window of that size.
    QelDisplayWinG& Open(const char* type, int width, int height, int bufferWidth = 0, int bufferHeight = 0)
    {
        m_pDisplay = dynamic_cast<QelDisplayWinG*>(TavCreateObject(type));
        // EXPECT is used here and below because a fatal ASSERT returns without a value, which does
        // not compile in a function that returns a reference.
        EXPECT_NE(m_pDisplay, nullptr) << type;
        QelDisplayCreateStruct create;
        create.m_pView = &m_View;
        create.m_WindowWidth = width;
        create.m_WindowHeight = height;
        // Zero leaves the buffer size to the display, which then takes the window's: a 64 x 32
        // window gets a 64 x 32 buffer. Other values make the window show the buffer scaled.
        create.m_BufferWidth = bufferWidth;
        create.m_BufferHeight = bufferHeight;
        // The three steps build on one another and are undone by Close in reverse order: window,
        // display, then Destroy.
        EXPECT_EQ(m_pDisplay->Create(&create), TAV_SUCCESS);
        EXPECT_EQ(m_pDisplay->OpenDisplay(), TAV_SUCCESS);
        EXPECT_EQ(m_pDisplay->OpenWindow(), TAV_SUCCESS);
        return *m_pDisplay;
    }
    void Close()
    {
        // Makes a second call harmless: a test that has closed its display itself is still
        // followed by the Close in TearDown.
        if (m_pDisplay == nullptr)
            return;
        m_pDisplay->CloseWindow();
        m_pDisplay->CloseDisplay();
        m_pDisplay->Destroy();
        delete m_pDisplay;
        m_pDisplay = nullptr;
    }

    QelEnvironment m_Environment;
    QelKernel m_Kernel;
    QelOutputHandler m_Output;
    QelErrorHandler m_Errors;
    CFakeSource m_Source;
    QelResourceManager m_Manager;
    QelWorld m_World;
    QelView m_View;
    // Owned by the fixture from Open to Close, and null in between. Tests that make a display of
    // their own leave it null, so TearDown has nothing to close.
    QelDisplayWinG* m_pDisplay = nullptr;
    std::string m_Messages, m_Assertions;
};

TEST_F(DisplayTest, TypesAreCreatedByNameAndKnowTheirKind)
{
    // The factory hands out a base pointer that may be null, and dynamic_cast passes null through,
    // so the two ASSERTs cover both an unknown name and an object of the wrong kind.
    auto* wing = dynamic_cast<QelObject*>(TavCreateObject("QelDisplayWinG"));
    auto* wing256 = dynamic_cast<QelObject*>(TavCreateObject("QelDisplayWinG256"));
    ASSERT_NE(wing, nullptr);
    ASSERT_NE(wing256, nullptr);
    EXPECT_STREQ(wing->GetTypeName(), "QelDisplayWinG");
    EXPECT_STREQ(wing256->GetTypeName(), "QelDisplayWinG256");
    // Kinship runs one way: the 256 type counts as a QelDisplayWinG, while the base type does not
    // count as the derived one.
    EXPECT_TRUE(wing256->IsKindOf(TavFindClass("QelDisplayWinG")));
    EXPECT_FALSE(wing->IsKindOf(TavFindClass("QelDisplayWinG256")));
    EXPECT_NE(dynamic_cast<QelDisplayWinG256*>(wing256), nullptr);
    delete wing;
    delete wing256;
}

TEST_F(DisplayTest, WindowWidthIsAlignedDownAndBufferWidthUp)
{
    // 642 is no multiple of four, and the two widths are rounded in opposite directions: the
    // window down to 640, the buffer up to 644. The window's case is also reported as an
    // assertion, yet opening it still succeeds.
    QelDisplayWinG& display = Open("QelDisplayWinG", 642, 480, 642, 480);
    EXPECT_NE(m_Assertions.find("Window must have 32-bit aligned width"), std::string::npos);
    RECT client;
    ASSERT_TRUE(GetClientRect(display.m_hWnd, &client));
    EXPECT_EQ(client.right, 640);
    // The render buffer is looked at after a colour map has been set, which is the step that leads
    // to its creation here.
    ASSERT_EQ(display.UpdateColormap(7, 1), TAV_SUCCESS);
    ASSERT_NE(display.m_pRenderBuffer, nullptr);
    EXPECT_EQ(display.m_pRenderBuffer->GetSizeX(), 644);
    EXPECT_EQ(display.m_pRenderBuffer->GetSizeY(), 480);
}

TEST_F(DisplayTest, DisplayColorsSettingChoosesTheMode)
{
    struct Case {
        const char* setting;
        int colors;
        int keep;
        bool reported;
    } cases[] = {{nullptr, 256, 0, false}, {"255", 256, 0, true}, {"236", 236, 1, false}, {"254", 254, 0, false}};
    // The setting is read while the display is constructed, so a local object that is never opened
    // is enough, and the setting must be in place before the declaration. An invalid 255 is
    // reported and falls back to 256, the same mode as with no setting; 236 is the one value here
    // that turns on keeping the system colours.
    for (const Case& c : cases) {
        m_Messages.clear();
        if (c.setting != nullptr)
            m_Environment.Set("DISPLAYCOLORS", c.setting);
        QelDisplayWinG256 display;
        EXPECT_EQ(display.m_DisplayColors, c.colors) << c.setting;
        EXPECT_EQ(display.m_bKeepSystemColors, c.keep) << c.setting;
        EXPECT_EQ(m_Messages.find("The 'DisplayColors' setting (255) is invalid (valid color ranges: 236, 254, "
                                  "256)") != std::string::npos,
                  c.reported)
            << c.setting;
        m_Environment.Remove("DISPLAYCOLORS");
    }
}

TEST_F(DisplayTest, FullPaletteModeTakesBlackAndWhiteWithinThePalette)
{
    m_Environment.Set("DISPLAYCOLORS", "254");
    m_Source.resources[8] = PaletteRecord(200, 9);
    auto& display = dynamic_cast<QelDisplayWinG256&>(Open("QelDisplayWinG256", 320, 200));
    ASSERT_EQ(display.UpdateColormap(7, 1), TAV_SUCCESS);
    const QelRgbPalette* palette = display.GetRgbPalette();
    ASSERT_NE(palette, nullptr);
    // The record's entry 0 is (0, 255, 0), so a sum of zero shows that black was written over it.
    EXPECT_EQ(palette->m_Entries[0].red + palette->m_Entries[0].green + palette->m_Entries[0].blue, 0);
    EXPECT_EQ(palette->m_Entries[255].red, 255);
    EXPECT_EQ(palette->m_Entries[255].blue, 255);
    EXPECT_EQ(display.m_bIsPalGrabbed, 1);
    // SetSystemPaletteUse returns the mode that was in force before the call. Asking for the mode
    // that should already be set therefore tests it without changing it; the check after the
    // deactivation works the same way with SYSPAL_STATIC.
    EXPECT_EQ(SetSystemPaletteUse(display.m_hDC, SYSPAL_NOSTATIC), SYSPAL_NOSTATIC);

    // A palette of 200 colours has no colour 255 to write.
    ASSERT_EQ(display.UpdateColormap(8, 1), TAV_SUCCESS);
    // The palette has to keep its 200 entries. Entry 199 still carries the record's blue, 199 + 9
    // = 208, so white was not moved to the last colour that exists.
    ASSERT_EQ(display.GetRgbPalette()->NumColors(), 200);
    EXPECT_EQ(display.GetRgbPalette()->m_Entries[199].blue, uint8_t(199 + 9));

    // Deactivation hands the system palette back.
    QelInteractionEvent off;
    off.m_Type = QEL_EVENT_SYSTEM;
    off.m_Arg[0] = 1;
    off.m_Arg[1] = 0;
    display.ProcessInteractionEvent(&off);
    EXPECT_EQ(display.m_bIsPalGrabbed, 0);
    EXPECT_EQ(SetSystemPaletteUse(display.m_hDC, SYSPAL_STATIC), SYSPAL_STATIC);
}

TEST_F(DisplayTest, KeepingSystemColorsTakesTheStaticEntries)
{
    m_Environment.Set("DISPLAYCOLORS", "236");
    auto& display = dynamic_cast<QelDisplayWinG256&>(Open("QelDisplayWinG256", 320, 200));
    ASSERT_EQ(display.UpdateColormap(7, 1), TAV_SUCCESS);
    // This looks at the Windows palette built from the colour map, because the system's colours
    // are merged in there. Entry 255 tells the two sources apart by its green: 255 from the
    // system, 0 from the record.
    const auto& entries = display.GetWinPalette()->pLogicalPalette->palPalEntry;
    EXPECT_EQ(entries[255].peRed, 255);  // the system's white, not the record's (255, 0, 255)
    EXPECT_EQ(entries[255].peGreen, 255);
    EXPECT_EQ(entries[100].peGreen, 155);  // from the record
    EXPECT_EQ(display.m_bIsPalGrabbed, 0);
}

TEST_F(DisplayTest, ColorModeWarningFollowsTheDeviceCapabilities)
{
    // The number of colours in the text follows from the bits and not from numColors: the second
    // case reports 2 colours at 3 bits and expects "8-color", since 2 to the power of 3 is 8. A
    // device with 8 bits gets no warning although it reports just 20 colours.
    struct Case {
        int numColors, bits;
        const char* text;  // null: no warning
    } cases[] = {
        {16, 4, "Your system runs in 16-color mode, but this program requires 256 colors"},
        {2, 3, "Your system runs in 8-color mode"},
        {20, 8, nullptr},
        {-1, 32, "Your system runs in high-color or true-color mode."},
    };
    // It is the presence of the setting with the value 0 that switches the check on; the end of
    // the test removes it and expects silence.
    m_Environment.Set("NoColorModeWarning", "0");
    for (const Case& c : cases) {
        s_Boxes.clear();
        QelWinDeviceCaps caps{c.numColors, c.bits, 1024, 768};
        QelWinInjectDeviceCaps(&caps);
        // The check runs while the display is opened, so the capabilities are injected before and
        // the display is opened anew for each case.
        Open("QelDisplayWinG", 320, 200);
        Close();
        if (c.text == nullptr) {
            EXPECT_TRUE(s_Boxes.empty()) << c.numColors;
        } else {
            ASSERT_EQ(s_Boxes.size(), 1u) << c.numColors;
            EXPECT_NE(s_Boxes[0].find(c.text), std::string::npos) << s_Boxes[0];
        }
    }
    // Without the setting the check is left out.
    m_Environment.Remove("NoColorModeWarning");
    s_Boxes.clear();
    Open("QelDisplayWinG", 320, 200);
    EXPECT_TRUE(s_Boxes.empty());
}

TEST_F(DisplayTest, ColormapsAreCheckedBeforeUse)
{
    QelDisplayWinG& display = Open("QelDisplayWinG", 320, 200);
    // The header still promises 256 colours, which need 1036 bytes, but 100 bytes hold the 12-byte
    // header and 22 entries. The size has to be compared with the count before entries are read.
    std::string shortRecord = PaletteRecord(256).substr(0, 100);
    // Here the size is right, 12 + 16 * 4 = 76 bytes, and the marker alone is wrong, so the two
    // records fail for different reasons.
    std::string badMarker = PaletteRecord(16);
    badMarker[0] = 'X';
    m_Source.resources[20] = shortRecord;
    m_Source.resources[21] = badMarker;
    for (uint32_t id : {20u, 21u}) {
        m_Messages.clear();
        EXPECT_EQ(display.UpdateColormap(id, 1), TAV_FAILURE) << id;
        EXPECT_NE(m_Messages.find("is not a valid QelRgbPalette"), std::string::npos) << id;
        EXPECT_EQ(display.GetRgbPalette(), nullptr);
    }
    m_Messages.clear();
    // Resource 99 does not exist in the source, so loading fails before the contents can be
    // checked, and the message is a different one. It gives the ID in hexadecimal and decimal: $63
    // is 99.
    EXPECT_EQ(display.UpdateColormap(99, 1), TAV_FAILURE);
    EXPECT_NE(m_Messages.find("unable to load color palette $63 (99)"), std::string::npos);
}

// A display that names an icon the program does not carry opens without one.
TEST_F(DisplayTest, AnUnavailableIconIsReportedAndTheDisplayOpens)
{
    // The override is the sole difference from the plain display. As the object lives on the
    // stack, the test goes through the steps of Open and Close itself and leaves m_pDisplay null;
    // otherwise Close would delete an object that was not made with new.
    struct IconDisplay : QelDisplayWinG {
        int GetIconResourceID() override { return 42; }
    } display;
    QelDisplayCreateStruct create;
    create.m_pView = &m_View;
    create.m_WindowWidth = 320;
    create.m_WindowHeight = 200;
    ASSERT_EQ(display.Create(&create), TAV_SUCCESS);
    EXPECT_EQ(display.OpenDisplay(), TAV_SUCCESS);
    EXPECT_NE(m_Messages.find("icon resource 42 is unavailable"), std::string::npos) << m_Messages;
    EXPECT_EQ(display.OpenWindow(), TAV_SUCCESS);
    display.CloseWindow();
    display.CloseDisplay();
    display.Destroy();
}

TEST_F(DisplayTest, ColorEntriesOutsideThePaletteAreRefused)
{
    QelDisplayWinG& display = Open("QelDisplayWinG", 320, 200);
    m_Messages.clear();
    // Before a colour map is set there is no palette to change, which is a failure with its own
    // message and does not touch memory.
    EXPECT_EQ(display.UpdateColormapEntry(3, 1, 2, 3, 0), TAV_FAILURE);
    EXPECT_NE(m_Messages.find("unable to change color entry: no QelRgbPalette"), std::string::npos);
    ASSERT_EQ(display.UpdateColormap(7, 1), TAV_SUCCESS);
    // The two values just outside the valid range of 0 to 255; index 255 itself is accepted below.
    for (int index : {-1, 256}) {
        m_Messages.clear();
        EXPECT_EQ(display.UpdateColormapEntry(index, 1, 2, 3, 0), TAV_FAILURE);
        EXPECT_NE(m_Messages.find("index " + std::to_string(index) + " out of range"), std::string::npos);
    }
    EXPECT_EQ(display.UpdateColormapEntry(255, 1, 2, 3, 0), TAV_SUCCESS);
    EXPECT_EQ(display.UpdateColormapEntry(100, 1, 2, 3, 0), TAV_SUCCESS);
    // A successful change reaches the Windows palette as well as the colour map it was made from.
    EXPECT_EQ(display.GetWinPalette()->pLogicalPalette->palPalEntry[100].peBlue, 3);
}

TEST_F(DisplayTest, HandingTheHeldPaletteAgainKeepsIt)
{
    QelDisplayWinG& display = Open("QelDisplayWinG", 320, 200);
    // The palette is allocated with new because SetRgbPalette takes it over. Handing in the
    // pointer that is already held must not free it as the old palette first, or the display would
    // be left with a dangling pointer.
    auto* palette = new QelRgbPalette(QelRgbPalette::Create(256));
    palette->m_Entries[5] = {1, 2, 3, 0};
    ASSERT_EQ(display.SetRgbPalette(palette, 1), TAV_SUCCESS);
    ASSERT_EQ(display.SetRgbPalette(palette, 1), TAV_SUCCESS);
    ASSERT_EQ(display.GetRgbPalette(), palette);
    EXPECT_EQ(palette->m_Entries[5].green, 2);  // still alive: freed once, at Destroy
}

TEST_F(DisplayTest, WinPaletteRefusesBadCounts)
{
    QelWinPalette palette;
    QelRgbPalette big;
    // One more than a palette can hold. This is reported, whereas the empty palette below is
    // refused without a message.
    big.m_Entries.resize(257);
    EXPECT_EQ(palette.CreateFromRgbPalette(&big, 0), TAV_FAILURE);
    EXPECT_NE(m_Messages.find("QelRgbPalette contains >256 colors"), std::string::npos);
    m_Messages.clear();
    QelRgbPalette empty;
    EXPECT_EQ(palette.CreateFromRgbPalette(&empty, 0), TAV_FAILURE);
    EXPECT_EQ(m_Messages, "");
    QelRgbPalette some = QelRgbPalette::Create(200);
    // The second argument asks for a mode that needs the full 256 colours, so 200 are refused with
    // an assertion even though the same count is accepted with 0, as the next test shows.
    EXPECT_EQ(palette.CreateFromRgbPalette(&some, 1), TAV_FAILURE);
    EXPECT_NE(m_Assertions.find("m_ColorCount==256"), std::string::npos);
}

TEST_F(DisplayTest, WinPaletteHandleFollowsNewEntriesAndCounts)
{
    QelWinPalette palette;
    QelRgbPalette colours = QelRgbPalette::Create(256);
    ASSERT_EQ(palette.CreateFromRgbPalette(&colours, 0), TAV_SUCCESS);
    // Fetching the handle once before the loop matters: from then on a handle exists, and later
    // entries and counts have to reach it.
    ASSERT_NE(palette.GetHandle(), nullptr);
    PALETTEENTRY got;
    // Shrinking and growing again catches a handle that keeps its former size. The last entry is
    // marked with the count cut to a byte, so 200 gives red 200 and 256 gives red 0.
    for (int count : {256, 200, 256}) {
        colours = QelRgbPalette::Create(count);
        colours.m_Entries[size_t(count - 1)] = {uint8_t(count), 7, 8, 0};
        ASSERT_EQ(palette.CreateFromRgbPalette(&colours, 0), TAV_SUCCESS);
        HPALETTE handle = palette.GetHandle();
        // With no buffer to fill, GetPaletteEntries returns the number of entries in the palette.
        EXPECT_EQ(GetPaletteEntries(handle, 0, 0, nullptr), unsigned(count));
        // Five entries are requested from the last index on, but one exists there, so the call
        // returns 1 and the single PALETTEENTRY is large enough.
        ASSERT_EQ(GetPaletteEntries(handle, unsigned(count - 1), 5, &got), 1u);
        EXPECT_EQ((std::array<int, 3>{got.peRed, got.peGreen, got.peBlue}), (std::array<int, 3>{count & 255, 7, 8}));
    }
}

// The buffer's pixels, as the window shows them through the palette.
class BlitTest : public DisplayTest {
protected:
    // Draws one frame and returns what the window shows. The buffer gets a diagonal pattern, the
    // blit list is replaced by the given rectangles, and RedrawBufferUnprepare copies them to the
    // window. The pattern uses the indices 10 to 209. The list is cleared after the prepare step,
    // so that nothing but the given rectangles is copied. The coordinates are left, top, right and
    // bottom, with the last two included.
    std::vector<uint32_t> Frame(const std::vector<std::array<int, 4>>& rects)
    {
        QelDisplayWinG& display = *m_pDisplay;
        EXPECT_EQ(display.RedrawBufferPrepare(), TAV_SUCCESS);
        QelRenderBuffer& buffer = *display.m_pRenderBuffer;
        for (int y = 0; y < buffer.GetSizeY(); ++y)
            for (int x = 0; x < buffer.GetSizeX(); ++x)
                *buffer.PixelAt(x, y) = uint8_t(10 + (x + y) % 200);
        display.m_pBlitList->Clear();
        for (const auto& r : rects)
            display.m_pBlitList->Add(r[0], r[1], r[2], r[3]);
        EXPECT_EQ(display.RedrawBufferUnprepare(), TAV_SUCCESS);
        int w = 0, h = 0;
        return QelWinReadPixels(display.m_hWnd, &w, &h);
    }
    // The colour that the pattern of Frame takes at a buffer position under the colour map of
    // resource 7, as 0xRRGGBB. At (20, 10) the index is 10 + 30 = 40 and the colour (40, 215, 40).
    // The two formulas have to be changed together.
    uint32_t Expected(int x, int y) const
    {
        int i = 10 + (x + y) % 200;  // past the static colours this display keeps
        return uint32_t(i) << 16 | uint32_t(255 - i) << 8 | uint32_t(i);
    }
};

TEST_F(BlitTest, RectanglesAreClippedToTheBlitArea)
{
    Open("QelDisplayWinG", 64, 32);
    ASSERT_EQ(m_pDisplay->UpdateColormap(7, 1), TAV_SUCCESS);
    // Reaching beyond every side: the whole area, its last column and row too.
    std::vector<uint32_t> pixels = Frame({{-5, -3, 100, 40}});
    ASSERT_EQ(pixels.size(), 64u * 32u);
    // Clipped in place to the last column and row (inclusive coordinates).
    const QelBlitRect* head = m_pDisplay->m_pBlitList->GetHead();
    ASSERT_NE(head, nullptr);
    EXPECT_EQ((std::array<int, 4>{head->left, head->top, head->right, head->bottom}), (std::array<int, 4>{0, 0, 63, 31}));
    for (auto [x, y] : {std::pair{0, 0}, {63, 0}, {0, 31}, {63, 31}, {20, 10}})
        EXPECT_EQ(pixels[size_t(y * 64 + x)], Expected(x, y)) << x << "," << y;
}

TEST_F(BlitTest, OnlyListedRectanglesAreCopied)
{
    Open("QelDisplayWinG", 64, 32);
    ASSERT_EQ(m_pDisplay->UpdateColormap(7, 1), TAV_SUCCESS);
    // Black is a colour that the pattern cannot produce, so a pixel that is still 0 was not
    // copied. The temporary RECT lives until the end of the statement, which covers the call.
    FillRect(m_pDisplay->m_hDC, std::make_unique<RECT>(RECT{0, 0, 64, 32}).get(), 0, 0, 0);
    // An empty rectangle (right < left) is passed over.
    std::vector<uint32_t> pixels = Frame({{10, 4, 12, 5}, {30, 0, 20, 10}});
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x) {
            // Both ends belong to the rectangle: 10 to 12 and 4 to 5 make 3 x 2 = 6 pixels.
            bool inside = x >= 10 && x <= 12 && y >= 4 && y <= 5;
            EXPECT_EQ(pixels[size_t(y * 64 + x)], inside ? Expected(x, y) : 0u) << x << "," << y;
        }
}

TEST_F(BlitTest, ColourChangesShowOnTheNextFrame)
{
    // 68 columns: whole groups of eight and a remainder of four, on every row
    // of the bottom-up buffer.
    Open("QelDisplayWinG", 68, 6);
    ASSERT_EQ(m_pDisplay->UpdateColormap(7, 1), TAV_SUCCESS);
    // Compares the whole window, where pixels of the changed index must have the new colour and
    // the rest the old one. Passing -1 means that no index was changed, as the pattern starts at
    // 10.
    auto check = [this](const std::vector<uint32_t>& pixels, int changed, uint32_t colour) {
        ASSERT_EQ(pixels.size(), 68u * 6u);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 68; ++x) {
                uint32_t want = 10 + (x + y) % 200 == changed ? colour : Expected(x, y);
                EXPECT_EQ(pixels[size_t(y * 68 + x)], want) << x << "," << y;
            }
    };
    check(Frame({{0, 0, 67, 5}}), -1, 0);
    // Index 15 lies where x + y is 5, from column 5 in the first row to column 0 in the last;
    // index 70 lies where x + y is 60. A change must therefore hit one pixel per row and leave its
    // neighbours alone.
    for (auto [index, red] : {std::pair{15, 1}, {70, 200}}) {
        ASSERT_EQ(m_pDisplay->UpdateColormapEntry(index, red, 2, 3, 0), TAV_SUCCESS);
        check(Frame({{0, 0, 67, 5}}), index, uint32_t(red) << 16 | 2u << 8 | 3u);
        // Puts the record's colour back, so that the next round starts from the unchanged map and
        // Expected holds again for this index.
        ASSERT_EQ(m_pDisplay->UpdateColormapEntry(index, index, 255 - index, index, 0), TAV_SUCCESS);
    }
}

// A blit whose destination starts left of or above the window: its first
// column and row show the source pixels that fall there, nothing is shifted.
TEST_F(BlitTest, BlitsReachingPastTheWindowsTopLeftShowTheirOwnPixels)
{
    Open("QelDisplayWinG", 64, 32);
    ASSERT_EQ(m_pDisplay->UpdateColormap(7, 1), TAV_SUCCESS);
    QelDisplayWinG& display = *m_pDisplay;
    for (auto [destX, destY] : {std::pair{-3, -2}, {-5, 0}, {0, -7}, {4, 3}}) {
        SCOPED_TRACE(testing::Message() << destX << "," << destY);
        // The frame's own copy lists only an empty rectangle: the window shows this blit alone.
        ASSERT_EQ(display.RedrawBufferPrepare(), TAV_SUCCESS);
        QelRenderBuffer& buffer = *display.m_pRenderBuffer;
        for (int y = 0; y < buffer.GetSizeY(); ++y)
            for (int x = 0; x < buffer.GetSizeX(); ++x)
                *buffer.PixelAt(x, y) = uint8_t(10 + (x + y) % 200);
        FillRect(display.m_hDC, std::make_unique<RECT>(RECT{0, 0, 64, 32}).get(), 0, 0, 0);
        // Copies straight from the buffer's device context, past the blit list, which would have
        // clipped the rectangle. It comes after the pattern and the black fill, since it needs the
        // first and would be wiped out by the second.
        ASSERT_TRUE(WinGBitBlt(display.m_hDC, destX, destY, 64, 32, display.m_hWinGDC, 0, 0));
        display.m_pBlitList->Clear();
        display.m_pBlitList->Add(1, 1, 0, 0);
        ASSERT_EQ(display.RedrawBufferUnprepare(), TAV_SUCCESS);
        int w = 0, h = 0;
        std::vector<uint32_t> pixels = QelWinReadPixels(display.m_hWnd, &w, &h);
        ASSERT_EQ(pixels.size(), 64u * 32u);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 64; ++x) {
                // For the destination (-3, -2) the window's corner shows source pixel (3, 2),
                // index 15, and the copy ends at column 60 and row 29; what lies beyond stays
                // black. For (4, 3) the uncovered part is on the left and at the top instead.
                const bool covered = x >= destX && y >= destY && x - destX < 64 && y - destY < 32;
                EXPECT_EQ(pixels[size_t(y * 64 + x)], covered ? Expected(x - destX, y - destY) : 0u) << x << "," << y;
            }
    }
}

TEST_F(BlitTest, ScaledWindowStretchesTheWholeBuffer)
{
    Open("QelDisplayWinG", 128, 64, 64, 32);
    ASSERT_EQ(m_pDisplay->UpdateColormap(7, 1), TAV_SUCCESS);
    EXPECT_DOUBLE_EQ(m_pDisplay->m_ScaleX, 2.0);
    // Just one pixel is listed, yet the far corner is checked too: when scaling, the whole buffer
    // is stretched and the list does not limit the copy.
    std::vector<uint32_t> pixels = Frame({{0, 0, 0, 0}});
    EXPECT_EQ(pixels[size_t(0)], Expected(0, 0));
    EXPECT_EQ(pixels[size_t(63 * 128 + 127)], Expected(63, 31));
    // Window column 41 and row 20 are halved to source column 20 and row 10; the odd column falls
    // on the same source pixel as column 40.
    EXPECT_EQ(pixels[size_t(20 * 128 + 41)], Expected(20, 10));
}

// At trace level 5 and up the display's operations trace their entry: the
// method and the detail, then the same with the time; below it nothing.
TEST_F(DisplayTest, OperationsTraceTheirEntryAtLevelFive)
{
    QelDebugCenter center;
    global_pDebugCenter = &center;
    for (int level : {4, 5}) {
        SCOPED_TRACE(level);
        center.m_TraceLevel = level;
        ::testing::internal::CaptureStderr();
        Open("QelDisplayWinG256", 64, 32);
        m_pDisplay->UpdateColormap(7, 1);
        Close();
        const std::string traces = ::testing::internal::GetCapturedStderr();
        if (level == 4) {  // (SDL may say something of its own)
            EXPECT_EQ(traces.find("QelDisplay"), std::string::npos) << traces;
            continue;
        }
        // The lines are a selection from one life of a display, from opening through the colour
        // map to closing. Those that end in "this=$" or "pRgbPalette=" stop in front of a pointer,
        // whose value differs from run to run.
        for (const char* line : {"QelDisplayWindows::OpenDisplay() .\n", "QelDisplayWinG::OpenWindow()  this=$",
                                 "QelDisplayWindows::UpdateColormap() . ID=7\n",
                                 "QelDisplayWinG256::LoadColormap() . ID=7\n",
                                 "QelDisplayWinG::CreateRenderBuffer() Size=64x32.\n",
                                 "QelDisplayWindows::SetRgbPalette() . pRgbPalette=", "QelDisplayWinG::CloseWindow() this=$",
                                 "QelDisplayWindows::CloseDisplay() .\n",
                                 "<time>   QelDisplayWindows::OpenDisplay() .\n"})
            EXPECT_NE(traces.find(line), std::string::npos) << line << "\n" << traces;
    }
    // The centre is a local object and TearDown does not reset this global, so it has to be
    // cleared before the test ends.
    global_pDebugCenter = nullptr;
}

// Scaling by whole multiples: a window of 200 x 100 shows the 64 x 32 buffer
// three times over, centred, where it would be 3.125 times otherwise.
TEST_F(BlitTest, WholeScalingKeepsThePixelsSquare)
{
    Open("QelDisplayWinG", 128, 64, 64, 32);
    ASSERT_EQ(m_pDisplay->UpdateColormap(7, 1), TAV_SUCCESS);
    m_pDisplay->ResizeWindow(200, 100);
    // Both directions give the same factor: 200 / 64 and 100 / 32 are 3.125.
    EXPECT_DOUBLE_EQ(m_pDisplay->m_ScaleX, 3.125);
    m_pDisplay->m_WholeScale = true;
    // The flag takes effect when the sizes are worked out again, hence the second resize to the
    // same size.
    m_pDisplay->ResizeWindow(200, 100);
    EXPECT_DOUBLE_EQ(m_pDisplay->m_ScaleX, 3.0);
    // Three times the buffer is 192 x 96, and half of the remaining 8 columns and 4 rows goes
    // before the picture.
    EXPECT_EQ((std::array<int, 4>{m_pDisplay->m_BlitX, m_pDisplay->m_BlitY, m_pDisplay->m_BlitWidth,
                                  m_pDisplay->m_BlitHeight}),
              (std::array<int, 4>{4, 2, 192, 96}));
    // The smaller factor counts, 40 / 32 = 1.25 and not 100 / 64, and is cut to 1. In a window of
    // half the buffer's size the factor stays 0.5, as cutting it would leave nothing to show.
    m_pDisplay->ResizeWindow(100, 40);  // smaller than twice: once, never below
    EXPECT_DOUBLE_EQ(m_pDisplay->m_ScaleX, 1.0);
    m_pDisplay->ResizeWindow(32, 16);
    EXPECT_DOUBLE_EQ(m_pDisplay->m_ScaleX, 0.5);
}

TEST_F(BlitTest, AWindowOfAnotherShapeShowsTheBufferCentred)
{
    // 64 x 32 scaled by 1.25 into 128 x 40: 80 columns from column 24 on.
    Open("QelDisplayWinG", 128, 40, 64, 32);
    ASSERT_EQ(m_pDisplay->UpdateColormap(7, 1), TAV_SUCCESS);
    FillRect(m_pDisplay->m_hDC, std::make_unique<RECT>(RECT{0, 0, 128, 40}).get(), 0, 0, 0);
    std::vector<uint32_t> pixels = Frame({{0, 0, 63, 31}});
    ASSERT_EQ(pixels.size(), 128u * 40u);
    for (int y : {0, 39}) {
        EXPECT_EQ(pixels[size_t(y * 128 + 23)], 0u) << y;   // the margins stay as they were
        EXPECT_EQ(pixels[size_t(y * 128 + 104)], 0u) << y;
    }
    EXPECT_EQ(pixels[size_t(24)], Expected(0, 0));
    // The last copied column is 103, 79 columns into the picture: 79 / 1.25 is 63.2, so it shows
    // source column 63. Row 39 leads to source row 31 in the same way.
    EXPECT_EQ(pixels[size_t(39 * 128 + 103)], Expected(63, 31));
}

// With the whole palette the scripts' own, every index shows its entry,
// the last one too.
TEST_F(DisplayTest, EveryIndexShowsItsPaletteEntry)
{
    m_Environment.Set("DISPLAYCOLORS", "256");
    auto& display = dynamic_cast<QelDisplayWinG256&>(Open("QelDisplayWinG256", 256, 2));
    ASSERT_EQ(display.UpdateColormap(7, 1), TAV_SUCCESS);
    ASSERT_EQ(display.RedrawBufferPrepare(), TAV_SUCCESS);
    QelRenderBuffer& buffer = *display.m_pRenderBuffer;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 256; ++x)
            *buffer.PixelAt(x, y) = uint8_t(x);
    display.m_pBlitList->Clear();
    display.m_pBlitList->Add(0, 0, 255, 1);
    ASSERT_EQ(display.RedrawBufferUnprepare(), TAV_SUCCESS);
    int w = 0, h = 0;
    std::vector<uint32_t> pixels = QelWinReadPixels(display.m_hWnd, &w, &h);
    ASSERT_EQ(pixels.size(), 512u);
    const auto& entries = display.GetWinPalette()->pLogicalPalette->palPalEntry;
    for (int x = 0; x < 256; ++x) {
        // The expected colour is taken from the palette in use and not from the record, so the
        // test is about the way from index to window, whatever the entries hold.
        const uint32_t want = uint32_t(entries[x].peRed) << 16 | uint32_t(entries[x].peGreen) << 8 | entries[x].peBlue;
        EXPECT_EQ(pixels[size_t(x)], want) << x;
        EXPECT_EQ(pixels[size_t(256 + x)], want) << x;
    }
}

TEST_F(DisplayTest, ScreenshotsTakeTheFirstFreeNumber)
{
    // The process number keeps parallel runs apart; the directory is emptied first in case an
    // earlier run with the same number left files.
    fs::path dir = fs::temp_directory_path() / ("rz-shots-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const char* name : {"scrn0001.bmp", "scrn0003.bmp"})
        std::ofstream(dir / name) << "keep";
    m_Environment.Set("GamePath", dir.string());
    QelDisplayWinG& display = Open("QelDisplayWinG", 64, 32);
    ASSERT_EQ(display.UpdateColormap(7, 1), TAV_SUCCESS);
    ASSERT_EQ(display.RedrawBufferPrepare(), TAV_SUCCESS);
    display.m_pRenderBuffer->Fill(9);
    // The request is a flag that the next RedrawBufferUnprepare serves and sets back to 0. It may
    // be raised within a frame, as here, or before the frame begins, as for the second picture
    // below.
    display.m_ScreenshotRequest = 1;
    ASSERT_EQ(display.RedrawBufferUnprepare(), TAV_SUCCESS);
    EXPECT_EQ(display.m_ScreenshotRequest, 0);
    ASSERT_TRUE(fs::exists(dir / "scrn0002.bmp"));
    // File header, info header, 256 palette entries of four bytes and one byte per pixel: 3126
    // bytes. The files that were there before must keep their four bytes.
    EXPECT_EQ(fs::file_size(dir / "scrn0002.bmp"), 14u + 40u + 1024u + 64u * 32u);
    EXPECT_EQ(fs::file_size(dir / "scrn0001.bmp"), 4u);
    EXPECT_EQ(fs::file_size(dir / "scrn0003.bmp"), 4u);
    display.m_ScreenshotRequest = 1;
    ASSERT_EQ(display.RedrawBufferPrepare(), TAV_SUCCESS);
    ASSERT_EQ(display.RedrawBufferUnprepare(), TAV_SUCCESS);
    EXPECT_TRUE(fs::exists(dir / "scrn0004.bmp"));
    fs::remove_all(dir);
}

TEST_F(DisplayTest, MessagesBecomeInteractionEvents)
{
    QelDisplayWinG& display = Open("QelDisplayWinG", 128, 64, 64, 32);
    HWND w = display.m_hWnd;
    // Posted messages wait in the queue until EventLoop turns them into events, so the order of
    // posting is the order expected in the list below.
    PostMessage(w, WM_KEYDOWN, VK_ESCAPE, 0);
    PostMessage(w, WM_KEYDOWN, VK_ESCAPE, intptr_t(1) << 30);  // auto-repeat: dropped
    PostMessage(w, WM_KEYUP, 'Q', 0);
    // The position is packed with y in the high and x in the low half. The window is twice the
    // buffer's size, so (100, 60) arrives as buffer position (50, 30).
    PostMessage(w, WM_MOUSEMOVE, 0, (60 << 16) | 100);
    display.EventLoop();
    QelInteractionEvent e;
    std::vector<std::array<int, 4>> got;
    while (display.PopInteractionEvent(&e))
        got.push_back({e.m_Type, e.m_Arg[0], e.m_Arg[1], e.m_Arg[2]});
    std::vector<std::array<int, 4>> want = {{4, QEL_KEY_ESCAPE, 0, 0}, {5, 'Q', 0, 0}, {1, 50, 30, 0}};
    EXPECT_EQ(got, want);
    // Alt+F4 comes in as a system key; it sets the kernel's exit flag.
    PostMessage(w, WM_SYSKEYDOWN, VK_F4, 0);
    display.EventLoop();
    EXPECT_EQ(m_Kernel.GetExitFlag(), 1);
}

}  // namespace

// A bitmap drawn across each edge of the buffer: what lies inside shows the
// bitmap's own pixels, nothing is shifted or cut short, nothing spills over.
TEST(RenderBuffer, BitmapsAreClippedAtEveryEdge)
{
    constexpr int W = 12, H = 8, BW = 4, BH = 3;
    QelBitmap bitmap;
    ASSERT_TRUE(bitmap.CreateUnencoded(BW, BH, BW, nullptr));
    bitmap.SetFlags(uint8_t(bitmap.Flags() | QEL_BITMAP_OPAQUE));
    // Stored bottom-up: display row r is stored row BH - 1 - r.
    auto value = [](int c, int r) { return uint8_t(100 + 10 * r + c); };
    for (int r = 0; r < BH; ++r)
        for (int c = 0; c < BW; ++c)
            bitmap.Pixels()[size_t(BH - 1 - r) * BW + size_t(c)] = value(c, r);
    std::vector<uint8_t> pixels(size_t(W) * H);
    QelRenderBuffer buffer;
    // The buffer draws into memory that belongs to the test, so the vector is declared before it
    // and outlives it.
    ASSERT_EQ(buffer.Create(pixels.data(), W, H, pixels.size(), 0, 0), TAV_SUCCESS);
    // Top-left corners: across the left, top, right and bottom edges, and inside.
    for (auto [left, top] : {std::pair{-2, -1}, {-3, 5}, {10, -2}, {9, 6}, {W - BW, H - BH}, {3, 2}}) {
        SCOPED_TRACE(testing::Message() << left << "," << top);
        buffer.Fill(0);
        // DrawBitmap takes the position of the middle, so half the size is added to the corner:
        // for (-2, -1) it is called with (0, 0), and buffer pixel (0, 0) shows value(2, 1) = 112.
        buffer.DrawBitmap(bitmap.m_Data.data(), bitmap.m_Data.size(), left + BW / 2, top + BH / 2, false);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const int c = x - left, r = y - top;
                const bool inside = c >= 0 && c < BW && r >= 0 && r < BH;
                EXPECT_EQ(*buffer.PixelAt(x, y), inside ? value(c, r) : 0) << x << "," << y;
            }
    }
}
