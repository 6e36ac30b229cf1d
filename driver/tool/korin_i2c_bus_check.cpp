// Asked by the udev rule about one I2C bus: exits 0 when the i2c-dev
// back-end would use it, 1 (with the reason on standard error) when it
// would not, 2 on a usage error. It judges from sysfs alone, with the
// back-end's own code, and opens no device: udev runs it before the node's
// access is settled.
#include <cstdio>
#include <string>

#include "driver/backend_i2cdev.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: korin-i2c-bus-check i2c-N\n");
        return 2;
    }
    std::string why;
    if (korin::I2cDevAcceptsBus(argv[1], &why)) return 0;
    std::fprintf(stderr, "korin-i2c-bus-check: %s\n", why.c_str());
    return 1;
}
