// Defaults the sanitizers read from every test program (unused in other builds).
//
// Leaks: GLib allocates once while it loads and keeps the block where the leak checker cannot see it;
// with GStreamer loaded that block is reported at exit. GLib is built without frame pointers, so such
// reports stop in GLib and name nothing of ours: they are left to GLib.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libglib-2.0.so\n";
}
