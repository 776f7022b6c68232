// The command line of the fixture tools, read with getopt_long.
#include "tools/tool_options.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

// getopt_long's codes for the options: above every character code.
constexpr int kFirstCode = 256;

// Accepts text only if strtol consumes all of it: end == text rejects an empty string, and a
// leftover character rejects "12x". Leading blanks and a sign pass, so " -3" gives -3. errno is
// cleared first because strtol sets it on overflow but never resets it.
bool wholeNumber(const char* text, long& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text, &end, 10);
    return errno == 0 && end != text && *end == '\0';
}

}  // namespace

ToolOptions::ToolOptions(std::string program, std::string description)
    : program_(std::move(program)), description_(std::move(description)) {}

// The returned reference points into options_, so it holds only until the next add; callers fill
// in the remaining fields at once. `kind` must match the real type behind `to`, since take casts
// the pointer by it, and the target must still exist when parse runs.
ToolOptions::Option& ToolOptions::add(const char* name, Kind kind, void* to, const char* help) {
    Option option;
    option.name = name;
    option.kind = kind;
    option.to = to;
    option.help = help;
    options_.push_back(std::move(option));
    return options_.back();
}

void ToolOptions::text(const char* name, std::string& to, const char* help, bool required) {
    add(name, Kind::Text, &to, help).required = required;
}

void ToolOptions::choice(const char* name, std::string& to, std::vector<std::string> choices,
                         const char* help) {
    add(name, Kind::Choice, &to, help).choices = std::move(choices);
}

void ToolOptions::flag(const char* name, bool& to, const char* help) {
    add(name, Kind::Flag, &to, help);
}

void ToolOptions::number(const char* name, int& to, int min, int max, const char* help) {
    Option& option = add(name, Kind::Number, &to, help);
    option.min = min;
    option.max = max;
}

void ToolOptions::numbers(const char* name, std::vector<unsigned>& to, unsigned min, unsigned max,
                          const char* help) {
    Option& option = add(name, Kind::Numbers, &to, help);
    option.min = min;
    option.max = max;
}

// Reaches only options already added, and replaces any list set before. The names in `others` are
// looked up during parse, so those options may be added later.
void ToolOptions::excludes(const char* name, std::vector<std::string> others) {
    for (Option& option : options_) {
        if (option.name == name) {
            option.excluded = std::move(others);
        }
    }
}

// Stores straight into the caller's variable, so values taken before a mistake stay there even
// though parse returns false. When an option is repeated the last value wins, except for Numbers,
// which collects them.
bool ToolOptions::take(Option& option, const char* value, std::string& error) {
    option.seen = true;
    long number = 0;
    switch (option.kind) {
        case Kind::Flag:
            *static_cast<bool*>(option.to) = true;
            return true;
        case Kind::Text:
            *static_cast<std::string*>(option.to) = value;
            return true;
        case Kind::Choice:
            if (std::find(option.choices.begin(), option.choices.end(), value) ==
                option.choices.end()) {
                error = "--" + option.name + ": " + value + " is not one of the choices";
                return false;
            }
            *static_cast<std::string*>(option.to) = value;
            return true;
        case Kind::Number:
        case Kind::Numbers:
            // The range test comes before the narrowing below; for Number both bounds came from
            // int, so the cast cannot change the value.
            if (!wholeNumber(value, number) || number < option.min || number > option.max) {
                error = "--" + option.name + ": " + value + " is not a number from " +
                        std::to_string(option.min) + " to " + std::to_string(option.max);
                return false;
            }
            if (option.kind == Kind::Number) {
                *static_cast<int*>(option.to) = static_cast<int>(number);
            } else {
                // Appends to what the vector already holds, so entries put there by the caller
                // stay in front.
                static_cast<std::vector<unsigned>*>(option.to)->push_back(
                    static_cast<unsigned>(number));
            }
            return true;
    }
    return false;
}

