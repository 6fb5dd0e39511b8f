// The hash library is loaded when the first digest of a process is taken, not
// when the program starts: only the compile cache takes digests, and loading
// and relocating the library (about 450 symbol look-ups of its own) was a
// tenth of the start-up of every command.
//
// This file defines, hidden inside the project library, the three functions
// the digests call; each forwards to the real one, looked up once in the
// library opened by its shared-object name. A digest has no way to fail, so
// when the library cannot be loaded the process says why and ends, as it
// would have at start-up had the library been linked.
#pragma GCC visibility push(hidden)
#include <nettle/sha2.h>
#pragma GCC visibility pop

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#ifndef RZ_NETTLE_LIBRARY
#define RZ_NETTLE_LIBRARY "libnettle.so.8"
#endif

namespace {

struct CNettleEntries {
    decltype(&nettle_sha256_init) init = nullptr;
    decltype(&nettle_sha256_update) update = nullptr;
    decltype(&nettle_sha256_digest) digest = nullptr;
};

[[noreturn]] void Fail(const char* why)
{
    const char* const parts[] = {"rizuzida: the hash library " RZ_NETTLE_LIBRARY " cannot be used: ", why, "\n"};
    for (const char* part : parts)
        if (::write(STDERR_FILENO, part, std::strlen(part)) < 0)
            break;
    std::_Exit(127);
}

template <typename Entry>
void Find(void* library, const char* name, Entry& entry)
{
    entry = reinterpret_cast<Entry>(dlsym(library, name));
    if (entry == nullptr)
        Fail(name);
}

const CNettleEntries& Nettle()
{
    static const CNettleEntries entries = [] {
        CNettleEntries found;
        // Stays loaded for the rest of the process.
        void* library = dlopen(RZ_NETTLE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            const char* why = dlerror();
            Fail(why != nullptr ? why : "not found");
        }
        Find(library, "nettle_sha256_init", found.init);
        Find(library, "nettle_sha256_update", found.update);
        Find(library, "nettle_sha256_digest", found.digest);
        return found;
    }();
    return entries;
}

}  // namespace

extern "C" {

void nettle_sha256_init(sha256_ctx* ctx)
{
    Nettle().init(ctx);
}

void nettle_sha256_update(sha256_ctx* ctx, size_t length, const uint8_t* data)
{
    Nettle().update(ctx, length, data);
}

void nettle_sha256_digest(sha256_ctx* ctx, size_t length, uint8_t* digest)
{
    Nettle().digest(ctx, length, digest);
}

}  // extern "C"
