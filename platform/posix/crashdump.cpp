/*
 * Writes a text dump of a crashing process from inside a signal handler. installCrashHandler()
 * routes the fatal signals to fatalSignalHandler(), which lets the first crashing thread run the
 * registered callback and then ends the process. The callback's CrashContext is what the dump
 * functions take: writeCrashDumpInFolder() picks a free name with crashDumpPath(), and
 * writeCrashDump() writes the file through DumpWriter. The crash may have left the heap or a lock
 * in a broken state, hence the fixed stack buffers and plain system calls.
 */
#include "platform/posix/crashdump.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

namespace TolvPlatform {

namespace {

// This one list sets the handlers, the signals blocked during them and the removal; a signal added
// here also needs its case in signalName().
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kMaxFrames = 128;
// Size of the path buffers, terminating zero included.
constexpr std::size_t kMaxPath = 4096;

const char* signalName(int sig) {
    switch (sig) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGFPE:
            return "SIGFPE";
        case SIGILL:
            return "SIGILL";
        case SIGABRT:
            return "SIGABRT";
        default:
            return "signal";
    }
}

// Buffered writing to a file descriptor without allocation or stdio.
class DumpWriter {
public:
    // The descriptor stays the caller's to close. Nothing flushes on destruction, so text still
    // buffered is lost without a last flush().
    explicit DumpWriter(int fd) : mFd(fd) {}

    void text(const char* s) { bytes(s, std::strlen(s)); }

    // Long input passes through in pieces. With 4090 bytes buffered and 10 to add, 6 are copied,
    // the buffer is flushed, and the other 4 start it again.
    void bytes(const char* s, std::size_t n) {
        while (n > 0) {
            if (mUsed == sizeof(mBuffer)) flush();
            const std::size_t room = sizeof(mBuffer) - mUsed;
            const std::size_t take = n < room ? n : room;
            std::memcpy(mBuffer + mUsed, s, take);
            mUsed += take;
            s += take;
            n -= take;
        }
    }

    void decimal(std::uint64_t v) {
        // A 64-bit value has at most 20 digits. They come out lowest first and are reversed below;
        // the do loop makes 0 print as one digit.
        char digits[24];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v > 0);
        char out[24];
        for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
        bytes(out, static_cast<std::size_t>(n));
    }

    void signedDecimal(std::int64_t v) {
        if (v < 0) {
            text("-");
            // Negating the smallest 64-bit value directly would overflow. Adding 1 first avoids
            // that: -5 becomes 4, and the unsigned + 1 gives 5.
            decimal(static_cast<std::uint64_t>(-(v + 1)) + 1);
        } else {
            decimal(static_cast<std::uint64_t>(v));
        }
    }

    void hex(std::uint64_t v) {
        static const char kDigits[] = "0123456789abcdef";
        char out[18] = {'0', 'x'};
        // Fills the 16 digits from the right, leading zeros included: 42 is written as
        // 0x000000000000002a.
        for (int i = 0; i < 16; ++i) out[17 - i] = kDigits[(v >> (4 * i)) & 0xF];
        bytes(out, sizeof(out));
    }

    void line(const char* label, std::uint64_t value, bool asHex) {
        text(label);
        if (asHex)
            hex(value);
        else
            decimal(value);
        text("\n");
    }

    // Copies a whole file (such as /proc/self/maps) into the dump.
    void file(const char* path) {
        const int in = ::open(path, O_RDONLY | O_CLOEXEC);
        if (in < 0) {
            // A file that cannot be opened leaves a note in the dump and does not count as a write
            // error.
            text("(unavailable)\n");
            return;
        }
        char chunk[4096];
        for (;;) {
            const ssize_t n = ::read(in, chunk, sizeof(chunk));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            bytes(chunk, static_cast<std::size_t>(n));
        }
        ::close(in);
    }

