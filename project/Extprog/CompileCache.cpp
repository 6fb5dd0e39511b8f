#include "Extprog/CompileCache.h"

#include "Extprog/CompileCacheFiles.h"
#include "Extprog/CompileCacheRecords.h"
#include "Extprog/CompileCacheStore.h"
#include "Extprog/CompileOrder.h"
#include "Extprog/ContentDigest.h"
#include "Extprog/ExtprogInternal.h"
#include "Extprog/LaunchProgram.h"
#include "TavDepfile.h"
#include "TavFormat.h"
#include "TavMessageView.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What a build's compiles share: the store, the settings, and what they
// learnt of the files they read.
struct CCacheSetup {
    std::shared_ptr<CCompileCacheStore> m_Store;
    CCompileCacheSettings m_Settings;
    CFileDigests m_Digests;
    std::mutex m_CompilersLock;
    std::map<std::string, std::optional<std::string>> m_Compilers;
};

std::mutex g_SetupLock;
std::shared_ptr<CCacheSetup> g_Setup;
std::atomic<int> g_FromCache{0}, g_Stored{0}, g_Faults{0};
std::atomic<bool> g_FaultSaid{false};

std::shared_ptr<CCacheSetup> CurrentSetup()
{
    std::lock_guard<std::mutex> hold(g_SetupLock);
    return g_Setup;
}

void Install(std::shared_ptr<CCompileCacheStore> store, CCompileCacheSettings settings)
{
    // Longer directories first, so that a directory inside another gets its
    // own placeholder.
    auto setup = std::make_shared<CCacheSetup>();
    for (std::string& dir : settings.m_ProjectDirs) {
        dir = ExtprogDiskPath(dir);
        while (dir.size() > 1 && dir.back() == '/')
            dir.pop_back();
    }
    std::stable_sort(settings.m_ProjectDirs.begin(), settings.m_ProjectDirs.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    settings.m_ProjectDirs.erase(std::unique(settings.m_ProjectDirs.begin(), settings.m_ProjectDirs.end()),
                                 settings.m_ProjectDirs.end());
    setup->m_Store = std::move(store);
    setup->m_Settings = std::move(settings);
    std::lock_guard<std::mutex> hold(g_SetupLock);
    g_Setup = setup->m_Store ? setup : nullptr;
    g_FromCache = 0;
    g_Stored = 0;
    g_Faults = 0;
    g_FaultSaid = false;
}

// A fault of the cache: counted, and the first of a build said. A lookup's
// fault ends in the compiler running, a store's in the compile not kept.
void Fault(const CCacheSetup& setup, const std::string& what, bool storing = false)
{
    ++g_Faults;
    if (!g_FaultSaid.exchange(true))
        TavAsyncMessage(TavFormat("  Compile cache %s: %s - %s\n", setup.m_Store->Describe().c_str(), what.c_str(),
                                  storing ? "compiles not kept" : "compiling without it"));
}

std::string Placeholder(size_t index)
{
    return "<dir" + std::to_string(index) + ">";
}

// The project's directories in `text` as placeholders.
std::string Neutral(const CCacheSetup& setup, std::string text)
{
    const std::vector<std::string>& dirs = setup.m_Settings.m_ProjectDirs;
    for (size_t i = 0; i < dirs.size(); ++i) {
        if (dirs[i].empty())
            continue;
        const std::string token = Placeholder(i);
        for (size_t at = 0; (at = text.find(dirs[i], at)) != std::string::npos;) {
            // A whole directory only: "/a/b" is not a part of "/a/bc".
            const size_t end = at + dirs[i].size();
            if (end < text.size() && text[end] != '/' && text[end] != '"' && text[end] != '\n') {
                at = end;
                continue;
            }
            text.replace(at, dirs[i].size(), token);
            at += token.size();
        }
    }
    return text;
}

// The placeholders of `text` as this checkout's directories.
std::string Local(const CCacheSetup& setup, std::string text)
{
    const std::vector<std::string>& dirs = setup.m_Settings.m_ProjectDirs;
    for (size_t i = 0; i < dirs.size(); ++i) {
        const std::string token = Placeholder(i);
        for (size_t at = 0; (at = text.find(token, at)) != std::string::npos; at += dirs[i].size())
            text.replace(at, token.size(), dirs[i]);
    }
    return text;
}

// What the compiler is (its file and the tool's libraries it loads), read
// once per process for each size and time of its file.
std::optional<std::string> CompilerDigest(const std::string& compiler)
{
    static std::mutex lock;
    static std::map<std::string, std::pair<std::string, std::string>> known;
    const std::string path = FindProgram(compiler);
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) != 0)
        return std::nullopt;
    const std::string version = TavFormat("%lld.%lld.%ld", static_cast<long long>(st.st_size),
                                          static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec);
    {
        std::lock_guard<std::mutex> hold(lock);
        auto it = known.find(path);
        if (it != known.end() && it->second.first == version)
            return it->second.second;
    }
    std::optional<std::string> digest = ProgramIdentityDigest(path);
    if (digest) {
        std::lock_guard<std::mutex> hold(lock);
        known[path] = {version, *digest};
    }
    return digest;
}

