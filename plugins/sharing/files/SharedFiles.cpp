#include "plugins/sharing/files/SharedFiles.h"

#include "bridge/VLMBridgeHost.h"
#include "bridge/VLMPlugin.h"
#include "platform/AppContainer.h"
#include "platform/Bundle.h"
#include "platform/HttpClient.h"
#include "platform/ImageProbe.h"
#include "platform/Log.h"
#include "platform/MimeTypes.h"
#include "platform/RunLoop.h"
#include "platform/Url.h"
#include "platform/WorkerPool.h"
#include "plugins/storage/file/VLMFile.h"
#include "values/Base64.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <glib.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace tessarin::sharing {
namespace fs = std::filesystem;

namespace {

// Case folding is ASCII-only through g_ascii_tolower, so non-ASCII bytes must match exactly.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(),
                      [](char a, char b) { return g_ascii_tolower(a) == g_ascii_tolower(b); });
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = g_ascii_tolower(c);
    return out;
}

// Only spaces and tabs are trimmed; an all-blank input gives an empty string.
std::string trim(std::string_view text) {
    auto begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos) return {};
    auto end = text.find_last_not_of(" \t");
    return std::string(text.substr(begin, end - begin + 1));
}

// Returns -1 for anything outside 0-9, a-f and A-F, which the callers use to refuse an escape.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = g_ascii_tolower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// %XX escapes as bytes (NUL included: the caller decides); a stray "%" stays as it is.
std::string percentDecodeBytes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape needs two hex digits after "%": "%2F" becomes "/", while "%2" at the end or
        // "%zz" is copied literally.
        if (text[i] == '%' && i + 2 < text.size() + 0 && hexValue(text[i + 1]) >= 0 &&
            hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool isBase64Letter(char c) {
    return g_ascii_isalnum(c) || c == '+' || c == '/';
}

// Base64 with everything outside the alphabet ignored (line breaks, spaces, padding in the wrong place).
std::optional<Bytes> decodeBase64Leniently(std::string_view text) {
    std::string letters;
    letters.reserve(text.size());
    for (char c : text)
        if (isBase64Letter(c)) letters += c;
    // Base64 letters come in groups of four. A remainder of one letter is dropped, then "=" pads
    // the rest: 6 letters get "==" and decode to 4 bytes, 7 letters get "=" and decode to 5.
    if (letters.size() % 4 == 1) letters.pop_back(); // a lone sextet carries no whole byte
    while (letters.size() % 4)
        letters += '=';
    return base64::decode(letters);
}

std::string validUtf8(std::string_view text) {
    // Invalid sequences are replaced by g_utf8_make_valid. Building the result from a C string
    // ends it at the first NUL, which is why safeFileName removes NULs first.
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string out(valid);
    g_free(valid);
    return out;
}

// The canonical form of `path` when it is a regular file inside `root` (after links and dots).
std::optional<fs::path> fileInside(const fs::path& root, const fs::path& path) {
    std::error_code ec;
    fs::path realRoot = fs::canonical(root, ec);
    if (ec) return std::nullopt;
    fs::path real = fs::canonical(path, ec);
    if (ec) return std::nullopt;
    // The comparison is by path component, not by string prefix. With root /a/b, the path /a/b/c/f
    // is inside, but /a/bc/f is not, because "bc" differs from "b".
    auto [rootEnd, pathIt] = std::mismatch(realRoot.begin(), realRoot.end(), real.begin(), real.end());
    if (rootEnd != realRoot.end()) return std::nullopt;
    // Directories, the root itself included, are refused; only regular files count.
    if (!fs::is_regular_file(real, ec)) return std::nullopt;
    return real;
}

// A path the page names must not leave its folder: relative, no "..".
std::optional<fs::path> relativeInside(const fs::path& root, std::string_view relative) {
    fs::path rel(relative);
    if (rel.is_absolute()) return std::nullopt;
    // Any ".." is refused even if it would resolve inside. fileInside then checks the resolved
    // path again, which catches links that point outside.
    for (const auto& part : rel)
        if (part == "..") return std::nullopt;
    return fileInside(root, root / rel);
}

std::string extensionOf(std::string_view name) {
    auto dot = name.rfind('.');
    // Examples: "a.tar.gz" gives "gz"; ".bashrc" (dot first) and "name." (dot last) give no
    // extension.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
    return std::string(name.substr(dot + 1));
}

SharedFile describe(fs::path path, std::string name, std::optional<std::string> mimeType) {
    SharedFile file;
    file.path = std::move(path);
    file.name = std::move(name);
    // A non-empty given type wins; otherwise the type is guessed from the name's extension.
    file.mimeType =
        mimeType && !mimeType->empty() ? *mimeType : MimeTypes::forExtensionOrDefault(extensionOf(file.name));
    // isImage comes from probing the file's content, not from its name or type.
    file.isImage = isSafeRasterImage(file.path);
    return file;
}

SharedFile describeLocal(const fs::path& path) {
    return describe(path, path.filename().string(), std::nullopt);
}

// The bundle image a "res:" reference names ("icon" is the application icon), as PNG.
std::optional<fs::path> bundleImage(const ReferenceContext& context, std::string_view reference) {
    // substr(4) skips "res:", and only the stem of the last piece is used, so "res:img/logo.png"
    // looks for "logo.png".
    std::string name = fs::path(std::string(reference.substr(4))).filename().stem().string();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    if (name == "icon") name = "AppIcon60x60@3x";
    // The bundle root is tried before www/, and fileInside keeps both lookups inside the bundle.
    for (const fs::path& folder : {context.bundle, context.bundle / "www"})
        if (auto found = fileInside(context.bundle, folder / (name + ".png"))) return found;
    // Only the application icon falls back to the icon set; any other missing image gives nothing.
    if (name != "AppIcon60x60@3x") return std::nullopt;
    // Else the largest picture of the icon set.
    std::error_code ec;
    std::optional<fs::path> best;
    std::uintmax_t bestSize = 0;
    fs::path iconSet = context.bundle / "Assets.xcassets" / "AppIcon.appiconset";
    // With the error-code overload, a missing icon-set folder simply yields no entries.
    for (const auto& entry : fs::directory_iterator(iconSet, ec)) {
        if (entry.path().extension() != ".png") continue;
        auto size = entry.file_size(ec);
        // The largest file wins, and on equal sizes the first one found is kept.
        if (!ec && size > bestSize) {
            bestSize = size;
            best = fileInside(context.bundle, entry.path());
        }
    }
    return best;
}

// An application-scheme URL as the scheme serves it: "/_app_file_/<absolute path>" names a file of the
// bundle or the container, anything else a file of www/.
std::optional<fs::path> applicationSchemeFile(const ReferenceContext& context, std::string_view reference) {
    auto url = Url::parse(reference);
    if (!url) return std::nullopt;
    auto path = url->decodedPath();
    if (!path) return std::nullopt;
    constexpr std::string_view kAppFile = "/_app_file_";
    // The prefix counts only when it is followed by "/" or nothing, so "/_app_file_x" is served
    // from www/. For example, "/_app_file_/var/x.png" names "/var/x.png", which is tried in the
    // bundle, then in the container.
    if (path->starts_with(kAppFile) && (path->size() == kAppFile.size() || (*path)[kAppFile.size()] == '/')) {
        fs::path absolute = path->substr(kAppFile.size());
        if (auto found = fileInside(context.bundle, absolute)) return found;
        return fileInside(context.container, absolute);
    }
    // The leading "/" is removed so relativeInside accepts the path. An empty path names www/
    // itself, which is a folder and therefore gives nothing.
    std::string relative = path->empty() ? std::string() : path->substr(1);
    return relativeInside(context.bundle / "www", relative);
}

// An absolute path the page names: only files of the bundle and the container.
std::optional<fs::path> ownFile(const ReferenceContext& context, const fs::path& path) {
    // Relative paths are refused here; only absolute paths inside the bundle or the container are
    // accepted.
    if (!path.is_absolute()) return std::nullopt;
    if (auto found = fileInside(context.bundle, path)) return found;
    return fileInside(context.container, path);
}

std::optional<SharedFile> storeBytes(ShareStaging& staging, std::string_view name,
                                     std::span<const std::uint8_t> bytes, std::optional<std::string> mimeType,
                                     std::string& problem) {
    // store picks a unique, made-safe name, so the name returned may differ from `name`.
    auto path = staging.store(name, bytes);
    if (!path) {
        problem = "cannot write the file";
        return std::nullopt;
    }
    return describe(*path, path->filename().string(), std::move(mimeType));
}

} // namespace

