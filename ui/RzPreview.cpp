/*
 * Shows a compiled bitmap in its palette's colours, centred on a scrollable canvas with a grid and
 * outlines of common screen sizes. Each paint rebuilds an 8-bit indexed image of the visible part:
 * the background first, then the content, then the overlay, and the painter copies it to the
 * viewport. Without a palette nothing is rendered and an error text appears instead. The preview
 * window therefore loads the palette first and decodes the bitmap only when that worked. Both
 * scroll bars determine where the canvas centre lies, and all drawing is placed relative to that
 * point.
 */
#include "RzPreview.h"

#include "Extprog/LinkHeader.h"
#include "ProjView/DObFile.h"
#include "TavMessageView.h"

#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>

namespace {

// Drawing into an indexed image, display coordinates, clipped.
void VerticalLine(QImage& image, int x, int y1, int y2, uint8_t color)
{
    if (x < 0 || x >= image.width())
        return;
    if (y1 > y2)
        std::swap(y1, y2);
    // y2 is exclusive: 0 to 10 colours rows 0 to 9. Clipping comes after the swap, so the loop
    // does not run for a line wholly outside the image.
    y1 = std::max(y1, 0);
    y2 = std::min(y2, image.height());
    for (int y = y1; y < y2; ++y)
        image.scanLine(y)[x] = color;
}

// Like VerticalLine, with x2 exclusive.
void HorizontalLine(QImage& image, int y, int x1, int x2, uint8_t color)
{
    if (y < 0 || y >= image.height())
        return;
    if (x1 > x2)
        std::swap(x1, x2);
    x1 = std::max(x1, 0);
    x2 = std::min(x2, image.width());
    // A span wholly outside the image ends up with x1 >= x2 after clipping. Its negative length
    // would turn into a huge size_t for memset, so the test must stay.
    if (x1 < x2)
        std::memset(image.scanLine(y) + x1, color, size_t(x2 - x1));
}

// Both corners belong to the outline, while the line functions exclude their end, hence the + 1.
// The corners are sorted first so that the + 1 extends the larger coordinate.
void Rectangle(QImage& image, int x1, int y1, int x2, int y2, uint8_t color)
{
    if (x1 > x2)
        std::swap(x1, x2);
    if (y1 > y2)
        std::swap(y1, y2);
    HorizontalLine(image, y1, x1, x2 + 1, color);
    HorizontalLine(image, y2, x1, x2 + 1, color);
    VerticalLine(image, x1, y1, y2 + 1, color);
    VerticalLine(image, x2, y1, y2 + 1, color);
}

// The light text left of the middle; over the canvas it gets a dark backing,
// as the grid's own grey would hide it.
void DrawErrorText(QPainter& painter, const QRect& area, const QString& text, bool backing)
{
    QFont font(QStringLiteral("Monospace"));
    font.setStyleHint(QFont::TypeWriter);
    font.setPixelSize(12);
    painter.setFont(font);
    // This is the start of the text's baseline, not its top left corner. boundingRect is relative
    // to the same point, so moving it by this offset puts the backing behind the text.
    const QPoint at(area.width() / 2 - 100, area.height() / 2);
    if (backing)
        painter.fillRect(painter.fontMetrics().boundingRect(text).translated(at).adjusted(-4, -3, 4, 3),
                         QColor(100, 100, 100));
    painter.setPen(QColor(200, 200, 200));
    painter.drawText(at, text);
}

}  // namespace

RzRenderView::RzRenderView(QWidget* parent) : QAbstractScrollArea(parent)
{
    // Bars that are always shown keep the viewport's size independent of their ranges, so Layout
    // can set the ranges from resizeEvent without causing another resize.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Qt no longer clears the viewport before a paint, so paintEvent has to cover all of it, by
    // the image or by the grey fill.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, viewport(), [this] { viewport()->update(); });
    connect(verticalScrollBar(), &QScrollBar::valueChanged, viewport(), [this] { viewport()->update(); });
}

