// How far a walk may go: one bound for every chain the programs follow (symbolic links,
// forwarders that start forwarders, programs that start themselves again). No includes:
// the forwarder's start before the C library uses it too.
#pragma once

// Steps a walk may take, as many as the kernel's symbolic links. A walk that would take
// one more has met a loop, whether or not it has seen a name twice.
inline constexpr int walk_limit = 40;
