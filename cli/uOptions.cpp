/*
 * Turns the program's arguments into a TCliOptions in one pass, then checks the result as a whole:
 * the command word comes from a fixed table, and its argument count and the options that go with
 * it are checked against that command. Options may come before or after the command word. Plain
 * words after the command, and any word after "--", become its arguments. Once the pass ends
 * without error, help or version takes precedence over everything else. Each failure returns
 * nothing, with Error set to the message meant for the user; UsageText fills the protocol's field
 * ranges into the help text.
 */
#include "cli/uOptions.h"

#include "cli/uFields.h"

#include <QRegularExpression>

namespace {

// The largest --wait accepted, in milliseconds. The pattern below allows up to five digits, so
// 99999 passes the pattern but still fails against this limit.
constexpr int MaxWait = 60000;

struct TCommandName {
    const char* Name;
    TCliOptions::TCommand Command;
    int MinArguments;
    int MaxArguments; // -1: any number
};

// Argument counts are checked after parsing: set takes one or more FIELD=VALUE words, save, apply
// and check take exactly one file, and the rest take none.
constexpr TCommandName Commands[] = {
    {"ports", TCliOptions::Ports, 0, 0}, {"show", TCliOptions::Show, 0, 0},
    {"set", TCliOptions::Set, 1, -1},    {"save", TCliOptions::Save, 1, 1},
    {"apply", TCliOptions::Apply, 1, 1}, {"check", TCliOptions::Check, 1, 1},
    {"monitor", TCliOptions::Monitor, 0, 0},
};

} // namespace

std::optional<TCliOptions> ParseCommandLine(const QStringList& Arguments, QString& Error) {
    TCliOptions Options;
    const TCommandName* Command = nullptr;
    bool Help = false, Version = false, OptionsEnd = false;
    for (qsizetype I = 0; I < Arguments.size(); ++I) {
        QString Word = Arguments[I];
        // Only the first "--" ends the options; a later one falls through to the branch below and
        // becomes an ordinary argument.
        if (!OptionsEnd && Word == QLatin1String("--")) {
            OptionsEnd = true;
            continue;
        }
        // A lone "-" is a file (standard input or output), and "Baud=-5" is no option.
        if (OptionsEnd || !Word.startsWith(QLatin1Char('-')) || Word == QLatin1String("-")) {
            // Once a command is chosen, every non-option word belongs to it, so a second command
            // name becomes an argument rather than an error.
            if (Command) {
                Options.Arguments << Word;
                continue;
            }
            // Only an exact, case-sensitive match names a command, so "Show" is an unknown
            // command.
            for (const TCommandName& Candidate : Commands)
                if (Word == QLatin1String(Candidate.Name))
                    Command = &Candidate;
            if (!Command) {
                Error = QStringLiteral("unknown command \"%1\"").arg(Word);
                return std::nullopt;
            }
            continue;
        }
        std::optional<QString> Value;
        // "--wait=250" splits into "--wait" and "250". "--wait=" gives an empty value, which each
        // option that takes a value then rejects.
        if (const qsizetype Equals = Word.indexOf(QLatin1Char('=')); Equals > 0) {
            Value = Word.mid(Equals + 1);
            Word.truncate(Equals);
        }
        const bool TakesValue = Word == QLatin1String("--port") ||
                                Word == QLatin1String("--ports") ||
                                Word == QLatin1String("--wait");
        // Without "=", the next word is the value whatever it looks like, so "--port --json" takes
        // "--json" as the path.
        if (TakesValue && !Value) {
            if (I + 1 >= Arguments.size()) {
                Error = QStringLiteral("%1 needs a value").arg(Word);
                return std::nullopt;
            }
            Value = Arguments[++I];
        } else if (!TakesValue && Value) {
            Error = QStringLiteral("%1 takes no value").arg(Word);
            return std::nullopt;
        }
        if (Word == QLatin1String("--help") || Word == QLatin1String("-h")) {
            Help = true;
        } else if (Word == QLatin1String("--version")) {
            Version = true;
        } else if (Word == QLatin1String("--json")) {
            Options.Json = true;
        } else if (Word == QLatin1String("--timestamps")) {
            Options.Timestamps = true;
        } else if (Word == QLatin1String("--port")) {
            // Only an empty or all-space path is refused here.
            if (Value->trimmed().isEmpty()) {
                Error = QStringLiteral("--port needs a device path");
                return std::nullopt;
            }
            Options.PortNames << *Value;
        } else if (Word == QLatin1String("--ports")) {
            if (Value->isEmpty()) {
                Error = QStringLiteral("--ports needs a file");
                return std::nullopt;
            }
            // --port may be given many times, but --ports only once.
            if (!Options.PortsFile.isEmpty()) {
                Error = QStringLiteral("--ports is given twice");
                return std::nullopt;
            }
            Options.PortsFile = *Value;
        } else if (Word == QLatin1String("--wait")) {
            // One to five digits, so signs, spaces and overflow never reach toInt. "0" and "70000"
            // match the pattern but fail the range check; anything that does not match becomes 0
            // and fails the same way.
            static const QRegularExpression Digits(QStringLiteral("^[0-9]{1,5}$"));
            const int Ms = Digits.match(*Value).hasMatch() ? Value->toInt() : 0;
            if (Ms < 1 || Ms > MaxWait) {
                Error = QStringLiteral("--wait needs milliseconds from 1 to %1, not \"%2\"")
                            .arg(MaxWait)
                            .arg(*Value);
                return std::nullopt;
            }
            Options.Wait = Ms;
        } else {
            // Arguments[I] is the word as typed, including any "=value", since Word was cut at the
            // "=".
            Error = QStringLiteral("unknown option \"%1\"").arg(Arguments[I]);
            return std::nullopt;
        }
    }

    // Help or version needs no command and no port, and help wins when both are given. Errors
    // found earlier in the loop have already returned.
    if (Help || Version) {
        Options.Command = Help ? TCliOptions::Help : TCliOptions::Version;
        return Options;
    }
    if (!Command) {
        Error = QStringLiteral("no command given");
        return std::nullopt;
    }
    Options.Command = Command->Command;
    const auto Count = Options.Arguments.size();
    // A MaxArguments of -1 skips the upper bound, so set accepts any number of words from its
    // minimum up.
    if (Count < Command->MinArguments ||
        (Command->MaxArguments >= 0 && Count > Command->MaxArguments)) {
        switch (Command->Command) {
        case TCliOptions::Set:
            Error = QStringLiteral("set needs at least one FIELD=VALUE");
            break;
        case TCliOptions::Save:
        case TCliOptions::Apply:
        case TCliOptions::Check:
            Error = QStringLiteral("%1 needs one FILE").arg(QLatin1String(Command->Name));
            break;
        // Only ports, show and monitor reach here, and only when they were given at least one
        // word, so front() always has one.
        default:
            Error = QStringLiteral("%1 takes no arguments (\"%2\")")
                        .arg(QLatin1String(Command->Name), Options.Arguments.front());
            break;
        }
        return std::nullopt;
    }
    // monitor and ports print plain text only.
    if (Options.Json && (Options.Command == TCliOptions::Monitor ||
                         Options.Command == TCliOptions::Ports)) {
        Error = QStringLiteral("--json does not go with %1").arg(QLatin1String(Command->Name));
        return std::nullopt;
    }
    if (Options.Timestamps && Options.Command != TCliOptions::Monitor) {
        Error = QStringLiteral("--timestamps goes with monitor only");
        return std::nullopt;
    }
    // ports lists the serial ports and needs none named; every other command needs --port or
    // --ports.
    if (Options.Command != TCliOptions::Ports && Options.PortNames.isEmpty() &&
        Options.PortsFile.isEmpty()) {
        Error = QStringLiteral("%1 needs --port PATH (kv720-cli ports lists them)")
                    .arg(QLatin1String(Command->Name));
        return std::nullopt;
    }
    return Options;
}

