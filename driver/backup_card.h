// Which card a backup is of. Several cards share one state directory (the
// emulated card of every image file, each real card in the machine), and a
// backup is only a way back for the card it was taken from.
//
// A card is known by its identity: one printable line that stays the same
// from one boot to the next, as "emulated image /home/u/card.bin" or
// "pci 0000:01:06.0 bt878 #0 [sw]" (the PCI device and the adapter's name,
// never the bus number alone, which may change at the next boot). A backup's
// name carries a short tag made from it, so that the name alone, which
// appears with the file in one step, says whose the backup is:
// backup-20261225T125907Z-4711-1-3f09a1c2b4d6.bin. The identity itself, for
// saying which card that is, is kept once per card beside the backups, in
// card-3f09a1c2b4d6.txt. Backups named before carry no tag: whose they are
// is not known.
//
// The library labels the backups it makes with this code; the tool reads the
// labels back with it, from the files and the identity the library gives.
#ifndef KORIN_BACKUP_CARD_H
#define KORIN_BACKUP_CARD_H

#include <optional>
#include <string>

namespace korin {

// The tag for a card's identity: twelve lower-case hexadecimal digits; empty
// for an empty identity (a card the library cannot name).
std::string CardTag(const std::string &identity);
// The tag a backup's name carries; empty for a name without one.
std::string CardTagOfName(const std::string &name);
// The label file of a tag: "card-3f09a1c2b4d6.txt".
std::string CardLabelName(const std::string &tag);

// Saves identity's label in dir unless one is there already. False with *why
// when it cannot be saved; a backup is no less a backup without it.
bool SaveCardLabel(const std::string &dir, const std::string &identity, std::string *why);
// The identity the label for tag in dir gives, when there is one whose tag
// it is; never through a link.
std::optional<std::string> ReadCardLabel(const std::string &dir, const std::string &tag);

}  // namespace korin

#endif