    // Short writes continue with the rest, and interrupted ones are repeated. The first real error
    // stays in mError; from then on buffered data is dropped, so writers need not check each call
    // and can ask error() once at the end.
    void flush() {
        std::size_t done = 0;
        while (done < mUsed && mError == 0) {
            const ssize_t n = ::write(mFd, mBuffer + done, mUsed - done);
            if (n < 0) {
                if (errno != EINTR) mError = errno;
                continue;
            }
            // A write that accepts nothing would keep this loop running forever, so it counts as
            // an error.
            if (n == 0) mError = EIO;
            done += static_cast<std::size_t>(n);
        }
        mUsed = 0;
    }

    int error() const { return mError; }

private:
    int mFd;
    char mBuffer[4096];
    std::size_t mUsed = 0;
    int mError = 0;
};

void writeRegisters(DumpWriter& out, const void* context) {
    if (!context) {
        out.text("(unavailable)\n");
        return;
    }
    const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    // The names end in a space because line() puts nothing between label and value.
    static const struct {
        const char* name;
        int index;
    } kRegisters[] = {
        {"rip ", REG_RIP}, {"rsp ", REG_RSP},    {"rbp ", REG_RBP}, {"rax ", REG_RAX},
        {"rbx ", REG_RBX}, {"rcx ", REG_RCX},    {"rdx ", REG_RDX}, {"rsi ", REG_RSI},
        {"rdi ", REG_RDI}, {"r8 ", REG_R8},      {"r9 ", REG_R9},   {"r10 ", REG_R10},
        {"r11 ", REG_R11}, {"r12 ", REG_R12},    {"r13 ", REG_R13}, {"r14 ", REG_R14},
        {"r15 ", REG_R15}, {"eflags ", REG_EFL}, {"err ", REG_ERR}, {"trapno ", REG_TRAPNO},
        {"cr2 ", REG_CR2},
    };
    for (const auto& r : kRegisters)
        out.line(r.name, static_cast<std::uint64_t>(uc->uc_mcontext.gregs[r.index]), true);
#elif defined(__aarch64__)
    for (int i = 0; i < 31; ++i) {
        out.text("x");
        out.decimal(static_cast<std::uint64_t>(i));
        out.line(" ", uc->uc_mcontext.regs[i], true);
    }
    out.line("sp ", uc->uc_mcontext.sp, true);
    out.line("pc ", uc->uc_mcontext.pc, true);
    out.line("pstate ", uc->uc_mcontext.pstate, true);
#else
    (void)uc;
    out.text("(not recorded on this processor)\n");
#endif
}

// Joins "<path>.part" into buffer; false when it does not fit.
bool partName(char* buffer, const char* path) {
    const std::size_t n = std::strlen(path);
    // The 6 bytes are the suffix with its terminating zero, so the longest path that fits has 4090
    // characters.
    if (n + 6 > kMaxPath) return false;
    std::memcpy(buffer, path, n);
    std::memcpy(buffer + n, ".part", 6);
    return true;
}

// Atomic because the handler can run on any thread while the callback is being installed or
// removed.
std::atomic<CrashCallback> gCallback{nullptr};
std::atomic<void*> gUserData{nullptr};
// The thread that handles the crash (its kernel thread id), 0 while there is none.
std::atomic<long> gHandlingThread{0};

void restoreDefault(int sig) {
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, nullptr);
}

void fatalSignalHandler(int sig, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    const long self = ::syscall(SYS_gettid);
    long handling = 0;
    // The first thread to swap 0 for its id owns the crash. When the exchange fails, it loads the
    // owner's id into handling, which tells a second crashing thread from the owner coming back.
    // The owner then skips the callback and goes straight to ending the process.
    if (gHandlingThread.compare_exchange_strong(handling, self)) {
        CrashContext crash;
        crash.signal = sig;
        crash.info = info;
        crash.ucontext = context;
        if (CrashCallback callback = gCallback.load()) callback(crash, gUserData.load());
    } else if (handling != self) {
        // Another thread is writing the dump. This one waits, its fault unhandled, until
        // that thread ends the process: two dumps are never written at once, and the
        // first one is not cut short.
        for (;;) ::pause();
    }
    // End the process as the signal would have: with the default action restored, the
    // re-raised signal is delivered as soon as this handler returns (a fault re-executes
    // the faulting instruction, which raises it again anyway). A repeat fault on the
    // handling thread comes here as well.
    restoreDefault(sig);
    ::raise(sig);
    errno = savedErrno;
}