void RzRenderView::SetPalette(std::optional<QelRgbPalette> palette)
{
    m_Palette = std::move(palette);
    viewport()->update();
}

// Gives the palette index nearest to a colour, so that grid and frames can be drawn in whatever
// palette is loaded.
int RzRenderView::Closest(int red, int green, int blue, int fallback) const
{
    if (!m_Palette)
        return fallback;
    return m_Palette->NearestColor(uint8_t(red), uint8_t(green), uint8_t(blue), 0, QEL_MAX_COLORS - 1);
}

// The canvas centre in viewport coordinates. With a viewport 300 wide and the bar at CANVAS_SIZE /
// 2 - 150, x is 150, the middle. Scrolling far enough makes it negative.
QPoint RzRenderView::CanvasCentre() const
{
    return {CANVAS_SIZE / 2 - horizontalScrollBar()->value(), CANVAS_SIZE / 2 - verticalScrollBar()->value()};
}

void RzRenderView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    Layout();
}

void RzRenderView::Layout()
{
    const QSize client = viewport()->size();
    for (auto [bar, extent] : {std::pair{horizontalScrollBar(), client.width()}, {verticalScrollBar(), client.height()}}) {
        // The range has to be set before the value, because a scroll bar clamps its value to the
        // current range. Each resize centres the canvas again and drops the user's scroll
        // position.
        bar->setRange(0, std::max(0, CANVAS_SIZE - extent));
        bar->setPageStep(CANVAS_SIZE / 5);
        bar->setSingleStep(CANVAS_SIZE / 25);
        bar->setValue(CANVAS_SIZE / 2 - extent / 2);
    }
}

// Leaves a null image when there is no palette or no area to draw on; paintEvent takes that as the
// sign to show the error.
void RzRenderView::Render()
{
    const QSize client = viewport()->size();
    if (!m_Palette || client.width() <= 0 || client.height() <= 0) {
        m_Image = QImage();
        return;
    }
    // Rows of the indexed image are a multiple of 4 bytes wide.
    const int width = (client.width() + 3) / 4 * 4;
    // The image is reused while its size fits. A client width of 297 is compared as 300, and the
    // surplus columns fall outside the viewport.
    if (m_Image.width() != width || m_Image.height() != client.height())
        m_Image = QImage(width, client.height(), QImage::Format_Indexed8);
    // Entries beyond the palette's own colours stay black, so every byte value a pixel can hold
    // has a colour.
    QList<QRgb> table(QEL_MAX_COLORS, qRgb(0, 0, 0));
    for (int i = 0; i < m_Palette->NumColors(); ++i) {
        const QelRgbEntry& e = m_Palette->m_Entries[size_t(i)];
        table[i] = qRgb(e.red, e.green, e.blue);
    }
    m_Image.setColorTable(table);
    DrawBackground(m_Image);
    DrawContent(m_Image);
    DrawOverlay(m_Image);
}

void RzRenderView::paintEvent(QPaintEvent*)
{
    Render();
    QPainter painter(viewport());
    if (m_Image.isNull()) {
        painter.fillRect(viewport()->rect(), QColor(100, 100, 100));
        DrawErrorText(painter, viewport()->rect(), QStringLiteral("Error: no palette defined"), false);
        return;
    }
    painter.drawImage(0, 0, m_Image);
    // Runs on the painter after the image is copied, so what it draws is not limited to the
    // palette's colours.
    AfterDraw(painter);
}

