// Linked into the sanitizer builds only: the program carries its UBSan suppressions, so that it
// runs under the sanitizers however it is started. UBSAN_OPTIONS from the environment still
// applies on top.
extern "C" const char* __ubsan_default_options() {
    return "suppressions=" VANTORELLE_UBSAN_SUPPRESSIONS;
}
