// rizuzida cache stats|clean|clear: the compile cache directory a project's
// builds use (or the one --cache names).
#include "Extprog/CompileCacheStore.h"
#include "ProjView/DObRoot.h"
#include "RzCommand.h"
#include "RzCompileCache.h"
#include "RzProject.h"

#include <cstdio>

namespace {

// Finds the cache directory and then either reports its contents or removes records from it. The
// action, the options and their combination are checked before a project is opened, so a usage
// error of that kind costs nothing. The directory comes from --cache alone or from a project's
// settings, and both ways meet at one test that turns cache servers away. Past that test the work
// is on a local directory.
int RunCache(RzContext& context, std::vector<std::string>& args);

const RzCommand kCache = {
    "cache", "show or trim the compile cache",
    "Usage: rizuzida cache stats [--cache DIR] [PROJECT.pro]\n"
    "       rizuzida cache clean --max-size N [--cache DIR] [PROJECT.pro]\n"
    "       rizuzida cache clear [--cache DIR] [PROJECT.pro]\n\n"
    "The compile cache is the one the project's builds use (the profile's\n"
    "\"Compile cache\" \"Location\", else cache/ in its central directory) or DIR.\n"
    "  stats   records and bytes it holds\n"
    "  clean   removes the least recently used records until at most N bytes\n"
    "          remain (N may end in K, M or G), and temporaries left by writers\n"
    "          that stopped more than an hour ago\n"
    "  clear   removes every record\n"
    "A directory cache is also trimmed after each build that added to it when\n"
    "the profile's \"Compile cache\" \"MaxSize\" gives a size.\n",
    &RunCache};
const RzCommandRegistrar registrar(kCache);

int RunCache(RzContext& context, std::vector<std::string>& args)
{
    if (args.empty())
        return RzUsageError(kCache, "expected stats, clean or clear");
    const std::string action = args[0];
    if (action != "stats" && action != "clean" && action != "clear")
        return RzUsageError(kCache, "unknown action '" + action + "'");
    std::vector<std::string> rest(args.begin() + 1, args.end());
    RzCacheChoice choice;
    std::string error;
    // Comes before the loop, which would refuse --cache as an unknown option.
    if (!RzTakeCacheOptions(rest, choice, error))
        return RzUsageError(kCache, error);
    // Tells whether a size was given at all, which the starting 0 in maxBytes cannot show.
    bool sized = false;
    uint64_t maxBytes = 0;
    std::vector<std::string> words;
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == "--max-size") {
            // The bounds test stands first, so rest[i + 1] is read only when it exists. The ++i
            // below then steps over the value, which would otherwise be taken for the project.
            if (i + 1 >= rest.size() || !RzParseSize(rest[i + 1], maxBytes))
                return RzUsageError(kCache, "--max-size needs a size (N, NK, NM or NG)");
            sized = true;
            ++i;
        } else if (rest[i].size() > 1 && rest[i][0] == '-') {
            return RzUsageError(kCache, "unknown option '" + rest[i] + "'");
        } else {
            words.push_back(rest[i]);
        }
    }
    // Together with the next test this ties the size to clean: "clean" alone is refused, and so is
    // "clear --max-size 1M". The call to CacheDirClean can thus rely on a parsed maxBytes.
    if (action == "clean" && !sized)
        return RzUsageError(kCache, "clean needs --max-size N");
    if (action != "clean" && sized)
        return RzUsageError(kCache, "--max-size belongs to clean");
    // A project may be left out only when --cache was given. Both together are allowed, and
    // RzCacheLocation then gets the choice along with the project.
    if (words.size() > 1 || (words.empty() && !choice.m_Given))
        return RzUsageError(kCache, "expected PROJECT.pro or --cache DIR");
    std::string dir;
    if (words.empty()) {
        // Without a project, "off" leaves nothing to look at. With one, the same choice is passed
        // to RzCacheLocation.
        if (choice.m_Location == "off")
            return RzUsageError(kCache, "--cache off names no cache");
        // A URL is kept as typed, since making it an absolute path would spoil it.
        dir = IsCacheUrl(choice.m_Location) ? choice.m_Location : RzAbsolutePath(choice.m_Location);
    } else {
        // The session lives only in this block; dir is a string of its own and stays valid after
        // the session has ended.
        RzSession session(context);
        if (int status = session.Open(words[0]))
            return status;
        dir = RzCacheLocation(choice, *session.Root());
        if (dir.empty())
            return RzFail("the project uses no compile cache (no central directory, or the cache is off)");
    }
    // Placed after both branches because a URL can come from the option or from the project's
    // settings.
    if (IsCacheUrl(dir))
        return RzFail("'" + dir + "' is a cache server: its own tools show and trim it");
    if (action == "stats") {
        const CCacheDirUsage usage = CacheDirUsage(dir);
        // uint64_t is not the same type on every platform, so the counts are cast to match %llu.
        std::printf("Compile cache %s: %llu records, %llu bytes\n", dir.c_str(),
                    static_cast<unsigned long long>(usage.m_Records), static_cast<unsigned long long>(usage.m_Bytes));
        return RZ_EXIT_OK;
    }
    const CCacheDirUsage removed = action == "clear" ? CacheDirClear(dir) : CacheDirClean(dir, maxBytes);
    // Counted afresh after the removal instead of being worked out from the removed figures.
    const CCacheDirUsage left = CacheDirUsage(dir);
    std::printf("Compile cache %s: removed %llu records (%llu bytes), %llu records (%llu bytes) left\n", dir.c_str(),
                static_cast<unsigned long long>(removed.m_Records), static_cast<unsigned long long>(removed.m_Bytes),
                static_cast<unsigned long long>(left.m_Records), static_cast<unsigned long long>(left.m_Bytes));
    return RZ_EXIT_OK;
}

}  // namespace
