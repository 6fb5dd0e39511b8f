#include "PixTrueColor.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

/*
 * Exact nearest colour by cells. For a cell of the colour cube, every entry
 * has a smallest and a largest squared distance to the cell's colours. The
 * nearest entry of any colour in the cell is at most as far as the smallest
 * of the largest distances (call it B), so only entries whose smallest
 * distance is at most B can win: those are the cell's candidates. The
 * palette's own rule (an exact match ends the search, a strictly smaller
 * distance wins, ties keep the lower index) picks the lowest index of least
 * distance, so the candidates are searched for exactly that: in order of
 * their least distance to the cell, stopping at the first whose least
 * distance exceeds the best found, with equal distances going to the lower
 * index.
 *
 * A colour's fine cell lies inside one coarse cell, so every entry that can
 * win in the fine cell can win in the coarse one: the fine cell's candidates
 * are found among the coarse cell's few instead of the whole palette.
 */

namespace {

constexpr int kCoarseBits = 5;
constexpr int kFineBits = 3;
constexpr size_t kCacheSize = 1u << 12;

uint32_t Squared(int d)
{
    return uint32_t(d * d);
}

size_t CellCount(int bits)
{
    size_t side = size_t(256) >> bits;
    return side * side * side;
}

} // namespace

PixNearestColor::PixNearestColor(const QelRgbPalette& palette)
    : m_Palette(palette), m_Last(palette.NumColors() < 256 ? palette.NumColors() - 1 : 255),
      m_CacheKey(kCacheSize, 0), m_CacheIndex(kCacheSize, 0), m_CacheDistance(kCacheSize, 0)
{
    for (Cells* cells : {&m_Coarse, &m_Fine}) {
        cells->bits = cells == &m_Coarse ? kCoarseBits : kFineBits;
        cells->start.assign(CellCount(cells->bits), -1);
        cells->count.assign(CellCount(cells->bits), 0);
    }
}

uint32_t PixNearestColor::CellOf(const Cells& cells, uint8_t r, uint8_t g, uint8_t b)
{
    int side = 8 - cells.bits;
    return uint32_t(r >> cells.bits) << (2 * side) | uint32_t(g >> cells.bits) << side | uint32_t(b >> cells.bits);
}

void PixNearestColor::MakeCell(Cells& cells, uint32_t cell, const uint8_t* from, int fromCount)
{
    int side = 8 - cells.bits, mask = (1 << side) - 1;
    int lo[3] = {int(cell >> (2 * side)) << cells.bits, int((cell >> side) & uint32_t(mask)) << cells.bits,
                 int(cell & uint32_t(mask)) << cells.bits};
    const int span = (1 << cells.bits) - 1;
    uint32_t nearest[256];
    uint32_t bound = UINT32_MAX;
    for (int n = 0; n < fromCount; ++n) {
        const QelRgbEntry& e = m_Palette.m_Entries[from[n]];
        int c[3] = {e.red, e.green, e.blue};
        uint32_t nearDist = 0, farDist = 0;
        for (int k = 0; k < 3; ++k) {
            int a = lo[k], b = lo[k] + span;
            nearDist += c[k] < a ? Squared(a - c[k]) : c[k] > b ? Squared(c[k] - b) : 0;
            farDist += Squared(std::max(std::abs(c[k] - a), std::abs(c[k] - b)));
        }
        nearest[n] = nearDist;
        bound = std::min(bound, farDist);
    }
    uint8_t order[256];
    int count = 0;
    for (int n = 0; n < fromCount; ++n)
        if (nearest[n] <= bound)
            order[count++] = uint8_t(n);
    std::stable_sort(order, order + count, [&](uint8_t x, uint8_t y) { return nearest[x] < nearest[y]; });
    cells.start[cell] = int32_t(cells.candidates.size());
    for (int k = 0; k < count; ++k) {
        cells.candidates.push_back(from[order[k]]);
        cells.least.push_back(nearest[order[k]]);
    }
    cells.count[cell] = uint16_t(count);
}

