// Writes what a stand-in program saw: its arguments, how it treats SIGPIPE,
// where its standard descriptors lead, then the list of its other open
// descriptors. Written to a temporary name and renamed, so a reader sees all
// of it or nothing.
#pragma once

#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <string>
#include <unistd.h>

inline std::string StandinFdTarget(int fd)
{
    char buffer[4096];
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = readlink(link.c_str(), buffer, sizeof buffer - 1);
    if (n < 0)
        return "closed";
    buffer[n] = '\0';
    std::string target = buffer;
    // Pipes and sockets are named by their inode; only the kind matters.
    if (target.rfind("pipe:", 0) == 0)
        return "pipe";
    return target;
}

inline bool StandinWriteRecord(const std::string& path, int argc, char** argv)
{
    std::string tmp = path + ".tmp";
    std::FILE* out = std::fopen(tmp.c_str(), "w");
    if (out == nullptr)
        return false;
    for (int i = 0; i < argc; ++i)
        std::fprintf(out, "arg:%s\n", argv[i]);
    struct sigaction pipeAction;
    sigaction(SIGPIPE, nullptr, &pipeAction);
    std::fprintf(out, "sigpipe:%s\n", pipeAction.sa_handler == SIG_IGN ? "ignored" : "default");
    for (int fd = 0; fd < 3; ++fd)
        std::fprintf(out, "fd%d:%s\n", fd, StandinFdTarget(fd).c_str());
    // Every other descriptor open in this process (the output file and the
    // directory being listed excluded).
    std::string others;
    if (DIR* dir = opendir("/proc/self/fd")) {
        int self = dirfd(dir);
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            int fd = std::stoi(entry->d_name);
            if (fd > 2 && fd != self && fd != fileno(out)) {
                others += ' ';
                others += std::to_string(fd);
            }
        }
        closedir(dir);
    }
    std::fprintf(out, "others:%s\n", others.c_str());
    bool ok = std::fclose(out) == 0;
    return ok && std::rename(tmp.c_str(), path.c_str()) == 0;
}
