/*
 * Builds the whole line in memory, a local-time prefix from logTimePrefix, the text and a newline,
 * then hands it to standard error. A short write resumes at the first unsent byte; a failed one
 * drops the rest.
 */
#include "relay_log.h"

#include <ctime>
#include <unistd.h>

namespace relay {

std::string logTimePrefix()
{
    std::time_t now = std::time (nullptr);
    std::tm tm {};
    localtime_r (&now, &tm);
    char buf[32];
    const auto n = std::strftime (buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &tm);
    return std::string (buf, n);
}

void relayLog (std::string_view line)
{
    // One write per line so lines from several tasks never interleave.
    std::string out = logTimePrefix();
    out.append (line);
    out += '\n';
    const char* p = out.data();
    std::size_t left = out.size();
    while (left > 0)
    {
        const ssize_t n = ::write (STDERR_FILENO, p, left);
        if (n <= 0) break;
        p += n;
        left -= static_cast<std::size_t> (n);
    }
}

} // namespace relay
