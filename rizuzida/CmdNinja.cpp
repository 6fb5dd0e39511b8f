// rizuzida ninja: the project's build as a ninja file, one edge per resource
// with the command its compile step runs, for runners that spread the
// compiles over many machines; and rizuzida stamp, the part of a compile
// that follows the compiler in those edges.
#include "Extprog/CommandLine.h"
#include "Extprog/CompileOrder.h"
#include "Extprog/CompileRecording.h"
#include "Extprog/FileOps.h"
#include "Extprog/LaunchProgram.h"
#include "Extprog/LinkHeader.h"
#include "ProjView/DObRoot.h"
#include "RzCommand.h"
#include "RzProject.h"
#include "TavDepfile.h"
#include "TavSafeFile.h"
#include "TavUserInterface.h"
#include "Tavdoc/ProjectDoc.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Two commands that meet in the generated file. The first lets the document walk its compile steps
// while a recording vector is set, turns each distinct target into a build edge and assembles the
// file as one text before writing it. Every compile edge ends by calling the second command, which
// puts the link header on the binary and, when asked, rewrites the compiler's list of read files
// under the name that the compile_depfile rule expects. The argument order and the ".ninja.d"
// ending must therefore stay the same on both sides.
int RunNinja(RzContext& context, std::vector<std::string>& args);
int RunStamp(RzContext& context, std::vector<std::string>& args);

const RzCommand kNinja = {
    "ninja", "write the project's build as a ninja file",
    "Usage: rizuzida ninja PROJECT.pro [-o FILE]\n\n"
    "Writes FILE (default: build.ninja beside the project): an edge that writes\n"
    "the resource headers, one edge per resource running the command its\n"
    "compile step runs (followed by \"rizuzida stamp\", which adds the link\n"
    "header), with the compiler's depfile where it writes one, and a last edge\n"
    "running \"rizuzida link\" on the project. \"ninja -f FILE\" then builds the\n"
    "archives \"rizuzida build\" builds. Paths in it are absolute.\n",
    &RunNinja};
const RzCommand kStamp = {
    "stamp", "add the link header to a compiled binary (used by ninja files)",
    "Usage: rizuzida stamp [--copy SOURCE] [--depfile] ID NAME BINARY\n\n"
    "Puts the link header of resource ID (named NAME) in front of BINARY, which\n"
    "a compiler just wrote, or with --copy in front of a copy of SOURCE. With\n"
    "--depfile, the list of files the compiler read (BINARY.d) is written in\n"
    "the form ninja reads as BINARY.ninja.d.\n",
    &RunStamp};
const RzCommandRegistrar ninja(kNinja);
const RzCommandRegistrar stamp(kStamp);

// A path in a build line: '$', ' ' and ':' escaped.
std::string NinjaPath(const std::string& path)
{
    // "/a b:c" becomes "/a$ b$:c". Unescaped, the space would split the path in two and the ':'
    // would end the list of outputs.
    std::string text;
    for (char c : path) {
        if (c == '$' || c == ' ' || c == ':')
            text += '$';
        text += c;
    }
    return text;
}

// A variable's value: '$' escaped.
std::string NinjaValue(const std::string& value)
{
    // A value runs to the end of its line, so spaces and colons stay plain here. "$HOME" is
    // written as "$$HOME", and ninja hands "$HOME" on to the shell.
    std::string text;
    for (char c : value) {
        if (c == '$')
            text += '$';
        text += c;
    }
    return text;
}

// One argument for the shell ninja runs the command with.
std::string ShellWord(const std::string& word)
{
    // Inside single quotes the shell takes each character literally except the quote itself, so
    // that one closes the string, stands escaped and opens it again: it's becomes 'it'\''s'. An
    // empty word becomes '' and still counts as an argument.
    std::string text = "'";
    for (char c : word) {
        if (c == '\'')
            text += "'\\''";
        else
            text += c;
    }
    return text + "'";
}

// Quotes for the shell only. NinjaValue has to be applied afterwards, to the finished command,
// because ninja removes its own escapes before the shell sees the line.
std::string ShellLine(const std::vector<std::string>& words)
{
    std::string text;
    for (const std::string& word : words)
        text += (text.empty() ? "" : " ") + ShellWord(word);
    return text;
}

