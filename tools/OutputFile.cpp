#include "OutputFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes,
                    std::string* pError) {
    std::string temp = path + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) {
        *pError = "cannot write '" + path + "': " + std::strerror(errno);
        return false;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            *pError = "cannot write '" + path + "': " + std::strerror(errno);
            close(fd);
            unlink(temp.c_str());
            return false;
        }
        done += size_t(n);
    }
    // mkstemp makes the file private; a face is an ordinary document.
    fchmod(fd, 0644);
    if (close(fd) != 0 || std::rename(temp.c_str(), path.c_str()) != 0) {
        *pError = "cannot write '" + path + "': " + std::strerror(errno);
        unlink(temp.c_str());
        return false;
    }
    return true;
}
