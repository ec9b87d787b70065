// The one seam between camera capture and the kernel's V4L2 interface: every device call goes
// through the process's backend, the real one unless a test puts an in-process device there.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class V4l2Backend
{
public:
    virtual ~V4l2Backend() = default;
    virtual std::vector<std::string> listNodes() = 0; // "/dev/video0", ... in name order
    virtual int open (const std::string& path) = 0; // a descriptor, or -errno
    virtual void close (int fd) = 0;
    virtual int ioctl (int fd, unsigned long request, void* arg) = 0; // 0, or -errno
    virtual void* mmap (size_t length, int fd, off_t offset) = 0; // nullptr on failure
    virtual void munmap (void* address, size_t length) = 0;
    virtual int poll (int fd, int timeoutMs) = 0; // 1 readable, 0 timeout, -errno
};

std::shared_ptr<V4l2Backend> v4l2Backend();
// Null puts the kernel's back.
void setV4l2Backend (std::shared_ptr<V4l2Backend> backend);
