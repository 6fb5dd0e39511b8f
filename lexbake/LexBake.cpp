#include "LexBake.h"

#include "LexCheck.h"
#include "TavDepfile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int maxIncludeDepth = 32;
constexpr int maxExpansionDepth = 16;
// Limits against runaway input: a source or header larger than this is
// refused, and so is a script whose defines expand beyond it.
constexpr size_t maxTextSize = 4u << 20;
// A longer line is refused on its own (it is never a script someone wrote).
constexpr size_t maxLineSize = 1u << 20;
constexpr int maxIncludes = 1024;
constexpr size_t maxErrors = 100;

bool IsNameStart(char c)
{
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool IsNameChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

std::string Trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return std::string();
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

std::string DirectoryOf(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string WithSlash(std::string dir)
{
    for (char& c : dir)
        if (c == '\\')
            c = '/';
    if (!dir.empty() && dir.back() != '/')
        dir += '/';
    return dir;
}

// Regular files only (a device or a directory named in an include is not
// read), and at most maxTextSize bytes.
bool ReadFile(const std::string& path, std::string& text)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec) || std::filesystem::file_size(path, ec) > maxTextSize || ec)
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream out;
    out << in.rdbuf();
    text = out.str();
    return true;
}

class CLexer {
public:
    CLexer(const LexOptions& options, std::vector<std::string>& errors, std::vector<std::string>* filesRead,
           std::vector<LexSourceLine>* lines)
        : m_Options(options), m_Errors(errors), m_FilesRead(filesRead), m_Lines(lines), m_Defines(options.m_Defines)
    {
    }

    // Whether a line was too long to read on: the text has no result at all.
    bool LineTooLong() const { return m_LineTooLong; }

    void NoteRead(const std::string& path)
    {
        if (m_FilesRead != nullptr && std::find(m_FilesRead->begin(), m_FilesRead->end(), path) == m_FilesRead->end())
            m_FilesRead->push_back(path);
    }

    void Process(const std::string& name, const std::string& text, int depth)
    {
        std::istringstream lines(text);
        std::string line;
        int number = 0;
        while (!m_Stopped && std::getline(lines, line)) {
            ++number;
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.size() > maxLineSize) {
                Error(name, number, "the line is too long: " + std::to_string(line.size()) + " bytes, at most " +
                                        std::to_string(maxLineSize));
                m_LineTooLong = m_Stopped = true;
                return;
            }
            std::string code = StripComment(line);
            code.erase(code.find_last_not_of(" \t") + 1);
            std::string trimmed = Trim(code);
            if (!trimmed.empty() && trimmed[0] == '#') {
                Directive(name, number, trimmed, depth);
                EndLine(name, number);
                continue;
            }
            m_Out += code;
            EndLine(name, number);
        }
    }

    // The text with every defined name replaced: ID names take their numbers
    // wherever they stand, also before the include that defines them.
    std::string Result()
    {
        if (m_LineTooLong)
            return std::string();
        std::string out = Expand(m_Out, 0);
        if (m_TooLarge) {
            m_Errors.push_back(m_Options.m_Source + ":0: error: the defines expand the script beyond " +
                               std::to_string(maxTextSize) + " bytes");
            return std::string();
        }
        return out;
    }

