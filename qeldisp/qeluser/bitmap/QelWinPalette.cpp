/*
 * Converts engine palettes to logical palettes and back, and manages the system handle made from
 * them. CreateFromRgbPalette fills the logical entries and updates an existing handle; GetHandle
 * creates one when there is none. The handle belongs to the object, which deletes it on
 * destruction or when it no longer fits the entries. CreateRgbPalette and GetClosestColor read the
 * logical entries and need no handle.
 */
#include "qeluser/bitmap/QelWinPalette.h"

#include "qelbase/QelBase.h"

// Expects a local variable called method in the function that uses it.
#define REPORT(source, level, ...) QelReport(source, level, __FILE__, __LINE__, method, __VA_ARGS__)

QelWinPalette::~QelWinPalette()
{
    DeleteHandle();
}

void QelWinPalette::DeleteHandle()
{
    if (m_hPalette != nullptr)
        DeletePalette(m_hPalette);
    m_hPalette = nullptr;
}

enumOK QelWinPalette::CreateFromRgbPalette(const QelRgbPalette* palette, int keepSystemColors)
{
    static const char* method = "QelWinPalette::CreateFromRgbPalette()";
    if (palette == nullptr) {
        REPORT(0, 1, "trying to extract palette from null-QelRgbPalette");
        return TAV_FAILURE;
    }
    // The "CMAP" marker is checked where the record is read (LoadColormap).
    if (palette->m_Version != 1) {
        REPORT(3, 1, "trying to extract palette from QelRgbPalette with invalid version %d (current: %d)",
               palette->m_Version, 1);
        return TAV_FAILURE;
    }
    m_ColorCount = palette->NumColors();
    // From here on a rejected palette also drops the handle, so the old colours are not selected
    // any more.
    if (m_ColorCount > QEL_MAX_COLORS) {
        DeleteHandle();
        REPORT(0, 1, "QelRgbPalette contains >%d colors", QEL_MAX_COLORS);
        return TAV_FAILURE;
    }
    if (m_ColorCount == 0) {
        DeleteHandle();
        return TAV_FAILURE;
    }
    // System colours are copied index by index at both ends of the table, which fits just a full
    // 256 entries.
    if (keepSystemColors != 0 && m_ColorCount != 256) {
        DeleteHandle();
        QelAssertFailed(__FILE__, __LINE__, "m_ColorCount==256");
        return TAV_FAILURE;
    }
    if (!pLogicalPalette)
        pLogicalPalette = std::make_unique<LOGPALETTE>();
    pLogicalPalette->palVersion = 0x300;
    pLogicalPalette->palPalEntry.assign(size_t(m_ColorCount), PALETTEENTRY{});
    PALETTEENTRY system[256];
    if (keepSystemColors != 0)
        GetSystemPaletteEntries(GetDC(nullptr), 0, 256, system);
    for (int i = 0; i < m_ColorCount; ++i) {
        PALETTEENTRY& e = pLogicalPalette->palPalEntry[size_t(i)];
        if (keepSystemColors != 0 && (i < 10 || i >= 246)) {
            e = system[i];
            e.peFlags = 0;
            continue;
        }
        const QelRgbEntry& c = palette->m_Entries[size_t(i)];
        // PC_NOCOLLAPSE asks for a separate system slot instead of a match with an equal colour
        // already there, which would change the index.
        e = {c.red, c.green, c.blue, PC_NOCOLLAPSE};
    }
    // A handle of as many entries takes the new ones in place: a colour
    // change per frame makes no new palette object.
    unsigned count = unsigned(m_ColorCount);
    // Asked for no entries, GetPaletteEntries returns the handle's entry count. If the count
    // differs or the update falls short, the handle goes and GetHandle builds a new one from the
    // new entries.
    if (m_hPalette != nullptr && (GetPaletteEntries(m_hPalette, 0, 0, nullptr) != count ||
                                  SetPaletteEntries(m_hPalette, 0, count, pLogicalPalette->palPalEntry.data()) != count))
        DeleteHandle();
    return TAV_SUCCESS;
}

HPALETTE QelWinPalette::GetHandle()
{
    static const char* method = "QelWinPalette::GetHandle()";
    // The object keeps ownership, so callers must not delete what they get.
    if (m_hPalette != nullptr)
        return m_hPalette;
    if (!pLogicalPalette) {
        REPORT(0, 1, "cannot create palette from null logical palette");
        return nullptr;
    }
    // A failed creation leaves the member null, so the next call tries again.
    m_hPalette = CreatePalette(pLogicalPalette.get());
    if (m_hPalette == nullptr)
        REPORT(0, 1, "cannot create palette from logical palette");
    return m_hPalette;
}

QelRgbPalette* QelWinPalette::CreateRgbPalette() const
{
    static const char* method = "QelWinPalette::CreateRgbPalette()";
    if (!pLogicalPalette) {
        REPORT(0, 1, "QelWinPalette::CreateRgbPalette() cannot create palette when pLogicalPalette is NULL");
        return nullptr;
    }
    auto* out = new QelRgbPalette;
    out->m_Entries.resize(size_t(m_ColorCount));
    // Both limits count: m_ColorCount is already changed when CreateFromRgbPalette rejects a
    // palette for its size, while the logical entries are still the former ones.
    for (int i = 0; i < m_ColorCount && size_t(i) < pLogicalPalette->palPalEntry.size(); ++i) {
        const PALETTEENTRY& e = pLogicalPalette->palPalEntry[size_t(i)];
        out->m_Entries[size_t(i)] = {e.peRed, e.peGreen, e.peBlue, 0};
    }
    return out;
}

int QelWinPalette::GetClosestColor(int red, int green, int blue) const
{
    if (!pLogicalPalette)
        return 0;
    int best = 0;
    // A negative distance marks that nothing has been compared yet, so entry 0 is taken first.
    long bestDistance = -1;
    for (size_t i = 0; i < pLogicalPalette->palPalEntry.size(); ++i) {
        const PALETTEENTRY& e = pLogicalPalette->palPalEntry[i];
        long dr = e.peRed - red, dg = e.peGreen - green, db = e.peBlue - blue;
        long d = dr * dr + dg * dg + db * db;
        // The strict comparison keeps the lower index on a tie.
        if (bestDistance < 0 || d < bestDistance) {
            bestDistance = d;
            best = int(i);
        }
    }
    return best;
}
