// SPDX-License-Identifier: Apache-2.0
#include <algorithm>

#include "internal/cloudinit/network_read_internal.h"
#include "internal/platform/quote.h"

namespace bootwright::cloudinit {

bool among(std::string_view key, std::span<const std::string_view> keys) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

std::string shown(std::string_view text) {
  constexpr std::size_t kShown = 64;
  if (text.size() > kShown) {
    // text[n] is the first byte left out, so a UTF-8 continuation byte there means the cut would
    // split a character: 63 letters and then a two-byte one move n from 64 back to 63.
    std::size_t n = kShown;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return platform::QuoteIfUnprintable(text.substr(0, n)) + "...";
  }
  // An empty value is quoted too, so that a note still shows something in its place.
  return text.empty() ? platform::Quote(text) : platform::QuoteIfUnprintable(text);
}

}  // namespace bootwright::cloudinit
