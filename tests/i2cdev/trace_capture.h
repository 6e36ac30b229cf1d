// The library's trace as the back-end's unit tests see it: every line the
// back-end emits, kept in memory.
#ifndef KORIN_TESTS_TRACE_CAPTURE_H
#define KORIN_TESTS_TRACE_CAPTURE_H

#include <string>
#include <vector>

namespace fake {

std::vector<std::string> &TraceLines();
// True when some traced line contains text.
bool Traced(const std::string &text);
// The card the back-end last named for the user.
std::string &NamedCard();
// What the back-end last said makes the card use the new bytes.
std::string &NamedReload();
// The identity it last gave the card.
std::string &CardIdentity();

}  // namespace fake

#endif
