#include "QelPlayOptions.h"

#include "TavProjectSettings.h"

#include <cstdlib>
#include <filesystem>

const char* const QEL_PLAY_USAGE =
    "Usage: qelplay [OPTIONS] ARCHIVE.wad [ARCHIVE.wad ...]\n"
    "       qelplay [OPTIONS] --project FILE.pro\n"
    "\n"
    "Plays a built project: runs the startup script named by the first archive's\n"
    "header in a window. Escape or closing the window ends it; F12 writes a\n"
    "screenshot scrnNNNN.bmp into the game path.\n"
    "\n"
    "  --project FILE.pro   the archives of this project\n"
    "  --frames N           draw N frames of --step milliseconds each, then end\n"
    "  --step MS            play time per frame with --frames (default 40)\n"
    "  --screenshot FILE    after the last frame, write it to FILE (.bmp)\n"
    "  --size WxH           the window's size (default 640x480)\n"
    "  --display TYPE       QelDisplayWinG or QelDisplayWinG256 (default)\n"
    "  --set NAME=VALUE     a setting (DISPLAYCOLORS, GamePath, WindowPosX, ...)\n"
    "  --help               this text\n";

namespace {

bool Number(const std::string& text, long low, long high, long* out)
{
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value < low || value > high)
        return false;
    *out = value;
    return true;
}

}  // namespace

bool QelParsePlayOptions(int argc, char** argv, QelPlayOptions* options, std::string* error)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&](std::string* out) {
            if (i + 1 >= argc) {
                *error = arg + " needs a value";
                return false;
            }
            *out = argv[++i];
            return true;
        };
        std::string v;
        long n = 0;
        if (arg == "--help" || arg == "-h") {
            options->m_Help = true;
        } else if (arg == "--project") {
            if (!value(&options->m_Project))
                return false;
        } else if (arg == "--frames") {
            if (!value(&v))
                return false;
            if (!Number(v, 1, 1000000, &n)) {
                *error = "--frames needs a number from 1 to 1000000";
                return false;
            }
            options->m_Frames = int(n);
        } else if (arg == "--step") {
            if (!value(&v))
                return false;
            if (!Number(v, 1, 60000, &n)) {
                *error = "--step needs milliseconds from 1 to 60000";
                return false;
            }
            options->m_Step = uint32_t(n);
        } else if (arg == "--screenshot") {
            if (!value(&options->m_Screenshot))
                return false;
        } else if (arg == "--size") {
            if (!value(&v))
                return false;
            size_t x = v.find('x');
            long w = 0, h = 0;
            if (x == std::string::npos || !Number(v.substr(0, x), 1, 8192, &w) || !Number(v.substr(x + 1), 1, 8192, &h)) {
                *error = "--size needs WIDTHxHEIGHT";
                return false;
            }
            options->m_Width = int(w);
            options->m_Height = int(h);
        } else if (arg == "--display") {
            if (!value(&options->m_DisplayType))
                return false;
        } else if (arg == "--set") {
            if (!value(&v))
                return false;
            size_t eq = v.find('=');
            if (eq == std::string::npos || eq == 0) {
                *error = "--set needs NAME=VALUE";
                return false;
            }
            options->m_Settings.emplace_back(v.substr(0, eq), v.substr(eq + 1));
        } else if (arg.size() > 1 && arg[0] == '-') {
            *error = "unknown option " + arg;
            return false;
        } else {
            options->m_Archives.push_back(arg);
        }
    }
    return true;
}

bool QelReadProjectArchives(const std::string& projectFile, std::vector<std::string>* archives, std::string* error)
{
    TavProjectSettings settings;
    if (!TavReadProjectSettings(projectFile, &settings, error))
        return false;
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(projectFile, ec);
    std::filesystem::path folder = (ec ? std::filesystem::path(projectFile) : absolute).parent_path();
    std::vector<std::string> paths = settings.GetArchivePaths(folder.string());
    if (paths.empty()) {
        *error = "project file '" + projectFile + "' names no archive";
        return false;
    }
    archives->insert(archives->end(), paths.begin(), paths.end());
    return true;
}
