// Leak suppressions compiled into the output test programs, so they hold
// however the program is started. GLib, GObject and GStreamer keep
// process-wide caches (quark tables, type system, plug-in registry) that
// are never freed; those are not leaks of ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libglib-2.0.so\n"
         "leak:libgobject-2.0.so\n"
         "leak:libgstreamer-1.0.so\n";
}
