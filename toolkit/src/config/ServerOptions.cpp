/*
 * Parses and validates the server's options with Boost.Program_options. parseServerOptions stores
 * the command line first and the server configuration file second into one variables_map; store
 * keeps the first value it gets for an option, so the command line wins. Each text value is then
 * converted and range-checked, and each path is resolved against the context's working directory.
 * Any problem throws WServer::Exception through refuse. OptionError rebuilds the library's error
 * messages without its repeated placeholder expansion, and a help request ends parsing with an
 * empty-message exception.
 */
#include "config/ServerOptions.h"

#include <Wt/WServer.h>

#include <algorithm>
#include <boost/program_options.hpp>
#include <map>
#include <ostream>
#include <sstream>

#include "config/Values.h"

namespace po = boost::program_options;

namespace Wt::config {

namespace {

// Upper bound for the threads option and for the hardware thread count used as its default.
constexpr int kMaxThreads = 1024;

// The library's own message formatting replaces a placeholder such as "%canonical_option%"
// until none is left, so a name or value that holds its own placeholder spins forever. This
// reads the same parts and fills each placeholder of the template once.
class OptionError : public po::error_with_option_name {
 public:
  // Derives from the library class only to reach its protected members through member pointers
  // named via this class, which may then be applied to any error_with_option_name object.
  static std::string message(const po::error& e) {
    const auto* named = dynamic_cast<const po::error_with_option_name*>(&e);
    // An ambiguous name lists its candidates through its own formatting; without guessing
    // there are none.
    if (!named || dynamic_cast<const po::ambiguous_option*>(&e)) return e.what();

    // A copy, so the computed names can be added without changing the exception.
    std::map<std::string, std::string> values = named->*(&OptionError::m_substitutions);
    values["canonical_option"] = named->get_option_name();
    values["prefix"] = (named->*(&OptionError::get_canonical_option_prefix))();

    std::string text = named->m_error_template;
    // A missing part drops its phrase, e.g. "option '%canonical_option%'" becomes "option".
    for (const auto& [name, phrase] : named->*(&OptionError::m_substitution_defaults)) {
      const auto it = values.find(name);
      if (it != values.end() && !it->second.empty()) continue;
      for (std::size_t at; (at = text.find(phrase.first)) != std::string::npos;)
        text.replace(at, phrase.first.size(), phrase.second);  // the phrases hold no input
    }

    // A single left-to-right pass: "%name%" with a known name is replaced and scanning resumes
    // after the closing '%', so text inserted from a value is never rescanned, e.g. value
    // "--x%prefix%" stays as is. For an unknown name or an unclosed '%', only that '%' is copied.
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const std::size_t close = text[i] == '%' ? text.find('%', i + 1) : std::string::npos;
      const auto it = close == std::string::npos ? values.end()
                                                 : values.find(text.substr(i + 1, close - i - 1));
      if (it == values.end()) {
        out += text[i];
        continue;
      }
      out += it->second;
      i = close;
    }
    return out;
  }
};

po::options_description describeOptions(unsigned hardwareThreads) {
  // Help lines are 100 columns wide, and descriptions get at least 50 of them.
  po::options_description d("Server options", 100, 50);
  // Numbers are taken as text so that a bad one gets a message naming its option and range.
  auto text = [] { return po::value<std::string>(); };
  const std::string threads = "worker threads (default: the hardware threads, " +
                              std::to_string(hardwareThreads) + " here)";
  // The first of these that exists is the one read.
  const std::string config =
      "toolkit configuration file (default: $WT_CONFIG_XML, else wt_config.xml in the "
      "application root, else " +
      std::string(kDefaultWtConfigXml) + ")";
  // clang-format off
  d.add_options()
    ("help,h", "print this text and stop")
    ("threads,t", text(), threads.c_str())
    ("docroot", text(), "document root, then optionally \";/js,/css\": the static path prefixes")
    ("approot", text(), "application root (default: $WT_APP_ROOT, else the working directory)")
    ("config,c", text(), config.c_str())
    ("deploy-path", text(), "path of the application entry point (default: /)")
    ("accesslog", text(), "access log file; \"-\" for none (default: the standard output)")
    ("no-compression", po::bool_switch(), "do not gzip responses")
    ("http-address", text(), "address to listen on for HTTP, e.g. 0.0.0.0")
    ("http-port", text(), "port for HTTP (default: 80)")
    ("https-address", text(), "address to listen on for HTTPS")
    ("https-port", text(), "port for HTTPS (default: 443)")
    ("ssl-certificate", text(), "PEM file with the server's certificate chain, for HTTPS")
    ("ssl-private-key", text(), "PEM file with the server's private key, for HTTPS");
  // clang-format on
  return d;
}

void writeHelp(const ParseContext& context, const po::options_description& description) {
  // With no stream the help text is dropped, but the caller still throws the empty-message
  // exception.
  if (!context.helpOut) return;
  std::ostream& out = *context.helpOut;
  const std::string program = context.args.empty() ? std::string("server") : context.args[0];
  out << "Usage: " << program << " [options]\n\n" << description << '\n';
  if (context.serverConfigurationFile.empty())
    out << "Options are read from the command line only.\n";
  else
    out << "Options are also read from '" << context.serverConfigurationFile
        << "' in the working directory when it exists; the command line wins.\n";
  out.flush();
}

std::string textOption(const po::variables_map& vm, const char* name) {
  // An option absent from both sources reads as empty, which the callers treat as unset.
  return vm.count(name) ? vm[name].as<std::string>() : std::string();
}

// E.g. http-port "8080" gives 8080, while "0x50" or "70000" is refused with the option's name and
// range.
int numberOption(const po::variables_map& vm, const char* name, int fallback, int min, int max) {
  if (!vm.count(name)) return fallback;
  const std::string value = vm[name].as<std::string>();
  int result = 0;
  if (!parseInt(value, min, max, result))
    refuse("Invalid value '" + value + "' for option '" + name + "': expected a number from " +
           std::to_string(min) + " to " + std::to_string(max) + ".");
  return result;
}

// "docroot;/js,/css" gives the document root and the prefixes under which files are served.
void splitDocRoot(const std::string& value, const ParseContext& context, ServerOptions& options) {
  const std::string::size_type semicolon = value.find(';');
  const std::string root = value.substr(0, semicolon);
  // Refuses an absent option and one that begins with ';'.
  if (root.empty()) refuse("No document root: set the option 'docroot'.");

  options.docRoot = resolvePath(root, context.workingDirectory);
  // Without the callback every root is refused.
  if (!context.isReadableDirectory || !context.isReadableDirectory(options.docRoot))
    refuse("Document root '" + root + "' is not a readable directory (option 'docroot').");

  // E.g. "/srv/www; /js/ ,/css,,/js" gives staticPaths "/js" and "/css": entries are trimmed,
  // empty ones skipped, trailing slashes dropped and duplicates kept once, in first-seen order.
  if (semicolon == std::string::npos) return;
  std::istringstream list(value.substr(semicolon + 1));
  std::string prefix;
  while (std::getline(list, prefix, ',')) {
    prefix = trim(prefix);
    if (prefix.empty()) continue;
    if (prefix.front() != '/')
      refuse("Invalid static path '" + prefix + "' in option 'docroot': it must begin with '/'.");
    // "/js/" and "/js" name the same folder.
    while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
    if (std::find(options.staticPaths.begin(), options.staticPaths.end(), prefix) ==
        options.staticPaths.end())
      options.staticPaths.push_back(prefix);
  }
}

}  // namespace