// False for a missing path and for a directory, so a directory named on a compiler's command line
// does not become an input. stat follows symbolic links, so a link to a file counts.
bool IsRegularFile(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The edges call this same program by its full path. When the link cannot be read, the bare name
// is used and the shell has to find it on its search path.
std::string SelfPath()
{
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("rizuzida") : self.string();
}

// One build statement before it is written: the paths are unescaped, and `command` is quoted for
// the shell but not yet escaped for ninja. The first output is the binary itself.
struct NinjaEdge {
    std::vector<std::string> outputs;
    std::vector<std::string> inputs;
    std::string command;
    std::string description;
    // Chooses the compile_depfile rule instead of compile.
    bool depfile = false;
};

// The edge of one recorded compile.
NinjaEdge EdgeOf(const CRecordedCompile& compile, const std::string& rizuzida)
{
    NinjaEdge edge;
    const std::string target = compile.m_Target;
    edge.outputs.push_back(target);
    edge.description = compile.m_ResourceName;
    std::vector<std::string> stamp = {rizuzida, "stamp"};
    // An empty command line marks a resource without a compiler: its binary is the source with a
    // link header in front, so the edge is a stamp alone and the source its single input.
    if (compile.m_CommandLine.empty()) {
        edge.inputs.push_back(compile.m_CopiedSource);
        stamp.insert(stamp.end(), {"--copy", compile.m_CopiedSource});
        stamp.insert(stamp.end(), {std::to_string(compile.m_ResourceID), compile.m_ResourceName, target});
        edge.command = ShellLine(stamp);
        return edge;
    }
    // args[0] is replaced below, so the list must hold at least one word even if the line splits
    // into none.
    std::vector<std::string> args = SplitCommandLine(compile.m_CommandLine);
    if (args.empty())
        args.push_back(compile.m_Compiler);
    const std::string program = FindProgram(compile.m_Compiler);
    args[0] = program.empty() ? compile.m_Compiler : program;
    // The stem ties together the files one compile produces in the build directory. Without a
    // build directory it stays empty, and then only existing files are picked up, as inputs.
    const std::string buildDir = CompileBuildDirOf(target);
    const std::string stem = buildDir.empty() ? std::string() : CompileProductStem(target, buildDir);
    // Outputs and inputs are read off the command's own arguments, skipping the program. Only
    // arguments that begin with '/' are considered, so a path glued to an option, as in
    // "-I/usr/include", is passed over.
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& path = args[i];
        if (path.empty() || path[0] != '/' || path == target)
            continue;
        const std::string product = buildDir.empty() ? std::string() : CompileProductStem(path, buildDir);
        // A product with the target's stem is a further output. One with another stem is an input
        // even if it does not exist yet; any other path has to be an existing file. The test for
        // an empty stem matters: an empty product would equal it and turn every path into an
        // output.
        if (!stem.empty() && product == stem)
            edge.outputs.push_back(path);
        else if (!product.empty() || IsRegularFile(path))
            edge.inputs.push_back(path);
    }
    // A script compiler lists what it read beside the binary.
    edge.depfile = compile.m_CommandLine.find("-bin ") != std::string::npos &&
                   fs::path(args[0]).filename().string().find("lexbake") != std::string::npos;
    if (edge.depfile)
        stamp.push_back("--depfile");
    stamp.insert(stamp.end(), {std::to_string(compile.m_ResourceID), compile.m_ResourceName, target});
    // The && keeps a failed compile from being stamped. The stamp has to follow the compiler,
    // which writes the binary anew without a header.
    edge.command = ShellLine(args) + " && " + ShellLine(stamp);
    return edge;
}