// The alternate signal stack of one thread. When a thread other than the process's first
// ends, its stack is unmapped, and the stack it had before (one a sanitizer gave it, say)
// is put back, provided ours is still the one in use.
struct AlternateStack {
    void* memory = nullptr;
    stack_t previous{};

    ~AlternateStack() {
        // On Linux the kernel id of the process's first thread equals the process id.
        if (!memory || ::getpid() == ::syscall(SYS_gettid)) return;
        stack_t current;
        if (::sigaltstack(nullptr, &current) != 0 || current.ss_sp != memory ||
            (current.ss_flags & SS_ONSTACK))
            return;
        stack_t restore = previous;
        // SS_DISABLE means that the thread had no alternate stack before, and that state is put
        // back just the same. The memory is unmapped only after the switch succeeds; otherwise a
        // later signal would run on unmapped memory.
        restore.ss_flags = previous.ss_flags & SS_DISABLE;
        if (::sigaltstack(&restore, nullptr) == 0) ::munmap(memory, kAlternateStackSize);
    }
};

thread_local AlternateStack tAlternateStack;

}  // namespace

std::uint64_t millisecondsSinceEpoch() {
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000u +
           static_cast<std::uint64_t>(now.tv_nsec / 1000000);
}

// Joins folder, stem, milliseconds, an optional "_" with the tag, and the suffix. The folder is
// copied as given with no separator added, so it has to end in a slash. A null folder gives a
// relative name. When the result does not fit, false is returned and the buffer is left untouched.
bool crashDumpPath(char* buffer, std::size_t size, const char* folder, std::uint64_t milliseconds,
                   const char* tag) {
    static const char kStem[] = "TVKLumarinCrashDump_";
    static const char kSuffix[] = ".dmp";
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + milliseconds % 10);
        milliseconds /= 10;
    } while (milliseconds > 0);
    const std::size_t folderLength = folder ? std::strlen(folder) : 0;
    const std::size_t tagLength = tag && *tag ? std::strlen(tag) + 1 : 0;
    // sizeof(kSuffix) brings in the terminating zero. A folder of 5 characters, a 13-digit time
    // and a 6-character tag need 5 + 20 + 13 + 7 + 5 = 50 bytes.
    const std::size_t total = folderLength + sizeof(kStem) - 1 + static_cast<std::size_t>(n) +
                              tagLength + sizeof(kSuffix);
    if (!buffer || total > size) return false;
    char* p = buffer;
    if (folderLength > 0) {
        std::memcpy(p, folder, folderLength);
        p += folderLength;
    }
    std::memcpy(p, kStem, sizeof(kStem) - 1);
    p += sizeof(kStem) - 1;
    for (int i = n - 1; i >= 0; --i) *p++ = digits[i];
    if (tagLength > 0) {
        *p++ = '_';
        std::memcpy(p, tag, tagLength - 1);
        p += tagLength - 1;
    }
    std::memcpy(p, kSuffix, sizeof(kSuffix));
    return true;
}

