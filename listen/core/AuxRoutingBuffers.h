#pragma once

// What the send role hands the hub besides the host buffer: the session's streaming
// flag for this block and the remote-talkback scratch that feeds the "Remote TB Out"
// bus and the output router. The hub writes only through the pointers.
struct AuxRoutingBuffers
{
    bool streaming = false;
    float* left = nullptr; // host block length; null = no auxiliary output
    float* right = nullptr; // may be null
    bool* talkbackRendered = nullptr; // may be null

    bool hasOutput() const noexcept { return left != nullptr; }

    // Zeroes the scratch for n samples and clears the rendered flag.
    void clear (int n) const noexcept;
    void write (int i, float l, float r) const noexcept;
    void setRendered (bool rendered) const noexcept;
};
