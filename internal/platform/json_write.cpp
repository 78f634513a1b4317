#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>

#include "internal/platform/json.h"
#include "internal/platform/utf8.h"

namespace vantorra::platform::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Eight bytes at once: whether any of them needs a look of its own (a control byte, a double
// quote, a backslash, <, >, &, or any byte of a multi-byte character).
constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kHighs = 0x8080808080808080u;

constexpr std::uint64_t ZeroBytes(std::uint64_t v) {
  return (v - kOnes) & ~v & kHighs;
}

// High bit set in (at least) the lowest byte of `word` that needs a look; 0 when none does.
// Bits above the lowest flagged byte may be spurious (borrows), the lowest is exact.
constexpr std::uint64_t NeedsLook(std::uint64_t word) {
  const std::uint64_t control = (word - kOnes * 0x20) & ~word & kHighs;
  return control | ZeroBytes(word ^ (kOnes * '"')) | ZeroBytes(word ^ (kOnes * '\\')) |
         ZeroBytes(word ^ (kOnes * '<')) | ZeroBytes(word ^ (kOnes * '>')) |
         ZeroBytes(word ^ (kOnes * '&')) | (word & kHighs);
}

bool PlainAscii(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

bool Continuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// The length of the valid character at `p` (of `left` bytes), 1 to 4, or 0 for a byte that does
// not start one. The two- and three-byte forms of Latin and CJK text are decided here; the rest
// by the platform's UTF-8 check, which this agrees with.
std::size_t CharLength(const unsigned char* p, std::size_t left) {
  const unsigned char c = p[0];
  if (c >= 0xC2 && c <= 0xDF && left >= 2 && Continuation(p[1])) return 2;
  if (((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) && left >= 3 && Continuation(p[1]) &&
      Continuation(p[2])) {
    return 3;
  }
  return Utf8SequenceLength(std::string_view(reinterpret_cast<const char*>(p), left));
}

void AppendEscape(Output& out, unsigned code) {
  const char text[6] = {'\\',
                        'u',
                        kHex[(code >> 12) & 0xF],
                        kHex[(code >> 8) & 0xF],
                        kHex[(code >> 4) & 0xF],
                        kHex[code & 0xF]};
  out.Put(std::string_view(text, sizeof text));
}

// The escape of an ASCII byte that is not plain, or nullptr for a \u00xx one.
const char* ShortEscape(unsigned char c) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      return nullptr;
  }
}

}  // namespace

void AppendString(Output& out, std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  out.Put('"');
  std::size_t i = 0;
  std::size_t run = 0;  // start of the pending run of bytes copied as they are
  while (i < n) {
    // Plain ASCII eight bytes at a time, then byte by byte up to the next byte to look at.
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, p + i, sizeof word);
      const std::uint64_t look = NeedsLook(word);
      if (look != 0) {
        i += static_cast<std::size_t>(std::countr_zero(look)) / 8;
        break;
      }
      i += 8;
    }
    while (i < n && PlainAscii(p[i]))
      ++i;
    if (i >= n) break;
    const unsigned char c = p[i];
    if (c >= 0x80) {
      const std::size_t len = CharLength(p + i, n - i);
      const bool separator =
          len == 3 && c == 0xE2 && p[i + 1] == 0x80 && (p[i + 2] == 0xA8 || p[i + 2] == 0xA9);
      if (len != 0 && !separator) {
        i += len;  // a valid character stays in the run
        continue;
      }
      out.Put(s.substr(run, i - run));
      if (len == 0) {
        out.Put("\\ufffd");
        i += 1;
      } else {
        AppendEscape(out, p[i + 2] == 0xA8 ? 0x2028 : 0x2029);
        i += 3;
      }
      run = i;
      continue;
    }
    out.Put(s.substr(run, i - run));
    if (const char* escape = ShortEscape(c)) {
      out.Put(std::string_view(escape, 2));
    } else {
      AppendEscape(out, c);
    }
    run = ++i;
  }
  out.Put(s.substr(run));
  out.Put('"');
}