// The compiler's identity, found once a build: its program is looked for on
// the path and digested for the first compile that names it.
std::optional<std::string> BuildCompilerDigest(CCacheSetup& setup, const std::string& compiler)
{
    std::lock_guard<std::mutex> hold(setup.m_CompilersLock);
    auto it = setup.m_Compilers.find(compiler);
    if (it == setup.m_Compilers.end())
        it = setup.m_Compilers.emplace(compiler, CompilerDigest(compiler)).first;
    return it->second;
}

void AddField(std::string& text, const char* name, const std::string& value)
{
    text += TavFormat("%s %zu:", name, value.size()) + value + "\n";
}

bool ReadWholeFile(const std::string& path, std::string& bytes)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    bytes.clear();
    char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.append(buffer, got);
    bool ok = std::ferror(file) == 0;
    std::fclose(file);
    return ok;
}

std::string ResultKey(const std::string& manifestKey, const std::string& manifest)
{
    return Sha256Hex("rizuzida cache result 1\n" + manifestKey + "\n" + manifest);
}

// `newest` as the later of it and the file's time.
void KeepNewest(timespec& newest, const struct stat& st)
{
    const timespec& time = st.st_mtim;
    if (time.tv_sec > newest.tv_sec || (time.tv_sec == newest.tv_sec && time.tv_nsec > newest.tv_nsec))
        newest = time;
}

}  // namespace

void SetCompileCacheSettings(const CCompileCacheSettings& settings)
{
    std::shared_ptr<CCompileCacheStore> store;
    if (IsCacheUrl(settings.m_Location))
        store = MakeHttpCacheStore(settings.m_Location, settings.m_Token);
    else if (!settings.m_Location.empty())
        store = MakeDirectoryCacheStore(settings.m_Location);
    Install(std::move(store), settings);
}

CCompileCacheCounts GetCompileCacheCounts()
{
    return {g_FromCache.load(), g_Stored.load(), g_Faults.load()};
}

struct CCachedCompile::CState {
    std::shared_ptr<CCacheSetup> m_Setup;
    std::string m_Target;
    std::vector<std::string> m_Products;  // other files of the resource the command line names
    timespec m_NewestInput{0, 0};         // the latest time of the files the command line names
    std::string m_ManifestKey;            // "" when the compile cannot be cached
    struct stat m_Restored {};            // the binary as a hit wrote it
    bool m_HasDepfile = false;            // a hit wrote m_Depfile beside it
    std::string m_Depfile;
};

