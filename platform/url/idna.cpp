#include "url/idna.h"

#include <cstdint>

#include "url/host_chars.h"
#include "url/utf8.h"

#if KELBRANO_URL_HAVE_ICU
#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/uversion.h>
#endif

namespace url {
namespace {

void append_ascii_lower(std::string& out, std::string_view s) {
  for (char ch : s) out.push_back(detail::ascii_lower(ch));
}

#if KELBRANO_URL_HAVE_ICU

const UIDNA* uts46(bool be_strict) {
  // UIDNA objects are immutable and safe to share between threads.
  static const UIDNA* const relaxed = [] {
    UErrorCode status = U_ZERO_ERROR;
    return uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                               UIDNA_NONTRANSITIONAL_TO_UNICODE,
                           &status);
  }();
  static const UIDNA* const strict = [] {
    UErrorCode status = U_ZERO_ERROR;
    return uidna_openUTS46(UIDNA_USE_STD3_RULES | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                               UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
                           &status);
  }();
  return be_strict ? strict : relaxed;
}

// ICU always checks hyphens and DNS lengths; these errors count only when the
// caller asked for CheckHyphens and VerifyDnsLength.
constexpr uint32_t kStrictOnlyErrors = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                                       UIDNA_ERROR_HYPHEN_3_4 | UIDNA_ERROR_EMPTY_LABEL |
                                       UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

// The IDNA mapping table before Unicode 15.1 maps U+1E9E LATIN CAPITAL LETTER
// SHARP S to "ss"; from 15.1 on it maps to U+00DF, which nontransitional
// processing keeps. With an older ICU, map it ahead of ICU.
bool needs_sharp_s_fix() {
  static const bool fix = [] {
    UVersionInfo v;
    u_getUnicodeVersion(v);
    return v[0] < 15 || (v[0] == 15 && v[1] < 1);
  }();
  return fix;
}

constexpr std::string_view kCapitalSharpS = "\xE1\xBA\x9E";  // U+1E9E
constexpr std::string_view kSharpS = "\xC3\x9F";             // U+00DF

#endif

}  // namespace

bool idna_available() {
#if KELBRANO_URL_HAVE_ICU
  return uts46(false) != nullptr;
#else
  return false;
#endif
}

bool unicode_to_ascii(std::string_view domain, bool be_strict, std::string& out) {
  out.clear();
#if KELBRANO_URL_HAVE_ICU
  const UIDNA* idna = uts46(be_strict);
  if (idna == nullptr) return false;
  std::string fixed;
  if (needs_sharp_s_fix() && domain.find(kCapitalSharpS) != std::string_view::npos) {
    fixed.assign(domain);
    for (std::size_t at = fixed.find(kCapitalSharpS); at != std::string::npos;
         at = fixed.find(kCapitalSharpS, at))
      fixed.replace(at, kCapitalSharpS.size(), kSharpS);
    domain = fixed;
  }
  if (domain.size() > INT32_MAX / 4) return false;
  char stack_buf[256];
  char* dest = stack_buf;
  int32_t capacity = sizeof stack_buf;
  std::string heap;
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                                  dest, capacity, &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      heap.resize(static_cast<std::size_t>(length));
      dest = heap.data();
      capacity = length;
      continue;
    }
    if (U_FAILURE(status)) return false;
    uint32_t errors = info.errors;
    if (!be_strict) errors &= ~kStrictOnlyErrors;
    if (errors != 0) return false;
    out.assign(dest, static_cast<std::size_t>(length));
    return true;
  }
  return false;
#else
  // Without the UTS #46 data only ASCII names get through, lower-cased; the
  // strict rules cannot be checked at all.
  if (be_strict || !detail::is_ascii(domain)) return false;
  append_ascii_lower(out, domain);
  return true;
#endif
}

bool domain_to_ascii(std::string_view domain, bool be_strict, std::string& out) {
  if (be_strict) return unicode_to_ascii(domain, true, out);
  if (detail::is_ascii(domain)) {
    // Lower-casing alone, whatever ToASCII would say, for web compatibility.
    out.clear();
    append_ascii_lower(out, domain);
  } else if (!unicode_to_ascii(domain, false, out)) {
    return false;
  }
  if (out.empty()) return false;
  for (char ch : out)
    if (detail::is_forbidden_domain_code_point(static_cast<unsigned char>(ch))) return false;
  return true;
}

std::string domain_to_ascii(std::string_view domain, bool be_strict, bool* ok) {
  std::string out;
  const bool success = domain_to_ascii(domain, be_strict, out);
  if (ok != nullptr) *ok = success;
  if (!success) out.clear();
  return out;
}

}  // namespace url
