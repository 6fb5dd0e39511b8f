// The HTTP library is loaded when the first request of a process needs it,
// not when the program starts. libcurl brings some thirty libraries with it
// (TLS, Kerberos, LDAP, ...), whose loading and relocation, and the reading
// of their configuration files, were most of the start-up of every command,
// although only a build with a remote compile cache ever makes a request.
//
// This file defines, hidden inside the project library, the few libcurl
// functions the library calls; each forwards to the real one, looked up once
// in the library opened by its shared-object name. When it cannot be loaded,
// no handle can be made (curl_easy_init answers null, which the caller
// reports) and curl_easy_strerror says why.
#define CURL_DISABLE_TYPECHECK 1  // the type-checking macros would rename the definitions below
#pragma GCC visibility push(hidden)
#include <curl/curl.h>
#pragma GCC visibility pop

#include <dlfcn.h>

#include <cstdarg>
#include <string>

#ifndef RZ_CURL_LIBRARY
#define RZ_CURL_LIBRARY "libcurl.so.4"
#endif

namespace {

struct CCurlEntries {
    CURLcode (*globalInit)(long) = nullptr;
    CURL* (*easyInit)() = nullptr;
    void (*easyCleanup)(CURL*) = nullptr;
    void (*easyReset)(CURL*) = nullptr;
    CURLcode (*easySetopt)(CURL*, CURLoption, ...) = nullptr;
    CURLcode (*easyPerform)(CURL*) = nullptr;
    CURLcode (*easyGetinfo)(CURL*, CURLINFO, ...) = nullptr;
    const char* (*easyStrerror)(CURLcode) = nullptr;
    curl_slist* (*slistAppend)(curl_slist*, const char*) = nullptr;
    void (*slistFreeAll)(curl_slist*) = nullptr;
    std::string fault;  // why the library is not there; empty when it is

    bool Loaded() const { return fault.empty(); }
};

template <typename Entry>
bool Find(void* library, const char* name, Entry& entry)
{
    entry = reinterpret_cast<Entry>(dlsym(library, name));
    return entry != nullptr;
}

const CCurlEntries& Curl()
{
    static const CCurlEntries entries = [] {
        CCurlEntries found;
        void* library = dlopen(RZ_CURL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            const char* why = dlerror();
            found.fault = std::string("the HTTP library cannot be loaded: ") + (why != nullptr ? why : RZ_CURL_LIBRARY);
            return found;
        }
        // The library stays loaded for the rest of the process: its handles
        // may live until the end.
        if (!Find(library, "curl_global_init", found.globalInit) || !Find(library, "curl_easy_init", found.easyInit) ||
            !Find(library, "curl_easy_cleanup", found.easyCleanup) ||
            !Find(library, "curl_easy_reset", found.easyReset) ||
            !Find(library, "curl_easy_setopt", found.easySetopt) ||
            !Find(library, "curl_easy_perform", found.easyPerform) ||
            !Find(library, "curl_easy_getinfo", found.easyGetinfo) ||
            !Find(library, "curl_easy_strerror", found.easyStrerror) ||
            !Find(library, "curl_slist_append", found.slistAppend) ||
            !Find(library, "curl_slist_free_all", found.slistFreeAll))
            found.fault = "the HTTP library " RZ_CURL_LIBRARY " lacks a function this program needs";
        return found;
    }();
    return entries;
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags)
{
    const CCurlEntries& curl = Curl();
    return curl.Loaded() ? curl.globalInit(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init()
{
    const CCurlEntries& curl = Curl();
    return curl.Loaded() ? curl.easyInit() : nullptr;
}

// Handles exist only when the library was loaded.
void curl_easy_cleanup(CURL* handle)
{
    if (handle != nullptr)
        Curl().easyCleanup(handle);
}

void curl_easy_reset(CURL* handle)
{
    if (handle != nullptr)
        Curl().easyReset(handle);
}

CURLcode curl_easy_perform(CURL* handle)
{
    return handle != nullptr ? Curl().easyPerform(handle) : CURLE_FAILED_INIT;
}

// An option's number says the type of its one argument, as in the library.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...)
{
    if (handle == nullptr)
        return CURLE_FAILED_INIT;
    const CCurlEntries& curl = Curl();
    va_list arguments;
    va_start(arguments, option);
    CURLcode result;
    if (option < CURLOPTTYPE_OBJECTPOINT)
        result = curl.easySetopt(handle, option, va_arg(arguments, long));
    else if (option < CURLOPTTYPE_FUNCTIONPOINT)
        result = curl.easySetopt(handle, option, va_arg(arguments, void*));
    else if (option < CURLOPTTYPE_OFF_T)
        result = curl.easySetopt(handle, option, va_arg(arguments, void (*)()));
    else if (option < CURLOPTTYPE_BLOB)
        result = curl.easySetopt(handle, option, va_arg(arguments, curl_off_t));
    else
        result = curl.easySetopt(handle, option, va_arg(arguments, void*));
    va_end(arguments);
    return result;
}

// Every kind of information is answered through a pointer.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...)
{
    if (handle == nullptr)
        return CURLE_FAILED_INIT;
    va_list arguments;
    va_start(arguments, info);
    const CURLcode result = Curl().easyGetinfo(handle, info, va_arg(arguments, void*));
    va_end(arguments);
    return result;
}

const char* curl_easy_strerror(CURLcode code)
{
    const CCurlEntries& curl = Curl();
    return curl.Loaded() ? curl.easyStrerror(code) : curl.fault.c_str();
}

curl_slist* curl_slist_append(curl_slist* list, const char* text)
{
    const CCurlEntries& curl = Curl();
    return curl.Loaded() ? curl.slistAppend(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list)
{
    if (list != nullptr)
        Curl().slistFreeAll(list);
}

}  // extern "C"
