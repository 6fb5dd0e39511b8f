#include "PixDriver.h"

#include "PixMapping.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void Banner(FILE* out)
{
    std::fputs("Qel framework tool 0.7.0 (RELEASE)\r\n", out);
    std::fprintf(out, " (compiled %s at %s)\r\n", __DATE__, __TIME__);
}

void Help(FILE* out, const std::string& program)
{
    std::fputs("  This utility translates Windows bitmap files (*.bmp)\ninto binary files (*.bin) understood by the project\narchive linker.\n", out);
    std::fprintf(out, "  Syntax: %s option[s]\n", program.c_str());
    std::fprintf(out, "          where option is one of the following:\n %s            prints this listing of options\n", "-help ");
    std::fprintf(out, " %s filename    specifies the input filename\n", "-source");
    std::fprintf(out, " %s filename    specifies the output filename\n", "-bin");
    std::fprintf(out, " %s filename    specifies the error log filename\n", "-errors");
    std::fprintf(out, " %s filename    map bitmap to this palette\n", "-palmap");
    std::fprintf(out, " %s             forces program to run quietly\n", "-quiet ");
    std::fprintf(out, " %s             generates bitmap without color palette\n", "-nopal ");
    std::fprintf(out, " %s color       specifies the key-color\n", "-trans");
    std::fprintf(out, " %s percentage  specifies the transparency level in percent\n", "-level");
    std::fprintf(out, " %s colors      map specified colors to transparency color\n", "-transmap");
    std::fprintf(out, " %s 0/1/2/3     turns RLE compression off(0)/on(1)/encodes only transparent pixel(2)\n", "-compress");
    std::fprintf(out, " %s 256/254/236 excludes a set of system colors from the output\n", "-nosys");
    std::fputs("\n", out);
}

// Writes bytes to path through a temporary file in the same directory and a
// rename, so that a failed write or close leaves no partial file behind.
// what: "output" or "palette output" for the open and close messages.
bool WriteFile(PixContext& ctx, const std::string& path, const std::vector<uint8_t>& bytes, bool palette)
{
    // A device or pipe named as output is written directly: renaming a file
    // over it would replace it.
    struct stat st;
    bool direct = stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
    std::string temp = path + ".XXXXXX";
    int fd = direct ? open(path.c_str(), O_WRONLY | O_TRUNC) : mkstemp(temp.data());
    if (fd < 0) {
        ctx.Error(palette ? "Cannot open palette output file %s: %s\n" : "Cannot open output file %s: %s\n",
            path.c_str(), std::strerror(errno));
        return false;
    }
    if (!direct) {
        mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
    }
    FILE* f = fdopen(fd, "wb");
    if (!f) {
        ctx.Error(palette ? "Cannot open palette output file %s: %s\n" : "Cannot open output file %s: %s\n",
            path.c_str(), std::strerror(errno));
        close(fd);
        if (!direct)
            unlink(temp.c_str());
        return false;
    }
    ctx.Progress(palette ? "\nOpened palette output file %s\n" : "\nOpened output file %s\n", path.c_str());
    errno = 0;
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && std::fflush(f) == 0;
    if (!written) {
        ctx.Error(palette ? "Unable write binary palette file to '%s': %s\n" : "Unable to write binary bitmap file to '%s': %s\n",
            path.c_str(), PixSystemText());
        std::fclose(f);
        if (!direct)
            unlink(temp.c_str());
        return false;
    }
    if (std::fclose(f) != 0 || (!direct && std::rename(temp.c_str(), path.c_str()) != 0)) {
        ctx.Error(palette ? "Unable to close palette output file '%s': %s\n" : "Unable to close output file '%s': %s\n",
            path.c_str(), std::strerror(errno));
        if (!direct)
            unlink(temp.c_str());
        return false;
    }
    ctx.Progress("Sucessfully wrote %d bytes to '%s'\n", int(bytes.size()), path.c_str());
    return true;
}

bool WriteOutputs(PixContext& ctx, const PixPicture& picture)
{
    const std::string* bin = ctx.m_Cmd.Value("-bin");
    if (!bin) {
        ctx.Error("No output filename given\n");
        return false;
    }
    std::string path = *bin;
    if (!PixAddDefaultExtension(ctx, path, "bin"))
        return false;
    const QelBitmap& b = picture.bitmap;
    if (!WriteFile(ctx, path, b.m_Data, false))
        return false;
    ctx.Note("bitmap: %dx%d, %d colors, size=%d\n", b.Width(), b.Height(), b.NumColors(), int(b.m_Data.size()));
    const std::string* pal = ctx.m_Cmd.Value("-pal");
    if (!pal)
        return true;
    std::string palPath = *pal;
    if (!PixAddDefaultExtension(ctx, palPath, "pal"))
        return false;
    return WriteFile(ctx, palPath, picture.palette.Serialize(), true);
}