int RunNinja(RzContext& context, std::vector<std::string>& args)
{
    std::string output;
    std::vector<std::string> rest;
    for (size_t i = 0; i < args.size(); ++i) {
        // Leaves the loop pointing at the value. A lone "-" is not an option here and counts as
        // the project argument.
        if (args[i] == "-o") {
            if (i + 1 >= args.size())
                return RzUsageError(kNinja, "-o needs a file name");
            output = args[++i];
        } else if (args[i].size() > 1 && args[i][0] == '-') {
            return RzUsageError(kNinja, "unknown option '" + args[i] + "'");
        } else {
            rest.push_back(args[i]);
        }
    }
    if (rest.size() != 1)
        return RzUsageError(kNinja, "expected PROJECT.pro");
    const std::string project = RzAbsolutePath(rest[0]);
    if (output.empty())
        output = (fs::path(project).parent_path() / "build.ninja").string();
    RzSession session(context);
    if (int status = session.Open(project))
        return status;
    CDObRoot& root = *session.Root();
    std::vector<CRecordedCompile> compiles;
    // The recorder points at a vector local to this function, so it is reset right after the walk,
    // before any return.
    SetCompileRecording(&compiles);
    enumOK walked = session.Doc()->Compile(&root);
    SetCompileRecording(nullptr);
    if (walked != TAV_SUCCESS)
        return RzFail("the project's compile steps could not all be written (see above)");

    const std::string rizuzida = SelfPath();
    std::string text;
    text += "# The build of " + project + ", written by \"rizuzida ninja\".\n";
    // The `deps` line of the compile_depfile rule needs ninja 1.3.
    text += "ninja_required_version = 1.3\n\n";
    // The rules hold no commands of their own; each takes $command from its edge, so an edge
    // without a command line would run nothing.
    text += "rule headers\n  command = $command\n  description = resource headers\n";
    text += "rule compile\n  command = $command\n  description = $description\n";
    // "$out.ninja.d" is the name WriteNinjaDepfile gives its file. With "deps = gcc" ninja reads
    // that file into its own log after the compile.
    text += "rule compile_depfile\n  command = $command\n  description = $description\n"
            "  depfile = $out.ninja.d\n  deps = gcc\n";
    text += "rule link\n  command = $command\n  description = link\n\n";

    // An empty build directory has to stay empty: adding the slash would turn it into the root
    // directory.
    std::string buildDir = root.m_BuildDir;
    if (!buildDir.empty() && buildDir.back() != '/')
        buildDir.push_back('/');
    // The header files are not listed as outputs. This stamp, touched only after the headers
    // command succeeded, stands for them.
    const std::string headers = buildDir + ".headers.stamp";
    text += "build " + NinjaPath(headers) + ": headers " + NinjaPath(project) + "\n";
    text += "  command = " +
            NinjaValue(ShellLine({rizuzida, "headers", project}) + " && " + ShellLine({"touch", headers})) + "\n\n";

    std::vector<std::string> binaries;
    std::set<std::string> written;
    for (const CRecordedCompile& compile : compiles) {
        // Ninja does not accept two edges with the same output, so only the first compile of a
        // target gets one.
        if (!written.insert(compile.m_Target).second)
            continue;
        NinjaEdge edge = EdgeOf(compile, rizuzida);
        // A ninja file has no way to write a line feed or carriage return.
        for (const std::string* part : {&edge.command, &edge.description})
            if (part->find_first_of("\r\n") != std::string::npos)
                return RzFail("a name or file name with a line break cannot stand in a ninja file: " +
                              compile.m_ResourceName);
        text += "build";
        for (const std::string& out : edge.outputs)
            text += " " + NinjaPath(out);
        text += edge.depfile ? ": compile_depfile" : ": compile";
        for (const std::string& in : edge.inputs)
            text += " " + NinjaPath(in);
        // After '||' the headers are an order-only input: they are made before any compile, but a
        // newer stamp alone does not make a binary out of date.
        text += " || " + NinjaPath(headers) + "\n";
        text += "  command = " + NinjaValue(edge.command) + "\n";
        text += "  description = " + NinjaValue(edge.description) + "\n\n";
        binaries.push_back(compile.m_Target);
    }

    std::vector<std::string> archives;
    for (int i = 0; i < CDObRoot::archiveCount; ++i) {
        const std::string name = root.GetCompleteArchiveName(i);
        if (!name.empty())
            archives.push_back(name);
    }
    // A build statement needs an output and `default` a target, so a project that names no archive
    // gets this name instead.
    if (archives.empty())
        archives.push_back(buildDir + ".link.stamp");
    text += "build";
    for (const std::string& archive : archives)
        text += " " + NinjaPath(archive);
    text += ": link";
    for (const std::string& binary : binaries)
        text += " " + NinjaPath(binary);
    // After '|' the project is an implicit input: editing it causes a new link, though it is not
    // one of the binaries.
    text += " | " + NinjaPath(project) + "\n";
    text += "  command = " + NinjaValue(ShellLine({rizuzida, "link", "--incremental", project})) + "\n\n";
    // Naming the archives is enough to build everything, since the link edge depends on each
    // binary.
    text += "default";
    for (const std::string& archive : archives)
        text += " " + NinjaPath(archive);
    text += "\n";

    // An error is not looked at here; a directory that could not be made shows when the file is
    // opened.
    std::error_code ec;
    if (fs::path(output).has_parent_path())
        fs::create_directories(fs::path(output).parent_path(), ec);
    CTavSafeFile file{fs::path(output)};
    std::string error;
    if (!file.Open(&error))
        return RzFail("cannot write '" + output + "': " + error);
    std::fwrite(text.data(), 1, text.size(), file.File());
    if (!file.Commit(&error))
        return RzFail("cannot write '" + output + "': " + error);
    std::printf("%s: %zu resources, %zu archives\n", output.c_str(), binaries.size(), archives.size());
    return RZ_EXIT_OK;
}

