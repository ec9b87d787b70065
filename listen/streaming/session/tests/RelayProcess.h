// The relay program of this build on 127.0.0.1 and a free port, stopped by the destructor.
#pragma once

#include <memory>

class TestRelay
{
public:
    static std::unique_ptr<TestRelay> start (int port = 0);
    ~TestRelay();
    int port() const { return port_; }
    void kill(); // abrupt end, as a crash would

private:
    TestRelay() = default;
    int pid_ = -1;
    int port_ = 0;
};
