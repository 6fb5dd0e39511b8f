// True-colour pixels mapped onto a palette.
#pragma once

#include "PixReaders.h"

// The palette's own nearest-colour search (squared distance, an exact match
// ends it, ties to the lower index) over indices 0 to 255, made fast for many
// lookups: each colour's answer is the one QelRgbPalette::NearestColor gives.
class PixNearestColor {
public:
    explicit PixNearestColor(const QelRgbPalette& palette);
    int Find(uint8_t r, uint8_t g, uint8_t b) { float unused; return Find(r, g, b, unused); }
    // The same, with the colour distance (square root of the squared one).
    int Find(uint8_t r, uint8_t g, uint8_t b, float& distance);

private:
    // The entries that can be nearest to some colour of one cell of the
    // colour cube, in order of their least distance to the cell.
    struct Cells {
        int bits = 0; // a cell is 2^bits values a side
        std::vector<int32_t> start;
        std::vector<uint16_t> count;
        std::vector<uint8_t> candidates;
        std::vector<uint32_t> least;
    };
    static uint32_t CellOf(const Cells& cells, uint8_t r, uint8_t g, uint8_t b);
    // Makes a cell from the entries that can win in a cell containing it.
    void MakeCell(Cells& cells, uint32_t cell, const uint8_t* from, int fromCount);

    const QelRgbPalette& m_Palette;
    int m_Last; // highest index searched
    // Coarse cells (32 values a side) made from the whole palette, fine ones
    // (8 a side) from their coarse cell's candidates; each made when first
    // needed.
    Cells m_Coarse, m_Fine;
    // Recent answers by colour (a small table: a noisy picture misses it anyway).
    std::vector<uint32_t> m_CacheKey;
    std::vector<uint8_t> m_CacheIndex;
    std::vector<float> m_CacheDistance;
};

// Turns a true-colour picture into an indexed one on the palette: every pixel
// takes its nearest palette colour, and a pixel with alpha below 128 the key
// colour. The record carries that palette (withPalette), and it becomes the
// source palette. name is the palette file's, for the messages. With a
// record palette and slots, the pixels are searched among palette's colours
// and colour i is written as index slots[i] of the record palette.
bool PixMapTrueColor(PixContext& ctx, PixPicture& picture, const QelRgbPalette& palette, const std::string& name,
                     bool withPalette, const QelRgbPalette* recordPalette = nullptr,
                     const std::vector<uint8_t>* slots = nullptr);