ServerOptions parseServerOptions(const ParseContext& context) {
  // The clamp keeps the default thread count inside the range numberOption accepts, so the default
  // itself passes validation.
  const unsigned hardwareThreads =
      std::clamp<unsigned>(context.hardwareThreads, 1, static_cast<unsigned>(kMaxThreads));
  const po::options_description description = describeOptions(hardwareThreads);
  po::variables_map vm;

  try {
    std::vector<std::string> args;
    // Drops args[0], the program name.
    if (!context.args.empty()) args.assign(context.args.begin() + 1, context.args.end());
    // No positional arguments, and no guessing of abbreviated names: the file cannot guess.
    po::store(
        po::command_line_parser(args)
            .options(description)
            .positional(po::positional_options_description())
            .style(po::command_line_style::default_style & ~po::command_line_style::allow_guessing)
            .run(),
        vm);
  } catch (const po::error& e) {
    refuse("Error on the command line: " + OptionError::message(e));
  }
  // Checked before the file is read, so help works even when the file is broken.
  if (vm.count("help")) {
    writeHelp(context, description);
    throw WServer::Exception(std::string());
  }

  // An absent file is skipped, but a readable one with an unknown option or bad syntax is refused.
  if (!context.serverConfigurationFile.empty() && context.readFile) {
    const std::optional<std::string> file =
        context.readFile(resolvePath(context.serverConfigurationFile, context.workingDirectory));
    // A missing file is normal: the command line alone then decides.
    if (file) {
      try {
        std::istringstream in(*file);
        po::store(po::parse_config_file(in, description), vm);
      } catch (const po::error& e) {
        refuse("Error in '" + context.serverConfigurationFile + "': " + OptionError::message(e));
      }
      if (vm.count("help")) {
        writeHelp(context, description);
        throw WServer::Exception(std::string());
      }
    }
  }

  ServerOptions options;
  // Threads run from 1 to 1024; ports run from 0 to 65535.
  options.threads = numberOption(vm, "threads", static_cast<int>(hardwareThreads), 1, kMaxThreads);
  options.httpPort = numberOption(vm, "http-port", 80, 0, 65535);
  options.httpsPort = numberOption(vm, "https-port", 443, 0, 65535);

  splitDocRoot(textOption(vm, "docroot"), context, options);

  std::string appRoot = textOption(vm, "approot");
  if (appRoot.empty()) appRoot = environment(context, "WT_APP_ROOT").value_or(std::string());
  // With neither the option nor $WT_APP_ROOT, working directory /home/a/app resolves "." to
  // /home/a/app.
  options.appRoot = appRoot.empty() ? resolvePath(".", context.workingDirectory)
                                    : resolvePath(appRoot, context.workingDirectory);

  // Left unresolved; parseServerConfiguration resolves it and refuses it when it cannot be read.
  options.configFile = textOption(vm, "config");
  if (vm.count("deploy-path")) {
    options.deployPath = vm["deploy-path"].as<std::string>();
    if (options.deployPath.empty() || options.deployPath.front() != '/')
      refuse("Invalid value '" + options.deployPath +
             "' for option 'deploy-path': it must begin with '/'.");
  }
  options.accessLog = textOption(vm, "accesslog");
  // bool_switch always stores a value, so this lookup needs no count check.
  options.compression = !vm["no-compression"].as<bool>();

  options.httpAddress = textOption(vm, "http-address");
  options.httpsAddress = textOption(vm, "https-address");
  options.sslCertificate = textOption(vm, "ssl-certificate");
  options.sslPrivateKey = textOption(vm, "ssl-private-key");
  if (options.httpAddress.empty() && options.httpsAddress.empty())
    refuse("No listening address: set the option 'http-address' or 'https-address'.");
  if (!options.httpsAddress.empty() &&
      (options.sslCertificate.empty() || options.sslPrivateKey.empty()))
    refuse("The option 'https-address' needs both 'ssl-certificate' and 'ssl-private-key'.");
  return options;
}

}  // namespace Wt::config