// The depfile BINARY.d (one path a line) as ninja reads it: "BINARY: a b".
bool WriteNinjaDepfile(const std::string& binary)
{
    // A missing list makes the stamp command fail, and with it the edge, so that no binary passes
    // with its inputs unknown.
    std::ifstream in(binary + ".d", std::ios::binary);
    if (!in)
        return false;
    auto escape = [](const std::string& path) {
        std::string text;
        for (char c : path) {
            if (c == ' ' || c == '\\' || c == '#' || c == ':')
                text += '\\';
            if (c == '$')
                text += '$';
            text += c;
        }
        return text;
    };
    std::string text = escape(binary) + ":";
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // The list's own escapes are undone before ninja's are put in; otherwise the marks
        // themselves would be escaped. Each path goes on a continued line, and blank lines are
        // dropped.
        if (!line.empty())
            text += " \\\n  " + escape(TavUnescapeDepfileLine(line));
    }
    std::ofstream out(binary + ".ninja.d", std::ios::binary | std::ios::trunc);
    out << text << "\n";
    return static_cast<bool>(out);
}

int RunStamp(RzContext&, std::vector<std::string>& args)
{
    std::string copied;
    bool depfile = false;
    std::vector<std::string> rest;
    // An option it does not know, or --copy without a value, is not refused by name but kept in
    // `rest`, where the count of three decides. A resource name that begins with '-' can get
    // through this way.
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--copy" && i + 1 < args.size())
            copied = args[++i];
        else if (args[i] == "--depfile")
            depfile = true;
        else
            rest.push_back(args[i]);
    }
    if (rest.size() != 3)
        return RzUsageError(kStamp, "expected ID NAME BINARY");
    char* end = nullptr;
    const long id = std::strtol(rest[0].c_str(), &end, 10);
    // Refuses text without digits, trailing characters as in "12x", negative numbers and whatever
    // does not fit the int it is cast to below.
    if (end == rest[0].c_str() || *end != '\0' || id < 0 || id > 0x7fffffff)
        return RzUsageError(kStamp, "ID must be a number");
    const std::string& binary = rest[2];
    enumOK result = copied.empty() ? PrependWithLinkHeader(binary, static_cast<int>(id), rest[1])
                                   : CopyWithLinkHeader(copied, binary, static_cast<int>(id), rest[1]);
    // Drained before the result is tested, so waiting messages also come out when the stamp
    // failed.
    TavDrainAsyncMessages();
    if (result != TAV_SUCCESS) {
        ::unlink(binary.c_str());
        return RzFail("cannot stamp '" + binary + "'");
    }
    if (depfile && !WriteNinjaDepfile(binary))
        return RzFail("cannot read the depfile of '" + binary + "'");
    return RZ_EXIT_OK;
}

}  // namespace
