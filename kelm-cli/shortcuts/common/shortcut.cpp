/*
 * Turns each declared shortcut record into a command. NewShortcutCmd builds the flag list and a
 * run closure; the closure checks required string flags, gets a client from the Factory, copies
 * the invocation's declared flag values into a RuntimeContext and calls the record's handler.
 * Handlers then read flags through FlagStr, FlagBool and FlagInt, which stop the program on an
 * undeclared name. They build call arguments with Object, APIArgs and PagedArgs and dig results
 * out of loosely nested answers with FindNestedMap and extractList. They print through
 * PrintListing or PrintWritten, which use the output streams of the RuntimeContext's Factory.
 */
#include "kelm-cli/shortcuts/common/shortcut.hpp"

#include <cmath>
#include <cstdio>

#include "base/hex.hpp"
#include "base/misuse.hpp"
#include "kelm-cli/internal/output/output.hpp"
#include "kelm-cli/internal/output/utf8.hpp"

namespace kelm::shortcuts::common {

namespace j = tarmel::json;

namespace {

// A shortcut's flags are fixed in code: a name no record declares, or a type the
// framework does not know, is a typo that must fail the first test that reaches it.
[[noreturn]] void misuse_of_flag(const std::string& what) { tarmel::base::misuse(what.c_str()); }

// Shared lookup behind FlagStr, FlagBool and FlagInt; misuse never returns, so it->second is
// reached only for a name that is present.
const cmd::FlagValue& declared_flag(const RuntimeContext& rc, const std::string& name) {
  auto it = rc.Flags.find(name);
  if (it == rc.Flags.end()) misuse_of_flag("shortcut flag --" + name + " is not declared");
  return it->second;
}

}  // namespace

cmd::Command NewShortcutCmd(cmdutil::Factory& f, const Shortcut& s) {
  cmd::Command c;
  c.use = s.Command;
  c.short_help = s.Short;
  c.long_help = s.Long;
  c.args = cmd::ArgRule::Any;  // positional words are accepted and ignored
  c.flags.push_back({"json", cmd::FlagType::Bool, "false", "Output result as JSON"});
  for (const auto& fl : s.Flags) {
    cmd::FlagSpec flag;
    flag.name = fl.Name;
    flag.help = fl.Desc;
    flag.hidden = fl.Hidden;
    // Types are matched by exact spelling, so "integer" or "Bool" reaches the misuse branch below.
    if (fl.Type == "bool") {
      flag.type = cmd::FlagType::Bool;
      // Any default other than the exact text "true", "1" or "TRUE" included, becomes false.
      flag.default_value = fl.Default == "true" ? "true" : "false";
    } else if (fl.Type == "string") {
      flag.type = cmd::FlagType::String;
      flag.default_value = fl.Default;
    } else if (fl.Type == "int") {
      flag.type = cmd::FlagType::Int;  // starts at 0: the handler applies its own default
    } else {
      misuse_of_flag("shortcut " + s.Service + " " + s.Command + " declares --" + fl.Name + " of unknown type \"" +
                     fl.Type + "\"");
    }
    c.flags.push_back(std::move(flag));
  }
  // The Factory is captured by address, so it must outlive the command; the record is copied into
  // the closure, so the caller's vector may go away after Register returns.
  cmdutil::Factory* factory = &f;
  const Shortcut shortcut = s;
  c.run = [factory, shortcut](const cmd::Invocation& inv) -> Status {
    // Runs before any client is made, so a missing required flag fails without asking the Factory
    // for a client; an empty value such as --text "" counts as missing.
    for (const auto& fl : shortcut.Flags)
      if (fl.Required && fl.Type == "string" && inv.String(fl.Name).empty())
        return output::ErrValidation("--" + fl.Name + " is required");
    // A client failure is returned as is and the handler never runs.
    auto client = factory->KelmClient();
    if (!client.ok()) return client.error();
    RuntimeContext rc;
    // Only names the record declares are copied, which keeps --json out of rc.Flags; a declared
    // name absent from the invocation's map stays absent here too, and reading it later through
    // the Flag helpers would stop the program.
    for (const auto& fl : shortcut.Flags)
      if (auto it = inv.flags.find(fl.Name); it != inv.flags.end()) rc.Flags[fl.Name] = it->second;
    rc.Factory = factory;
    rc.Client = std::move(*client);
    rc.JSONOutput = inv.Bool("json");
    return shortcut.Execute(rc);
  };
  return c;
}

void Register(cmd::Command& service, cmdutil::Factory& f, const std::vector<Shortcut>& shortcuts) {
  for (const auto& s : shortcuts) service.children.push_back(NewShortcutCmd(f, s));
}

Result<JsonValue> RuntimeContext::Call(std::string_view tool, std::optional<JsonValue> arguments) const {
  // A given arguments value is passed on unchanged; none is turned into an empty object rather
  // than sent as no arguments.
  return Client.CallMCP(nullptr, tool, arguments ? std::move(arguments) : std::optional<JsonValue>(JsonValue::object()));
}

std::string FlagStr(const RuntimeContext& rc, const std::string& name) {
  const auto* s = std::get_if<std::string>(&declared_flag(rc, name));
  return s != nullptr ? *s : std::string();
}

bool FlagBool(const RuntimeContext& rc, const std::string& name) {
  const auto* b = std::get_if<bool>(&declared_flag(rc, name));
  return b != nullptr && *b;
}

std::int64_t FlagInt(const RuntimeContext& rc, const std::string& name) {
  const auto* i = std::get_if<std::int64_t>(&declared_flag(rc, name));
  return i != nullptr ? *i : 0;
}

Status PrintJSON(const RuntimeContext& rc, const JsonValue& value) { return output::PrintJSON(rc.Out(), value); }

void PrintTable(const RuntimeContext& rc, const std::vector<std::string>& headers,
                const std::vector<std::vector<std::string>>& rows) {
  output::PrintTable(rc.Out(), headers, rows);
}

namespace {

// Null in, null out, so lookups nest as object_at(object_at(x, a), b) with no checks between; a
// key holding a non-object counts as absent.
const JsonValue* object_at(const JsonValue* v, std::string_view key) {
  if (v == nullptr) return nullptr;
  const JsonValue* m = v->find(key);
  return m != nullptr && m->is_object() ? m : nullptr;
}

// Same contract for arrays; an empty array is still returned, not treated as absent.
const JsonValue* list_at(const JsonValue* v, std::string_view key) {
  if (v == nullptr) return nullptr;
  const JsonValue* m = v->find(key);
  return m != nullptr && m->is_array() ? m : nullptr;
}

}  // namespace

// Each step descends only into objects, so a non-object at any key falls through to the next
// place: {"note":"text","resp_data":{"note":{...}}} yields the resp_data one.
const JsonValue* FindNestedMap(const JsonValue& object, std::string_view key) {
  if (const auto* m = object_at(&object, key)) return m;
  if (const auto* m = object_at(object_at(&object, "resp_data"), key)) return m;
  const JsonValue* result = object_at(&object, "result");
  // Without an object under result, the result paths and body are not tried at all.
  if (result == nullptr) return nullptr;
  if (const auto* m = object_at(result, key)) return m;
  if (const auto* m = object_at(object_at(result, "resp_data"), key)) return m;
  const JsonValue* body = object_at(result, "body");
  if (body == nullptr) return nullptr;
  return object_at(object_at(body, "resp_data"), key);
}

std::optional<std::string> ExtractAnyID(const JsonValue& object, std::string_view key) {
  const JsonValue* v = object.find(key);
  // Null and missing both give none, while an empty string gives an empty id, so callers can tell
  // a blank id from an absent one.
  if (v == nullptr || v->is_null()) return std::nullopt;
  switch (v->kind()) {
    case JsonValue::Kind::String: return std::string(v->as_string());
    // Integers keep their exact digits; going through a double would turn 2^60+1 into 2^60.
    case JsonValue::Kind::U64: return std::to_string(v->as_u64());
    case JsonValue::Kind::I64: return std::to_string(v->as_i64());
    case JsonValue::Kind::F64:
      // Non-finite values skip printf and go on to GeneralText through the fallthrough.
      if (std::isfinite(v->as_f64())) {
        // 400 bytes hold the longest finite double printed with %.0f: 309 digits plus a sign and
        // the terminator.
        char buf[400];
        // %.0f rounds by the current rounding mode, half to even by default, so 2.5 becomes "2"
        // and 12345.0 becomes "12345".
        std::snprintf(buf, sizeof buf, "%.0f", v->as_f64());
        return std::string(buf);
      }
      [[fallthrough]];
    default: return client::GeneralText(*v);
  }
}

j::JsonArray ToInterfaceSlice(const JsonValue* value) {
  // The return type is a value, so the caller gets its own array of elements, not a view into the
  // answer.
  if (value == nullptr || !value->is_array()) return {};
  return value->as_array();
}

const JsonValue* extractList(const JsonValue& value, std::string_view key, ListLookup lookup) {
  // For an object only these fixed places are tried, and result.key comes before resp_data.key, so
  // with AlsoResult a list under result wins.
  if (value.is_object()) {
    if (const auto* l = list_at(&value, key)) return l;
    if (lookup == ListLookup::AlsoResult)
      if (const auto* l = list_at(object_at(&value, "result"), key)) return l;
    if (const auto* l = list_at(object_at(&value, "resp_data"), key)) return l;
    return nullptr;
  }
  // A bare array is taken whole, whatever key was asked for; a string, number or other scalar
  // gives none.
  return value.is_array() ? &value : nullptr;
}

std::string strField(const JsonValue& object, std::string_view key) {
  const JsonValue* v = object.find(key);
  return v == nullptr ? std::string() : client::GeneralText(*v);
}

std::string strFieldNotNil(const JsonValue& object, std::string_view key) {
  const JsonValue* v = object.find(key);
  return v == nullptr || v->is_null() ? std::string() : client::GeneralText(*v);
}

std::string truncate(std::string_view text, std::size_t max) { return output::TruncateRunes(text, max); }

std::string TitleOrDigest(const JsonValue& entry, std::size_t max) {
  // The title is returned uncut; only digest and content are shortened, and a null field counts as
  // empty so "<nil>" never reaches the table.
  std::string t = strFieldNotNil(entry, "title");
  if (!t.empty()) return t;
  t = truncate(strFieldNotNil(entry, "digest"), max);
  if (!t.empty()) return t;
  return truncate(strFieldNotNil(entry, "content"), max);
}

Status PrintListing(const RuntimeContext& rc, const JsonValue& payload, const JsonValue* list,
                    const std::vector<std::string>& headers,
                    const std::function<std::vector<std::string>(const JsonValue&)>& row) {
  // A null list, as from an answer of an unexpected shape, falls back to printing the whole
  // payload so nothing is dropped.
  if (rc.JSONOutput || list == nullptr) return PrintJSON(rc, payload);
  std::vector<std::vector<std::string>> rows;
  // Entries that are not objects are skipped, so the table can have fewer rows than the list has
  // items.
  for (const auto& entry : list->as_array())
    if (entry.is_object()) rows.push_back(row(entry));
  PrintTable(rc, headers, rows);
  return {};
}

Status PrintWritten(const RuntimeContext& rc, std::string_view line, const JsonValue& payload) {
  (void)output::PrintText(rc.Out(), std::string(line) + "\n");
  return PrintJSON(rc, payload);
}

std::vector<std::string> SplitFiles(std::string_view files) {
  std::vector<std::string> out;
  // Each pass takes the text up to the next comma and stops after the piece with none, so "a,b,"
  // gives "a", "b" and "", and an empty input gives one empty piece.
  for (;;) {
    const std::size_t comma = files.find(',');
    out.emplace_back(output::TrimSpace(files.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    files.remove_prefix(comma + 1);
  }
  return out;
}

Result<upload::UploadResult> UploadFiles(const RuntimeContext& rc, bool note_mode) {
  const std::string files = FlagStr(rc, "files");
  // Returning here before splitting keeps the single empty piece SplitFiles would make from
  // reaching Validate.
  if (files.empty()) return upload::UploadResult{};
  const auto paths = SplitFiles(files);
  // All paths are checked before any upload starts, so one bad path uploads nothing.
  if (auto st = upload::Validate(paths, note_mode); !st.ok()) return st.error();
  return upload::Upload(nullptr, rc.Client, paths, rc.ErrOut());
}

std::string PathSegment(std::string_view id) {
  // "." and ".." would still step through the path; write their dots encoded too.
  const bool dots_only = !id.empty() && id.find_first_not_of('.') == std::string_view::npos;
  std::string out;
  for (unsigned char ch : id) {
    // Any byte outside A-Z, a-z, 0-9 and -_.~ becomes %XX of that byte, so '/' (0x2F) becomes %2F
    // and each UTF-8 byte of a non-ASCII character is encoded on its own.
    const bool unreserved = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
                            ch == '-' || ch == '_' || ch == '~' || (ch == '.' && !dots_only);
    if (unreserved) {
      out += static_cast<char>(ch);
    } else {
      out += '%';
      out += tarmel::base::kHexUpper[ch >> 4];
      out += tarmel::base::kHexUpper[ch & 15];
    }
  }
  return out;
}

JsonValue Object(std::vector<j::JsonMember> members) { return JsonValue(j::JsonObject::from_members(std::move(members))); }

JsonValue TextList(const std::vector<std::string>& items) {
  j::JsonArray a;
  for (const auto& s : items) a.push_back(JsonValue(s));
  return JsonValue(std::move(a));
}

// E.g. APIArgs("GET", "/groups/5") gives {"method":"GET","path":"/groups/5"} with no body key;
// with req_data R it adds "body":{"req_data":R}.
JsonValue APIArgs(std::string_view method, std::string path, std::optional<JsonValue> req_data) {
  std::vector<j::JsonMember> m;
  m.push_back({"method", JsonValue(method)});
  m.push_back({"path", JsonValue(std::move(path))});
  if (req_data) m.push_back({"body", Object({{"req_data", std::move(*req_data)}})});
  return Object(std::move(m));
}

JsonValue PagedArgs(const RuntimeContext& rc, j::JsonMember first, std::int64_t default_limit) {
  // FlagInt and FlagStr stop the program when the record does not declare --limit or --end-time,
  // so every shortcut that calls this must declare both.
  std::int64_t limit = FlagInt(rc, "limit");
  // Zero and negative values both fall back, e.g. --limit -3 with a default_limit of 20 sends 20.
  if (limit <= 0) limit = default_limit;
  std::vector<j::JsonMember> args;
  args.push_back(std::move(first));
  args.push_back({"limit", JsonValue(limit)});
  if (const std::string end = FlagStr(rc, "end-time"); !end.empty()) args.push_back({"end_time", JsonValue(end)});
  return Object(std::move(args));
}

Status CheckEditFlags(const RuntimeContext& rc) {
  // All three of --files, --clear-files and --text must be declared by the record, since each is
  // read through the Flag helpers.
  const bool files = !FlagStr(rc, "files").empty();
  const bool clear = FlagBool(rc, "clear-files");
  // The conflict is checked first, so giving both flags reports the conflict rather than anything
  // about --text.
  if (clear && files) return Error::New("--clear-files 和 --files 不能同时使用");
  if (FlagStr(rc, "text").empty() && !files && !clear) return Error::New("请提供 --text、--files 或 --clear-files");
  return {};
}

Result<std::string> CurrentUserID(const RuntimeContext& rc) {
  // A failure getting the auth configuration is passed back unchanged.
  auto c = rc.Factory->AuthConfig();
  if (!c.ok()) return c.error();
  return c->UserID;
}

}  // namespace kelm::shortcuts::common
