/*
 * Checks the six code-to-name lookups against code tables written out as text. ParseEntries splits
 * each list into code and name pairs. The kTables rows pair each list with an adapter for its
 * lookup function and an expected entry count, and the first two tests walk those rows. One test
 * checks that every listed code returns its name. The other counts how many codes in the
 * parameter's whole range return any name at all. Together they show that each lookup knows
 * exactly its listed entries, while EdgeCodes spot-checks codes next to the ends and gaps of each
 * table.
 */
#include "icq/CodeTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The directory's code tables as published: "code name" entries separated
// by "; ", in table order.
constexpr std::string_view kCountries =
    "1 USA; 7 Russia; 20 Egypt; 27 South Africa; 30 Greece; 31 Netherlands; 32 Belgium; "
    "33 France; 34 Spain; 36 Hungary; 39 Italy; 40 Romania; 41 Switzerland; "
    "42 Czech Republic; 43 Austria; 44 United Kingdom; 45 Denmark; 46 Sweden; 47 Norway; "
    "48 Poland; 49 Germany; 51 Peru; 52 Mexico; 53 Cuba; 54 Argentina; 55 Brazil; 56 Chile; "
    "57 Colombia; 58 Venezuela; 60 Malaysia; 61 Australia; 62 Indonesia; 63 Philippines; "
    "64 New Zealand; 65 Singapore; 66 Thailand; 81 Japan; 82 Korea (Republic of); "
    "84 Vietnam; 86 China; 90 Turkey; 91 India; 92 Pakistan; 93 Afghanistan; 94 Sri Lanka; "
    "95 Myanmar; 98 Iran; 101 Anguilla; 102 Antigua; 103 Bahamas; 104 Barbados; 105 Bermuda; "
    "106 British Virgin Islands; 107 Canada; 108 Cayman Islands; 109 Dominica; "
    "110 Dominican Republic; 111 Grenada; 112 Jamaica; 113 Montserrat; 114 Nevis; "
    "115 St. Kitts; 116 St. Vincent and the Grenadines; 117 Trinidad and Tobago; "
    "118 Turks and Caicos Islands; 120 Barbuda; 121 Puerto Rico; 122 Saint Lucia; "
    "123 United States Virgin Islands; 212 Morocco; 213 Algeria; 216 Tunisia; 218 Libya; "
    "220 Gambia; 221 Senegal Republic; 222 Mauritania; 223 Mali; 224 Guinea; "
    "225 Ivory Coast; 226 Burkina Faso; 227 Niger; 228 Togo; 229 Benin; 230 Mauritius; "
    "231 Liberia; 232 Sierra Leone; 233 Ghana; 234 Nigeria; 235 Chad; "
    "236 Central African Republic; 237 Cameroon; 238 Cape Verde Islands; "
    "239 Sao Tome and Principe; 240 Equatorial Guinea; 241 Gabon; 242 Congo; "
    "243 Dem. Rep. of the Congo; 244 Angola; 245 Guinea-Bissau; 246 Diego Garcia; "
    "247 Ascension Island; 248 Seychelle Islands; 249 Sudan; 250 Rwanda; 251 Ethiopia; "
    "252 Somalia; 253 Djibouti; 254 Kenya; 255 Tanzania; 256 Uganda; 257 Burundi; "
    "258 Mozambique; 260 Zambia; 261 Madagascar; 262 Reunion Island; 263 Zimbabwe; "
    "264 Namibia; 265 Malawi; 266 Lesotho; 267 Botswana; 268 Swaziland; 269 Mayotte Island; "
    "290 St. Helena; 291 Eritrea; 297 Aruba; 298 Faeroe Islands; 299 Greenland; "
    "350 Gibraltar; 351 Portugal; 352 Luxembourg; 353 Ireland; 354 Iceland; 355 Albania; "
    "356 Malta; 357 Cyprus; 358 Finland; 359 Bulgaria; 370 Lithuania; 371 Latvia; "
    "372 Estonia; 373 Moldova; 374 Armenia; 375 Belarus; 376 Andorra; 377 Monaco; "
    "378 San Marino; 379 Vatican City; 380 Ukraine; 381 Yugoslavia; 385 Croatia; "
    "386 Slovenia; 387 Bosnia and Herzegovina; "
    "389 F.Y.R.O.M. (Former Yugoslav Republic of Macedonia); 500 Falkland Islands; "
    "501 Belize; 502 Guatemala; 503 El Salvador; 504 Honduras; 505 Nicaragua; "
    "506 Costa Rica; 507 Panama; 508 St. Pierre and Miquelon; 509 Haiti; 590 Guadeloupe; "
    "591 Bolivia; 592 Guyana; 593 Ecuador; 594 French Guiana; 595 Paraguay; 596 Martinique; "
    "597 Suriname; 598 Uruguay; 599 Netherlands Antilles; 670 Saipan Island; 671 Guam; "
    "672 Christmas Island; 673 Brunei; 674 Nauru; 675 Papua New Guinea; 676 Tonga; "
    "677 Solomon Islands; 678 Vanuatu; 679 Fiji Islands; 680 Palau; "
    "681 Wallis and Futuna Islands; 682 Cook Islands; 683 Niue; 684 American Samoa; "
    "685 Western Samoa; 686 Kiribati Republic; 687 New Caledonia; 688 Tuvalu; "
    "689 French Polynesia; 690 Tokelau; 691 Micronesia, Federated States of; "
    "692 Marshall Islands; 705 Kazakhstan; 706 Kyrgyz Republic; 708 Tajikistan; "
    "709 Turkmenistan; 711 Uzbekistan; 800 International Freephone Service; "
    "850 Korea (North); 852 Hong Kong; 853 Macau; 855 Cambodia; 856 Laos; 870 INMARSAT; "
    "871 INMARSAT (Atlantic-East); 872 INMARSAT (Pacific); 873 INMARSAT (Indian); "
    "874 INMARSAT (Atlantic-West); 880 Bangladesh; 886 Taiwan, Republic of China; "
    "960 Maldives; 961 Lebanon; 962 Jordan; 963 Syria; 964 Iraq; 965 Kuwait; "
    "966 Saudi Arabia; 967 Yemen; 968 Oman; 971 United Arab Emirates; 972 Israel; "
    "973 Bahrain; 974 Qatar; 975 Bhutan; 976 Mongolia; 977 Nepal; 994 Azerbaijan; "
    "995 Georgia; 2691 Comoros; 4101 Liechtenstein; 4201 Slovak Republic; "
    "5399 Guantanamo Bay; 5901 French Antilles; 6101 Cocos-Keeling Islands; "
    "6701 Rota Island; 6702 Tinian Island; 6721 Australian Antarctic Territory; "
    "6722 Norfolk Island; 9999 Unknown";

