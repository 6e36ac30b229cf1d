// The back-ends a user can choose with KORIN_BACKEND, and the one a run
// gets when the setting says nothing.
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

const Backend *DefaultBackend() {
#ifdef __linux__
    // An installed program is there to program the card in the machine: a
    // run that quietly wrote an image file instead would say "Done!" and
    // leave the card as it was. The emulated card is chosen on purpose.
    return &kI2cDevBackend;
#else
    // Elsewhere there is no real back-end. On Windows the maker's driver
    // reaches the card, and this library is copied in only to try the
    // program on the emulated card.
    return &kEmulatedBackend;
#endif
}

}  // namespace korin
