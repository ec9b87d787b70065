// Recorded outputs the EQ's tests hold its engine to: raw float32 files in tests/data, written
// from the code as it stands when TOVEL_EQ_RECORD_REFERENCE is set.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

inline bool recordingReferences() { return std::getenv ("TOVEL_EQ_RECORD_REFERENCE") != nullptr; }

inline void writeReference (const std::string& path, const std::vector<float>& values)
{
    std::ofstream (path, std::ios::binary).write ((const char*) values.data(), (std::streamsize) (values.size() * sizeof (float)));
}

// Exactly `count` values, or none when the file is missing or of another length.
inline std::vector<float> readReference (const std::string& path, size_t count)
{
    std::ifstream f (path, std::ios::binary | std::ios::ate);
    if (! f.good() || (size_t) f.tellg() != count * sizeof (float))
        return {};
    std::vector<float> values (count);
    f.seekg (0);
    f.read ((char*) values.data(), (std::streamsize) (count * sizeof (float)));
    return values;
}