private:
    std::string m_Out;

    // Every line of m_Out ends here, so m_Lines holds one origin per line
    // (an include's lines come before the line of its directive).
    void EndLine(const std::string& name, int number)
    {
        m_Out += '\n';
        if (m_Lines != nullptr)
            m_Lines->push_back(LexSourceLine{name, number});
    }

    // After maxErrors the run stops with one line saying so.
    void Error(const std::string& name, int line, const std::string& text)
    {
        if (m_Stopped)
            return;
        if (m_Errors.size() + 1 >= maxErrors) {
            m_Errors.push_back(name + ":" + std::to_string(line) + ": error: too many errors, stopping");
            m_Stopped = true;
            return;
        }
        m_Errors.push_back(name + ":" + std::to_string(line) + ": error: " + text);
    }

    // Drops "//" to the line end, except inside double quotes.
    static std::string StripComment(const std::string& line)
    {
        bool quoted = false;
        for (size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '"')
                quoted = !quoted;
            else if (!quoted && line[i] == '/' && i + 1 < line.size() && line[i + 1] == '/')
                return line.substr(0, i);
        }
        return line;
    }

    // Replaces every defined name outside double quotes by its value; a value
    // is expanded again, to a bounded depth (a define that names itself stops).
    std::string Expand(const std::string& text, int depth)
    {
        std::string out;
        bool quoted = false;
        for (size_t i = 0; i < text.size() && !m_TooLarge;) {
            char c = text[i];
            if (c == '"') {
                quoted = !quoted;
                out += c;
                ++i;
            } else if (!quoted && IsNameStart(c) && (i == 0 || !IsNameChar(text[i - 1]))) {
                size_t j = i;
                while (j < text.size() && IsNameChar(text[j]))
                    ++j;
                std::string name = text.substr(i, j - i);
                auto it = m_Defines.find(name);
                std::string value = it != m_Defines.end() && depth < maxExpansionDepth && it->second != name
                                        ? Expand(it->second, depth + 1)
                                        : name;
                // Every byte made at any level counts, so nested defines that
                // double at each level end early instead of filling memory.
                m_Produced += value.size();
                if (m_Produced > 2 * maxTextSize || out.size() + value.size() > maxTextSize)
                    m_TooLarge = true;
                else
                    out += value;
                i = j;
            } else {
                out += c;
                ++i;
            }
        }
        return out;
    }

    void Directive(const std::string& name, int line, const std::string& code, int depth)
    {
        size_t p = 1;
        while (p < code.size() && (code[p] == ' ' || code[p] == '\t'))
            ++p;
        size_t q = p;
        while (q < code.size() && IsNameChar(code[q]))
            ++q;
        std::string word = code.substr(p, q - p);
        std::string rest = Trim(code.substr(q));
        if (word == "define") {
            size_t e = 0;
            while (e < rest.size() && IsNameChar(rest[e]))
                ++e;
            if (e == 0 || !IsNameStart(rest[0])) {
                Error(name, line, "#define without a name");
                return;
            }
            m_Defines[rest.substr(0, e)] = Trim(rest.substr(e));
        } else if (word == "include") {
            Include(name, line, rest, depth);
        }
        // Every other '#' line (guards, pragmas) is dropped.
    }

    void Include(const std::string& name, int line, const std::string& rest, int depth)
    {
        if (rest.size() < 2 || !((rest[0] == '"' && rest.find('"', 1) != std::string::npos) ||
                                 (rest[0] == '<' && rest.find('>', 1) != std::string::npos))) {
            Error(name, line, "#include expects \"file\"");
            return;
        }
        std::string file = rest.substr(1, rest.find(rest[0] == '"' ? '"' : '>', 1) - 1);
        for (char& c : file)
            if (c == '\\')
                c = '/';
        if (depth >= maxIncludeDepth) {
            Error(name, line, "includes nested too deeply at '" + file + "'");
            return;
        }
        std::vector<std::string> candidates;
        if (!file.empty() && file[0] == '/') {
            candidates.push_back(file);
        } else {
            candidates.push_back(DirectoryOf(name) + file);
            if (DirectoryOf(m_Options.m_Source) != DirectoryOf(name))
                candidates.push_back(DirectoryOf(m_Options.m_Source) + file);
            for (const std::string& dir : m_Options.m_IncludeDirs)
                candidates.push_back(WithSlash(dir) + file);
            if (!m_Options.m_HeaderDir.empty())
                candidates.push_back(WithSlash(m_Options.m_HeaderDir) + file);
        }
        for (const std::string& path : candidates) {
            std::string text;
            if (ReadFile(path, text)) {
                // All text read, includes counted each time, stays bounded:
                // a header that includes itself twice would otherwise double
                // the work at every level.
                m_Read += text.size() + 1;
                if (m_Read > maxTextSize || ++m_Includes > maxIncludes) {
                    Error(name, line, "too many includes at '" + file + "'");
                    m_Stopped = true;
                    return;
                }
                NoteRead(path);
                Process(path, text, depth + 1);
                return;
            }
        }
        Error(name, line, "cannot open include file '" + file + "'");
    }

    const LexOptions& m_Options;
    std::vector<std::string>& m_Errors;
    std::vector<std::string>* m_FilesRead;
    std::vector<LexSourceLine>* m_Lines;
    std::map<std::string, std::string> m_Defines;
    size_t m_Produced = 0;
    size_t m_Read = 0;
    int m_Includes = 0;
    bool m_Stopped = false;
    bool m_TooLarge = false;
    bool m_LineTooLong = false;
};

