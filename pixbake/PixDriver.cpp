/*
 * Runs one compilation from the command line to the exit status. PixMain settles the outputs for
 * messages and refuses clashing file names before it opens anything, then Compile reads the
 * picture with the reader its extension selects, passes it through the palette, key color and
 * encoding steps, and hands it to WriteOutputs. The outputs are staged under temporary names and
 * renamed at the end, and a failed compilation also removes what stood at the output paths. The
 * steps share the PixContext, which carries the key color and the message outputs, and change one
 * PixPicture in place.
 */
#include "PixDriver.h"

#include "PixMapping.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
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
    std::fputs("  Input files read:\n"
               "   *.bmp  1, 4 or 8 bits a pixel with a color table, uncompressed or\n"
               "          run-length encoded (RLE8, RLE4), Windows and OS/2 headers,\n"
               "          rows bottom-up or top-down; 16, 24 or 32 bits a pixel as true color\n"
               "   *.gif  87a or 89a, global or local color tables of 2 to 256 colors\n"
               "          (a shorter table is padded with black to 256 colors)\n"
               "   *.png  indexed at 1, 2, 4 or 8 bits, indices and palette kept (a palette\n"
               "          entry tRNS makes fully transparent is the key color unless\n"
               "          -trans is given); grey, RGB and RGBA as true color\n"
               "  A true-color picture needs -palmap: every pixel takes the nearest color\n"
               "  of that palette, a pixel with alpha below 128 the key color. Instead,\n"
               "  -quantize N makes an N-color palette from the picture (3 to 256, the\n"
               "  key color's entry kept free) for the bitmap and the palette output.\n"
               "  Refused, with the reason: damaged pictures (bad LZW or run-length data,\n"
               "  too few pixels, no image or no colors, CRC errors, cut files), color\n"
               "  indices beyond the picture's color table, pictures larger than\n"
               "  16384x16384, PNG or JPEG data inside a BMP file and other BMP depths\n"
               "  or compressions. A failed run exits with status 1 and writes nothing.\n\n", out);
}

