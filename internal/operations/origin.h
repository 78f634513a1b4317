// The origin of a seller-center page address, and its membership in an envelope's list. Every
// part that decides whether a page may be touched compares origins made here.
//
//   Result<std::string> o = Origin("https://seller-br.tiktok.com/order?tab=all");
//   // *o == "https://seller-br.tiktok.com"
//   if (!AllowedOrigin(page_url, envelope.Origins)) return Fail("policy_denied");
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "internal/platform/error.h"

namespace vantorra::operations {

// "https://" followed by the address's host, when the address parses as a URL whose scheme is
// "https" in any case, with a non-empty host that is already lower case (ASCII letters) and does
// not end with a dot, without user information and without a port number. Path, query and
// fragment are ignored; an IPv6 literal keeps its brackets. Otherwise "origin_denied". The URL
// rule itself is platform::CanonicalOrigin (url.h), which the bridge contract's boundary check
// also uses. Pure; any thread.
platform::Result<std::string> Origin(std::string_view address);

// True when `Origin` of the address succeeds and equals one entry of `allowed` exactly. Pure;
// any thread.
bool AllowedOrigin(std::string_view address, std::span<const std::string> allowed);

}  // namespace vantorra::operations
