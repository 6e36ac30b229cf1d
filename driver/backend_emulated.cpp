// An emulated card: a 24C02-class EEPROM of 256 bytes at 0xA0 whose
// contents live in an image file between runs. It behaves as the part does
// on the bus, write cycle included, so the library's waiting is exercised
// exactly as on a real card.
//
// Faults for tests and demonstrations (KORIN_EMULATE_FAULT, comma-separated):
//   hwinit    the card does not initialise
//   absent    no part answers at all
//   nak@XX    the part never acknowledges a write at offset 0xXX
//   stuck@XX  a write at 0xXX is acknowledged but the cell keeps its value
#include "driver/backend.h"
#include "driver/korin_core.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

namespace korin {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t kAddress = 0x50;
constexpr size_t kSize = 256;
// The 24C02's worst-case write cycle.
constexpr auto kWriteCycle = std::chrono::milliseconds(5);

struct Faults {
    bool hwinit = false;
    bool absent = false;
    std::set<int> nak, stuck;
};

struct Part {
    std::vector<uint8_t> image;
    std::string path;
    Faults faults;
    Clock::time_point busyUntil;
};

// Never destroyed: the library's unload may close the part after other
// statics of this file are gone.
Part &P() {
    static Part *part = new Part;
    return *part;
}

bool ParseFaults(const std::string &faultList, Faults *out, std::string *why) {
    std::stringstream in(faultList);
    std::string item;
    while (std::getline(in, item, ',')) {
        if (item.empty()) continue;
        if (item == "hwinit") { out->hwinit = true; continue; }
        if (item == "absent") { out->absent = true; continue; }
        size_t at = item.find('@');
        std::string kind = item.substr(0, at);
        char *end = nullptr;
        long offset = at == std::string::npos ? -1 : std::strtol(item.c_str() + at + 1, &end, 16);
        // An offset with no digits at all ("nak@") is no offset, not 0x00.
        bool noDigits = end && end == item.c_str() + at + 1;
        if ((kind != "nak" && kind != "stuck") || offset < 0 || offset > 255 || noDigits || (end && *end)) {
            *why = "unknown emulated fault \"" + item + "\"";
            return false;
        }
        (kind == "nak" ? out->nak : out->stuck).insert((int)offset);
    }
    return true;
}

bool Open(std::string *why) {
    Faults faults;
    if (!ParseFaults(Setting("KORIN_EMULATE_FAULT"), &faults, why)) return false;
    if (faults.hwinit) {
        *why = "the emulated card did not initialise (fault \"hwinit\")";
        return false;
    }
    std::string path = EmulatedImagePath();
    std::vector<uint8_t> image;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        // A new part comes erased.
        image.assign(kSize, 0xFF);
        std::filesystem::path parent = std::filesystem::path(path).parent_path();
        if (!parent.empty()) std::filesystem::create_directories(parent, ec);
        if (!SaveFileAtomically(path, image, why)) return false;
    } else {
        std::ifstream in(path, std::ios::binary);
        image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (!in.good() && !in.eof()) {
            *why = "cannot read the emulated card image " + path;
            return false;
        }
        if (image.size() != kSize) {
            // Never guess at someone else's file: refuse it as it is.
            *why = "the emulated card image " + path + " holds " + std::to_string(image.size()) +
                   " bytes, not 256; move it away to start with an erased card";
            return false;
        }
    }
    P().image = std::move(image);
    P().path = path;
    P().faults = faults;
    P().busyUntil = Clock::time_point();
    Trace("# emulated card image %s", path.c_str());
    return true;
}

bool Answers(uint8_t device) {
    return !P().faults.absent && device == kAddress && Clock::now() >= P().busyUntil;
}

BusResult WriteByte(uint8_t device, uint8_t offset, uint8_t value) {
    if (!Answers(device) || P().faults.nak.count(offset)) return BusResult::Nak;
    // The part is busy from the moment it takes the byte; keeping the image
    // file in step happens within that time, as the cell is written.
    P().busyUntil = Clock::now() + kWriteCycle;
    if (!P().faults.stuck.count(offset)) {
        const uint8_t old = P().image[offset];
        P().image[offset] = value;
        std::string why;
        if (!SaveFileAtomically(P().path, P().image, &why)) {
            // The card must not claim a byte its image does not hold.
            P().image[offset] = old;
            Trace("# emulated card: %s", why.c_str());
            return BusResult::Error;
        }
    }
    return BusResult::Ack;
}

BusResult ReadByte(uint8_t device, uint8_t offset, uint8_t *value) {
    if (!Answers(device)) return BusResult::Nak;
    *value = P().image[offset];
    return BusResult::Ack;
}

void Close() {
    P().image.clear();
    P().path.clear();
}

}  // namespace

const Backend kEmulatedBackend = {
    .name = "emulated",
    .open = Open,
    .write_byte = WriteByte,
    .read_byte = ReadByte,
    .close = Close,
    // Polling the emulation costs nothing, so it is polled finely.
    .poll_interval_us = 50,
};

}  // namespace korin
