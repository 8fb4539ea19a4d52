// The start before the C library (early_start.cpp): what it leaves the normal start, and
// its walk, which a test holds to the rule's answers.
#pragma once

// What the start before the C library found (early_walk_ values of chain_walk.h); stays
// early_walk_none where it did not walk, or where no such start is built in.
extern "C" int fwdlet_early_walk;

// The walk of chain_walk.h from `first` (`first_size` bytes, a full name) in the early
// start's rooms, as that start makes it: the running forwarder being the file
// (`self_device`, `self_inode`, of mode `self_mode` and `self_size` bytes) whose front is
// `own_front`, started with `argv` and `envp`. chain_runs with the chain's end in `end`
// (of 4096 bytes; `end_size` -1 where the walk ended before one) and in `direct` whether
// it may be started directly, or chain_loops; -1 where this start can't walk it (the
// normal start then does). Where `first_relative` is given, the first file is opened as
// that name from the directory handle `first_at`, as a forwarder's start opens it.
int early_chain_walk(unsigned long long self_device, unsigned long long self_inode,
                     unsigned self_mode, long long self_size, const unsigned char* own_front,
                     char* const* argv, char* const* envp, const char* first, long first_size,
                     char* end, long& end_size, bool& direct, long first_at = -1,
                     const char* first_relative = nullptr);
