// Profiles in every form a property list file takes, written many ways and
// often damaged: for holding two readers to each other on the same bytes.
#pragma once

#include <random>
#include <string>

// One profile's bytes, drawn from random: XML (in many spellings and text
// encodings), binary (in many widths and layouts) or the old text form, and
// now and then mutated.
std::string generatedProfile(std::mt19937_64& random);
