// Run-wide state of one bitmap compiler run: the command line, the two
// outputs (log and standard output) and the quiet flag.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// File names longer than this are refused (the design's name buffers hold 512 bytes).
constexpr size_t PIX_MAX_FILENAME = 511;

class PixCommandLine {
public:
    explicit PixCommandLine(std::vector<std::string> args) : m_Args(std::move(args)) {}

    // name as in the option table: flags carry a trailing blank ("-quiet ").
    bool HasFlag(const char* name) const;
    // The value of an option with an argument, or null when absent: the first
    // occurrence counts, and it is absent when it is the last argument or its
    // value begins with "-".
    const std::string* Value(const char* name) const;

    const std::vector<std::string>& Args() const { return m_Args; }

private:
    std::vector<std::string> m_Args; // m_Args[0] is the program path
};

class PixContext {
public:
    PixContext(const PixCommandLine& cmd, FILE* out, FILE* log) : m_Cmd(cmd), m_Out(out), m_Log(log) {}

    const PixCommandLine& m_Cmd;
    FILE* m_Out;
    FILE* m_Log;
    bool m_Quiet = false;
    uint8_t m_KeyColor = 0;
    // Where refusals are also shown when the log is a file (the terminal).
    FILE* m_Terminal = nullptr;
    // Upper bound of a picture's width x height; the record's 32-bit fields by
    // default, lower for fuzzing.
    int64_t m_MaxPixels = INT32_MAX;
    // Longest side of a picture a game can use.
    int32_t m_MaxSide = 16384;
    // PNG checksums are not checked (fuzzing only: mutated files get past
    // the first chunk).
    bool m_PngIgnoreCrc = false;

    // Always to the log.
    void Error(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // The reason a run fails: to the log, and to the terminal as well when the
    // log is a file, so that a build shows why a picture was refused.
    void Fail(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // To the log unless quiet.
    void Note(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // To the standard output unless quiet.
    void Progress(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
};

// The text of the last system error; after a short read that set no error
// number, a text of our own.
const char* PixSystemText();

// Adds ".ext" when none of the last 4 characters is ".". false when the
// result is longer than PIX_MAX_FILENAME (message already written).
bool PixAddDefaultExtension(PixContext& ctx, std::string& name, const char* ext);
// The same name without the length check.
std::string PixWithDefaultExtension(std::string name, const char* ext);

// Strict decimal integer (digits only, optional sign); false otherwise.
bool PixParseInt(const std::string& text, long long& value);