int PixNearestColor::Find(uint8_t r, uint8_t g, uint8_t b, float& distance)
{
    if (m_Palette.m_Version != 1 || m_Last < 0) {
        int i = m_Palette.NearestColor(r, g, b, 0, 255);
        const QelRgbEntry& e = m_Palette.m_Entries[size_t(i)];
        distance = std::sqrt(float(Squared(int(e.red) - r) + Squared(int(e.green) - g) + Squared(int(e.blue) - b)));
        return i;
    }
    uint32_t key = uint32_t(r) << 16 | uint32_t(g) << 8 | b;
    size_t slot = ((key * 2654435761u) >> 16) & (kCacheSize - 1);
    if (m_CacheKey[slot] == key + 1) {
        distance = m_CacheDistance[slot];
        return m_CacheIndex[slot];
    }
    uint32_t cell = CellOf(m_Fine, r, g, b);
    if (m_Fine.start[cell] < 0) {
        uint32_t coarse = CellOf(m_Coarse, r, g, b);
        if (m_Coarse.start[coarse] < 0) {
            uint8_t all[256];
            for (int i = 0; i <= m_Last; ++i)
                all[i] = uint8_t(i);
            MakeCell(m_Coarse, coarse, all, m_Last + 1);
        }
        MakeCell(m_Fine, cell, m_Coarse.candidates.data() + m_Coarse.start[coarse], m_Coarse.count[coarse]);
    }
    const uint8_t* candidates = m_Fine.candidates.data() + m_Fine.start[cell];
    const uint32_t* least = m_Fine.least.data() + m_Fine.start[cell];
    int best = candidates[0];
    uint32_t bestDistance = UINT32_MAX;
    for (uint16_t k = 0; k < m_Fine.count[cell] && least[k] <= bestDistance; ++k) {
        const QelRgbEntry& e = m_Palette.m_Entries[candidates[k]];
        uint32_t d = Squared(int(e.red) - r) + Squared(int(e.green) - g) + Squared(int(e.blue) - b);
        if (d < bestDistance || (d == bestDistance && candidates[k] < best)) {
            bestDistance = d;
            best = candidates[k];
        }
    }
    distance = std::sqrt(float(bestDistance));
    m_CacheKey[slot] = key + 1;
    m_CacheIndex[slot] = uint8_t(best);
    m_CacheDistance[slot] = distance;
    return best;
}

bool PixMapTrueColor(PixContext& ctx, PixPicture& picture, const QelRgbPalette& palette, const std::string& name,
                     bool withPalette, const QelRgbPalette* recordPalette, const std::vector<uint8_t>* slots)
{
    const QelRgbPalette& record = recordPalette ? *recordPalette : palette;
    uint8_t slot[256];
    for (int i = 0; i < 256; ++i)
        slot[i] = slots && size_t(i) < slots->size() ? (*slots)[size_t(i)] : uint8_t(i);
    int32_t width = picture.width, height = picture.height;
    int32_t stride = (width + 3) & ~3;
    QelBitmap bitmap;
    if (!bitmap.CreateUnencoded(width, height, stride, withPalette ? &record : nullptr)) {
        ctx.Fail("  Error: a picture of %dx%d pixels does not fit a bitmap\n", width, height);
        return false;
    }
    PixNearestColor nearest(palette);
    uint8_t* pixels = bitmap.Pixels();
    const uint8_t* src = picture.rgba.data();
    double sum = 0;
    size_t transparent = 0;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* dst = pixels + size_t(y) * size_t(stride);
        for (int32_t x = 0; x < width; ++x, src += 4) {
            if (src[3] < 128) {
                dst[x] = ctx.m_KeyColor;
                ++transparent;
                continue;
            }
            float distance;
            dst[x] = slot[nearest.Find(src[0], src[1], src[2], distance)];
            sum += distance;
        }
    }
    size_t opaque = size_t(width) * size_t(height) - transparent;
    ctx.Note("Mapped a true-colour picture of %dx%d pixels onto %s palette\n", width, height, name.c_str());
    if (opaque)
        ctx.Note("Weighted color match = %1.2lf%%\n", 100.0 - 100.0 * sum / (double(opaque) * 441.6729559300637));
    if (transparent)
        ctx.Note("%.1f%% of the picture has alpha below 128 and takes the key color %d\n",
            100.0 * double(transparent) / (double(width) * double(height)), ctx.m_KeyColor);
    picture.bitmap = std::move(bitmap);
    picture.palette = record;
    picture.trueColor = false;
    picture.rgba.clear();
    picture.rgba.shrink_to_fit();
    return true;
}
