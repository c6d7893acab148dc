#pragma once

// Command-line reading shared by the tools: "--name value", "--name=value" and flags, in
// any order among the positional arguments. Every tool is a function over its argument
// list and two output streams, so tests can run it in-process as well as through its binary.

#include <iosfwd>
#include <string>
#include <vector>

class ArgReader {
public:
    explicit ArgReader(std::vector<std::string> args) : args_(std::move(args)) {}

    // Removes "--name" and returns whether it was there.
    bool flag(const std::string& name);
    // Removes "--name V" / "--name=V"; false when absent. A missing value sets error().
    bool value(const std::string& name, std::string& out);
    // Every occurrence of "--name V", in order.
    std::vector<std::string> values(const std::string& name);
    // A number option; false when absent, sets error() when present but not a number.
    bool number(const std::string& name, double& out);
    // The arguments left over; an unknown "--option" among them sets error().
    std::vector<std::string> rest();

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }

private:
    std::vector<std::string> args_;
    std::string error_;
};

bool parseNumber(const std::string& text, double& out);
// "640x480" -> 640, 480.
bool parseSize(const std::string& text, int& width, int& height);

std::vector<std::string> argsOf(int argc, char** argv);

// The tools. Each returns the process exit status: 0 done, 1 failed, 2 bad usage.
int patternMakerMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int markerPrinterMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int camParamMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int sceneRenderMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int markerDetectMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int boardLearnMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
