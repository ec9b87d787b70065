#pragma once

// A function built once per instruction set named, the loader picking the one the processor
// runs (the same operations in wider vectors). Not in the sanitizer builds: the loader runs the
// choosing code before their runtimes start, and it crashes there.
#if defined(__x86_64__) && defined(__GNUC__) && ! defined(__SANITIZE_THREAD__) && ! defined(__SANITIZE_ADDRESS__)
#define TOVEL_CPU_CLONES(...) __attribute__ ((target_clones (__VA_ARGS__)))
#else
#define TOVEL_CPU_CLONES(...)
#endif
