/*
 * Builds fake values by drawing entries from fixed word lists and joining them. Each choice goes
 * through uniform, which draws from the calling thread's ThreadRng, so threads share no generator
 * state and need no lock. generate maps a generator name from the rules file to its function.
 * Values are independent draws: nothing here remembers an earlier result, and repeats are
 * possible.
 */
#include "engine/import/fake_data.h"

#include <array>
#include <cctype>
#include <random>

#include "common/text/ascii.h"

namespace tessaloy::import::fake_data {
namespace {

// The sizes of these lists are written out and pick draws over the full size. A size larger than
// its list would compile and leave empty entries that can be drawn, so change both together.
constexpr std::array<std::string_view, 40> kFirstNames = {
    "James", "Mary", "Robert", "Patricia", "John", "Jennifer", "Michael", "Linda", "David", "Elizabeth",
    "William", "Barbara", "Richard", "Susan", "Joseph", "Jessica", "Thomas", "Sarah", "Charles", "Karen",
    "Daniel", "Nancy", "Matthew", "Lisa", "Anthony", "Betty", "Mark", "Margaret", "Steven", "Sandra",
    "Paul", "Ashley", "Andrew", "Emily", "Joshua", "Donna", "Kenneth", "Michelle", "Kevin", "Carol"};
constexpr std::array<std::string_view, 40> kLastNames = {
    "Smith", "Johnson", "Williams", "Brown", "Jones", "Garcia", "Miller", "Davis", "Wilson", "Anderson",
    "Taylor", "Thomas", "Moore", "Jackson", "Martin", "Lee", "Thompson", "White", "Harris", "Clark",
    "Lewis", "Robinson", "Walker", "Young", "Allen", "King", "Wright", "Scott", "Hill", "Green",
    "Adams", "Baker", "Nelson", "Carter", "Mitchell", "Roberts", "Turner", "Phillips", "Campbell", "Parker"};
constexpr std::array<std::string_view, 30> kCities = {
    "Springfield", "Riverside", "Fairview", "Franklin", "Greenville", "Bristol", "Clinton", "Salem",
    "Madison", "Georgetown", "Arlington", "Ashland", "Burlington", "Manchester", "Milton", "Newport",
    "Oxford", "Clayton", "Dayton", "Lexington", "Marion", "Jackson", "Hudson", "Kingston", "Dover",
    "Auburn", "Jamestown", "Winchester", "Centerville", "Lakewood"};
constexpr std::array<std::string_view, 20> kCompanyStems = {
    "Acme", "Northwind", "Bluebird", "Summit", "Pioneer", "Harbor", "Granite", "Evergreen", "Silverline", "Redwood",
    "Keystone", "Lakeside", "Brightway", "Ironwood", "Meadow", "Oakridge", "Sterling", "Westfield", "Crescent", "Horizon"};
constexpr std::array<std::string_view, 10> kCompanySuffixes = {
    "Inc", "LLC", "Group", "and Sons", "Ltd", "Partners", "Holdings", "Industries", "Labs", "Co"};
constexpr std::array<std::string_view, 3> kDomains = {"example.com", "example.net", "example.org"};
constexpr std::array<std::string_view, 48> kWords = {
    "lorem", "ipsum", "dolor", "sit", "amet", "consectetur", "adipiscing", "elit", "sed", "do",
    "eiusmod", "tempor", "incididunt", "ut", "labore", "et", "dolore", "magna", "aliqua", "enim",
    "ad", "minim", "veniam", "quis", "nostrud", "exercitation", "ullamco", "laboris", "nisi", "aliquip",
    "ex", "ea", "commodo", "consequat", "duis", "aute", "irure", "in", "reprehenderit", "voluptate",
    "velit", "esse", "cillum", "fugiat", "nulla", "pariatur", "excepteur", "sint"};

// A generator per thread, seeded from the OS and reseeded after a number of draws so that a
// long run does not rest on one seed.
class ThreadRng {
 public:
  // A count of zero means a seed is due, which covers the first call as well. The count returns to
  // zero on draw 65536, so the next call reseeds and each seed serves exactly 65536 draws.
  std::uint64_t next() {
    if (draws_ == 0) reseed();
    if (++draws_ == kReseedAfter) draws_ = 0;
    return engine_();
  }