// Everything goes to the ".part" name first and is renamed at the end, so a half-written dump does
// not appear under path. CreateFailed means that no file was made, WriteFailed that writing or
// renaming went wrong and the partial file was unlinked. error, when given, receives 0 or an errno
// value.
DumpStatus writeCrashDump(const CrashContext& crash, const char* path, int* error) {
    int dummy = 0;
    int& err = error ? *error : dummy;
    err = 0;
    // This array, the buffer inside out, the frame pointers and the chunk in file() all sit on the
    // caller's stack, which in a handler is normally the alternate one. kAlternateStackSize has to
    // cover them together, so enlarge them with care.
    char part[kMaxPath];
    if (!path || !*path || !partName(part, path)) {
        err = ENAMETOOLONG;
        return DumpStatus::CreateFailed;
    }
    // The name is predictable: whatever already sits there, a link above all, is someone
    // else's and is never written through.
    const int fd = ::open(part, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        err = errno;
        return DumpStatus::CreateFailed;
    }

    DumpWriter out(fd);
    out.text("TVK Lumarin crash dump 1\n");
    out.text("signal: ");
    out.signedDecimal(crash.signal);
    out.text(" ");
    out.text(signalName(crash.signal));
    out.text("\n");
    out.text("code: ");
    out.signedDecimal(crash.info ? crash.info->si_code : 0);
    out.text("\n");
    out.line("fault address: ",
             crash.info ? reinterpret_cast<std::uint64_t>(crash.info->si_addr) : 0, true);
    out.line("process: ", static_cast<std::uint64_t>(::getpid()), false);
    out.line("thread: ", static_cast<std::uint64_t>(::syscall(SYS_gettid)), false);
    out.line("time: ", millisecondsSinceEpoch(), false);
    out.text("registers:\n");
    writeRegisters(out, crash.ucontext);

    void* frames[kMaxFrames];
    const int count = ::backtrace(frames, kMaxFrames);
    out.text("backtrace:\n");
    for (int i = 0; i < count; ++i) {
        out.text("#");
        out.decimal(static_cast<std::uint64_t>(i));
        out.text(" ");
        out.hex(reinterpret_cast<std::uint64_t>(frames[i]));
        out.text("\n");
    }
    out.text("symbols:\n");
    // backtrace_symbols_fd() writes straight to the descriptor. Without this flush its lines would
    // land ahead of text still in the buffer.
    out.flush();
    if (count > 0) ::backtrace_symbols_fd(frames, count, fd);
    out.text("maps:\n");
    out.file("/proc/self/maps");
    out.text("end of dump\n");
    out.flush();

    int failure = out.error();
    // EINVAL says that this kind of file cannot be synced, which is no write failure. For close(),
    // Linux has released the descriptor even when it reports EINTR. The earliest error is the one
    // kept.
    if (::fsync(fd) != 0 && failure == 0 && errno != EINVAL) failure = errno;
    if (::close(fd) != 0 && failure == 0 && errno != EINTR) failure = errno;
    if (failure == 0 && ::rename(part, path) != 0) failure = errno;
    if (failure != 0) {
        ::unlink(part);
        err = failure;
        return DumpStatus::WriteFailed;
    }
    return DumpStatus::Written;
}

