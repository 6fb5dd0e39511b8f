// Helpers of the bitmap compiler tests: running the program, writing small
// BMP and GIF files byte by byte, reading records back.
#pragma once

#include "qelbitmap/QelBitmap.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct PixRun {
    int status = -1;
    std::string out;
    std::string err;
    long peakKb = 0; // the child's peak resident size
};

// Runs the built program with the arguments (no shell). fileSizeLimit > 0
// limits the size of files the program may write (writes beyond fail).
PixRun RunPixbake(const std::vector<std::string>& args, const std::filesystem::path& dir, long fileSizeLimit = 0);

std::vector<uint8_t> ReadBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// A fresh empty directory for one test.
std::filesystem::path TestDir(const std::string& name);

struct BmpLayout {
    int32_t width = 5;
    int32_t height = 3;
    uint16_t bits = 8;
    uint32_t compression = 0;
    uint32_t headerSize = 40;
    uint32_t colorsUsed = 0;  // the header field
    int tableColors = 256;    // entries actually written
    int gap = 0;              // bytes between the colour table and the pixels
    int32_t offsetAdjust = 0; // added to the pixel offset field
    // rows in file order, padded to 4 bytes; index = (x + 3 y) % tableColors
    // by default (y the row in file order), packed high bits first below 8 bits
    // a pixel; headerSize beyond 40 is written as zeros but for headerTail
    // (its first bytes: bit-field masks); 12 and 16 are the OS/2 forms
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> headerTail;
};
std::vector<uint8_t> MakeBmp(const BmpLayout& layout);

// LZW data (minimum code size byte and sub-blocks) for the pixels, emitting
// every pixel as a literal and clearing the table before the code size grows.
std::vector<uint8_t> GifLzw(const std::vector<uint8_t>& pixels, int minCodeSize = 8);

struct GifImageSpec {
    uint16_t left = 0, top = 0, width = 4, height = 2;
    bool interlaced = false;
    int localColors = 0; // 0: no local table; else 2..256 (power of two)
    uint8_t localBase = 100; // local entry i = (base + i, 0, 0)
    std::vector<uint8_t> pixels; // decoded order, width x height
    std::vector<uint8_t> data;   // if not empty: the LZW data as is
};
struct GifLayout {
    uint16_t width = 4, height = 2;
    bool globalTable = true; // entry i = (i, 255 - i, i / 2)
    int globalColors = 256;  // 2..256 (power of two)
    std::vector<GifImageSpec> images;
    std::vector<uint8_t> beforeImages; // e.g. extensions
    bool trailer = true;
};
std::vector<uint8_t> MakeGif(const GifLayout& layout);

// GIF LZW data of minimum code size 8 from the given codes, packed LSB first
// with the code width the decoder uses (growing as entries are added after
// the first code past each clear).
std::vector<uint8_t> GifCodes(const std::vector<int>& codes);

// A PNG file from its parts: rows are the filtered scanlines (a filter byte,
// then the row's bytes), stored uncompressed in one IDAT. plte holds r, g, b
// triples; trns is written when not empty.
struct PngLayout {
    uint32_t width = 2, height = 2;
    uint8_t bitDepth = 8, colorType = 3;
    std::vector<uint8_t> plte{0, 0, 0, 255, 255, 255};
    std::vector<uint8_t> trns;
    std::vector<uint8_t> rows{0, 0, 1, 0, 1, 0};
};
std::vector<uint8_t> MakePng(const PngLayout& layout);

// Pixels of a record decoded back to rows top-down, Width x Height.
std::vector<uint8_t> TopDownPixels(const QelBitmap& bitmap);
QelBitmap LoadBitmap(const std::filesystem::path& path);
