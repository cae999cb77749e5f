#pragma once

// The memory a long-lived program keeps for its next large message, and giving it back
// once none has come for a while.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "json/value.hpp"

namespace tarmel::json {

#ifdef __GLIBC__
inline constexpr int kHeapKept = 128 << 20;
#endif

// Large messages come and go for as long as the program runs: the memory of one is
// kept for the next rather than handed back to the system and faulted in again (the
// kept chunks, `value.hpp`; with glibc, blocks up to 32 MiB from the heap and up to
// 128 MiB of free heap kept). Called first thing in main, before any thread starts.
inline void keep_large_message_memory() {
#ifdef __GLIBC__
  // One heap for every thread: malloc_trim gives back the free top of the main heap
  // only, and a worker's own heap kept what it freed last (a batch's reply text) until
  // a block happened to be freed into it while trimming. The workers allocate seldom.
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, kHeapKept);
#endif
}

// Gives all of that back, with what `own` frees (the program's own kept blocks; may
// be null): for a program gone idle.
inline void release_kept_memory(void (*own)()) {
#ifdef __GLIBC__
  // A thread's heap gives back its free top only as blocks are freed into it, and only
  // past the trim threshold (malloc_trim leaves it): lowered while they are.
  mallopt(M_TRIM_THRESHOLD, 128 << 10);
#endif
  release_kept_chunks();
  if (own) own();
#ifdef __GLIBC__
  malloc_trim(0);
  mallopt(M_TRIM_THRESHOLD, kHeapKept);
#endif
}

// Large messages that took no kept chunk: a reply a program built of many small
// blocks (a long batch's) lies in the heap, and is given back like the others.
inline std::atomic<std::uint64_t> heap_messages{0};
inline void note_large_message() { heap_messages.fetch_add(1, std::memory_order_relaxed); }

// A count that moves whenever a large message comes or goes: chunks kept or taken, and
// large messages noted.
inline std::uint64_t large_message_activity() {
  return kept_chunks().uses + heap_messages.load(std::memory_order_relaxed);
}

// Whether a large message came or went since the last release: then there is
// something to give back once the program is idle.
class KeptSince {
 public:
  bool changed() const { return large_message_activity() != at_; }
  void release(void (*own)()) {
    release_kept_memory(own);
    at_ = large_message_activity();  // the release itself is no sign of work
  }

 private:
  std::uint64_t at_ = large_message_activity();
};

// Every `idle`, on a thread of its own for the rest of the program: when no large
// message came or went during the whole period, what is kept goes back, once for each
// quiet spell. A busy program keeps its memory; an idle one returns to its idle size within
// two periods.
inline void release_kept_memory_when_idle(void (*own)(), std::chrono::milliseconds idle = std::chrono::seconds(5)) {
  std::thread([own, idle] {
    KeptSince since;
    std::uint64_t seen = large_message_activity();
    for (;;) {
      std::this_thread::sleep_for(idle);
      const std::uint64_t now = large_message_activity();
      if (now != seen) {
        seen = now;
        continue;
      }
      if (!since.changed()) continue;
      since.release(own);
      seen = large_message_activity();
    }
  }).detach();
}

}  // namespace tarmel::json