// The ranges and the firmware number fill %1 to %5 from the protocol's constants, so the help text
// follows those constants.
QString UsageText() {
    const QString Text = QStringLiteral(
        "Usage: kv720-cli ports\n"
        "       kv720-cli --port PATH [--port PATH...] [--ports FILE] [--wait MS] [--json]\n"
        "                 COMMAND\n"
        "Reads and changes the settings of KV720 repeaters through their configuration lines\n"
        "(9600 Bd, the Config switch On); many ports at once.\n"
        "\n"
        "Commands:\n"
        "  ports                one serial port a line: path, TAB, description\n"
        "  show [--json]        poll once and print the settings\n"
        "  set FIELD=VALUE...   send each value, then poll and check that it reads back\n"
        "  save FILE|DIR        poll and write the settings to FILE as a profile (- for\n"
        "                       standard output); with many ports, one file a port in DIR\n"
        "  apply FILE           send only the fields of the profile FILE that differ, then\n"
        "                       poll and check (- reads standard input)\n"
        "  check FILE           poll and compare with the profile FILE; sends nothing else\n"
        "  monitor [--timestamps]\n"
        "                       print what the repeater sends until Ctrl+C (one port), each\n"
        "                       line after the time it came with --timestamps\n"
        "\n"
        "Options:\n"
        "  --port PATH          the serial port: a device path, a name such as ttyUSB0,\n"
        "                       or a network port tcp://HOST:PORT or rfc2217://HOST:PORT;\n"
        "                       as often as needed\n"
        "  --ports FILE         port names, one a line (blank lines and # comments skipped)\n"
        "  --wait MS            how long the repeater gets to begin an answer (default 100)\n"
        "  --json               show prints one JSON object; with many ports, or another\n"
        "                       command, one JSON object a line a port\n"
        "  --help, --version\n"
        "\n"
        "Fields (names in any case; values are the repeater's numbers):\n"
        "  Mode       0 passive, 1 active, 2 passive with timing\n"
        "  LineA      0 RS485, 1 RS422, 2 RS422 Multimaster\n"
        "  LineB      as LineA\n"
        "  Baud       %1\n"
        "  Parity     0 none, 1 odd, 2 even\n"
        "  DataBits   %2\n"
        "  StopBits   %3\n"
        "  TimeDelay  %4 microseconds (firmware %5 and later)\n"
        "  Language   0 English, 1 Czech\n"
        "  Version    the firmware, read-only\n"
        "\n"
        "Exit status (of many ports, the highest): 0 done; 1 the repeater refused a value, a\n"
        "value did not read back, or check found a difference; 2 usage or profile error\n"
        "(nothing sent); 3 port error or no answer; 130, 143, 129 stopped by SIGINT,\n"
        "SIGTERM, SIGHUP.\n");
    return Text.arg(RangeText(BaudRange), RangeText(DataBitsRange), RangeText(StopBitsRange),
                    RangeText(TimeDelayRange), QString::number(TimeDelayFirmware));
}
