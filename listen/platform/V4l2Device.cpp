/*
 * Forwards device calls to the matching system calls and turns failures into return values: a
 * negative errno from open, ioctl and poll, a null pointer from mmap. One process-wide backend
 * sits behind a mutex. Callers get a shared reference, so one that keeps it goes on using the same
 * backend after another is set.
 */
#include "V4l2Device.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace {
class KernelV4l2 : public V4l2Backend
{
public:
    std::vector<std::string> listNodes() override
    {
        std::vector<std::string> nodes;
        if (DIR* d = opendir ("/dev"))
        {
            while (dirent* e = readdir (d))
                if (std::strncmp (e->d_name, "video", 5) == 0)
                    nodes.push_back (std::string ("/dev/") + e->d_name);
            closedir (d);
        }
        // The order is by text, so /dev/video10 comes before /dev/video2.
        std::sort (nodes.begin(), nodes.end());
        return nodes;
    }
    int open (const std::string& path) override
    {
        const int fd = ::open (path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        return fd >= 0 ? fd : -errno;
    }
    void close (int fd) override { ::close (fd); }
    int ioctl (int fd, unsigned long request, void* arg) override
    {
        int r = 0;
        // A signal can interrupt the call before it has done its work, so it is simply repeated.
        do
            r = ::ioctl (fd, request, arg);
        while (r < 0 && errno == EINTR);
        return r < 0 ? -errno : 0;
    }
    void* mmap (size_t length, int fd, off_t offset) override
    {
        void* p = ::mmap (nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
        return p == MAP_FAILED ? nullptr : p;
    }
    void munmap (void* address, size_t length) override { ::munmap (address, length); }
    int poll (int fd, int timeoutMs) override
    {
        pollfd p { fd, POLLIN, 0 };
        const int r = ::poll (&p, 1, timeoutMs);
        // A signal counts as a timeout, so the caller may get control back before timeoutMs has
        // passed.
        if (r < 0)
            return errno == EINTR ? 0 : -errno;
        // An error flag together with POLLIN still returns 1, which lets the caller fetch what is
        // ready first.
        if (r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 && (p.revents & POLLIN) == 0)
            return -ENODEV;
        return r > 0 ? 1 : 0;
    }
};

std::mutex backendLock;
std::shared_ptr<V4l2Backend>& current()
{
    static std::shared_ptr<V4l2Backend> b = std::make_shared<KernelV4l2>();
    return b;
}
} // namespace

std::shared_ptr<V4l2Backend> v4l2Backend()
{
    std::lock_guard<std::mutex> g (backendLock);
    return current();
}

void setV4l2Backend (std::shared_ptr<V4l2Backend> backend)
{
    std::lock_guard<std::mutex> g (backendLock);
    current() = backend != nullptr ? std::move (backend) : std::make_shared<KernelV4l2>();
}
