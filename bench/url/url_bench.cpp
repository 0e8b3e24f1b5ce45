// url_bench: median nanoseconds per URL parse over a mixed corpus of realistic
// addresses, next to Node's built-in URL on the same corpus in the same run.
//
//   url_bench [--rounds N] [--blocks N] [--node PATH] [--no-node] [--corpus-out FILE]
//
// The corpus (a few thousand entries: pages of the site, foreign links,
// mailto and tel addresses, international host names, IPv4 and IPv6 hosts,
// relative references against a base) is generated from a fixed seed, written
// to a file and handed to node_url_bench.js, which parses it with
// `new URL(input, base)`. Each round parses the whole corpus once; the figure
// is the median over the rounds of (round time / entries). The rounds of the
// two sides run in alternating blocks (default 5 blocks, 50 rounds a side).
//
// Two figures are printed for this parser: with the base parsed from its text
// for every entry, as `new URL(input, base)` does, and with the base parsed
// once beforehand, as code holding a parsed base does. The ratio to Node uses
// the first.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "url/url.h"

#ifndef URL_BENCH_NODE
#define URL_BENCH_NODE "node"
#endif
#ifndef URL_BENCH_NODE_SCRIPT
#define URL_BENCH_NODE_SCRIPT "node_url_bench.js"
#endif

namespace {

struct Entry {
  std::string input;
  std::string base;  // empty: none
};

template <std::size_t N>
const char* pick(std::mt19937& rng, const char* const (&items)[N]) {
  return items[std::uniform_int_distribution<std::size_t>(0, N - 1)(rng)];
}

std::vector<Entry> make_corpus(std::size_t size) {
  std::mt19937 rng(20260101);
  static const char* const kSections[] = {"desktop", "account", "projects", "docs", "help", "blog", "settings",
                                          "api/v2", "shop/cart", "users/42/files"};
  static const char* const kPages[] = {"launch", "index.html", "overview", "2026/05/release-notes",
                                       "a%20b/c",  "icon.svg",   "dashboard", "item-8213",
                                       "search",   "report.pdf"};
  static const char* const kQueries[] = {"", "?launch=1718000000000", "?q=kelbrano+desktop&page=2", "?utm_source=app",
                                         "?id=8213&sort=desc&filter=open", "?lang=de"};
  static const char* const kFragments[] = {"", "", "", "#top", "#section-3", "#L120-L140"};
  static const char* const kForeign[] = {
      "https://github.com/kelbrano/desktop/issues/123",
      "https://en.wikipedia.org/wiki/Uniform_Resource_Locator#History",
      "http://example.org/a/b/../c/./d?x=1&y=2",
      "https://www.google.com/search?q=url+parser&hl=en",
      "https://user:secret@files.example.net:8443/share/report%202026.xlsx",
      "https://news.ycombinator.com/item?id=40000000",
      "https://docs.python.org/3/library/urllib.parse.html#module-urllib.parse",
      "http://LOCALHOST:3000/Dev/Path/",
      "https://cdn.jsdelivr.net/npm/package@1.2.3/dist/index.min.js",
      "https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=42s",
      "ftp://ftp.example.com/pub/file.tar.gz",
      "wss://realtime.example.com/socket?token=abc123",
  };
  static const char* const kMail[] = {
      "mailto:support@kelbrano.com", "mailto:someone@example.com?subject=Hello%20there&body=Hi",
      "mailto:a@b.example,c@d.example", "MAILTO:Info@Example.ORG"};
  static const char* const kTel[] = {"tel:+1-555-0100", "tel:+49%2030%20123456", "tel:0800123456", "tel:+44 20 7946 0958"};
  static const char* const kIdn[] = {
      "https://b\xC3\xBC" "cher.de/", "https://m\xC3\xBCnchen.de/stadt/rathaus",
      "https://\xE4\xBE\x8B\xE3\x81\x88.jp/\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88",
      "https://\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80.\xD1\x80\xD1\x84/",
      "https://fa\xC3\x9F.de/stra\xC3\x9F" "e", "http://\xE2\x98\x95.example/menu",
      "https://xn--bcher-kva.de/already-ascii"};
  static const char* const kIp[] = {"http://[2001:db8::1]:8080/status",   "http://[::ffff:192.168.0.1]/",
                                    "https://[2001:0db8:0000:0000:0000:ff00:0042:8329]/", "http://192.168.1.1/admin",
                                    "http://127.0.0.1:8080/health",       "http://0x7f.0.0.1/"};
  static const char* const kRelative[] = {"/desktop/launch", "../img/logo.png", "?q=1",     "#top",
                                          "//cdn.example.com/app.js", "page2.html", "./a/./b/../c", "/icon.svg?launch=1",
                                          "profile/edit?tab=security#form", ""};
  static const char* const kBases[] = {"https://www.kelbrano.com/", "https://www.kelbrano.com/docs/guide/intro.html",
                                       "https://kelbrano.com/account/settings?tab=1", "http://example.org/a/b/c"};

  std::vector<Entry> corpus;
  corpus.reserve(size);
  std::uniform_int_distribution<int> kind(0, 99);
  while (corpus.size() < size) {
    const int k = kind(rng);
    Entry e;
    if (k < 40) {  // pages of the site
      e.input = std::string(k % 3 == 0 ? "https://kelbrano.com/" : "https://www.kelbrano.com/") + pick(rng, kSections) +
                "/" + pick(rng, kPages) + pick(rng, kQueries) + pick(rng, kFragments);
    } else if (k < 58) {
      e.input = pick(rng, kForeign);
    } else if (k < 64) {
      e.input = pick(rng, kMail);
    } else if (k < 68) {
      e.input = pick(rng, kTel);
    } else if (k < 76) {
      e.input = pick(rng, kIdn);
    } else if (k < 82) {
      e.input = pick(rng, kIp);
    } else {
      e.input = pick(rng, kRelative);
      e.base = pick(rng, kBases);
    }
    corpus.push_back(std::move(e));
  }
  return corpus;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// ns per entry for each of `rounds` passes of `pass` (which returns the
// number of entries it parsed), after a warm-up.
template <class Pass>
std::vector<double> measure(int rounds, Pass pass) {
  for (int i = 0; i < 3; ++i) pass();
  std::vector<double> per_parse;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const std::size_t n = pass();
    const auto end = std::chrono::steady_clock::now();
    per_parse.push_back(std::chrono::duration<double, std::nano>(end - start).count() / static_cast<double>(n));
  }
  return per_parse;
}

// Runs the Node script on the corpus file; appends its per-round figures.
bool run_node_rounds(const std::string& node, const std::string& file, int rounds, std::vector<double>& out) {
  const std::string command = "\"" + node + "\" \"" URL_BENCH_NODE_SCRIPT "\" \"" + file + "\" " + std::to_string(rounds);
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return false;
  char line[256];
  std::size_t got = 0;
  while (std::fgets(line, sizeof line, p)) {
    double v;
    if (std::sscanf(line, "round_ns %lf", &v) == 1) {
      out.push_back(v);
      ++got;
    }
  }
  return pclose(p) == 0 && got == static_cast<std::size_t>(rounds);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 50;
  int blocks = 5;
  std::string node = URL_BENCH_NODE;
  std::string corpus_out;
  bool run_node = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
    else if (a == "--blocks" && i + 1 < argc) blocks = std::max(1, std::atoi(argv[++i]));
    else if (a == "--node" && i + 1 < argc) node = argv[++i];
    else if (a == "--corpus-out" && i + 1 < argc) corpus_out = argv[++i];
    else if (a == "--no-node") run_node = false;
    else {
      std::fprintf(stderr, "usage: %s [--rounds N] [--blocks N] [--node PATH] [--no-node] [--corpus-out FILE]\n",
                   argv[0]);
      return 2;
    }
  }

