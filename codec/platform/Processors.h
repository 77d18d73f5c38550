// How many processors the codec's threads may run on.
#pragma once

namespace codec {

// The processors this process may run on: on Linux those of its affinity mask (as `taskset`,
// `numactl`, a container's cpuset or a batch system's pinning leave it), on Windows those of
// its process affinity mask; the count of every processor online where the system cannot
// tell. Always at least 1. A worker per processor the process may not use would only take
// turns with the others on the same ones, each holding its pieces in memory meanwhile.
unsigned UsableProcessors() noexcept;

// Of those, the ones that the machine's load leaves idle: the processors online less the
// threads of other processes and of this one's other threads runnable at this moment (on
// Linux; the load average over the last minute where that cannot be read), at most
// UsableProcessors(); UsableProcessors() where the system tells no load (Windows). A guess of
// the moment, for work that pays only on cores nobody else is using.
unsigned IdleProcessors() noexcept;

}  // namespace codec
