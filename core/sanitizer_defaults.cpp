// Options the sanitizer build's runtime starts with, before ASAN_OPTIONS.
//
// The runtime's record of thread-local blocks that libraries opened at run
// time get from the C library (its __tls_get_addr hook) guesses a block's
// bounds from the words before it; with this C library's allocation the guess
// is sometimes garbage, and the leak check then scans a range that starts near
// address zero and dies ("Tracer caught signal 11"), now and then, depending
// on where a block happened to land. Without the hook nothing is lost to the
// leak check: those blocks are ordinary allocations, reached through each
// thread's block table, which the thread descriptor points to.
//
// Compiled into every program of the sanitizer build only.

extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
