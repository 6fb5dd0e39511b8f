/*
 * Turns the command line into a filled options record and finds the archives a project file names.
 * The parser walks the arguments once, writes each checked value straight into the caller's record
 * and stops at the first bad one with a message, so after a failure the record holds whatever came
 * before it. Events and settings are split into their parts here, while key names, setting names
 * and display types pass through unchecked. Project files are read by a separate function, which
 * the parser does not call.
 */
#include "QelPlayOptions.h"

#include "TavProjectSettings.h"

#include <cstdlib>
#include <filesystem>

// The defaults named in this text (640x480, 40 ms, QelDisplayWinG256) repeat the initial values in
// QelPlayOptions, and the option names repeat the comparisons in QelParsePlayOptions; a change in
// one place needs the same change here.
const char* const QEL_PLAY_USAGE =
    "Usage: qelplay [OPTIONS] ARCHIVE.wad [ARCHIVE.wad ...]\n"
    "       qelplay [OPTIONS] --project FILE.pro\n"
    "\n"
    "Plays a built project: runs the startup script named by the first archive's\n"
    "header in a window. Escape or closing the window ends it; F12 writes a\n"
    "screenshot scrnNNNN.bmp into the game path. SIGUSR1 reloads the game: the\n"
    "archives open again and the startup script starts again in the same window;\n"
    "archives that cannot be read leave the game playing as it was.\n"
    "\n"
    "  --project FILE.pro   the archives of this project\n"
    "  --frames N           draw N frames of --step milliseconds each, then end\n"
    "  --step MS            play time per frame with --frames (default 40)\n"
    "  --screenshot FILE    after the last frame, write it to FILE (.bmp)\n"
    "  --start-screenshot FILE  after the first frame of each start (the first and\n"
    "                       every reload), write it to FILE (.bmp)\n"
    "  --size WxH           the frame's size (default 640x480)\n"
    "  --scale N            show each pixel as N x N in a window N times the size\n"
    "                       (resizable; whole multiples keep the pixels sharp)\n"
    "  --strict             an unknown host command is an error that ends the play\n"
    "  --event FRAME,WHAT   give the game an input event at the start of a frame\n"
    "                       (from 0): key,NAME  keyup,NAME  mouse,X,Y\n"
    "                       down,X,Y[,right]  up,X,Y[,right] (window places)\n"
    "  --display TYPE       QelDisplayWinG or QelDisplayWinG256 (default)\n"
    "  --set NAME=VALUE     a setting (DISPLAYCOLORS, GamePath, WindowPosX, ...)\n"
    "  --help               this text\n";

namespace {

// Reads a whole decimal number within low to high, both included, and leaves *out alone on
// failure. The end check refuses trailing text such as "12x". The empty test is needed because
// strtol stops at once on "" with *end already 0, which would pass as the number 0. A number too
// large for long comes back as the type's limit, which the ranges used here refuse.
bool Number(const std::string& text, long low, long high, long* out)
{
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value < low || value > high)
        return false;
    *out = value;
    return true;
}

// Empty parts are kept, so callers can judge a text by its number of parts: "3,key,A" gives three,
// "3,key," gives three with the last one empty, and "" gives one empty part. In the last round
// comma is npos and substr cuts the huge length down to the rest of the text.
std::vector<std::string> SplitCommas(const std::string& text)
{
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
        size_t comma = text.find(',', from);
        parts.push_back(text.substr(from, comma - from));
        if (comma == std::string::npos)
            return parts;
        from = comma + 1;
    }
}

