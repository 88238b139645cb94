#pragma once
// A GInputStream over `length` bytes of an open regular file from `offset`. It reads with pread, so it
// shares no file position with anyone, and it owns the descriptor it is given. Reads block: GIO runs
// the web view's asynchronous reads of it on its worker threads, so a large file is read as the web
// view takes it, never whole into memory. A file that shrank meanwhile simply ends early.

#include <cstdint>
#include <gio/gio.h>

namespace tessarin {

GInputStream* fileRangeInputStreamNew(int fd, std::uint64_t offset, std::uint64_t length);

} // namespace tessarin