namespace {

// What comes before the comma of a data: URI, and the data after it, still encoded.
struct DataUriHeader {
    std::string mimeType;
    std::optional<std::string> fileName;
    bool isBase64 = false;
    std::string_view data;
};

std::optional<DataUriHeader> readDataUriHeader(std::string_view text) {
    if (!startsWithNoCase(text, "data:")) return std::nullopt;
    auto comma = text.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    // The header is the text between "data:" and the first comma; the data may contain further
    // commas.
    std::string_view header = text.substr(5, comma - 5);
    DataUriHeader uri;
    uri.data = text.substr(comma + 1);
    std::size_t index = 0;
    while (true) {
        auto semicolon = header.find(';');
        std::string piece = trim(header.substr(0, semicolon));
        // Only the first piece can be the type, and only if it has a "/" and no ":". This keeps a
        // leading "df:" parameter from being read as the type.
        if (index == 0 && piece.find('/') != std::string::npos && piece.find(':') == std::string::npos) {
            uri.mimeType = lower(piece);
        } else if (startsWithNoCase(piece, "df:")) {
            uri.fileName = percentDecodeBytes(piece.substr(3));
        } else if (semicolon == std::string_view::npos && lower(piece) == "base64") {
            uri.isBase64 = true;
        }
        ++index;
        if (semicolon == std::string_view::npos) break;
        header = header.substr(semicolon + 1);
    }
    // The default type when the header gives none.
    if (uri.mimeType.empty()) uri.mimeType = "text/plain";
    return uri;
}

} // namespace