// Language codes run 1 to 72, then jump to 255, giving 73 entries; the lookup takes an 8-bit code,
// so all 256 values can be scanned.
constexpr std::string_view kLanguages =
    "1 Arabic; 2 Bhojpuri; 3 Bulgarian; 4 Burmese; 5 Cantonese; 6 Catalan; 7 Chinese; "
    "8 Croatian; 9 Czech; 10 Danish; 11 Dutch; 12 English; 13 Esperanto; 14 Estonian; "
    "15 Farci; 16 Finnish; 17 French; 18 Gaelic; 19 German; 20 Greek; 21 Hebrew; 22 Hindi; "
    "23 Hungarian; 24 Icelandic; 25 Indonesian; 26 Italian; 27 Japanese; 28 Khmer; "
    "29 Korean; 30 Lao; 31 Latvian; 32 Lithuanian; 33 Malay; 34 Norwegian; 35 Polish; "
    "36 Portuguese; 37 Romanian; 38 Russian; 39 Serbo-Croatian; 40 Slovak; 41 Slovenian; "
    "42 Somali; 43 Spanish; 44 Swahili; 45 Swedish; 46 Tagalog; 47 Tatar; 48 Thai; "
    "49 Turkish; 50 Ukrainian; 51 Urdu; 52 Vietnamese; 53 Yiddish; 54 Yoruba; 55 Afrikaans; "
    "56 Bosnian; 57 Persian; 58 Albanian; 59 Armenian; 60 Punjabi; 61 Chamorro; "
    "62 Mongolian; 63 Mandarin; 64 Taiwanese; 65 Macedonian; 66 Sindhi; 67 Welsh; "
    "68 Azerbaijani; 69 Kurdish; 70 Gujarati; 71 Tamil; 72 Belorussian; 255 Unknown";

// The last entry carries no trailing "; ", and ParseEntries handles that by clamping the separator
// search to the list's end.
constexpr std::string_view kOccupations =
    "1 Academic; 2 Administrative; 3 Art/Entertainment; 4 College Student; 5 Computers; "
    "6 Community & Social; 7 Education; 8 Engineering; 9 Financial Services; 10 Government; "
    "11 High School Student; 12 Home; 13 ICQ - Providing Help; 14 Law; 15 Managerial; "
    "16 Manufacturing; 17 Medical/Health";

