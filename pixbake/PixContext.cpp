/*
 * Finds options in the argument list, sends formatted messages to the run's outputs, and holds
 * small helpers for error text, file names and numbers. Value returns a pointer into the stored
 * arguments, so the result lives only as long as its PixCommandLine. The message methods differ in
 * where they write and in whether m_Quiet silences them.
 */
#include "PixContext.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

bool PixCommandLine::HasFlag(const char* name) const
{
    // The option table's trailing blank is cut, so "-quiet " matches the argument -quiet.
    std::string match(name);
    if (!match.empty() && match.back() == ' ')
        match.pop_back();
    for (size_t i = 1; i < m_Args.size(); ++i)
        if (m_Args[i] == match)
            return true;
    return false;
}

const std::string* PixCommandLine::Value(const char* name) const
{
    for (size_t i = 1; i < m_Args.size(); ++i) {
        if (m_Args[i] != name)
            continue;
        if (i + 1 >= m_Args.size() || m_Args[i + 1].starts_with('-'))
            return nullptr;
        return &m_Args[i + 1];
    }
    return nullptr;
}

void PixContext::Error(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::vfprintf(m_Log, fmt, args);
    va_end(args);
}

void PixContext::Fail(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    // The first vfprintf uses up args, so the terminal needs its own copy, made beforehand.
    va_list copy;
    va_copy(copy, args);
    std::vfprintf(m_Log, fmt, args);
    if (m_Terminal && m_Terminal != m_Log)
        std::vfprintf(m_Terminal, fmt, copy);
    va_end(copy);
    va_end(args);
}

void PixContext::Note(const char* fmt, ...)
{
    if (m_Quiet)
        return;
    va_list args;
    va_start(args, fmt);
    std::vfprintf(m_Log, fmt, args);
    va_end(args);
}

void PixContext::Progress(const char* fmt, ...)
{
    if (m_Quiet)
        return;
    va_list args;
    va_start(args, fmt);
    std::vfprintf(m_Out, fmt, args);
    va_end(args);
}

const char* PixSystemText()
{
    // errno is read as it stands, so a caller must zero it before the operation to keep an older
    // error out of the text.
    return errno ? std::strerror(errno) : "unexpected end of file";
}

std::string PixWithDefaultExtension(std::string name, const char* ext)
{
    // On this platform '/' stays the directory separator (the original
    // platform turned it into '\').
    bool hasDot = false;
    // Only the last 4 characters count: "out.data" has no dot there and becomes "out.data.bin".
    if (name.size() >= 4)
        hasDot = name.find('.', name.size() - 4) != std::string::npos;
    if (!hasDot) {
        name += '.';
        name += ext;
    }
    return name;
}

bool PixAddDefaultExtension(PixContext& ctx, std::string& name, const char* ext)
{
    name = PixWithDefaultExtension(std::move(name), ext);
    if (name.size() > PIX_MAX_FILENAME) {
        ctx.Error("Error: file name longer than %zu characters: %s\n", PIX_MAX_FILENAME, name.c_str());
        return false;
    }
    return true;
}

bool PixParseInt(const std::string& text, long long& value)
{
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // A lone sign is refused, and the limit of 12 digits keeps v far from overflow.
    if (i >= text.size() || text.size() - i > 12)
        return false;
    long long v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        v = v * 10 + (text[i] - '0');
    }
    value = negative ? -v : v;
    return true;
}