std::optional<DataUri> parseDataUri(std::string_view text) {
    auto header = readDataUriHeader(text);
    if (!header) return std::nullopt;
    std::string_view data = header->data;
    DataUri uri{std::move(header->mimeType), std::move(header->fileName), {}};
    if (header->isBase64) {
        // Canonical base64 decodes straight from the reference; line breaks, spaces and escapes are
        // taken out only when it does not.
        auto bytes = base64::decode(data);
        if (!bytes) {
            // Percent-decoding is applied only when a "%" is present. Whitespace is then removed,
            // and the text is decoded a second time; a failure there rejects the whole URI.
            std::string decoded =
                data.find('%') == std::string_view::npos ? std::string(data) : percentDecodeBytes(data);
            std::erase_if(decoded, [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; });
            bytes = base64::decode(decoded);
        }
        if (!bytes) return std::nullopt;
        uri.bytes = std::move(*bytes);
    } else {
        // Non-base64 data is kept as raw percent-decoded bytes, NULs included.
        std::string decoded = percentDecodeBytes(data);
        uri.bytes.assign(decoded.begin(), decoded.end());
    }
    return uri;
}

std::optional<std::string> fileNameFromContentDisposition(std::string_view header) {
    std::optional<std::string> plain;
    std::optional<std::string> extended;
    auto semicolon = header.find(';');
    // A header without parameters, such as a bare "attachment", gives no name.
    if (semicolon == std::string_view::npos) return std::nullopt;
    std::size_t i = semicolon + 1;
    while (i < header.size()) {
        // Skips the spaces and semicolons between parameters.
        while (i < header.size() && (header[i] == ' ' || header[i] == '\t' || header[i] == ';'))
            ++i;
        auto equals = header.find('=', i);
        // A parameter without "=" ends the parse, keeping whatever was found so far.
        if (equals == std::string_view::npos) break;
        std::string name = lower(trim(header.substr(i, equals - i)));
        i = equals + 1;
        while (i < header.size() && (header[i] == ' ' || header[i] == '\t'))
            ++i;
        std::string value;
        // In a quoted value, a backslash takes the next character literally. An unclosed quote
        // runs to the end of the header.
        if (i < header.size() && header[i] == '"') {
            for (++i; i < header.size() && header[i] != '"'; ++i) {
                if (header[i] == '\\' && i + 1 < header.size()) ++i;
                value += header[i];
            }
            ++i; // the closing quote
            // Anything between the closing quote and the next ";" is ignored.
            while (i < header.size() && header[i] != ';')
                ++i;
        } else {
            auto end = header.find(';', i);
            if (end == std::string_view::npos) end = header.size();
            value = trim(header.substr(i, end - i));
            i = end;
        }
        // The first "filename" and the first usable "filename*" each win over later duplicates.
        if (name == "filename" && !plain) {
            plain = value;
        } else if (name == "filename*" && !extended) {
            // charset'language'percent-encoded
            auto first = value.find('\'');
            auto second = first == std::string::npos ? first : value.find('\'', first + 1);
            // Without two quotes the parameter is ignored, and parsing moves on to the next one.
            if (second == std::string::npos) continue;
            std::string charset = lower(value.substr(0, first));
            std::string bytes = percentDecodeBytes(value.substr(second + 1));
            // Only UTF-8 and ISO-8859-1 are understood, and the check ignores case. Other charsets
            // leave the parameter unused.
            if (charset == "utf-8") {
                extended = bytes;
            } else if (charset == "iso-8859-1") {
                gchar* utf8 = g_convert(bytes.data(), static_cast<gssize>(bytes.size()), "UTF-8",
                                        "ISO-8859-1", nullptr, nullptr, nullptr);
                if (utf8) extended = utf8;
                g_free(utf8);
            }
        }
    }
    // "filename*" wins: for `attachment; filename="a.txt"; filename*=UTF-8''my%20file.txt` the
    // result is "my file.txt".
    if (extended) return extended;
    return plain;
}

