// Sanitizer settings every fuzz target runs with, compiled in so that running a target by
// hand on a crash file behaves as it did in the fuzzing run.
//
// AddressSanitizer's default quarantine holds 256 MB of freed memory, so every allocation of
// a long run lands on a page never touched before; on this kind of machine each such page
// fault costs more than decoding a whole input. A small quarantine still catches a use after
// free within one input (freed blocks wait there far longer than an input takes), and a short
// allocation stack keeps the stack depot from being the hot spot of every malloc.
extern "C" const char* __asan_default_options() {
  return "quarantine_size_mb=16:malloc_context_size=8";
}
