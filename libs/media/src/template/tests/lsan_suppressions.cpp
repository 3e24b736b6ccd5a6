// fontconfig, Pango, cairo, FreeType and GLib keep process-wide caches that
// they never free, and the text engine holds on to them for the life of the
// process; oneTBB keeps its worker pool. This replaces the suite's weak
// default list, which lacks cairo and FreeType.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libpango-1.0.so\n"
         "leak:libpangocairo-1.0.so\n"
         "leak:libpangoft2-1.0.so\n"
         "leak:libcairo.so\n"
         "leak:libglib-2.0.so\n"
         "leak:libgobject-2.0.so\n"
         "leak:libgio-2.0.so\n"
         "leak:libtbb.so\n"
         "leak:libharfbuzz.so\n"
         "leak:libfreetype.so\n";
}