// Where a line begins with the word "BEGIN" (after blanks).
size_t FindBegin(const std::string& text)
{
    for (size_t pos = 0; pos < text.size();) {
        size_t start = text.find_first_not_of(" \t", pos);
        if (start != std::string::npos && text.compare(start, 5, "BEGIN") == 0 &&
            (start + 5 == text.size() || !IsNameChar(text[start + 5])))
            return start;
        size_t next = text.find('\n', pos);
        if (next == std::string::npos)
            break;
        pos = next + 1;
    }
    return std::string::npos;
}

}  // namespace

bool LexParseArguments(const std::vector<std::string>& args, LexOptions& options, std::string& error)
{
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= args.size()) {
                error = "option " + a + " needs a value";
                return false;
            }
            into = args[++i];
            return true;
        };
        if (a == "-source") {
            if (!value(options.m_Source))
                return false;
        } else if (a == "-bin") {
            if (!value(options.m_Binary))
                return false;
        } else if (a == "-errors") {
            if (!value(options.m_ErrorFile))
                return false;
        } else if (a == "-include-dir") {
            if (!value(options.m_HeaderDir))
                return false;
        } else if (a == "-I") {
            std::string dir;
            if (!value(dir))
                return false;
            options.m_IncludeDirs.push_back(dir);
        } else if (a.size() > 2 && a.compare(0, 2, "-I") == 0) {
            options.m_IncludeDirs.push_back(a.substr(2));
        } else if (a == "-idstub") {
            std::string stub;
            if (!value(stub))
                return false;
            if (!stub.empty() && std::find(options.m_IdNameStubs.begin(), options.m_IdNameStubs.end(), stub) ==
                                     options.m_IdNameStubs.end())
                options.m_IdNameStubs.push_back(stub);
        } else if (a == "-quiet") {
            options.m_Quiet = true;
        }
    }
    for (std::string* path : {&options.m_Source, &options.m_Binary, &options.m_ErrorFile})
        for (char& c : *path)
            if (c == '\\')
                c = '/';
    if (options.m_Source.empty()) {
        error = "Use '-source' to specify an input filename";
        return false;
    }
    if (options.m_Binary.empty()) {
        error = "Use '-bin' to specify an output filename";
        return false;
    }
    return true;
}

std::string LexCompileText(const std::string& name, const std::string& text, const LexOptions& options,
                           std::vector<std::string>& errors, std::vector<std::string>* filesRead,
                           std::vector<LexSourceLine>* sourceLines, std::vector<std::string>* warnings)
{
    std::vector<LexSourceLine> lines;
    CLexer lexer(options, errors, filesRead, &lines);
    lexer.NoteRead(name);
    lexer.Process(name, text, 0);
    const std::string out = lexer.Result();
    if (lexer.LineTooLong())
        return std::string();
    // The place of a position of `out` in the file that holds it.
    auto where = [&](size_t pos) {
        auto k = static_cast<size_t>(std::count(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(pos), '\n'));
        return k < lines.size() ? lines[k].m_File + ":" + std::to_string(lines[k].m_Line) : name + ":1";
    };
    size_t begin = FindBegin(out);
    if (begin == std::string::npos) {
        errors.push_back(name + ":1: error: the script has no BEGIN");
        return std::string();
    }
    size_t end = out.find("END;", begin);
    if (end == std::string::npos) {
        // The last line of the source itself, not of the text with its headers.
        int line = 1;
        for (const LexSourceLine& origin : lines)
            if (origin.m_File == name)
                line = origin.m_Line;
        errors.push_back(name + ":" + std::to_string(line) + ": error: the script has no END;");
        return std::string();
    }
    // "IFEND;" holds the first "END;": the engine would end the script there.
    if (end >= begin + 2 && out.compare(end - 2, 2, "IF") == 0) {
        errors.push_back(where(end) + ": error: you used a ';' after IFEND: the script ends there");
        return std::string();
    }
    std::string script = out.substr(begin, end + 4 - begin) + "\n";
    // Defines never make or take a line feed, so the result's lines are
    // the lexer's lines from the one that holds BEGIN on.
    std::vector<LexSourceLine> scriptLines;
    size_t first = static_cast<size_t>(std::count(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(begin), '\n'));
    size_t count = static_cast<size_t>(std::count(script.begin(), script.end(), '\n'));
    for (size_t k = first; k < first + count && k < lines.size(); ++k)
        scriptLines.push_back(lines[k]);
    if (errors.empty())
        LexCheckScript(script, scriptLines, options, errors, warnings);
    if (sourceLines != nullptr)
        sourceLines->insert(sourceLines->end(), scriptLines.begin(), scriptLines.end());
    return script;
}

