/*
 * Defines a private GInputStream subclass, registered with GType once on first use, whose read and
 * close work on an owned descriptor and a shrinking window of the file. fileRangeInputStreamNew
 * fills in the descriptor, the start offset and the byte count. Each read takes at most the bytes
 * still remaining and advances offset and remaining by what pread returned.
 */
#include "platform/gtk/FileRangeInputStream.h"

#include <cerrno>
#include <unistd.h>

namespace tessarin {
namespace {

struct FileRangeStream {
    GInputStream parent;
    int fd;
    guint64 offset;
    guint64 remaining;
};

struct FileRangeStreamClass {
    GInputStreamClass parent;
};

GType fileRangeStreamType();

FileRangeStream* asFileRangeStream(GInputStream* stream) {
    return G_TYPE_CHECK_INSTANCE_CAST(stream, fileRangeStreamType(), FileRangeStream);
}

gssize readRange(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
    FileRangeStream* self = asFileRangeStream(stream);
    if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
    // With offset 100, length 50 and a 4096-byte read, want is 50; after those 50 bytes remaining
    // is 0, so the next read returns 0, which GIO takes as the end of the stream.
    gsize want = static_cast<gsize>(MIN(static_cast<guint64>(count), self->remaining));
    if (want == 0) return 0;
    ssize_t got;
    do {
        // A pread that returns 0 before remaining runs out, as with a file that shrank, also ends
        // the stream.
        got = ::pread(self->fd, buffer, want, static_cast<off_t>(self->offset));
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        int code = errno;
        g_set_error_literal(error, G_IO_ERROR, g_io_error_from_errno(code), g_strerror(code));
        return -1;
    }
    self->offset += static_cast<guint64>(got);
    self->remaining -= static_cast<guint64>(got);
    return got;
}

gboolean closeRange(GInputStream* stream, GCancellable*, GError**) {
    FileRangeStream* self = asFileRangeStream(stream);
    if (self->fd >= 0) ::close(self->fd);
    // Resetting fd stops finalizeRange from closing the same descriptor a second time.
    self->fd = -1;
    return TRUE;
}

void finalizeRange(GObject* object) {
    FileRangeStream* self = asFileRangeStream(G_INPUT_STREAM(object));
    if (self->fd >= 0) ::close(self->fd);
    G_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(object)))->finalize(object);
}

GType fileRangeStreamType() {
    static GType type = [] {
        GTypeInfo info{};
        info.class_size = sizeof(FileRangeStreamClass);
        info.class_init = [](gpointer klass, gpointer) {
            G_OBJECT_CLASS(klass)->finalize = finalizeRange;
            G_INPUT_STREAM_CLASS(klass)->read_fn = readRange;
            G_INPUT_STREAM_CLASS(klass)->close_fn = closeRange;
        };
        info.instance_size = sizeof(FileRangeStream);
        info.instance_init = [](GTypeInstance* instance, gpointer) {
            // A stream finalized before fileRangeInputStreamNew sets its fd closes nothing.
            reinterpret_cast<FileRangeStream*>(instance)->fd = -1;
        };
        return g_type_register_static(G_TYPE_INPUT_STREAM, "TessarinFileRangeStream", &info, GTypeFlags(0));
    }();
    return type;
}

} // namespace

GInputStream* fileRangeInputStreamNew(int fd, std::uint64_t offset, std::uint64_t length) {
    auto* stream = static_cast<FileRangeStream*>(g_object_new(fileRangeStreamType(), nullptr));
    stream->fd = fd;
    stream->offset = offset;
    stream->remaining = length;
    return G_INPUT_STREAM(stream);
}

} // namespace tessarin
