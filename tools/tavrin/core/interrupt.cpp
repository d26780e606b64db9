#include "interrupt.h"

#include <csignal>

namespace tavrin_tool {
namespace {

// A signal handler may only store into a lock-free atomic object; this is
// the one such store of the tool.
volatile std::sig_atomic_t g_signal = 0;

extern "C" void OnSignal(int signal) {
    g_signal = signal;
}

}  // namespace

void CatchInterrupts() {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

int InterruptSignal() {
    return static_cast<int>(g_signal);
}

}  // namespace tavrin_tool
