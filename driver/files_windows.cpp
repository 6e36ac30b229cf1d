// The library's file work on Windows.
#include "driver/files.h"

#include "driver/settings.h"

#include <windows.h>
#include <process.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace korin::files {

bool IsAbsolute(const std::string &path) { return fs::path(path).is_absolute(); }

std::string Join(const std::string &dir, const std::string &name) { return (fs::path(dir) / name).string(); }

bool DefaultStateDirectory(std::string *dir, std::string *why) {
    std::string base = Setting("LOCALAPPDATA");
    // Never the current directory: without a profile, the temporary one.
    std::error_code ec;
    if (base.empty()) base = fs::temp_directory_path(ec).string();
    if (base.empty()) {
        *why = "no state directory: set KORIN_STATE_DIR or LOCALAPPDATA to one";
        return false;
    }
    *dir = Join(base, "Dalcrest");
    return true;
}

bool PrepareStateDirectory(const std::string &dir, std::string *why) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!fs::is_directory(dir, ec)) {
        *why = "cannot create the directory " + dir;
        return false;
    }
    return true;
}

bool MakeParentDirectories(const std::string &path, std::string *why) {
    fs::path parent = fs::path(path).parent_path();
    if (parent.empty()) return true;
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) *why = "cannot create the directory " + parent.string() + ": " + ec.message();
    return !ec;
}

Outcome ReadRegular(const std::string &path, std::size_t limit, std::vector<uint8_t> *bytes, std::uint64_t *size,
                 std::string *why) {
    bytes->clear();
    std::error_code ec;
    fs::file_status st = fs::status(path, ec);
    if (!fs::exists(st)) return Outcome::Missing;
    if (!fs::is_regular_file(st)) {
        *why = fs::is_directory(st) ? "a directory" : "a device or another kind of file";
        return Outcome::NotRegular;
    }
    std::uintmax_t n = fs::file_size(path, ec);
    if (ec) {
        *why = "cannot read " + path + ": " + ec.message();
        return Outcome::Failed;
    }
    if (size) *size = n;
    if (n > limit) {
        *why = path + " holds " + std::to_string(n) + " bytes, more than " + std::to_string(limit);
        return Outcome::TooLarge;
    }
    std::ifstream in(path, std::ios::binary);
    bytes->resize(limit + 1);
    in.read(reinterpret_cast<char *>(bytes->data()), (std::streamsize)bytes->size());
    if (in.bad() || (!in && !in.eof())) {
        bytes->clear();
        *why = "cannot read " + path;
        return Outcome::Failed;
    }
    bytes->resize((std::size_t)in.gcount());
    if (size) *size = bytes->size();
    if (bytes->size() > limit) {
        bytes->clear();
        *why = path + " grew past " + std::to_string(limit) + " bytes while it was read";
        return Outcome::TooLarge;
    }
    return Outcome::Done;
}

bool Replace(const std::string &path, const std::vector<uint8_t> &bytes, std::string *why) {
    // MoveFileEx replaces in place; flushing is left to the system.
    fs::path target(path);
    fs::path temp = target;
    temp += ".tmp-" + std::to_string(_getpid());
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(bytes.data()), (std::streamsize)bytes.size());
        out.flush();
        if (!out) {
            *why = "cannot write " + temp.string();
            std::error_code ec;
            fs::remove(temp, ec);
            return false;
        }
    }
    std::error_code ec;
    fs::rename(temp, target, ec);
    if (ec) {
        *why = "cannot replace " + path + ": " + ec.message();
        fs::remove(temp, ec);
        return false;
    }
    return true;
}

Outcome CreateNew(const std::string &path, const std::vector<uint8_t> &bytes, std::string *why) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(path, ec))) return Outcome::Exists;
    return Replace(path, bytes, why) ? Outcome::Done : Outcome::Failed;
}

void AppendLine(const std::string &path, const std::string &line) {
    if (FILE *f = std::fopen(path.c_str(), "ab")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

}  // namespace korin::files
