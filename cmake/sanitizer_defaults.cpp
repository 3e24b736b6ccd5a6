// Sanitizer settings compiled into every test program, so they hold however
// the program is started (ctest, by hand, under a debugger). They are weak,
// so a test program may define its own.
//
// Leak suppressions: GLib, GObject, GStreamer, fontconfig, Pango, cairo,
// FreeType, PulseAudio and oneTBB keep process-wide caches (type system, plug-in registry, font database,
// worker pools) that are never freed; those are not leaks of ours.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
  return "leak:libglib-2.0.so\n"
         "leak:libgobject-2.0.so\n"
         "leak:libgio-2.0.so\n"
         "leak:libgstreamer-1.0.so\n"
         "leak:libgstbase-1.0.so\n"
         "leak:libfontconfig.so\n"
         "leak:libpango-1.0.so\n"
         "leak:libpangoft2-1.0.so\n"
         "leak:libpangocairo-1.0.so\n"
         "leak:libharfbuzz.so\n"
         "leak:libtbb.so\n"
         "leak:libpulse.so\n"
         "leak:libpulsecommon\n"
         "leak:libcairo.so\n"
         "leak:libfreetype.so\n"
         // OpenSSL's per-thread state of a polling thread still running at exit.
         "leak:libcrypto.so\n";
}

extern "C" __attribute__((weak)) const char* __asan_default_options() {
  return "detect_leaks=1:strict_string_checks=1";
}

// RapidJSON's stack adds an offset to a null pointer before its first
// allocation; it never dereferences it.
extern "C" __attribute__((weak)) const char* __ubsan_default_options() {
  return "print_stacktrace=1:halt_on_error=1:suppressions=" TAVLIN_SOURCE_DIR "/scripts/ubsan.supp";
}

// oneTBB and fontconfig are not built with ThreadSanitizer: the hand-off of
// parallel_for ranges between TBB workers and fontconfig's own locking look
// like races to it.
extern "C" __attribute__((weak)) const char* __tsan_default_suppressions() {
  return "race:tbb::detail::\n"
         "race:libtbb.so\n"
         "race:libfontconfig.so\n"
         "called_from_lib:libfontconfig.so.1\n";
}