// A unique name beside `path` for writing it: hidden, with this process's
// pid, ".NAME.<pid>.XXXXXX", so that the build sweeps it away should this
// process be killed before the rename.
std::string TemporaryNameBeside(const std::string& path)
{
    // The name stays in the directory of the path, so the later rename does not cross file
    // systems. With pid 42, "out/a.bin" gives "out/.a.bin.42.XXXXXX"; mkstemp replaces the X
    // characters.
    const size_t slash = path.rfind('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(0, start) + "." + path.substr(start) + "." + std::to_string(getpid()) + ".XXXXXX";
}

// One output made under a temporary name beside its path; Commit renames it
// onto the path, so that a failed run leaves no partial file behind. A device
// or pipe named as output is written directly: renaming a file over it would
// replace it.
struct PendingOutput {
    std::string path;
    std::string temp; // empty when written directly
    bool palette = false;

    // Runs on every early return of WriteOutputs and removes a staged file that was not renamed.
    // Commit clears temp after its rename, which leaves nothing to remove here.
    ~PendingOutput()
    {
        if (!temp.empty())
            unlink(temp.c_str());
    }
};

// Writes the bytes to the pending output; false after the message.
bool Stage(PixContext& ctx, PendingOutput& output, const std::vector<uint8_t>& bytes)
{
    const char* path = output.path.c_str();
    bool palette = output.palette;
    struct stat st;
    // A path that does not exist makes stat fail and so takes the temporary file, as a regular
    // file does.
    bool direct = stat(path, &st) == 0 && !S_ISREG(st.st_mode);
    std::string temp = TemporaryNameBeside(output.path);
    int fd = direct ? open(path, O_WRONLY | O_TRUNC) : mkstemp(temp.data());
    if (fd < 0) {
        ctx.Fail(palette ? "Cannot open palette output file %s: %s\n" : "Cannot open output file %s: %s\n", path,
            std::strerror(errno));
        return false;
    }
    if (!direct) {
        // Recorded only now that mkstemp has made the file, so the destructor has nothing to
        // unlink after a failed open.
        output.temp = temp;
        // mkstemp creates the file readable by its owner only, and the rename would keep that
        // mode. The file gets the mode an ordinary create would give, 0644 for a umask of 022. The
        // umask can be read only by setting it, hence the two calls.
        mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
    }
    // From here on the stream owns fd and fclose closes it; only when fdopen fails must fd be
    // closed by hand.
    FILE* f = fdopen(fd, "wb");
    if (!f) {
        ctx.Fail(palette ? "Cannot open palette output file %s: %s\n" : "Cannot open output file %s: %s\n", path,
            std::strerror(errno));
        close(fd);
        return false;
    }
    ctx.Progress(palette ? "\nOpened palette output file %s\n" : "\nOpened output file %s\n", path);
    // Zeroed so that PixSystemText reports an error of this write and not one left by an earlier
    // call.
    errno = 0;
    // The flush pushes the buffered bytes out here, so a full disk shows up as a write error while
    // errno still belongs to it.
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && std::fflush(f) == 0;
    if (!written) {
        ctx.Fail(palette ? "Unable write binary palette file to '%s': %s\n" : "Unable to write binary bitmap file to '%s': %s\n",
            path, PixSystemText());
        std::fclose(f);
        return false;
    }
    // Closing can still report a failed write, so its result is checked before the file may take
    // its final name.
    if (std::fclose(f) != 0) {
        ctx.Fail(palette ? "Unable to close palette output file '%s': %s\n" : "Unable to close output file '%s': %s\n",
            path, std::strerror(errno));
        return false;
    }
    ctx.Progress("Sucessfully wrote %d bytes to '%s'\n", int(bytes.size()), path);
    return true;
}

// Gives a staged output its final name, replacing an older file there in one step. An output
// written directly has an empty temp and is already complete. If the rename fails, temp stays set
// and the destructor removes the file.
bool Commit(PixContext& ctx, PendingOutput& output)
{
    if (output.temp.empty())
        return true;
    if (std::rename(output.temp.c_str(), output.path.c_str()) != 0) {
        ctx.Fail(output.palette ? "Unable to close palette output file '%s': %s\n" : "Unable to close output file '%s': %s\n",
            output.path.c_str(), std::strerror(errno));
        return false;
    }
    output.temp.clear();
    return true;
}

// Both outputs are made before either is renamed onto its path: a failure
// of the palette leaves no bitmap either.
bool WriteOutputs(PixContext& ctx, const PixPicture& picture)
{
    const std::string* bin = ctx.m_Cmd.Value("-bin");
    if (!bin) {
        ctx.Fail("No output filename given\n");
        return false;
    }
    PendingOutput bitmap;
    bitmap.path = *bin;
    if (!PixAddDefaultExtension(ctx, bitmap.path, "bin"))
        return false;
    const QelBitmap& b = picture.bitmap;
    // What the engine will check before drawing it, checked before the
    // bitmap takes its name: a record that fails is no output.
    QelBitmap checked;
    std::vector<uint8_t> decoded;
    // The text goes through "%s" because a percent sign in it would otherwise be read as a format.
    auto toLog = [&ctx](const std::string& text) { ctx.Fail("%s", text.c_str()); };
    if (!QelCheckAndDecodeBitmap(b.m_Data.data(), b.m_Data.size(), toLog, checked, decoded)) {
        ctx.Fail("Error: the bitmap made for '%s' fails the engine's bitmap validation - nothing written\n",
            bitmap.path.c_str());
        return false;
    }
    if (!Stage(ctx, bitmap, b.m_Data))
        return false;
    ctx.Note("bitmap: %dx%d, %d colors, size=%d\n", b.Width(), b.Height(), b.NumColors(), int(b.m_Data.size()));
    const std::string* pal = ctx.m_Cmd.Value("-pal");
    if (!pal)
        return Commit(ctx, bitmap);
    // Declared after bitmap, which is still under its temporary name: a return from here on
    // because of the palette lets both destructors clean up.
    PendingOutput palette;
    palette.path = *pal;
    palette.palette = true;
    if (!PixAddDefaultExtension(ctx, palette.path, "pal") || !Stage(ctx, palette, picture.palette.Serialize()))
        return false;
    // If the bitmap is renamed and the palette's rename then fails, the bitmap already stands at
    // its path; the false result makes PixMain call RemoveOutputs, which takes it away again.
    return Commit(ctx, bitmap) && Commit(ctx, palette);
}

// Returns the extension with its dot, in upper case: "pic.bmp" gives ".BMP". A dot that belongs to
// a directory does not count, so "a.b/pic" gives an empty string.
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

// The readers by upper-case extension.
struct PixFormat {
    // Compared whole with the result of UpperExtension, so an entry needs the leading dot and
    // upper-case letters.
    const char* extension;
    const char* detected;
    // The bool is withPalette, false under -nopal. A reader returns false after writing its own
    // message, as Compile adds none.
    bool (*read)(PixContext&, const std::string&, bool, PixPicture&);
};
const PixFormat kFormats[] = {
    {".GIF", "Detected .GIF file format.\n", PixReadGif},
    {".BMP", "Detected .BMP file format.\n", PixReadBmp},
    {".PNG", "Detected .PNG file format.\n", PixReadPng},
};

// Takes the picture through reading, palette mapping, width alignment, key mapping, system color
// removal and encoding, then writes it. The key color is settled right after reading because the
// later steps get it through ctx. A step that returns false ends the run before any output is
// opened; bad values of -trans, -compress and -level only bring a warning.
bool Compile(PixContext& ctx)
{
    const std::string* source = ctx.m_Cmd.Value("-source");
    if (!source) {
        ctx.Fail("Error: Use '%s' to specify an input filename\n", "-source");
        return false;
    }
    // Checked here because the source name gets no default extension and so does not pass through
    // PixAddDefaultExtension.
    if (source->size() > PIX_MAX_FILENAME) {
        ctx.Fail("Error: file name longer than %zu characters: %s\n", PIX_MAX_FILENAME, source->c_str());
        return false;
    }
    std::string ext = UpperExtension(*source);
    bool withPalette = !ctx.m_Cmd.HasFlag("-nopal ");
    PixPicture picture;
    // A name ending in a dot, such as "pic.", yields "." and counts as having no extension.
    if (ext.empty() || ext == ".") {
        ctx.Fail("Error: Input file '%s' has no extension.\n", source->c_str());
        return false;
    }
    const PixFormat* format = nullptr;
    for (const PixFormat& f : kFormats)
        if (ext == f.extension)
            format = &f;
    if (!format) {
        ctx.Fail("Error: input file '%s' has wrong extension: %s\n", source->c_str(), ext.c_str());
        return false;
    }
    ctx.Note("%s", format->detected);
    if (!format->read(ctx, *source, withPalette, picture))
        return false;
    // The option takes precedence over the picture's own mark even when its value is invalid:
    // "-trans 300" warns and leaves the key color at its default of 0, without looking at
    // transparentIndex.
    if (const std::string* trans = ctx.m_Cmd.Value("-trans")) {
        long long v;
        if (PixParseInt(*trans, v) && v >= 0 && v <= 255)
            ctx.m_KeyColor = uint8_t(v);
        else
            ctx.Error("Warning: invalid key-color '%s'\n", trans->c_str());
    } else if (picture.transparentIndex >= 0) {
        ctx.m_KeyColor = uint8_t(picture.transparentIndex);
        ctx.Note("The picture marks color index %d as transparent: it is the key color\n", picture.transparentIndex);
    }
    if (!PixMapToPalette(ctx, picture, withPalette))
        return false;
    PixAlignWidth(ctx, picture.bitmap);
    PixMapToKey(ctx, picture);
    if (!PixRemoveSystemColors(ctx, picture))
        return false;
    // Measured after key mapping and system color removal, since both work on the picture that is
    // about to be encoded.
    double share = PixTransparentShare(ctx, picture);
    // A mode of -1 tells PixEncode that -compress was not given, which differs from an explicit 0.
    // An invalid value ends up as 0, not as -1; an invalid level keeps 80.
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

// Two names of one file that a run could overwrite: for existing files the
// same device and inode (another spelling, a symbolic or a hard link),
// otherwise the same path once made absolute with its existing directories
// resolved. Devices and pipes are written through, never replaced, and do
// not count.
bool SameFile(const std::string& a, const std::string& b)
{
    struct stat sa, sb;
    // The device and inode decide only when both files exist. The test for a regular file lets two
    // outputs both go to /dev/null.
    if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino && S_ISREG(sa.st_mode);
    // weakly_canonical resolves the part of the path that exists and tidies the rest, so "./a.bin"
    // and "a.bin" compare equal before either is made. When it fails, the comparison falls back to
    // the path cleaned up as text.
    auto normal = [](const std::string& name) {
        std::error_code ec;
        std::filesystem::path p = std::filesystem::absolute(name, ec);
        std::filesystem::path resolved = std::filesystem::weakly_canonical(p, ec);
        return ec ? p.lexically_normal() : resolved;
    };
    return normal(a) == normal(b);
}

struct NamedFile {
    const char* option;
    std::string name; // after the default extension
};

// The files of the run that the options name, as the run opens them.
void RunFiles(const PixCommandLine& cmd, std::vector<NamedFile>& inputs, std::vector<NamedFile>& outputs)
{
    // A null ext takes the name as given. The extensions must match the ones used where the files
    // are opened, or CheckOutputs and RemoveOutputs would look at other files than the run does.
    auto add = [&](std::vector<NamedFile>& into, const char* option, const char* ext) {
        if (const std::string* value = cmd.Value(option))
            into.push_back({option, ext ? PixWithDefaultExtension(*value, ext) : *value});
    };
    add(inputs, "-source", nullptr);
    add(inputs, "-palmap", "pal");
    add(outputs, "-bin", "bin");
    add(outputs, "-pal", "pal");
    add(outputs, "-errors", "err");
}

// Refuses a run that would write over one of its inputs, or write two of
// its outputs into one file, before anything is opened.
bool CheckOutputs(const std::vector<NamedFile>& inputs, const std::vector<NamedFile>& outputs, FILE* err)
{
    // Each output is compared with every input and with the outputs before it, which covers each
    // pair of outputs once. The messages go straight to err because the log file is not open yet.
    for (size_t i = 0; i < outputs.size(); ++i) {
        const NamedFile& out = outputs[i];
        for (const NamedFile& in : inputs)
            if (SameFile(out.name, in.name)) {
                std::fprintf(err, "Error: the output file '%s' of %s is the input file '%s' of %s - nothing written\n",
                    out.name.c_str(), out.option, in.name.c_str(), in.option);
                return false;
            }
        for (size_t k = 0; k < i; ++k)
            if (SameFile(out.name, outputs[k].name)) {
                std::fprintf(err, "Error: the output files '%s' of %s and '%s' of %s are one file - nothing written\n",
                    outputs[k].name.c_str(), outputs[k].option, out.name.c_str(), out.option);
                return false;
            }
    }
    return true;
}

// After a failure no bitmap or palette file of this run is left, also none
// of an earlier run: a binary that exists is one made from these inputs.
void RemoveOutputs(const std::vector<NamedFile>& outputs)
{
    // The error log is kept, since it holds the reason for the failure. Devices and pipes are left
    // alone by the test for a regular file.
    for (const NamedFile& out : outputs) {
        struct stat st;
        if (std::strcmp(out.option, "-errors") != 0 && stat(out.name.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            unlink(out.name.c_str());
    }
}

} // namespace

// Returns 0 after a success, after the help text and when there are no arguments, otherwise 1.
// args[0] is the program path, so a size of 1 means no options.
int PixMain(const std::vector<std::string>& args, FILE* out, FILE* err)
{
    PixCommandLine cmd(args);
    if (args.size() <= 1) {
        Banner(out);
        std::fputs("Use '-help' to get help\n\n", out);
        return 0;
    }
    PixContext ctx(cmd, out, err);
    // The log is err as well until -errors replaces it, and Fail writes only once while the two
    // are equal.
    ctx.m_Terminal = err;
    ctx.m_Quiet = cmd.HasFlag("-quiet ");
    if (!ctx.m_Quiet)
        Banner(out);
    // Handled before the names are checked or a log is opened, so asking for help touches no file.
    // Under -quiet only the banner is dropped.
    if (cmd.HasFlag("-help ")) {
        Help(out, args[0]);
        return 0;
    }
    std::vector<NamedFile> inputs, outputs;
    RunFiles(cmd, inputs, outputs);
    // This must come before the log is opened: with "-errors" naming the source picture, fopen
    // with "w" would empty it. The return also skips RemoveOutputs, which would otherwise delete
    // an input that is named as output.
    if (!CheckOutputs(inputs, outputs, err))
        return 1;
    FILE* logFile = nullptr;
    if (const std::string* errors = cmd.Value("-errors")) {
        std::string name = *errors;
        // ctx still logs to err here, so a name that is too long is reported there.
        if (!PixAddDefaultExtension(ctx, name, "err"))
            return 1;
        logFile = std::fopen(name.c_str(), "w");
        if (!logFile) {
            std::fprintf(err, "Cannot open error log file: %s\n", std::strerror(errno));
            return 1;
        }
        ctx.m_Log = logFile;
    }
    // Unlike the design's status 0 after a failed compilation, a failure
    // ends with status 1, so that a caller can tell it from a success.
    bool compiled = Compile(ctx);
    if (!compiled) {
        ctx.Note("QelBitmap compilation failed.\n");
        RemoveOutputs(outputs);
    }
    std::fflush(out);
    // Closed last, as Compile and the note above still write to it through ctx.m_Log.
    if (logFile)
        std::fclose(logFile);
    return compiled ? 0 : 1;
}