void RzRenderView::DrawBackground(QImage& image)
{
    const uint8_t lineA = uint8_t(Closest(180, 180, 180, 0));
    const uint8_t back = uint8_t(Closest(200, 200, 200, 255));
    const uint8_t lineB = uint8_t(Closest(230, 230, 230, 0));
    const QPoint centre = CanvasCentre();
    // In C++ the remainder of a negative number is negative: a centre at -1 gives -1, and adding
    // GRID makes it GRID - 1. The grid thus moves with the canvas and always starts inside the
    // first cell.
    const int ox = ((centre.x() % GRID) + GRID) % GRID, oy = ((centre.y() % GRID) + GRID) % GRID;
    image.fill(back);
    for (int x = ox; x < image.width(); x += GRID) {
        VerticalLine(image, x, 0, image.height(), lineB);
        // At x = 0 this asks for column -1, which VerticalLine discards.
        VerticalLine(image, x - 1, 0, image.height(), lineA);
    }
    for (int y = oy; y < image.height(); y += GRID) {
        HorizontalLine(image, y, 0, image.width(), lineB);
        HorizontalLine(image, y - 1, 0, image.width(), lineA);
    }
}

void RzRenderView::DrawContent(QImage&) {}

void RzRenderView::DrawOverlay(QImage& image)
{
    const uint8_t frame = uint8_t(Closest(255, 255, 0, 200));
    const uint8_t cross = uint8_t(Closest(255, 0, 0, 200));
    // The pairs below are half sizes: 320 and 240 reach from c.x() - 320 to c.x() + 320 and from
    // c.y() - 240 to c.y() + 240.
    const QPoint c = CanvasCentre();
    // Screens of 640 x 480, 800 x 600, 320 x 200 and 1024 x 768.
    for (auto [w, h] : {std::pair{320, 240}, {400, 300}, {160, 100}, {512, 384}})
        Rectangle(image, c.x() - w, c.y() - h, c.x() + w, c.y() + h, frame);
    VerticalLine(image, c.x(), 0, image.height(), cross);
    HorizontalLine(image, c.y(), 0, image.width(), cross);
}

RzPreviewView::RzPreviewView(QWidget* parent) : RzRenderView(parent) {}

bool RzPreviewView::LoadPaletteFile(const QString& path)
{
    // The old palette goes first, so each failure below leaves the view without one and painting
    // shows the error.
    SetPalette(std::nullopt);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // A palette needs at most 12 + 4 x 256 bytes; the rest of a longer file
    // is not read.
    const QByteArray bytes = file.read(QEL_PALETTE_HEADER_SIZE + 4 * QEL_MAX_COLORS);
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
    // Validation must precede the reads below, as the entry count taken from the bytes sizes the
    // vector and drives the loop.
    if (bytes.isEmpty() || !QelRgbPalette::Validate(data, size_t(bytes.size())))
        return false;
    // The count is little-endian: the bytes 0, 1, 0, 0 give 256.
    const int32_t count = int32_t(uint32_t(data[8]) | uint32_t(data[9]) << 8 | uint32_t(data[10]) << 16 |
                                  uint32_t(data[11]) << 24);
    QelRgbPalette palette;
    palette.m_Version = uint16_t(data[4] | data[5] << 8);
    palette.m_Entries.resize(size_t(count));
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t* e = data + QEL_PALETTE_HEADER_SIZE + 4 * i;
        palette.m_Entries[size_t(i)] = {e[0], e[1], e[2], 0};
    }
    SetPalette(std::move(palette));
    return true;
}

// False means a damaged or empty bitmap, whose error AfterDraw shows. A bitmap of another version
// returns true but leaves no pixels, so only the grid and overlay appear.
bool RzPreviewView::SetBitmap(const uint8_t* data, size_t size)
{
    m_Error.clear();
    const bool ok = QelCheckAndDecodeBitmap(data, size, [](const std::string& text) { TavAppendMessage(text); },
                                            m_Bitmap, m_Pixels);
    if (!ok || m_Bitmap.Width() <= 0 || m_Bitmap.Height() <= 0) {
        m_Pixels.clear();
        m_Error = QStringLiteral("Error: the bitmap is damaged");
    } else if (m_Bitmap.Version() != 2) {
        m_Pixels.clear();  // another version is not drawn
    }
    viewport()->update();
    return m_Error.isEmpty();
}

