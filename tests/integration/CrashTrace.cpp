// Prints the stack of a thread that crashes (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGABRT) to standard error before the process dies, so that a rare crash in
// a threaded test leaves more than "SegFault" in the CI log. The handler then
// restores the default action and raises the signal again. Sanitizer builds
// keep their own handlers, which report more.
#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>
#include "support/Sanitizers.h"

#if !QLN_SANITIZED

namespace {

void printStack(int signal) {
    static const char header[] = "\n*** crash: signal ";
    char line[64];
    std::memcpy(line, header, sizeof(header) - 1);
    size_t length = sizeof(header) - 1;
    if (signal >= 10) line[length++] = static_cast<char>('0' + signal / 10);
    line[length++] = static_cast<char>('0' + signal % 10);
    line[length++] = '\n';
    (void)!write(STDERR_FILENO, line, length);
    void* frames[64];
    const int count = backtrace(frames, 64);
    backtrace_symbols_fd(frames, count, STDERR_FILENO);
    ::signal(signal, SIG_DFL);
    raise(signal);
}

struct CrashTrace {
    CrashTrace() {
        // backtrace() loads its unwinder on first use; do it now, not in the handler.
        void* frame[1];
        backtrace(frame, 1);
        for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
            struct sigaction action;
            std::memset(&action, 0, sizeof(action));
            action.sa_handler = printStack;
            action.sa_flags = SA_RESETHAND | SA_NODEFER;
            sigaction(signal, &action, nullptr);
        }
    }
} crashTrace;

}  // namespace

#endif
