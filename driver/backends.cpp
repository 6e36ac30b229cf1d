// The back-ends a user can choose with KORIN_BACKEND.
#include "driver/backend.h"

namespace korin {

const Backend *const *AllBackends() {
    static const Backend *const backends[] = {
        &kEmulatedBackend,
        &kI2cDevBackend,
        nullptr,
    };
    return backends;
}

}  // namespace korin
