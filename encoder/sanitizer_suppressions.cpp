// Linked into sanitizer builds only. libx265 loses a few small blocks of its
// frame filters when an encoder closes; they are not ours to free, and the
// report of the suppression must not reach standard error either.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