void ToolOptions::printHelp() const {
    std::printf("%s\nUsage: %s [OPTIONS]\n\nOptions:\n  --help\n", description_.c_str(),
                program_.c_str());
    for (const Option& option : options_) {
        std::string value;
        switch (option.kind) {
            case Kind::Flag:
                break;
            case Kind::Text:
                value = " TEXT";
                break;
            case Kind::Choice:
                value = " {";
                for (const std::string& choice : option.choices) {
                    // The opening " {" is two characters long, so the first choice gets no comma:
                    // a and b give " {a,b}".
                    value += (value.size() > 2 ? "," : "") + choice;
                }
                value += "}";
                break;
            case Kind::Number:
                value = " NUMBER";
                break;
            case Kind::Numbers:
                value = " NUMBER (repeatable)";
                break;
        }
        std::printf("  --%s%s\n      %s%s\n", option.name.c_str(), value.c_str(),
                    option.help.c_str(), option.required ? " (required)" : "");
    }
}

bool ToolOptions::parse(int argc, char** argv, int& status) {
    // The entries borrow the name strings held in options_, so options_ must not grow while the
    // table is in use.
    std::vector<option> table;
    for (std::size_t i = 0; i < options_.size(); ++i) {
        const bool hasValue = options_[i].kind != Kind::Flag;
        table.push_back({options_[i].name.c_str(), hasValue ? required_argument : no_argument,
                         nullptr, kFirstCode + static_cast<int>(i)});
    }
    // Help takes the first code after the registered options: with three of them, 256 to 258 are
    // theirs and help is 259.
    const int help = kFirstCode + static_cast<int>(options_.size());
    table.push_back({"help", no_argument, nullptr, help});
    // getopt_long finds the end of the table by this all-zero entry.
    table.push_back({nullptr, 0, nullptr, 0});

    status = 2;
    std::string error;
    // Silences getopt's own messages, as parse prints its own; optind = 1 starts the scan at the
    // first argument after the program name.
    opterr = 0;
    optind = 1;
    int index = 0;
    for (;;) {
        // "+" stops the scan at the first argument that is not an option, and ":" makes a missing
        // value return ':' instead of '?'.
        const int found = getopt_long(argc, argv, "+:", table.data(), &index);
        if (found == -1) {
            break;
        }
        // Ends at once, so required options and exclusions are not checked.
        if (found == help) {
            printHelp();
            status = 0;
            return false;
        }
        if (found == '?' || found == ':') {
            const std::string given = argv[optind - 1];
            error = given + (found == ':' ? " needs a value" : " is not an option");
            break;
        }
        // Subtracting the offset gives the index: 257 is options_[1]. optarg is null for a flag,
        // whose case in take never reads it.
        if (!take(options_[static_cast<std::size_t>(found - kFirstCode)], optarg, error)) {
            break;
        }
    }
    if (error.empty() && optind < argc) {
        error = std::string("unexpected argument ") + argv[optind];
    }
    // An earlier error skips these checks, so the first option at fault is the one reported.
    for (const Option& option : options_) {
        if (!error.empty()) {
            break;
        }
        // Tests whether the option appeared, not its value, so `--out=` satisfies a required
        // option.
        if (option.required && !option.seen) {
            error = "--" + option.name + " is required";
        }
        for (const std::string& other : option.excluded) {
            const auto it = std::find_if(options_.begin(), options_.end(),
                                         [&](const Option& o) { return o.name == other; });
            // Both options must have been seen, so declaring the exclusion on one of the pair is
            // enough, whatever their order on the command line.
            if (option.seen && it != options_.end() && it->seen) {
                error = "--" + option.name + " excludes --" + other;
            }
        }
    }
    if (!error.empty()) {
        std::fprintf(stderr, "%s: %s\nRun with --help for more information.\n", program_.c_str(),
                     error.c_str());
        return false;
    }
    status = 0;
    return true;
}
