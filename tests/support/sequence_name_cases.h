#pragma once

// Image sequence names accepted and refused, for every caller of video/sequence_name.h's rule
// (the video source reads sequences by it, the scene renderer writes them): each accepted name
// with the file name of its frame 1, spelled out here rather than computed.

struct SequenceNameCase {
    const char* name;
    const char* frame1;  // the file of frame 1; nullptr: the name is refused
};

inline constexpr SequenceNameCase kSequenceNameCases[] = {
    {"%04d.png", "0001.png"}, {"%d.png", "1.png"},           {"%i.png", "1.png"},
    {"%04i.png", "0001.png"}, {"%3d.png", "  1.png"},        {"%9i.png", "        1.png"},
    {"%0d.png", "1.png"},     {"f%%_%02d.png", "f%_01.png"}, {"f_%02d%%.png", "f_01%.png"},
    {"%s.png", nullptr},      {"%d_%d.png", nullptr},        {"%d_%i.png", nullptr},
    {"plain%%.png", nullptr}, {"%010d.png", nullptr},        {"%00d.png", nullptr},
    {"%-4d.png", nullptr},    {"%+d.png", nullptr},          {"%u.png", nullptr},
    {"%ld.png", nullptr},     {"%x.png", nullptr},           {"%.png", nullptr},
    {"%04.png", nullptr},
};
