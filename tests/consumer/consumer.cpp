// Reads one access URL in both instantiations through the installed library.
#include <TavrinURLServices.h>

#include <cstdio>
#include <string>

#if defined(TAVRIN_EXPECTED_CPLUSPLUS)
static_assert(__cplusplus == TAVRIN_EXPECTED_CPLUSPLUS, "built with another language standard than asked for");
#endif

int main() {
    // The query has another member order than the expected key, other letter case in "Src" and
    // "pdf", and the extra members t, ts and sgn. One comparison thus covers reordering, case and
    // omission.
    const char* url = "https://eu-1.example/api/v1/rep?t=A&s=Src&id=B1&e=7&v=3&type=pdf&ts=1&sgn=x";
    std::string narrowKey;
    OskUnicodeString unicodeKey;
    // The keys are compared after both calls have returned kOk.
    if (TavrinURLServices<std::string>::GetAccessKeyFromURL(url, narrowKey) != tavrin::kOk ||
        TavrinURLServices<OskUnicodeString>::GetAccessKeyFromURL(OskUnicodeString(url), unicodeKey) != tavrin::kOk ||
        narrowKey != unicodeKey.ToUTF8() || narrowKey != "/api/v1/rep?s=src&id=B1&e=7&v=3&type=PDF") {
        std::puts("unexpected key");
        return 1;
    }
    std::puts(narrowKey.c_str());
    return 0;
}