 private:
  static constexpr std::uint64_t kReseedAfter = 1 << 16;
  void reseed() {
    std::random_device os;
    // Eight words from the OS are mixed by seed_seq to fill the engine's large state, rather than
    // starting it from a single number.
    std::seed_seq seq{os(), os(), os(), os(), os(), os(), os(), os()};
    engine_.seed(seq);
  }
  std::mt19937_64 engine_;
  std::uint64_t draws_ = 0;
};

// Built on a thread's first draw and kept until that thread ends, so the reference must not be
// handed to another thread.
ThreadRng& rng() {
  thread_local ThreadRng r;
  return r;
}

template <std::size_t N>
std::string_view pick(const std::array<std::string_view, N>& list) {
  // The views point at string literals, so they stay valid for the whole program.
  return list[uniform(0, N)];
}

// Digits are drawn one by one, so leading zeros are kept: digits(4) can give "0042".
std::string digits(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += static_cast<char>('0' + uniform(0, 10));
  return out;
}

}  // namespace

// Requires low < high. The distribution includes both its ends, hence high - 1: uniform(2, 10)
// gives 2 to 9.
std::uint64_t uniform(std::uint64_t low, std::uint64_t high) {
  std::uniform_int_distribution<std::uint64_t> d(low, high - 1);
  // Lets the distribution draw through ThreadRng::next, so any extra draws it makes are counted
  // towards the reseed too.
  struct Adapter {
    using result_type = std::uint64_t;
    static constexpr result_type min() { return 0; }
    // The range must match what the engine yields, all 64-bit values, or the distribution would
    // scale its results wrongly.
    static constexpr result_type max() { return ~result_type{0}; }
    result_type operator()() { return rng().next(); }
  } a;
  return d(a);
}

std::string first_name() { return std::string(pick(kFirstNames)); }
std::string last_name() { return std::string(pick(kLastNames)); }
std::string name() { return first_name() + " " + last_name(); }
std::string safe_email() { return common::text::to_lower_ascii(pick(kFirstNames)) + "@" + std::string(pick(kDomains)); }
std::string city() { return std::string(pick(kCities)); }

std::string phone_number() {
  // Area and exchange codes start with 2-9, as North American numbers do.
  std::string area = std::to_string(uniform(2, 10)) + digits(2);
  std::string exchange = std::to_string(uniform(2, 10)) + digits(2);
  std::string line = digits(4);
  std::string number;
  switch (uniform(0, 4)) {
    case 0: number = "(" + area + ") " + exchange + "-" + line; break;
    case 1: number = area + "-" + exchange + "-" + line; break;
    case 2: number = area + "." + exchange + "." + line; break;
    default: number = "+1-" + area + "-" + exchange + "-" + line; break;
  }
  // About one number in five gets an extension of three to five digits.
  if (uniform(0, 5) == 0) number += " x" + digits(static_cast<int>(uniform(3, 6)));
  return number;
}

// The three forms are equally likely, for example "Baker Ltd", "Baker and Hill" or "Summit Labs".
// The second draws both names independently, so they can be the same.
std::string company_name() {
  switch (uniform(0, 3)) {
    case 0: return std::string(pick(kLastNames)) + " " + std::string(pick(kCompanySuffixes));
    case 1: return std::string(pick(kLastNames)) + " and " + std::string(pick(kLastNames));
    default: return std::string(pick(kCompanyStems)) + " " + std::string(pick(kCompanySuffixes));
  }
}

std::string word() { return std::string(pick(kWords)); }

std::string sentence() {
  std::string out;
  // The length is drawn once, in the loop's initialiser, and not again on each pass.
  for (std::uint64_t n = uniform(3, 8), i = 0; i < n; ++i) {
    if (i) out += ' ';
    out += pick(kWords);
  }
  return out + ".";
}

// The names tested here must stay in step with kGenerators in config.h. A name added there alone
// would pass validation and then produce the bracketed fallback text. "address" yields a city name
// only.
std::string generate(std::string_view generator) {
  if (generator == "safe_email") return safe_email();
  if (generator == "name") return name();
  if (generator == "phone_number") return phone_number();
  if (generator == "address") return city();
  if (generator == "company_name") return company_name();
  if (generator == "sentence") return sentence();
  if (generator == "word") return word();
  if (generator == "first_name") return first_name();
  if (generator == "last_name") return last_name();
  return "[FAKE:" + std::string(generator) + "]";
}

}  // namespace tessaloy::import::fake_data
