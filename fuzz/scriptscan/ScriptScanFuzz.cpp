// The script reference scan on arbitrary bytes: the input split at its zero
// bytes into a script and the headers it may include, written into a folder
// of their own ("main.bas" there; header N as "hN.h", beside the script for
// even N and in "inc/" for odd N, so that a header in "inc/" finds the others
// only through the script's folder). Whatever they hold, the scan ends and
// names only words of the script, on lines it has.
#include "ProjView/ScriptScan.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

const std::filesystem::path& Folder()
{
    static const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("rz-scriptscan-fuzz-" + std::to_string(getpid()));
    return folder;
}

void Write(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::vector<std::string> Split(const std::string& input)
{
    std::vector<std::string> parts;
    size_t begin = 0;
    for (;;) {
        const size_t zero = input.find('\0', begin);
        parts.push_back(input.substr(begin, zero == std::string::npos ? std::string::npos : zero - begin));
        if (zero == std::string::npos)
            return parts;
        begin = zero + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<std::string> parts = Split(std::string(reinterpret_cast<const char*>(data), size));
    const std::filesystem::path& folder = Folder();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    std::filesystem::create_directories(folder / "inc", ec);
    if (ec)
        return 0;
    const std::string script = (folder / "main.bas").string();
    Write(script, parts[0]);
    // More headers than this add nothing the nesting and count limits do not.
    for (size_t n = 1; n < parts.size() && n <= 64; ++n)
        Write(folder / (n % 2 == 0 ? "" : "inc") / ("h" + std::to_string(n) + ".h"), parts[n]);

    const std::vector<std::string> stubs = {"ID_BMP_", "ID_BAS_", "ID_BIN_"};
    // The project's own header is left unread, as the tree's scan leaves it.
    const std::set<std::string> skipped = {std::filesystem::weakly_canonical(folder / "h2.h", ec).string()};
    size_t lines = 1;
    for (char c : parts[0])
        lines += c == '\n';
    for (const CScriptReference& reference : ScanScriptSource(script, stubs, skipped)) {
        bool stubbed = false;
        for (const std::string& stub : stubs)
            stubbed = stubbed || (reference.m_IDName.size() > stub.size() && reference.m_IDName.rfind(stub, 0) == 0);
        if (reference.m_File != script || reference.m_Line < 1 || static_cast<size_t>(reference.m_Line) > lines ||
            !stubbed || parts[0].find(reference.m_IDName) == std::string::npos)
            __builtin_trap();
    }
    // Gone after every input: libFuzzer's jobs end without running exit handlers.
    std::filesystem::remove_all(folder, ec);
    return 0;
}
