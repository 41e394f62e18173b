// SPDX-License-Identifier: Apache-2.0
// Quoting of outside texts for error messages, so that a control character,
// a byte that is not UTF-8 or an invisible character shows as an escape.
#pragma once

#include <string>
#include <string_view>

namespace bootwright::platform {

// A double-quoted text: \" and \\ escaped; \a \b \f \n \r \t \v for those
// controls; \xNN for other control bytes and for bytes that are not valid
// UTF-8; \uNNNN (or \UNNNNNNNN) for non-printable code points; printable
// Unicode kept as it is.
std::string Quote(std::string_view text);

// The text itself when Quote would escape none of its characters but the
// quote and the backslash; otherwise Quote(text). For outside values in
// messages: one holding a control character, a byte that is not UTF-8 or
// another character that does not print cannot forge a line of its own or a
// terminal sequence, while a plain value reads as it always did.
std::string QuoteIfUnprintable(std::string_view text);

// text as a terminal can show it without being steered by it: each
// character that Quote escapes, but the quote and the backslash, in Quote's
// escaped form (a line feed as \n, ESC as \x1b, a byte that is not UTF-8 as
// \xNN, U+009B as \u009b), everything else as it is. For whole lines
// printed to a terminal; a text already quoted passes unchanged.
std::string Printable(std::string_view text);

}  // namespace bootwright::platform
