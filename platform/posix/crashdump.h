#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>

// Crash dumps of our own format, written from a fatal-signal handler.
//
// Everything reachable from the handler uses async-signal-safe calls only (open, write,
// read, rename, close, clock_gettime, sigaction, raise); the unwinder behind backtrace()
// is loaded when the handler is installed, so the handler never loads it. The dump is a
// text file:
//
//   TVK Lumarin crash dump 1
//   signal: 11 SIGSEGV
//   code: 1
//   fault address: 0x0000000000000010
//   process: 4711
//   thread: 4712
//   time: 1767225600123                (milliseconds since the Unix epoch)
//   registers:
//   rip 0x000055d0c3a1b2c4             (one register per line; x86-64 or AArch64)
//   ...
//   backtrace:                         (innermost frame first; the handler's own
//   #0 0x000055d0c3a1b2c4               frames come before the faulting one)
//   ...
//   symbols:
//   /path/to/module(function+0x1c) [0x55d0c3a1b2c4]   (one line per frame)
//   ...
//   maps:
//   <the text of /proc/self/maps, to place every address in its module>
//   end of dump
//
// The file is written under "<path>.part", created exclusively with mode 0600 and never
// through a link (an entry already at that name fails the dump), and renamed to its name
// when complete.
namespace TolvPlatform {

// What the handler knows of the crash.
struct CrashContext {
    int signal = 0;
    const siginfo_t* info = nullptr;  // may be null
    const void* ucontext = nullptr;   // the ucontext_t of the fault; may be null
};

enum class DumpStatus {
    Written,       // the dump file is complete
    CreateFailed,  // no file could be created; nothing is left behind
    WriteFailed,   // writing or renaming failed; the partial file is removed
};

// Writes the dump of the running process for the crash to `path`, replacing a file of
// that name. Async-signal-safe. On failure *error receives the errno of the failing call.
DumpStatus writeCrashDump(const CrashContext& crash, const char* path, int* error);

// Joins folder and "TVKLumarinCrashDump_<milliseconds>.dmp" into buffer, or, with a tag,
// "TVKLumarinCrashDump_<milliseconds>_<tag>.dmp". Async-signal-safe. False when the buffer is
// too small.
bool crashDumpPath(char* buffer, std::size_t size, const char* folder, std::uint64_t milliseconds,
                   const char* tag = nullptr);

// Other names tried when the dump's own name is taken.
constexpr int kDumpNameAttempts = 8;

// Writes the dump into folder (ending in '/'; empty for the current folder) under
// "TVKLumarinCrashDump_<milliseconds>.dmp". When an entry already sits at that name or at
// its ".part" (an earlier dump, or a name planted by whoever can write the folder), it is
// left alone and up to kDumpNameAttempts other names, "TVKLumarinCrashDump_<milliseconds>_
// <six random letters or digits>.dmp", are tried before giving up, so nobody can keep a
// dump from being written by taking names. The path written goes to `written` (empty when
// none was). Async-signal-safe.
DumpStatus writeCrashDumpInFolder(const CrashContext& crash, const char* folder,
                                  std::uint64_t milliseconds, char* written, std::size_t size,
                                  int* error);

// Milliseconds since the Unix epoch. Async-signal-safe.
std::uint64_t millisecondsSinceEpoch();

// Runs in the handler on the crashing thread; must itself be async-signal-safe.
using CrashCallback = void (*)(const CrashContext& crash, void* userData);

// Installs the handler of SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT and gives the
// calling thread an alternate signal stack (so a stack overflow can still be reported).
// The first thread to fault becomes the handling thread: the handler calls the callback
// once on it, then ends the process through the signal's default action. A repeat fault
// on the handling thread (in the callback, say) ends the process at once. A fault on any
// other thread waits in the handler until the handling thread has ended the process, so
// several threads faulting together still leave one complete dump.
bool installCrashHandler(CrashCallback callback, void* userData);

// The size of each thread's alternate signal stack.
constexpr std::size_t kAlternateStackSize = 256 * 1024;

// Gives the calling thread an alternate signal stack of its own. Idempotent per thread.
// Signal stacks belong to threads, not to the process: a thread that could overflow its
// stack needs its own to have the overflow reported. The threads of this program get one
// lazily, the first time they run a job of a ThreadPool or an iteration of a loop run
// through OMPThreadException (tolvcore/threads), which is how the program's OpenMP team
// members run its code. The stack of a thread other than the first is unmapped when the
// thread ends.
bool installAlternateStack();
// Restores the default action of the five signals.
void removeCrashHandler();

}  // namespace TolvPlatform
