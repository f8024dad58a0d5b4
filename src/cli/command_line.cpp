/*
 * Turns the arguments and the two environment values into a command to run, a help text or a
 * complaint. CLI11 matches the words, but it is set to let surplus words and a missing command
 * through, so that these are reported here in Russian. After the parse the checks run in a fixed
 * order: surplus words, no command, empty arguments, then token and address; the first that fails
 * gives the message. The settings of the program must be made before its commands are added,
 * because a CLI11 subcommand copies them from its parent when it is created.
 */
#include "cli/command_line.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <map>
#include <memory>

#include "cli/help_formatter.h"

namespace orrelin::cli {
namespace {

constexpr const char* kSeeHelp = "Справка: orrelin --help\n";
constexpr const char* kNoModel = "укажите модель, например: orrelin download Watch6,1";
constexpr const char* kNoFile = "укажите файл IPSW: orrelin choose ФАЙЛ";

// Adds the line feed that ParsedCommandLine::message promises, if CLI11's text does not end with
// one.
ParsedCommandLine helpText(std::string text) {
  if (!text.ends_with('\n')) text += '\n';
  return {ParsedCommandLine::Outcome::kHelp, {}, std::move(text)};
}

// The first word of each pair is the key under which CLI11 looks a label up; a key that does not
// match exactly leaves the English word in the help.
void russianHelp(CLI::App& app) {
  const auto formatter = std::make_shared<HelpFormatter>();
  formatter->label("Usage", "Запуск");
  formatter->label("OPTIONS", "ПАРАМЕТРЫ");
  formatter->label("SUBCOMMAND", "КОМАНДА");
  formatter->label("SUBCOMMANDS", "КОМАНДА");
  formatter->label("Positionals", "Аргументы");
  formatter->label("TEXT", "ТЕКСТ");
  formatter->label("REQUIRED", "обязательно");
  formatter->column_width(24);
  app.formatter(formatter);
}

// The app owns the returned command, so the pointer is good for as long as the app lives.
// allow_extras makes the command keep words it does not know, to be read later with remaining(),
// instead of throwing.
CLI::App* addCommand(CLI::App& app, const char* name, const char* description) {
  CLI::App* sub = app.add_subcommand(name, description);
  sub->group("Команды");
  sub->set_help_flag("-h,--help", "показать справку по команде");
  sub->allow_extras();
  return sub;
}

ParsedCommandLine usageError(const std::string& complaint) {
  return {ParsedCommandLine::Outcome::kUsageError, {}, "orrelin: " + complaint + "\n" + kSeeHelp};
}

// Words CLI11 could not place: unknown options, unknown commands, surplus arguments.
std::string complaintAbout(const std::string& word, bool commandGiven) {
  // The dash is tested first, so `status --verbose` and `--verbose status` get the same complaint.
  // Of the other words, `flash` alone is taken for a command, and `now` in `status now` for a
  // surplus argument.
  if (word.starts_with("-")) return "неизвестный параметр " + word;
  if (!commandGiven) return "неизвестная команда " + word;
  return "лишний аргумент " + word;
}

// CLI11's own complaints that remain after the checks of our own: an option without its
// value, mostly. "--token: 1 required TEXT missing" names the option first.
std::string complaintAbout(const CLI::ParseError& e) {
  const std::string what = e.what();
  // In "--token-file: 1 required ..." the colon is at index 12, so the first 12 characters are the
  // option's name. Text of another shape is quoted whole by the last return.
  const std::size_t colon = what.find(':');
  if (what.starts_with("-") && colon != std::string::npos) {
    return "у параметра " + what.substr(0, colon) + " нет значения";
  }
  return "командная строка не разобрана (" + what + ")";
}

}  // namespace

ParsedCommandLine parseCommandLine(const std::vector<std::string>& args, std::string_view envUrl,
                                   std::string_view envToken) {
  CLI::App app(
      "orrelin: стирает и заново прошивает Apple Watch через службу orrelin-service, которую "
      "запускает рядом с собой (или через уже запущенную: --service-url и --token-file).",
      "orrelin");
  russianHelp(app);
  app.option_defaults()->group("Параметры");
  app.set_help_flag("-h,--help", "показать справку");
  // Zero commands are allowed so that their absence gets our own message. With at most one, the
  // second word of `status catalog` is a surplus argument and not another command.
  app.require_subcommand(0, 1);
  // Hands options that a command does not know to the program, which makes `status --json` equal
  // to `--json status`.
  app.fallthrough();
  app.allow_extras();
  // A path such as /fw/a.ipsw is an argument, never a Windows-style "/option".
  app.allow_windows_style_options(false);
  app.footer(
      "Коды выхода: 0 успех, 1 операция не удалась (текст ошибки в stderr), 2 неверная "
      "командная строка, 3 служба не запустилась или недоступна.\n"
      "Справка по команде: orrelin КОМАНДА --help");

  // CLI11 keeps references to these variables and fills them during app.parse, so they must
  // outlive the parse and mean nothing before it.
  Invocation inv;
  std::string url;
  std::string token;
  std::string tokenFile;
  std::string confirm;
  std::string ipsw;
  app.add_flag("--json", inv.json, "ответы службы одним документом JSON в stdout");
  app.add_option("--service-url", url,
                 "адрес уже запущенной службы, http://127.0.0.1:ПОРТ (или ORRELIN_SERVICE_URL)")
      ->type_name("URL");
  app.add_option("--token-file", tokenFile,
                 "файл с токеном этой службы, доступный только вам (права 0600)")
      ->type_name("ФАЙЛ");
  app.add_option("--token", token,
                 "токен этой службы (виден в списке процессов: лучше ORRELIN_TOKEN или "
                 "--token-file)")
      ->type_name("ТОКЕН");

  std::map<Command, CLI::App*> subs;
  subs[Command::kStatus] = addCommand(app, "status", "часы, их режим и выбранный IPSW");
  subs[Command::kCatalog] =
      addCommand(app, "catalog", "каталог: новейшая прошивка для каждой модели");
  CLI::App* download = addCommand(app, "download", "скачать IPSW модели из CDN Apple");
  // Shares inv.argument with the file of `choose`; the two cannot clash, as at most one command is
  // parsed.
  download->add_option("model", inv.argument, "тип модели из каталога, например Watch6,1")
      ->type_name("МОДЕЛЬ")
      ->required();
  subs[Command::kDownload] = download;
  CLI::App* choose = addCommand(app, "choose", "выбрать файл IPSW на диске");
  choose->add_option("file", inv.argument, "путь к файлу .ipsw")->type_name("ФАЙЛ")->required();
  subs[Command::kChoose] = choose;
  CLI::App* restore =
      addCommand(app, "restore", "стереть часы и записать выбранный (или указанный) IPSW");
  // Not required, and kept in a variable of its own, so that inv.ipsw can stay without a value
  // when no file is named.
  restore->add_option("file", ipsw, "выбрать сначала этот файл .ipsw")->type_name("ФАЙЛ");
  restore->add_option("--confirm", confirm, "слово подтверждения, для сценариев")
      ->type_name("СЛОВО");
  subs[Command::kRestore] = restore;
  subs[Command::kJob] = addCommand(app, "job", "следить за текущей операцией");
  subs[Command::kCancel] = addCommand(app, "cancel", "отменить текущую операцию");

  // CLI11 takes the words of a vector from its back, so they go in last first: {"download",
  // "Watch6,1"} becomes {"Watch6,1", "download"}.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  // The help requests and RequiredError derive from ParseError, so their handlers must stand
  // before its own; otherwise --help would end as a usage error.
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    // app.help() gives the help of the command if one was parsed, so `restore -h` shows that of
    // `restore`.
    return helpText(app.help());
  } catch (const CLI::CallForAllHelp&) {
    return helpText(app.help("", CLI::AppFormatMode::All));
  } catch (const CLI::RequiredError& e) {
    if (download->parsed()) return usageError(kNoModel);
    if (choose->parsed()) return usageError(kNoFile);
    return usageError(complaintAbout(e));
  } catch (const CLI::ParseError& e) {
    return usageError(complaintAbout(e));
  }