void AppendString(std::string& out, std::string_view s) {
  StringOutput o(out);
  AppendString(o, s);
}

void AppendInt(Output& out, std::int64_t v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.Put(std::string_view(buf, static_cast<std::size_t>(end - buf)));
}

void AppendInt(std::string& out, std::int64_t v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

void AppendJsNumber(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  if (d == 0) {
    out += '0';  // JSON.stringify(-0) is "0"
    return;
  }
  if (d < 0) {
    out += '-';
    d = -d;
  }
  // The shortest digits that round-trip, as d.ddde±x.
  char buf[40];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  std::size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::from_chars(sci.data() + e_pos + (sci[e_pos + 1] == '+' ? 2 : 1), sci.data() + sci.size(),
                  exponent);
  int k = static_cast<int>(digits.size());
  int n = exponent + 1;  // position of the decimal point relative to the digits
  if (k <= n && n <= 21) {
    out += digits;
    out.append(static_cast<std::size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out.append(digits, 0, static_cast<std::size_t>(n));
    out += '.';
    out.append(digits, static_cast<std::size_t>(n));
  } else if (-6 < n && n <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-n), '0');
    out += digits;
  } else {
    out += digits[0];
    if (k > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += n - 1 < 0 ? '-' : '+';
    AppendInt(out, std::abs(n - 1));
  }
}

void AppendValue(Output& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNull:
      out.Put("null");
      return;
    case Value::Kind::kBool:
      out.Put(v.AsBool() ? std::string_view("true") : std::string_view("false"));
      return;
    case Value::Kind::kInt:
    case Value::Kind::kUint:
    case Value::Kind::kDouble: {
      std::string number;
      AppendJsNumber(number, v.ToDouble());
      out.Put(number);
      return;
    }
    case Value::Kind::kString:
      AppendString(out, v.AsString());
      return;
    case Value::Kind::kArray: {
      out.Put('[');
      bool first = true;
      for (const Value& item : v.AsArray()) {
        if (!first) out.Put(',');
        first = false;
        AppendValue(out, item);
      }
      out.Put(']');
      return;
    }
    case Value::Kind::kObject: {
      const Object& members = v.AsObject();
      std::vector<std::size_t> order(members.size());
      std::iota(order.begin(), order.end(), std::size_t{0});
      std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return members[a].first < members[b].first;
      });
      out.Put('{');
      bool first = true;
      for (std::size_t i = 0; i < order.size(); ++i) {
        // Of equal keys only the last in document order counts; stable sort keeps it last.
        if (i + 1 < order.size() && members[order[i]].first == members[order[i + 1]].first) {
          continue;
        }
        if (!first) out.Put(',');
        first = false;
        AppendString(out, members[order[i]].first);
        out.Put(':');
        AppendValue(out, members[order[i]].second);
      }
      out.Put('}');
      return;
    }
  }
}

void AppendValue(std::string& out, const Value& v) {
  StringOutput o(out);
  AppendValue(o, v);
}

StringOutput::StringOutput(std::string& s) : s_(s) {
  const std::size_t used = s_.size();
  Resize(std::max(s_.capacity(), used + 64), used);
}

void StringOutput::Resize(std::size_t size, std::size_t used) {
  s_.resize(size);
  pos_ = s_.data() + used;
  end_ = s_.data() + s_.size();
}

void StringOutput::MakeRoom(std::size_t n) {
  const std::size_t used = static_cast<std::size_t>(pos_ - s_.data());
  Resize(std::max(used + n, 2 * s_.size()), used);
}

void StringOutput::PutLarge(std::string_view s) {
  MakeRoom(s.size());
  std::memcpy(pos_, s.data(), s.size());
  pos_ += s.size();
}

void StringOutput::Finish() {
  if (finished_) return;
  finished_ = true;
  s_.resize(static_cast<std::size_t>(pos_ - s_.data()));
}

}  // namespace vantorra::platform::json