std::string LexCompileSource(const LexOptions& options, std::vector<std::string>& errors,
                             std::vector<std::string>* filesRead, std::vector<LexSourceLine>* sourceLines,
                             std::vector<std::string>* warnings)
{
    std::string text;
    std::error_code ec;
    if (std::filesystem::is_regular_file(options.m_Source, ec) &&
        std::filesystem::file_size(options.m_Source, ec) > maxTextSize && !ec) {
        errors.push_back(options.m_Source + ":0: error: the source file is larger than " +
                         std::to_string(maxTextSize) + " bytes");
        return std::string();
    }
    if (!ReadFile(options.m_Source, text)) {
        errors.push_back(options.m_Source + ":0: error: cannot open the source file");
        return std::string();
    }
    return LexCompileText(options.m_Source, text, options, errors, filesRead, sourceLines, warnings);
}

namespace {

// Two names of one file that a run could overwrite: for existing files the
// same device and inode (another spelling, a symbolic or a hard link),
// otherwise the same path once made absolute with its existing directories
// resolved. Devices and pipes are written through, never replaced, and do
// not count.
bool SameFile(const std::string& a, const std::string& b)
{
    struct stat sa, sb;
    if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino && S_ISREG(sa.st_mode);
    auto normal = [](const std::string& name) {
        std::error_code ec;
        std::filesystem::path p = std::filesystem::absolute(name, ec);
        std::filesystem::path resolved = std::filesystem::weakly_canonical(p, ec);
        return ec ? p.lexically_normal() : resolved;
    };
    return normal(a) == normal(b);
}

// Refuses outputs that name a file the compile read (the source or a header)
// or each other; the message goes to the standard error stream.
bool CheckOutputs(const LexOptions& options, const std::vector<std::string>& filesRead)
{
    std::vector<std::string> inputs = filesRead;
    inputs.insert(inputs.begin(), options.m_Source);
    for (const std::string& input : inputs)
        for (const auto& [option, output] : {std::pair{"-bin", &options.m_Binary}, {"-errors", &options.m_ErrorFile}})
            if (!output->empty() && SameFile(*output, input)) {
                std::fprintf(stderr, "lexbake: the output file '%s' of %s is the input file '%s' - nothing written\n",
                             output->c_str(), option, input.c_str());
                return false;
            }
    if (!options.m_ErrorFile.empty() && SameFile(options.m_Binary, options.m_ErrorFile)) {
        std::fprintf(stderr, "lexbake: the output files of -bin and -errors are one file '%s' - nothing written\n",
                     options.m_Binary.c_str());
        return false;
    }
    return true;
}

// The errors to the standard error stream and, with -errors, into that file
// (emptied first). false when the file cannot be written.
bool WriteErrors(const LexOptions& options, const std::vector<std::string>& errors)
{
    std::FILE* log = nullptr;
    if (!options.m_ErrorFile.empty()) {
        log = std::fopen(options.m_ErrorFile.c_str(), "w");
        if (log == nullptr)
            std::fprintf(stderr, "lexbake: cannot open error file '%s': %s\n", options.m_ErrorFile.c_str(),
                         std::strerror(errno));
    }
    for (const std::string& e : errors) {
        std::fprintf(stderr, "%s\n", e.c_str());
        if (log != nullptr)
            std::fprintf(log, "%s\n", e.c_str());
    }
    if (log != nullptr && std::fclose(log) != 0) {
        std::fprintf(stderr, "lexbake: cannot write error file '%s'\n", options.m_ErrorFile.c_str());
        return false;
    }
    return options.m_ErrorFile.empty() || log != nullptr;
}

// A unique name beside `path` for writing it: hidden, with this process's
// pid, ".NAME.<pid>.XXXXXX", so that the build sweeps it away should this
// process be killed before the rename.
std::string TemporaryNameBeside(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(0, start) + "." + path.substr(start) + "." + std::to_string(getpid()) + ".XXXXXX";
}

// Writes the binary under a unique temporary name beside it and renames it
// into place, so that the binary appears complete or not at all. A device or
// pipe named as the binary is written directly: a rename would replace it.
bool WriteBinary(const std::string& path, const std::string& script)
{
    struct stat st;
    bool direct = stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
    std::string temp = TemporaryNameBeside(path);
    int fd = direct ? open(path.c_str(), O_WRONLY | O_TRUNC) : mkstemp(temp.data());
    if (fd < 0)
        return false;
    if (!direct) {
        mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
    }
    bool ok = true;
    for (size_t done = 0; ok && done < script.size();) {
        ssize_t n = write(fd, script.data() + done, script.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += ok ? size_t(n) : 0;
    }
    if (close(fd) != 0)
        ok = false;
    if (!direct && (!ok || std::rename(temp.c_str(), path.c_str()) != 0)) {
        int saved = errno;
        unlink(temp.c_str());
        errno = saved;
        return false;
    }
    return ok;
}

// After a failure no binary is left, also none of an earlier run: a binary
// that exists is one made from the current sources.
void RemoveBinary(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        unlink(path.c_str());
}

}  // namespace

std::string LexDepfileName(const std::string& binary)
{
    return binary + ".d";
}

bool LexWriteDepfile(const std::string& binary, const std::vector<std::string>& filesRead)
{
    std::string text;
    std::vector<std::string> seen;
    for (const std::string& file : filesRead) {
        std::error_code ec;
        std::string path = std::filesystem::absolute(file, ec).lexically_normal().string();
        if (ec)
            path = file;
        if (std::find(seen.begin(), seen.end(), path) != seen.end())
            continue;
        seen.push_back(path);
        text += TavEscapeDepfilePath(path) + "\n";
    }
    // Under a unique name, created exclusively: never through a link planted
    // beside the binary.
    const std::string name = LexDepfileName(binary);
    std::string temp = TemporaryNameBeside(name);
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = true;
    for (size_t done = 0; ok && done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += ok ? size_t(n) : 0;
    }
    // mkstemp makes the file for its owner only; a depfile is read like the binary.
    const mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd, 0666 & ~mask) != 0)
        ok = false;
    if (close(fd) != 0)
        ok = false;
    if (!ok || std::rename(temp.c_str(), name.c_str()) != 0) {
        const int saved = errno;
        unlink(temp.c_str());
        errno = saved;
        return false;
    }
    return true;
}

