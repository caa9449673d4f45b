// English fake data for anonymisation: names, cities, companies, telephone numbers, e-mail
// addresses at domains reserved for documentation, and placeholder words. Every draw uses
// the calling thread's own generator, seeded from the operating system and reseeded as it
// goes, so values differ between runs; there is no seed setting.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tessaloy::import::fake_data {

// A uniform draw from [low, high) on this thread's generator.
std::uint64_t uniform(std::uint64_t low, std::uint64_t high);

std::string first_name();
std::string last_name();
std::string name();
std::string safe_email();
std::string phone_number();
std::string city();
std::string company_name();
std::string word();
// Three to seven words separated by single spaces, ended by ".".
std::string sentence();

// The text of the named generator; "[FAKE:{}]" for a name that is none of them.
std::string generate(std::string_view generator);

}  // namespace tessaloy::import::fake_data
