// Linked into each program built with AddressSanitizer in an otherwise
// uninstrumented build, where no ASAN_OPTIONS is set for it; ASAN_OPTIONS
// still overrides these. intercept_tls_get_addr is off for the reason
// tests/sanitizers/env gives: with it, the leak check at exit now and then
// scans a made-up range and dies ("Tracer caught signal 11").
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
