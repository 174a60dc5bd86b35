#pragma once
// Text that goes to a terminal or into a line-based file: a control character in it (a server's
// text may hold any) is written as an escape, so none is acted on there and no line is split.

#include <cstddef>
#include <string>

namespace platform {

// Appends the escape of the control character at text[at] ("\n", "\r", "\xNN" for the other C0
// controls and DEL, "\u00NN" for the C1 controls, two bytes in UTF-8) and moves `at` to the last
// byte it took. False, appending nothing, when no control starts there; a tab is no control here.
bool appendControlEscape(std::string& out, const std::string& text, std::size_t& at);

}  // namespace platform
