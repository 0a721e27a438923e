// The tool's command lines through CLI11. CLI11 does the reading; a pass before it takes
// out the secret values and finds what CLI11 would word as its own (a value missing, a
// value given to a flag), and what is left over after it is named as the tool says it.
#include "tools/quillbox/command_line.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "tools/quillbox/command_help.h"
#include "tools/quillbox/host_system.h"
#include "tools/quillbox/names.h"
#include "tools/quillbox/secret_os.h"

namespace {

// What CLI11 receives in place of a secret value.
constexpr const char* SecretStandIn = "(secret)";

std::vector<std::string> SplitNames(const char* names) {
  std::vector<std::string> out;
  std::string all = names;
  size_t start = 0;
  while (start <= all.size()) {
    size_t comma = all.find(',', start);
    if (comma == std::string::npos) comma = all.size();
    out.push_back(all.substr(start, comma - start));
    start = comma + 1;
  }
  return out;
}

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The option a `--name=value` argument names, or the argument itself.
std::string OptionPart(const std::string& arg) {
  size_t equals = arg.find('=');
  return arg.compare(0, 2, "--") == 0 && equals != std::string::npos ? arg.substr(0, equals) : arg;
}

}  // namespace

TCommandLine::TCommandLine(const char* command) : Command(command) {
  App.name(std::string("quillbox ") + command);
  App.set_help_flag();  // our own -h/--help, below, with our own text
  App.allow_extras();   // unknown options are named by ReadCommandLine
  App.add_flag("-h,--help", Help);
  App.add_option("OPERAND", Operands);
}

void AddFlag(TCommandLine& line, const char* names, bool& into) { line.App.add_flag(names, into); }

void AddValue(TCommandLine& line, const char* names, std::string& into) {
  // As most tools read them: the last of several is the one that counts.
  line.App.add_option(names, into)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  for (const std::string& n : SplitNames(names)) line.ValueNames.push_back(n);
}

void AddValues(TCommandLine& line, const char* names, std::vector<std::string>& into) {
  line.App.add_option(names, into)->allow_extra_args(false)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  for (const std::string& n : SplitNames(names)) line.ValueNames.push_back(n);
}

void AddSecret(TCommandLine& line, const char* name, char*& into) {
  TSecretOption secret;
  secret.Name = name;
  secret.Into = &into;
  secret.Option = line.App.add_option(name)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)->allow_extra_args(false);
  line.Secrets.push_back(secret);
  line.ValueNames.push_back(name);
}

bool Given(const TCommandLine& line, const char* name) {
  const CLI::Option* option = line.App.get_option_no_throw(name);
  return option != nullptr && option->count() > 0;
}

int ReportUsageError(const char* command, const std::string& problem) {
  fprintf(stderr, "quillbox %s: %s\n", command, problem.c_str());
  PrintUsageLine(command, stderr);
  return 1;
}

bool ReadCommandLine(TCommandLine& line, int argc, char** argv, int& exit) {
  exit = 1;
  std::vector<std::string> args = Utf8Arguments(argc, argv);
  std::string problem;
  // Where each option's value is, as CLI11 will read it: the argument after an option that
  // takes one, unless the option holds it behind '='. Operands after "--" are left alone.
  for (size_t i = 0; i < args.size() && problem.empty(); ++i) {
    std::string& arg = args[i];
    if (arg == "--") break;
    std::string option = OptionPart(arg);
    bool secret = std::any_of(line.Secrets.begin(), line.Secrets.end(),
                              [&](const TSecretOption& s) { return s.Name == option; });
    if (option != arg) {
      std::string value = arg.substr(option.size() + 1);
      if (Contains(line.ValueNames, option) && value.empty()) problem = option + " needs a value";
      else if (!Contains(line.ValueNames, option) && line.App.get_option_no_throw(option) != nullptr)
        problem = option + " takes no value";
      if (secret) {
        for (TSecretOption& s : line.Secrets)
          if (s.Name == option) *s.Into = argv[i] + option.size() + 1;
        WipeSecret(arg.data(), arg.size());
        arg = option + "=" + SecretStandIn;
      }
      continue;
    }
    if (!Contains(line.ValueNames, arg)) continue;
    if (i + 1 >= args.size()) {
      problem = arg + " needs a value";
      break;
    }
    ++i;
    if (secret) {
      for (TSecretOption& s : line.Secrets)
        if (s.Name == option) *s.Into = argv[i];
      WipeSecret(args[i].data(), args[i].size());
      args[i] = SecretStandIn;
    }
  }
  if (!problem.empty()) {
    ReportUsageError(line.Command, problem);
    return false;
  }
  std::reverse(args.begin(), args.end());  // CLI11 takes them from the back
  try {
    line.App.parse(args);
  } catch (const CLI::ParseError& e) {
    ReportUsageError(line.Command, e.what());
    return false;
  }
  if (line.Help) {
    PrintCommandHelp(line.Command, stdout);
    exit = 0;
    return false;
  }
  for (const std::string& extra : line.App.remaining()) {
    if (extra == "--") continue;
    ReportUsageError(line.Command, "unknown option " + OptionPart(extra));
    return false;
  }
  return true;
}

std::string ThreadsProblem(const std::string& value, unsigned& threads) {
  bool digits = !value.empty() && value.size() <= 3 && value.find_first_not_of("0123456789") == std::string::npos;
  if (!digits || std::stoi(value) < 1 || std::stoi(value) > static_cast<int>(MaxThreads))
    return "--threads takes a number from 1 to " + std::to_string(MaxThreads) + ", not '" + ShownName(value) + "'";
  threads = static_cast<unsigned>(std::stoi(value));
  return "";
}
