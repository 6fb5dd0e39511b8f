// The bitmap preview on the built demo project: each kind of compiled bitmap
// painted in its palette's colours, the tree's delayed preview opening it, a
// damaged record and a missing palette shown as errors.
#include "Extprog/LinkHeader.h"
#include "ProjView/DObFile.h"
#include "ProjView/DObSeams.h"
#include "RzCommandIds.h"
#include "RzMainFrame.h"
#include "RzMessageView.h"
#include "RzPreview.h"
#include "RzProjectFrame.h"
#include "RzQtUi.h"
#include "RzTreeView.h"
#include "Tavdoc/ProjectDoc.h"
#include "TavApp/TavApp.h"
#include "UiTestSupport.h"

#include <QAbstractButton>
#include <QAction>
#include <QMessageBox>
#include <QSet>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The suite builds one copy of the demo project, and its tests then open bitmap previews through
// the tree and check both the view's state and its painted pixels. Control runs from a selection
// in the tree, through a start delay fired by hand, to the preview window, whose view is compared
// with the compiled record that the test reads and decodes on its own. The application, frame and
// user interface are static and shared, so a test closes its preview by firing the end delay
// before it returns. When the suite's setup stops early, SetUp fails every test at once.
class UiPreviewTest : public ::testing::Test {
protected:
    // The demo is built once for all tests of the suite.
    static void SetUpTestSuite()
    {
        UiApp();
        s_Dir = UiCopyDemo("preview");
        s_OldDir = fs::current_path();
        // The last argument 0 keeps a value the caller has set. The fallback is the directory the
        // tests were started in, which has to be noted before the working directory moves to the
        // copy.
        setenv("RZ_SCREENSHOTS", s_OldDir.c_str(), 0);
        fs::current_path(s_Dir);
        s_pUi = new CRzQtUi;
        TavSetUserInterface(s_pUi);
        // Nobody is there to answer a modal dialog, so a message box that offers Yes gets Yes and
        // any other dialog is rejected. The return after the click keeps the answer from being
        // followed by a rejection.
        RzSetModalHook([](QDialog& dialog) {
            if (auto* box = qobject_cast<QMessageBox*>(&dialog))
                if (QAbstractButton* yes = box->button(QMessageBox::Yes)) {
                    yes->click();
                    return;
                }
            dialog.reject();
        });
        s_pApp = new CTavApp;
        s_pApp->InitInstance();
        s_pFrame = new RzMainFrame(*s_pApp, *s_pUi);
        s_pFrame->show();
        // An early return here or below leaves s_Built false, which SetUp turns into a failure of
        // each test.
        if (!s_pFrame->OpenProject((s_Dir / "demo.pro").string()))
            return;
        QCoreApplication::processEvents();
        s_pFrame->UpdateCommands();
        QAction* build = s_pFrame->GetAction(RzCmd::Build);
        if (build == nullptr || !build->isEnabled())
            return;
        build->trigger();
        // True means that the build stopped running within the wait, not that every file compiled.
        // A missing or bad binary shows up later, when Record checks the read status.
        s_Built = UiWaitFor([] { return !s_pFrame->GetProjectFrame()->GetProjectDocument()->IsBuildRunning(); });
        // What the end of the build posted (the log, the tree's refresh) is done.
        s_pFrame->GetProjectFrame()->GetMessageView()->Flush();
        QCoreApplication::processEvents();
    }
    static void TearDownTestSuite()
    {
        RzSetModalHook({});
        // The frame was constructed on references to the application and the user interface, so it
        // goes first. The user interface is unregistered before it is deleted.
        delete s_pFrame;
        delete s_pApp;
        TavSetUserInterface(nullptr);
        delete s_pUi;
        // The process leaves the copied directory before it is removed. The error code overload
        // keeps a failed removal from throwing.
        fs::current_path(s_OldDir);
        std::error_code ignored;
        fs::remove_all(s_Dir, ignored);
    }
    void SetUp() override
    {
        ASSERT_TRUE(s_Built);
        // With both delays manual, a preview opens and closes when a test calls Fire, so the
        // results don't depend on elapsed time.
        Tree().GetPreviewStart().SetManual(true);
        Tree().GetPreviewEnd().SetManual(true);
    }
    RzProjectTreeView& Tree() { return *s_pFrame->GetProjectFrame()->GetTree(); }
    RzPreviewWindow& Preview() { return *s_pFrame->GetPreviewWindow(); }
    // Selects the named object and returns it as a file, or null when the selected object is of
    // another class. A failed selection is recorded but does not stop the test.
    CDObFile* Find(const char* name)
    {
        EXPECT_TRUE(Tree().SelectByName(name)) << name;
        return dynamic_cast<CDObFile*>(Tree().GetSelectedObject());
    }
    // The compiled record of the file, without its link header.
    static std::vector<uint8_t> Record(CDObFile& file)
    {
        CLinkedBinary binary;
        EXPECT_EQ(ReadLinkedBinary(file.GetBinaryFilename(), &binary), LinkedBinaryStatus::ok);
        return binary.m_Payload;
    }
    // Opens the preview of the file through the tree's delayed preview.
    RzPreviewView* OpenPreview(const char* name)
    {
        QCoreApplication::processEvents();
        // Another selection first: selecting the selected file again starts nothing.
        Find("ID_BMP_PALETTE");
        Find(name);
        Tree().GetPreviewStart().Fire();
        QCoreApplication::processEvents();
        EXPECT_TRUE(Preview().IsOpen()) << name;
        // The view belongs to the preview window; the tests use it only until they fire the end
        // delay.
        return Preview().GetView();
    }

