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
    void MakeCell(uint32_t cell);

    const QelRgbPalette& m_Palette;
    int m_Last; // highest index searched
    // The colour cube in cells of 32 x 32 x 32: for each, the entries that can
    // be nearest to some colour in it, made when first needed.
    std::vector<int32_t> m_CellStart;
    std::vector<uint16_t> m_CellCount;
    std::vector<uint8_t> m_Candidates;
    std::vector<uint32_t> m_CandidateNearest; // each candidate's least distance to its cell
    // Recent answers by colour.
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
