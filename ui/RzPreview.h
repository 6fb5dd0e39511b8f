// The bitmap preview: an 8-bit render view over a 2048 x 2048 canvas with a
// grid background and outlines of common screen sizes, painted through an
// indexed image whose colour table is the palette; the preview view that
// draws a compiled engine bitmap on it; and the preview tool window.
#pragma once

#include "ProjView/DObSeams.h"
#include "qelbitmap/QelBitmap.h"

#include <QAbstractScrollArea>
#include <QImage>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

class QWidget;

class RzRenderView : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int CANVAS_SIZE = 2048;
    static constexpr int GRID = 20;

    explicit RzRenderView(QWidget* parent = nullptr);

    // The palette the view paints with; none shows "Error: no palette defined".
    void SetPalette(std::optional<QelRgbPalette> palette);
    const std::optional<QelRgbPalette>& GetPalette() const { return m_Palette; }
    // The last painted picture: indices into the palette's colour table.
    const QImage& GetImage() const { return m_Image; }
    // The palette's entry nearest to the colour, 0 or `fallback` without one.
    int Closest(int red, int green, int blue, int fallback) const;
    // The canvas centre in view coordinates.
    QPoint CanvasCentre() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    virtual void DrawBackground(QImage& image);
    virtual void DrawContent(QImage& image);
    virtual void DrawOverlay(QImage& image);
    virtual void AfterDraw(class QPainter&) {}

private:
    void Layout();
    void Render();

    std::optional<QelRgbPalette> m_Palette;
    QImage m_Image;
};

class RzPreviewView : public RzRenderView {
    Q_OBJECT
public:
    explicit RzPreviewView(QWidget* parent = nullptr);

    // Reads the palette file (a ".pal" record); false when it is missing or
    // not valid, the view then has no palette.
    bool LoadPaletteFile(const QString& path);
    // Takes a compiled bitmap record; it is validated against its size and
    // decoded before it is drawn. False for a damaged record (the view then
    // shows an error text instead of the bitmap).
    bool SetBitmap(const uint8_t* data, size_t size);
    bool HasBitmap() const { return !m_Pixels.empty(); }
    const QString& GetError() const { return m_Error; }
    // Where the bitmap's top-left pixel lands in the view.
    QPoint BitmapOrigin() const;

protected:
    void DrawContent(QImage& image) override;
    void AfterDraw(QPainter& painter) override;

private:
    QelBitmap m_Bitmap;
    std::vector<uint8_t> m_Pixels;  // decoded rows in file order
    QString m_Error;
};

// The single preview tool window: always on top, without focus, near the
// bottom-right corner of the screen.
class RzPreviewWindow : public CDObPreviewWindow {
public:
    RzPreviewWindow();
    ~RzPreviewWindow() override;
    bool IsOpen() const override { return m_pWindow != nullptr; }
    void Open(CDObFile* file, const std::string& paletteFile) override;
    void Close() override;

    QWidget* GetWindow() const { return m_pWindow.get(); }
    RzPreviewView* GetView() const { return m_pView; }

private:
    std::unique_ptr<QWidget> m_pWindow;
    RzPreviewView* m_pView = nullptr;
};
