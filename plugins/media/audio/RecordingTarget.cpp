/*
 * Maps a recording source named by the page to a file path and a format flag. Sources are accepted
 * only when they resolve inside the given tmp or documents folders, or when they come from the
 * vlmfile resolver, and only with a .wav or .m4a extension. Paths are resolved with
 * weakly_canonical before any check, so "." and ".." and symbolic links in the existing part of a
 * path are followed first. liesInside then checks containment element by element. refuse records
 * why a source was turned down in the optional refusal output.
 */
#include "plugins/media/audio/RecordingTarget.h"

#include <algorithm>

namespace tessarin {
namespace fs = std::filesystem;

namespace {

fs::path resolved(const fs::path& path) {
    std::error_code ec;
    fs::path result = fs::weakly_canonical(path, ec);
    // If weakly_canonical reports an error, the path is normalized lexically instead, which
    // collapses ".." without following links.
    return ec ? path.lexically_normal() : result;
}

std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return text;
}

} // namespace

// Compares whole path elements, not text. "/a/b/c" lies in "/a/b", but "/a/bc" does not because
// "bc" differs from "b". "/a/b" does not lie in itself, since no element follows the folder.
bool liesInside(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        // A trailing separator shows up as an empty element in the folder, and the path need not
        // match it.
        if (f->empty()) continue; // a trailing separator
        if (p == path.end() || *p != *f) return false;
    }
    // At least one non-empty element must remain past the folder, which makes containment strict.
    for (; p != path.end(); ++p)
        if (!p->empty()) return true;
    return false;
}

std::optional<RecordingTarget> recordingTargetFor(std::string_view source, const fs::path& tmp,
                                                  const fs::path& documents,
                                                  const VlmfileResolver& vlmfilePath,
                                                  RecordingRefusal* refusal) {
    auto refuse = [&](RecordingRefusal why) -> std::optional<RecordingTarget> {
        if (refusal) *refusal = why;
        return std::nullopt;
    };
    // An empty source, or one with an embedded NUL byte, is refused as Outside.
    if (source.empty() || source.find('\0') != std::string_view::npos)
        return refuse(RecordingRefusal::Outside);

    constexpr std::string_view kDocuments = "documents://";
    constexpr std::string_view kVlmfile = "vlmfile://";
    fs::path path;
    if (source.starts_with(kDocuments)) {
        fs::path root = resolved(documents);
        path = resolved(root / std::string(source.substr(kDocuments.size())));
        if (!liesInside(path, root)) return refuse(RecordingRefusal::Outside);
    } else if (source.starts_with(kVlmfile)) {
        // Paths from the resolver are not checked against the tmp or documents roots. A missing
        // resolver, no answer or an empty answer counts as Outside.
        std::optional<std::string> local = vlmfilePath ? vlmfilePath(source) : std::nullopt;
        if (!local || local->empty()) return refuse(RecordingRefusal::Outside);
        path = resolved(*local);
    } else {
        fs::path tmpRoot = resolved(tmp);
        fs::path docsRoot = resolved(documents);
        fs::path given(std::string{source});
        path = given.is_absolute() ? resolved(given) : fs::path();
        if (path.empty() || !(liesInside(path, tmpRoot) || liesInside(path, docsRoot))) {
            // The source text is appended to the tmp root as a string, so "/etc/x.wav" becomes
            // tmp//etc/x.wav and stays under tmp. Only ".." that climbs out is refused.
            path = resolved(fs::path(tmpRoot.string() + "/" + std::string(source)));
            if (!liesInside(path, tmpRoot)) return refuse(RecordingRefusal::Outside);
        }
    }
    std::string extension = lowercase(path.extension().string());
    // After lowercasing, "clip.M4A" is accepted and recorded as AAC, because linearPCM is true
    // only for ".wav".
    if (extension != ".wav" && extension != ".m4a") return refuse(RecordingRefusal::Extension);
    return RecordingTarget{path, extension == ".wav"};
}

} // namespace tessarin
