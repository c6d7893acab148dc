/*
 * Checks image sequence names and builds the file name for an index without passing the name to
 * printf as a format. Both jobs rest on one scan, which finds the integer field and counts how
 * many there are. A name must pass checkSequenceName before sequenceFileName may expand it.
 */
#include "video/sequence_name.h"

#include "common/expect.h"

#include <cstddef>

const char* const kSequenceNameRule =
    "an image sequence name needs exactly one %d, %0Nd or %i (one integer field, N from 1 to 9, such as %04d)";

namespace {

// One conversion of a name: name[at, end) is "%d", "%04i", ...
struct Field {
    std::size_t at = 0, end = 0;
    bool zeros = false;  // padded with zeros, not blanks
    int width = 0;       // characters, 0: as many as the number needs
};

// Walks name; false when a '%' starts neither "%%" nor a field of the rule. fields: how many.
bool scan(const std::string& name, Field& field, int& fields)
{
    fields = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '%') continue;
        if (i + 1 < name.size() && name[i + 1] == '%') {
            ++i;
            continue;
        }
        Field f;
        f.at = i;
        std::size_t j = i + 1;
        if (j < name.size() && name[j] == '0') {
            f.zeros = true;
            ++j;
        }
        // Only one width digit is taken, so "%10d" fails at the '0'. In "img_%04d.png" the field
        // is [4, 8) with width 4.
        if (j < name.size() && name[j] >= '1' && name[j] <= '9') f.width = name[j++] - '0';
        if (j >= name.size() || (name[j] != 'd' && name[j] != 'i')) return false;
        f.end = j + 1;
        // With several fields the last one wins, so callers must also require fields == 1.
        field = f;
        ++fields;
        i = j;
    }
    return true;
}

}  // namespace

// Any '%' counts, even "%%" alone, which checkSequenceName then refuses for having no field.
bool isSequenceName(const std::string& name) { return name.find('%') != std::string::npos; }

bool checkSequenceName(const std::string& name, Failure& failure)
{
    Field field;
    int fields = 0;
    if (scan(name, field, fields) && fields == 1) return true;
    return failure.set("image sequence name", name, kSequenceNameRule);
}

std::string sequenceFileName(const std::string& name, int index)
{
    Field field;
    int fields = 0;
    const bool valid = scan(name, field, fields) && fields == 1;
    KESTREL_EXPECT(valid, "sequenceFileName takes only a name that passed checkSequenceName");
    if (!valid) return name;
    std::string number = std::to_string(index);
    const std::size_t digitsAt = number[0] == '-' ? 1 : 0;
    if (static_cast<int>(number.size()) < field.width) {
        const std::size_t pad = static_cast<std::size_t>(field.width) - number.size();
        // Zeros go after the sign and blanks before it: at width 4, -7 becomes "-007" or "  -7". A
        // number wider than the field is kept whole.
        number.insert(field.zeros ? digitsAt : 0, pad, field.zeros ? '0' : ' ');
    }
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (i == field.at) {
            out += number;
            // One short of the end, as the loop's ++i makes the last step.
            i = field.end - 1;
        } else {
            out += name[i];
            if (name[i] == '%') ++i;  // "%%"
        }
    }
    return out;
}