  const auto chosen = std::find_if(subs.begin(), subs.end(),
                                   [](const auto& entry) { return entry.second->parsed(); });
  // `true` also collects the words left over in the commands, not just those of the program.
  const std::vector<std::string> extras = app.remaining(true);
  // Comes before the check for a missing command, so that `flash` is called an unknown command
  // instead of being answered with a request for one.
  if (!extras.empty()) return usageError(complaintAbout(extras.front(), chosen != subs.end()));
  if (chosen == subs.end()) return usageError("укажите команду");
  inv.command = chosen->first;
  // An empty word, as in `download ""`, counts as given for required(), so it is caught here.
  if (inv.command == Command::kDownload && inv.argument.empty()) return usageError(kNoModel);
  if (inv.command == Command::kChoose && inv.argument.empty()) return usageError(kNoFile);
  // count() tells "not given" from "given but empty", which the string alone cannot.
  if (restore->count("file") > 0) inv.ipsw = ipsw;
  if (restore->count("--confirm") > 0) inv.confirmation = confirm;

  const bool tokenGiven = app.count("--token") > 0;
  const bool tokenFileGiven = app.count("--token-file") > 0;
  if (tokenGiven && tokenFileGiven) {
    return usageError("укажите токен одним способом: --token-file или --token");
  }
  if (tokenFileGiven && tokenFile.empty()) return usageError("у параметра --token-file нет файла");
  // Decided by count(), so an empty --service-url still overrides the variable.
  inv.serviceUrl = app.count("--service-url") > 0 ? url : std::string(envUrl);
  inv.tokenFile = tokenFile;
  // The order is --token, then --token-file, then the variable. With a file given the token is
  // left empty, so that a token from the environment cannot stand beside the file.
  inv.token = tokenGiven ? token : tokenFileGiven ? std::string() : std::string(envToken);
  // True when just one of the two is there. A token without an address gives true != false, an
  // error; both missing gives true == true, which means that the front-end starts the service
  // itself.
  if (inv.serviceUrl.empty() != (inv.token.empty() && inv.tokenFile.empty())) {
    return usageError(
        "для уже запущенной службы нужны и адрес, и токен (--service-url и --token-file, или "
        "ORRELIN_SERVICE_URL и ORRELIN_TOKEN)");
  }
  return {ParsedCommandLine::Outcome::kRun, std::move(inv), "",
          tokenGiven ? kTokenOnCommandLine : ""};
}

}  // namespace orrelin::cli
