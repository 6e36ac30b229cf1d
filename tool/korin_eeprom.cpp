// korin-eeprom: shows what a card's EEPROM holds, from a backup file, from
// the emulated card, or from the card itself, compares images, lists the
// catalogue, saves the card, and puts a backup back, so a user can see the
// card before and after programming and undo a run.
#include "tool/eeprom_tool.h"

int main(int argc, char **argv) { return korin_tool::Main(argc, argv); }