CCachedCompile::CCachedCompile(const std::string& compiler, const std::vector<std::string>& args,
                               const std::string& target, int resourceID, const std::string& resourceName)
    : m_pState(std::make_unique<CState>())
{
    CState& state = *m_pState;
    state.m_Setup = CurrentSetup();
    state.m_Target = target;
    if (!state.m_Setup)
        return;
    CCacheSetup& setup = *state.m_Setup;
    std::optional<std::string> compilerDigest = BuildCompilerDigest(setup, compiler);
    if (!compilerDigest)
        return;
    std::string key = "rizuzida cache key 1\n";
    AddField(key, "compiler", *compilerDigest);
    AddField(key, "id", std::to_string(resourceID));
    AddField(key, "name", resourceName);
    const std::string buildDir = CompileBuildDirOf(target);
    const std::string stem = buildDir.empty() ? std::string() : CompileProductStem(target, buildDir);
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string path = ExtprogDiskPath(args[i]);
        AddField(key, "arg", Neutral(setup, path));
        if (path == target)
            continue;
        if (!stem.empty() && CompileProductStem(path, buildDir) == stem) {
            state.m_Products.push_back(path);
            continue;
        }
        // An option is no file.
        if (path.empty() || path[0] == '-')
            continue;
        struct stat st;
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        std::optional<std::string> digest = setup.m_Digests.Of(path, st);
        // An input that cannot be read: the compiler says why, the cache
        // keeps out of it.
        if (!digest)
            return;
        AddField(key, "file", *digest);
        KeepNewest(state.m_NewestInput, st);
    }
    state.m_ManifestKey = Sha256Hex(key);
}

CCachedCompile::~CCachedCompile() = default;

bool CCachedCompile::Restore(std::string& messages)
{
    CState& state = *m_pState;
    if (state.m_ManifestKey.empty())
        return false;
    CCacheSetup& setup = *state.m_Setup;
    CCompileCacheStore& store = *setup.m_Store;
    std::string manifest, entry, content, fault;
    switch (store.Get("ac", state.m_ManifestKey, manifest, fault)) {
    case CCompileCacheStore::Got::absent: return false;
    case CCompileCacheStore::Got::fault: Fault(setup, fault); return false;
    case CCompileCacheStore::Got::found: break;
    }
    std::optional<std::vector<CCacheManifestLine>> lines = UnpackCacheManifest(manifest);
    if (!lines) {
        Fault(setup, "a damaged manifest of " + state.m_Target + " left unused");
        return false;
    }
    // A file the compiler read that changed since, or is gone: a miss.
    timespec newest = state.m_NewestInput;
    for (const CCacheManifestLine& line : *lines) {
        struct stat st;
        std::optional<std::string> now = setup.m_Digests.Of(Local(setup, line.m_Path), &st);
        if (!now || *now != line.m_Digest)
            return false;
        KeepNewest(newest, st);
    }
    switch (store.Get("ac", ResultKey(state.m_ManifestKey, manifest), entry, fault)) {
    case CCompileCacheStore::Got::absent: return false;
    case CCompileCacheStore::Got::fault: Fault(setup, fault); return false;
    case CCompileCacheStore::Got::found: break;
    }
    std::optional<std::string> contentKey = UnpackCacheResult(entry);
    if (!contentKey) {
        Fault(setup, "a damaged entry of " + state.m_Target + " left unused");
        return false;
    }
    switch (store.Get("cas", *contentKey, content, fault)) {
    case CCompileCacheStore::Got::absent: return false;
    case CCompileCacheStore::Got::fault: Fault(setup, fault); return false;
    case CCompileCacheStore::Got::found: break;
    }
    std::optional<CCacheParts> parts;
    if (Sha256Hex(content) == *contentKey)
        parts = UnpackCacheParts(content);
    if (!parts) {
        Fault(setup, "the entry of " + state.m_Target + " does not match its digest - left unused");
        return false;
    }
    const std::string* binary = nullptr;
    const std::string* depfile = nullptr;
    const std::string* said = nullptr;
    std::vector<std::pair<std::string, const std::string*>> products;
    for (const auto& [name, bytes] : *parts) {
        if (name == "bin")
            binary = &bytes;
        else if (name == "dep")
            depfile = &bytes;
        else if (name == "msg")
            said = &bytes;
        else if (name.compare(0, 4, "out ") == 0)
            products.emplace_back(Local(setup, name.substr(4)), &bytes);
    }
    // Only the files this compile makes are written.
    for (const auto& product : products)
        if (std::find(state.m_Products.begin(), state.m_Products.end(), product.first) == state.m_Products.end())
            binary = nullptr;
    if (binary == nullptr) {
        Fault(setup, "the entry of " + state.m_Target + " does not fit this compile - left unused");
        return false;
    }
    const std::string depfileName = state.m_Target + ".d";
    bool written = true;
    for (const auto& [path, bytes] : products)
        written = written && CacheRestoreFile(path, *bytes);
    if (written && depfile != nullptr) {
        state.m_Depfile = Local(setup, *depfile);
        written = CacheRestoreFile(depfileName, state.m_Depfile);
    }
    // The binary last: with it in place the resource counts as made. It must
    // count as newer than what it was made of (a palette restored a moment
    // ago, the headers of this build), or the next build would make it again.
    if (written)
        written = CacheRestoreFile(state.m_Target, *binary, &newest, &state.m_Restored);
    if (!written) {
        const int error = errno;
        for (const auto& product : products)
            unlink(product.first.c_str());
        unlink(state.m_Target.c_str());
        Fault(setup, "cannot restore " + state.m_Target + ": " + std::strerror(error));
        return false;
    }
    if (depfile == nullptr)
        unlink(depfileName.c_str());
    state.m_HasDepfile = depfile != nullptr;
    messages = said != nullptr ? Local(setup, *said) : std::string();
    ++g_FromCache;
    return true;
}