    static inline fs::path s_Dir, s_OldDir;
    static inline CRzQtUi* s_pUi = nullptr;
    static inline CTavApp* s_pApp = nullptr;
    static inline RzMainFrame* s_pFrame = nullptr;
    static inline bool s_Built = false;
};

// Takes the viewport alone, without scroll bars or frame. In RGB32 each pixel reads back with
// alpha 255, so it can be compared directly with a qRgb value.
QImage Grab(RzPreviewView& view)
{
    return view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

TEST_F(UiPreviewTest, EachKindOfBitmapIsPaintedInItsPalettesColours)
{
    struct Kind {
        const char* name;
        const char* shot;
        bool (*is)(const QelBitmap&);
    };
    // The predicates make sure that the demo still holds one bitmap of each storage kind;
    // otherwise the loop could pass without covering, say, the compressed path.
    const Kind kinds[] = {
        {"ID_BMP_SKY", "preview_plain",
         [](const QelBitmap& b) { return b.LineTableOffset() == 0 && (b.Flags() & QEL_BITMAP_OPAQUE) != 0; }},
        {"ID_BMP_HERO", "preview_transparent", [](const QelBitmap& b) { return (b.Flags() & QEL_BITMAP_OPAQUE) == 0; }},
        {"ID_BMP_GEM", "preview_compressed", [](const QelBitmap& b) { return (b.Flags() & QEL_BITMAP_RLE_FULL) != 0; }},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        CDObFile* file = Find(kind.name);
        ASSERT_NE(file, nullptr);
        QelBitmap bitmap;
        bitmap.m_Data = Record(*file);
        // The header must be complete before the flags and sizes are read from the record.
        ASSERT_GE(bitmap.m_Data.size(), size_t(QEL_BITMAP_HEADER_SIZE));
        ASSERT_TRUE(kind.is(bitmap)) << "flags " << int(bitmap.Flags());
        std::vector<uint8_t> pixels;
        ASSERT_TRUE(QelDecodeBitmap(bitmap, pixels));

        RzPreviewView* opened = OpenPreview(kind.name);
        ASSERT_NE(opened, nullptr);
        RzPreviewView& view = *opened;
        ASSERT_TRUE(view.HasBitmap());
        ASSERT_TRUE(view.GetPalette().has_value());
        UiShot(*Preview().GetWindow(), kind.shot);
        const QelRgbPalette& palette = *view.GetPalette();
        auto colour = [&palette](int index) {
            const QelRgbEntry& e = palette.m_Entries.at(size_t(index));
            return qRgb(e.red, e.green, e.blue);
        };
        // The indexed image's colour table is the palette.
        const QImage& image = view.GetImage();
        ASSERT_EQ(image.format(), QImage::Format_Indexed8);
        for (int i = 0; i < palette.NumColors(); ++i)
            ASSERT_EQ(image.color(i), colour(i)) << i;

        // On screen: every painted pixel is a palette colour, and the bitmap's
        // pixels are the palette's colours of their indices (key pixels show
        // the grid behind them unless the bitmap is opaque).
        const QImage shown = Grab(view);
        // The grid, the cross and the frames are held to the palette as well, so any blended or
        // smoothed colour on the canvas fails the check.
        QSet<QRgb> colours;
        for (const QelRgbEntry& e : palette.m_Entries)
            colours.insert(qRgb(e.red, e.green, e.blue));
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                ASSERT_TRUE(colours.contains(shown.pixel(x, y))) << x << "," << y;
        const QPoint origin = view.BitmapOrigin();
        // A bitmap with a line table leaves out its key pixels even when its opaque flag is set.
        const bool skipsKey = (bitmap.Flags() & QEL_BITMAP_OPAQUE) == 0 || bitmap.LineTableOffset() != 0;
        int compared = 0, keys = 0;
        const int cross = palette.NearestColor(255, 0, 0, 0, 255), frame = palette.NearestColor(255, 255, 0, 0, 255);
        for (int r = 0; r < bitmap.Height(); ++r)
            for (int c = 0; c < bitmap.Width(); ++c) {
                const QPoint at = origin + QPoint(c, r);
                if (!shown.rect().contains(at))
                    continue;
                // The centre cross and the screen frames lie over the bitmap.
                const QRgb seen = shown.pixel(at);
                // This also passes over bitmap pixels that happen to have one of these two
                // colours, which is why the number of compared pixels is checked at the end.
                if (seen == colour(cross) || seen == colour(frame))
                    continue;
                // Decoded rows run from the bottom up while the screen runs from the top down.
                // With height 4 and width 10, screen row 0, column 2 reads index 3 * 10 + 2 = 32.
                const uint8_t index = pixels[size_t(bitmap.Height() - 1 - r) * size_t(bitmap.Width()) + size_t(c)];
                if (skipsKey && index == uint8_t(bitmap.KeyColor())) {
                    ++keys;
                    continue;
                }
                ASSERT_EQ(seen, colour(index)) << c << "," << r;
                ++compared;
            }
        // Guards against a loop that skipped nearly everything, for example because the bitmap lay
        // outside the viewport.
        EXPECT_GT(compared, 100);
        if (std::strcmp(kind.name, "ID_BMP_HERO") == 0) {
            EXPECT_GT(keys, 0) << "a transparent bitmap shows the grid through its key pixels";
        }
        Tree().GetPreviewEnd().Fire();
        EXPECT_FALSE(Preview().IsOpen());
    }
}

TEST_F(UiPreviewTest, ADamagedRecordShowsAnErrorInsteadOfTheBitmap)
{
    RzPreviewView* opened = OpenPreview("ID_BMP_GEM");
    ASSERT_NE(opened, nullptr);
    RzPreviewView& view = *opened;
    const std::vector<uint8_t> good = Record(*Find("ID_BMP_GEM"));
    ASSERT_TRUE(view.HasBitmap());

    // The empty canvas, for comparison: an empty record.
    ASSERT_FALSE(view.SetBitmap(good.data(), 0));
    view.SetBitmap(nullptr, 0);
    const QImage failed = Grab(view);

    const size_t lines = size_t(QelBitmap{good}.LineTableOffset());
    struct Damage {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> apply;
    };
    // Each entry works on a fresh copy of the good record and breaks one thing. The second cuts
    // exactly behind the header, so the header is complete and only the data is gone.
    const Damage damages[] = {
        {"cut short", [](std::vector<uint8_t>& d) { d.resize(d.size() - 7); }},
        {"header only", [](std::vector<uint8_t>& d) { d.resize(QEL_BITMAP_HEADER_SIZE); }},
        {"huge height", [](std::vector<uint8_t>& d) { d[15] = 0x7F; }},
        {"negative width", [](std::vector<uint8_t>& d) { d[11] = 0xFF; }},
        {"line past the data", [lines](std::vector<uint8_t>& d) { d[lines + 1] = 0x7F; }},
        {"no marker", [](std::vector<uint8_t>& d) { d[0] = 'X'; }},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.what);
        std::vector<uint8_t> record = good;
        damage.apply(record);
        EXPECT_FALSE(view.SetBitmap(record.data(), record.size()));
        EXPECT_FALSE(view.HasBitmap());
        EXPECT_EQ(view.GetError().toStdString(), "Error: the bitmap is damaged");
        // Painted like the empty canvas with the same error text.
        EXPECT_EQ(Grab(view), failed);
    }
    UiShot(*Preview().GetWindow(), "preview_damaged");

    // The text on its dark backing is there, and goes with a good record.
    auto backing = [](const QImage& image) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                n += image.pixel(x, y) == qRgb(100, 100, 100);
        return n;
    };
    EXPECT_GT(backing(failed), 1000);
    ASSERT_TRUE(view.SetBitmap(good.data(), good.size()));
    EXPECT_TRUE(view.GetError().isEmpty());
    // The good bitmap's canvas has no pixel of this grey, so the count tells the error text's
    // backing from everything else.
    EXPECT_EQ(backing(Grab(view)), 0);
    Tree().GetPreviewEnd().Fire();
}

