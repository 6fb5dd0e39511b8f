// A logical palette of the window layer built from an engine palette, with
// the entries flagged so that indices reach the screen unchanged.
#pragma once

#include "qelbitmap/QelBitmap.h"
#include "TavTypes.h"
#include "winemu/QelWinEmu.h"

#include <memory>

class QelWinPalette {
public:
    QelWinPalette() = default;
    ~QelWinPalette();
    QelWinPalette(const QelWinPalette&) = delete;
    QelWinPalette& operator=(const QelWinPalette&) = delete;

    // keepSystemColors: entries 0-9 and 246-255 come from the system palette
    // (the palette must have 256 colours); the others from the engine palette.
    enumOK CreateFromRgbPalette(const QelRgbPalette* palette, int keepSystemColors);
    // The palette handle, made on first use; none without a logical palette.
    HPALETTE GetHandle();
    // A new engine palette with the logical palette's colours, or none.
    QelRgbPalette* CreateRgbPalette() const;
    // The index of the nearest entry (sum of squared differences; the first
    // wins a tie); 0 without entries.
    int GetClosestColor(int red, int green, int blue) const;

    std::unique_ptr<LOGPALETTE> pLogicalPalette;
    HPALETTE m_hPalette = nullptr;
    int m_ColorCount = 0;

private:
    void DeleteHandle();
};