const struct stat& CCachedCompile::RestoredStatus() const
{
    return m_pState->m_Restored;
}

const std::string* CCachedCompile::RestoredDepfile() const
{
    return m_pState->m_HasDepfile ? &m_pState->m_Depfile : nullptr;
}

void CCachedCompile::Store(const std::string& messages, const std::string& depfile)
{
    CState& state = *m_pState;
    if (state.m_ManifestKey.empty() || state.m_Setup->m_Settings.m_ReadOnly)
        return;
    CCacheSetup& setup = *state.m_Setup;
    CCacheParts parts;
    std::string bytes;
    if (!ReadWholeFile(state.m_Target, bytes))
        return;
    parts.emplace_back("bin", std::move(bytes));
    for (const std::string& product : state.m_Products) {
        // A product the compiler did not write this time stays out.
        struct stat st;
        if (stat(product.c_str(), &st) != 0)
            continue;
        if (!ReadWholeFile(product, bytes))
            return;
        parts.emplace_back("out " + Neutral(setup, product), std::move(bytes));
    }
    parts.emplace_back("msg", Neutral(setup, messages));
    std::vector<CCacheManifestLine> read;
    if (!depfile.empty()) {
        if (!ReadWholeFile(depfile, bytes))
            return;
        parts.emplace_back("dep", Neutral(setup, bytes));
        size_t at = 0;
        while (at < bytes.size()) {
            size_t end = bytes.find('\n', at);
            if (end == std::string::npos)
                end = bytes.size();
            std::string line = bytes.substr(at, end - at);
            at = end + 1;
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.empty())
                continue;
            const std::string path = TavUnescapeDepfileLine(line);
            std::optional<std::string> digest = setup.m_Digests.Of(path);
            // A file read that is gone already: nothing to key on.
            if (!digest)
                return;
            read.push_back({*digest, Neutral(setup, path)});
        }
    }
    const std::string manifest = PackCacheManifest(read);
    const std::string content = PackCacheParts(parts);
    const std::string contentKey = Sha256Hex(content);
    const std::string entry = PackCacheResult(contentKey);
    std::string fault;
    CCompileCacheStore& store = *setup.m_Store;
    // Content first, the manifest last: a reader that finds the manifest
    // finds what it leads to.
    if (!store.Put("cas", contentKey, content, fault) ||
        !store.Put("ac", ResultKey(state.m_ManifestKey, manifest), entry, fault) ||
        !store.Put("ac", state.m_ManifestKey, manifest, fault)) {
        Fault(setup, fault, true);
        return;
    }
    ++g_Stored;
}
