// Sanitizer settings every fuzz target runs with, compiled in so that running a target by
// hand on a crash file behaves as it did in the fuzzing run.
//
// AddressSanitizer's default quarantine holds 256 MB of freed memory, so every allocation of
// a long run lands on a page never touched before; on this kind of machine each such page
// fault costs more than decoding a whole input. Even 16 MB outgrows the caches, and cycling
// through it showed up as page faults and cache misses in every target's profile. One
// megabyte still holds the frees of hundreds of inputs (an input frees a few kilobytes), so a
// use after free within one input is still caught. A short allocation stack keeps the stack
// depot from being the hot spot of every malloc.
extern "C" const char* __asan_default_options() {
  return "quarantine_size_mb=1:malloc_context_size=8";
}
