// Every example of docs/runtime.md is played by qelplay and gives the output,
// messages and status written below it.
//
// The document's fenced blocks: "script [OPTIONS]" is an example, the
// startup script (resource 1000) of the examples' archive, played with the
// options for 50 frames of 40 ms in a 64 x 40 frame; "output" its standard
// output, "errors [status N]" its standard error and status (default: none
// and 0). The archive also holds the colour map 900, the 64 x 40 background
// 1001, the 4 x 2 sprite 1002, the frame table 1003, which shows the sprite
// at (0, 0) for 100 ms and then again, the font 1004 of 4 x 6 glyphs and the
// WAVE file 1005. Sounds go to SDL's dummy audio driver.
#include "Diskarch/QelDiskArchive.h"
#include "PlayerRun.h"
#include "qelbitmap/QelBitmap.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Example {
    int line = 0;
    std::vector<std::string> options;
    std::string script, output, errors;
    int status = 0;
};

std::vector<Example> Examples(const std::string& text)
{
    std::vector<Example> examples;
    std::istringstream in(text);
    std::string line, kind, *body = nullptr;
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.compare(0, 3, "```") != 0) {
            if (body != nullptr)
                *body += line + "\n";
            continue;
        }
        if (body != nullptr || kind == "other") {
            body = nullptr;
            kind.clear();
            continue;
        }
        std::istringstream words(line.substr(3));
        std::vector<std::string> info;
        for (std::string word; words >> word;)
            info.push_back(word);
        kind = info.empty() ? "other" : info[0];
        if (kind == "script") {
            examples.emplace_back();
            examples.back().line = number;
            examples.back().options.assign(info.begin() + 1, info.end());
            body = &examples.back().script;
        } else if (kind == "output" && !examples.empty()) {
            body = &examples.back().output;
        } else if (kind == "errors" && !examples.empty()) {
            if (info.size() == 3 && info[1] == "status")
                examples.back().status = std::stoi(info[2]);
            body = &examples.back().errors;
        } else {
            kind = "other";
        }
    }
    return examples;
}

std::string Word(uint32_t w)
{
    std::string bytes;
    for (int i = 0; i < 4; ++i)
        bytes += char(w >> (8 * i));
    return bytes;
}

std::map<uint32_t, std::string> Resources()
{
    std::map<uint32_t, std::string> r;
    QelRgbPalette palette = QelRgbPalette::Create(256);
    for (int i = 0; i < 256; ++i)
        palette.m_Entries[size_t(i)] = {uint8_t(i), uint8_t(i / 2), uint8_t(255 - i), 0};
    std::vector<uint8_t> p = palette.Serialize();
    r[900] = std::string(p.begin(), p.end());
    QelBitmap background, sprite;
    background.CreateUnencoded(64, 40, 64, nullptr);
    background.SetFlags(background.Flags() | QEL_BITMAP_OPAQUE);
    for (size_t i = 0; i < 64 * 40; ++i)
        background.Pixels()[i] = uint8_t(1 + i % 5);
    sprite.CreateUnencoded(4, 2, 4, nullptr);
    for (size_t i = 0; i < 8; ++i)
        sprite.Pixels()[i] = uint8_t(i == 0 ? 0 : 100 + i);
    r[1001] = std::string(background.m_Data.begin(), background.m_Data.end());
    r[1002] = std::string(sprite.m_Data.begin(), sprite.m_Data.end());
    std::string table = "FTBL";
    for (uint32_t w : {4u, 0u, 1u, 0u, 1002u, 1003u, 32u, 5u, 100u, 0u, 1u, 0u, 0u, 0u, 36u, 0u, 24u, 1u, 12u, 1002u,
                       0u, 0u, 0u, 0u})
        table += Word(w);
    r[1003] = table;
    QelBitmap font;  // glyphs of 4 x 6 pixels
    font.CreateUnencoded(96 * 4, 6, 96 * 4, nullptr);
    for (size_t i = 0; i < size_t(96 * 4 * 6); ++i)
        font.Pixels()[i] = uint8_t(i % 3 == 0 ? 0 : 250);
    r[1004] = std::string(font.m_Data.begin(), font.m_Data.end());
    // A WAVE file of 100 ms of 8-bit mono at 11025 Hz.
    std::string wave = "RIFF" + Word(36 + 1102) + "WAVEfmt " + Word(16) + Word(1 | 1 << 16) + Word(11025) +
                       Word(11025) + Word(1 | 8 << 16) + "data" + Word(1102);
    for (int i = 0; i < 1102; ++i)
        wave += char(128 + (i % 20 < 10 ? 40 : -40));
    r[1005] = wave;
    return r;
}

TEST(RuntimeDoc, EveryExamplePlaysAsWritten)
{
    const std::vector<Example> examples = Examples(ReadAll(fs::path(RZ_SOURCE_DIR) / "docs/runtime.md"));
    ASSERT_GE(examples.size(), 10u);
    const fs::path dir = fs::temp_directory_path() / ("rz-playdoc-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::map<uint32_t, std::string> resources = Resources();
    for (const Example& e : examples) {
        SCOPED_TRACE("docs/runtime.md:" + std::to_string(e.line));
        const fs::path wad = dir / "example.wad";
        fs::remove(wad);
        std::string error;
        ASSERT_EQ(QelCreateEmptyDiskArchive(wad.string(), &error), TAV_SUCCESS) << error;
        {
            QelDiskArchive archive;
            ASSERT_NE(archive.Open(wad.string(), DISKARCHIVE_FLAG_READWRITE), 0u);
            archive.Lock(0);
            std::map<uint32_t, std::string> all = resources;
            all[1000] = e.script;
            for (const auto& [id, bytes] : all)
                ASSERT_EQ(archive.UpdateBlock(id, bytes.data(), uint32_t(bytes.size()), 0), TAV_SUCCESS);
            archive.SetStartupID(1000, 0);
            archive.Unlock(0);
            ASSERT_EQ(archive.WriteBack(), TAV_SUCCESS);
        }
        std::vector<std::string> argv = {Qelplay(), "--frames", "50", "--size", "64x40",
                                         "--set", "GamePath=" + dir.string()};
        argv.insert(argv.end(), e.options.begin(), e.options.end());
        argv.push_back("example.wad");
        Result r = RunIn(argv, dir);
        EXPECT_EQ(r.out, e.output);
        EXPECT_EQ(r.err, e.errors);
        EXPECT_EQ(r.status, e.status);
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.path().extension() == ".bmp")
                fs::remove(entry.path());
    }
    fs::remove_all(dir);
}

}  // namespace
