// The version the library was built as, reported at run time.
#include "TavrinURLServices.h"

namespace tavrin {

Version LoadedVersion() noexcept {
    return Version{TAVRIN_URL_SERVICES_VERSION_MAJOR, TAVRIN_URL_SERVICES_VERSION_MINOR,
                   TAVRIN_URL_SERVICES_VERSION_PATCH};
}

}  // namespace tavrin
