// Opening the files of a model: regular files only, opened without waiting (O_NONBLOCK), so
// that a FIFO is refused by its type instead of blocking the open; references kept inside
// the model's folder by comparing resolved paths.

#include "ModelFiles.h"

#include "sys/FileKind.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace faceimport {

namespace {

// What a file that is not a regular one is, for the message.
std::string NotRegular(mode_t mode) {
    const char* pKind = sys::fileKind(mode);
    return pKind != nullptr ? std::string("is ") + pKind + ", not a file" : "is not a regular file";
}

const char* const kMissing = "could not be read: it does not exist";

struct FileCloser {
    int fd;
    ~FileCloser() { close(fd); }
};

// The path with every link, "." and ".." resolved; empty when some part of it is missing.
std::string Resolved(const std::string& path) {
    const std::unique_ptr<char, void (*)(void*)> resolved(realpath(path.c_str(), nullptr),
                                                          std::free);
    return resolved ? std::string(resolved.get()) : std::string();
}

} // namespace

ReadResult ReadRegularFile(const std::string& path, uint64_t maxBytes, std::string* pBytes) {
    pBytes->clear();
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return {false, errno == ENOENT ? kMissing : "could not be opened"};
    }
    const FileCloser closer{fd};
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        return {false, "could not be read"};
    }
    if (!S_ISREG(st.st_mode)) {
        return {false, NotRegular(st.st_mode)};
    }
    if (uint64_t(st.st_size) > maxBytes) {
        return {false, "is larger than " + std::to_string(maxBytes >> 20) +
                           " MiB, more than the import takes"};
    }
    pBytes->resize(size_t(st.st_size));
    size_t done = 0;
    while (done < pBytes->size()) {
        const ssize_t got = read(fd, pBytes->data() + done, pBytes->size() - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            pBytes->clear();
            return {false, "could not be read"};
        }
        done += size_t(got);
    }
    return {true, {}};
}

ReadResult ReadReferencedFile(const ModelFolder& folder, const std::string& name,
                              std::string* pBytes) {
    pBytes->clear();
    if (folder.path.empty()) {
        return {false, "could not be read: no folder to read it from"};
    }
    if (name.empty()) {
        return {false, "could not be read: an empty file name"};
    }
    const bool absolute = name[0] == '/';
    const std::string path = absolute ? name : folder.path + "/" + name;
    if (folder.allowOutside) {
        return ReadRegularFile(path, kMaxModelFileBytes, pBytes);
    }
    if (absolute) {
        return {false, "lies outside the model's folder (an absolute path)"};
    }
    const std::string root = Resolved(folder.path);
    const std::string target = Resolved(path);
    if (root.empty() || target.empty()) {
        return {false, kMissing};
    }
    const bool inside =
        root == "/" || (target.size() > root.size() && target.compare(0, root.size(), root) == 0 &&
                        target[root.size()] == '/');
    if (!inside) {
        return {false, "lies outside the model's folder"};
    }
    return ReadRegularFile(target, kMaxModelFileBytes, pBytes);
}

ReadResult CheckJsonNesting(std::string_view text, int maxDepth) {
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i; // the escaped character cannot end the string
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth) {
                return {false, "malformed glTF: its JSON nests more than " +
                                   std::to_string(maxDepth) + " levels deep"};
            }
        } else if (c == ']' || c == '}') {
            depth = std::max(depth - 1, 0);
        }
    }
    return {true, {}};
}

std::string PrintableName(std::string_view name) {
    constexpr size_t kMaxNameLength = 200;
    std::string out(name.substr(0, kMaxNameLength));
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            c = '?';
        }
    }
    if (name.size() > kMaxNameLength) {
        out += "...";
    }
    return out;
}

ReadResult ReadModelBytes(const std::string& path, std::string* pText) {
    ReadResult read = ReadRegularFile(path, kMaxModelFileBytes, pText);
    // The model itself: the message follows its name.
    if (read.error == kMissing) {
        read.error = "cannot open the file (it does not exist)";
    } else if (read.error == "could not be opened") {
        read.error = "cannot open the file";
    }
    return read;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == 0) {
        return "/";
    }
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

} // namespace faceimport