  const std::vector<Entry> corpus = make_corpus(4000);
  std::vector<url::Url> bases;  // parsed once, for the second figure
  std::vector<const url::Url*> base_of(corpus.size(), nullptr);
  for (std::size_t i = 0; i < corpus.size(); ++i) {
    if (corpus[i].base.empty()) continue;
    bases.push_back(*url::parse(corpus[i].base).url);
  }
  for (std::size_t i = 0, b = 0; i < corpus.size(); ++i)
    if (!corpus[i].base.empty()) base_of[i] = &bases[b++];
  for (std::size_t i = 0; i < corpus.size(); ++i) {
    if (!url::parse(corpus[i].input, base_of[i])) {
      std::fprintf(stderr, "corpus entry does not parse: %s\n", corpus[i].input.c_str());
      return 1;
    }
  }

  std::filesystem::path file = corpus_out.empty()
                                   ? std::filesystem::temp_directory_path() / "kelbrano-url-bench-corpus.tsv"
                                   : std::filesystem::path(corpus_out);
  if (run_node) {
    std::ofstream out(file, std::ios::binary);
    for (const Entry& e : corpus) out << e.input << '\t' << e.base << '\n';
  }

  // Blocks of rounds of each side in turn, so that a change in the load of
  // the machine falls on both alike.
  std::size_t sink = 0;
  auto pass_with_base_text = [&] {
    for (const Entry& e : corpus) {
      if (e.base.empty()) {
        sink += url::parse(e.input).url->href().size();
      } else {
        const url::ParseResult base = url::parse(e.base);
        sink += url::parse(e.input, &*base.url).url->href().size();
      }
    }
    return corpus.size();
  };
  auto pass_with_parsed_base = [&] {
    for (std::size_t i = 0; i < corpus.size(); ++i) sink += url::parse(corpus[i].input, base_of[i]).url->href().size();
    return corpus.size();
  };
  const int per_block = std::max(1, rounds / blocks);
  std::vector<double> with_base_text, with_parsed_base, node_rounds;
  bool node_ok = run_node;
  for (int block = 0; block < blocks; ++block) {
    for (double v : measure(per_block, pass_with_base_text)) with_base_text.push_back(v);
    for (double v : measure(per_block, pass_with_parsed_base)) with_parsed_base.push_back(v);
    if (node_ok) node_ok = run_node_rounds(node, file.string(), per_block, node_rounds);
  }
  if (run_node && corpus_out.empty()) std::filesystem::remove(file);

  std::size_t relative = 0;
  for (const Entry& e : corpus) relative += !e.base.empty();
  std::printf("corpus: %zu addresses (%zu relative to a base); %d blocks of %d rounds per side\n", corpus.size(),
              relative, blocks, per_block);
  const double ours = median(with_base_text);
  std::printf("kelbrano url, base parsed per entry: %8.1f ns/parse (median)\n", ours);
  std::printf("kelbrano url, base parsed once:      %8.1f ns/parse (median)\n", median(with_parsed_base));
  int status = 0;
  if (run_node) {
    if (node_ok) {
      const double theirs = median(node_rounds);
      std::printf("node URL, new URL(input, base):      %8.1f ns/parse (median)\n", theirs);
      std::printf("ratio node / kelbrano: %.2f\n", theirs / ours);
    } else {
      std::fprintf(stderr, "running %s %s failed\n", node.c_str(), URL_BENCH_NODE_SCRIPT);
      status = 1;
    }
  }
  if (sink == 42) std::printf("\n");  // keeps the work observable
  return status;
}
