// The toolkit configuration file: which file is read, which blocks apply, and its settings.
#include <Wt/WServer.h>
#include <gtest/gtest.h>

#include "FakeSystem.h"
#include "log/Logger.h"

using Wt::config::AppSettings;
using Wt::config::ParseContext;
using Wt::config::parseServerConfiguration;
using Wt::config::ServerConfig;

namespace {

// Builds one application-settings element; location and body are pasted in unescaped, so callers
// pass plain paths and well-formed XML.
std::string block(const std::string& location, const std::string& body) {
  return "<application-settings location=\"" + location + "\">" + body + "</application-settings>";
}

std::string server(const std::string& blocks) { return "<server>" + blocks + "</server>"; }

// A whole config file with a single "*" block whose only setting is the session timeout, so the
// timeout read back shows which file was chosen.
std::string timeoutFile(int seconds) {
  return server(block("*", "<session-management><timeout>" + std::to_string(seconds) +
                               "</timeout></session-management>"));
}

// The file is named in a different way in each scope; every message quotes the name exactly as
// given, unresolved, such as 'conf/wt.xml', rather than a path joined to the working directory.
TEST(ToolkitConfig, NamedButMissingFileGivesTheExactMessage) {
  {
    SCOPED_TRACE("config option");
    FakeSystem system;
    EXPECT_EQ(messageOf(system.context(minimalArgs({"-c", "missing.xml"}))),
              "Error reading 'missing.xml': could not open file.");
  }
  {
    SCOPED_TRACE("config option in start.cfg");
    FakeSystem system;
    system.startCfg("config = conf/wt.xml\n");
    EXPECT_EQ(messageOf(system.context(minimalArgs())),
              "Error reading 'conf/wt.xml': could not open file.");
  }
  {
    SCOPED_TRACE("WT_CONFIG_XML");
    FakeSystem system;
    system.env["WT_CONFIG_XML"] = "/nowhere/wt_config.xml";
    EXPECT_EQ(messageOf(system.context(minimalArgs())),
              "Error reading '/nowhere/wt_config.xml': could not open file.");
  }
  {
    SCOPED_TRACE("constructor");
    FakeSystem system;
    ParseContext context = system.context(minimalArgs());
    // Set after the context is built, in place of a file passed to the server's constructor.
    context.wtConfigurationFile = "given.xml";
    EXPECT_EQ(messageOf(context), "Error reading 'given.xml': could not open file.");
  }
}

TEST(ToolkitConfig, MissingDefaultLocationsAreSilentAndGiveDefaults) {
  // Also when the variable names a default location.
  for (const char* variable : {"", "/srv/app/wt_config.xml", Wt::config::kDefaultWtConfigXml}) {
    SCOPED_TRACE(variable);
    FakeSystem system;
    system.env["WT_CONFIG_XML"] = variable;
    const ServerConfig config = parseServerConfiguration(system.context(minimalArgs()));
    EXPECT_EQ(config.configFileRead, "");
    const AppSettings defaults;
    // Fixed defaults: 600 seconds, 128 KiB held as bytes (131072), 16 characters; the log settings
    // are compared against a default-constructed AppSettings instead.
    EXPECT_EQ(config.settings.sessionTimeout, 600);
    EXPECT_EQ(config.settings.maxRequestSize, 128u * 1024);
    EXPECT_EQ(config.settings.sessionIdLength, 16);
    EXPECT_EQ(config.settings.logFile, defaults.logFile);
    EXPECT_EQ(config.settings.logConfig, defaults.logConfig);
    EXPECT_EQ(system.help.str(), "");
  }
}

// Debug lines (one per refused or dropped connection) would flood the log of a busy server,
// so without a file, or with a file that leaves log-config out, they are not written.
TEST(ToolkitConfig, DefaultLogLevelsLeaveDebugOut) {
  // An empty string means no file at all; the other entry is a file whose "*" block sets nothing.
  for (const char* file : {"", "<server><application-settings location=\"*\"/></server>"}) {
    SCOPED_TRACE(file);
    FakeSystem system;
    if (*file) system.files["/srv/app/wt_config.xml"] = file;
    Wt::log::Logger log;
    log.configure(parseServerConfiguration(system.context(minimalArgs())).settings.logConfig);
    EXPECT_FALSE(log.enabled(Wt::log::Level::Debug));
    for (Wt::log::Level level :
         {Wt::log::Level::Info, Wt::log::Level::Warning, Wt::log::Level::Error})
      EXPECT_TRUE(log.enabled(level)) << static_cast<int>(level);
  }
}

// One row of the file-choice table; each candidate file sets a distinct timeout, so
// expectedTimeout confirms that expectedRead really supplied the settings.
struct ChoiceCase {
  const char* name;
  std::vector<std::string> extraArgs;
  std::map<std::string, std::string> env;
  std::string constructorFile;
  std::map<std::string, int> files;  // path -> timeout it sets
  std::string expectedRead;
  int expectedTimeout;
};

TEST(ToolkitConfig, TableOfWhichFileIsRead) {
  // The rows fix the precedence: the constructor's file or the config option, then WT_CONFIG_XML,
  // then wt_config.xml in the application root, then kDefaultWtConfigXml. The option row shows a
  // relative name resolved against /srv/app, the fake working directory, and the last row shows a
  // missing default named by the variable falling through to the next default.
  const ChoiceCase cases[] = {
      {"the application root's file first",
       {},
       {},
       "",
       {{"/srv/app/wt_config.xml", 1}, {Wt::config::kDefaultWtConfigXml, 2}},
       "/srv/app/wt_config.xml",
       1},
      {"then the build-time default",
       {},
       {},
       "",
       {{Wt::config::kDefaultWtConfigXml, 2}},
       Wt::config::kDefaultWtConfigXml,
       2},
      {"the application root follows approot",
       {"--approot", "/srv/other"},
       {},
       "",
       {{"/srv/app/wt_config.xml", 1}, {"/srv/other/wt_config.xml", 3}},
       "/srv/other/wt_config.xml",
       3},
      {"the application root follows WT_APP_ROOT",
       {},
       {{"WT_APP_ROOT", "/srv/other"}},
       "",
       {{"/srv/other/wt_config.xml", 3}},
       "/srv/other/wt_config.xml",
       3},
      {"WT_CONFIG_XML over the defaults",
       {},
       {{"WT_CONFIG_XML", "/etc/site.xml"}},
       "",
       {{"/srv/app/wt_config.xml", 1}, {"/etc/site.xml", 4}},
       "/etc/site.xml",
       4},
      {"the option over WT_CONFIG_XML, relative to the working directory",
       {"--config", "conf/wt.xml"},
       {{"WT_CONFIG_XML", "/etc/site.xml"}},
       "",
       {{"/etc/site.xml", 4}, {"/srv/app/conf/wt.xml", 5}},
       "/srv/app/conf/wt.xml",
       5},
      {"the constructor's file over WT_CONFIG_XML",
       {},
       {{"WT_CONFIG_XML", "/etc/site.xml"}},
       "/etc/given.xml",
       {{"/etc/site.xml", 4}, {"/etc/given.xml", 6}},
       "/etc/given.xml",
       6},
      {"WT_CONFIG_XML naming a missing default falls back to the other",
       {},
       {{"WT_CONFIG_XML", "/srv/app/wt_config.xml"}},
       "",
       {{Wt::config::kDefaultWtConfigXml, 2}},
       Wt::config::kDefaultWtConfigXml,
       2},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem system;
    system.env = c.env;
    // Only the files listed in the row exist, each holding a timeoutFile with its own number.
    for (const auto& [path, timeout] : c.files) system.files[path] = timeoutFile(timeout);
    ParseContext context = system.context(minimalArgs(c.extraArgs));
    // An empty constructorFile stands for no file given to the constructor.
    context.wtConfigurationFile = c.constructorFile;
    // A throw becomes a failure of this row alone, so the remaining rows still run.
    try {
      const ServerConfig config = parseServerConfiguration(context);
      EXPECT_EQ(config.configFileRead, c.expectedRead);
      EXPECT_EQ(config.settings.sessionTimeout, c.expectedTimeout);
    } catch (const Wt::WServer::Exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

// The server's own application path is empty, so "*" and "" apply and "/other" does not;
// with the path "/other", "*" and "/other" apply and "" does not.
TEST(ToolkitConfig, BlocksApplyByLocationAndLaterOnesOverride) {
  // Trace for the empty path: "*" gives timeout 100, 64 KiB and "* -debug"; "" overrides the
  // timeout with 200; "/other" is skipped; the block without a location comes last and sets 1 KiB.
  // For "/other": "*" applies, then "/other" sets 999, 32 and the log file; both empty-located
  // blocks are skipped, so 64 KiB stays.
  const std::string file = server(
      block("*",
            "<session-management><timeout>100</timeout></session-management>"
            "<max-request-size>64</max-request-size><log-config>* -debug</log-config>") +
      block("", "<session-management><timeout>200</timeout></session-management>") +
      block("/other",
            "<session-management><timeout>999</timeout></session-management>"
            "<session-id-length>32</session-id-length><log-file>/var/log/other.log</log-file>") +
      "<application-settings><max-request-size>1</max-request-size></application-settings>");

  FakeSystem system;
  system.files["/srv/app/wt_config.xml"] = file;
  ParseContext context = system.context(minimalArgs());

  const AppSettings own = parseServerConfiguration(context).settings;
  EXPECT_EQ(own.sessionTimeout, 200);
  // The block without a location is empty-located too, and it comes last.
  EXPECT_EQ(own.maxRequestSize, 1u * 1024);
  EXPECT_EQ(own.logConfig, "* -debug");
  EXPECT_EQ(own.sessionIdLength, 16);
  EXPECT_EQ(own.logFile, "");

  // Same files and arguments; only the application path changes which blocks apply.
  context.applicationPath = "/other";
  const AppSettings other = parseServerConfiguration(context).settings;
  EXPECT_EQ(other.sessionTimeout, 999);
  EXPECT_EQ(other.maxRequestSize, 64u * 1024);
  EXPECT_EQ(other.sessionIdLength, 32);
  EXPECT_EQ(other.logFile, "/var/log/other.log");
  EXPECT_EQ(other.logConfig, "* -debug");
}

// The file is read and recorded in configFileRead, but because neither block matches the empty
// path, every setting keeps its default.
TEST(ToolkitConfig, OnlyOtherLocationsContributeNothing) {
  FakeSystem system;
  system.files["/srv/app/wt_config.xml"] =
      server(block("/a", "<session-id-length>40</session-id-length>") +
             block("/b", "<session-management><timeout>5</timeout></session-management>"));
  const ServerConfig config = parseServerConfiguration(system.context(minimalArgs()));
  EXPECT_EQ(config.configFileRead, "/srv/app/wt_config.xml");
  EXPECT_EQ(config.settings.sessionIdLength, 16);
  EXPECT_EQ(config.settings.sessionTimeout, 600);
}

// Leading and trailing whitespace is trimmed from values, so " 30 " gives 30 and the multi-line
// log-config collapses to one line; unknown elements such as tracking and something-else, along
// with comments, are skipped.
TEST(ToolkitConfig, UnknownElementsCommentsAndWhitespaceAreHarmless) {
  FakeSystem system;
  system.files["/srv/app/wt_config.xml"] =
      "<?xml version=\"1.0\"?>\n<!-- site settings -->\n<server>\n"
      "  <application-settings location=\"*\">\n"
      "    <session-management>\n      <tracking>URL</tracking>\n"
      "      <timeout> 30 </timeout><!-- short -->\n    </session-management>\n"
      "    <progressive-bootstrap>false</progressive-bootstrap>\n"
      "    <log-config>\n      * -debug -info\n    </log-config>\n"
      "  </application-settings>\n  <something-else/>\n</server>\n";
  const AppSettings settings = parseServerConfiguration(system.context(minimalArgs())).settings;
  EXPECT_EQ(settings.sessionTimeout, 30);
  EXPECT_EQ(settings.logConfig, "* -debug -info");
}

struct BadFileCase {
  std::string xml;
  // With nullptr the test checks only that the message starts with the prefix and carries some
  // reason text after it.
  const char* message;  // nullptr: only the prefix is fixed, the rest is the parser's
};

TEST(ToolkitConfig, TableOfRefusedFiles) {
  const std::string prefix = "Error reading 'bad.xml': ";
  // The first three rows are not well-formed XML, so the parser words the reason; the next three
  // are well-formed but lack exactly one server root; the rest are values outside their range or
  // not whole numbers.
  const BadFileCase cases[] = {
      {"<server><application-settings location=\"*\">", nullptr},
      {"<server></server><junk", nullptr},
      {"not xml at all", nullptr},
      {"", "expected a single root element <server>."},
      {"<wt><application-settings location=\"*\"/></wt>",
       "expected a single root element <server>."},
      {"<server/><server/>", "expected a single root element <server>."},
      {server(block("*", "<session-id-length>8</session-id-length>")),
       "<session-id-length> must be a whole number of characters from 16 to 1024, not '8'."},
      {server(block("*", "<session-management><timeout>ten</timeout></session-management>")),
       "<session-management/timeout> must be a whole number of seconds from 1 to 2147483647, "
       "not 'ten'."},
      {server(block("*", "<session-management><timeout>0</timeout></session-management>")),
       "<session-management/timeout> must be a whole number of seconds from 1 to 2147483647, "
       "not '0'."},
      {server(block("*", "<max-request-size>-1</max-request-size>")),
       "<max-request-size> must be a whole number of KiB from 0 to 2097151, not '-1'."},
      // A value that spans lines still gives a one-line message.
      {server(block("*", "<max-request-size>1\n\x1b[2J</max-request-size>")),
       "<max-request-size> must be a whole number of KiB from 0 to 2097151, not "
       "'1\\x0a\\x1b[2J'."},
  };
  for (const BadFileCase& c : cases) {
    SCOPED_TRACE(c.xml);
    FakeSystem system;
    // Stored under the fake working directory so the relative -c bad.xml finds it, while the
    // message still quotes 'bad.xml' as given.
    system.files["/srv/app/bad.xml"] = c.xml;
    const std::string message = messageOf(system.context(minimalArgs({"-c", "bad.xml"})));
    if (c.message) {
      EXPECT_EQ(message, prefix + c.message);
    } else {
      // rfind with start position 0 can match only at the beginning, so this tests that the
      // message starts with the prefix.
      EXPECT_EQ(message.rfind(prefix, 0), 0u) << message;
      // More than three characters beyond the prefix demands an actual reason, not just
      // punctuation.
      EXPECT_GT(message.size(), prefix.size() + 3) << "no reason given: " << message;
    }
  }
}

// A block that does not apply is not checked either: it belongs to another application.
TEST(ToolkitConfig, BadValueInAnotherApplicationsBlockIsIgnored) {
  FakeSystem system;
  system.files["/srv/app/wt_config.xml"] =
      server(block("/other", "<session-id-length>8</session-id-length>"));
  // The out-of-range 8 sits in a block for "/other", which does not apply to the empty path, so
  // parsing succeeds and the default 16 stays.
  EXPECT_EQ(parseServerConfiguration(system.context(minimalArgs())).settings.sessionIdLength, 16);
}

// A broken default file is still the file in use: silence would hide the mistake.
TEST(ToolkitConfig, MalformedDefaultFileIsAnError) {
  FakeSystem system;
  system.files["/srv/app/wt_config.xml"] = "<server>";
  // The unclosed root makes the default file fail to parse; unlike a missing default, this is
  // reported, naming the default path.
  EXPECT_EQ(
      messageOf(system.context(minimalArgs())).rfind("Error reading '/srv/app/wt_config.xml': ", 0),
      0u);
}

}  // namespace
