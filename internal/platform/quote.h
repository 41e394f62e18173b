// Go-style %q quoting of a text for error messages.
#pragma once

#include <string>
#include <string_view>

namespace bootwright::platform {

// A double-quoted text: \" and \\ escaped; \a \b \f \n \r \t \v for those
// controls; \xNN for other control bytes and for bytes that are not valid
// UTF-8; \uNNNN (or \UNNNNNNNN) for non-printable code points; printable
// Unicode kept as it is.
std::string Quote(std::string_view text);

}  // namespace bootwright::platform
