#pragma once

// Shortcuts are declared as data, one record per command ("group +list", ...), and turned
// into commands of the tree by one framework: the flags, the required-flag check, the
// login and the handler call are the same for all of them. The helpers below dig values
// out of the service's loosely shaped answers and print them the shared ways.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "kelm-cli/cmd/command.hpp"
#include "kelm-cli/internal/client/client.hpp"
#include "kelm-cli/internal/cmdutil/factory.hpp"
#include "kelm-cli/internal/error.hpp"
#include "kelm-cli/internal/upload/upload.hpp"

namespace kelm::shortcuts::common {

using tarmel::json::JsonValue;

enum class Risk { Read, Write, HighRiskWrite };

struct Flag {
  Flag(std::string name, std::string type, std::string def, std::string desc, bool hidden = false,
       bool required = false)
      : Name(std::move(name)), Type(std::move(type)), Default(std::move(def)), Desc(std::move(desc)),
        Hidden(hidden), Required(required) {}

  std::string Name;
  std::string Type;     // "string", "bool" or "int"; any other stops the program
  std::string Default;  // as is for strings, "true" for a true bool; ignored for ints
  std::string Desc;
  bool Hidden = false;
  bool Required = false;  // checked for string flags only, by the framework
  std::vector<std::string> Enum;
};

struct RuntimeContext {
  std::map<std::string, cmd::FlagValue> Flags;  // every declared flag; --json is not in it
  cmdutil::Factory* Factory = nullptr;
  client::KelmClient Client;
  bool JSONOutput = false;

  // The tool's payload (an object); no arguments sends {}. Shortcuts run to the end,
  // so the call is never cancelled.
  Result<JsonValue> Call(std::string_view tool, std::optional<JsonValue> arguments = std::nullopt) const;
  output::Writer& Out() const { return *Factory->IO.Out; }
  output::Writer& ErrOut() const { return *Factory->IO.ErrOut; }
};

using Handler = std::function<Status(const RuntimeContext&)>;

struct Shortcut {
  std::string Service;
  std::string Command;  // "+list"
  std::string Short;
  std::string Long;
  common::Risk Risk = Risk::Read;
  std::vector<Flag> Flags;
  Handler Execute;
};

// The command for one record: --json first, then the record's flags in order.
cmd::Command NewShortcutCmd(cmdutil::Factory& f, const Shortcut& s);

// Adds one command per record under the service command, in order.
void Register(cmd::Command& service, cmdutil::Factory& f, const std::vector<Shortcut>& shortcuts);

// A declared flag's value (empty, false or 0 when it holds another type); a name the
// shortcut does not declare stops the program.
std::string FlagStr(const RuntimeContext& rc, const std::string& name);
bool FlagBool(const RuntimeContext& rc, const std::string& name);
std::int64_t FlagInt(const RuntimeContext& rc, const std::string& name);

// Pretty JSON on standard output, object keys sorted, no HTML escaping.
Status PrintJSON(const RuntimeContext& rc, const JsonValue& value);
void PrintTable(const RuntimeContext& rc, const std::vector<std::string>& headers,
                const std::vector<std::vector<std::string>>& rows);

// The first object under `key` of these: object, object.resp_data, object.result,
// object.result.resp_data, object.result.body.resp_data.
const JsonValue* FindNestedMap(const JsonValue& object, std::string_view key);
// A text as it is, an integer in decimal (exact), another number rounded to a whole one,
// anything else in its general text form; none for a missing key or null.
std::optional<std::string> ExtractAnyID(const JsonValue& object, std::string_view key);
// A list as it is; anything else (none included) as an empty list.
tarmel::json::JsonArray ToInterfaceSlice(const JsonValue* value);

// Where extractList looks besides the object's own key: the group answers may nest their
// lists under "result".
enum class ListLookup { Plain, AlsoResult };
// The list under key (then result.key for AlsoResult, then resp_data.key), or the value
// itself when it is a list; none otherwise.
const JsonValue* extractList(const JsonValue& value, std::string_view key, ListLookup lookup = ListLookup::Plain);
// The value's general text form; empty for a missing key ("<nil>" for null).
std::string strField(const JsonValue& object, std::string_view key);
// The same, but empty for null too.
std::string strFieldNotNil(const JsonValue& object, std::string_view key);
// At most `max` characters, else the first `max` and "…".
std::string truncate(std::string_view text, std::size_t max);

// The TITLE / DIGEST cell of a topic listing: the title in full, else the digest, else
// the content, these two shortened to `max` characters.
std::string TitleOrDigest(const JsonValue& entry, std::size_t max);

// A listing: without --json and with a list found, a table of the list's objects (the
// header alone for an empty list); otherwise the whole payload as JSON.
Status PrintListing(const RuntimeContext& rc, const JsonValue& payload, const JsonValue* list,
                    const std::vector<std::string>& headers,
                    const std::function<std::vector<std::string>(const JsonValue&)>& row);
// A write: the "✓ ..." line, then the payload as JSON, with or without --json.
Status PrintWritten(const RuntimeContext& rc, std::string_view line, const JsonValue& payload);

// The --files value split at commas, pieces trimmed (empty ones kept, to fail the check).
std::vector<std::string> SplitFiles(std::string_view files);
// Checks and uploads the --files paths (nothing when empty), progress on standard error.
Result<upload::UploadResult> UploadFiles(const RuntimeContext& rc, bool note_mode);

// An id as one percent-encoded path segment, so it can only name the one resource.
std::string PathSegment(std::string_view id);

// The arguments of call_kelm_api; a body (when given) goes under "req_data".
JsonValue APIArgs(std::string_view method, std::string path, std::optional<JsonValue> req_data = std::nullopt);

// The arguments of a paged listing: `first`, then "limit" (--limit, or `default_limit`
// when that is 0 or less), then "end_time" when --end-time is given.
JsonValue PagedArgs(const RuntimeContext& rc, tarmel::json::JsonMember first, std::int64_t default_limit);

// The checks every edit makes before reading the record: --clear-files and --files not
// together, and at least one of --text, --files and --clear-files.
Status CheckEditFlags(const RuntimeContext& rc);

// The current user's id through the Factory.
Result<std::string> CurrentUserID(const RuntimeContext& rc);

// A JSON object built from members in any order.
JsonValue Object(std::vector<tarmel::json::JsonMember> members);
// A list of texts.
JsonValue TextList(const std::vector<std::string>& items);

}  // namespace kelm::shortcuts::common
