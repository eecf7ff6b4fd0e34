// SPDX-License-Identifier: MIT
// The option table against what users read and type: --help, the man page,
// the bash and zsh completions. And the CPUs the default jobs count.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "kit/kit.h"
#include "tool_run.h"
#include "tools/files.h"
#include "tools/options.h"

namespace ostrel::test {
namespace {

using tool::kOptions;
using tool::OptionSpec;
using Words = std::vector<std::string>;

// The build has to define this macro as a string. The man page and both completions are read from
// that directory.
const std::string kToolsDir = OSTREL_TOOLS_DIR;

std::string longName(const OptionSpec& spec) {
    return std::string("--") + spec.longName;
}

// What man(1) shows as "-" is written "\-" in the page's source.
std::string asRoff(const std::string& option) {
    // For example, "--jobs" becomes "\-\-jobs". Text that is compared with the page's source has
    // to pass through here first, or no option would be found.
    std::string roff;
    for (char c : option) {
        roff += c == '-' ? "\\-" : std::string(1, c);
    }
    return roff;
}

TEST(ToolOptions, HelpShowsEveryOptionOfTheTable) {
    const std::string help = tool::usageText();
    for (const OptionSpec& spec : kOptions) {
        std::string shown = spec.shortName != '\0' ? std::string("-") + spec.shortName + ", " : "";
        shown += longName(spec) + (spec.valueName ? std::string(" ") + spec.valueName : "");
        // The two spaces in front tie the match to the start of an entry, and the space behind it
        // keeps an option from being found in one that merely begins with the same text.
        EXPECT_NE(help.find("  " + shown + " "), std::string::npos) << shown;
    }
}

// True when the page has a tagged paragraph (.TP or .TQ) for `head`.
bool hasEntry(const std::string& page, const std::string& head) {
    // .TP opens a tagged paragraph and .TQ adds a further tag to it. The tag is on the next line,
    // in bold (.B) or in alternating bold and roman (.BR). Only the start of the tag is compared,
    // so a value name may follow.
    for (const char* tag : {".TP\n.B ", ".TP\n.BR ", ".TQ\n.B ", ".TQ\n.BR "}) {
        if (page.find(tag + head) != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST(ToolOptions, TheManPageShowsEveryOptionAndRendersWithoutWarnings) {
    const std::string page = slurp(kToolsDir + "/ostrel.1");
    ASSERT_FALSE(page.empty());
    for (const OptionSpec& spec : kOptions) {
        // With a short name the tag is written as .BR arguments, such as \-j ", " \-\-jobs, where
        // the quoted comma is the roman part between two bold ones.
        const std::string head =
            spec.shortName != '\0'
                ? asRoff(std::string("-") + spec.shortName) + " \", \" " + asRoff(longName(spec))
                : asRoff(longName(spec));
        EXPECT_TRUE(hasEntry(page, head)) << head;
    }
    for (const tool::CommandName& command : tool::kCommandNames) {
        EXPECT_NE(page.find(asRoff(command.name)), std::string::npos) << command.name;
    }
    // -z discards the formatted page and -ww turns on all warnings, so whatever is left on
    // standard error is a complaint about the page.
    const ToolRun groff = runProgram({"groff", "-man", "-ww", "-z", kToolsDir + "/ostrel.1"});
    // Status 127 means the program wasn't found. The skip comes after the comparisons with the
    // table, so these run on machines without groff too.
    if (groff.status == 127) {
        GTEST_SKIP() << "groff is not installed";
    }
    EXPECT_EQ(groff.status, 0);
    EXPECT_EQ(groff.err, "");
}

// The page's header names the version the tool prints, so the two never part.
TEST(ToolOptions, TheManPageNamesTheToolsVersion) {
    const std::string page = slurp(kToolsDir + "/ostrel.1");
    // The search starts at the newline before .TH, and adding 1 steps over it. The header is then
    // the rest of that line, without its end.
    const std::size_t start = page.find("\n.TH ") + 1;
    const std::string header = page.substr(start, page.find('\n', start) - start);
    // The version is joined to its neighbours as adjacent string literals, so the macro must
    // itself be a literal.
    EXPECT_NE(header.find("\"Ostrel " OSTREL_VERSION "\""), std::string::npos) << header;
}

// COMPREPLY of the bash completion for the command line `words`, the last
// one being completed, as bash-completion calls it.
Words bashCompletions(const Words& words) {
    // After the shift, the positional parameters are just the command line. The completion
    // function gets the command, the word being completed and the one before it: for "ostrel rekey
    // --new-key-e" COMP_CWORD is 2 and the last two arguments are "--new-key-e" and "rekey".
    const char* script =
        "source /usr/share/bash-completion/bash_completion || exit 3\n"
        "source \"$1\"; shift\n"
        "COMP_WORDS=(\"$@\"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
        "COMP_LINE=\"${COMP_WORDS[*]}\"; COMP_POINT=${#COMP_LINE}\n"
        "_ostrel ostrel \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD - 1]}\"\n"
        "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
    // The word after the script becomes $0, so the completion file arrives as $1, where the script
    // sources it.
    Words argv{"bash", "-c", script, "bash", kToolsDir + "/completions/ostrel.bash"};
    argv.insert(argv.end(), words.begin(), words.end());
    // This variable is planted for the test that completes variable names. The script's bash has
    // to inherit it for compgen or the like to find it.
    const ToolRun bash = runProgram(argv, {{"OSTREL_TEST_VARIABLE", "1"}});
    EXPECT_EQ(bash.status, 0) << bash.err;
    Words replies;
    for (const std::string& reply : recordsOf(bash.out)) {
        // printf prints one empty line even for an empty COMPREPLY. Without this check, "nothing
        // offered" would come back as one empty reply.
        if (!reply.empty()) {
            replies.push_back(reply);
        }
    }
    // Sorted here and in longOptions(), so the comparisons don't depend on the order of the offers
    // or of the table.
    std::sort(replies.begin(), replies.end());
    return replies;
}

// The long options the table gives `command`.
Words longOptions(tool::Command command) {
    Words options;
    for (const OptionSpec& spec : kOptions) {
        // An option's commands are a mask with one bit for each command that takes it.
        if ((spec.commands & tool::bitOf(command)) != 0) {
            options.push_back(longName(spec));
        }
    }
    std::sort(options.begin(), options.end());
    return options;
}

class BashCompletion : public ::testing::Test {
protected:
    // A skip in SetUp() keeps the test's body from running, so the tests of this fixture need no
    // check of their own.
    void SetUp() override {
        if (runProgram({"test", "-r", "/usr/share/bash-completion/bash_completion"}).status != 0) {
            GTEST_SKIP() << "bash-completion is not installed";
        }
    }
};

TEST_F(BashCompletion, OffersTheCommandsAndEachCommandsOptions) {
    Words commands;
    for (const tool::CommandName& command : tool::kCommandNames) {
        // The table holds "-h" among the command names, but the completion doesn't offer it as a
        // command.
        if (command.name != std::string("-h")) {
            commands.push_back(command.name);
        }
    }
    std::sort(commands.begin(), commands.end());
    EXPECT_EQ(bashCompletions({"ostrel", ""}), commands);
    EXPECT_EQ(bashCompletions({"ostrel", "re"}), (Words{"rekey"}));
    EXPECT_EQ(bashCompletions({"ostrel", "key"}), (Words{"key-check", "keygen"}));
    for (const tool::CommandName& command : tool::kCommandNames) {
        // Only names that have a summary in the table are tried with "--".
        if (command.summary != nullptr) {
            EXPECT_EQ(bashCompletions({"ostrel", command.name, "--"}), longOptions(command.command))
                << command.name;
        }
    }
    // "key" and "4" are the values of -k and -j. If the completion took either for a record, it
    // would offer no options after it.
    EXPECT_EQ(bashCompletions({"ostrel", "decrypt", "-k", "key", "-j", "4", "--"}),
              longOptions(tool::Command::kDecrypt));
    EXPECT_EQ(bashCompletions({"ostrel", "rekey", "--new-key-e"}), (Words{"--new-key-env"}));
}

// Each option's value, by the kind the table gives it: files, variables, or
// nothing to offer (numbers and bytes).
TEST_F(BashCompletion, OffersWhatEachOptionsValueNames) {
    TempDir dir;
    dir.write("a.key", "");
    dir.write("b.key", "");
    for (const OptionSpec& spec : kOptions) {
        Words forms{longName(spec)};
        if (spec.shortName != '\0') {
            forms.push_back(std::string("-") + spec.shortName);
        }
        for (const std::string& form : forms) {
            // There is no default case, so a compiler that warns about unhandled enumerators
            // points here when a new kind of value is added.
            switch (spec.value) {
                case tool::ValueKind::kNone:
                    break;
                case tool::ValueKind::kFile:
                    // A prefix narrows the offer to b.key, while the bare directory below must
                    // give both files.
                    EXPECT_EQ(bashCompletions({"ostrel", "rekey", form, dir.file("b")}),
                              Words{dir.file("b.key")})
                        << form;
                    EXPECT_EQ(bashCompletions({"ostrel", "rekey", form, dir.path() + "/"}),
                              (Words{dir.file("a.key"), dir.file("b.key")}))
                        << form;
                    break;
                case tool::ValueKind::kVariable:
                    EXPECT_EQ(bashCompletions({"ostrel", "rekey", form, "OSTREL_TEST_VA"}),
                              Words{"OSTREL_TEST_VARIABLE"})
                        << form;
                    break;
                case tool::ValueKind::kTextClass:
                    EXPECT_EQ(bashCompletions({"ostrel", "rekey", form, ""}),
                              (Words{"any", "printable", "utf8"}))
                        << form;
                    EXPECT_EQ(bashCompletions({"ostrel", "rekey", form, "u"}), Words{"utf8"})
                        << form;
                    break;
                case tool::ValueKind::kNumber:
                case tool::ValueKind::kByte:
                case tool::ValueKind::kKeyCheck:
                    EXPECT_EQ(bashCompletions({"ostrel", "rekey", form, ""}), Words{}) << form;
                    break;
            }
        }
    }
    // With the value attached by "=", the reply is the path alone, without the option in front of
    // it.
    EXPECT_EQ(bashCompletions({"ostrel", "encrypt", "--key-file=" + dir.file("a")}),
              Words{dir.file("a.key")});
}

TEST_F(BashCompletion, OffersNothingOnceTheRecordsHaveBegun) {
    EXPECT_EQ(bashCompletions({"ostrel", "encrypt", "some record", "--"}), Words{});
    EXPECT_EQ(bashCompletions({"ostrel", "encrypt", "--", "--"}), Words{});
    // -0 takes no value, so the lone "-" after it counts as the first record and ends the options.
    EXPECT_EQ(bashCompletions({"ostrel", "encrypt", "-0", "-", "--"}), Words{});
}

TEST(ZshCompletion, ParsesAndOffersEveryOptionAndCommand) {
    const std::string file = kToolsDir + "/completions/_ostrel";
    const std::string text = slurp(file);
    // zsh's completion system looks at the first line for this tag to tie the file to its command,
    // so nothing may come before it.
    ASSERT_EQ(text.rfind("#compdef ostrel\n", 0), 0u);
    for (const OptionSpec& spec : kOptions) {
        EXPECT_NE(text.find(longName(spec)), std::string::npos) << longName(spec);
    }
    for (const tool::CommandName& command : tool::kCommandNames) {
        if (command.summary != nullptr) {
            // The summary must match the table word for word, so a change there has to be made in
            // the completion as well.
            EXPECT_NE(text.find("'" + std::string(command.name) + ":" + command.summary + "'"),
                      std::string::npos)
                << command.name;
        }
    }
    // -n makes zsh parse the file without running it, so this finds syntax errors only.
    const ToolRun zsh = runProgram({"zsh", "-n", file});
    if (zsh.status == 127) {
        GTEST_SKIP() << "zsh is not installed";
    }
    EXPECT_EQ(zsh.status, 0) << zsh.err;
}

// The CPUs usable in a child pinned to `count` of the ones this process has;
// -1 when it has fewer.
int usableCpusPinnedTo(int count) {
    cpu_set_t allowed;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < count) {
        return -1;
    }
    cpu_set_t pinned;
    CPU_ZERO(&pinned);
    int taken = 0;
    // Ends without a bound on cpu because the check above made sure that at least count bits are
    // set. The CPUs are taken from the allowed ones, which need not start at 0.
    for (std::size_t cpu = 0; taken < count; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &pinned);
            ++taken;
        }
    }
    // The mask is narrowed in a child, so the test process keeps its own CPUs for the tests that
    // follow.
    const pid_t child = ::fork();
    // The child hands back its count as its exit status, which has room for the small numbers
    // asked for here, and leaves by _exit so that it doesn't run the test program's own exit
    // handlers.
    if (child == 0) {
        ::sched_setaffinity(0, sizeof pinned, &pinned);
        ::_exit(static_cast<int>(ostrel_kit_usable_cpus()));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal gives 0, which matches neither expected count nor the -1 for too
    // few CPUs.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 0;
}

TEST(ToolJobs, TheDefaultCountsTheCpusOfTheAffinityMask) {
    EXPECT_EQ(usableCpusPinnedTo(1), 1);
    // On a machine with a single usable CPU this half is left out and the test still passes on the
    // first.
    if (const int two = usableCpusPinnedTo(2); two != -1) {
        EXPECT_EQ(two, 2);
    }
}

}  // namespace
}  // namespace ostrel::test
