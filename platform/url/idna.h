// Domain names: the URL Standard's domain parser over UTS #46 processing.
#pragma once

#include <string>
#include <string_view>

namespace url {

// The domain parser ("domain to ASCII"): turns a domain (UTF-8) into its ASCII
// form. With be_strict false, as the URL parser uses it, an ASCII domain is
// only lower-cased, and a non-ASCII one goes through UTS #46 ToASCII; the result
// must be non-empty and free of forbidden domain code points. With be_strict
// true, the result of the strict ToASCII is returned as it is.
// Returns false on failure; `out` is then unspecified.
bool domain_to_ascii(std::string_view domain, bool be_strict, std::string& out);
std::string domain_to_ascii(std::string_view domain, bool be_strict, bool* ok);

// UTS #46 ToASCII with the flags the URL Standard uses: CheckHyphens,
// UseSTD3ASCIIRules and VerifyDnsLength set to be_strict, CheckBidi and
// CheckJoiners set, nontransitional processing, invalid Punycode an error.
// Returns false when an error was recorded. Without ICU, any non-ASCII input
// fails.
bool unicode_to_ascii(std::string_view domain, bool be_strict, std::string& out);

// True when the domain parser can handle non-ASCII input (built with ICU).
bool idna_available();

}  // namespace url
