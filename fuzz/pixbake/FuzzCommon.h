// Runs one reader over fuzz input held in memory, with the log thrown away.
#pragma once

#include "PixMapping.h"

#include <cstdio>

template <typename Reader>
void FuzzOneReader(const uint8_t* data, size_t size, Reader read)
{
    if (size == 0)
        return;
    PixCommandLine cmd({"pixbake"});
    FILE* sink = std::fopen("/dev/null", "w");
    FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (sink && in) {
        PixContext ctx(cmd, sink, sink);
        // Canvas sizes the record allows but a fuzzer's memory does not.
        ctx.m_MaxPixels = 1 << 16;
        read(ctx, in);
    }
    if (in)
        std::fclose(in);
    if (sink)
        std::fclose(sink);
}
