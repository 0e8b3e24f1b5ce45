// libFuzzer target for the URL parser. Besides crashes and undefined
// behaviour it checks what must hold for every URL that parses: the
// serialisation is ASCII, parses back to itself, and its parts are where the
// getters say. Inputs with a newline are split into a base and an input that
// is resolved against it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "url/idna.h"
#include "url/url.h"

namespace {

void require(bool ok, const char* what, std::string_view subject) {
  if (ok) return;
  std::fprintf(stderr, "violated: %s\nsubject: %.*s\n", what, static_cast<int>(subject.size()), subject.data());
  std::abort();
}

void check(const url::Url& u) {
  const std::string& href = u.href();
  for (char ch : href) require(static_cast<unsigned char>(ch) < 0x80, "href is ASCII", href);
  require(href.compare(0, u.protocol().size(), u.protocol()) == 0, "href starts with the protocol", href);
  require(u.protocol() == std::string(u.scheme()) + ":", "protocol is scheme and ':'", href);
  require(u.pathname() == u.path(), "pathname is the path", href);
  require(u.host().has_value() == (u.host_kind() != url::HostKind::none), "host and host kind agree", href);
  require(!(u.has_opaque_path() && u.host()), "an opaque path has no host", href);
  require(!u.port() || u.port() != u.default_port(), "no default port is kept", href);
  if (u.is_special()) require(!u.has_opaque_path(), "special URLs have a list path", href);
  std::string rebuilt = u.protocol();
  if (u.host()) {
    rebuilt += "//";
    if (u.includes_credentials()) {
      rebuilt += u.username();
      if (!u.password().empty()) rebuilt += ":" + std::string(u.password());
      rebuilt += "@";
    }
    rebuilt += u.host_and_port();
  } else if (!u.has_opaque_path() && u.path().size() >= 2 && u.path()[0] == '/' && u.path()[1] == '/') {
    rebuilt += "/.";
  }
  rebuilt += u.path();
  if (u.query()) rebuilt += "?" + std::string(*u.query());
  if (u.fragment()) rebuilt += "#" + std::string(*u.fragment());
  require(rebuilt == href, "the parts make up href", href);

  const url::ParseResult again = url::parse(href);
  require(static_cast<bool>(again), "href parses", href);
  require(again.url->href() == href, "href parses to itself", href);
  require(again.url->host_kind() == u.host_kind(), "re-parsing keeps the host kind", href);
  (void)u.origin().serialize();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const url::ParseResult r = url::parse(text);
  if (r) check(*r.url);

  const std::size_t nl = text.find('\n');
  if (nl != std::string_view::npos) {
    const url::ParseResult base = url::parse(text.substr(0, nl));
    if (base) {
      const url::ParseResult rel = url::parse(text.substr(nl + 1), &*base.url);
      if (rel) check(*rel.url);
    }
  }

  std::string out;
  (void)url::domain_to_ascii(text, false, out);
  (void)url::domain_to_ascii(text, true, out);
  return 0;
}
