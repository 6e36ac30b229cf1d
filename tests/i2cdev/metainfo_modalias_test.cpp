// The AppStream metainfo tells software centres which hardware the package
// is for, as modalias patterns. It is a data file installed as written, so
// the card table cannot fill it in; this test holds the two together: one
// pattern for each PCI vendor of the table, in the multimedia class, and
// each pattern matches the kernel's modalias of exactly the devices the
// table accepts.
#include "driver/i2c_cards.h"

#include <gtest/gtest.h>

#include <fnmatch.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

std::string ReadFile(const char *path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The text of every <modalias> inside the first <provides>, as lintian and
// AppStream read it.
std::set<std::string> MetainfoModaliases(const std::string &xml) {
    std::set<std::string> found;
    size_t begin = xml.find("<provides>");
    size_t end = xml.find("</provides>", begin);
    if (begin == std::string::npos || end == std::string::npos) return found;
    const std::string open = "<modalias>", close = "</modalias>";
    for (size_t at = xml.find(open, begin); at != std::string::npos && at < end; at = xml.find(open, at)) {
        at += open.size();
        size_t stop = xml.find(close, at);
        if (stop == std::string::npos || stop > end) break;
        found.insert(xml.substr(at, stop - at));
    }
    return found;
}

std::set<std::string> TableModaliases() {
    std::set<std::string> aliases;
    for (const korin::i2c_cards::CardFamily &f : korin::i2c_cards::CardFamilies()) {
        char alias[64];
        std::snprintf(alias, sizeof alias, "pci:v%08Xd*sv*sd*bc%02Xsc*i*", f.vendor,
                      korin::i2c_cards::kPciClassMultimedia);
        aliases.insert(alias);
    }
    return aliases;
}

// A PCI device's modalias as the kernel writes it (drivers/pci/pci-sysfs.c's
// format): vendor, device, subsystem vendor and device, class bytes.
std::string KernelModalias(unsigned vendor, unsigned device, unsigned pci_class) {
    char alias[96];
    std::snprintf(alias, sizeof alias, "pci:v%08Xd%08Xsv%08Xsd%08Xbc%02Xsc%02Xi%02X", vendor, device, 0x0070u,
                  0x13ebu, (pci_class >> 16) & 0xff, (pci_class >> 8) & 0xff, pci_class & 0xff);
    return alias;
}

TEST(MetainfoModalias, OnePatternForEachVendorOfTheCardTable) {
    EXPECT_EQ(MetainfoModaliases(ReadFile(KORIN_METAINFO)), TableModaliases());
}

TEST(MetainfoModalias, PatternsMatchTheTablesChipsAndNothingElse) {
    struct Case {
        const char *what;
        unsigned vendor, device, pci_class;
        bool matched;
    } cases[] = {
        {"a bt878 video function", 0x109e, 0x036e, 0x040000, true},
        {"a bt878 audio function", 0x109e, 0x0878, 0x048000, true},
        {"a saa7134", 0x1131, 0x7134, 0x048000, true},
        {"a cx2388x video function", 0x14f1, 0x8800, 0x040000, true},
        {"a cx23885", 0x14f1, 0x8852, 0x040000, true},
        {"a PC's SMBus host", 0x8086, 0xa123, 0x0c0500, false},
        {"a modem of a table vendor, not a multimedia device", 0x14f1, 0x2f00, 0x070300, false},
        {"a multimedia device of another vendor", 0x1102, 0x0002, 0x040100, false},
    };
    const std::set<std::string> patterns = MetainfoModaliases(ReadFile(KORIN_METAINFO));
    ASSERT_FALSE(patterns.empty());
    for (const Case &c : cases) {
        const std::string alias = KernelModalias(c.vendor, c.device, c.pci_class);
        bool matched = false;
        for (const std::string &p : patterns) matched |= fnmatch(p.c_str(), alias.c_str(), 0) == 0;
        EXPECT_EQ(matched, c.matched) << c.what << ": " << alias;
    }
}

}  // namespace
