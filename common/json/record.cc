/*
 * Reads and writes declared records through parallel tables: member descriptions, reader or writer
 * functions, and member addresses, indexed by declaration position. Reading offers the reader an
 * object body and, for records with no catch-all, an array body; both stop at the first failure,
 * with earlier members already filled. Writing calls the writers in order, and they share one flag
 * that decides where commas go.
 */
#include "common/json/record.h"

#include <algorithm>
#include <memory>

namespace common::json::detail {

namespace {

// The first member named `key` by its name or its alias; the catch-all member has no name.
size_t find_field(const RecordShape& shape, std::string_view key) {
  for (size_t i = 0; i < shape.count; ++i) {
    const FieldInfo& f = shape.fields[i];
    // The catch-all's declared name is empty, so without this skip a JSON key "" would match it
    // and lead to its null reader.
    if (f.extra) continue;
    if (key == f.name || (!f.alias.empty() && key == f.alias)) return i;
  }
  return shape.count;
}

// Which members were given, on the stack for every record of a usual size.
class SeenMembers {
 public:
  explicit SeenMembers(size_t n) : seen_(n <= kInline ? inline_ : (heap_ = std::make_unique<bool[]>(n)).get()) {
    std::fill(seen_, seen_ + n, false);
  }
  bool& operator[](size_t i) { return seen_[i]; }

 private:
  static constexpr size_t kInline = 64;
  bool inline_[kInline];
  std::unique_ptr<bool[]> heap_;
  // Must stay declared after heap_: members initialise in declaration order, and this one's
  // initialiser assigns heap_.
  bool* seen_;
};

template <class R>
JStatus read_object(typename R::MapAccess& map, const RecordShape& shape, const MemberReader<R>* readers,
                    void* const* members) {
  SeenMembers seen(shape.count);
  for (;;) {
    auto key = map.next_key_view();
    if (!key) return Err{std::move(key).error()};
    if (!*key) break;
    const std::string_view name = **key;
    size_t index = find_field(shape, name);
    if (index < shape.count) {
      // Name and alias share one slot, so giving both is a duplicate, reported under the declared
      // name.
      if (seen[index]) return Err{Error::duplicate_field(shape.fields[index].name)};
      seen[index] = true;
      auto b = map.begin_value();
      if (!b) return b;
      auto st = readers[index](map.reader(), members[index]);
      if (!st) return st;
    } else if (shape.has_rest) {
      auto b = map.begin_value();
      if (!b) return b;
      auto v = map.reader().read_value();
      if (!v) return Err{std::move(v).error()};
      for (size_t i = 0; i < shape.count; ++i) {
        // A name repeated among the undeclared members is no error: the later value replaces the
        // earlier.
        if (shape.fields[i].extra) static_cast<Extra*>(members[i])->insert_or_assign(std::string(name), std::move(*v));
      }
    } else {
      auto s = map.skip_value();
      if (!s) return s;
    }
  }
  for (size_t i = 0; i < shape.count; ++i) {
    if (shape.fields[i].required && !seen[i]) return Err{Error::missing_field(shape.fields[i].name)};
  }
  return {};
}

// The array form: members in declaration order; an early end leaves defaulted ones as they are.
template <class R>
JStatus read_array(typename R::SeqAccess& seq, const RecordShape& shape, const MemberReader<R>* readers,
                   void* const* members) {
  for (size_t i = 0; i < shape.count; ++i) {
    auto more = seq.has_next();
    if (!more) return Err{std::move(more).error()};
    if (!*more) {
      // Only a default lets a member be left off here, so an optional without one fails, unlike in
      // the object form. With three members, the last defaulted, one element gives i = 1 and
      // "invalid length 1"; two elements are enough.
      for (size_t j = i; j < shape.count; ++j) {
        if (!shape.fields[j].defaulted)
          return Err{Error::invalid_length(
              j, Expected(struct_with_elements(shape.name, shape.count), Shape::Record, shape.expected.record_class))};
      }
      return {};
    }
    auto st = readers[i](seq.reader(), members[i]);
    if (!st) return st;
  }
  return {};
}

template <class R>
JStatus read_any(R& r, const RecordShape& shape, const MemberReader<R>* readers, void* const* members) {
  auto map_body = [&](typename R::MapAccess& map) { return read_object<R>(map, shape, readers, members); };
  // An array body would call the catch-all's null reader.
  if (shape.has_rest) return r.read_map(shape.expected, map_body);
  auto seq_body = [&](typename R::SeqAccess& seq) { return read_array<R>(seq, shape, readers, members); };
  return r.read_struct(shape.expected, map_body, seq_body);
}

}  // namespace

JStatus read_record(TextReader& r, const RecordShape& shape, const MemberReader<TextReader>* readers,
                    void* const* members) {
  return read_any(r, shape, readers, members);
}

JStatus read_record(ValueReader& r, const RecordShape& shape, const MemberReader<ValueReader>* readers,
                    void* const* members) {
  return read_any(r, shape, readers, members);
}

void write_extra(std::string& out, const Extra& extra, bool& first) {
  for (const auto& [name, value] : extra) {
    write_member_name(out, name, first);
    json::write(out, value);
  }
}

void write_record(std::string& out, const RecordShape& shape, const MemberWriter* writers,
                  const void* const* members) {
  out.push_back('{');
  bool first = true;
  // A writer clears the flag only when it writes something, so after a left-out first member the
  // second gets no comma.
  for (size_t i = 0; i < shape.count; ++i) writers[i](out, members[i], shape.fields[i], first);
  out.push_back('}');
}

void write_record_with_nulls(std::string& out, const RecordShape& shape, const MemberWriter* writers,
                             const void* const* members) {
  out.push_back('{');
  bool first = true;
  for (size_t i = 0; i < shape.count; ++i) {
    // Changes a copy, as the table is constant and also serves write_record. A member declared to
    // be skipped while empty is written too, an empty list as [].
    FieldInfo every = shape.fields[i];
    every.null_when_absent = true;
    every.skip_when_empty = false;
    writers[i](out, members[i], every, first);
  }
  out.push_back('}');
}

}  // namespace common::json::detail

namespace common::json {

// Defines what record.h declares as extern templates from the same type list, so a type added to
// that list gets both.
#define QV_JSON_DEFINE_SHARED_MEMBER(M)                                         \
  template JStatus detail::read_member<M, TextReader>(TextReader&, void*);     \
  template JStatus detail::read_member<M, ValueReader>(ValueReader&, void*);   \
  template void detail::write_member<M>(std::string&, const void*, const detail::FieldInfo&, bool&);
QV_JSON_SHARED_MEMBER_TYPES(QV_JSON_DEFINE_SHARED_MEMBER)
#undef QV_JSON_DEFINE_SHARED_MEMBER

}  // namespace common::json