// Tries the plain time-based name first, then up to kDumpNameAttempts names with a random tag. A
// name in use leads to the next attempt; other failures end the search at once. written receives
// the final path, and stays an empty string when no dump was made.
DumpStatus writeCrashDumpInFolder(const CrashContext& crash, const char* folder,
                                  std::uint64_t milliseconds, char* written, std::size_t size,
                                  int* error) {
    int dummy = 0;
    int& err = error ? *error : dummy;
    err = EEXIST;
    if (!written || size == 0) return DumpStatus::CreateFailed;
    written[0] = '\0';
    char path[kMaxPath];
    for (int attempt = 0; attempt <= kDumpNameAttempts; ++attempt) {
        char tag[7] = "";
        if (attempt > 0) {
            // mkstemp's way: six random letters or digits.
            std::uint64_t bits = 0;
            // The call does not block, so a crashing process cannot hang waiting for random data.
            // If it fails or returns too few bytes, the clock, process id and attempt number
            // supply the bits instead.
            if (::syscall(SYS_getrandom, &bits, sizeof bits, 1 /* GRND_NONBLOCK */) !=
                static_cast<long>(sizeof bits)) {
                struct timespec now;
                ::clock_gettime(CLOCK_MONOTONIC, &now);
                bits = static_cast<std::uint64_t>(now.tv_nsec) ^
                       (static_cast<std::uint64_t>(::getpid()) << 32) ^
                       (static_cast<std::uint64_t>(attempt) * 0x9E3779B97F4A7C15ull);
            }
            static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
            // Each step takes one base-36 digit, which gives 36^6, about 2.2 billion, possible
            // tags. The array starts zeroed, so tag[6] ends the string.
            for (int i = 0; i < 6; ++i) {
                tag[i] = kDigits[bits % 36];
                bits /= 36;
            }
        }
        if (!crashDumpPath(path, sizeof path, folder, milliseconds, tag)) {
            err = ENAMETOOLONG;
            return DumpStatus::CreateFailed;
        }
        // A name already in use is someone else's: it is never replaced nor followed.
        struct stat st;
        if (::lstat(path, &st) == 0) {
            err = EEXIST;
            continue;
        }
        const DumpStatus status = writeCrashDump(crash, path, &err);
        // This EEXIST comes from the exclusive open: the final name was free but its ".part" name
        // was not, so another tag is tried.
        if (status == DumpStatus::CreateFailed && err == EEXIST) continue;
        if (status == DumpStatus::Written) {
            const std::size_t n = std::strlen(path);
            if (n + 1 > size) {
                // The dump is on disk, so the status remains Written; written stays empty and the
                // error tells that the name did not fit.
                err = ENAMETOOLONG;
                return DumpStatus::Written;
            }
            std::memcpy(written, path, n + 1);
        }
        return status;
    }
    // Reached when each name tried was in use; err holds EEXIST.
    return DumpStatus::CreateFailed;
}

// A handler cannot run on a stack that has overflowed, so the calling thread gets a separate one
// for signals. Further calls on the same thread return true and change nothing.
bool installAlternateStack() {
    if (tAlternateStack.memory) return true;
    void* memory = ::mmap(nullptr, kAlternateStackSize, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return false;
    stack_t stack;
    std::memset(&stack, 0, sizeof(stack));
    stack.ss_sp = memory;
    stack.ss_size = kAlternateStackSize;
    stack_t previous;
    std::memset(&previous, 0, sizeof(previous));
    if (::sigaltstack(&stack, &previous) != 0) {
        ::munmap(memory, kAlternateStackSize);
        return false;
    }
    tAlternateStack.previous = previous;
    // Set only after sigaltstack() succeeded, because the destructor takes a non-null memory as
    // the sign that there is a stack to undo.
    tAlternateStack.memory = memory;
    return true;
}

bool installCrashHandler(CrashCallback callback, void* userData) {
    // The first backtrace() loads the unwinder (dlopen, malloc): do that here, never in
    // the handler.
    void* warmUp[4];
    ::backtrace(warmUp, 4);

    // The user data is stored before the callback, so a handler that sees the new callback also
    // finds the data that belongs to it.
    gUserData.store(userData);
    gCallback.store(callback);
    gHandlingThread.store(0);
    // This covers the calling thread only; other threads have to call installAlternateStack()
    // themselves.
    const bool stack = installAlternateStack();

    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_sigaction = fatalSignalHandler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    // With these signals blocked while the handler runs, the one it raises at its end stays
    // pending until it returns.
    for (int sig : kFatalSignals) sigaddset(&action.sa_mask, sig);
    bool ok = stack;
    // sigaction() stands before ok, so the remaining signals are still set after a failure. A
    // false result can therefore leave handlers installed.
    for (int sig : kFatalSignals) ok = ::sigaction(sig, &action, nullptr) == 0 && ok;
    return ok;
}

// Sets the default actions, not the handlers that were there before the install. The callback is
// cleared after that, and alternate stacks are left in place.
void removeCrashHandler() {
    for (int sig : kFatalSignals) restoreDefault(sig);
    gCallback.store(nullptr);
}

}  // namespace TolvPlatform
