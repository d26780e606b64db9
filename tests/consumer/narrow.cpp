// Reads one access URL through the narrow instantiation only, and checks that
// the library loaded is the one the headers describe.
#include <TavrinURLServices.h>

#include <cstdio>
#include <string>

#if defined(TAVRIN_EXPECTED_CPLUSPLUS)
static_assert(__cplusplus == TAVRIN_EXPECTED_CPLUSPLUS, "built with another language standard than asked for");
#endif
// The macros and the constant state the version separately, so changing just one of them stops the
// build here.
static_assert(tavrin::kHeaderVersion == tavrin::Version{TAVRIN_URL_SERVICES_VERSION_MAJOR,
                                                        TAVRIN_URL_SERVICES_VERSION_MINOR,
                                                        TAVRIN_URL_SERVICES_VERSION_PATCH},
              "version macros and constant disagree");

int main() {
    const tavrin::Version loaded = tavrin::LoadedVersion();
    // The header version is fixed when this program is compiled, the loaded one when it runs. They
    // differ if another build of a shared library is picked up, so this comes before the key is
    // made.
    if (loaded != tavrin::kHeaderVersion) {
        std::printf("loaded library %d.%d.%d, headers %d.%d.%d\n", loaded.major, loaded.minor, loaded.patch,
                    tavrin::kHeaderVersion.major, tavrin::kHeaderVersion.minor, tavrin::kHeaderVersion.patch);
        return 1;
    }
#if defined(TAVRIN_EXPECTED_VERSION)
    // The std::string makes this compare characters; two plain literals would compare addresses.
    if (std::string(TAVRIN_URL_SERVICES_VERSION_STRING) != TAVRIN_EXPECTED_VERSION) {
        std::printf("headers of version %s, expected %s\n", TAVRIN_URL_SERVICES_VERSION_STRING,
                    TAVRIN_EXPECTED_VERSION);
        return 1;
    }
#endif
    const std::string url = "https://eu-1.example/api/v1/rep?t=A&s=Src&id=B1&e=7&v=3&type=pdf&ts=1&sgn=x";
    std::string key;
    // The expected key has "src" for "Src" and "PDF" for "pdf", and leaves out t, ts and sgn.
    if (TavrinURLServices<std::string>::GetAccessKeyFromURL(url, key) != tavrin::kOk ||
        key != "/api/v1/rep?s=src&id=B1&e=7&v=3&type=PDF") {
        std::puts("unexpected key");
        return 1;
    }
    std::printf("%s (library %d.%d.%d)\n", key.c_str(), loaded.major, loaded.minor, loaded.patch);
    return 0;
}
