#pragma once

// Memory the allocator keeps after it was freed. A feed change frees tens of
// megabytes at once on worker threads, each of which allocates from an arena
// of its own; the allocator gives back only what lies at the end of an
// arena, so without help the process keeps the high-water mark of every
// change resident.
namespace FreedMemory {

// Hands the freed pages of every arena back to the system.
void release();

} // namespace FreedMemory
