// The command line and "start.cfg": what each gives, what wins, and what is refused.
#include <Wt/WServer.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <optional>

#include "FakeSystem.h"

using Wt::config::ParseContext;
using Wt::config::parseServerConfiguration;
using Wt::config::ServerOptions;

namespace {

// One accepted run: the arguments after the program name, the text of start.cfg or nullopt when
// there is no such file, the environment, and the checks on the resulting options.
struct OptionsCase {
  const char* name;
  std::vector<std::string> args;
  std::optional<std::string> startCfg;  // nullopt: no such file
  std::map<std::string, std::string> env;
  std::function<void(const ServerOptions&)> check;
};

// Each case gets a fresh FakeSystem, so no file, variable or help text carries over between cases.
TEST(ServerOptions, TableOfAcceptedRuns) {
  const OptionsCase cases[] = {
      {"defaults, start.cfg missing",
       minimalArgs(),
       std::nullopt,
       {},
       [](const ServerOptions& o) {
         // A relative root is resolved against the working directory /srv/app, so "docroot"
         // becomes "/srv/app/docroot".
         EXPECT_EQ(o.docRoot, "/srv/app/docroot");
         EXPECT_TRUE(o.staticPaths.empty());
         EXPECT_EQ(o.httpAddress, "127.0.0.1");
         EXPECT_EQ(o.httpPort, 80);
         EXPECT_EQ(o.httpsAddress, "");
         EXPECT_EQ(o.httpsPort, 443);
         // The default follows hardwareThreads, which FakeSystem sets to 4; the application root
         // defaults to the working directory.
         EXPECT_EQ(o.threads, 4);
         EXPECT_EQ(o.appRoot, "/srv/app");
         EXPECT_EQ(o.configFile, "");
         EXPECT_EQ(o.deployPath, "/");
         EXPECT_EQ(o.accessLog, "");
         EXPECT_TRUE(o.compression);
       }},
      {"everything from start.cfg, comments and blank lines",
       {},
       "# the default run\n\ndocroot = docroot\nhttp-address = 0.0.0.0  \nhttp-port = 8080\n",
       {},
       [](const ServerOptions& o) {
         EXPECT_EQ(o.docRoot, "/srv/app/docroot");
         EXPECT_EQ(o.httpAddress, "0.0.0.0");
         EXPECT_EQ(o.httpPort, 8080);
       }},
      {"the command line wins over start.cfg, which fills the rest",
       {"--http-port", "9090", "--docroot=/srv/other"},
       "docroot = docroot\nhttp-address = 0.0.0.0\nhttp-port = 8080\ndeploy-path = /app\n",
       {},
       [](const ServerOptions& o) {
         // 9090 and /srv/other come from the command line, winning over start.cfg's 8080 and
         // docroot. The address and deploy path are absent from the command line, so they come
         // from start.cfg.
         EXPECT_EQ(o.httpPort, 9090);
         EXPECT_EQ(o.docRoot, "/srv/other");
         EXPECT_EQ(o.httpAddress, "0.0.0.0");
         EXPECT_EQ(o.deployPath, "/app");
       }},
      {"static path list, trimmed, trailing slash dropped, repeats once",
       {"--docroot", "docroot;/js/, /css,,/js", "--http-address", "::1"},
       std::nullopt,
       {},
       [](const ServerOptions& o) {
         EXPECT_EQ(o.docRoot, "/srv/app/docroot");
         // The root is the part before ';' and the rest is a comma list: "/js/" loses its slash, "
         // /css" its space, the empty item is skipped and the second "/js" is dropped, leaving
         // {"/js", "/css"}.
         EXPECT_EQ(o.staticPaths, (std::vector<std::string>{"/js", "/css"}));
       }},
      {"static path list from start.cfg",
       {"--http-address", "::1"},
       "docroot = docroot;/js,/css\n",
       {},
       [](const ServerOptions& o) {
         EXPECT_EQ(o.staticPaths, (std::vector<std::string>{"/js", "/css"}));
       }},
      {"short names and every option",
       {"-t",
        "2",
        "--docroot",
        "./docroot/",
        "--approot",
        "../other",
        "--deploy-path",
        "/web",
        "--accesslog",
        "-",
        "--no-compression",
        "--http-address",
        "127.0.0.1",
        "--http-port",
        "0",
        "--https-address",
        "127.0.0.1",
        "--https-port",
        "8443",
        "--ssl-certificate",
        "cert.pem",
        "--ssl-private-key",
        "key.pem"},
       std::nullopt,
       {},
       [](const ServerOptions& o) {
         EXPECT_EQ(o.threads, 2);
         // "./docroot/" is normalised against /srv/app to "/srv/app/docroot", and "../other" to
         // "/srv/other".
         EXPECT_EQ(o.docRoot, "/srv/app/docroot");
         EXPECT_EQ(o.appRoot, "/srv/other");
         EXPECT_EQ(o.deployPath, "/web");
         EXPECT_EQ(o.accessLog, "-");
         EXPECT_FALSE(o.compression);
         // Port 0 lies inside the accepted range of 0 to 65535.
         EXPECT_EQ(o.httpPort, 0);
         EXPECT_EQ(o.httpsAddress, "127.0.0.1");
         EXPECT_EQ(o.httpsPort, 8443);
         EXPECT_EQ(o.sslCertificate, "cert.pem");
         EXPECT_EQ(o.sslPrivateKey, "key.pem");
       }},
      {"HTTPS alone is a listening address",
       {"--docroot", "docroot", "--https-address", "0.0.0.0", "--ssl-certificate", "c.pem",
        "--ssl-private-key", "k.pem"},
       std::nullopt,
       {},
       [](const ServerOptions& o) {
         // With only an HTTPS address, the certificate and key make the run valid, and the HTTP
         // address stays empty.
         EXPECT_EQ(o.httpAddress, "");
         EXPECT_EQ(o.httpsAddress, "0.0.0.0");
       }},
      {"no-compression in start.cfg",
       minimalArgs(),
       "no-compression = true\n",
       {},
       [](const ServerOptions& o) { EXPECT_FALSE(o.compression); }},
      {"approot from WT_APP_ROOT",
       minimalArgs(),
       std::nullopt,
       {{"WT_APP_ROOT", "/srv/other"}},
       [](const ServerOptions& o) { EXPECT_EQ(o.appRoot, "/srv/other"); }},
      {"approot option wins over WT_APP_ROOT",
       minimalArgs({"--approot", "/opt/a"}),
       std::nullopt,
       {{"WT_APP_ROOT", "/srv/other"}},
       [](const ServerOptions& o) { EXPECT_EQ(o.appRoot, "/opt/a"); }},
      {"an empty WT_APP_ROOT counts as unset",
       minimalArgs(),
       std::nullopt,
       {{"WT_APP_ROOT", ""}},
       [](const ServerOptions& o) { EXPECT_EQ(o.appRoot, "/srv/app"); }},
      {"thread count at its limits",
       minimalArgs({"--threads", "1024"}),
       std::nullopt,
       {},
       [](const ServerOptions& o) { EXPECT_EQ(o.threads, 1024); }},
  };
  for (const OptionsCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem system;
    // Without startCfg the file is absent and readFile yields nullopt. The run then proceeds from
    // the command line alone, as the first case shows.
    if (c.startCfg) system.startCfg(*c.startCfg);
    system.env = c.env;
    try {
      // Any exception fails the case with its message instead of ending the loop, so later cases
      // still run.
      c.check(parseServerConfiguration(system.context(c.args)).options);
    } catch (const Wt::WServer::Exception& e) {
      ADD_FAILURE() << "unexpected exception: " << e.what();
    }
    // An accepted run must write no help text.
    EXPECT_EQ(system.help.str(), "");
  }
}

// A refused run: the arguments, the start.cfg text or nullopt, and the exact message expected.
struct RefusedCase {
  std::vector<std::string> args;
  std::optional<std::string> startCfg;
  const char* message;
};

// Each refusal must be a one-line message that names the option or file at fault.
TEST(ServerOptions, TableOfRefusedRuns) {
  // A few of the causes below: an empty root before ';' counts as no root, and a static path
  // without a leading '/' is named. A value that parses only in part, such as "80x", is invalid. A
  // control character is shown as a backslash, 'x' and two lowercase hex digits, so "80\n81"
  // appears as "80\x0a81".
  const RefusedCase cases[] = {
      {minimalArgs({"--bogus"}), std::nullopt,
       "Error on the command line: unrecognised option '--bogus'"},
      {minimalArgs(), "bogus = 1\n", "Error in 'start.cfg': unrecognised option 'bogus'"},
      {minimalArgs(), "docroot\n",
       "Error in 'start.cfg': the options configuration file contains an invalid line 'docroot'"},
      {minimalArgs(), "http-port = 1\nhttp-port = 2\n",
       "Error in 'start.cfg': option 'http-port' cannot be specified more than once"},
      // An abbreviation would mean one thing today and another once an option is added.
      {{"--docroot", "docroot", "--http-addr", "127.0.0.1"},
       std::nullopt,
       "Error on the command line: unrecognised option '--http-addr'"},
      {minimalArgs({"stray"}), std::nullopt,
       "Error on the command line: too many positional options have been specified on the "
       "command line"},
      {minimalArgs({"--http-port"}), std::nullopt,
       "Error on the command line: the required argument for option '--http-port' is missing"},
      {minimalArgs({"--http-port", "eighty"}), std::nullopt,
       "Invalid value 'eighty' for option 'http-port': expected a number from 0 to 65535."},
      {minimalArgs({"--http-port", "65536"}), std::nullopt,
       "Invalid value '65536' for option 'http-port': expected a number from 0 to 65535."},
      {minimalArgs({"--http-port", "-1"}), std::nullopt,
       "Invalid value '-1' for option 'http-port': expected a number from 0 to 65535."},
      {minimalArgs({"--http-port", "80x"}), std::nullopt,
       "Invalid value '80x' for option 'http-port': expected a number from 0 to 65535."},
      {minimalArgs(), "https-port = 99999999999\n",
       "Invalid value '99999999999' for option 'https-port': expected a number from 0 to "
       "65535."},
      {minimalArgs({"-t", "0"}), std::nullopt,
       "Invalid value '0' for option 'threads': expected a number from 1 to 1024."},
      {minimalArgs({"--threads", "1025"}), std::nullopt,
       "Invalid value '1025' for option 'threads': expected a number from 1 to 1024."},
      {{"--http-address", "127.0.0.1"},
       std::nullopt,
       "No document root: set the option 'docroot'."},
      {{"--http-address", "127.0.0.1", "--docroot", ";/js"},
       std::nullopt,
       "No document root: set the option 'docroot'."},
      {{"--http-address", "127.0.0.1", "--docroot", "missing"},
       std::nullopt,
       "Document root 'missing' is not a readable directory (option 'docroot')."},
      {{"--http-address", "127.0.0.1", "--docroot", "docroot;/js,css"},
       std::nullopt,
       "Invalid static path 'css' in option 'docroot': it must begin with '/'."},
      {{"--docroot", "docroot"},
       "http-port = 8080\n",
       "No listening address: set the option 'http-address' or 'https-address'."},
      {{"--docroot", "docroot", "--http-address", ""},
       std::nullopt,
       "No listening address: set the option 'http-address' or 'https-address'."},
      {{"--docroot", "docroot", "--https-address", "0.0.0.0", "--ssl-certificate", "c.pem"},
       std::nullopt,
       "The option 'https-address' needs both 'ssl-certificate' and 'ssl-private-key'."},
      {minimalArgs({"--deploy-path", "app"}), std::nullopt,
       "Invalid value 'app' for option 'deploy-path': it must begin with '/'."},
      // What the user gave is quoted with its line breaks and escapes shown, on one line.
      {minimalArgs({"--http-port", "80\n81"}), std::nullopt,
       "Invalid value '80\\x0a81' for option 'http-port': expected a number from 0 to 65535."},
      {minimalArgs({"--bogus\r\x1b[2J"}), std::nullopt,
       "Error on the command line: unrecognised option '--bogus\\x0d\\x1b[2J'"},
      {minimalArgs({"-c", "a\nb.xml"}), std::nullopt,
       "Error reading 'a\\x0ab.xml': could not open file."},
  };
  // No case here asks for help, so every case must throw, and its message must match in full.
  for (const RefusedCase& c : cases) {
    FakeSystem system;
    if (c.startCfg) system.startCfg(*c.startCfg);
    try {
      parseServerConfiguration(system.context(c.args));
      ADD_FAILURE() << "accepted, expected: " << c.message;
    } catch (const Wt::WServer::Exception& e) {
      // what() is wrapped in a std::string so that EXPECT_EQ compares text, not pointers.
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

// The option library's message formatting replaced a placeholder until none was left, so a
// name or value holding its own placeholder spun forever; the alarm turns that into a failure.
TEST(ServerOptions, PlaceholdersInNamesAndValuesAreShownAsGiven) {
  const RefusedCase cases[] = {
      {minimalArgs({"--%canonical_option%"}), std::nullopt,
       "Error on the command line: unrecognised option '--%canonical_option%'"},
      {minimalArgs({"--%original_token%"}), std::nullopt,
       "Error on the command line: unrecognised option '--%original_token%'"},
      {minimalArgs({"--no-compression=%option%"}), std::nullopt,
       "Error on the command line: option '--no-compression' does not take any arguments"},
      {minimalArgs(), "%canonical_option% = 1\n",
       "Error in 'start.cfg': unrecognised option '%canonical_option%'"},
      {minimalArgs(), "%invalid_line%\n",
       "Error in 'start.cfg': the options configuration file contains an invalid line "
       "'%invalid_line%'"},
      {minimalArgs(), "no-compression = %value%\n",
       "Error in 'start.cfg': the argument ('%value%') for option 'no-compression' is invalid. "
       "Valid choices are 'on|off', 'yes|no', '1|0' and 'true|false'"},
  };
  // The default action of SIGALRM ends the process, so a message formatter that loops becomes a
  // failed test after 10 seconds; alarm(0) cancels the timer once all cases are done.
  alarm(10);
  for (const RefusedCase& c : cases) {
    FakeSystem system;
    if (c.startCfg) system.startCfg(*c.startCfg);
    // messageOf returns the exception's text or "(accepted)", so an accepted run also shows up as
    // a mismatch.
    EXPECT_EQ(messageOf(system.context(c.args)), c.message);
  }
  alarm(0);
}

// "start.cfg" is looked for in the working directory, not wherever the reader happens to be.
TEST(ServerOptions, StartCfgIsReadFromTheWorkingDirectory) {
  FakeSystem system;
  system.startCfg("docroot = docroot\nhttp-address = 127.0.0.1\n");
  parseServerConfiguration(system.context({}));
  ASSERT_FALSE(system.filesRead.empty());
  // start.cfg is given as a relative name, so the first read must be its join with the working
  // directory.
  EXPECT_EQ(system.filesRead.front(), "/srv/app/start.cfg");
}

TEST(ServerOptions, NoServerConfigurationFileMeansCommandLineOnly) {
  FakeSystem system;
  system.startCfg("http-port = 8080\n");
  ParseContext context = system.context(minimalArgs());
  // With no file name, the start.cfg setting http-port = 8080 is never read, and the port keeps
  // its default of 80.
  context.serverConfigurationFile.clear();
  EXPECT_EQ(parseServerConfiguration(context).options.httpPort, 80);
}

// Trailing newlines are removed first. If no newline remains, rfind returns npos and npos + 1
// wraps to 0, so the whole text is returned; "a\nb\n\n" gives "b".
std::string lastLine(const std::string& text) {
  std::string trimmed = text;
  while (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
  return trimmed.substr(trimmed.rfind('\n') + 1);
}

// Help needs no docroot or address, and a broken start.cfg must not hide it.
TEST(ServerOptions, HelpPrintsEveryOptionAndRaisesAnEmptyMessage) {
  // The long and the short help flag must behave the same.
  for (const char* flag : {"--help", "-h"}) {
    SCOPED_TRACE(flag);
    FakeSystem system;
    // A start.cfg with an unknown option would refuse any other run.
    system.startCfg("bogus = 1\n");
    try {
      parseServerConfiguration(system.context({flag}));
      ADD_FAILURE() << "help did not raise";
    } catch (const Wt::WServer::Exception& e) {
      // The empty message is how a help run is told apart from a refused one.
      EXPECT_STREQ(e.what(), "");
    }
    const std::string help = system.help.str();
    for (const char* option :
         {"--help", "--threads", "--docroot", "--approot", "--config", "--deploy-path",
          "--accesslog", "--no-compression", "--http-address", "--http-port", "--https-address",
          "--https-port", "--ssl-certificate", "--ssl-private-key"})
      EXPECT_NE(help.find(option), std::string::npos) << option;
    // The final line of the help must mention 'start.cfg'.
    EXPECT_NE(lastLine(help).find("'start.cfg'"), std::string::npos) << lastLine(help);
    // Every place the toolkit configuration file is looked for, in the order it is tried.
    std::istringstream words(help);
    std::string flat, word;
    while (words >> word) flat += word + " ";
    const std::string order =
        "(default: $WT_CONFIG_XML, else wt_config.xml in the application "
        "root, else " +
        std::string(Wt::config::kDefaultWtConfigXml) + ")";
    EXPECT_NE(flat.find(order), std::string::npos) << help;
  }
}

// A mistyped option is reported even next to "help", so the user learns of it.
TEST(ServerOptions, UnknownOptionIsReportedEvenWithHelp) {
  // Here the error wins over help: the message names the unknown option and no help text is
  // written.
  FakeSystem system;
  try {
    parseServerConfiguration(system.context({"--help", "--bogus"}));
    ADD_FAILURE() << "accepted";
  } catch (const Wt::WServer::Exception& e) {
    EXPECT_STREQ(e.what(), "Error on the command line: unrecognised option '--bogus'");
  }
  EXPECT_EQ(system.help.str(), "");
}

TEST(ServerOptions, DefaultThreadsFollowHardwareAndNeverZero) {
  FakeSystem system;
  ParseContext context = system.context(minimalArgs());
  // A reported count of 0 still gives one thread, and 7 gives 7, so the value follows the hardware
  // and is not held at the 4 that FakeSystem sets.
  context.hardwareThreads = 0;
  EXPECT_EQ(parseServerConfiguration(context).options.threads, 1);
  context.hardwareThreads = 7;
  EXPECT_EQ(parseServerConfiguration(context).options.threads, 7);
}

}  // namespace