QPoint RzPreviewView::BitmapOrigin() const
{
    const QPoint c = CanvasCentre();
    // Integer division rounds odd sizes: a bitmap 101 wide starts 50 pixels left of the centre.
    return {c.x() - m_Bitmap.Width() / 2, c.y() - m_Bitmap.Height() / 2};
}

void RzPreviewView::DrawContent(QImage& image)
{
    if (m_Pixels.empty())
        return;
    const int width = m_Bitmap.Width(), height = m_Bitmap.Height();
    const QPoint origin = BitmapOrigin();
    // Encoded records leave their skipped pixels out; raw ones their key
    // colour unless they are opaque.
    const bool skipKey = m_Bitmap.LineTableOffset() != 0 || (m_Bitmap.Flags() & QEL_BITMAP_OPAQUE) == 0;
    const uint8_t key = uint8_t(m_Bitmap.KeyColor() & 0xFF);
    // Only the visible part is copied. With origin x at -40, a bitmap 100 wide and an image 300
    // wide, columns 40 to 99 are drawn.
    const int firstColumn = std::max(0, -origin.x()), lastColumn = std::min(width, image.width() - origin.x());
    const int firstRow = std::max(0, -origin.y()), lastRow = std::min(height, image.height() - origin.y());
    for (int r = firstRow; r < lastRow; ++r) {
        // Display row r is stored row height - 1 - r.
        const uint8_t* from = m_Pixels.data() + size_t(height - 1 - r) * size_t(width);
        // Shifted by the origin so that c indexes source and target alike; with an origin of -40
        // the first c is 40 and lands in image column 0.
        uint8_t* to = image.scanLine(origin.y() + r) + origin.x();
        for (int c = firstColumn; c < lastColumn; ++c)
            if (!skipKey || from[c] != key)
                to[c] = from[c];
    }
}

void RzPreviewView::AfterDraw(QPainter& painter)
{
    if (!m_Error.isEmpty())
        DrawErrorText(painter, viewport()->rect(), m_Error, true);
}

RzPreviewWindow::RzPreviewWindow() = default;

RzPreviewWindow::~RzPreviewWindow() { Close(); }

// Replaces any open window. The flags and the attribute keep it on top without taking the focus
// from the window being worked in.
void RzPreviewWindow::Open(CDObFile* file, const std::string& paletteFile)
{
    Close();
    m_pWindow = std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    m_pWindow->setAttribute(Qt::WA_ShowWithoutActivating);
    m_pWindow->setWindowTitle(QStringLiteral("Preview"));
    auto* layout = new QVBoxLayout(m_pWindow.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // The window owns the view as its child; m_pView only borrows it.
    m_pView = new RzPreviewView(m_pWindow.get());
    layout->addWidget(m_pView);
    QRect screen(0, 0, 1024, 768);
    if (QScreen* primary = QGuiApplication::primaryScreen())
        screen = primary->geometry();
    // Sits in the bottom right corner of the primary screen: at 1920 x 1080, from (1619, 779) to
    // (1914, 1074).
    m_pWindow->setGeometry(QRect(QPoint(screen.right() - 300, screen.bottom() - 300),
                                 QPoint(screen.right() - 5, screen.bottom() - 5)));
    m_pView->LoadPaletteFile(QString::fromStdString(paletteFile));
    if (file != nullptr && m_pView->GetPalette()) {
        // The compiled record with its real size, behind its link header.
        CLinkedBinary binary;
        // If the binary cannot be read, no bitmap is set and the view shows the empty canvas
        // without an error text.
        if (ReadLinkedBinary(file->GetBinaryFilename(), &binary) == LinkedBinaryStatus::ok)
            m_pView->SetBitmap(binary.m_Payload.data(), binary.m_Payload.size());
    }
    m_pWindow->show();
}

void RzPreviewWindow::Close()
{
    // Resetting the window also deletes the view, so the borrowed pointer is cleared with it. Does
    // nothing when no window is open.
    m_pView = nullptr;
    m_pWindow.reset();
}
