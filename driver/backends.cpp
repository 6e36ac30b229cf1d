// The back-ends a user can choose with KORIN_BACKEND.
#include "driver/backend.h"

namespace korin {

const Backend *const *AllBackends() {
    static const Backend *const backends[] = {
        &kEmulatedBackend,
#ifdef KORIN_HAVE_I2CDEV
        &kI2cDevBackend,
#endif
        nullptr,
    };
    return backends;
}

}  // namespace korin