int LexMain(const std::vector<std::string>& args)
{
    LexOptions options;
    std::string error;
    if (!LexParseArguments(args, options, error)) {
        std::fprintf(stderr, "lexbake: %s\n", error.c_str());
        return 1;
    }
    if (!options.m_Quiet)
        std::printf("lexbake: %s\n", options.m_Source.c_str());
    std::vector<std::string> errors;
    std::vector<std::string> filesRead, warnings;
    std::string script = LexCompileSource(options, errors, &filesRead, nullptr, &warnings);
    if (!CheckOutputs(options, filesRead))
        return 1;
    std::vector<std::string> messages = warnings;
    messages.insert(messages.end(), errors.begin(), errors.end());
    bool written = WriteErrors(options, messages) && errors.empty();
    if (written && !WriteBinary(options.m_Binary, script)) {
        std::fprintf(stderr, "lexbake: cannot write '%s': %s\n", options.m_Binary.c_str(), std::strerror(errno));
        written = false;
    }
    // The files read go beside the binary, so that the build sees a changed header.
    if (written && !LexWriteDepfile(options.m_Binary, filesRead)) {
        std::fprintf(stderr, "lexbake: cannot write '%s': %s\n", LexDepfileName(options.m_Binary).c_str(),
                     std::strerror(errno));
        written = false;
    }
    if (!written)
        RemoveBinary(options.m_Binary);
    return written ? 0 : 1;
}
