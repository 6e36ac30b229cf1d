// The i2c-dev back-end's judgement of a bus, on its own: for the helper
// that the udev rule asks about the buses it cannot judge by matching.
#ifndef KORIN_BACKEND_I2CDEV_H
#define KORIN_BACKEND_I2CDEV_H

#include <string>

namespace korin {

// Whether the back-end's open() would use the bus whose i2c-dev device is
// kernel_name ("i2c-N", as the kernel names it) if KORIN_I2C_BUS named
// that bus: the same survey of sysfs, the same verdict, and no device node
// opened. When not, false and the reason in *why. Linux only.
bool I2cDevAcceptsBus(const std::string &kernel_name, std::string *why);

}  // namespace korin

#endif
