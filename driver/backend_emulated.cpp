// An emulated card: a 24C02-class EEPROM of 256 bytes at 0xA0 whose
// contents live in an image file between runs. It behaves as the part does
// on the bus, write cycle included, so the library's waiting is exercised
// exactly as on a real card.
//
// The image is the card: a session locks it from KORIN_HWInit until it is
// freed, as a real bus is locked, so that two programs never interleave
// their writes; and every read and write goes to the file itself, so that a
// read-back shows what the file holds, not what this process believes.
//
// Faults for tests and demonstrations (KORIN_EMULATE_FAULT, comma-separated):
//   hwinit    the card does not initialise
//   absent    no part answers at all
//   nak@XX    the part never acknowledges a write at offset 0xXX
//   stuck@XX  a write at 0xXX is acknowledged but the cell keeps its value
#include "driver/backend.h"
#include "driver/eeprom_part.h"
#include "driver/files.h"
#include "driver/image_file.h"
#include "driver/precise_sleep.h"
#include "driver/settings.h"
#include "driver/state_dir.h"

#include <bitset>
#include <chrono>
#include <vector>

namespace korin {

namespace {

using Clock = MonotonicClock;

// The 24C02's worst-case write cycle.
constexpr auto kWriteCycle = std::chrono::milliseconds(5);

struct Faults {
    bool hwinit = false;
    bool absent = false;
    std::bitset<kEepromSize> nak, stuck;
};

struct Part {
    std::string path;
    files::ExclusiveLock lock;
    Faults faults;
    Clock::time_point busyUntil;
};

// Made at first use, freed when the library is unloaded (Release).
Part *g_part = nullptr;

Part &P() {
    if (!g_part) g_part = new Part;
    return *g_part;
}

void Release() {
    delete g_part;
    g_part = nullptr;
}

constexpr const char *kFaultForms =
    "accepted: hwinit, absent, nak@XX and stuck@XX with XX two hexadecimal digits, separated by commas";

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// One entry of the list, exactly as documented: nothing is trimmed or
// guessed at, so "nak@ 41" or "nak@0x41" never runs as some other fault.
bool ParseFault(const std::string &item, Faults *out) {
    if (item == "hwinit") return out->hwinit = true;
    if (item == "absent") return out->absent = true;
    const std::size_t at = item.find('@');
    if (at == std::string::npos || item.size() != at + 3) return false;
    const std::string kind = item.substr(0, at);
    const int high = HexDigit(item[at + 1]), low = HexDigit(item[at + 2]);
    if ((kind != "nak" && kind != "stuck") || high < 0 || low < 0) return false;
    (kind == "nak" ? out->nak : out->stuck).set(std::size_t(high * 16 + low));
    return true;
}

bool ParseFaults(const std::string &faultList, Faults *out, std::string *why) {
    if (faultList.empty()) return true;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = faultList.find(',', start);
        const std::string item = faultList.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!ParseFault(item, out)) {
            *why = "unknown emulated fault \"" + item + "\" in KORIN_EMULATE_FAULT (" + kFaultForms + ")";
            return false;
        }
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

// Never guess at someone else's file: refuse it as it is.
bool Unusable(const std::string &failure, std::string *why) {
    *why = "the emulated card image is unusable (" + failure + "); move it away to start with an erased card";
    return false;
}

bool OpenRaw(std::string *why) {
    Faults faults;
    std::string fault_list;
    if (!ReadSetting("KORIN_EMULATE_FAULT", &fault_list, why) || !ParseFaults(fault_list, &faults, why)) return false;
    std::string named, path, failure;
    if (!EmulatedImagePath(&named, why)) return false;
    NameCard("the emulated card, image " + Printable(named));
    if (faults.hwinit) {
        *why = "the emulated card did not initialise (fault \"hwinit\")";
        return false;
    }
    if (!files::MakeParentDirectories(named, &failure)) {
        *why = "cannot create the emulated card image: " + failure;
        return false;
    }
    // A link is followed to the real image, which is the one read, replaced
    // and locked, but only where nobody else could choose what it leads to.
    if (!files::ResolveLinks(named, &path, &failure)) {
        *why = "cannot use the emulated card image " + named + ": " + failure;
        return false;
    }
    NameCard("the emulated card, image " + Printable(path));
    // The image file is the card: the same file, by whatever link it was
    // reached, is the same card.
    IdentifyCard("emulated image " + path);
    std::vector<uint8_t> image;
    // What is no card image is refused as it is, before a lock file is made
    // beside it (beside a device, say).
    if (ReadImageFile(path, &image, &failure) == ImageRead::Refused) return Unusable(failure, why);
    switch (P().lock.Take(path, &failure)) {
    case files::Outcome::Done:
        break;
    case files::Outcome::Busy:
        // Named by the holder's lock file, when it says.
        *why = "another program is using the emulated card " + path;
        if (!failure.empty()) why->append(": ").append(failure);
        return false;
    default:
        *why = "cannot lock the emulated card " + path + ": " + failure;
        return false;
    }
    switch (ReadImageFile(path, &image, &failure)) {
    case ImageRead::Read:
        break;
    case ImageRead::Missing:
        // A new part comes erased. Made only where no file is, so that a
        // file that appeared meanwhile is never replaced.
        image.assign(kEepromSize, 0xFF);
        if (files::CreateNew(path, image, &failure) != files::Outcome::Done) {
            P().lock.Release();
            *why = "cannot create the emulated card image: " + failure;
            return false;
        }
        break;
    case ImageRead::Refused:
        P().lock.Release();
        return Unusable(failure, why);
    }
    P().path = path;
    P().faults = faults;
    P().busyUntil = Clock::time_point();
    Trace("# emulated card image %s", path.c_str());
    return true;
}

// Its sentences hold paths and settings as they are: escaped whole, once.
bool Open(std::string *why) {
    std::string raw;
    if (OpenRaw(&raw)) return true;
    *why = Printable(raw);
    return false;
}

// What the image holds now.
bool Load(std::vector<uint8_t> *image) {
    std::string why;
    if (ReadImageFile(P().path, image, &why) == ImageRead::Read) return true;
    Trace("# emulated card: %s", why.c_str());
    return false;
}

bool Answers(uint8_t device) {
    return !P().faults.absent && device == kEepromAddress && Clock::now() >= P().busyUntil;
}

BusResult WriteByte(uint8_t device, uint8_t offset, uint8_t value) {
    if (!Answers(device) || P().faults.nak.test(offset)) return BusResult::Nak;
    // The part is busy from the moment it takes the byte; keeping the image
    // file in step happens within that time, as the cell is written.
    P().busyUntil = Clock::now() + kWriteCycle;
    if (P().faults.stuck.test(offset)) return BusResult::Ack;
    std::vector<uint8_t> image;
    if (!Load(&image)) return BusResult::Error;
    const uint8_t old = image[offset];
    image[offset] = value;
    std::string why;
    if (files::Replace(P().path, image, &why)) return BusResult::Ack;
    Trace("# emulated card: %s", why.c_str());
    // The card must not keep a byte whose write failed. A save can fail after
    // the new file took the image's name (its directory's flush, say): then
    // the old bytes are put back.
    std::vector<uint8_t> now;
    if (Load(&now) && now[offset] == value && value != old) {
        image[offset] = old;
        if (!files::Replace(P().path, image, &why)) Trace("# emulated card: %s", why.c_str());
    }
    return BusResult::Error;
}

BusResult ReadByte(uint8_t device, uint8_t offset, uint8_t *value) {
    if (!Answers(device)) return BusResult::Nak;
    std::vector<uint8_t> image;
    if (!Load(&image)) return BusResult::Error;
    *value = image[offset];
    return BusResult::Ack;
}

void Close() {
    P().lock.Release();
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
    .release = Release,
};

}  // namespace korin