// Codes 100 to 150 with no gaps make 51 entries, the count given in kTables.
constexpr std::string_view kInterests =
    "100 Art; 101 Cars; 102 Celebrity Fans; 103 Collections; 104 Computers; "
    "105 Culture & Literature; 106 Fitness; 107 Games; 108 Hobbies; "
    "109 ICQ - Providing Help; 110 Internet; 111 Lifestyle; 112 Movies/TV; 113 Music; "
    "114 Outdoor Activities; 115 Parenting; 116 Pets/Animals; 117 Religion; "
    "118 Science/Technology; 119 Skills; 120 Sports; 121 Web Design; "
    "122 Nature and Environment; 123 News & Media; 124 Government; 125 Business & Economy; "
    "126 Mystics; 127 Travel; 128 Astronomy; 129 Space; 130 Clothing; 131 Parties; "
    "132 Women; 133 Social science; 134 60's; 135 70's; 136 80's; 137 50's; "
    "138 Finance and corporate; 139 Entertainment; 140 Consumer electronics; "
    "141 Retail stores; 142 Health and beauty; 143 Media; 144 Household products; "
    "145 Mail order catalog; 146 Business services; 147 Audio and visual; "
    "148 Sporting and athletic; 149 Publishing; 150 Home automation";

// The gap from 307 to 398 means codes just past 306 must come back empty.
constexpr std::string_view kPasts =
    "300 Elementary School; 301 High School; 302 College; 303 University; 304 Military; "
    "305 Past Work Place; 306 Past Organization; 399 Other";

// Codes 200 to 218 plus 299 make the 20 entries counted in kTables.
constexpr std::string_view kAffiliations =
    "200 Alumni Org.; 201 Charity Org.; 202 Club/Social Org.; 203 Community Org.; "
    "204 Cultural Org.; 205 Fan Clubs; 206 Fraternity/Sorority; 207 Hobbyists Org.; "
    "208 International Org.; 209 Nature and Environment Org.; 210 Professional Org.; "
    "211 Scientific/Technical Org.; 212 Self Improvement Group; "
    "213 Spiritual/Religious Org.; 214 Sports Org.; 215 Support Org.; "
    "216 Trade and Business Org.; 217 Union; 218 Volunteer Org.; 299 Other";

// One parsed item of a code list, compared against what the lookup returns.
struct Entry {
  unsigned code;
  // Everything after the first space, so names may contain spaces while codes may not.
  std::string name;
};

// Walks the list one "; "-separated item at a time, shrinking the view until it is empty. For "7
// Russia; 20 Egypt", the separator is at 8, so the item "7 Russia" gives code 7 and name "Russia".
// Removing 10 characters leaves "20 Egypt", where no separator is found.
std::vector<Entry> ParseEntries(std::string_view list) {
  std::vector<Entry> entries;
  while (!list.empty()) {
    // find returns npos for the last item, and min turns that into the remaining length so the
    // last item is taken whole.
    const std::size_t end = std::min(list.find("; "), list.size());
    const std::string_view item = list.substr(0, end);
    const std::size_t space = item.find(' ');
    // stoul throws if the item does not start with digits, so a malformed list fails the test
    // instead of yielding a wrong code.
    entries.push_back({static_cast<unsigned>(std::stoul(std::string(item.substr(0, space)))),
                       std::string(item.substr(space + 1))});
    // Skips the item and its two-character separator; min keeps remove_prefix within the view on
    // the last item, where no separator follows.
    list.remove_prefix(std::min(end + 2, list.size()));
  }
  return entries;
}

// One lookup function under test together with the data needed to check it in both directions.
struct Table {
  // Label printed by SCOPED_TRACE so a failure names its table.
  const char* what;
  // Every lookup is wrapped to take unsigned so all six share one pointer type; captureless
  // lambdas convert to such pointers.
  std::string (*lookup)(unsigned code);
  unsigned codeLimit;  // one past the largest code the parameter can carry
  std::string_view entries;
  // Expected number of parsed entries; comparing it with the parse catches a list that splits into
  // the wrong number of items.
  std::size_t count;
};

