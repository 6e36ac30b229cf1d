// A way into the i2c-dev back-end's transfers that skips its judgement of
// the bus, for tests that drive a kernel's own stub adapter: the policy
// refuses that adapter, as it refuses every SMBus host, so the transfers
// could not be tested on a real kernel otherwise.
//
// Nothing a user can reach: the back-end list does not hold it and the
// driver libraries do not export it (their symbols are hidden). Only a test
// program that links the library core directly can call it. Linux only.
#ifndef KORIN_BACKEND_I2CDEV_TESTING_H
#define KORIN_BACKEND_I2CDEV_TESTING_H

#include "driver/backend.h"

namespace korin {

// The i2c-dev back-end with one change: open() takes /dev/i2c-<bus> as it
// is, without asking sysfs whether it is a TV card's bus. Everything else
// (lock, functionality check, plain I2C_SLAVE 0x50, the transfers, close) is
// the shipped back-end's own code.
const Backend &I2cDevMechanismForTesting(int bus);

}  // namespace korin

#endif