TEST_F(UiPreviewTest, AMissingPaletteShowsTheNoPaletteText)
{
    RzPreviewView* opened = OpenPreview("ID_BMP_SKY");
    ASSERT_NE(opened, nullptr);
    RzPreviewView& view = *opened;
    // The view already has a palette and a bitmap at this point; the checks below show that a
    // failed load does not leave the old ones on display.
    EXPECT_FALSE(view.LoadPaletteFile(QString::fromStdString((s_Dir / "none.pal").string())));
    // A file that is not a palette is refused too.
    EXPECT_FALSE(view.LoadPaletteFile(QString::fromStdString((s_Dir / "demo.pro").string())));
    QCoreApplication::processEvents();
    const QImage shown = Grab(view);
    EXPECT_EQ(shown.pixel(0, 0), qRgb(100, 100, 100));
    EXPECT_TRUE(view.GetImage().isNull());
    int text = 0;
    // The backing has a red value of 100 and adds 0 to the sum; only the lighter pixels of the
    // text, above 150, add 1.
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            text += qRed(shown.pixel(x, y)) > 150;
    EXPECT_GT(text, 20) << "the light text \"Error: no palette defined\"";
    UiShot(*Preview().GetWindow(), "preview_no_palette");
    Tree().GetPreviewEnd().Fire();
}

}  // namespace
