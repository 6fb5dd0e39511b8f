/*
 * Reads the cache options of a build command and owns the one compile cache session of the
 * process. A command first takes the options out of its arguments, then brackets its build with
 * RzStartCompileCache and RzEndCompileCache.
 */
#include "RzCompileCache.h"

#include <memory>

namespace {

std::unique_ptr<CCompileCacheSession> g_Session;

}  // namespace

bool RzParseSize(const std::string& text, uint64_t& bytes)
{
    return ParseCacheSize(text, bytes);
}

bool RzTakeCacheOptions(std::vector<std::string>& args, RzCacheChoice& choice, std::string& error)
{
    std::vector<std::string> rest;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--cache-read-only") {
            choice.m_ReadOnly = true;
        } else if (arg == "--cache-token-env") {
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                error = "--cache-token-env needs the name of an environment variable";
                return false;
            }
            choice.m_TokenVariable = args[++i];
        } else if (arg == "--cache" || arg.rfind("--cache=", 0) == 0) {
            std::string value;
            if (arg == "--cache") {
                if (i + 1 >= args.size()) {
                    error = "--cache needs a directory or 'off'";
                    return false;
                }
                value = args[++i];
            } else {
                // Skips the eight characters of "--cache=", so "--cache=off" gives "off".
                value = arg.substr(8);
            }
            if (value.empty()) {
                error = "--cache needs a directory or 'off'";
                return false;
            }
            choice.m_Location = value;
            choice.m_Given = true;
        } else {
            rest.push_back(arg);
        }
    }
    // Reached only when every option parsed: on an error args stay whole, though choice may
    // already hold the options read before it.
    args = std::move(rest);
    return true;
}

std::string RzCacheLocation(const RzCacheChoice& choice, const CDObRoot& root, bool* readOnly,
                            std::string* tokenVariable)
{
    return CompileCacheLocation(choice, root, readOnly, tokenVariable);
}

void RzStartCompileCache(const RzCacheChoice& choice, const CDObRoot& root, const std::string& projectPath)
{
    // The old session must be gone before the next is constructed; the assignment alone would
    // destroy it afterwards.
    g_Session.reset();
    g_Session = std::make_unique<CCompileCacheSession>(choice, root, projectPath);
}

void RzEndCompileCache()
{
    // Without a started session this does nothing, so a second call is harmless.
    if (g_Session)
        g_Session->End();
    g_Session.reset();
}
