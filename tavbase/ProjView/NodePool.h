// Storage for the project tree's nodes and info records: blocks carved into
// places of one size each (by 8 bytes), without the allocator's header and
// rounding per node. A freed place is kept for the next node of its size.
#pragma once

#include <cstddef>

namespace NodePool {

void* Allocate(size_t size);
void Free(void* place, size_t size) noexcept;
// Bytes of the pool's blocks that hold no node now (freed places and the
// unused rest of the newest block).
size_t IdleBytes();

}  // namespace NodePool
