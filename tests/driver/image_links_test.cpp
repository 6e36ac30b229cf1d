// KORIN_EEPROM_IMAGE naming a link: the emulated card follows it as the
// profile service follows links, only out of a directory nobody else can
// change and only to a file in one; the link stays a link, and the real
// image keeps its mode when a write replaces it.
#include "tests/driver/driver_harness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace drivertest {
namespace {

namespace fs = std::filesystem;

// The scratch directory's layout for a row: private/ is the user's own,
// shared/ is writable by everyone and sticky, as /tmp is.
struct Layout {
    std::string root;
    std::string Private(const std::string &name) const { return root + "/private/" + name; }
    std::string Shared(const std::string &name) const { return root + "/shared/" + name; }
};

struct LinkRow {
    const char *label;
    // Makes the image (and any link to it); returns the KORIN_EEPROM_IMAGE
    // to use. The real image, when there is one, is given the mode 0640.
    std::function<std::string(const Layout &)> arrange;
    std::string real;  // the real image, under {root}
    int hwinit;
    std::string says;  // KORIN_LastError when HWInit fails, {root} for the scratch directory
    bool created;      // the real image is made at HWInit (erased)
};
void PrintTo(const LinkRow &r, std::ostream *os) { *os << r.label; }

std::string Fill(std::string text, const std::string &root) {
    for (size_t at; (at = text.find("{root}")) != std::string::npos;) text.replace(at, 6, root);
    return text;
}

mode_t ModeOf(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : mode_t(-1);
}

// The longest chain of symbolic links the kernel itself follows when it
// opens a file, found by trying ever longer ones.
int KernelLinkLimit() {
    static const int limit = [] {
        ts::TempDir scratch;
        ts::WriteFile(scratch.file("file"), "x");
        std::string last = "file";
        for (int n = 1; n <= 1000; ++n) {
            const std::string link = "link-" + std::to_string(n);
            if (symlink(last.c_str(), scratch.file(link).c_str()) != 0) break;
            last = link;
            const int fd = open(scratch.file(link).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) return errno == ELOOP ? n - 1 : -1;
            close(fd);
        }
        return -1;
    }();
    EXPECT_GT(limit, 0) << "no limit on links found";
    return limit;
}

// KORIN_EEPROM_IMAGE as the head of a chain of `links` links in the user's
// own directory, to {root}/private/chain.bin.
std::string Chain(const Layout &l, int links) {
    std::string next = "chain.bin";
    for (int i = links - 1; i >= 0; --i) {
        const std::string link = "chain-" + std::to_string(i);
        fs::create_symlink(next, l.Private(link));
        next = link;
    }
    return l.Private(next);
}

class ImageLink : public DriverTest, public ::testing::WithParamInterface<LinkRow> {};

TEST_P(ImageLink, IsFollowedOnlyWhereNobodyElseCanChooseTheFile) {
    const LinkRow &row = GetParam();
    Layout l{dir.path()};
    fs::create_directory(dir.file("private"));
    fs::create_directory(dir.file("shared"));
    ASSERT_EQ(chmod(dir.file("private").c_str(), 0700), 0);
    ASSERT_EQ(chmod(dir.file("shared").c_str(), 01777), 0);
    const std::string image = row.arrange(l);
    const std::string real = Fill(row.real, l.root);
    if (!row.created) {
        const std::vector<uint8_t> pattern = Pattern();
        ts::WriteFile(real, std::string(pattern.begin(), pattern.end()));
        ASSERT_EQ(chmod(real.c_str(), 0640), 0);
    }
    ts::SetEnv("KORIN_EEPROM_IMAGE", image);
    const bool link = fs::is_symlink(image);
    const std::string pointsTo = link ? fs::read_symlink(image).string() : "";

    Library lib(WdmLibrary());
    ASSERT_EQ(lib.HWInit(), row.hwinit) << lib.LastError();
    if (!row.hwinit) {
        EXPECT_EQ(lib.LastError(), Fill(row.says, l.root));
        EXPECT_EQ(ts::ReadBytes(real), Pattern()) << "the real image changed";
    } else {
        ASSERT_EQ(lib.Write(0x41, 0x0A), 1) << lib.LastError();
        EXPECT_EQ(lib.Free(), 1);
        std::vector<uint8_t> expected = row.created ? std::vector<uint8_t>(256, 0xFF) : Pattern();
        expected[0x41] = 0x0A;
        EXPECT_EQ(ts::ReadBytes(real), expected) << "the write did not reach the real image";
        if (!row.created) {
            EXPECT_EQ(ModeOf(real), 0640u) << "the replaced image lost its mode";
        }
    }
    // A link stays the link it was, whatever happened.
    if (link) {
        EXPECT_TRUE(fs::is_symlink(image)) << "the link was replaced";
        EXPECT_EQ(fs::read_symlink(image).string(), pointsTo);
    }
}

const std::string kShared =
    "refusing the directory {root}/shared: its other users may write to it (mode 1777), so they could plant files "
    "there; run chmod go-w on it";

INSTANTIATE_TEST_SUITE_P(
    Rows, ImageLink,
    ::testing::Values(
        // No link at all: the mode is kept all the same.
        LinkRow{"PlainFileKeepsItsMode", [](const Layout &l) { return l.Private("card.bin"); },
                "{root}/private/card.bin", 1, "", false},
        // Two links, relative and absolute, to a file in the user's own
        // directory: the file is written, both links stay.
        LinkRow{"ChainOfLinksInTheUsersOwnDirectories",
                [](const Layout &l) {
                    fs::create_directory(l.Private("real"));
                    fs::create_symlink("real/card.bin", l.Private("middle.bin"));
                    fs::create_symlink(l.Private("middle.bin"), l.Private("card.bin"));
                    return l.Private("card.bin");
                },
                "{root}/private/real/card.bin", 1, "", false},
        // A dangling link names the image to create.
        LinkRow{"DanglingLinkNamesTheImageToCreate",
                [](const Layout &l) {
                    fs::create_symlink("new.bin", l.Private("card.bin"));
                    return l.Private("card.bin");
                },
                "{root}/private/new.bin", 1, "", true},
        // Anyone could have put a link in a shared directory.
        LinkRow{"LinkOutOfASharedDirectory",
                [](const Layout &l) {
                    fs::create_symlink(l.Private("card.bin"), l.Shared("card.bin"));
                    return l.Shared("card.bin");
                },
                "{root}/private/card.bin", 0, "cannot use the emulated card image {root}/shared/card.bin: " + kShared,
                false},
        // Anyone could replace the file a link leads into a shared directory.
        LinkRow{"LinkIntoASharedDirectory",
                [](const Layout &l) {
                    fs::create_symlink(l.Shared("card.bin"), l.Private("card.bin"));
                    return l.Private("card.bin");
                },
                "{root}/shared/card.bin", 0, "cannot use the emulated card image {root}/private/card.bin: " + kShared,
                false},
        // Links are followed as far as the kernel follows them, no further.
        LinkRow{"ChainAsLongAsTheKernelFollows", [](const Layout &l) { return Chain(l, KernelLinkLimit()); },
                "{root}/private/chain.bin", 1, "", false},
        LinkRow{"ChainOneLongerThanTheKernelFollows", [](const Layout &l) { return Chain(l, KernelLinkLimit() + 1); },
                "{root}/private/chain.bin", 0,
                "cannot use the emulated card image {root}/private/chain-0: cannot follow {root}/private/chain-0: too "
                "many levels of symbolic links",
                false}),
    [](const auto &info) { return std::string(info.param.label); });

}  // namespace
}  // namespace drivertest
