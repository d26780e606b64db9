#include "context.h"

#include <cstdio>
#include <cstring>

#include <TavrinURLServices.h>

#include "messages.h"

namespace tavrin_tool {
namespace {

void Say(const std::string& text) {
    // The newline is added after escaping, so a line end inside an input cannot split a message,
    // while the message still ends its own line.
    const std::string line = Escaped(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

void Context::Complain(const std::string& input, const std::string& reason, long code) const {
    Say("tavrin " + command + ": " + input + ": " + reason + " (" + CodeName(code) + ")");
}

void Context::Fail(const std::string& input, const std::string& reason) const {
    Say("tavrin " + command + ": " + input + ": " + reason);
}

void Context::Usage(const std::string& reason) const {
    Say("tavrin " + command + ": " + reason);
}

void Context::Warn(const std::string& text) const {
    if (!quiet) {
        Say("tavrin " + command + ": warning: " + text);
    }
}

void Context::Note(const std::string& text) const {
    if (!quiet) {
        Say("tavrin " + command + ": " + text);
    }
}

std::string CodeName(long code) {
    // The library's name; a failure also shows its value, as the Windows
    // convention writes it.
    switch (code) {
        case tavrin::kOk:
        case tavrin::kFalse: return tavrin::ResultCodeName(code);
        case tavrin::kInvalidArg: return std::string(tavrin::ResultCodeName(code)) + " (0x80070057)";
        case tavrin::kFail: return std::string(tavrin::ResultCodeName(code)) + " (0x80004005)";
        // A code outside the four known ones is shown as a plain decimal number.
        default: return std::to_string(code);
    }
}

const char* const kCodeWords =
    "Result codes name how the library answered: S_OK (0) done; S_FALSE (1) done, but something was "
    "missing (an object not found in an answer); E_INVALIDARG (0x80070057) the input is not of the kind "
    "asked for (an answer that does not begin with \"{\", records that cannot be merged); E_FAIL "
    "(0x80004005) the input is malformed (an access URL that cannot be read, an answer cut short, a line of "
    "urls-request that is no SOURCE BOID TYPE entry). A file that cannot be read gives the system's name of the "
    "error (ENOENT); an input on which the library gave up with an exception gives exception.";

std::string SystemWords(int error) {
    char buffer[256];
    // The GNU strerror_r: the words, in buffer or in a static text.
    return strerror_r(error, buffer, sizeof buffer);
}

std::string ErrnoName(int error) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 32))
    // A null name means the value is unknown to the C library; it then falls through to the
    // number, as older libraries do for every value.
    if (const char* name = strerrorname_np(error)) {
        return name;
    }
#endif
    return "errno " + std::to_string(error);
}

std::string SystemReason(int error) {
    // For ENOENT this gives "No such file or directory (ENOENT)", or "(errno 2)" at the end where
    // names are not available.
    return SystemWords(error) + " (" + ErrnoName(error) + ")";
}

}  // namespace tavrin_tool