// Each lambda narrows the unsigned code to the lookup's own parameter type. Since the range scan
// stops below codeLimit, that narrowing never changes the value being tested.
const Table kTables[] = {
    {"country", [](unsigned c) { return icq::CountryName(static_cast<std::uint16_t>(c)); }, 0x10000,
     kCountries, 243},
    {"language", [](unsigned c) { return icq::LanguageName(static_cast<std::uint8_t>(c)); }, 0x100,
     kLanguages, 73},
    {"occupation", [](unsigned c) { return icq::OccupationName(static_cast<std::uint16_t>(c)); },
     0x10000, kOccupations, 17},
    {"interest", [](unsigned c) { return icq::InterestName(static_cast<std::uint16_t>(c)); },
     0x10000, kInterests, 51},
    {"past", [](unsigned c) { return icq::PastName(static_cast<std::uint16_t>(c)); }, 0x10000,
     kPasts, 8},
    {"affiliation", [](unsigned c) { return icq::AffiliationName(static_cast<std::uint16_t>(c)); },
     0x10000, kAffiliations, 20},
};

// For each table, every listed code must map to exactly its listed name.
TEST(CodeTablesTest, EveryEntryHasItsName) {
  for (const Table& table : kTables) {
    SCOPED_TRACE(table.what);
    const std::vector<Entry> entries = ParseEntries(table.entries);
    // ASSERT ends the whole test body on a count mismatch, so later tables are not checked against
    // a list that was split wrongly.
    ASSERT_EQ(entries.size(), table.count);
    for (const Entry& entry : entries) {
      // Adds the code to any failure message, since one table holds many entries.
      SCOPED_TRACE(entry.code);
      EXPECT_EQ(table.lookup(entry.code), entry.name);
    }
  }
}

// Every code the parameter can carry: nothing outside the listed entries
// has a name, so the tables hold exactly their entries.
TEST(CodeTablesTest, NoOtherCodeHasAName) {
  // Counting named codes over the full range, combined with the previous test, means any extra
  // named code raises the count above the expected number.
  for (const Table& table : kTables) {
    SCOPED_TRACE(table.what);
    std::size_t named = 0;
    // For 16-bit tables this calls the lookup 65536 times; the language table needs only 256
    // calls.
    for (unsigned code = 0; code < table.codeLimit; ++code) {
      // An empty string is how a lookup reports a code that has no name.
      if (!table.lookup(code).empty()) ++named;
    }
    EXPECT_EQ(named, table.count);
  }
}

// Probes codes on either side of each table's ends and gaps, plus zero and the largest value of
// the parameter type.
TEST(CodeTablesTest, EdgeCodes) {
  struct Row {
    const char* what;
    std::string actual;
    std::string_view expected;
  };
  // Each row's actual value is computed while the array is built, so every lookup runs before any
  // comparison. Language 73 is one past the last regular code, and 254 is one below 255 "Unknown".
  const Row rows[] = {
      {"country 0", icq::CountryName(0), ""},
      {"country 7", icq::CountryName(7), "Russia"},
      {"country 389", icq::CountryName(389), "F.Y.R.O.M. (Former Yugoslav Republic of Macedonia)"},
      {"country 9999", icq::CountryName(9999), "Unknown"},
      {"country 10000", icq::CountryName(10000), ""},
      {"country 65535", icq::CountryName(65535), ""},
      {"language 0", icq::LanguageName(0), ""},
      {"language 12", icq::LanguageName(12), "English"},
      {"language 38", icq::LanguageName(38), "Russian"},
      {"language 73", icq::LanguageName(73), ""},
      {"language 254", icq::LanguageName(254), ""},
      {"language 255", icq::LanguageName(255), "Unknown"},
      {"occupation 0", icq::OccupationName(0), ""},
      {"occupation 5", icq::OccupationName(5), "Computers"},
      {"occupation 18", icq::OccupationName(18), ""},
      {"occupation 65535", icq::OccupationName(65535), ""},
      {"interest 0", icq::InterestName(0), ""},
      {"interest 99", icq::InterestName(99), ""},
      {"interest 120", icq::InterestName(120), "Sports"},
      {"interest 151", icq::InterestName(151), ""},
      {"interest 65535", icq::InterestName(65535), ""},
      {"past 299", icq::PastName(299), ""},
      {"past 307", icq::PastName(307), ""},
      {"past 399", icq::PastName(399), "Other"},
      {"past 8191", icq::PastName(8191), ""},
      {"affiliation 199", icq::AffiliationName(199), ""},
      {"affiliation 219", icq::AffiliationName(219), ""},
      {"affiliation 299", icq::AffiliationName(299), "Other"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // SCOPED_TRACE above tags each mismatch with the row's label.
    EXPECT_EQ(row.actual, row.expected);
  }
}

}  // namespace
