// Host ports for workloads deployed on this node: the ring 20000-28999 is
// searched for a port that nothing answers on and that can be bound on
// 127.0.0.1. The port is not reserved: the runtime binds it afterwards.
// A taken port costs one failed bind; a free one a bind and a refused connect.
#pragma once

namespace ostrel::hostport {

inline constexpr int kFirstPort = 20000;
inline constexpr int kPortCount = 9000;

// Whether nothing accepts a connection on 127.0.0.1:`port` within 120 ms
// and a listener can be made there (and closed again at once).
bool hostPortFree(int port);

// The first free port of the ring from `start` (inside the ring), wrapping
// from 28999 to 20000; 0 when none is.
int firstFreePort(int start);

// firstFreePort from 20000 + (nanoseconds since the epoch mod 9000).
int pickFreeHostPort();

}  // namespace ostrel::hostport
