// Host names to numeric addresses, without ever holding up a session that is being closed.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace host_resolver {

// The numeric addresses (as text) of `host`, for AF_INET or AF_UNSPEC, in the C library's order;
// empty when the name does not resolve, the time runs out or `cancelled` says so. An address is
// returned as it is. A name is looked up by the C library's asynchronous lookup, checked every
// 50 ms: against a name server that does not answer a lookup takes the resolver's full time-outs
// (tens of seconds), which a plug-in being removed cannot wait for, and the thread waiting must
// not be killed. A lookup given up on finishes in the C library's own thread; its request block
// (a few hundred bytes) is then left allocated, since that thread still writes to it.
std::vector<std::string> resolve (const std::string& host, int family, int timeoutMs,
                                  const std::function<bool()>& cancelled = {});

// Tests: names this returns true for are looked up by a stand-in that never answers.
void setUnansweredNamesForTesting (std::function<bool (const std::string&)> unanswered);

} // namespace host_resolver
