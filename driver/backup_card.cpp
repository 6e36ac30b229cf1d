#include "driver/backup_card.h"

#include "driver/backup.h"
#include "driver/files.h"
#include "driver/settings.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace korin {

namespace {

constexpr std::size_t kTagDigits = 12;
// A label is one line; anything longer is no label of ours.
constexpr std::size_t kLabelLimit = 4096 + 64;

bool IsTag(const std::string &text) {
    if (text.size() != kTagDigits) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace

std::string CardTag(const std::string &identity) {
    if (identity.empty()) return "";
    // FNV-1a: the same on every system and compiler, which a name read on
    // another machine needs; 48 of its bits tell a user's few cards apart.
    std::uint64_t h = 14695981039346656037ULL;
    for (unsigned char c : identity) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    std::string tag(kTagDigits, '0');
    for (std::size_t i = kTagDigits; i-- > 0; h >>= 4) tag[i] = "0123456789abcdef"[h & 0xF];
    return tag;
}

std::string CardTagOfName(const std::string &name) {
    // Not IsBackupName: that keeps the name readers, and the C library
    // calls they need, out of the driver library.
    const std::size_t suffix = std::strlen(kBackupSuffix);
    if (name.rfind(kBackupPrefix, 0) != 0 || name.size() < std::strlen(kBackupPrefix) + suffix + kTagDigits + 1 ||
        name.compare(name.size() - suffix, suffix, kBackupSuffix) != 0)
        return "";
    const std::size_t dash = name.size() - suffix - kTagDigits - 1;
    if (name[dash] != '-') return "";
    const std::string tag = name.substr(dash + 1, kTagDigits);
    return IsTag(tag) ? tag : "";
}

std::string CardLabelName(const std::string &tag) { return "card-" + tag + ".txt"; }

bool SaveCardLabel(const std::string &dir, const std::string &identity, std::string *why) {
    const std::string tag = CardTag(identity);
    if (tag.empty()) return true;
    if (ReadCardLabel(dir, tag)) return true;
    const std::string text = identity + "\n";
    switch (files::CreateNew(files::Join(dir, CardLabelName(tag)), std::vector<uint8_t>(text.begin(), text.end()),
                             why)) {
    case files::Outcome::Done:
        return true;
    case files::Outcome::Exists:
        // Not one of ours (ReadCardLabel refused it): left as it is.
        *why = CardLabelName(tag) + " is there and is no label of this card";
        return false;
    default:
        return false;
    }
}

std::optional<std::string> ReadCardLabel(const std::string &dir, const std::string &tag) {
    if (!IsTag(tag)) return std::nullopt;
    std::vector<uint8_t> bytes;
    std::uint64_t size = 0;
    std::string why;
    if (files::ReadRegular(files::Join(dir, CardLabelName(tag)), kLabelLimit, &bytes, &size, &why,
                           files::Links::Refuse) != files::Outcome::Done)
        return std::nullopt;
    std::string text(bytes.begin(), bytes.end());
    if (text.empty() || text.back() != '\n') return std::nullopt;
    text.pop_back();
    // Only the label of the card the tag was made from says whose it is.
    // An identity is printable already (its backslashes escaped); a line
    // that is not came from elsewhere, and would reach a terminal raw.
    std::string plain = text;
    for (char &c : plain)
        if (c == '\\') c = '/';
    if (Printable(plain) != plain) return std::nullopt;
    if (CardTag(text) != tag) return std::nullopt;
    return text;
}

}  // namespace korin