std::string safeFileName(std::string_view name, std::string_view fallback) {
    // Only the last piece after "/" or "\" is kept, so "../x\\y.txt" becomes "y.txt".
    auto slash = name.find_last_of("/\\");
    if (slash != std::string_view::npos) name = name.substr(slash + 1);
    std::string withoutNul;
    for (char c : name)
        if (c != '\0') withoutNul += c;
    std::string cleaned;
    for (char c : validUtf8(withoutNul)) {
        auto byte = static_cast<unsigned char>(c);
        // Control bytes, DEL and the three quote characters are dropped; bytes of UTF-8 characters
        // pass.
        if (byte < 0x20 || byte == 0x7f || c == '"' || c == '\'' || c == '`') continue;
        cleaned += c;
    }
    // Leading dots and spaces are stripped, so ".hidden" becomes "hidden" and "..." becomes empty,
    // which then takes the fallback.
    auto begin = cleaned.find_first_not_of(". ");
    cleaned = begin == std::string::npos ? std::string() : cleaned.substr(begin);
    while (!cleaned.empty() && (cleaned.back() == ' ' || cleaned.back() == '.'))
        cleaned.pop_back();
    constexpr std::size_t kMaxBytes = 200;
    if (cleaned.size() > kMaxBytes) {
        std::string extension = extensionOf(cleaned);
        if (extension.size() > 20) extension.clear();
        // Over 200 bytes, the extension is kept if it is at most 20 bytes. For a 250-byte name
        // ending in ".pdf", 196 bytes are kept and ".pdf" added, giving 200 bytes in all.
        std::size_t keep = kMaxBytes - (extension.empty() ? 0 : extension.size() + 1);
        // Never cut a character in half.
        while (keep > 0 && (static_cast<unsigned char>(cleaned[keep]) & 0xC0) == 0x80)
            --keep;
        cleaned = cleaned.substr(0, keep) + (extension.empty() ? "" : "." + extension);
    }
    // The fallback may itself be empty; downloadName passes "" to tell that case apart.
    if (cleaned.empty()) return std::string(fallback);
    return cleaned;
}

std::optional<Base64Reference> parseBase64Reference(std::string_view text) {
    if (!startsWithNoCase(text, "base64:")) return std::nullopt;
    std::string_view rest = text.substr(7);
    auto separator = rest.find("//");
    // The form is "base64:<name>//<letters>"; a missing "//" or an empty name before it is
    // refused.
    if (separator == std::string_view::npos || separator == 0) return std::nullopt;
    auto bytes = decodeBase64Leniently(rest.substr(separator + 2));
    if (!bytes) return std::nullopt;
    return Base64Reference{std::string(rest.substr(0, separator)), std::move(*bytes)};
}

std::string lastPathPiece(std::string_view url) {
    auto end = url.find_first_of("?#");
    if (end != std::string_view::npos) url = url.substr(0, end);
    auto scheme = url.find("://");
    if (scheme != std::string_view::npos) {
        auto pathStart = url.find('/', scheme + 3);
        if (pathStart == std::string_view::npos) return {};
        url = url.substr(pathStart);
    }
    auto slash = url.rfind('/');
    std::string_view piece = slash == std::string_view::npos ? url : url.substr(slash + 1);
    // A piece that does not percent-decode gives an empty name, which the callers replace with
    // their fallback.
    return percentDecode(piece).value_or(std::string());
}

bool isWebReference(std::string_view reference) {
    return startsWithNoCase(reference, "http://") || startsWithNoCase(reference, "https://");
}

std::shared_ptr<ShareStaging> ShareStaging::create(const fs::path& tmp) {
    std::error_code ec;
    fs::create_directories(tmp, ec);
    std::string pattern = (tmp / "share-XXXXXX").string();
    // mkdtemp replaces the X's in place, creating a uniquely named folder that only the owner may
    // use. A failure there, including a failed create_directories, gives null.
    if (!mkdtemp(pattern.data())) return nullptr;
    return std::shared_ptr<ShareStaging>(new ShareStaging(pattern));
}

ShareStaging::~ShareStaging() = default;

