// What this machine offers for reaching a real card, as detect shows it:
// the i2c-dev back-end's diagnosis (backend_i2cdev.h) in words or as JSON,
// ending in the one line that says what to do next. The library hands it
// out whole (KORIN_Diagnose), so a program that shows it needs no copy of
// the back-end to agree with it.
#ifndef KORIN_I2CDEV_REPORT_H
#define KORIN_I2CDEV_REPORT_H

#include "driver/backend_i2cdev.h"

#include <string>

namespace korin::i2cdev {

enum class ReportForm { Words, Json };

// Printable as it stands, every line ended by a newline; the JSON form is
// one document on one line.
std::string Report(const Diagnosis &d, ReportForm form);

}  // namespace korin::i2cdev

#endif
