#include "url/idna.h"

#include <cstdint>

#include "url/host_chars.h"
#include "text/utf8.h"

#if KELBRANO_URL_HAVE_ICU
#include <dlfcn.h>
#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/unorm2.h>
#include <unicode/utf16.h>
#include <unicode/uvernum.h>
#include <unicode/uversion.h>

#include <cstdio>
#include <type_traits>
#elif defined(_WIN32)
#include <windows.h>
#endif

namespace url {
namespace {

void append_ascii_lower(std::string& out, std::string_view s) {
  for (char ch : s) out.push_back(detail::ascii_lower(ch));
}

#if KELBRANO_URL_HAVE_ICU

// ICU's common library is opened when a domain first needs it, not linked:
// relocating it costs every start of the program, most of which (a second
// launch, an ASCII site address) never meet such a domain. The names are
// those of the ICU the program was built with (ICU suffixes its exports
// with its major version, and its headers rename the calls to match).
#define KELBRANO_ICU_NAME_OF(call) #call
#define KELBRANO_ICU_NAME(call) KELBRANO_ICU_NAME_OF(call)

struct Icu {
  decltype(&uidna_openUTS46) open_uts46 = nullptr;
  decltype(&uidna_nameToASCII_UTF8) name_to_ascii = nullptr;
  decltype(&u_getUnicodeVersion) unicode_version = nullptr;
  decltype(&u_tolower) to_lower = nullptr;
  decltype(&unorm2_getNFCInstance) nfc_instance = nullptr;
  decltype(&unorm2_getRawDecomposition) raw_decomposition = nullptr;
};

constexpr const char* icu_library = "libicuuc.so." U_ICU_VERSION_SHORT;

// Null, after one line on the error output saying why, when ICU cannot be
// loaded: then every domain that needs it fails to parse.
const Icu* icu() {
  static const Icu* const loaded = []() -> const Icu* {
    void* library = dlopen(icu_library, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      const char* why = dlerror();
      std::fprintf(stderr, "cannot load %s (%s): domain names that are not plain ASCII cannot be parsed\n",
                   icu_library, why ? why : "no reason given");
      return nullptr;
    }
    static Icu calls;
    bool all = true;
    auto resolve = [&](auto& call, const char* name) {
      call = reinterpret_cast<std::remove_reference_t<decltype(call)>>(dlsym(library, name));
      if (call == nullptr) {
        std::fprintf(stderr, "%s has no %s: domain names that are not plain ASCII cannot be parsed\n", icu_library,
                     name);
        all = false;
      }
    };
    resolve(calls.open_uts46, KELBRANO_ICU_NAME(uidna_openUTS46));
    resolve(calls.name_to_ascii, KELBRANO_ICU_NAME(uidna_nameToASCII_UTF8));
    resolve(calls.unicode_version, KELBRANO_ICU_NAME(u_getUnicodeVersion));
    resolve(calls.to_lower, KELBRANO_ICU_NAME(u_tolower));
    resolve(calls.nfc_instance, KELBRANO_ICU_NAME(unorm2_getNFCInstance));
    resolve(calls.raw_decomposition, KELBRANO_ICU_NAME(unorm2_getRawDecomposition));
    return all ? &calls : nullptr;
  }();
  return loaded;
}

const UIDNA* uts46(bool be_strict) {
  // UIDNA objects are immutable and safe to share between threads.
  static const UIDNA* const relaxed = [] {
    UErrorCode status = U_ZERO_ERROR;
    return icu() ? icu()->open_uts46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                         UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                     &status)
                 : nullptr;
  }();
  static const UIDNA* const strict = [] {
    UErrorCode status = U_ZERO_ERROR;
    return icu() ? icu()->open_uts46(UIDNA_USE_STD3_RULES | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                         UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                     &status)
                 : nullptr;
  }();
  return be_strict ? strict : relaxed;
}

// ICU always checks hyphens and DNS lengths; these errors count only when the
// caller asked for CheckHyphens and VerifyDnsLength.
constexpr uint32_t kStrictOnlyErrors = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                                       UIDNA_ERROR_HYPHEN_3_4 | UIDNA_ERROR_EMPTY_LABEL |
                                       UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

// ICU maps code points by the IDNA mapping table of its own Unicode version.
// The table changed for some long-assigned code points since Unicode 15.0:
//  - 15.1 maps U+1E9E LATIN CAPITAL LETTER SHARP S to U+00DF (before: "ss");
//  - 16.0 dropped most of the IDNA2003-compatibility exclusions, so the
//    capitals below map to their lower case, five CJK compatibility
//    ideographs to their canonical decomposition, and some invisible
//    characters are ignored; all of them were disallowed before.
// With an older ICU these code points are mapped ahead of it, the mappings
// themselves taken from ICU's case and normalisation data.
enum class Fix { none, sharp_s, lower, decompose, ignore };

struct TableAge {
  bool before_15_1;
  bool before_16_0;
};

const TableAge& table_age() {
  static const TableAge age = [] {
    UVersionInfo v;
    icu()->unicode_version(v);
    return TableAge{v[0] < 15 || (v[0] == 15 && v[1] < 1), v[0] < 16};
  }();
  return age;
}

Fix fix_for(UChar32 c, const TableAge& age) {
  if (age.before_15_1 && c == 0x1E9E) return Fix::sharp_s;
  if (!age.before_16_0) return Fix::none;
  if (c == 0x04C0 || (c >= 0x10A0 && c <= 0x10C5) || c == 0x2132 || c == 0x2183) return Fix::lower;
  if (c == 0x2F868 || c == 0x2F874 || c == 0x2F91F || c == 0x2F95F || c == 0x2F9BF) return Fix::decompose;
  if (c == 0x115F || c == 0x1160 || c == 0x17B4 || c == 0x17B5 || c == 0x180E || (c >= 0x206A && c <= 0x206F) ||
      c == 0x3164 || c == 0xFFA0 || (c >= 0x1D173 && c <= 0x1D17A))
    return Fix::ignore;
  return Fix::none;
}

// Writes `domain` with the fixes above applied to `fixed`; false when none
// applies (then `fixed` is untouched).
bool apply_table_fixes(std::string_view domain, std::string& fixed) {
  const TableAge& age = table_age();
  if (!age.before_16_0 && !age.before_15_1) return false;
  const auto length = static_cast<int32_t>(domain.size());
  bool any = false;
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    const text::Utf8Step step = text::utf8_step(domain, static_cast<std::size_t>(i));
    i += static_cast<int32_t>(step.length);
    const UChar32 c = step.valid ? static_cast<UChar32>(step.code_point) : -1;
    const Fix fix = c < 0 ? Fix::none : fix_for(c, age);
    if (fix == Fix::none) {
      if (any) fixed.append(domain.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
      continue;
    }
    if (!any) {
      fixed.assign(domain.substr(0, static_cast<std::size_t>(start)));
      any = true;
    }
    switch (fix) {
      case Fix::sharp_s:
        text::append_utf8(fixed, 0x00DF);
        break;
      case Fix::lower:
        text::append_utf8(fixed, static_cast<char32_t>(icu()->to_lower(c)));
        break;
      case Fix::decompose: {
        UErrorCode status = U_ZERO_ERROR;
        const UNormalizer2* nfc = icu()->nfc_instance(&status);
        UChar buf[8];
        const int32_t n = U_SUCCESS(status) ? icu()->raw_decomposition(nfc, c, buf, 8, &status) : -1;
        if (U_FAILURE(status) || n <= 0) {
          text::append_utf8(fixed, static_cast<char32_t>(c));
          break;
        }
        for (int32_t k = 0; k < n;) {
          UChar32 d;
          U16_NEXT(buf, k, n, d);
          text::append_utf8(fixed, static_cast<char32_t>(d));
        }
        break;
      }
      case Fix::ignore:
      case Fix::none:
        break;
    }
  }
  return any;
}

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
  if (!text::is_ascii(domain) && apply_table_fixes(domain, fixed)) domain = fixed;
  if (domain.size() > INT32_MAX / 4) return false;
  char stack_buf[256];
  char* dest = stack_buf;
  int32_t capacity = sizeof stack_buf;
  std::string heap;
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length = icu()->name_to_ascii(idna, domain.data(), static_cast<int32_t>(domain.size()), dest,
                                                capacity, &info, &status);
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
#elif defined(_WIN32)
  // Windows' own IDNA conversion (IDNA2008 with the UTS #46 mapping on
  // Windows 8 and later) where ICU is not linked; the strict rules cannot be
  // checked.
  if (be_strict) return false;
  if (text::is_ascii(domain)) {
    append_ascii_lower(out, domain);
    return true;
  }
  if (domain.size() > 4096) return false;
  const std::wstring wide = text::wide_from_utf8(domain);
  wchar_t ascii[4096];
  const int m = IdnToAscii(0, wide.data(), static_cast<int>(wide.size()), ascii, 4096);
  if (m <= 0) return false;
  for (int i = 0; i < m; ++i) {
    if (ascii[i] > 0x7F) return false;
    out += static_cast<char>(ascii[i]);
  }
  const std::string lowered = out;
  out.clear();
  append_ascii_lower(out, lowered);
  return true;
#else
  // Without the UTS #46 data only ASCII names get through, lower-cased; the
  // strict rules cannot be checked at all.
  if (be_strict || !text::is_ascii(domain)) return false;
  append_ascii_lower(out, domain);
  return true;
#endif
}

bool domain_to_ascii(std::string_view domain, bool be_strict, std::string& out) {
  if (be_strict) return unicode_to_ascii(domain, true, out);
  if (text::is_ascii(domain)) {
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