// Checks the number of parts exactly for each kind, so surplus parts are refused as well as
// missing ones. On failure the event may be half filled, and the caller throws it away. For
// example "5,down,10,20,right" gives frame 5, ButtonDown at (10, 20) with m_Right set.
bool ParseEvent(const std::string& text, QelPlayEvent* event)
{
    std::vector<std::string> p = SplitCommas(text);
    long n = 0, x = 0, y = 0;
    if (p.size() < 2 || !Number(p[0], 0, 1000000, &n))
        return false;
    event->m_Frame = int(n);
    const std::string& what = p[1];
    if (what == "key" || what == "keyup") {
        event->m_Kind = what == "key" ? QelPlayEvent::KeyDown : QelPlayEvent::KeyUp;
        event->m_Key = p.size() == 3 ? p[2] : "";
        return !event->m_Key.empty();
    }
    if (p.size() < 4 || !Number(p[2], 0, 32767, &x) || !Number(p[3], 0, 32767, &y))
        return false;
    event->m_X = int(x);
    event->m_Y = int(y);
    if (what == "mouse") {
        event->m_Kind = QelPlayEvent::MouseMove;
        return p.size() == 4;
    }
    if (what != "down" && what != "up")
        return false;
    event->m_Kind = what == "down" ? QelPlayEvent::ButtonDown : QelPlayEvent::ButtonUp;
    if (p.size() == 5 && p[4] != "right" && p[4] != "left")
        return false;
    // Without a fifth part the button is the left one; "left" may also be spelled out.
    event->m_Right = p.size() == 5 && p[4] == "right";
    return p.size() <= 5;
}

}  // namespace

bool QelParsePlayOptions(int argc, char** argv, QelPlayOptions* options, std::string* error)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes the argument after the option as its value, whatever it looks like, even one that
        // begins with a dash. It moves i of the enclosing loop forward, so that the loop does not
        // read the value again as an option or an archive.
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
            // Parsing goes on after this, so a bad option later in the line still makes the whole
            // call fail.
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
        } else if (arg == "--start-screenshot") {
            if (!value(&options->m_StartScreenshot))
                return false;
        } else if (arg == "--size") {
            if (!value(&v))
                return false;
            size_t x = v.find('x');
            long w = 0, h = 0;
            // The npos test has to come first, since x + 1 would otherwise wrap to 0. "320x200"
            // has its x at 3 and splits into "320" and "200"; "320x200x2" fails because Number
            // refuses the tail "200x2".
            if (x == std::string::npos || !Number(v.substr(0, x), 1, 8192, &w) || !Number(v.substr(x + 1), 1, 8192, &h)) {
                *error = "--size needs WIDTHxHEIGHT";
                return false;
            }
            options->m_Width = int(w);
            options->m_Height = int(h);
        } else if (arg == "--scale") {
            if (!value(&v))
                return false;
            if (!Number(v, 1, 16, &n)) {
                *error = "--scale needs a whole number from 1 to 16";
                return false;
            }
            options->m_Scale = int(n);
        } else if (arg == "--strict") {
            options->m_Strict = true;
        } else if (arg == "--event") {
            if (!value(&v))
                return false;
            QelPlayEvent event;
            if (!ParseEvent(v, &event)) {
                *error = "--event needs FRAME,key,NAME or FRAME,keyup,NAME or FRAME,mouse,X,Y or "
                         "FRAME,down,X,Y[,right] or FRAME,up,X,Y[,right], not '" + v + "'";
                return false;
            }
            options->m_Events.push_back(event);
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
            // Only the first equals sign separates, so "A=b=c" sets A to "b=c", and "A=" gives an
            // empty value. A name given twice is stored twice, in the order of the command line.
            options->m_Settings.emplace_back(v.substr(0, eq), v.substr(eq + 1));
        } else if (arg.size() > 1 && arg[0] == '-') {
            *error = "unknown option " + arg;
            return false;
        } else {
            // A lone "-" also lands here, because the option test above asks for more than one
            // character.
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
    // The absolute path gives a bare name like "game.pro" a folder, the current directory; its own
    // parent path would be empty. If the absolute path cannot be formed, the path as given is
    // used.
    std::filesystem::path folder = (ec ? std::filesystem::path(projectFile) : absolute).parent_path();
    std::vector<std::string> paths = settings.GetArchivePaths(folder.string());
    if (paths.empty()) {
        *error = "project file '" + projectFile + "' names no archive";
        return false;
    }
    // Appends, so archives already in the caller's list stay in front. On the failures above the
    // list is left untouched.
    archives->insert(archives->end(), paths.begin(), paths.end());
    return true;
}