std::string UpperExtension(const std::string& path)
{
    size_t slash = path.find_last_of("/\\");
    size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return "";
    std::string ext = path.substr(dot);
    for (char& c : ext)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return ext;
}

bool Compile(PixContext& ctx)
{
    const std::string* source = ctx.m_Cmd.Value("-source");
    if (!source) {
        ctx.Error("Error: Use '%s' to specify an input filename\n", "-source");
        return false;
    }
    if (source->size() > PIX_MAX_FILENAME) {
        ctx.Error("Error: file name longer than %zu characters: %s\n", PIX_MAX_FILENAME, source->c_str());
        return false;
    }
    std::string ext = UpperExtension(*source);
    bool withPalette = !ctx.m_Cmd.HasFlag("-nopal ");
    PixPicture picture;
    if (ext.empty() || ext == ".") {
        ctx.Error("Error: Input file '%s' has no extension.\n", source->c_str());
        return false;
    }
    if (ext == ".GIF") {
        ctx.Note("Detected .GIF file format.\n");
        if (!PixReadGif(ctx, *source, withPalette, picture))
            return false;
    } else if (ext == ".BMP") {
        ctx.Note("Detected .BMP file format.\n");
        if (!PixReadBmp(ctx, *source, withPalette, picture))
            return false;
    } else {
        ctx.Error("Error: input file '%s' has wrong extension: %s\n", source->c_str(), ext.c_str());
        return false;
    }
    if (const std::string* trans = ctx.m_Cmd.Value("-trans")) {
        long long v;
        if (PixParseInt(*trans, v) && v >= 0 && v <= 255)
            ctx.m_KeyColor = uint8_t(v);
        else
            ctx.Error("Warning: invalid key-color '%s'\n", trans->c_str());
    }
    PixMapToPalette(ctx, picture);
    PixAlignWidth(ctx, picture.bitmap);
    PixMapToKey(ctx, picture);
    PixRemoveSystemColors(ctx, picture);
    double share = PixTransparentShare(ctx, picture);
    int mode = -1, level = 80;
    if (const std::string* compress = ctx.m_Cmd.Value("-compress")) {
        long long v;
        if (PixParseInt(*compress, v) && v >= 0 && v <= 3)
            mode = int(v);
        else {
            ctx.Error("Warning: invalid compression flag '%s'\n", compress->c_str());
            mode = 0;
        }
    }
    if (const std::string* lvl = ctx.m_Cmd.Value("-level")) {
        long long v;
        if (PixParseInt(*lvl, v) && v >= 0 && v <= 100)
            level = int(v);
        else
            ctx.Error("Warning: invalid transparency level '%s'\n", lvl->c_str());
    }
    PixEncode(ctx, picture.bitmap, share, mode, level);
    return WriteOutputs(ctx, picture);
}

} // namespace

int PixMain(const std::vector<std::string>& args, FILE* out, FILE* err)
{
    PixCommandLine cmd(args);
    if (args.size() <= 1) {
        Banner(out);
        std::fputs("Use '-help' to get help\n\n", out);
        return 0;
    }
    PixContext ctx(cmd, out, err);
    ctx.m_Quiet = cmd.HasFlag("-quiet ");
    if (!ctx.m_Quiet)
        Banner(out);
    if (cmd.HasFlag("-help ")) {
        Help(out, args[0]);
        return 0;
    }
    FILE* logFile = nullptr;
    if (const std::string* errors = cmd.Value("-errors")) {
        std::string name = *errors;
        if (!PixAddDefaultExtension(ctx, name, "err"))
            return 1;
        logFile = std::fopen(name.c_str(), "w");
        if (!logFile) {
            std::fprintf(err, "Cannot open error log file: %s\n", std::strerror(errno));
            return 1;
        }
        ctx.m_Log = logFile;
    }
    if (!Compile(ctx))
        ctx.Note("QelBitmap compilation failed.\n");
    std::fflush(out);
    if (logFile)
        std::fclose(logFile);
    return 0;
}
