#include "brotli/transforms.h"

#include <cstring>

namespace brotli::detail {

const std::array<Transform, kTransformCount> kTransforms = {{
    {"", kIdentity, ""},  // 0
    {"", kIdentity, " "},  // 1
    {" ", kIdentity, " "},  // 2
    {"", omit_first(1), ""},  // 3
    {"", kFermentFirst, " "},  // 4
    {"", kIdentity, " the "},  // 5
    {" ", kIdentity, ""},  // 6
    {"s ", kIdentity, " "},  // 7
    {"", kIdentity, " of "},  // 8
    {"", kFermentFirst, ""},  // 9
    {"", kIdentity, " and "},  // 10
    {"", omit_first(2), ""},  // 11
    {"", omit_last(1), ""},  // 12
    {", ", kIdentity, " "},  // 13
    {"", kIdentity, ", "},  // 14
    {" ", kFermentFirst, " "},  // 15
    {"", kIdentity, " in "},  // 16
    {"", kIdentity, " to "},  // 17
    {"e ", kIdentity, " "},  // 18
    {"", kIdentity, "\""},  // 19
    {"", kIdentity, "."},  // 20
    {"", kIdentity, "\">"},  // 21
    {"", kIdentity, "\n"},  // 22
    {"", omit_last(3), ""},  // 23
    {"", kIdentity, "]"},  // 24
    {"", kIdentity, " for "},  // 25
    {"", omit_first(3), ""},  // 26
    {"", omit_last(2), ""},  // 27
    {"", kIdentity, " a "},  // 28
    {"", kIdentity, " that "},  // 29
    {" ", kFermentFirst, ""},  // 30
    {"", kIdentity, ". "},  // 31
    {".", kIdentity, ""},  // 32
    {" ", kIdentity, ", "},  // 33
    {"", omit_first(4), ""},  // 34
    {"", kIdentity, " with "},  // 35
    {"", kIdentity, "'"},  // 36
    {"", kIdentity, " from "},  // 37
    {"", kIdentity, " by "},  // 38
    {"", omit_first(5), ""},  // 39
    {"", omit_first(6), ""},  // 40
    {" the ", kIdentity, ""},  // 41
    {"", omit_last(4), ""},  // 42
    {"", kIdentity, ". The "},  // 43
    {"", kFermentAll, ""},  // 44
    {"", kIdentity, " on "},  // 45
    {"", kIdentity, " as "},  // 46
    {"", kIdentity, " is "},  // 47
    {"", omit_last(7), ""},  // 48
    {"", omit_last(1), "ing "},  // 49
    {"", kIdentity, "\n\t"},  // 50
    {"", kIdentity, ":"},  // 51
    {" ", kIdentity, ". "},  // 52
    {"", kIdentity, "ed "},  // 53
    {"", omit_first(9), ""},  // 54
    {"", omit_first(7), ""},  // 55
    {"", omit_last(6), ""},  // 56
    {"", kIdentity, "("},  // 57
    {"", kFermentFirst, ", "},  // 58
    {"", omit_last(8), ""},  // 59
    {"", kIdentity, " at "},  // 60
    {"", kIdentity, "ly "},  // 61
    {" the ", kIdentity, " of "},  // 62
    {"", omit_last(5), ""},  // 63
    {"", omit_last(9), ""},  // 64
    {" ", kFermentFirst, ", "},  // 65
    {"", kFermentFirst, "\""},  // 66
    {".", kIdentity, "("},  // 67
    {"", kFermentAll, " "},  // 68
    {"", kFermentFirst, "\">"},  // 69
    {"", kIdentity, "=\""},  // 70
    {" ", kIdentity, "."},  // 71
    {".com/", kIdentity, ""},  // 72
    {" the ", kIdentity, " of the "},  // 73
    {"", kFermentFirst, "'"},  // 74
    {"", kIdentity, ". This "},  // 75
    {"", kIdentity, ","},  // 76
    {".", kIdentity, " "},  // 77
    {"", kFermentFirst, "("},  // 78
    {"", kFermentFirst, "."},  // 79
    {"", kIdentity, " not "},  // 80
    {" ", kIdentity, "=\""},  // 81
    {"", kIdentity, "er "},  // 82
    {" ", kFermentAll, " "},  // 83
    {"", kIdentity, "al "},  // 84
    {" ", kFermentAll, ""},  // 85
    {"", kIdentity, "='"},  // 86
    {"", kFermentAll, "\""},  // 87
    {"", kFermentFirst, ". "},  // 88
    {" ", kIdentity, "("},  // 89
    {"", kIdentity, "ful "},  // 90
    {" ", kFermentFirst, ". "},  // 91
    {"", kIdentity, "ive "},  // 92
    {"", kIdentity, "less "},  // 93
    {"", kFermentAll, "'"},  // 94
    {"", kIdentity, "est "},  // 95
    {" ", kFermentFirst, "."},  // 96
    {"", kFermentAll, "\">"},  // 97
    {" ", kIdentity, "='"},  // 98
    {"", kFermentFirst, ","},  // 99
    {"", kIdentity, "ize "},  // 100
    {"", kFermentAll, "."},  // 101
    {"\xc2\xa0", kIdentity, ""},  // 102
    {" ", kIdentity, ","},  // 103
    {"", kFermentFirst, "=\""},  // 104
    {"", kFermentAll, "=\""},  // 105
    {"", kIdentity, "ous "},  // 106
    {"", kFermentAll, ", "},  // 107
    {"", kFermentFirst, "='"},  // 108
    {" ", kFermentFirst, ","},  // 109
    {" ", kFermentAll, "=\""},  // 110
    {" ", kFermentAll, ", "},  // 111
    {"", kFermentAll, ","},  // 112
    {"", kFermentAll, "("},  // 113
    {"", kFermentAll, ". "},  // 114
    {" ", kFermentAll, "."},  // 115
    {"", kFermentAll, "='"},  // 116
    {" ", kFermentAll, ". "},  // 117
    {" ", kFermentFirst, "=\""},  // 118
    {" ", kFermentAll, "='"},  // 119
    {" ", kFermentFirst, "='"},  // 120
}};

namespace {

// Upper-cases one character of a transformed word the way the format does
// it, and returns its length in bytes (1..3, as UTF-8 lead bytes suggest).
unsigned ferment(unsigned char* word, unsigned length, unsigned at) {
  if (word[at] < 192) {
    if (word[at] >= 'a' && word[at] <= 'z') word[at] ^= 32;
    return 1;
  }
  if (word[at] < 224) {
    if (at + 1 < length) word[at + 1] ^= 32;
    return 2;
  }
  if (at + 2 < length) word[at + 2] ^= 5;
  return 3;
}

}  // namespace

unsigned apply_transform(unsigned char* out, const unsigned char* word, unsigned length,
                         unsigned id) {
  const Transform& transform = kTransforms[id];
  unsigned size = static_cast<unsigned>(transform.prefix.size());
  std::memcpy(out, transform.prefix.data(), size);

  const unsigned type = transform.type;
  if (type >= omit_first(1) && type <= omit_first(9)) {
    const unsigned skip = type - omit_first(0);
    word += skip < length ? skip : length;
    length = skip < length ? length - skip : 0;
  } else if (type >= omit_last(1)) {
    const unsigned cut = type - omit_last(0);
    length = cut < length ? length - cut : 0;
  }
  unsigned char* body = out + size;
  std::memcpy(body, word, length);
  if (type == kFermentFirst) {
    if (length > 0) ferment(body, length, 0);
  } else if (type == kFermentAll) {
    for (unsigned at = 0; at < length;) at += ferment(body, length, at);
  }
  size += length;

  std::memcpy(out + size, transform.suffix.data(), transform.suffix.size());
  return size + static_cast<unsigned>(transform.suffix.size());
}

}  // namespace brotli::detail
