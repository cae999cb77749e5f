#include "kelm-cli/shortcuts/common/shortcut.hpp"

#include "kelm-cli/internal/output/output.hpp"

namespace kelm::shortcuts::common {

cmd::Command NewShortcutCmd(cmdutil::Factory& f, const Shortcut& s) {
  cmd::Command c;
  c.use = s.Command;
  c.short_help = s.Short;
  c.long_help = s.Long;
  c.args = cmd::ArgRule::Any;  // positional words are accepted and ignored
  c.flags.push_back({"json", cmd::FlagType::Bool, "false", "Output result as JSON"});
  for (const auto& fl : s.Flags) {
    cmd::FlagSpec spec;
    spec.name = fl.Name;
    spec.help = fl.Desc;
    spec.hidden = fl.Hidden;
    if (fl.Type == "bool") {
      spec.type = cmd::FlagType::Bool;
      spec.default_value = fl.Default == "true" ? "true" : "false";
    } else if (fl.Type == "string") {
      spec.type = cmd::FlagType::String;
      spec.default_value = fl.Default;
    } else if (fl.Type == "int") {
      spec.type = cmd::FlagType::Int;  // starts at 0: the handler applies its own default
    } else {
      continue;
    }
    c.flags.push_back(std::move(spec));
  }
  cmdutil::Factory* factory = &f;
  const Shortcut shortcut = s;
  c.run = [factory, shortcut](const cmd::Invocation& inv) -> Status {
    for (const auto& fl : shortcut.Flags)
      if (fl.Required && fl.Type == "string" && inv.String(fl.Name).empty())
        return output::ErrValidation("--" + fl.Name + " is required");
    auto client = factory->KelmClient();
    if (!client.ok()) return client.error();
    RuntimeContext rc;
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

std::string FlagStr(const RuntimeContext& rc, const std::string& name) {
  auto it = rc.Flags.find(name);
  if (it == rc.Flags.end()) return {};
  const auto* s = std::get_if<std::string>(&it->second);
  return s != nullptr ? *s : std::string();
}

bool FlagBool(const RuntimeContext& rc, const std::string& name) {
  auto it = rc.Flags.find(name);
  if (it == rc.Flags.end()) return false;
  const auto* b = std::get_if<bool>(&it->second);
  return b != nullptr && *b;
}

std::int64_t FlagInt(const RuntimeContext& rc, const std::string& name) {
  auto it = rc.Flags.find(name);
  if (it == rc.Flags.end()) return 0;
  const auto* i = std::get_if<std::int64_t>(&it->second);
  return i != nullptr ? *i : 0;
}

Handler NotBuilt(std::string label) {
  return [label](const RuntimeContext&) -> Status { return cmdutil::NotBuilt(label); };
}

}  // namespace kelm::shortcuts::common
