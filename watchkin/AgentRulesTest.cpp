#include "watchkin/AgentRules.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const AgentRules kRules = AgentRules::Parse(
    "# AI agents of this machine\n"
    "claude = claude-code\n"
    "  codex\t=\topenai-codex  \r\n"
    "\n"
    "aider = old\n"
    "aider = aider-chat\n"
    "no separator line\n"
    " = nameless\n"
    "typeless =\n"
    "long = " + std::string(64, 't') + "\n"
    "longest = " + std::string(63, 't'));

TEST(AgentRulesTest, ReadsOneRulePerLineAndSkipsWhatIsNoRule) {
  EXPECT_EQ(kRules.Count(), 4u);  // claude, codex, aider, longest
}

TEST(AgentRulesTest, MatchesTheExecutableOrTheScriptAnInterpreterRuns) {
  struct Case {
    const char* name;
    const char* command_line;
    std::optional<std::string> type;
  };
  const Case cases[] = {
      {"claude", "claude --print hi", "claude-code"},
      {"codex", "/usr/local/bin/codex", "openai-codex"},
      {"aider", "aider", "aider-chat"},
      {"longest", "longest", std::string(63, 't')},
      {"node", "node /usr/lib/node_modules/bin/claude --resume", "claude-code"},
      {"python3", "python3 /opt/aider", "aider-chat"},
      {"python3", "python3 -m aider", std::nullopt},
      {"bash", "bash -c codex", std::nullopt},
      {"Claude", "Claude", std::nullopt},
      {"long", "long", std::nullopt},
      {"curl", "curl https://example.test/", std::nullopt},
      {"", "", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kRules.Identify(c.name, c.command_line), c.type) << c.command_line;
  }
}

}  // namespace

// A rule that names a path matches that one file, as the executable or as
// the script given in full; a bare name matches the file name anywhere.
TEST(AgentRulesTest, ARuleNamingAPathMatchesThatFileOnly) {
  const AgentRules rules = AgentRules::Parse(
      "/opt/agents/bin/claude = claude-code\n"
      "codex = openai-codex\n");
  struct Case {
    const char* name;
    const char* command_line;
    std::optional<std::string> type;
  };
  const Case cases[] = {
      {"/opt/agents/bin/claude", "claude", "claude-code"},
      {"/usr/bin/node", "node /opt/agents/bin/claude --resume", "claude-code"},
      {"/home/eve/claude", "claude", std::nullopt},
      {"claude", "claude", std::nullopt},
      {"/usr/bin/node", "node /tmp/opt/agents/bin/claude", std::nullopt},
      {"/usr/local/bin/codex", "codex", "openai-codex"},
      {"/usr/bin/node", "node /opt/x/codex", "openai-codex"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rules.Identify(c.name, c.command_line), c.type) << c.name << " " << c.command_line;
  }
}
