#pragma once

// Image sequence names: a file name with one frame-number field, as frames/%04d.png. The video
// source reads a sequence by such a name and the scene renderer writes one, both by this rule.
//
// The field is %d or %i, optionally with a width N from 1 to 9 (%Nd, %Ni: the number padded to
// N characters with blanks; %0Nd, %0Ni: with zeros, so %04d gives 0000, 0001, ...). "%%" is one
// percent sign. Any other use of '%' is refused.

#include "common/failure.h"

#include <string>

// The reason a sequence name that breaks the rule is refused with, the same for every caller.
extern const char* const kSequenceNameRule;

// A name that holds a '%' is meant as an image sequence.
bool isSequenceName(const std::string& name);

// Whether name follows the rule: exactly one field and nothing else after a '%' but a second
// '%'. False with the failure filled ("image sequence name", the name, kSequenceNameRule).
bool checkSequenceName(const std::string& name, Failure& failure);

// The file name of frame `index` of a sequence whose name passed checkSequenceName: the field
// replaced by the number as printf writes it, "%%" by "%".
std::string sequenceFileName(const std::string& name, int index);
