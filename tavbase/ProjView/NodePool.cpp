#include "ProjView/NodePool.h"

#include <cstdlib>
#include <mutex>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define RZ_NODE_POOL 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RZ_NODE_POOL 0
#endif
#endif
#ifndef RZ_NODE_POOL
#define RZ_NODE_POOL 1
#endif

namespace {

constexpr size_t step = 8;
constexpr size_t largest = 512;    // larger nodes come from the allocator
constexpr size_t blockSize = 64 * 1024;

struct FreePlace {
    FreePlace* m_pNext;
};

// One per process, never released: nodes may be freed during static
// destruction, and the blocks stay reachable from here.
struct Pool {
    std::mutex m_Lock;
    FreePlace* m_pFree[largest / step + 1] = {};
    size_t m_FreeBytes = 0;  // in the free lists
    char* m_pBlock = nullptr;  // the unused rest of the newest block
    size_t m_BlockLeft = 0;
};

Pool& ThePool()
{
    static Pool* pool = new Pool;
    return *pool;
}

size_t Rounded(size_t size)
{
    return (size + step - 1) / step * step;
}

}  // namespace

void* NodePool::Allocate(size_t size)
{
    size_t rounded = Rounded(size == 0 ? 1 : size);
    if (!RZ_NODE_POOL || rounded > largest)
        return ::operator new(size);
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> lock(pool.m_Lock);
    FreePlace*& free = pool.m_pFree[rounded / step];
    if (free != nullptr) {
        FreePlace* place = free;
        free = place->m_pNext;
        pool.m_FreeBytes -= rounded;
        return place;
    }
    if (pool.m_BlockLeft < rounded) {
        // The rest of the old block goes to the free lists of its size.
        if (pool.m_BlockLeft >= step) {
            auto* rest = reinterpret_cast<FreePlace*>(pool.m_pBlock);
            rest->m_pNext = pool.m_pFree[pool.m_BlockLeft / step];
            pool.m_pFree[pool.m_BlockLeft / step] = rest;
            pool.m_FreeBytes += pool.m_BlockLeft;
        }
        pool.m_pBlock = static_cast<char*>(::operator new(blockSize));
        pool.m_BlockLeft = blockSize;
    }
    void* place = pool.m_pBlock;
    pool.m_pBlock += rounded;
    pool.m_BlockLeft -= rounded;
    return place;
}

void NodePool::Free(void* place, size_t size) noexcept
{
    if (place == nullptr)
        return;
    size_t rounded = Rounded(size == 0 ? 1 : size);
    if (!RZ_NODE_POOL || rounded > largest) {
        ::operator delete(place);
        return;
    }
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> lock(pool.m_Lock);
    auto* freed = static_cast<FreePlace*>(place);
    freed->m_pNext = pool.m_pFree[rounded / step];
    pool.m_pFree[rounded / step] = freed;
    pool.m_FreeBytes += rounded;
}

size_t NodePool::IdleBytes()
{
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> lock(pool.m_Lock);
    return pool.m_FreeBytes + pool.m_BlockLeft;
}
