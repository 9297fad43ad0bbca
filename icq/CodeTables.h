// Names for the numeric codes of the user directory replies: country,
// language, occupation, interest, past background and affiliation. Each
// gives the English name, or the empty text for a code its table lacks.
//
// Thread-safe: pure functions over constant tables.
#pragma once

#include <cstdint>
#include <string>

namespace icq {

std::string CountryName(std::uint16_t code);
std::string LanguageName(std::uint8_t code);
std::string OccupationName(std::uint16_t code);  // 1..17
std::string InterestName(std::uint16_t code);    // 100..150
std::string PastName(std::uint16_t code);
std::string AffiliationName(std::uint16_t code);

}  // namespace icq
