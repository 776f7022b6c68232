// Whether a folder really takes a new file, tried rather than judged from its permissions.
#include "platform/host/folder_probe.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/host/clean_up.h"

std::string tryTemporaryFile(std::string pattern) {
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        return std::strerror(errno);
    }
    // Registered like the report's own temporary file, so that a signal in
    // between leaves nothing behind.
    cleanup::addTemporary(cleanup::Temporary::Report, pattern);
    ::close(fd);
    ::unlink(pattern.c_str());
    cleanup::forgetTemporary(pattern);
    return {};
}
