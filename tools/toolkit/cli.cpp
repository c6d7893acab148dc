/*
 * Reads a command line by consuming it: each option lookup erases the arguments it matched from
 * one shared list, so what remains is positional or unknown. rest() therefore belongs after the
 * lookups for all options. The error string keeps the first problem found, and callers check it
 * through ok().
 */
#include "toolkit/cli.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

bool parseNumber(const std::string& text, double& out)
{
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    // strtod stops at the first character it cannot use, so "12px" leaves end short and is
    // refused. out is overwritten even when the result is false.
    out = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size() && errno == 0 && std::isfinite(out);
}

bool parseSize(const std::string& text, int& width, int& height)
{
    const auto x = text.find('x');
    if (x == std::string::npos) return false;
    double w = 0, h = 0;
    if (!parseNumber(text.substr(0, x), w) || !parseNumber(text.substr(x + 1), h)) return false;
    // Tested while still doubles, so a huge value never reaches the int casts. 640.5 fails the
    // floor test, and a refused size leaves width and height untouched.
    if (w < 1 || h < 1 || w > 16384 || h > 16384 || w != std::floor(w) || h != std::floor(h)) return false;
    width = int(w);
    height = int(h);
    return true;
}

std::vector<std::string> argsOf(int argc, char** argv)
{
    std::vector<std::string> a;
    for (int i = 1; i < argc; ++i) a.emplace_back(argv[i]);
    return a;
}

namespace {

// One-letter options take one dash (-o), longer ones two (--output).
std::string optionKey(const std::string& name) { return (name.size() == 1 ? "-" : "--") + name; }

}  // namespace

bool ArgReader::flag(const std::string& name)
{
    bool found = false;
    for (std::size_t i = 0; i < args_.size();) {
        if (args_[i] == optionKey(name)) {
            // i stays put, because the next argument has slid into this slot.
            args_.erase(args_.begin() + long(i));
            found = true;
        } else {
            ++i;
        }
    }
    return found;
}

std::vector<std::string> ArgReader::values(const std::string& name)
{
    std::vector<std::string> found;
    const std::string key = optionKey(name);
    for (std::size_t i = 0; i < args_.size();) {
        if (args_[i] == key) {
            if (i + 1 >= args_.size()) {
                if (error_.empty()) error_ = key + " needs a value";
                args_.erase(args_.begin() + long(i));
                continue;
            }
            // The next argument is taken whatever it looks like, so "--x -5" yields "-5".
            found.push_back(args_[i + 1]);
            args_.erase(args_.begin() + long(i), args_.begin() + long(i) + 2);
        } else if (args_[i].rfind(key + "=", 0) == 0) {
            found.push_back(args_[i].substr(key.size() + 1));
            args_.erase(args_.begin() + long(i));
        } else {
            ++i;
        }
    }
    return found;
}

bool ArgReader::value(const std::string& name, std::string& out)
{
    const auto v = values(name);
    if (v.empty()) return false;
    // The last occurrence is still returned, but the repeat is recorded as an error.
    if (v.size() > 1 && error_.empty()) error_ = optionKey(name) + " is given more than once";
    out = v.back();
    return true;
}

bool ArgReader::number(const std::string& name, double& out)
{
    std::string s;
    if (!value(name, s)) return false;
    if (!parseNumber(s, out)) {
        if (error_.empty()) error_ = optionKey(name) + " needs a number, not \"" + s + "\"";
        return false;
    }
    return true;
}

std::vector<std::string> ArgReader::rest()
{
    // "-5", "-.5" and a lone "-" pass as positional arguments.
    for (const auto& a : args_)
        if (a.size() > 1 && a[0] == '-' && a != "-" && !std::isdigit(static_cast<unsigned char>(a[1])) && a[1] != '.') {
            if (error_.empty()) error_ = "unknown option " + a;
        }
    return args_;
}