namespace {

// `name` made safe, then "stem 2.ext", "stem 3.ext", ... in `folder`, until `take` succeeds with the
// path or fails with something other than EEXIST.
template <typename Take>
std::optional<fs::path> firstFreeName(const fs::path& folder, std::string_view name, Take take) {
    // If "report.pdf" is taken, the next tries are "report 2.pdf", "report 3.pdf" and so on, up to
    // attempt 9999.
    std::string safe = safeFileName(name, "attachment");
    std::string extension = extensionOf(safe);
    std::string stem = extension.empty() ? safe : safe.substr(0, safe.size() - extension.size() - 1);
    for (int attempt = 1; attempt < 10000; ++attempt) {
        std::string candidate =
            attempt == 1 ? safe
                         : stem + " " + std::to_string(attempt) + (extension.empty() ? "" : "." + extension);
        fs::path path = folder / candidate;
        if (take(path)) return path;
        // errno set by the failed `take` decides the outcome: only a name clash moves on to the
        // next candidate.
        if (errno != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    std::size_t written = 0;
    while (written < size) {
        ssize_t n = ::write(fd, data + written, size - written);
        // Interrupted writes are retried and partial writes continue from where they stopped. A
        // write of zero bytes counts as failure.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

// Gives the file at `from` the name `name` in `folder` without replacing anything (link, then unlink).
std::optional<fs::path> renameToUniqueName(const fs::path& from, const fs::path& folder,
                                           std::string_view name) {
    // link fails with EEXIST when the target name exists, so nothing is ever replaced. The old
    // name is removed only after the new one exists.
    auto path = firstFreeName(folder, name,
                              [&](const fs::path& to) { return ::link(from.c_str(), to.c_str()) == 0; });
    if (path) ::unlink(from.c_str());
    return path;
}

// Canonical base64 decoded straight into a new file of the share, a piece at a time, so the decoded
// payload is never held whole. `canonical` turns false (and nothing is left behind) when a piece does not
// decode; `tooLarge` when the bytes exceed `maxBytes`.
std::optional<fs::path> storeDecodedBase64(ShareStaging& staging, std::string_view name,
                                           std::string_view text, std::size_t maxBytes, bool& canonical,
                                           bool& tooLarge) {
    auto created = createUniqueFile(staging.folder(), name);
    if (!created) return std::nullopt;
    // Pieces are a multiple of four letters, so each decodes on its own. Padding, line breaks or
    // spaces in the middle make a piece fail, and the caller then falls back to decoding the whole
    // text.
    constexpr std::size_t kPiece = std::size_t{1} << 20; // characters; a multiple of four
    bool ok = true;
    std::size_t total = 0;
    for (std::size_t pos = 0; ok && pos < text.size(); pos += kPiece) {
        auto bytes = base64::decode(text.substr(pos, kPiece));
        if (!bytes) {
            canonical = ok = false;
        } else if ((total += bytes->size()) > maxBytes) {
            tooLarge = true;
            ok = false;
        } else {
            ok = writeAll(created->first, bytes->data(), bytes->size());
        }
    }
    ::close(created->first);
    // A failed store removes its partial file, so nothing is left behind.
    if (!ok) {
        ::unlink(created->second.c_str());
        return std::nullopt;
    }
    return created->second;
}

// A download written to a file of the share's folder as it arrives (in large writes), and named when the
// answer's headers are known. Used on the HTTP client's thread only.
class DownloadFile {
public:
    explicit DownloadFile(fs::path folder)
        : folder_(std::move(folder)) {}
    ~DownloadFile() { discard(); }
    DownloadFile(const DownloadFile&) = delete;
    DownloadFile& operator=(const DownloadFile&) = delete;

    // False (and failed() from then on) when the file cannot be written.
    bool append(std::string_view piece) {
        if (!open()) return fail();
        const auto* data = reinterpret_cast<const std::uint8_t*>(piece.data());
        // The buffer is flushed before it would exceed 1 MiB, so bytes reach the file in the order
        // they arrived.
        if (buffer_.size() + piece.size() > kBuffer && !flush()) return fail();
        // A piece of 1 MiB or more is written directly once the buffer is empty, instead of being
        // copied into it.
        if (piece.size() >= kBuffer) return writeAll(fd_, data, piece.size()) || fail();
        buffer_.insert(buffer_.end(), data, data + piece.size());
        return true;
    }
    bool failed() const { return failed_; }

    // The finished file under `name` (made safe and unique); nothing when it cannot be written.
    std::optional<fs::path> finish(std::string_view name) {
        if (!open() || !flush()) {
            discard();
            return std::nullopt;
        }
        ::close(std::exchange(fd_, -1));
        // The ".part" file is closed before it is linked under its final name. part_ is cleared on
        // success so the discard below does not remove the finished file.
        auto path = renameToUniqueName(part_, folder_, name);
        if (path) part_.clear();
        discard();
        return path;
    }

    void discard() {
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
        if (!part_.empty()) ::unlink(part_.c_str());
        part_.clear();
    }

private:
    static constexpr std::size_t kBuffer = std::size_t{1} << 20;

    bool open() {
        if (fd_ >= 0) return true;
        // A known part_ with no open descriptor means finish or discard already ran, so no new
        // file is started.
        if (!part_.empty()) return false; // finished or failed
        auto created = createUniqueFile(folder_, "download.part");
        if (!created) return false;
        std::tie(fd_, part_) = *created;
        buffer_.reserve(kBuffer);
        return true;
    }

    bool fail() {
        failed_ = true;
        return false;
    }

    bool flush() {
        bool ok = writeAll(fd_, buffer_.data(), buffer_.size());
        buffer_.clear();
        return ok;
    }

    fs::path folder_;
    fs::path part_;
    int fd_ = -1;
    bool failed_ = false;
    std::vector<std::uint8_t> buffer_;
};

} // namespace

std::optional<std::pair<int, fs::path>> createUniqueFile(const fs::path& folder, std::string_view name) {
    int fd = -1;
    auto path = firstFreeName(folder, name, [&fd](const fs::path& candidate) {
        // O_EXCL makes an existing name fail with EEXIST, and O_NOFOLLOW refuses a symlink in the
        // last component. The file is private (0600), and the caller must close the returned
        // descriptor.
        fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        return fd >= 0;
    });
    if (!path) return std::nullopt;
    return std::pair{fd, *path};
}

std::optional<fs::path> ShareStaging::store(std::string_view name, std::span<const std::uint8_t> bytes) {
    auto created = createUniqueFile(folder_, name);
    if (!created) return std::nullopt;
    bool ok = writeAll(created->first, bytes.data(), bytes.size());
    ::close(created->first);
    if (!ok) {
        std::error_code ec;
        fs::remove(created->second, ec);
        return std::nullopt;
    }
    return created->second;
}

std::optional<fs::path> copyToNewFile(const fs::path& source, const fs::path& folder, std::string_view name,
                                      std::string* error) {
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        if (error) *error = std::strerror(errno);
        return std::nullopt;
    }
    auto created = createUniqueFile(folder, name);
    if (!created) {
        if (error) *error = std::strerror(errno);
        ::close(in);
        return std::nullopt;
    }
    // Copies through a 64 KiB buffer and stops at end of file (a read of 0); interrupted reads are
    // retried.
    std::vector<std::uint8_t> buffer(1 << 16);
    bool ok = true;
    while (true) {
        ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        if (!writeAll(created->first, buffer.data(), static_cast<std::size_t>(n))) {
            ok = false;
            break;
        }
    }
    // The copy is flushed to disk with fsync before it is reported as made.
    if (ok && ::fsync(created->first) != 0) ok = false;
    if (!ok && error) *error = std::strerror(errno);
    ::close(in);
    ::close(created->first);
    if (!ok) {
        std::error_code ec;
        fs::remove(created->second, ec);
        return std::nullopt;
    }
    // A picture for the user, not a private file.
    ::chmod(created->second.c_str(), 0644);
    return created->second;
}

bool looksLikeHtml(std::string_view text) {
    // Example: "a < b" has no closing ">", so it gives false, and "<>" is skipped, while "x <b> y"
    // gives true.
    auto open = text.find('<');
    while (open != std::string_view::npos) {
        auto close = text.find('>', open + 1);
        if (close == std::string_view::npos) return false;
        // "<[^>]+>": at least one character between.
        if (close > open + 1) return true;
        open = text.find('<', close);
    }
    return false;
}

std::string plainTextFromHtml(std::string_view html) {
    std::string out;
    for (std::size_t i = 0; i < html.size(); ++i) {
        char c = html[i];
        if (c == '<') {
            auto close = html.find('>', i);
            if (close == std::string_view::npos) {
                // An unclosed "<" and everything after it are copied literally.
                out += html.substr(i);
                break;
            }
            std::string tag = lower(html.substr(i + 1, close - i - 1));
            std::string name = tag.substr(tag.starts_with('/') ? 1 : 0);
            name = name.substr(0, name.find_first_of(" /\t\n"));
            // Opening and closing block tags (br, p, div, li, tr, h plus a digit) add one line
            // break unless the output already ends in one. Other tags simply disappear.
            if (name == "br" || name == "p" || name == "div" || name == "li" || name == "tr" ||
                (name.size() == 2 && name[0] == 'h' && g_ascii_isdigit(name[1])))
                if (!out.empty() && out.back() != '\n') out += '\n';
            i = close;
            continue;
        }
        if (c == '&') {
            // Only these six entities are decoded; any other "&" sequence stays as written.
            static const std::pair<std::string_view, std::string_view> entities[] = {
                {"&amp;", "&"},   {"&lt;", "<"},  {"&gt;", ">"},
                {"&quot;", "\""}, {"&#39;", "'"}, {"&nbsp;", " "}};
            bool matched = false;
            for (auto [entity, text] : entities)
                if (html.substr(i, entity.size()) == entity) {
                    out += text;
                    i += entity.size() - 1;
                    matched = true;
                    break;
                }
            if (matched) continue;
        }
        out += c;
    }
    // Block ends leave line breaks behind.
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

void ShareStaging::discard() {
    std::error_code ec;
    // Removes the folder with every staged file in it; errors are ignored.
    fs::remove_all(folder_, ec);
}

void ShareStaging::discardLater(std::shared_ptr<ShareStaging> staging, double seconds) {
    if (!staging) return;
    // The captured shared_ptr keeps the staging alive until the delayed discard runs.
    runloop::postDelayed(seconds, [staging] { staging->discard(); });
}

std::optional<SharedFile> resolveLocalReference(const std::string& reference, ReferenceForm form,
                                                const ReferenceContext& context, ShareStaging& staging,
                                                std::string& problem) {
    // The default reason reported for every path-style reference that fails.
    problem = "no such file";
    if (startsWithNoCase(reference, "data:")) {
        // A size check before decoding: base64 holds three bytes in four letters.
        if (reference.size() / 4 * 3 > context.maxBytes + 3) {
            problem = "too large";
            return std::nullopt;
        }
        auto header = readDataUriHeader(reference);
        if (!header) {
            problem = "not a readable data: URI";
            return std::nullopt;
        }
        // The type's subtype names the fallback: "image/png" gives "attachment.png", and the
        // default "text/plain" gives "attachment.plain".
        std::string subtype = header->mimeType.substr(header->mimeType.rfind('/') + 1);
        std::string fallback = "attachment." + safeFileName(subtype, "bin");
        std::string name = header->fileName ? safeFileName(*header->fileName, fallback) : fallback;
        if (header->isBase64) {
            // Canonical base64, the common case, goes straight to the file; anything else is cleaned up
            // first, whole.
            bool canonical = true;
            bool tooLarge = false;
            auto path =
                storeDecodedBase64(staging, name, header->data, context.maxBytes, canonical, tooLarge);
            if (path) return describe(*path, path->filename().string(), header->mimeType);
            // If the fast path failed while the text was still canonical, the cause was size or
            // writing (including failing to create the file). Only non-canonical text falls
            // through to the whole-text cleanup below.
            if (tooLarge || canonical) {
                problem = tooLarge ? "too large" : "cannot write the file";
                return std::nullopt;
            }
        }
        auto uri = parseDataUri(reference);
        if (!uri) {
            problem = "not a readable data: URI";
            return std::nullopt;
        }
        // The exact size is checked again after decoding, since the estimate above allows for
        // header and padding.
        if (uri->bytes.size() > context.maxBytes) {
            problem = "too large";
            return std::nullopt;
        }
        return storeBytes(staging, name, uri->bytes, uri->mimeType, problem);
    }
    if (startsWithNoCase(reference, "base64:")) {
        if (reference.size() / 4 * 3 > context.maxBytes + 3) {
            problem = "too large";
            return std::nullopt;
        }
        auto parsed = parseBase64Reference(reference);
        if (!parsed) {
            problem = "not a readable base64: reference";
            return std::nullopt;
        }
        return storeBytes(staging, safeFileName(parsed->name, "attachment"), parsed->bytes, std::nullopt,
                          problem);
    }
    std::optional<fs::path> path;
    // Matched case-sensitively, unlike the scheme prefixes.
    if (reference.starts_with("www/")) {
        path = relativeInside(context.bundle / "www", std::string_view(reference).substr(4));
    } else if (startsWithNoCase(reference, "file://")) {
        std::string_view rest = std::string_view(reference).substr(7);
        if (form == ReferenceForm::Mail && !rest.starts_with('/')) {
            // "file://name" names a file of www/.
            auto decoded = percentDecode(rest);
            if (decoded) path = relativeInside(context.bundle / "www", *decoded);
        } else if (auto decoded = pathFromFileURL(reference)) {
            path = ownFile(context, *decoded);
        } else if (auto plain = percentDecode(rest)) {
            path = ownFile(context, fs::path(*plain));
        }
    } else if (startsWithNoCase(reference, "res:")) {
        path = bundleImage(context, reference);
    } else if (startsWithNoCase(reference, "app://")) {
        path = applicationSchemeFile(context, reference);
    } else if (startsWithNoCase(reference, "vlmfile:") || startsWithNoCase(reference, "assets-library:")) {
        // The file plugin maps the URL to a path, which is accepted only as an existing regular
        // file and then canonicalized.
        if (context.fileSystemPath)
            if (auto found = context.fileSystemPath(reference)) {
                std::error_code ec;
                if (fs::is_regular_file(*found, ec)) path = fs::canonical(*found, ec);
            }
    } else if (!isWebReference(reference) && reference.find('\0') == std::string::npos) {
        path = ownFile(context, fs::path(reference));
    }
    if (!path) return std::nullopt;
    return describeLocal(*path);
}

namespace {

// One result slot per reference, and a countdown of references not yet finished, both guarded by
// the mutex.
struct Batch {
    std::mutex mutex;
    std::vector<std::optional<SharedFile>> results;
    std::size_t remaining = 0;
    std::function<void(std::vector<std::optional<SharedFile>>)> done;

    void finish(std::size_t index, std::optional<SharedFile> file, const std::shared_ptr<Batch>& self) {
        std::lock_guard lock(mutex);
        results[index] = std::move(file);
        // The last finisher posts `done` to the run loop. The captured self keeps the batch alive
        // until `done` has taken the results.
        if (--remaining == 0) runloop::post([self] { self->done(std::move(self->results)); });
    }
};

std::string downloadName(const HttpResponse& response, const std::string& url) {
    // A usable Content-Disposition name wins. Otherwise the name comes from the final URL after
    // redirects, or from the requested URL, with "download" as the last fallback.
    if (auto disposition = response.header("content-disposition"))
        if (auto name = fileNameFromContentDisposition(*disposition)) {
            std::string safe = safeFileName(*name, "");
            if (!safe.empty()) return safe;
        }
    return safeFileName(lastPathPiece(response.url.empty() ? url : response.url), "download");
}

} // namespace

void resolveReferences(std::vector<Reference> references, ReferenceForm form, ReferenceContext context,
                       std::shared_ptr<ShareStaging> staging, std::string logName,
                       std::function<void(std::vector<std::optional<SharedFile>>)> done) {
    auto batch = std::make_shared<Batch>();
    batch->results.resize(references.size());
    batch->remaining = references.size();
    batch->done = std::move(done);
    // Even with nothing to do, `done` runs later from the run loop with all-empty slots, never
    // inside this call.
    if (references.empty() || !staging) {
        runloop::post([batch] { batch->done(std::move(batch->results)); });
        return;
    }
    auto shared = std::make_shared<const ReferenceContext>(std::move(context));
    for (std::size_t i = 0; i < references.size(); ++i) {
        // An absent reference fills its slot at once as empty, and this can be the call that
        // completes the batch.
        if (!references[i]) {
            batch->finish(i, std::nullopt, batch);
            continue;
        }
        std::string reference = std::move(*references[i]);
        if (isWebReference(reference)) {
            HttpRequest request;
            request.url = reference;
            request.timeoutSeconds = shared->downloadSeconds;
            request.maxBodyBytes = shared->maxBytes;
            // The body goes to its file as it arrives, on the client's thread: no copy of it is held, and
            // the answer needs no further hop before it returns to the main thread.
            auto download = std::make_shared<DownloadFile>(staging->folder());
            request.onBodyData = [download](std::string_view piece) { return download->append(piece); };
            HttpClient::shared().start(std::move(request), [=](HttpResponse response) {
                bool unwritable = download->failed();
                if (unwritable || !response.succeeded()) {
                    download->discard();
                    // Logs number references from 1, not 0.
                    logf("{}: download {} failed: {}", logName, i + 1,
                         unwritable                              ? std::string("cannot write the file")
                         : response.failure == HttpFailure::None ? "status " + std::to_string(response.status)
                                                                 : std::string(describe(response.failure)));
                    batch->finish(i, std::nullopt, batch);
                    return;
                }
                auto type = response.header("content-type");
                std::optional<std::string> mime;
                std::string name = downloadName(response, reference);
                // The server's type is used only when the name has no extension, and its
                // parameters are dropped: "text/csv; charset=utf-8" becomes "text/csv".
                if (extensionOf(name).empty() && type) mime = lower(trim(type->substr(0, type->find(';'))));
                auto path = download->finish(name);
                if (!path) logf("{}: download {}: cannot write the file", logName, i + 1);
                batch->finish(
                    i, path ? std::optional(describe(*path, path->filename().string(), mime)) : std::nullopt,
                    batch);
            });
            continue;
        }
        WorkerPool::shared().submit([=, reference = std::move(reference)] {
            std::string problem;
            // Path checks, decoding and file writing run on a worker thread, each reference
            // separately. Their results meet in the Batch.
            auto file = resolveLocalReference(reference, form, *shared, *staging, problem);
            if (!file) logf("{}: file {} skipped: {}", logName, i + 1, problem);
            batch->finish(i, std::move(file), batch);
        });
    }
}

namespace {
// Tickets handed out in call order; a resolution that ends early waits for the earlier ones.
struct CallOrder {
    // next is the ticket handed to the next call; due is the ticket whose results are delivered
    // next.
    std::uint64_t next = 0;
    std::uint64_t due = 0;
    std::map<std::uint64_t, std::function<void()>> ready;
};
CallOrder& callOrder() {
    // No lock guards the order. Tickets are taken by the callers, and releases run from the
    // callbacks that resolveReferences posts to the run loop.
    static CallOrder order;
    return order;
}
} // namespace

void resolveReferencesInOrder(std::vector<Reference> references, ReferenceForm form, ReferenceContext context,
                              std::shared_ptr<ShareStaging> staging, std::string logName,
                              std::function<void(std::vector<std::optional<SharedFile>>)> done) {
    std::uint64_t ticket = callOrder().next++;
    resolveReferences(std::move(references), form, std::move(context), std::move(staging), std::move(logName),
                      [ticket, done = std::move(done)](std::vector<std::optional<SharedFile>> files) mutable {
                          CallOrder& order = callOrder();
                          order.ready[ticket] = [done = std::move(done), files = std::move(files)]() mutable {
                              done(std::move(files));
                          };
                          // Example: with tickets 0, 1 and 2, if 1 finishes first it waits. When 0
                          // finishes, 0 and then 1 are delivered, and due becomes 2.
                          while (!order.ready.empty() && order.ready.begin()->first == order.due) {
                              auto next = std::move(order.ready.begin()->second);
                              order.ready.erase(order.ready.begin());
                              ++order.due;
                              next();
                          }
                      });
}

} // namespace tessarin::sharing

namespace tessarin::sharing {

ReferenceContext referenceContextFor(VLMPlugin& plugin, const std::vector<Reference>& references) {
    ReferenceContext context;
    auto host = plugin.viewController();
    // Without a host the bundle path is empty, so no bundle file can match.
    context.bundle = host ? host->bundle().bundlePath() : fs::path();
    context.container = AppContainer::root();
    bool needsFilePlugin = std::any_of(references.begin(), references.end(), [](const Reference& reference) {
        return reference &&
               (startsWithNoCase(*reference, "vlmfile:") || startsWithNoCase(*reference, "assets-library:"));
    });
    // The file plugin is looked up only when some reference needs it.
    if (!needsFilePlugin || !host) return context;
    // Looked up here on the main thread; its file-system list is only read afterwards, from any thread.
    auto file = std::dynamic_pointer_cast<VLMFile>(host->getCommandInstance("File"));
    if (!file) return context;
    // The captured shared_ptr keeps the file plugin alive for as long as any worker holds the
    // context.
    context.fileSystemPath = [file](const std::string& reference) -> std::optional<fs::path> {
        auto url = file->fileSystemURLforArg(reference);
        if (!url) return std::nullopt;
        auto path = file->filesystemPathForURL(*url);
        if (!path) return std::nullopt;
        return fs::path(*path);
    };
    return context;
}

} // namespace tessarin::sharing
