// The test hooks in front of every file the engine opens (FileHooks.h), in the programs that
// link migracao_file_hooks_test only.
//
// Process-wide. Counting starts at the call; n = 0 makes the very next write fail. A whole
// program can be stopped at a write from outside: MIGRACAO_KILL_AT_WRITE=N kills the process (as
// kill -9 would) instead of doing the write after N successful writes;
// MIGRACAO_KILL_WRITE_MODE=short writes the first half of that write before.
// MIGRACAO_PAUSE_AT_WRITE=N holds the write after N successful writes until the file named by
// MIGRACAO_PAUSE_FILE, which the hook makes then, is removed.
#pragma once

#include <cstdint>

namespace pdx {

class FaultInjection {
  public:
    // The write after n successful writes throws, writing nothing.
    static void failWriteAfter(long n);
    // The write after n successful writes writes only its first half, then throws.
    static void shortWriteAfter(long n);
    // The flush after n successful flushes throws.
    static void failFlushAfter(long n);
    // Back to normal.
    static void reset();
    // Writes seen since the last reset (whether they failed or not).
    static long writesSeen();
    // A power cut at the write after n successful writes (that write included): of every
    // write made since its file was last flushed, each 512-byte sector is kept or dropped at
    // random (seeded), as a disk cache may lose them; a file grown since then keeps a random
    // part of the growth. Then the process ends at once with exitCode, as the machine would.
    // Counting starts at the call. Meant for a child process of a test. garble: a sector dropped
    // over bytes the file held at its last flush may instead come back as garbage (the disk was
    // writing it when the power went).
    static void powerCutAfter(long n, std::uint64_t pattern, int exitCode, bool garble = false);
};

}  // namespace pdx
