// The runtime options of the AddressSanitizer tree, built into each of its
// test programs: ctest, a test program run by hand and a debugger then see the
// same, and ASAN_OPTIONS / UBSAN_OPTIONS in the environment still override
// them. (ctest's ENVIRONMENT would be the other home, but CMake's test
// discovery passes a test only one variable of it.)
//
// The build already makes every report fatal (-fno-sanitize-recover=all);
// halt_on_error says so again for anyone who turns that off.

extern "C" const char* __asan_default_options()
{
    // Fake stack frames, so a pointer into a returned frame is reported too;
    // globals read by another unit's initialiser before their own is run.
    return "halt_on_error=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1";
}

extern "C" const char* __ubsan_default_options()
{
    // Without the stack, a report names only the line that overflowed.
    return "halt_on_error=1:print_stacktrace=1";
}
