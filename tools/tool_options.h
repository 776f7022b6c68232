// The command line of the fixture tools, read with getopt_long: long options
// only, each value given once per occurrence (`--out FILE` or `--out=FILE`).
#pragma once

#include <string>
#include <vector>

class ToolOptions {
  public:
    ToolOptions(std::string program, std::string description);

    // A text value; `required` ones must be given.
    void text(const char* name, std::string& to, const char* help, bool required = false);
    // A text value from a fixed list.
    void choice(const char* name, std::string& to, std::vector<std::string> choices,
                const char* help);
    void flag(const char* name, bool& to, const char* help);
    // A whole number from `min` to `max`.
    void number(const char* name, int& to, int min, int max, const char* help);
    // A repeatable whole number from `min` to `max`, collected in order.
    void numbers(const char* name, std::vector<unsigned>& to, unsigned min, unsigned max,
                 const char* help);
    // Options that may not be given together with `name`.
    void excludes(const char* name, std::vector<std::string> others);

    // Reads the command line. False when the program is to end at once with
    // `status`: 0 after --help, 2 after a mistake, which goes to stderr.
    bool parse(int argc, char** argv, int& status);

  private:
    enum class Kind { Text, Choice, Flag, Number, Numbers };
    struct Option {
        std::string name;
        Kind kind;
        void* to;
        long min = 0, max = 0;
        std::vector<std::string> choices;
        std::string help;
        bool required = false;
        bool seen = false;
        std::vector<std::string> excluded;
    };
    Option& add(const char* name, Kind kind, void* to, const char* help);
    bool take(Option& option, const char* value, std::string& error);
    void printHelp() const;

    std::string program_;
    std::string description_;
    std::vector<Option> options_;
};
