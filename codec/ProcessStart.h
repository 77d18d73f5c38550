// What the program does first, before anything opens a file, whichever face it shows.
#pragma once

namespace codec {

// Makes sure that descriptors 0, 1 and 2 (standard input, output and error) are open: each
// one the program was started without (a daemon, cron, `2>&-`) is opened on the null device
// (Linux: /dev/null; Windows: the C runtime's descriptors on NUL), so that no file opened later
// can take its number, and a line meant for standard error can never land in a file being
// written. Those that are open are left as they are. Raises nothing; where even the null
// device cannot be opened, the process ends with status 127 rather than run without them.
// Also raises the soft limit on open files to the hard one (Linux; as many tools do), since a
// batch keeps as many files in flight as that limit allows (FileBatch.h).
// To be called first thing in main(), before any thread is started.
void PrepareProcess() noexcept;

}  // namespace codec
