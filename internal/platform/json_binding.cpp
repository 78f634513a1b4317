#include "internal/platform/json_binding.h"

#include "internal/platform/ascii.h"

namespace vantorra::platform::json::detail {

namespace {

std::string_view KindName(Value::Kind kind) {
  switch (kind) {
    case Value::Kind::kNull:
      return "null";
    case Value::Kind::kBool:
      return "a boolean";
    case Value::Kind::kInt:
    case Value::Kind::kUint:
      return "an integer";
    case Value::Kind::kDouble:
      return "a number";
    case Value::Kind::kString:
      return "a string";
    case Value::Kind::kArray:
      return "an array";
    case Value::Kind::kObject:
      return "an object";
  }
  return "a value";
}

}  // namespace

Error Mismatch(std::string_view expected, Value::Kind got) {
  return Error(std::string(kTypeMismatch),
               ": expected " + std::string(expected) + ", got " + std::string(KindName(got)));
}

Error Mismatch(std::string_view expected, const Value& got) {
  return Mismatch(expected, got.kind());
}

Error Finish(Error e) {
  std::string_view detail = e.detail();
  if (detail.starts_with(": ")) return Error(e.code(), std::string(detail.substr(2)));
  return e;
}

Error WithPath(Error e, std::string_view key) {
  std::string detail(key);
  if (!e.detail().empty()) {
    if (e.detail().front() != '[' && e.detail().front() != ':') detail += '.';
    detail += e.detail();
  }
  return Error(e.code(), std::move(detail));
}

std::string IndexPath(std::size_t i) {
  // Built step by step: g++ 12 at -O3 misreads '"[" + std::to_string(i)' as an overlapping copy.
  std::string path(1, '[');
  path += std::to_string(i);
  path += ']';
  return path;
}

bool KeyMatches(std::string_view field_key, std::string_view doc_key, Mode mode) {
  if (mode == Mode::kStrict) return field_key == doc_key;
  return EqualsIgnoreAsciiCase(field_key, doc_key);
}

Result<void> ReadScalar(const Value& v, std::string& out) {
  if (v.IsNull()) {
    out.clear();
    return {};
  }
  if (!v.IsString()) return Fail(Mismatch("a string", v));
  out = v.AsString();
  return {};
}

Result<void> ReadScalar(const Value& v, std::int64_t& out) {
  if (v.IsNull()) {
    out = 0;
    return {};
  }
  if (v.kind() != Value::Kind::kInt) return Fail(Mismatch("a 64-bit integer", v));
  out = v.AsInt();
  return {};
}

Result<void> ReadScalar(const Value& v, bool& out) {
  if (v.IsNull()) {
    out = false;
    return {};
  }
  if (!v.IsBool()) return Fail(Mismatch("a boolean", v));
  out = v.AsBool();
  return {};
}

Result<void> ReadScalar(const Value& v, Time& out) {
  if (v.IsNull()) {
    out = Time();
    return {};
  }
  if (!v.IsString()) return Fail(Mismatch("an RFC 3339 time", v));
  Result<Time> t = Time::Parse(v.AsString());
  if (!t) return Fail(std::string(kTypeMismatch), ": ill-formed time");
  out = *t;
  return {};
}

Result<void> WriteTime(Output& out, const Time& t) {
  Result<std::string> text = t.Format();
  if (!text) return Fail(std::move(text.error()));
  out.Put('"');
  out.Put(*text);
  out.Put('"');
  return {};
}

}  // namespace vantorra::platform::json::detail
